// FFmpeg's status lines and the progress record read from them.
//
// Run with "-loglevel +level+info" (or verbose), FFmpeg writes its status as lines tagged
// "[info] " holding blank-separated key=value pairs:
//
//   [info] frame=  250 fps= 25 q=28.0 size=    1024kB time=00:00:10.00 bitrate= 838.9kbits/s speed=1.01x
//   [info] size=      99kB time=00:00:05.01 bitrate= 161.7kbits/s speed= 129x     (audio only)
//
// parse_ffmpeg_progress reads one such line into the record, with the share
// of the source's duration reached; progress_text gives the text a list row
// shows. Numbers are read locale-free, and only when the whole text converts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora {

struct Tffmpeg_conversion_progress {
  bool have_frame = false;
  int32_t frame = 0;  // frames encoded so far
  bool have_fps = false;
  double fps = 0;
  bool have_q = false;
  double q = 0;  // the encoder's current quantiser
  bool have_size = false;
  double Lsize = 0;  // the output's size so far, in Lsize_unit ("kB")
  std::string Lsize_unit;
  bool have_time = false;
  std::string time;  // the position reached, as FFmpeg wrote it ("00:00:10.00")
  bool have_bitrate = false;
  double bitrate = 0;  // in bitrate_unit ("kbits/s")
  std::string bitrate_unit;
  bool have_speed = false;
  double speed = 0;  // a multiple of real time
  bool have_drop = false;
  int32_t drop = 0;
  bool have_dup = false;
  int32_t dup = 0;
  bool have_percent = false;
  double percent = 0;  // 0..100 of the source's duration
  // Set by the conversion task from its time-left estimate, never by the parser.
  bool have_remaining = false;
  double remaining_sec = 0;

  // "frame=%s  time=%s  bitrate=%.1f%s  speed=%.2f  Encoding time left=%s"
  // with the pieces whose values are set (each translated); the time left in
  // the user's locale.
  std::string progress_text() const;
  // The time as seconds when it is set and reads as a time of day
  // (hours 0..23, minutes and seconds 0..59, an optional fraction); else 0
  // and false.
  bool time_seconds(double& seconds) const;
};

// Reads one output line. The frame, fps, q, size, time, speed, drop and dup
// flags are cleared first; bitrate and percent are set again whenever their
// keys come; the time left is left alone. A line that does not begin with
// "[info] " changes nothing else. Reading stops at the first token without
// "=" (or one that begins with it); a key whose value was padded takes the
// next token as its value. Percent: 100 x time / duration, within 0..100,
// only with a duration above 0 and a time of day. The bitrate is its leading
// number, the rest ("kbits/s") its unit.
//
// True for a progress line: one whose frame count parsed, or, for lines that
// carry no "frame" key (audio-only runs), whose time parsed as a time of day.
bool parse_ffmpeg_progress(std::string_view line, Tffmpeg_conversion_progress& progress, double duration);

}  // namespace pellora
