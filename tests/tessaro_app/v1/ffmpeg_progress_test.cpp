// FFmpeg's status lines read into the progress record, and the record's text.
#include <gtest/gtest.h>

#include "tessaro_app/v1/ffmpeg_executable_progress.h"

namespace pellora {
namespace {

// Shared by three tests. Against a duration of 100 its ten seconds make 10 percent, and its
// padding after "=" checks that blanks before a value are skipped.
constexpr const char* kVideoLine =
    "[info] frame=  250 fps= 25 q=28.0 size=    1024kB time=00:00:10.00 bitrate= 838.9kbits/s speed=1.01x";

TEST(FFmpegProgress, AVideoStatusLine) {
  Tffmpeg_conversion_progress p;
  ASSERT_TRUE(parse_ffmpeg_progress(kVideoLine, p, 100));
  EXPECT_TRUE(p.have_frame);
  EXPECT_EQ(p.frame, 250);
  EXPECT_DOUBLE_EQ(p.fps, 25);
  EXPECT_DOUBLE_EQ(p.q, 28);
  EXPECT_TRUE(p.have_size);
  // The plain "size=" key fills Lsize, and the number is split from its unit: "1024kB" gives 1024
  // and "kB".
  EXPECT_DOUBLE_EQ(p.Lsize, 1024);
  EXPECT_EQ(p.Lsize_unit, "kB");
  EXPECT_EQ(p.time, "00:00:10.00");
  EXPECT_TRUE(p.have_percent);
  EXPECT_DOUBLE_EQ(p.percent, 10);
  EXPECT_DOUBLE_EQ(p.speed, 1.01);
  EXPECT_TRUE(p.have_bitrate);
  EXPECT_DOUBLE_EQ(p.bitrate, 838.9);
  EXPECT_EQ(p.bitrate_unit, "kbits/s");
  double seconds = 0;
  // The record keeps the time as text; this call turns it into seconds.
  EXPECT_TRUE(p.time_seconds(seconds));
  EXPECT_DOUBLE_EQ(seconds, 10);
}

// The result and the flags are separate: "frame=N/A" makes the call return false, yet the time and
// percentage of that line are still filled in. The percentage is time over duration, so 1.96 of 4
// seconds gives 49, and 120 of 100 is held at 100.
TEST(FFmpegProgress, WhatMakesAProgressLine) {
  struct Case {
    const char* line;
    double duration;
    bool result;
    bool have_time, have_percent;
    double percent;
  };
  const Case cases[] = {
      // audio-only runs write no frame count
      {"[info] size=      99kB time=00:00:05.01 bitrate= 161.7kbits/s speed= 129x", 10, true, true, true, 50.1},
      {"[info] frame=N/A fps=0.0 time=00:00:05.00 speed=1x", 10, false, true, true, 50},
      {"[info] size=      99kB time=N/A bitrate=N/A speed=N/A", 10, false, true, false, 0},
      {"[info] frame=  250 time=25:00:00.00", 100, true, true, false, 0},  // beyond a day
      {"[info] frame=  250 time=00:02:00.00", 100, true, true, true, 100},  // beyond the duration
      {"[info] frame=  250 time=00:00:10.00", 0, true, true, false, 0},     // no duration
      {"[info] video:1024kB audio:128kB", 100, false, false, false, 0},
      {"[INFO] frame=1 time=00:00:01.00", 100, false, false, false, 0},
      {"frame=1 time=00:00:01.00", 100, false, false, false, 0},
      {"[info] frame=   50 fps=0.0 q=-1.0 Lsize=      27kB time=00:00:01.96 bitrate= 114.3kbits/s", 4, true, true,
       true, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new record for each line, because have_percent can outlive a line that does not set it and
    // would spoil the next case.
    Tffmpeg_conversion_progress p;
    EXPECT_EQ(parse_ffmpeg_progress(c.line, p, c.duration), c.result);
    EXPECT_EQ(p.have_time, c.have_time);
    EXPECT_EQ(p.have_percent, c.have_percent);
    if (c.have_percent) {
      EXPECT_NEAR(p.percent, c.percent, 1e-9);
    }
  }
}

// After a line without the keys, bitrate and percentage may date from an earlier line, so their
// flags alone do not show that the latest line had them.
TEST(FFmpegProgress, EachLineClearsTheValuesOfTheLastButKeepsTheCallers) {
  Tffmpeg_conversion_progress p;
  ASSERT_TRUE(parse_ffmpeg_progress(kVideoLine, p, 100));
  // The remaining time is the caller's value, and parsing must leave it alone.
  p.have_remaining = true;
  p.remaining_sec = 90;
  EXPECT_FALSE(parse_ffmpeg_progress("[warning] something", p, 100));
  EXPECT_FALSE(p.have_frame || p.have_fps || p.have_q || p.have_size || p.have_time || p.have_speed);
  EXPECT_TRUE(p.have_bitrate);  // set again only where the key comes
  EXPECT_TRUE(p.have_percent);
  EXPECT_TRUE(p.have_remaining);
  // A frame count is enough for success without a time. Here the bitrate key is present, so its
  // "N/A" clears the flag that the warning line left set.
  EXPECT_TRUE(parse_ffmpeg_progress("[info] frame=  251 speed=N/A bitrate=N/A", p, 100));
  EXPECT_FALSE(p.have_speed);
  EXPECT_FALSE(p.have_bitrate);
}

// Parts follow a fixed order, two spaces apart, and speed has two decimals, so 1.5 reads "1.50".
TEST(FFmpegProgress, Text) {
  Tffmpeg_conversion_progress p;
  p.have_frame = true;
  p.frame = 10;
  p.have_speed = true;
  p.speed = 1.5;
  p.have_fps = p.have_q = p.have_size = p.have_percent = true;  // never shown
  EXPECT_EQ(p.progress_text(), "frame=10  speed=1.50");
  // Parsing into the same record replaces the values set by hand, and time and bitrate take their
  // places between frame and speed.
  ASSERT_TRUE(parse_ffmpeg_progress(kVideoLine, p, 100));
  EXPECT_EQ(p.progress_text(), "frame=250  time=00:00:10.00  bitrate=838.9kbits/s  speed=1.01");
  EXPECT_EQ(Tffmpeg_conversion_progress{}.progress_text(), "");
}

}  // namespace
}  // namespace pellora
