// The judgement of FFmpeg's demuxers: what a source may be read as, and what
// a refusal says of the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/text/utils_bytestring.h"
#include "core/text/utils_regex.h"
#include "support/child_process.h"
#include "tessaro_app/v1/tessaro_source_formats.h"

namespace pellora {
namespace {

// The demuxers of the installed FFmpeg, by the first of their names.
std::vector<std::string> installed_demuxers() {
  const auto listed = zuv::testing::run_program({"/usr/bin/ffmpeg", "-hide_banner", "-demuxers"});
  if (listed.code != 0) return {};
  // " D  matroska,webm   Matroska / WebM"; the legend's lines hold "=".
  static const zuv::TPcreRegex line(R"(^ D\S*\s+([^\s,=]+)[\s,])");
  std::vector<std::string> names;
  std::vector<std::string> groups;
  for (const std::string& text : zuv::TRawByteStringHelper::Split(listed.out, "\r\n"))
    if (line.match(text, groups) && groups.size() > 1) names.push_back(groups[1]);
  return names;
}

TEST(SourceFormats, EveryDemuxerOfTheInstalledFFmpegIsJudged) {
  if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<std::string> demuxers = installed_demuxers();
  // Debian's FFmpeg 5.1 has some 350.
  ASSERT_GT(demuxers.size(), 100u);
  std::vector<std::string> unjudged;
  for (const std::string& name : demuxers)
    if (demuxer_judgement(name) == EDemuxerJudgement::unjudged) unjudged.push_back(name);
  EXPECT_EQ(unjudged, std::vector<std::string>{});
}

// What FFmpeg names a file's format gives the demuxer later runs read it
// with, or a refusal that says what the file is.
TEST(SourceFormats, AFormatIsReadOrRefusedForWhatItIs) {
  struct Case {
    const char* format_name;  // as ffprobe names it
    const char* demuxer;      // what later runs read it with; empty when refused
    const char* refusal;      // refused_format_text for "cam/x"
  };
  const Case cases[] = {
      {"matroska,webm", "matroska", nullptr},
      {"dhav", "dhav", nullptr},
      {"swf", "swf", nullptr},
      {"mpjpeg", "mpjpeg", nullptr},
      {"mmf", "mmf", nullptr},
      {"libopenmpt", "libopenmpt", nullptr},
      {"jpeg_pipe", "jpeg_pipe", "cam/x is not a video file: it is a picture"},
      {"hls,applehttp", "", "cam/x is not a video file: it is an HLS playlist"},
      {"concat", "", "cam/x is not a video file: it is a list of other files"},
      {"lrc", "", "cam/x is not a video file: it is a subtitle file"},
      {"vobsub", "", "cam/x is not a video file: it is a subtitle file"},
      {"tty", "", "cam/x is not a video file: it is a text file"},
      {"video4linux2,v4l2", "", "cam/x is not a video file: it is a device"},
      {"mlv", "", "cam/x is in a format this program does not convert: mlv"},
      {"newcodec,nc2", "", "cam/x is in a format this program does not convert: newcodec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format_name);
    EXPECT_EQ(source_demuxer(c.format_name), c.demuxer);
    if (c.refusal) {
      EXPECT_EQ(refused_format_text("cam/x", c.format_name), c.refusal);
    }
  }
}

}  // namespace
}  // namespace pellora
