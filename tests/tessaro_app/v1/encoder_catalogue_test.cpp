// The encoders and their catalogue: definitions, test states, the test set
// and its cache file per FFmpeg build, lookups and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/files/format_args.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/path_utils.h"
#include "core/platform/process_launch.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {
namespace {

using json = nlohmann::ordered_json;
using zuv::testing::file_bytes;
using zuv::testing::TempDir;
using zuv::testing::write_file;
using Encoders = std::vector<std::shared_ptr<IffmpegEncoder>>;

// An ffmpeg executable that is only a path and a digest.
class TFakeBinary final : public zuv::IBinary {
public:
  // The path ends up in the "binary" member of the cache file, the hash in its "hash" member and
  // in the file name. Two fakes with one hash therefore stand for the same build, even when their
  // paths differ.
  TFakeBinary(std::string path, std::string hash) : path_(std::move(path)), hash_(std::move(hash)) {}
  std::string name() override { return "ffmpeg"; }
  std::string fq_path() override { return path_; }
  std::string fq_dir() override { return zuv::TPath::ExtractDirectory(path_, false); }
  std::string min_version() override { return {}; }
  void Setmin_version(const std::string&) override {}
  std::string max_version() override { return {}; }
  void Setmax_version(const std::string&) override {}
  std::string bin_name() override { return "ffmpeg"; }
  void Setbin_name(const std::string&) override {}
  std::vector<std::string> alt_names() override { return {}; }
  void Setalt_names(const std::vector<std::string>&) override {}
  std::vector<zuv::TKnownFolderWithSubPathes> Search_pathes() override { return {}; }
  void SetSearch_pathes(const std::vector<zuv::TKnownFolderWithSubPathes>&) override {}
  std::string version_cmdline() override { return {}; }
  void Setversion_cmdline(const std::string&) override {}
  std::string version_capture() override { return {}; }
  void Setversion_capture(const std::string&) override {}
  std::string report() override { return {}; }
  std::string version() override { return "5.1"; }
  std::string SHA1hash() override { return hash_; }
  std::vector<zuv::TBinaryEntry> found_binaries() override { return {}; }
  int32_t capture_group() override { return 0; }
  void Setcapture_group(int32_t) override {}
  bool available() override { return true; }
  bool is_bundled() override { return false; }
  std::string bundle_path() override { return {}; }
  void add_search(zuv::Tknown_folder, const std::vector<std::string>&) override {}
  void add_search(zuv::Tknown_folder, const std::string&) override {}
  void add_alt_binary(const std::string&) override {}
  // Succeeds without looking at the disk, so a test may use a path at which no file exists.
  bool which(std::string& path) override {
    path = path_;
    return true;
  }
  bool is_running() override { return false; }
  bool is_running(uint32_t&) override { return false; }
  bool Getcheck_all() override { return false; }
  void Setcheck_all(bool) override {}

private:
  std::string path_, hash_;
};

// Forty lowercase hex digits, the length of a SHA-1 digest in text form. The two values differ, so
// each leads to a cache file of its own.
const std::string kHashA = "0123456789abcdef0123456789abcdef01234567";
const std::string kHashB = "fedcba9876543210fedcba9876543210fedcba98";

// A new catalogue is empty until init fills it, and a second init raises, so callers must not call
// it again. Without an argument the catalogue has no executable, and so no cache file.
std::shared_ptr<IEncoderDictionary> filled_catalogue(std::shared_ptr<zuv::IBinary> ffmpeg = nullptr) {
  auto catalogue = new_encoder_dictionary(std::move(ffmpeg));
  catalogue->init();
  return catalogue;
}

// Uses EXPECT because the ASSERT macros need a function returning void. A miss is recorded but the
// caller still gets a pointer, which it has to check before use if it wants to go on. The result
// shares ownership of the encoder, so find(*filled_catalogue(), ...) stays valid after the
// temporary catalogue is gone.
std::shared_ptr<IffmpegEncoder> find(IEncoderDictionary& catalogue, const std::string& name) {
  std::shared_ptr<IffmpegEncoder> e;
  EXPECT_TRUE(catalogue.find_encoder(name, e)) << name;
  return e;
}

// Keeps the order of the list, so a test can compare the order too. Where the order does not
// matter, the result goes through sorted first.
std::vector<std::string> names_of(const Encoders& encoders) {
  std::vector<std::string> names;
  for (const auto& e : encoders) names.push_back(e->codec_name());
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// One stored test in the shape that load reads. Duration, resolution and frame rate are texts,
// while success, speed and timestamp are typed values. The format name is "h264" whatever the
// codec, so no test should draw conclusions from it for other encoders.
json test_item(const std::string& codec, bool success, double speed, const std::string& flavour = "software") {
  return {{"format_name", "h264"}, {"codec_name", codec},      {"codec_type", "video"},
          {"encoder_speed", "normal"}, {"hw_flavor", flavour}, {"test_duration", "10"},
          {"video_resolution", "1920x1080"}, {"video_framerate", "30"}, {"cmdline", "-crf 23"},
          {"success", success},    {"speed", speed},          {"test_timestamp", 1700000000}};
}

// A cache object holding one test set for `codec`.
json cache_with(const std::string& codec, std::initializer_list<json> items) {
  // Builds {"libx264": {"test_set": [...]}} for the codec "libx264". The array is created before
  // the loop, so an empty list still yields an empty "test_set" and not a missing one.
  json object = json::object();
  object[codec]["test_set"] = json::array();
  // Elements are appended as they are, null and numbers included, which lets a test build a
  // damaged test set.
  for (const json& item : items) object[codec]["test_set"].push_back(item);
  return object;
}

// ---------------------------------------------------------------------------
// Definitions

TEST(EncoderDefinitions, TheSeventeenEncoders) {
  struct Row {
    const char* codec_name;
    ecodec_type type;
    evideo_codec video;
    eaudio_codec audio;
    const char* format_name;
    const char* caption;
    const char* in_formats;
    TFFmpegCodecQRange q_range;
  };
  using T = ecodec_type;
  using V = evideo_codec;
  using A = eaudio_codec;
  // Stands for an encoder without a quality scale. All audio rows but libmp3lame use it.
  const TFFmpegCodecQRange none{};
  // The input formats are compared as one text, so their order and the single spaces between them
  // count as well.
  const Row rows[] = {
      {"libopenh264", T::video, V::avc, A::none, "h264", "Cisco OpenH264", "yuv420p", kQRangeH264},
      {"libx264", T::video, V::avc, A::none, "h264", "Videolan x264",
       "yuv420p yuvj420p yuv422p yuvj422p yuv444p yuvj444p nv12 nv16 nv21 yuv420p10le yuv422p10le yuv444p10le nv20le "
       "gray gray10le",
       kQRangeH264},
      {"libx264rgb", T::video, V::avc, A::none, "h264", "Videolan x264 RGB", "bgr0 bgr24 rgb24", kQRangeH264},
      {"h264_videotoolbox", T::video, V::avc, A::none, "h264", "VideoToolBox x264", "nv12 yuv420p videotoolbox_vld",
       kQRangeH264},
      {"libx265", T::video, V::hevc, A::none, "hevc", "Videolan x265",
       "yuv420p yuvj420p yuv422p yuvj422p yuv444p yuvj444p gbrp yuv420p10le yuv422p10le yuv444p10le gbrp10le "
       "yuv420p12le yuv422p12le yuv444p12le gbrp12le gray gray10le",
       kQRangeHEVC},
      {"libkvazaar", T::video, V::hevc, A::none, "hevc", "kvazaar", "yuv420p", kQRangeHEVC},
      {"hevc_videotoolbox", T::video, V::hevc, A::none, "hevc", "VideoToolBox hevc",
       "nv12 yuv420p videotoolbox_vld bgra p010le", kQRangeHEVC},
      {"libsvtav1", T::video, V::av1, A::none, "av1", "SVT", "yuv420p yuv420p10le", kQRangeAV1},
      {"libaom-av1", T::video, V::av1, A::none, "av1", "AOM",
       "yuv420p yuv422p yuv444p gbrp yuv420p10le yuv422p10le yuv444p10le yuv420p12le yuv422p12le yuv444p12le "
       "gbrp10le gbrp12le gray gray10le gray12le",
       kQRangeAV1},
      {"librav1e", T::video, V::av1, A::none, "av1", "xiph RAV1E",
       "yuv420p yuvj420p yuv420p10le yuv420p12le yuv422p yuvj422p yuv422p10le yuv422p12le yuv444p yuvj444p "
       "yuv444p10le yuv444p12le",
       kQRangeRAV1E},
      {"libvpx-vp9", T::video, V::vp9, A::none, "vp9", "Google VPX",
       "yuv420p yuva420p yuv422p yuv440p yuv444p yuv420p10le yuv422p10le yuv440p10le yuv444p10le yuv420p12le "
       "yuv422p12le yuv440p12le yuv444p12le gbrp gbrp10le gbrp12le",
       kQRangeVP9},
      {"aac", T::audio, V::none, A::aac, "aac", "FFmpeg", "fltp", none},
      {"libfdk_aac", T::audio, V::none, A::aac, "aac", "Fraunhofer FDK", "fltp", none},
      {"ac3", T::audio, V::none, A::ac3, "ac3", "FFmpeg AC3 float", "fltp", none},
      {"ac3_fixed", T::audio, V::none, A::ac3, "ac3", "FFmpeg AC3 fixed", "s32p", none},
      {"libopus", T::audio, V::none, A::opus, "opus", "Xiph opus", "fltp", none},
      {"libmp3lame", T::audio, V::none, A::mp3, "mp3", "LAME", "s32p", kQRangeMP3},
  };
  auto catalogue = filled_catalogue();
  // The loop below looks up only the names in the table. This count is what notices an encoder
  // added to the catalogue but not to the rows.
  EXPECT_EQ(catalogue->count(), 17);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.codec_name);
    const auto e = find(*catalogue, r.codec_name);
    // Leaves the whole test, not just this round, so the rows after a missing encoder are not
    // checked.
    ASSERT_TRUE(e);
    const TffmpegCodecDefinition d = e->definition();
    EXPECT_EQ(d.codec_type, r.type);
    EXPECT_EQ(d.video_codec, r.video);
    EXPECT_EQ(d.audio_codec, r.audio);
    EXPECT_EQ(d.subtt_codec, esubtitle_codec::none);
    EXPECT_EQ(d.codec_name, r.codec_name);
    EXPECT_EQ(d.format_name, r.format_name);
    EXPECT_EQ(d.caption, r.caption);
    EXPECT_EQ(d.in_formats, r.in_formats);
    // All six points of the scale are compared as one tuple, so a single swapped pair such as best
    // and worst shows up.
    EXPECT_EQ(std::make_tuple(d.q_range.absolute_worst, d.q_range.reasonable_worst, d.q_range.reasonable_default,
                              d.q_range.reasonable_best, d.q_range.absolute_best, d.q_range.automatic_default),
              std::make_tuple(r.q_range.absolute_worst, r.q_range.reasonable_worst, r.q_range.reasonable_default,
                              r.q_range.reasonable_best, r.q_range.absolute_best, r.q_range.automatic_default));
    // The encoder answers these directly as well as through its definition, and both ways have to
    // agree with the row.
    EXPECT_EQ(e->format_name(), r.format_name);
    EXPECT_EQ(e->codec_type(), r.type);
    EXPECT_EQ(e->video_codec(), r.video);
    EXPECT_EQ(e->audio_codec(), r.audio);
  }
}

