// The engine check: capability queries over canned and real listings, the
// steps and their texts, the self-tests it runs once per build, its
// failures, the process-wide executables, source validation and the tasks
// left by the previous run.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "conversion_test_support.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/path_utils.h"
#include "support/child_process.h"
#include "support/fake_engine.h"
#include "support/hostile_json.h"
#include "support/warning_lines.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_engine_clients.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/tessaro_task_state.h"
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_task_order.h"
#include "tessaro_app/v1/tessaro_working_folder.h"

namespace pellora {

namespace {

using zuv::Tlog_kind;
using zuv::testing::TempDir;
using zuv::testing::TFakeEngine;
using zuv::testing::TSystemEngine;

// Everything the clients hear, in order.
class TRecorder final : public Iffmpeg_conversion_client, public Iffmpeg_codec_test_client {
public:
  // The state is read inside the callback, so states[i] is the state the engine was in when
  // texts[i] was sent. Tests compare both lists position by position.
  void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                   const std::string& text) override {
    std::lock_guard l(mutex);
    texts.push_back(text);
    states.push_back(engine->prepare_state());
  }
  // Tasks are noted by their hash, which the factories in these tests set to a known key or file
  // name. The list thus shows both which tasks were announced and in what order.
  void OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task, const TTaskStatus&) override {
    std::lock_guard l(mutex);
    tasks.push_back(task->hash());
  }
  void OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>&, ethumb_type) override {}
  void OnFFmpegCodecListInitialized(const std::shared_ptr<Iffmpeg_engine_state>&,
                                    const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) override {
    note("list " + std::to_string(encoders.size()));
  }
  void OnFFmpegCodecTestsListStart(const std::shared_ptr<Iffmpeg_engine_state>&,
                                   const std::vector<TffmpegTestRun>& runs) override {
    note("start " + std::to_string(runs.size()));
  }
  void OnFFmpegCodecTestsListCompleted(const std::shared_ptr<Iffmpeg_engine_state>&,
                                       const std::vector<TffmpegTestRun>& runs) override {
    note("completed " + std::to_string(runs.size()));
  }
  void OnFFmpegCodecTestBegin(const std::shared_ptr<Iffmpeg_engine_state>&, const TffmpegTestRun& run) override {
    note("begin " + run.test_item.codec_name);
  }
  // The verdict is taken from the run as handed over, so a test has to be judged before its end is
  // announced. A run that is not yet analysed would be noted as failed.
  void OnFfmpegCodecTestEnd(const std::shared_ptr<Iffmpeg_engine_state>&, const TffmpegTestRun& run) override {
    note("end " + run.test_item.codec_name + (run.test_item.success ? " passed" : " failed"));
  }

  // Takes the mutex itself, so a callback must not hold it when calling this: a std::mutex cannot
  // be locked twice by one thread.
  void note(const std::string& call) {
    std::lock_guard l(mutex);
    test_calls.push_back(call);
  }

  // Guards the lists while callbacks append to them. The tests read the lists directly, after the
  // call under test has returned.
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<EFFmpegPrepareState> states;
  std::vector<std::string> tasks;
  std::vector<std::string> test_calls;
};

// A settings store declared as the program does, with its engine folder.
std::shared_ptr<zuv::IAppSettingsInternal> settings_with(const TempDir& dir, const std::string& bin_folder) {
  // The store is built and waited for before bin_folder is committed, because the settings have to
  // be declared first. An empty bin_folder commits nothing and leaves the setting as it was built.
  auto store = zuv::new_app_settings({});
  store->build_settings(dir / "settings.json", init_settings_build);
  EXPECT_EQ(store->wait_settings_built(10000), zuv::EAppSettingsState::ss_ready) << store->get_build_error();
  if (!bin_folder.empty()) {
    EXPECT_TRUE(store->commit_value("bin_folder", zuv::TValue::From(bin_folder)));
  }
  return store;
}

// The texts of the engine group's events from `first` on.
std::vector<std::string> events_from(const std::shared_ptr<Iffmpeg_engine_state>& engine, size_t first,
                                     Tlog_kind kind) {
  std::vector<std::string> texts;
  // Events are picked by position, counting from the number the caller took before the check. This
  // relies on the group's list growing at its end, and it keeps events of an earlier check out of
  // the comparison.
  const auto children = engine->Getlog_group()->Getchild_list();
  for (size_t i = first; i < children.size(); ++i)
    if (children[i]->Getlog_type() == kind) texts.push_back(children[i]->Gettext());
  return texts;
}

// Take this right before a check and pass it to events_from as the first position. With 3 events
// present, the next one to be logged has index 3.
size_t event_count(const std::shared_ptr<Iffmpeg_engine_state>& engine) {
  return engine->Getlog_group()->Getchild_list().size();
}

