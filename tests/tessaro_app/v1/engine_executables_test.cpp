// The engine's executables and capability records: finding ffmpeg and
// ffprobe with their versions, the stored forms of the records and the codec
// names examined in detail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process/os_runapp_finder.h"
#include "support/fake_engine.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using zuv::testing::TempDir;
using zuv::testing::TFakeEngine;
using zuv::testing::TSystemEngine;

// Runs on a real installation and skips when the helper has no folder to offer, so a machine
// without the programs reports a skip and not a failure.
TEST(EngineExecutables, DebianBuildsAreReadFromAFolderOfLinks) {
  TSystemEngine system;
  if (system.path().empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  std::shared_ptr<zuv::IBinary> ffmpeg, ffprobe;
  ASSERT_TRUE(create_ffmpeg_binary(ffmpeg, system.path()));
  ASSERT_TRUE(create_ffprobe_binary(ffprobe, system.path()));
  // The expected path is the folder passed in plus the program's name, not the place a link there
  // may lead to.
  EXPECT_EQ(ffmpeg->fq_path(), system.path() + "/ffmpeg");
  EXPECT_EQ(ffprobe->fq_path(), system.path() + "/ffprobe");
  // The Debian revision carries "+": "5.1.9-0+deb12u1".
  EXPECT_EQ(ffmpeg->version(), "5.1.9-0+deb12u1");
  EXPECT_EQ(ffprobe->version(), "5.1.9-0+deb12u1");
}

// The third argument decides: without it a folder lacking ffmpeg is a failure, with it the search
// path is tried next. A user's own choice is thus not silently replaced by another engine.
TEST(EngineExecutables, OnlyTheDefaultFolderFallsBackOnTheSearchPath) {
  if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir empty;
  std::shared_ptr<zuv::IBinary> finder;
  EXPECT_FALSE(create_ffmpeg_binary(finder, empty.path()));  // a folder the user set
  // The failed call still hands back an object, so a non-null pointer does not mean that ffmpeg
  // was found; the return value or available() tells.
  ASSERT_NE(finder, nullptr);
  EXPECT_FALSE(finder->available());
  ASSERT_TRUE(create_ffmpeg_binary(finder, empty.path(), true));  // the default folder, empty
  EXPECT_EQ(finder->fq_path(), "/usr/bin/ffmpeg");

  // A default folder with an engine of its own keeps it.
  TFakeEngine fake;
  // The finder still holds the /usr/bin result here, so the call has to replace it as well as
  // prefer the folder.
  ASSERT_TRUE(create_ffmpeg_binary(finder, fake.path(), true));
  EXPECT_EQ(finder->fq_path(), fake.ffmpeg());
  EXPECT_EQ(finder->version(), "6.1.1");
}

// The version is the word after "ffmpeg version " up to the next space, whatever characters it
// holds. The phrase must begin a line, though not the first one: the banner case gives "7.0",
// while two leading spaces, a colon after "version" or ffprobe's name are refused.
TEST(EngineExecutables, VersionLines) {
  const struct {
    const char* output;  // of "ffmpeg -version"
    bool accepted;
    const char* version;
  } cases[] = {
      {"ffmpeg version 6.1.1 Copyright (c) 2000-2023\\n", true, "6.1.1"},
      {"ffmpeg version N-112233-gabcdef0 Copyright (c) 2000-2023\\n", true, "N-112233-gabcdef0"},
      {"ffmpeg version 5.1.9-0+deb12u1 Copyright\\n", true, "5.1.9-0+deb12u1"},
      {"ffmpeg version 4.4.2-0ubuntu0.22.04.1~ppa Copyright\\n", true, "4.4.2-0ubuntu0.22.04.1~ppa"},
      {"a banner first\\nffmpeg version 7.0 Copyright\\n", true, "7.0"},
      {"ffmpeg version: 6.1\\n", false, ""},
      {"  ffmpeg version 6.1 Copyright\\n", false, ""},
      {"ffprobe version 6.1 Copyright\\n", false, ""},
  };
  for (const auto& c : cases) {
    TFakeEngine fake;
    // The table writes the line break as a backslash and an n, so the rule itself holds no real
    // newline.
    fake.rules({std::string("ffmpeg: -version \tout:") + c.output});
    std::shared_ptr<zuv::IBinary> finder;
    EXPECT_EQ(create_ffmpeg_binary(finder, fake.path()), c.accepted) << c.output;
    // The empty versions of the refused rows are fillers and are not compared.
    if (c.accepted) {
      EXPECT_EQ(finder->version(), c.version) << c.output;
    }
  }
}

// Blanks at both ends, a newline included, and letter case are ignored; then the whole name must
// match. " HEVC " passes as "hevc", but "hevc_x" does not, and "h265" is not taken as another name
// for it.
TEST(CapabilityRecords, SupportedCodecNames) {
  const struct {
    const char* name;
    bool supported;
  } cases[] = {
      {" HEVC ", true}, {"Mp3", true}, {"h264", true}, {"av1", true},  {"vp8", true},  {"ac3", true},
      {"h265", false},  {"opus", false}, {"", false},  {"  ", false}, {"hevc_x", false}, {"aac\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_supported_codec(c.name), c.supported) << '"' << c.name << '"';
}

TEST(CapabilityRecords, StoredForms) {
  Tffmpeg_pixel_format_info pixel;
  pixel.name = "yuva420p";
  pixel.nb_components = 4;
  // Alpha goes in before planar, so the stored "planar,alpha" cannot come from the order of
  // insertion.
  pixel.flags.include(eFFmpegPixelFormatInfoFlag::alpha);
  pixel.flags.include(eFFmpegPixelFormatInfoFlag::planar);
  // Two components against a count of 4: the stored array follows the list, not nb_components.
  pixel.component = {{1, 8}, {2, 8}};
  json stored;
  pixel.SaveToJson(stored);
  EXPECT_EQ(stored["flags"], "planar,alpha");  // enumeration order
  EXPECT_EQ(stored["component"].size(), 2u);

  Tffmpeg_pixel_format_info loaded;
  // A flag that the stored form lacks, so a load that merely added flags would fail the comparison
  // below.
  loaded.flags.include(eFFmpegPixelFormatInfoFlag::rgb);
  ASSERT_TRUE(loaded.LoadFromJson(stored));
  EXPECT_EQ(loaded.flags, pixel.flags);  // starts from the empty set
  EXPECT_EQ(loaded.component.size(), 2u);
  EXPECT_FALSE(loaded.LoadFromJson(json::object()));  // no name

  // The coder lists of a codec are not stored.
  Tffmpeg_codec_support codec;
  codec.name = "h264";
  codec.encoding = true;
  // One encoder is present, so the missing key shows that the list is left out even when it has
  // entries.
  codec.encoders.push_back({});
  json codec_json;
  codec.SaveToJson(codec_json);
  EXPECT_FALSE(codec_json.contains("encoders"));
  EXPECT_FALSE(codec_json.contains("decoders"));
  EXPECT_EQ(codec_json["encoding"], true);

  // Everything together: a missing array empties its list.
  TFfmpeg_software_info info;
  info.software.version = "6.1";
  info.formats.push_back({true, false, "matroska,webm", "Matroska / WebM"});
  info.codecs.push_back(codec);
  json all;
  info.SaveToJson(all);
  TFfmpeg_software_info back;
  back.protocols.push_back({true, true, "file"});
  ASSERT_TRUE(back.LoadFromJson(all));
  EXPECT_EQ(back.software.version, "6.1");
  ASSERT_EQ(back.formats.size(), 1u);
  EXPECT_EQ(back.formats[0].name, "matroska,webm");
  EXPECT_TRUE(back.formats[0].demux);
  // Removes the whole key, which is a different input from an empty array.
  all.erase("protocols");
  ASSERT_TRUE(back.LoadFromJson(all));
  EXPECT_TRUE(back.protocols.empty());
  // An object with no known section is refused, while a single empty array is enough for success:
  // an engine with empty lists differs from a record that is not one.
  EXPECT_FALSE(back.LoadFromJson(json::object()));
  EXPECT_TRUE(back.LoadFromJson(json{{"codecs", json::array()}}));
}

}  // namespace
}  // namespace pellora