// Marks every text it is asked for.
class TMarkingTranslator final : public zuv::ITranslator {
public:
  std::string local_path() override { return {}; }
  std::shared_ptr<zuv::ILocale> software_locale() override { return nullptr; }
  // Changes the text in place and reports a translation as found. The brackets show that a text
  // came through here, and a text translated twice would carry two pairs of them.
  bool have_translation(std::string& src) override {
    src = "[" + src + "]";
    return true;
  }
  // The parameters are filled in before the brackets are added, so the marks enclose the finished
  // sentence and not the pattern.
  bool have_formated_translation(std::string& src, std::span<const zuv::TVarRec> params) override {
    src = "[" + zuv::safe_format(src, params) + "]";
    return true;
  }
};

TEST(EncoderDefinitions, LongNamesAndStatusTextsPassThroughTheTranslator) {
  // The translator is shared by the whole process, so it is in force for every text requested
  // until it is taken out again.
  zuv::set_translator(std::make_shared<TMarkingTranslator>());
  auto catalogue = filled_catalogue();
  const std::string x265 = find(*catalogue, "libx265")->long_name();
  const std::string aac = find(*catalogue, "aac")->long_name();
  const std::string fdk = find(*catalogue, "libfdk_aac")->long_name();
  const std::string status = find(*catalogue, "libx264")->test_description();
  // The texts are collected first and compared only after the translator is gone. No check can
  // then leave it installed for later tests, which expect plain texts such as "h264 (Videolan
  // x264) - absent".
  zuv::set_translator(nullptr);
  EXPECT_EQ(x265, "[H.265 / HEVC software encoder via Videolan x265 library]");
  EXPECT_EQ(aac, "AAC encoder via FFmpeg");  // the one name kept as it is
  EXPECT_EQ(fdk, "[AAC encoder via Fraunhofer FDK library]");
  EXPECT_EQ(status, "[h264 (Videolan x264) - absent]");
}

