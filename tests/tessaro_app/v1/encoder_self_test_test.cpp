// The encoder self-tests: the table, the identity of a test, the runs an
// encoder prepares, how a finished run is judged, and the aac and libx264
// rows with the system's FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/text/enum_texts.h"
#include "core/process/os_runapp.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/path_utils.h"
#include "support/fake_engine.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"

namespace pellora {
namespace {

using zuv::testing::folder_names;
using zuv::testing::TempDir;
using zuv::testing::TFakeEngine;
using zuv::testing::TSystemEngine;
using Encoders = std::vector<std::shared_ptr<IffmpegEncoder>>;

// Names passed here must be in the catalogue. A miss is recorded as a failure but does not stop
// the test, and the pointer is returned as find_encoder left it, while callers dereference it at
// once.
std::shared_ptr<IffmpegEncoder> find(IEncoderDictionary& catalogue, const std::string& name) {
  std::shared_ptr<IffmpegEncoder> encoder;
  EXPECT_TRUE(catalogue.find_encoder(name, encoder)) << name;
  return encoder;
}

// A filled catalogue with the ffmpeg of `engine_folder`, working in `work`.
std::shared_ptr<IEncoderDictionary> catalogue_for(const std::string& engine_folder, const std::string& work) {
  std::shared_ptr<zuv::IBinary> ffmpeg;
  EXPECT_TRUE(create_ffmpeg_binary(ffmpeg, engine_folder));
  auto catalogue = new_encoder_dictionary();
  catalogue->init();
  // The folder has to be set before a test is prepared, because the output and log paths of a run
  // are built in it. Without the executable set on the next line, test_prepare returns 0.
  catalogue->Setworking_directory(work);
  catalogue->Setffmpeg_binary(ffmpeg);
  return catalogue;
}

// Runs every prepared run in order, one at a time, as the engine check does.
void run_all(std::vector<TffmpegTestRun>& runs) {
  // The loop takes a reference because the verdict is written into the run's own test_item, which
  // the tests read afterwards. The analysis must follow the run, since it judges the exit code,
  // the output file and the report that the run leaves.
  for (TffmpegTestRun& run : runs) {
    run.runapp->run(false);
    run.encoder->test_analyse_result(run);
  }
}

// The codec name alone does not pick a row: h264_videotoolbox has one row per flavour, so the
// flavour is compared too and defaults to software. A miss throws, as there is no row to return a
// reference to.
const TFFmpegCodecTestItem& row_of(const std::string& codec_name, ehw_flavor flavour = ehw_flavor::software) {
  for (const TFFmpegCodecTestItem& row : encoder_test_table())
    if (row.codec_name == codec_name && row.hw_flavor == flavour) return row;
  throw std::runtime_error("no row for " + codec_name);
}

// The catalogue holds 17 encoders. Fifteen have one row, and the two videotoolbox encoders have a
// software and a hardware row, so 15 + 2 * 2 gives the 19 rows. Adding an encoder means adding its
// rows and changing this number.
TEST(EncoderSelfTestTable, EveryEncoderHasItsRows) {
  const auto& table = encoder_test_table();
  EXPECT_EQ(table.size(), 19u);
  auto catalogue = new_encoder_dictionary();
  catalogue->init();
  for (const auto& encoder : catalogue->all_encoders()) {
    // A row counts for an encoder when the codec name, the format name and the type all agree. A
    // row with the right encoder but the wrong format would therefore show up here as a missing
    // row.
    const auto rows = std::count_if(table.begin(), table.end(), [&](const TFFmpegCodecTestItem& row) {
      return row.codec_name == encoder->codec_name() && row.format_name == encoder->format_name() &&
             row.codec_type == encoder->codec_type();
    });
    const bool videotoolbox = encoder->codec_name().find("videotoolbox") != std::string::npos;
    EXPECT_EQ(rows, videotoolbox ? 2 : 1) << encoder->codec_name();
  }
  // Every row is a ten-second clip of its kind.
  for (const TFFmpegCodecTestItem& row : table) {
    EXPECT_EQ(row.test_duration, "10");
    EXPECT_EQ(row.encoder_speed, eencoding_speed::normal);
    if (row.codec_type == ecodec_type::video) {
      EXPECT_EQ(row.video_resolution + "@" + row.video_framerate, "1920x1080@30") << row.codec_name;
    } else {
      // The three fields are joined so that one comparison covers them. The expected text ends in
      // a slash because cmdline must be empty: audio rows add no options of their own.
      EXPECT_EQ(row.audio_samplerate + "/" + row.audio_channels + "/" + row.cmdline, "48000/2/") << row.codec_name;
    }
  }
}

TEST(EncoderSelfTestTable, DescriptionsAndIdentity) {
  EXPECT_EQ(row_of("libx264").description(), "Testing Video h264 1920x1080, 30 fps (libx264 software), please wait...");
  EXPECT_EQ(row_of("aac").description(), "Testing Audio aac 48000 Hz, 2 ch. (aac software), please wait...");
  EXPECT_EQ(row_of("h264_videotoolbox", ehw_flavor::hardware).description(),
            "Testing Video h264 1920x1080, 30 fps (h264_videotoolbox hardware), please wait...");
  EXPECT_EQ(TFFmpegCodecTestItem{}.description(), "");

  // The identity ignores the files and the result, not what is tested.
  TFFmpegCodecTestItem done = row_of("libx264");
  done.test_file = "/w/a.mkv";
  done.log_file = "/w/a.log";
  done.success = true;
  done.speed = 3.5f;
  done.test_timestamp = 1234;
  // Five fields that change when a test is run are filled in above, and the hash must still equal
  // that of the untouched row. This is what lets a stored result be matched to its row in the
  // table.
  EXPECT_EQ(test_item_hash(done), test_item_hash(row_of("libx264")));
  std::vector<int64_t> hashes;
  for (const TFFmpegCodecTestItem& row : encoder_test_table()) hashes.push_back(test_item_hash(row));
  // adjacent_find sees equal neighbours only, so the hashes are sorted first to bring duplicates
  // together.
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end()) << "two rows share an identity";
  TFFmpegCodecTestItem changed = row_of("libx264");
  // The options are part of the identity. The libx264 run is prepared with -crf 23, so the same
  // row with -crf 24 is a different test and an old result must not stand for it.
  changed.cmdline = "-crf 24";
  EXPECT_NE(test_item_hash(changed), test_item_hash(row_of("libx264")));
}

// The path goes between single quotes in FFREPORT. A quote inside it closes the quoting, is added
// escaped and opens it again, so it's becomes it'\''s. A percent sign is doubled because FFmpeg
// expands sequences such as %p in the report's name. The colon and the backslash stay as they are,
// being inside the quotes.
TEST(EncoderSelfTestTable, FFreportQuotesThePath) {
  const struct {
    const char* path;
    const char* value;
  } cases[] = {
      {"/w/encode_test-aac_software-aac.log", "file='/w/encode_test-aac_software-aac.log':level=32"},
      {"/w/it's/a.log", "file='/w/it'\\''s/a.log':level=32"},
      {"/w/100%p/a:b\\c.log", "file='/w/100%%p/a:b\\c.log':level=32"},
  };
  for (const auto& c : cases) EXPECT_EQ(ffreport_value(c.path), c.value);
}

TEST(EncoderSelfTests, PreparedRunsOfAnEncoder) {
  TFakeEngine engine;
  TempDir work;
  auto catalogue = catalogue_for(engine.path(), work.path());
  auto x264 = find(*catalogue, "libx264");
  x264->mark_available();

  // The vector starts with one default run so that appending can be told from overwriting. The new
  // run lands at position 1 and its test_index is 1, while its encoder_index is still 0.
  std::vector<TffmpegTestRun> runs(1);  // runs are appended
  ASSERT_EQ(x264->test_prepare(runs, false), 1);
  ASSERT_EQ(runs.size(), 2u);
  const TffmpegTestRun& run = runs[1];
  EXPECT_EQ(run.test_index, 1);
  EXPECT_EQ(run.encoder_index, 0);
  EXPECT_EQ(run.encoder, x264);
  EXPECT_EQ(x264->test_state(), ecodec_test_state::testing);
  // The name is made of the codec, the flavour and the encoder. The flavour is needed to keep the
  // two runs of a videotoolbox encoder from writing to the same file.
  const std::string output = work / "encode_test-h264_software-libx264.mkv";
  const std::string log = work / "encode_test-h264_software-libx264.log";
  EXPECT_EQ(run.test_item.test_file, output);
  EXPECT_EQ(run.test_item.log_file, log);
  // The executable comes first and the output last. The input is FFmpeg's own lavfi test picture
  // with the row's length, size and rate, so no media file is needed. The row's options, here -crf
  // 23, stand between the encoder and the format.
  const std::vector<std::string> expected = {engine.ffmpeg(), "-y", "-loglevel", "+level+info", "-f", "lavfi", "-i",
                                             "testsrc=duration=10:size=1920x1080:rate=30", "-c:v", "libx264",
                                             "-crf", "23", "-f", "matroska", output};
  EXPECT_EQ(run.runapp->Getargs(), expected);
  EXPECT_EQ(run.runapp->getenv().at("FFREPORT"), "file='" + log + "':level=32");
  EXPECT_TRUE(run.runapp->Getmerge_env());

  // The audio form of the arguments.
  std::vector<TffmpegTestRun> audio;
  ASSERT_EQ(find(*catalogue, "aac")->test_prepare(audio, false), 1);
  // Sound comes from a noise source that carries the row's length and sample rate. The two
  // channels are asked for separately with -ac 2.
  const std::vector<std::string> audio_args = {engine.ffmpeg(), "-y", "-loglevel", "+level+info", "-f", "lavfi",
                                               "-i", "anoisesrc=d=10:c=pink:r=48000:a=0.5", "-ac", "2", "-c:a",
                                               "aac", "-f", "matroska",
                                               work / "encode_test-aac_software-aac.mkv"};
  EXPECT_EQ(audio[0].runapp->Getargs(), audio_args);

  // The row has its item now: no second run, unless reset.
  std::vector<TffmpegTestRun> again;
  EXPECT_EQ(x264->test_prepare(again, false), 0);
  EXPECT_EQ(x264->test_prepare(again, true), 1);

  // Without an executable nothing is prepared and the state stays.
  auto bare = new_encoder_dictionary();
  bare->init();
  auto lone = find(*bare, "libx265");
  lone->mark_available();
  std::vector<TffmpegTestRun> none;
  EXPECT_EQ(lone->test_prepare(none, false), 0);
  // An encoder marked available starts as untested. It may move to testing only when a run was
  // really prepared, otherwise it would wait for a result that never comes.
  EXPECT_EQ(lone->test_state(), ecodec_test_state::untested);
}

// A run passes when it exits with 0 and leaves more than 1000 bytes: 1001 pass, 1000 fail. The
// speed is read from the report and does not decide the verdict, so a missing one gives 0 and
// still passes. The last usable value counts: N/A leaves the earlier 3.25, and a speed= at the
// start of a line leaves the earlier 1.5.
TEST(EncoderSelfTests, HowAFinishedRunIsJudged) {
  const struct {
    const char* name;
    std::vector<std::string> steps;  // of the fake's encode
    bool success;
    float speed;
  } cases[] = {
      {"passed", {"output:1001", "report:frame=  300 fps=75 size=1kB speed=4.25x    \\n"}, true, 4.25f},
      {"exactly 1000 bytes", {"output:1000", "report:frame=1 speed=2.0x\\n"}, false, 0},
      {"exit code", {"output:5000", "report:frame=1 speed=2.0x\\n", "exit:1"}, false, 0},
      {"N/A is skipped",
       {"output:2000", "report:frame=  1 fps=0 speed=3.25x\\nframe=300 fps=0.0 speed=N/A\\n"}, true, 3.25f},
      {"speed= too early in its line",
       {"output:2000", "report:[info] frame=1 speed=1.5x\\nspeed=9.99x\\n"}, true, 1.5f},
      {"no speed", {"output:2000", "report:frame=300\\n"}, true, 0},
      {"no report", {"output:2000"}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeEngine engine;
    std::string rule = "ffmpeg: -c:a aac ";
    // Steps are joined with tabs into one rule, chosen by the aac arguments. The line ends in the
    // report steps are written as a backslash and an n, so the rule itself stays on one line.
    for (const std::string& step : c.steps) rule += "\t" + step;
    engine.rules({rule});
    TempDir work;
    auto catalogue = catalogue_for(engine.path(), work.path());
    auto aac = find(*catalogue, "aac");
    aac->mark_available();
    std::vector<TffmpegTestRun> runs;
    ASSERT_EQ(aac->test_prepare(runs, false), 1);
    run_all(runs);

    const TFFmpegCodecTestItem& item = runs[0].test_item;
    EXPECT_EQ(item.success, c.success);
    EXPECT_FLOAT_EQ(item.speed, c.speed);
    // The bound is a moment in Unix seconds that has already passed. A stamp left at 0 falls below
    // it, so this shows that the clock was read.
    EXPECT_GT(item.test_timestamp, 1700000000);
    EXPECT_EQ(zuv::TPath::FileExists(item.test_file), c.success);  // a failed output is deleted
    EXPECT_FALSE(c.success && zuv::TPath::FileExists(item.log_file));  // a passed test's report too
    EXPECT_EQ(aac->test_state(), c.success ? ecodec_test_state::tested_working : ecodec_test_state::tested_broken);
    TFFmpegCodecTestItem stored;
    // The encoder keeps the result under index 0 in addition to the copy in the run. Its hash must
    // still be that of the table's row, whatever the outcome was.
    ASSERT_TRUE(aac->have_test(0, stored));
    EXPECT_EQ(stored.success, c.success);
    EXPECT_EQ(test_item_hash(stored), test_item_hash(row_of("aac")));
  }
}

TEST(EncoderSelfTests, ARunThatNeverStartedFailsEvenOverAnOldOutput) {
  TFakeEngine engine;
  TempDir work;
  auto catalogue = catalogue_for(engine.path(), work.path());
  auto aac = find(*catalogue, "aac");
  std::vector<TffmpegTestRun> runs;
  ASSERT_EQ(aac->test_prepare(runs, false), 1);
  // With 5000 bytes the old output is large enough to pass the size rule, so the verdict can fail
  // only because the run was never started. It is written after test_prepare, so that nothing done
  // while preparing can remove it.
  work.write("encode_test-aac_software-aac.mkv", std::string(5000, 'x'));  // left by an earlier test
  EXPECT_FALSE(aac->test_analyse_result(runs[0]));
}

// The encoder works as soon as one of its flavours passes, and is broken only when both fail.
// hw_working follows the hardware run alone: with software passing and hardware failing, the state
// is tested_working and hw_working is false.
TEST(EncoderSelfTests, TwoFlavoursOfAHardwareEncoder) {
  const struct {
    const char* software;  // steps of the "-require_sw 1" run
    const char* hardware;  // steps of the "-allow_sw 0" run
    ecodec_test_state state;
    bool hw_working;
  } cases[] = {
      {"output:4000", "output:4000", ecodec_test_state::tested_working, true},
      {"output:4000", "exit:1", ecodec_test_state::tested_working, false},
      {"exit:1", "output:4000", ecodec_test_state::tested_working, true},
      {"exit:1", "exit:1", ecodec_test_state::tested_broken, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.software) + " / " + c.hardware);
    TFakeEngine engine;
    engine.rules({std::string("ffmpeg: -require_sw 1 \t") + c.software,
                  std::string("ffmpeg: -allow_sw 0 \t") + c.hardware});
    TempDir work;
    auto catalogue = catalogue_for(engine.path(), work.path());
    catalogue->mark_encoder_available("h264_videotoolbox");
    catalogue->mark_encoder_available("aac");
    std::vector<TffmpegTestRun> runs;
    // Just the two encoders marked above get runs, out of the whole catalogue: one for aac and two
    // for h264_videotoolbox, which makes three.
    ASSERT_EQ(catalogue->prepare_tests({}, runs, false), 3);
    sort_test_runs(runs);
    std::vector<std::string> files;
    for (const auto& run : runs) files.push_back(zuv::TPath::ExtractFileName(run.test_item.test_file));
    // aac first; the encoder's two runs in table order.
    EXPECT_EQ(files, (std::vector<std::string>{"encode_test-aac_software-aac.mkv",
                                                "encode_test-h264_software-h264_videotoolbox.mkv",
                                                "encode_test-h264_hardware-h264_videotoolbox.mkv"}));
    run_all(runs);
    auto toolbox = find(*catalogue, "h264_videotoolbox");
    EXPECT_EQ(toolbox->test_state(), c.state);
    EXPECT_EQ(toolbox->hw_working(), c.hw_working);
  }
}

TEST(EncoderSelfTests, RunsSortByStatusCaptionLettersAlike) {
  TFakeEngine engine;
  TempDir work;
  auto catalogue = catalogue_for(engine.path(), work.path());
  std::vector<TffmpegTestRun> runs;
  for (const char* name : {"h264_videotoolbox", "libx264", "libmp3lame", "aac"}) {
    ASSERT_GT(find(*catalogue, name)->test_prepare(runs, false), 0);
  }
  sort_test_runs(runs);
  std::vector<std::string> order;
  for (const auto& run : runs) order.push_back(run.encoder->codec_name() + "/" + zuv::enum_to_string(run.test_item.hw_flavor));
  // "h264 (Videolan x264)" before "h264 (VideoToolBox x264)": "l" < "T" once
  // letters compare alike.
  EXPECT_EQ(order, (std::vector<std::string>{"aac/software", "libx264/software", "h264_videotoolbox/software",
                                              "h264_videotoolbox/hardware", "libmp3lame/software"}));
  const TffmpegTestRunCompare compare;
  // Both flavours of one encoder compare equal, since the caption does not tell them apart. Their
  // expected order, software before hardware, is the order in which test_prepare appended them, so
  // sorting has to keep equal runs in place.
  EXPECT_EQ(compare.Compare(runs[2], runs[3]), 0);
  EXPECT_LT(compare.Compare(runs[0], runs[1]), 0);
  EXPECT_GT(compare.Compare(runs[1], runs[0]), 0);
}

// The system's FFmpeg encodes the aac and libx264 rows into a working folder
// whose name holds a quote and "%p": the report reaches its file (the speed
// comes from it) and is deleted, no stray report appears.
TEST(EncoderSelfTests, SystemEngineAacAndX264) {
  TSystemEngine system;
  if (system.path().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir root;
  // The name holds the two things that FFREPORT treats specially: a quote, which would end the
  // quoting early, and %p, which FFmpeg would replace in the report's name.
  const std::string work = root / "it's 100%p";
  ASSERT_TRUE(zuv::TPath::ForceDirectories(work));
  auto catalogue = catalogue_for(system.path(), work);
  catalogue->mark_encoder_available("aac");
  catalogue->mark_encoder_available("libx264");
  std::vector<TffmpegTestRun> runs;
  ASSERT_EQ(find(*catalogue, "aac")->test_prepare(runs, false), 1);
  ASSERT_EQ(find(*catalogue, "libx264")->test_prepare(runs, false), 1);
  run_all(runs);
  for (const TffmpegTestRun& run : runs) {
    SCOPED_TRACE(run.test_item.codec_name);
    EXPECT_TRUE(run.test_item.success);
    EXPECT_GT(run.test_item.speed, 0.0f);
    EXPECT_TRUE(run.encoder->is_working());
  }
  auto names = folder_names(work);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"encode_test-aac_software-aac.mkv",
                                              "encode_test-h264_software-libx264.mkv"}));
  // The parent folder is checked as well, because a misread path could put the report beside the
  // working folder instead of in it.
  EXPECT_EQ(folder_names(root.path()), std::vector<std::string>{"it's 100%p"});
}

}  // namespace
}  // namespace pellora