bool has_line(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Notes the names of the task files it is asked to restore, and restores none.
struct TFileNamesFactory final : Iffmpeg_task_factory {
  std::vector<std::string> files;
  std::shared_ptr<Iffmpeg_conversion_task> CreateFromCache(const std::string& file) override {
    // Just the file name is kept, since the folder is a temporary one with a different path in
    // each run.
    files.push_back(zuv::TPath::ExtractFileName(file));
    return nullptr;
  }
  bool add_task(const std::shared_ptr<Iffmpeg_conversion_task>&) override { return false; }
};

// Gives each test a catalogue of its own in place of the process-wide one, and puts the old one
// back afterwards. Without this, encoders marked available or tested in one test would still be so
// in the next.
class EngineCheck : public ::testing::Test {
protected:
  void SetUp() override {
    catalogue_ = new_encoder_dictionary();
    catalogue_->init();
    // set_encoder_dictionary returns the catalogue it replaces. It must be kept, since TearDown
    // has nothing else to restore from.
    saved_ = set_encoder_dictionary(catalogue_);
  }
  void TearDown() override {
    set_encoder_dictionary(saved_);
    for (const auto& store : stores_) store->clear();
  }

  // An engine state over `work` whose settings name `bin_folder`, with a
  // recorder registered as both clients.
  std::shared_ptr<Iffmpeg_engine_state> engine_for(const std::string& work, const std::string& bin_folder) {
    // Each call builds a new store over the same settings.json and commits the folder again, so a
    // test can call this twice with different engine folders. The fixture holds the stores until
    // TearDown clears them.
    stores_.push_back(settings_with(settings_dir_, bin_folder));
    auto engine = new_ffmpeg_engine_state(work, stores_.back());
    // One recorder is registered in both roles. The texts of the steps and the calls about
    // self-tests are kept in separate lists, so tests can compare them separately.
    engine->register_client(recorder_);
    engine->register_test_client(recorder_);
    return engine;
  }

  std::shared_ptr<IEncoderDictionary> catalogue_;
  std::shared_ptr<IEncoderDictionary> saved_;
  std::shared_ptr<TRecorder> recorder_ = std::make_shared<TRecorder>();
  TempDir settings_dir_;
  std::vector<std::shared_ptr<zuv::IAppSettingsInternal>> stores_;
};

TEST_F(EngineCheck, CapabilityQueriesReadTheListings) {
  TFakeEngine fake;
  TempDir work;
  // The queries take no executable as an argument. They use the process-wide ones, so the folder
  // is set first, and forced so that executables kept from an earlier test are rebuilt.
  ASSERT_TRUE(set_engine_folder(fake.path(), true));
  auto engine = engine_for(work.path(), fake.path());
  read_build_configuration(engine);
  read_formats(engine);
  read_codecs(engine);
  read_encoders(engine);
  read_bitstream_filters(engine);
  read_probe_versions(engine);

  EXPECT_EQ(engine->buildconf(), (std::vector<std::string>{"configuration:", "--enable-gpl", "--enable-libx264"}));

  const auto formats = engine->formats();
  // The key is the name column as a whole. "matroska,webm" is one entry that can only be read, and
  // "matroska" is another that can be written. The capitalised "Matroska" would appear as a key if
  // the first word of a description were taken for a name.
  ASSERT_TRUE(formats.count("matroska,webm"));
  EXPECT_TRUE(formats.at("matroska,webm").demux);
  EXPECT_FALSE(formats.at("matroska,webm").mux);
  EXPECT_EQ(formats.at("matroska,webm").description, "Matroska / WebM");
  EXPECT_TRUE(formats.at("matroska").mux);
  EXPECT_TRUE(formats.at("mpegts").demux && formats.at("mpegts").mux);
  EXPECT_FALSE(formats.count("Matroska"));
  EXPECT_EQ(formats.size(), 3u);

  const auto codecs = engine->codecs();
  ASSERT_TRUE(codecs.count("h264"));
  const Tffmpeg_codec_support& h264 = codecs.at("h264");
  EXPECT_TRUE(h264.decoding && h264.encoding && h264.is_video && h264.lossy && h264.lossless);
  EXPECT_FALSE(h264.is_audio || h264.intra_frame_only);
  std::vector<std::string> coders;
  // Each coder becomes one text, codec:coder, with a plus sign for an encoder. One comparison then
  // covers the order, the codec each coder belongs to and its direction.
  for (const auto& d : h264.decoders) coders.push_back(d.format_name + ":" + d.codec_id + (d.is_encoder ? "+" : ""));
  for (const auto& e : h264.encoders) coders.push_back(e.format_name + ":" + e.codec_id + (e.is_encoder ? "+" : ""));
  EXPECT_EQ(coders, (std::vector<std::string>{"h264:h264", "h264:h264_v4l2m2m", "h264:libx264+", "h264:libx264rgb+",
                                               "h264:h264_videotoolbox+"}));
  EXPECT_EQ(codecs.at("aac").decoders.size(), 2u);
  EXPECT_TRUE(codecs.at("aac").is_audio && codecs.at("aac").intra_frame_only);
  EXPECT_TRUE(codecs.at("theora").decoders.empty());  // decoding only

  const auto encoders = engine->encoders();
  ASSERT_TRUE(encoders.count("libx264"));
  EXPECT_TRUE(encoders.at("libx264").is_video && encoders.at("libx264").direct_rendering);
  EXPECT_FALSE(encoders.at("libx264").frame_level_multithreading);
  EXPECT_TRUE(encoders.at("aac").is_audio);
  EXPECT_TRUE(encoders.count("libnothere"));  // stored though the catalogue does not know it
  std::shared_ptr<IffmpegEncoder> encoder;
  ASSERT_TRUE(catalogue_->find_encoder("libx264", encoder));
  // Reading the encoders also updates the process-wide catalogue: libx264 is in the listing and
  // becomes available, libx265 is not and stays unavailable.
  EXPECT_TRUE(encoder->is_available());
  ASSERT_TRUE(catalogue_->find_encoder("libx265", encoder));
  EXPECT_FALSE(encoder->is_available());
  // The test never sets this folder on the catalogue. It has to arrive from the engine, because
  // the self-tests write their outputs there.
  EXPECT_EQ(catalogue_->working_directory(), work.path());

  EXPECT_EQ(engine->bsfs(), (std::vector<std::string>{"aac_adtstoasc", "h264_mp4toannexb"}));
  EXPECT_EQ(engine->software_version().version, "6.1.1");
  ASSERT_EQ(engine->libraries().size(), 1u);
  EXPECT_EQ(engine->libraries()[0].ident, "Lavu58.29.100");
  // FFmpeg packs a library version as major * 65536 + minor * 256 + micro. For 58.29.100 that is
  // 3801088 + 7424 + 100 = 3808612.
  EXPECT_EQ(engine->libraries()[0].version, 3808612);
  ASSERT_EQ(engine->pixel_formats().size(), 1u);
  const Tffmpeg_pixel_format_info pixel = engine->pixel_formats()[0];
  EXPECT_EQ(pixel.name, "yuva420p");
  EXPECT_TRUE(pixel.flags.contains(eFFmpegPixelFormatInfoFlag::planar));
  EXPECT_TRUE(pixel.flags.contains(eFFmpegPixelFormatInfoFlag::alpha));
  EXPECT_FALSE(pixel.flags.contains(eFFmpegPixelFormatInfoFlag::rgb));
  EXPECT_EQ(pixel.component.size(), 1u);

  // A query that cannot run stores nothing; the filters stay.
  fake.rules({"*\texit:1"});
  read_formats(engine);
  read_bitstream_filters(engine);
  // The three formats read earlier are gone: a failed query clears the old list. The bitstream
  // filters behave differently and keep their two names.
  EXPECT_TRUE(engine->formats().empty());
  EXPECT_EQ(engine->bsfs().size(), 2u);
}

TEST_F(EngineCheck, ProbeVersionsOfTheSystemEngine) {
  TSystemEngine system;
  if (system.path().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir work;
  ASSERT_TRUE(set_engine_folder(system.path(), true));
  auto engine = engine_for(work.path(), system.path());
  read_probe_versions(engine);
  // This is the exact version of one Debian package, so the test holds only on a system that has
  // it installed. With another FFmpeg the expected text has to be changed.
  EXPECT_EQ(engine->software_version().version, "5.1.9-0+deb12u1");
  EXPECT_NE(engine->software_version().configuration.find("--enable-libx264"), std::string::npos);
  const auto libraries = engine->libraries();
  ASSERT_FALSE(libraries.empty());
  EXPECT_EQ(libraries[0].name, "libavutil");
  EXPECT_GT(libraries[0].major, 0);
  const auto pixel_formats = engine->pixel_formats();
  const auto yuv420p = std::find_if(pixel_formats.begin(), pixel_formats.end(),
                                    [](const Tffmpeg_pixel_format_info& p) { return p.name == "yuv420p"; });
  ASSERT_NE(yuv420p, pixel_formats.end());
  // In yuv420p each pixel has 8 bits of brightness, and each of the two colour planes has a
  // quarter of the resolution: 8 + 2 + 2 = 12 bits. The three planes are also the three components
  // expected below.
  EXPECT_EQ(yuv420p->bits_per_pixel, 12);
  EXPECT_TRUE(yuv420p->flags.contains(eFFmpegPixelFormatInfoFlag::planar));
  EXPECT_EQ(yuv420p->component.size(), 3u);
}

TEST_F(EngineCheck, StepsInOrderAndSelfTestsOncePerBuild) {
  TFakeEngine fake;
  TempDir root;
  const std::string work = root / "work";  // made by the check
  auto engine = engine_for(work, fake.path());
  // Counted after the engine is made and before the check, so that events logged while it was set
  // up are left out.
  const size_t first_event = event_count(engine);
  engine_check(engine);

  const std::vector<std::string> expected = {
      "Check engine build configuration",
      "Check engine output formats",
      "Check engine decoders",
      "Check engine encoders",
      "Check engine filters",
      "Check available encoders",
      "Testing Audio aac 48000 Hz, 2 ch. (aac software), please wait...",
      "Testing Video h264 1920x1080, 30 fps (libx264 software), please wait...",
      "Testing Video h264 1920x1080, 30 fps (h264_videotoolbox software), please wait...",
      "Testing Video h264 1920x1080, 30 fps (h264_videotoolbox hardware), please wait...",
      "Check probe engine",
      "load encoding tasks",
      "SUCCESS: Conversion engine ready",
  };
  EXPECT_EQ(recorder_->texts, expected);
  using S = EFFmpegPrepareState;
  // One state for each of the 13 texts: five steps under check_ffmpeg, then five under
  // check_codecs, then one each for the probe, the tasks and the end. The four self-tests do not
  // have a state of their own, they run under check_codecs.
  const std::vector<S> states = {S::ffprepare_check_ffmpeg,  S::ffprepare_check_ffmpeg, S::ffprepare_check_ffmpeg,
                                 S::ffprepare_check_ffmpeg,  S::ffprepare_check_ffmpeg, S::ffprepare_check_codecs,
                                 S::ffprepare_check_codecs,  S::ffprepare_check_codecs, S::ffprepare_check_codecs,
                                 S::ffprepare_check_codecs,  S::ffprepare_check_ffprobe, S::ffprepare_load_cache,
                                 S::ffprepare_ok};
  EXPECT_EQ(recorder_->states, states);
  // The list call carries the whole catalogue of 17 encoders, but only the listed ones are tested:
  // aac and libx264 once, h264_videotoolbox once per flavour, which makes 4. Each end comes before
  // the next begin, so the runs do not overlap.
  EXPECT_EQ(recorder_->test_calls,
            (std::vector<std::string>{"list 17", "start 4", "begin aac", "end aac passed", "begin libx264",
                                      "end libx264 passed", "begin h264_videotoolbox", "end h264_videotoolbox passed",
                                      "begin h264_videotoolbox", "end h264_videotoolbox passed", "completed 4"}));
  // The results have to be on disk after the first check. The fresh catalogue further down depends
  // on this file to get by without tests.
  EXPECT_TRUE(zuv::TPath::FileExists(catalogue_->json_path()));

  // The encoders are logged after their tests: a present, tested encoder is
  // never called unsupported.
  const auto info = events_from(engine, first_event, Tlog_kind::LK_INFO);
  const auto warnings = events_from(engine, first_event, Tlog_kind::LK_WARNING);
  std::shared_ptr<IffmpegEncoder> x264, x265;
  ASSERT_TRUE(catalogue_->find_encoder("libx264", x264));
  ASSERT_TRUE(catalogue_->find_encoder("libx265", x265));
  EXPECT_TRUE(has_line(info, "Available encoder: " + x264->long_name() + "\nEstimated speed: x2.50"));
  EXPECT_FALSE(has_line(warnings, "Unsupported encoder: " + x264->long_name()));
  EXPECT_TRUE(has_line(warnings, "Unavailable encoder: " + x265->long_name()));
  const auto verbose = events_from(engine, first_event, Tlog_kind::LK_VERBOSE);
  EXPECT_TRUE(has_line(verbose, "FFmpeg path: " + fake.ffmpeg() + "\nversion: 6.1.1"));
  EXPECT_TRUE(has_line(verbose, "FFprobe path: " + fake.ffprobe() + "\nversion: 6.1.1"));

  // A second check of the same build runs no test.
  recorder_->texts.clear();
  recorder_->test_calls.clear();
  engine_check(engine);
  // The same 13 texts without the four about self-tests, which leaves 9. The list of encoders is
  // still announced, but no start or completed call follows it.
  EXPECT_EQ(recorder_->texts.size(), expected.size() - 4);
  EXPECT_EQ(recorder_->texts.back(), "SUCCESS: Conversion engine ready");
  EXPECT_EQ(recorder_->test_calls, std::vector<std::string>{"list 17"});

  // Nor does another catalogue of the same build, which reads the cache.
  auto fresh = new_encoder_dictionary();
  fresh->init();
  // The catalogue returned here is the one from SetUp, which the fixture holds anyway, so it is
  // dropped. TearDown still puts back the one saved before the test.
  set_encoder_dictionary(fresh);
  recorder_->test_calls.clear();
  engine_check(engine);
  EXPECT_EQ(recorder_->test_calls, std::vector<std::string>{"list 17"});
  std::shared_ptr<IffmpegEncoder> cached;
  ASSERT_TRUE(fresh->find_encoder("h264_videotoolbox", cached));
  // No test ran with this catalogue, so the value can have come only from the cached results. It
  // shows that the outcome per flavour is stored, not just the encoder's overall state.
  EXPECT_TRUE(cached->hw_working());
}

TEST_F(EngineCheck, AnUnwritableWorkingFolderFailsBeforeAnyExecutable) {
  TFakeEngine used, other;
  // One engine folder is in use and the settings name another. If the check got as far as looking
  // for executables, it would replace those in use, and the comparison at the end would show it.
  ASSERT_TRUE(set_engine_folder(used.path(), true));
  std::vector<std::shared_ptr<zuv::IBinary>> before, after;
  ASSERT_TRUE(engine_binaries(before));

  TempDir root;
  // The parent of the folder is a regular file, so the folder cannot be created by anyone.
  // Permission bits would not do here, since they do not stop a test that runs as root.
  const std::string work = root.write("a-file", "x") + "/work";
  auto engine = engine_for(work, other.path());
  const size_t first_event = event_count(engine);
  engine_check(engine);
  EXPECT_EQ(recorder_->texts, std::vector<std::string>{"Working folder is either not available or can't be written"});
  EXPECT_EQ(engine->prepare_state(), EFFmpegPrepareState::ffprepare_failed);
  EXPECT_EQ(events_from(engine, first_event, Tlog_kind::LK_ERROR),
            std::vector<std::string>{"Unable to obtain write access to the working folder\nfolder: \"" + work + "\""});
  engine_binaries(after);
  // Shared pointers compare by address. Executables rebuilt from the same folder would also fail
  // this, so it shows that nothing was set anew.
  EXPECT_EQ(after, before);  // the other engine folder was never looked at
}

TEST_F(EngineCheck, AWorkingFolderWithoutSixteenMegabytesFails) {
  TempDir small;
  // The user's own (a tmpfs is 1777 by default, which no working folder may be).
  if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << zuv::errno_text(errno);
  // Declared after the folder, so it is destroyed first: the file system is unmounted before
  // TempDir removes the folder, also when an assertion leaves the test early. MNT_DETACH lets the
  // unmount succeed even while something still has a file open there.
  struct TUnmount {
    std::string path;
    ~TUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small.path()};
  TFakeEngine fake;
  auto engine = engine_for(small.path(), fake.path());
  // The mounted file system has 4 MB in total, less than the sixteen the check asks for. The
  // folder itself can be written, so the missing space is what makes the check fail, with the same
  // text as for an unwritable folder.
  engine_check(engine);
  EXPECT_EQ(recorder_->texts, std::vector<std::string>{"Working folder is either not available or can't be written"});
  EXPECT_EQ(engine->prepare_state(), EFFmpegPrepareState::ffprepare_failed);
}

TEST_F(EngineCheck, MissingExecutablesAreListed) {
  TempDir work;
  // ffmpeg there, ffprobe missing: both path and version lines.
  TFakeEngine half(false);
  auto engine = engine_for(work.path(), half.path());
  size_t first_event = event_count(engine);
  engine_check(engine);
  EXPECT_EQ(recorder_->texts, std::vector<std::string>{"Engine binaries not found"});
  EXPECT_EQ(engine->prepare_state(), EFFmpegPrepareState::ffprepare_failed);
  // Here ffmpeg was found, so ffprobe was looked for too and is reported with an empty path and
  // version. In the second case below, the search ended at ffmpeg and a single line stands in
  // place of the two.
  EXPECT_EQ(events_from(engine, first_event, Tlog_kind::LK_ERROR),
            std::vector<std::string>{"FFmpeg and/or FFprobe are not available\nFFmpeg path: " + half.ffmpeg() +
                                     "\nFFmpeg version: 6.1.1\nFFprobe path: \nFFprobe version: "});

  // A folder the user set without ffmpeg: ffprobe is not looked for, even
  // though the search path holds both.
  TempDir empty;
  recorder_->texts.clear();
  engine = engine_for(work.path(), empty.path());
  // Taken again because the engine is a new one. The position from the first engine says nothing
  // about this one's events.
  first_event = event_count(engine);
  engine_check(engine);
  EXPECT_EQ(recorder_->texts, std::vector<std::string>{"Engine binaries not found"});
  EXPECT_EQ(events_from(engine, first_event, Tlog_kind::LK_ERROR),
            std::vector<std::string>{"FFmpeg and/or FFprobe are not available\nFFmpeg path: \nFFmpeg version: "
                                     "\nFFprobe was not found"});
}

TEST_F(EngineCheck, AStepThatRaisesEndsTheCheckFailed) {
  struct TRaising final : Iffmpeg_task_factory {
    // Raises in the step that restores the tasks, which comes after the self-tests. The exception
    // must not leave engine_check: it becomes the failed state and a message.
    std::shared_ptr<Iffmpeg_conversion_task> CreateFromCache(const std::string&) override {
      throw std::runtime_error("broken task file");
    }
    bool add_task(const std::shared_ptr<Iffmpeg_conversion_task>&) override { return true; }
  };
  TFakeEngine fake;
  TempDir work;
  // One task file is needed, because the factory is asked once per file. With an empty folder
  // nothing would raise and the check would succeed.
  work.write("meta_1.json", "{}");
  auto engine = engine_for(work.path(), fake.path());
  engine->Settask_factory(std::make_shared<TRaising>());
  const size_t first_event = event_count(engine);
  engine_check(engine);
  EXPECT_EQ(engine->prepare_state(), EFFmpegPrepareState::ffprepare_failed);
  // The exception's text reaches two places in different forms: the clients get it behind "Engine
  // check failed: ", the log gets it unchanged.
  EXPECT_EQ(recorder_->texts.back(), "Engine check failed: broken task file");
  EXPECT_EQ(events_from(engine, first_event, Tlog_kind::LK_ERROR), std::vector<std::string>{"broken task file"});
}

// A working folder another running program owns (another process of the
// user holds its lock: a start that could not reach it) is left as it is:
// the check fails before any executable, self-test or task file, and says
// why. Once that program has ended, the next check owns the folder and
// restores its tasks.
TEST_F(EngineCheck, AWorkingFolderAnotherRunningProgramOwnsIsLeftAlone) {
  TFakeEngine fake;
  TempDir work;
  work.write("meta_1.json", "{}");
  zuv::testing::Signal owned;
  // A second process is used so that the folder belongs to another running program. The ownership
  // is a local value, so it lasts while the child waits in pause, and the child gives the signal
  // only once it has it.
  zuv::testing::TChild first([&] {
    const zuv::TResultOf<PWorkingFolderOwnership> ownership = own_working_folder(work.path());
    if (!ownership.ok()) return 1;
    owned.notify();
    ::pause();
    return 0;
  });
  // The check must not start before the child owns the folder, otherwise the engine could take it
  // first and the test would prove nothing.
  ASSERT_TRUE(owned.wait());

  auto engine = engine_for(work.path(), fake.path());
  auto factory = std::make_shared<TFileNamesFactory>();
  engine->Settask_factory(factory);
  const size_t first_event = event_count(engine);
  engine_check(engine);
  EXPECT_EQ(engine->prepare_state(), EFFmpegPrepareState::ffprepare_failed);
  // The reason is kept in a variable because it appears twice: alone in the text for the clients,
  // and below a heading line in the logged error.
  const std::string why = "Pellora already runs: another running Pellora owns the working folder \"" + work.path() +
                          "\". Use that one, or end it first.";
  EXPECT_EQ(recorder_->texts, std::vector<std::string>{why});
  EXPECT_EQ(events_from(engine, first_event, Tlog_kind::LK_ERROR),
            std::vector<std::string>{"The working folder is not this run's\n" + why});
  EXPECT_TRUE(factory->files.empty());
  EXPECT_TRUE(recorder_->test_calls.empty());

  // Ending the child gives up its ownership of the folder. The next check can therefore take it
  // without any cleaning up in between.
  first.stop();
  recorder_->texts.clear();
  auto next = engine_for(work.path(), fake.path());
  next->Settask_factory(factory);
  engine_check(next);
  EXPECT_EQ(next->prepare_state(), EFFmpegPrepareState::ffprepare_ok) << recorder_->texts.back();
  // The factory is shared by both checks and its list was never cleared. A single entry shows that
  // the file was offered once, by the second check only.
  EXPECT_EQ(factory->files, std::vector<std::string>{"meta_1.json"});
}

TEST_F(EngineCheck, CachedTasksAreRegisteredOnceAndAnnounced) {
  struct TTask final : pellora::testing::TStubTask {
    std::string key;
    // The state follows from the key, which is the content of the task's file. A file holding
    // "invalid" gives a task that is made and then has to be dropped, and other contents give a
    // ready one.
    TTaskStatus status() override { return {key == "invalid" ? ts_invalid : ts_ready, {}, {}, 0, {}}; }
    std::string hash() override { return key; }
  };
  struct TFactory final : Iffmpeg_task_factory {
    std::vector<std::string> files;
    std::vector<std::string> registered;
    std::shared_ptr<Iffmpeg_conversion_task> CreateFromCache(const std::string& file) override {
      files.push_back(zuv::TPath::ExtractFileName(file));
      auto task = std::make_shared<TTask>();
      // The file's bytes become the task's hash, so two files with the same content stand for two
      // tasks of the same source. The content "none" gives no task at all.
      zuv::TFile::ReadRawByteStringFile(file, task->key);
      return task->key == "none" ? nullptr : task;
    }
    bool add_task(const std::shared_ptr<Iffmpeg_conversion_task>& task) override {
      // Refuses a hash it already has, as the second "aa" does. A refused task must not be
      // announced to the clients.
      if (has_line(registered, task->hash())) return false;
      registered.push_back(task->hash());
      return true;
    }
  };
  TempDir work;
  work.write("meta_1.json", "aa");
  work.write("meta_2.json", "aa");  // the same source again
  work.write("meta_3.json", "invalid");
  work.write("meta_4.json", "none");
  work.write("meta_5.json", "bb");
  work.write("setting_6.json", "cc");
  // Made without settings, and only the recorder's task role is needed. load_cached_tasks is
  // called directly, so no executable, self-test or folder check takes part.
  auto engine = new_ffmpeg_engine_state(work.path());
  engine->register_client(recorder_);
  auto factory = std::make_shared<TFactory>();
  engine->Settask_factory(factory);
  load_cached_tasks(engine);
  // Sorted because these files carry no stamp of when they were added, so their order is not what
  // this test is about. setting_6.json is missing from the list: only names that begin with meta_
  // are offered.
  std::sort(factory->files.begin(), factory->files.end());
  EXPECT_EQ(factory->files,
            (std::vector<std::string>{"meta_1.json", "meta_2.json", "meta_3.json", "meta_4.json", "meta_5.json"}));
  std::sort(recorder_->tasks.begin(), recorder_->tasks.end());
  // Five files are offered and two tasks announced. The second "aa" is refused by add_task, the
  // invalid one is dropped and "none" gave no task, which leaves "aa" and "bb".
  EXPECT_EQ(recorder_->tasks, (std::vector<std::string>{"aa", "bb"}));
}

// Restored tasks come back in the order they were first added, whatever
// the order of their files' names.
TEST_F(EngineCheck, CachedTasksComeBackInTheOrderTheyWereAdded) {
  const int64_t first = next_added_stamp();
  const int64_t second = next_added_stamp();
  // Two stamps taken directly after each other must differ. With equal stamps, the order of two
  // tasks added at the same moment would be lost after a restart.
  ASSERT_LT(first, second);  // two tasks of one moment still have an order
  TempDir work;
  // The smallest file that has a stamp: a JSON object with just the key kTaskAddedKey and the
  // number.
  const auto stamped = [&](int64_t stamp) { return "{\"" + std::string(kTaskAddedKey) + "\": " + std::to_string(stamp) + "}"; };
  work.write("meta_a.json", stamped(second + 2));
  work.write("meta_b.json", stamped(second));
  work.write("meta_c.json", stamped(second + 1));
  work.write("meta_d.json", "{}");  // from before the stamps: first
  auto engine = new_ffmpeg_engine_state(work.path());
  auto factory = std::make_shared<TFileNamesFactory>();
  engine->Settask_factory(factory);
  load_cached_tasks(engine);
  // The stamps are second + 2 for a, second for b and second + 1 for c, so the order is b, c, a.
  // The file without a stamp goes before them. Neither the order of the names nor that of writing
  // would give this result.
  EXPECT_EQ(factory->files,
            (std::vector<std::string>{"meta_d.json", "meta_b.json", "meta_c.json", "meta_a.json"}));
  EXPECT_EQ(task_added_stamp(work / "meta_c.json"), second + 1);
}

// A factory that may make tasks on several threads at once is given the
// files so, each once; the tasks are registered and announced in the order
// they were first added all the same, however long each took to make.
TEST_F(EngineCheck, CachedTasksMadeAtOnceAreAnnouncedInTheOrderTheyWereAdded) {
  struct TTask final : pellora::testing::TStubTask {
    explicit TTask(std::string key) : TStubTask(std::move(key), ts_ready) {}
  };
  struct TFactory final : Iffmpeg_task_factory {
    std::mutex mutex;
    std::vector<std::string> files;
    std::set<std::thread::id> threads;
    std::shared_ptr<Iffmpeg_conversion_task> CreateFromCache(const std::string& file) override {
      const std::string name = zuv::TPath::ExtractFileName(file);
      // The later ones are made sooner.
      std::this_thread::sleep_for(std::chrono::milliseconds(name == "meta_00.json" ? 30 : 1));
      // Locked after the wait, not before it. Holding the mutex while sleeping would make the
      // calls take turns and hide whether they really overlap.
      std::lock_guard lock(mutex);
      files.push_back(name);
      threads.insert(std::this_thread::get_id());
      return std::make_shared<TTask>(name);
    }
    bool add_task(const std::shared_ptr<Iffmpeg_conversion_task>&) override { return true; }
    // Tells the engine that CreateFromCache may be called from several threads at once. Such a
    // factory has to guard its own lists, which is why it has a mutex.
    bool creates_at_once() override { return true; }
  };
  constexpr int kFiles = 40;
  const int64_t first = next_added_stamp();
  TempDir work;
  std::vector<std::string> in_order;
  for (int n = 0; n < kFiles; ++n) {
    // Named against the order they were added in.
    const std::string name = zuv::format("meta_%02d.json", kFiles - 1 - n);
    work.write(name, "{\"" + std::string(kTaskAddedKey) + "\": " + std::to_string(first + 1 + n) + "}");
    in_order.push_back(name);
  }
  auto engine = new_ffmpeg_engine_state(work.path());
  engine->register_client(recorder_);
  auto factory = std::make_shared<TFactory>();
  engine->Settask_factory(factory);
  load_cached_tasks(engine);
  // The announcements must follow the stamps. The tasks finish in whatever order the threads reach
  // them, so the engine has to put them back in order before it registers them.
  EXPECT_EQ(recorder_->tasks, in_order);
  std::sort(factory->files.begin(), factory->files.end());
  // The factory's own list is in the order of finishing, which changes from run to run. Comparing
  // both lists sorted shows that no file was left out and none was given out twice.
  std::vector<std::string> each_once = in_order;
  std::sort(each_once.begin(), each_once.end());
  EXPECT_EQ(factory->files, each_once);
  // With a single hardware thread the engine may well use one thread, so more than one is expected
  // only where the machine has several.
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(factory->threads.size(), 1u);
  }
}

// A task file nested too deep (a first member 100,000 levels down, a second
// after it) is refused: set aside with its bytes, reported by name, and the
// other tasks come back.
TEST_F(EngineCheck, ATaskFileNestedTooDeepIsSetAsideAndTheOthersComeBack) {
  TempDir work;
  const std::string deep = zuv::testing::deep_document(100000);
  work.write("meta_a.json", "{}");
  work.write("meta_deep.json", deep);
  auto engine = new_ffmpeg_engine_state(work.path());
  auto factory = std::make_shared<TFileNamesFactory>();
  engine->Settask_factory(factory);
  // Set up right before the loading, so that the one warning counted below comes from there.
  zuv::testing::TWarningLines refused;
  load_cached_tasks(engine);
  EXPECT_EQ(factory->files, std::vector<std::string>{"meta_a.json"});
  std::vector<std::string> names = zuv::testing::folder_names(work.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "meta_a.json");
  // The file is renamed, not deleted, and what follows .corrupt- is not fixed, so just the
  // beginning is compared. The bytes are compared next, since the user's file must survive
  // unchanged.
  EXPECT_TRUE(names[1].starts_with("meta_deep.json.corrupt-")) << names[1];
  EXPECT_EQ(zuv::testing::file_bytes(work / names[1]), deep);
  const std::vector<std::string> lines = refused.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The warning has to name both the path the file had and the name it has now, so that a user can
  // find it again.
  EXPECT_NE(lines[0].find(work / "meta_deep.json"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(names[1]), std::string::npos) << lines[0];
}

// Every encoder the system's FFmpeg lists is self-tested and works; the
// encoders it lacks get no run. Minutes of encoding: labelled "slow", run by
// ./scripts/test --slow only.
TEST_F(EngineCheck, DISABLED_SlowEveryEncoderOfTheSystemEngine) {
  TSystemEngine system;
  if (system.path().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir work;
  auto engine = engine_for(work.path(), system.path());
  engine_check(engine);
  ASSERT_EQ(engine->prepare_state(), EFFmpegPrepareState::ffprepare_ok) << recorder_->texts.back();
  // These five are taken to be missing from the system's build, which leaves 17 - 5 = 12 to be
  // tested. With an FFmpeg that has one of them, both this list and the two numbers at the end
  // must change.
  const std::vector<std::string> absent = {"libopenh264", "h264_videotoolbox", "libkvazaar", "hevc_videotoolbox",
                                           "libfdk_aac"};
  int tested = 0;
  for (const auto& encoder : catalogue_->all_encoders()) {
    SCOPED_TRACE(encoder->codec_name());
    if (has_line(absent, encoder->codec_name())) {
      EXPECT_EQ(encoder->test_state(), ecodec_test_state::unavailable);
      EXPECT_FALSE(has_line(recorder_->test_calls, "begin " + encoder->codec_name()));
      continue;
    }
    ++tested;
    EXPECT_EQ(encoder->test_state(), ecodec_test_state::tested_working);
    EXPECT_GT(encoder->speed(), 0.0f);
  }
  EXPECT_EQ(tested, 12);
  // The call at position 0 is the list of encoders, so the start of the tests is at 1. Twelve
  // encoders give twelve runs because the encoders with two flavours are among the missing ones.
  EXPECT_EQ(recorder_->test_calls[1], "start 12");
}

// One line of a listing as the queries read it: its flags, name and
// description, or "-" when the line holds no record.
std::string format_text(std::string_view line) {
  Tffmpeg_format_support r;
  if (!read_format_line(line, r)) return "-";
  return std::string(r.demux ? "D" : ".") + (r.mux ? "E" : ".") + " " + r.name + "|" + r.description;
}

// Joins the names of the coders with commas and checks on the way that each one carries its
// codec's name and the right direction. A wrong entry fails the test from in here, even when the
// joined text matches.
std::string coders_text(const std::vector<Tffmpeg_codec_options>& coders, const std::string& codec, bool encoders) {
  std::string text;
  for (const Tffmpeg_codec_options& c : coders) {
    EXPECT_EQ(c.format_name, codec);
    EXPECT_EQ(c.is_encoder, encoders);
    text += (text.empty() ? "" : ",") + c.codec_id;
  }
  return text;
}

// Gives the name, the two direction flags and then both coder lists between bars. "vp8 DE||" is a
// codec that can be read and written but has no coder listed.
std::string codec_text(std::string_view line) {
  Tffmpeg_codec_support r;
  if (!read_codec_line(line, r)) return "-";
  return r.name + (r.decoding ? " D" : " .") + (r.encoding ? "E|" : ".|") + coders_text(r.decoders, r.name, false) +
         "|" + coders_text(r.encoders, r.name, true);
}

// Shows three of the fields: video or audio, direct rendering, and the description. A flag such as
// F or S in the middle columns is accepted but does not appear in the text.
std::string encoder_text(std::string_view line) {
  Tffmpeg_encoder_support r;
  if (!read_encoder_line(line, r)) return "-";
  return r.name + (r.is_video ? " V" : r.is_audio ? " A" : " .") + (r.direct_rendering ? "D|" : ".|") + r.description;
}

// Two flag columns and a blank must come before the name. " D  mpegts" has them, with the second
// column blank, while " D matroska" is one blank short and is refused. Both flags may be blank. An
// empty description is accepted after trailing blanks but not when the line ends at the name.
// Headings, legend lines, rulers, blank lines and text that is not UTF-8 give no record.
TEST(ListingLines, FormatsByTheirTwoFlagColumns) {
  const struct {
    std::string line, read;
  } cases[] = {
      {" DE matroska,webm   Matroska / WebM", "DE matroska,webm|Matroska / WebM"},
      {" D  mpegts          MPEG-TS (MPEG-2 Transport Stream)", "D. mpegts|MPEG-TS (MPEG-2 Transport Stream)"},
      {"  E mp4             MP4 (MPEG-4 Part 14)", ".E mp4|MP4 (MPEG-4 Part 14)"},
      {"    oddity          both columns blank", ".. oddity|both columns blank"},
      {"\t DE tabbed\tTabbed ", "DE tabbed|Tabbed"},
      {" DE trailing   ", "DE trailing|"},
      {"File formats:", "-"},
      {" D. = Demuxing supported", "-"},
      {" --", "-"},
      {" D matroska one blank after the flag", "-"},
      {" DE nameonly", "-"},
      {" DE name \xff not UTF-8", "-"},
      {std::string(5000, ' '), "-"},
      {"", "-"},
  };
  // The message shows just the first 60 characters of a line, as one of the cases is 5000 blanks
  // long.
  for (const auto& c : cases) EXPECT_EQ(format_text(c.line), c.read) << c.line.substr(0, 60);
}

// When a kind of list occurs twice, the last complete one counts: aac ends with aac_at. A list
// without its closing bracket is passed over, so hevc keeps its first list and mp3 gets no
// encoders. A codec that can only be decoded, such as theora, gets no coders. mpeg4, whose one
// list holds just its own name, gets none either, while HEVC in upper case keeps hevc.
TEST(ListingLines, CodecsWithTheCodersOfTheirLastLists) {
  const struct {
    std::string line, read;
  } cases[] = {
      {" DEV.LS h264                 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (decoders: h264 h264_v4l2m2m ) "
       "(encoders: libx264 libx264rgb h264_videotoolbox )",
       "h264 DE|h264,h264_v4l2m2m|libx264,libx264rgb,h264_videotoolbox"},
      {" DEAIL. aac   AAC (Advanced Audio Coding) (decoders: aac aac_fixed ) (decoders: aac_at )", "aac DE|aac_at|"},
      {" DEA.L. mp3   MP3 (decoders: mp3float mp3 ) (encoders: libmp3lame", "mp3 DE|mp3float,mp3|"},
      {" DEV.L. hevc  HEVC (decoders: hevc ) (decoders: hevc_v4l2m2m", "hevc DE|hevc|"},
      {" DEV.L. av1   Alliance for Open Media AV1 (decoder:libdav1d)", "av1 DE|libdav1d|"},
      {" DEV.L. vp9   VP9 (decoders:\tvp9\t) (encoders: libvpx-vp9)", "vp9 DE|vp9|libvpx-vp9"},
      {" DEV.L. vp8   VP8 (decoders: )", "vp8 DE||"},
      {" D.V.L. theora  Theora (decoders: theora )", "theora D.||"},
      {" DEV.L. mpeg4  MPEG-4 part 2 (decoders: mpeg4 )", "mpeg4 DE||"},
      {" DEV.L. HEVC   upper case (decoders: hevc )", "HEVC DE|hevc|"},
      {"Codecs:", "-"},
      {" D..... = Decoding supported", "-"},
      {" -------", "-"},
      {"text DEV.L. h264  flags further on (decoders: h264 )", "-"},
      {std::string(5000, ' '), "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(codec_text(c.line), c.read) << c.line.substr(0, 60);
}

// The six flags must be at the start of the line: the kind is in the first column and direct
// rendering in the last. The same flags after other text give no record, nor do the legend, where
// an equals sign stands in the place of the name, and the ruler.
TEST(ListingLines, EncodersByTheirSixFlagColumns) {
  const struct {
    std::string line, read;
  } cases[] = {
      {" V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)",
       "libx264 VD|libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)"},
      {" A....D aac                  AAC (Advanced Audio Coding)", "aac AD|AAC (Advanced Audio Coding)"},
      {" VFS..D libx265              libx265 H.265 / HEVC (codec hevc)",
       "libx265 VD|libx265 H.265 / HEVC (codec hevc)"},
      {"Encoders:", "-"},
      {" V..... = Video", "-"},
      {" ------", "-"},
      {"text V....D libx264  flags further on", "-"},
      {std::string(5000, ' '), "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoder_text(c.line), c.read) << c.line.substr(0, 60);
}

TEST(EngineFolder, KeptForTheSameFolderRebuiltWhenForced) {
  TFakeEngine fake;
  std::vector<std::shared_ptr<zuv::IBinary>> first, second, forced;
  ASSERT_TRUE(set_engine_folder(fake.path(), true));
  ASSERT_TRUE(engine_binaries(first));
  ASSERT_TRUE(set_engine_folder(fake.path(), false));
  ASSERT_TRUE(engine_binaries(second));
  // Equal pointers mean that the same objects were kept. Setting the folder that is already in use
  // must not look for the executables again unless it is forced.
  EXPECT_EQ(second, first);
  ASSERT_TRUE(set_engine_folder(fake.path(), true));
  ASSERT_TRUE(engine_binaries(forced));
  // Both executables have to be new objects after a forced change, though the folder and the path
  // are the same as before.
  EXPECT_NE(forced[0], first[0]);
  EXPECT_NE(forced[1], first[1]);
  EXPECT_EQ(forced[0]->fq_path(), fake.ffmpeg());

  // Without ffmpeg the search stops before ffprobe.
  TempDir empty;
  // Not forced, but the folder is a different one, so the search is done anyway and fails at
  // ffmpeg.
  EXPECT_FALSE(set_engine_folder(empty.path(), false));
  std::vector<std::shared_ptr<zuv::IBinary>> missing;
  EXPECT_FALSE(engine_binaries(missing));
  // The list has two places even after a failure. The first holds an executable that is not
  // available and the second is null, so callers must check the second before using it.
  ASSERT_EQ(missing.size(), 2u);
  ASSERT_NE(missing[0], nullptr);
  EXPECT_FALSE(missing[0]->available());
  EXPECT_EQ(missing[1], nullptr);
}

// What a character device is, as the reasons say it.
const std::string kCharacterDevice = "a character device (a device of the system, such as a terminal, not a file)";

TEST(MediaSourceValidation, ReasonsByKind) {
  TempDir dir;
  const std::string file = dir.write("a.mkv", "x");
  const std::string gone = dir / "gone.mkv";
  const std::string gone2 = dir / "gone2.mkv";
  const std::string pipe = dir / "pipe.mkv";
  // A named pipe exists and has a good name, but opening it to read would wait for a writer that
  // never comes. The kind of file has to be looked up without opening it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string device = dir / "device.mkv";
  // The link is followed: it is judged by the device it leads to, not by its own name or by being
  // a link.
  std::filesystem::create_symlink("/dev/null", device);
  using K = eMediaSourceType;
  // For a file, a concat or a dvd, every entry must be a regular file, and each bad one gets its
  // own line in the order given. For a blu-ray only the first entry counts and must be a folder:
  // with a missing one and a file, just the missing one is reported. An unknown kind is refused
  // without looking at its entries.
  const struct {
    K kind;
    std::vector<std::string> medias;
    std::vector<std::string> errors;
  } cases[] = {
      {K::media_source_file, {}, {"no source uri provided"}},
      {K::media_source_file, {file}, {}},
      {K::media_source_concat, {gone, file, gone2}, {"file not found: " + gone, "file not found: " + gone2}},
      {K::media_source_dvd, {dir.path()}, {"file not found: " + dir.path()}},  // a folder is no file
      // Reading either would never end, or read what is no file.
      {K::media_source_file, {pipe}, {pipe + " is not a regular file: a named pipe"}},
      {K::media_source_concat, {file, device}, {device + " is not a regular file: " + kCharacterDevice}},
      {K::media_source_bluray, {dir.path()}, {}},
      {K::media_source_bluray, {gone, file}, {"blu-ray root not found: " + gone}},
      {K::media_source_bluray, {file, dir.path()}, {"blu-ray root not found: " + file}},
      {K::media_source_unknown, {file}, {"unhandled media source protocol"}},
  };
  for (const auto& c : cases) {
    TMedia_source source;
    source.source_type = c.kind;
    source.medias = c.medias;
    // The list starts with an old entry to show that the call replaces its content. The entry must
    // be gone after a success too, where the expected list is empty.
    std::vector<std::string> errors = {"stale"};
    EXPECT_EQ(validate_media_source(source, errors), c.errors.empty());
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace
}  // namespace pellora