TEST(EncoderDefinitions, StoredFormByValueNamesWithoutTheQualityScale) {
  auto catalogue = filled_catalogue();
  const TffmpegCodecDefinition d = find(*catalogue, "libx265")->definition();
  json stored = json::object();
  d.SaveToJson(stored);
  EXPECT_EQ(stored["codec_type"], "video");
  EXPECT_EQ(stored["video_codec"], "hevc");
  EXPECT_EQ(stored["audio_codec"], "none");
  EXPECT_EQ(stored["codec_name"], "libx265");
  EXPECT_FALSE(stored.contains("q_range"));
  // The total catches a member that is stored without being named in the checks above.
  EXPECT_EQ(stored.size(), 9u);

  TffmpegCodecDefinition loaded;
  // The stored form has no scale, so one is set beforehand. It has to survive loading, which shows
  // that the field is left alone and not reset.
  loaded.q_range = kQRangeVP9;
  stored["audio_codec"] = "dts";  // no name of the enumeration: the field stays
  // A value other than none, so that a field left as it was can be told from one reset to its
  // default.
  loaded.audio_codec = eaudio_codec::opus;
  EXPECT_TRUE(loaded.LoadFromJson(stored));
  EXPECT_EQ(loaded.video_codec, evideo_codec::hevc);
  EXPECT_EQ(loaded.audio_codec, eaudio_codec::opus);
  EXPECT_EQ(loaded.caption, "Videolan x265");
  EXPECT_EQ(loaded.q_range.absolute_worst, kQRangeVP9.absolute_worst);
  EXPECT_FALSE(loaded.LoadFromJson(json()));
}

// ---------------------------------------------------------------------------
// Test states and the test set

TEST(EncoderModel, ANewEncoderIsAbsent) {
  // The catalogue is a temporary that ends with this statement. The encoder lives on through the
  // shared pointer.
  const auto e = find(*filled_catalogue(), "libx264");
  EXPECT_FALSE(e->is_available());
  EXPECT_FALSE(e->is_working());
  EXPECT_EQ(e->test_state(), ecodec_test_state::unavailable);
  EXPECT_EQ(e->speed(), 0);
  EXPECT_EQ(e->running_instances(), 0);
  EXPECT_EQ(e->test_description(), "h264 (Videolan x264) - absent");
  EXPECT_TRUE(e->working_flavours().empty());
}

TEST(EncoderModel, TestStatesFollowTheTestSet) {
  struct Case {
    const char* name;
    json cache;  // loaded before mark_available
    ecodec_test_state state;
    const char* description;
  };
  // In the second case the failed test is faster, 9 against 2, yet one passed test is enough for
  // tested_working. Only a set without a single pass gives tested_broken.
  const Case cases[] = {
      {"no tests yet", json::object(), ecodec_test_state::untested, "h264 (Videolan x264) - untested"},
      {"one passed", cache_with("libx264", {test_item("libx264", false, 9), test_item("libx264", true, 2)}),
       ecodec_test_state::tested_working, "h264 (Videolan x264) - available"},
      {"all failed", cache_with("libx264", {test_item("libx264", false, 0)}), ecodec_test_state::tested_broken,
       "h264 (Videolan x264) - unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes an encoder from a new catalogue, because a state once reached by testing is
    // kept and would spill over into the next case.
    const auto e = find(*filled_catalogue(), "libx264");
    // The result is not checked, since the first case has no member for this encoder and loading
    // it returns false.
    e->load(c.cache);
    EXPECT_EQ(e->test_state(), ecodec_test_state::unavailable);  // loading leaves the state
    e->mark_available();
    EXPECT_EQ(e->test_state(), c.state);
    EXPECT_EQ(e->test_description(), c.description);
    // Available means that FFmpeg provides the encoder, so it holds for an encoder whose tests all
    // failed too. Only is_working depends on a passed test.
    EXPECT_TRUE(e->is_available());
    EXPECT_EQ(e->is_working(), c.state == ecodec_test_state::tested_working);
  }

  // A tested encoder keeps its state; a reset forgets the tests.
  const auto e = find(*filled_catalogue(), "libx264");
  e->load(cache_with("libx264", {test_item("libx264", true, 1)}));
  e->mark_available();
  // Replaces the passed test with a failed one. The second mark_available does not judge the new
  // set, so the state stays tested_working until reset puts it back to unavailable.
  e->load(cache_with("libx264", {test_item("libx264", false, 1)}));
  e->mark_available();
  EXPECT_EQ(e->test_state(), ecodec_test_state::tested_working);
  e->reset();
  EXPECT_EQ(e->test_state(), ecodec_test_state::unavailable);
  TFFmpegCodecTestItem item;
  EXPECT_FALSE(e->have_test(0, item));
  // With the set emptied by reset, marking finds nothing to judge and arrives at untested, not at
  // the former result.
  e->mark_available();
  EXPECT_EQ(e->test_state(), ecodec_test_state::untested);
}

TEST(EncoderModel, SpeedAndFlavoursComeFromPassedTestsOnly) {
  const auto e = find(*filled_catalogue(), "h264_videotoolbox");
  // The failed hardware test has the highest speed, 12.0, and would win if failures counted. Of
  // the passed 1.5 and 2.25 the answer is 2.25. Speed and flavours come straight from the loaded
  // set, without a call to mark_available.
  e->load(cache_with("h264_videotoolbox", {test_item("h264_videotoolbox", true, 1.5, "software"),
                                           test_item("h264_videotoolbox", false, 12.0, "hardware"),
                                           test_item("h264_videotoolbox", true, 2.25, "software")}));
  EXPECT_FLOAT_EQ(e->speed(), 2.25f);
  EXPECT_TRUE(e->sw_working());
  EXPECT_FALSE(e->hw_working());
  EXPECT_TRUE(e->working_flavours().contains(ehw_flavor::software));
  EXPECT_FALSE(e->working_flavours().contains(ehw_flavor::hardware));
}

TEST(EncoderModel, RunningInstancesNeverGoBelowZero) {
  const auto e = find(*filled_catalogue(), "libx265");
  // A decrement at zero is dropped and not remembered as a debt. The count goes 0, 0, 1, 2, 1;
  // with a debt it would end at 0.
  e->dec_instance();
  EXPECT_EQ(e->running_instances(), 0);
  e->inc_instance();
  e->inc_instance();
  e->dec_instance();
  EXPECT_EQ(e->running_instances(), 1);
}

TEST(EncoderModel, HaveTestCopiesOnlyItemsWithinTheSet) {
  const auto e = find(*filled_catalogue(), "libx264");
  e->load(cache_with("libx264", {test_item("libx264", true, 1.0)}));
  TFFmpegCodecTestItem item;
  item.cmdline = "untouched";
  // With one item the only valid index is 0, so -1 and 1 are the nearest ones outside. A refused
  // index must not touch the caller's item.
  EXPECT_FALSE(e->have_test(-1, item));
  EXPECT_FALSE(e->have_test(1, item));
  EXPECT_EQ(item.cmdline, "untouched");
  ASSERT_TRUE(e->have_test(0, item));
  EXPECT_EQ(item.cmdline, "-crf 23");
  EXPECT_TRUE(item.success);
  EXPECT_EQ(item.test_timestamp, 1700000000);
}

TEST(EncoderModel, TestSetStoredUnderTheEncodersName) {
  const auto e = find(*filled_catalogue(), "libopenh264");
  json cache = json::object();
  // An encoder without tests still gets its member, as an empty object without a "test_set".
  // Loading that back counts as success, because the member exists.
  EXPECT_TRUE(e->save(cache));
  EXPECT_EQ(cache, json::parse(R"({"libopenh264": {}})"));
  EXPECT_TRUE(e->load(cache));
  TFFmpegCodecTestItem item;
  EXPECT_FALSE(e->have_test(0, item));

  // Null and non-object elements are skipped; a missing member is false and
  // leaves an empty set; no object is false.
  json with_null = cache_with("libopenh264", {json(), test_item("libopenh264", true, 3.0), 7});
  EXPECT_TRUE(e->load(with_null));
  EXPECT_TRUE(e->have_test(0, item));
  EXPECT_FALSE(e->have_test(1, item));
  // The set held one item before this call. A failed load therefore does not keep the old tests,
  // it drops them.
  EXPECT_FALSE(e->load(json::parse(R"({"libx264": {}})")));
  EXPECT_FALSE(e->have_test(0, item));
  EXPECT_FALSE(e->load(json::array()));
  json not_object = json::array();
  EXPECT_FALSE(e->save(not_object));

  // Saving replaces an older member.
  e->load(with_null);
  // The old "test_set" has three elements and the saved one a single element, so a merge would
  // show as a larger size. Members of other names are left as they are.
  json older = json::parse(R"({"libopenh264": {"test_set": [1, 2, 3]}, "other": 1})");
  EXPECT_TRUE(e->save(older));
  EXPECT_EQ(older["libopenh264"]["test_set"].size(), 1u);
  EXPECT_EQ(older["other"], 1);
}

TEST(TestItems, VideoAndAudioItemsCarryOnlyTheirOwnPair) {
  TFFmpegCodecTestItem video;
  video.format_name = "h264";
  video.codec_name = "libx264";
  video.codec_type = ecodec_type::video;
  video.hw_flavor = ehw_flavor::hardware;
  video.test_duration = "10";
  video.video_resolution = "1920x1080";
  video.video_framerate = "30";
  // Set on purpose: the codec type decides which pair is written, not whether a field has a value.
  video.audio_channels = "2";  // not the video item's
  video.success = true;
  video.speed = 4.5f;
  video.test_timestamp = 1700000123;
  json stored = json::object();
  video.SaveToJson(stored);
  EXPECT_EQ(stored["codec_type"], "video");
  EXPECT_EQ(stored["hw_flavor"], "hardware");
  // Never set above, so this is the default of a new item.
  EXPECT_EQ(stored["encoder_speed"], "normal");
  EXPECT_EQ(stored["video_resolution"], "1920x1080");
  EXPECT_FALSE(stored.contains("audio_channels"));
  EXPECT_FALSE(stored.contains("audio_samplerate"));
  EXPECT_EQ(stored["test_timestamp"], 1700000123);

  TFFmpegCodecTestItem loaded;
  ASSERT_TRUE(loaded.LoadFromJson(stored));
  EXPECT_EQ(loaded.video_framerate, "30");
  EXPECT_EQ(loaded.hw_flavor, ehw_flavor::hardware);
  EXPECT_FLOAT_EQ(loaded.speed, 4.5f);
  EXPECT_TRUE(loaded.success);

  // An audio item read from a video-shaped object drops the video pair.
  stored["codec_type"] = "audio";
  stored["audio_samplerate"] = "48000";
  stored["audio_channels"] = "2";
  ASSERT_TRUE(loaded.LoadFromJson(stored));
  EXPECT_EQ(loaded.video_resolution, "");
  EXPECT_EQ(loaded.audio_samplerate, "48000");

  // A null value is refused, but the item does not keep its contents: the codec name was "libx264"
  // until this call.
  EXPECT_FALSE(loaded.LoadFromJson(json()));
  EXPECT_EQ(loaded.codec_name, "");
}

// The encoder test window reads the speed while the engine check replaces
// the test set.
TEST(EncoderModel, ReadingWhileTheTestSetChanges) {
  const auto e = find(*filled_catalogue(), "libx264");
  // Every item within one set has the same speed, so a reader can tell which set it saw: 1.0 for
  // the first, 2.0 for the second. An empty set gives 0.0, as before the first load.
  const json one = cache_with("libx264", {test_item("libx264", true, 1.0)});
  const json two = cache_with("libx264", {test_item("libx264", true, 2.0), test_item("libx264", true, 2.0)});
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const float speed = e->speed();
      EXPECT_TRUE(speed == 1.0f || speed == 2.0f || speed == 0.0f) << speed;
    }
  });
  // Starts with the two-item set at i = 0 and then alternates, so the set keeps changing its
  // length as well as its values under the reader.
  for (int i = 0; i < 2000; ++i) e->load(i % 2 ? one : two);
  // The reader loops until it sees this flag, so it has to be set before join or the test would
  // hang. The join in turn has to come before the encoder and the flag go out of scope, as the
  // thread uses both by reference.
  done = true;
  reader.join();
}

// ---------------------------------------------------------------------------
// The catalogue

TEST(EncoderCatalogue, InitOnceInTheOrderOfItsTable) {
  auto catalogue = new_encoder_dictionary();
  EXPECT_EQ(catalogue->count(), 0);
  catalogue->init();
  // Compared without sorting, because the order of the list is part of what is promised here.
  EXPECT_EQ(names_of(catalogue->all_encoders()),
            (std::vector<std::string>{"libopenh264", "libx264", "libx264rgb", "h264_videotoolbox", "libx265",
                                      "libkvazaar", "hevc_videotoolbox", "libsvtav1", "libaom-av1", "librav1e",
                                      "libvpx-vp9", "aac", "libfdk_aac", "ac3", "ac3_fixed", "libopus",
                                      "libmp3lame"}));
  // The second run stops at the first name of the table, which is already there. Nothing is added
  // or lost, so the count stays at 17.
  EXPECT_EQ(zuv::testing::raised<EEncoderDictionary>([&] { catalogue->init(); }),
            "The encoder \"libopenh264\" is already catalogued");
  EXPECT_EQ(catalogue->count(), 17);
  catalogue->clear();
  EXPECT_EQ(catalogue->count(), 0);
}

TEST(EncoderCatalogue, LookupsAndLists) {
  auto catalogue = filled_catalogue();
  // The seventeen encoders share eight formats. Each format appears once, in alphabetical order.
  EXPECT_EQ(catalogue->format_names(),
            (std::vector<std::string>{"aac", "ac3", "av1", "h264", "hevc", "mp3", "opus", "vp9"}));
  Encoders list;
  // An empty format name selects all encoders, and the returned number matches the size of the
  // list.
  EXPECT_EQ(catalogue->list_encoders("", list), 17);
  EXPECT_EQ(list.size(), 17u);
  // The list still holds the seventeen entries of the call before. They are replaced, not added
  // to.
  EXPECT_EQ(catalogue->list_encoders("hevc", list), 3);
  EXPECT_EQ(sorted(names_of(list)), (std::vector<std::string>{"hevc_videotoolbox", "libkvazaar", "libx265"}));
  // Format names are matched with their case, and a format without encoders empties the list.
  EXPECT_EQ(catalogue->list_encoders("HEVC", list), 0);
  EXPECT_TRUE(list.empty());

  // Starts from a valid pointer, so that the null after the failed lookup shows that the output is
  // cleared. The lookup respects case as well.
  std::shared_ptr<IffmpegEncoder> e = find(*catalogue, "aac");
  EXPECT_FALSE(catalogue->find_encoder("Libx264", e));
  EXPECT_EQ(e, nullptr);
  EXPECT_FALSE(catalogue->mark_encoder_available("nvenc"));
  // Filled with two entries to show that an unknown encoder also empties the vector, besides
  // returning 0.
  std::vector<TffmpegTestRun> runs(2);
  EXPECT_EQ(catalogue->prepare_tests("nvenc", runs, false), 0);
  EXPECT_TRUE(runs.empty());

  // Only the encoders FFmpeg provides, unless all are asked for.
  EXPECT_TRUE(catalogue->list_video_encoders(evideo_codec::hevc, false).empty());
  ASSERT_TRUE(catalogue->mark_encoder_available("libx265"));
  EXPECT_EQ(names_of(catalogue->list_video_encoders(evideo_codec::hevc, false)),
            std::vector<std::string>{"libx265"});
  EXPECT_EQ(sorted(names_of(catalogue->list_video_encoders(evideo_codec::hevc, true))),
            (std::vector<std::string>{"hevc_videotoolbox", "libkvazaar", "libx265"}));
  EXPECT_EQ(sorted(names_of(catalogue->list_audio_encoders(eaudio_codec::ac3, true))),
            (std::vector<std::string>{"ac3", "ac3_fixed"}));
  EXPECT_TRUE(catalogue->list_audio_encoders(eaudio_codec::ac3, false).empty());
  // The video encoders all have none as their audio codec, so a plain comparison would list them
  // here. Asking for none must give no encoder at all.
  EXPECT_TRUE(catalogue->list_audio_encoders(eaudio_codec::none, true).empty());
}

TEST(EncoderCatalogue, AnyWorkingTakesTheFirstWorkingNameInOrder) {
  auto catalogue = filled_catalogue();
  // One object with the test sets of both encoders. Each encoder picks its own member on load, so
  // the same object can be handed to either.
  const json passed = [] {
    json cache = cache_with("libx265", {test_item("libx265", true, 1)});
    cache["libkvazaar"] = cache_with("libkvazaar", {test_item("libkvazaar", true, 1)})["libkvazaar"];
    return cache;
  }();
  // A leftover text, to show that the name is cleared when no encoder works.
  std::string name = "stale";
  EXPECT_FALSE(catalogue->any_working({"libx265", "libkvazaar"}, name));
  EXPECT_EQ(name, "");
  // The tests are loaded before the encoder is marked, because marking judges the set it finds at
  // that moment.
  find(*catalogue, "libkvazaar")->load(passed);
  catalogue->mark_encoder_available("libkvazaar");
  // An unknown name and an encoder that is not working are passed over without an error, so the
  // third name is taken.
  EXPECT_TRUE(catalogue->any_working({"unknown", "libx265", "libkvazaar"}, name));
  EXPECT_EQ(name, "libkvazaar");
  find(*catalogue, "libx265")->load(passed);
  catalogue->mark_encoder_available("libx265");
  // Both work now and the order of the names decides, not which encoder started working first.
  EXPECT_TRUE(catalogue->any_working({"libx265", "libkvazaar"}, name));
  EXPECT_EQ(name, "libx265");
}

TEST(EncoderCatalogue, WithoutAnExecutableThereIsNoCacheFile) {
  TempDir dir;
  auto catalogue = filled_catalogue();
  EXPECT_EQ(catalogue->working_directory(), zuv::TPath::ResolveEnvVarReferences("~/.ZUV/pellora/1/work"));
  // Moves the catalogue away from its default folder under the home directory before anything is
  // saved, so the last check can show that no file was written.
  catalogue->Setworking_directory(dir.path());
  EXPECT_FALSE(catalogue->have_ffmpeg_binary());
  EXPECT_EQ(catalogue->json_path(), "");
  EXPECT_FALSE(catalogue->json_save().ok());
  EXPECT_FALSE(catalogue->json_load());
  EXPECT_TRUE(zuv::testing::folder_names(dir.path()).empty());
}

TEST(EncoderCatalogue, CacheFilePerBuildRoundTrip) {
  TempDir dir;
  auto ffmpeg = std::make_shared<TFakeBinary>("/opt/ffmpeg/bin/ffmpeg", kHashA);
  auto catalogue = filled_catalogue();
  // The folder has to be set before the executable, because setting the executable already reads
  // the cache file from that folder.
  catalogue->Setworking_directory(dir.path());
  catalogue->Setffmpeg_binary(ffmpeg);
  EXPECT_EQ(catalogue->ffmpeg_binary(), ffmpeg);
  EXPECT_EQ(catalogue->json_path(), dir / ("encoders_dict-" + kHashA + ".json"));
  find(*catalogue, "libx264")->load(cache_with("libx264", {test_item("libx264", true, 3.5)}));
  ASSERT_TRUE(catalogue->json_save().ok());

  const std::string text = file_bytes(catalogue->json_path());
  EXPECT_EQ(text.find('\n'), std::string::npos);  // not indented
  const json stored = json::parse(text);
  EXPECT_EQ(stored["binary"], "/opt/ffmpeg/bin/ffmpeg");
  EXPECT_EQ(stored["hash"], kHashA);
  EXPECT_EQ(stored.size(), 19u);  // binary, hash and the seventeen encoders
  // An encoder without tests is stored as an empty object, which is why all seventeen appear in
  // the count above.
  EXPECT_EQ(stored["libopenh264"], json::object());
  EXPECT_EQ(stored["libx264"]["test_set"].size(), 1u);

  // Another catalogue of the same build reads it back.
  auto second = filled_catalogue();
  second->Setworking_directory(dir.path());
  // The path differs but the hash is the same. The file is accepted by its hash, and the path
  // stored in "binary" does not matter for that.
  second->Setffmpeg_binary(std::make_shared<TFakeBinary>("/elsewhere/ffmpeg", kHashA));
  TFFmpegCodecTestItem item;
  // No json_load has been called yet: setting the executable has already brought the tests in.
  ASSERT_TRUE(find(*second, "libx264")->have_test(0, item));
  EXPECT_FLOAT_EQ(item.speed, 3.5f);
  EXPECT_FALSE(find(*second, "libopenh264")->have_test(0, item));
  EXPECT_TRUE(second->json_load());
}

TEST(EncoderCatalogue, AForeignOrBrokenCacheFileChangesNothing) {
  TempDir dir;
  auto catalogue = filled_catalogue();
  catalogue->Setworking_directory(dir.path());
  const json kept = cache_with("libx264", {test_item("libx264", true, 7.0)});
  // Loaded before the executable is set. No cache file exists at that point, so the tests stay in
  // place and serve as the mark that each bad file must leave alone.
  find(*catalogue, "libx264")->load(kept);
  catalogue->Setffmpeg_binary(std::make_shared<TFakeBinary>("/usr/bin/ffmpeg", kHashA));
  const std::string path = catalogue->json_path();

  // Written under the name that belongs to the first hash while its content claims the second. If
  // it were taken, the speed would drop from 7.0 to 0.
  json foreign = cache_with("libx264", {test_item("libx264", false, 0)});
  foreign["hash"] = kHashB;
  // The cut-off text and the array both contain the right hash, so they must fail for their form
  // alone. The last one is well formed but does not say which build it belongs to.
  const std::map<std::string, std::string> files = {
      {"another build's file", foreign.dump()},
      {"no JSON", "{\"hash\": \"" + kHashA + "\", \"libx264\": "},
      {"no object", "[\"" + kHashA + "\"]"},
      {"no hash", cache_with("libx264", {}).dump()},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file(path, content));
    EXPECT_FALSE(catalogue->json_load());
    TFFmpegCodecTestItem item;
    ASSERT_TRUE(find(*catalogue, "libx264")->have_test(0, item));
    EXPECT_FLOAT_EQ(item.speed, 7.0f);
    EXPECT_EQ(file_bytes(path), content);  // left in place
  }
  std::remove(path.c_str());
  EXPECT_FALSE(catalogue->json_load());
}

TEST(EncoderCatalogue, OnlyAnotherExecutableReloads) {
  TempDir dir;
  auto catalogue = filled_catalogue();
  catalogue->Setworking_directory(dir.path());
  auto a = std::make_shared<TFakeBinary>("/usr/bin/ffmpeg", kHashA);
  auto b = std::make_shared<TFakeBinary>("/usr/local/bin/ffmpeg", kHashB);
  // Writes the cache file directly, without a catalogue. The ASSERT leaves only this lambda when
  // writing fails, and the speed checks that follow would then fail too.
  auto cache_of = [&](const std::string& hash, double speed) {
    json object = cache_with("libx264", {test_item("libx264", true, speed)});
    object["hash"] = hash;
    ASSERT_TRUE(write_file(dir / ("encoders_dict-" + hash + ".json"), object.dump()));
  };
  auto speed = [&] { return find(*catalogue, "libx264")->speed(); };
  cache_of(kHashA, 1.0);
  cache_of(kHashB, 2.0);

  catalogue->Setffmpeg_binary(a);
  EXPECT_FLOAT_EQ(speed(), 1.0f);
  // The file now says 5.0 while the catalogue holds 1.0, so a second read would be visible as 5.0.
  cache_of(kHashA, 5.0);
  catalogue->Setffmpeg_binary(a);  // the same object: nothing is read
  EXPECT_FLOAT_EQ(speed(), 1.0f);
  catalogue->Setffmpeg_binary(b);
  EXPECT_FLOAT_EQ(speed(), 2.0f);
  // Taking the executable away does not drop the tests of the last one, so the speed stays at 2.0.
  catalogue->Setffmpeg_binary(nullptr);
  EXPECT_FALSE(catalogue->have_ffmpeg_binary());
  EXPECT_FLOAT_EQ(speed(), 2.0f);
}

TEST(EncoderCatalogue, CacheFileNamedAfterTheExecutablesDigest) {
  const std::string path = zuv::platform::find_program("ffmpeg");
  if (path.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  auto ffmpeg = zuv::create_binary("ffmpeg");
  ffmpeg->add_search(zuv::Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
  ffmpeg->Setversion_capture(zuv::kFfmpegVersionCapture);
  ffmpeg->Setcapture_group(1);
  std::string found;
  ASSERT_TRUE(ffmpeg->which(found));
  // Here the executable is given at creation and not through the setter, and the name of the cache
  // file must follow from it all the same.
  auto catalogue = filled_catalogue(ffmpeg);
  catalogue->Setworking_directory(dir.path());
  const std::string name = zuv::TPath::ExtractFileName(catalogue->json_path());
  // The fixed parts have 14 and 5 characters, so with a digest of 40 the name is 59 characters
  // long.
  ASSERT_EQ(name.size(), std::string("encoders_dict-.json").size() + 40) << name;
  EXPECT_EQ(name.substr(0, 14), "encoders_dict-");
  // The search starts after the 14 characters of the prefix. The first character that is not a hex
  // digit must be the dot at 14 + 40 = 54, so the whole digest is lowercase hex.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 14), 54u) << name;
  EXPECT_TRUE(catalogue->json_save().ok());
  // Saving leaves exactly one file in the folder, with no temporary file beside it.
  EXPECT_EQ(zuv::testing::folder_names(dir.path()), std::vector<std::string>{name});
}

TEST(EncoderCatalogue, TheProcessWideCatalogue) {
  // Comes already filled, without a call to init here, and repeated calls return the same object.
  const auto own = encoder_dictionary();
  EXPECT_EQ(encoder_dictionary(), own);
  EXPECT_EQ(own->count(), 17);

  auto replacement = new_encoder_dictionary();
  // The setter returns the catalogue in force until then, so a caller can keep it and put it back.
  EXPECT_EQ(set_encoder_dictionary(replacement), own);
  EXPECT_EQ(encoder_dictionary(), replacement);
  // Null does not leave the process without a catalogue: it brings back the same own object as
  // before, not a new one. It also keeps the empty replacement from reaching later tests.
  EXPECT_EQ(set_encoder_dictionary(nullptr), replacement);
  EXPECT_EQ(encoder_dictionary(), own);
}

}  // namespace
}  // namespace pellora
