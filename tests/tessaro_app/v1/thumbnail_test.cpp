// The thumbnail maker with its cache, and the pictures of a conversion task.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "conversion_run_support.h"
#include "conversion_test_support.h"
#include "core/text/encodings.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/png_demuxer.h"
#include "core/process/utils_named_pipes.h"
#include "support/fake_engine.h"
#include "support/media_clips.h"
#include "support/open_watch.h"
#include "tessaro_app/v1/conversion_session.h"
#include "tessaro_app/v1/tessaro_objects_task_pictures.h"
#include "tessaro_app/v1/tessaro_thumber.h"

namespace pellora::testing {
namespace {

using zuv::testing::eventually;
using zuv::testing::TFakeEngine;
using zuv::testing::TSystemEngine;
using zuv::testing::TempDir;
using namespace std::chrono_literals;

using Bytes = std::vector<uint8_t>;

// Encodes a plain one-colour picture as PNG in memory. The tests compare pictures byte for byte,
// so each picture of a test gets its own colour or size and one can never pass for another.
Bytes png_picture(int width, int height, QColor color = Qt::darkCyan) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Bytes(bytes.begin(), bytes.end());
}

// Reads PNG bytes back to measure them. Bytes that cannot be decoded give a null image, which
// callers check with isNull() before they trust a width or height.
QImage decoded(const Bytes& png) {
  QImage image;
  image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG");
  return image;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// A 30-second clip of 160x120 video; empty with the reason when it cannot be made.
std::string long_clip(std::string& problem) {
  // The folder lives as long as the process, because the path handed out points into it and is
  // used by several tests. The failure text is declared before the path, since the initialiser of
  // the path writes to it.
  static TempDir dir;
  static std::string failure;
  // Made on the first call only. A failed attempt is kept as well: the path stays empty and later
  // calls report the same problem without running FFmpeg again.
  static const std::string path = [] {
    zuv::testing::TMediaRecipe recipe;
    recipe.outputs = {{"thirty.mkv",
                       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=30", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p"}}};
    const std::string folder = zuv::testing::made_media(recipe, failure);
    const std::string file = dir / "thirty.mkv";
    return !folder.empty() && zuv::testing::copy_made_file(folder, "thirty.mkv", file) ? file : std::string();
  }();
  if (path.empty()) problem = "cannot make a clip with the system's ffmpeg: " + failure;
  return path;
}

// A 2-second clip whose title is 256 KB of "frame= 1 " parts separated by
// vertical tabs, which FFmpeg prints as one line (it drops the tabs); empty
// with the reason when it cannot be made. The title comes from a metadata
// file: one argument of an exec holds 128 KB at most.
std::string long_title_clip(std::string& problem) {
  // Same scheme as long_clip: folder, failure and path are made once and shared by later calls, so
  // the costly title is encoded a single time.
  static TempDir dir;
  static std::string failure;
  static const std::string path = [] {
    // Each turn of the loop below adds 11 characters, so 23832 turns pass the limit of 262144 and
    // leave 262152. The equals sign is escaped because a metadata file reads a bare one as the
    // separator of key and value; the backslash does not reach the title.
    std::string title;
    while (title.size() < (256u << 10)) title += "frame\\= 1 \v";
    zuv::testing::TMediaRecipe recipe;
    recipe.inputs = {{"title.txt", ";FFMETADATA1\ntitle=" + title + "\n"}};
    // The title file is the second input: "-map 0" takes the streams from the test picture alone,
    // and "-map_metadata 1" takes the title from the text file.
    recipe.outputs = {{"long_title.mkv",
                       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2", "-i", "title.txt", "-map",
                        "0", "-map_metadata", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}}};
    const std::string folder = zuv::testing::made_media(recipe, failure);
    const std::string file = dir / "long_title.mkv";
    return !folder.empty() && zuv::testing::copy_made_file(folder, "long_title.mkv", file) ? file : std::string();
  }();
  if (path.empty()) problem = "cannot make a clip with the system's ffmpeg: " + failure;
  return path;
}

// What the program asks of a task's thumbnail maker.
Tthumb_options program_request() { return ready_thumbnail_options(); }

// Records what a maker reports. The lock lets the test thread poll the counters while notices
// arrive, and the readers hand out copies, so a test can go on comparing a result while the client
// changes.
class TThumbClient final : public IThumberClient {
public:
  void thumber_started(const std::shared_ptr<IThumber>&) override {
    std::lock_guard lock(mutex_);
    ++started_;
  }
  // Picture and flags are added under one lock, so the same index in both lists belongs to the
  // same thumbnail. Both are taken at the time of the notice: later changes to the thumbnail do
  // not show here.
  void thumb_available(const std::shared_ptr<IThumber>&, const std::shared_ptr<IThumb>& thumb) override {
    std::lock_guard lock(mutex_);
    pictures_.push_back(thumb->bitmap_data());
    flags_.push_back(thumb->flags());
  }
  void thumber_finished(const std::shared_ptr<IThumber>&) override {
    std::lock_guard lock(mutex_);
    ++finished_;
  }
  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<Bytes> pictures() {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  std::vector<ethumb_flags> flags() {
    std::lock_guard lock(mutex_);
    return flags_;
  }

private:
  std::mutex mutex_;
  std::vector<Bytes> pictures_;
  std::vector<ethumb_flags> flags_;
  int finished_ = 0;
  int started_ = 0;
};

// Common ground of the maker tests and the task picture tests. A test picks one of two engines
// through use_engine: the scripted fake, whose rules say what a run delivers, or the system's own
// FFmpeg, without which the test skips.
class Thumbnails : public ConversionTest {
protected:
  // The engine's ffmpeg of that folder.
  static std::shared_ptr<zuv::IBinary> use_engine(const std::string& folder) {
    // A check that does not abort, because the fatal gtest macros return nothing and so cannot
    // stand in a function that returns a value. The folder has to be set before the binaries are
    // asked for, and the first one listed is taken as ffmpeg.
    EXPECT_TRUE(set_engine_folder(folder, true));
    std::vector<std::shared_ptr<zuv::IBinary>> binaries;
    engine_binaries(binaries);
    return binaries[0];
  }

  // With `probed` false the task is left as created, which is enough for tests whose source is a
  // file holding just "x". With true it returns once the task is ready, so the maker has the
  // probe's findings, such as the duration, to work from.
  Pconversion_task task_of(const std::string& path, bool probed) {
    auto task = new_conversion_task(owner_, file_source({path}));
    if (probed) {
      EXPECT_TRUE(task->start_probe(false, false));
      EXPECT_TRUE(eventually([&] { return task->state() == ts_ready; })) << int(task->state());
    }
    return task;
  }

  // Runs a maker to its end.
  std::shared_ptr<IThumber> run_maker(const Pconversion_task& task, const std::shared_ptr<zuv::IBinary>& ffmpeg,
                                      const std::shared_ptr<TThumbClient>& client,
                                      const Tthumb_options& options = program_request()) {
    // Client and options go in before the start: a maker runs once, so neither could be made up
    // for later, and a client registered late could miss the start notice counted below.
    auto maker = new_thumber(task, ffmpeg);
    maker->register_client(client);
    maker->Setoptions(options);
    EXPECT_TRUE(maker->thumber_start());
    // Waits for exactly one finish, so every call needs a fresh client; one that had already seen
    // a run would go on to two and the wait would fail. The 30 seconds also bound how slow a run
    // may be.
    EXPECT_TRUE(eventually([&] { return client->finished() == 1; }, 30s));
    EXPECT_EQ(client->started(), 1) << "one start notice a run";
    return maker;
  }

  // A probed task of the 30-second clip, Debian's engine in use; nullptr
  // with problem_ set when either is missing.
  Pconversion_task long_clip_task() {
    const std::string clip = long_clip(problem_);
    if (system_.path().empty()) problem_ = "no system engine";
    // The caller skips its test on nullptr and shows problem_ as the reason, so both checks above
    // must have filled it by now.
    if (clip.empty() || system_.path().empty()) return nullptr;
    return task_of(clip, true);
  }

  // Path of the JSON record of picture `n`. The number is padded to four digits: 1 gives a name
  // ending in "_0001.json". The hash ties the record to the task's source.
  std::string cache_record(const Pconversion_task& task, int n = 1) {
    return home_ + "/.ZUV/thumb_cache/thumb_" + task->hash() + "_" + zuv::format("%.4d", n) + ".json";
  }

  TFakeEngine fake_;
  TSystemEngine system_;
  std::string problem_;
};

// Checks the command line alone, without running anything. The fixed head and the output are the
// same in each case; only the arguments between them depend on the options and the duration.
TEST(ThumbArguments, StartFiltersAndOutput) {
  struct TCase {
    const char* what;
    // From zero up these are seconds, held to the first third of the source: 15 of 30 s becomes
    // 10, while 3 of 60 s stays 3. A negative fraction counts from the duration: -0.5 of 60 s
    // gives 30, which the limit of a third does not touch. With -2 there is no "-ss" at all.
    double start_sec;
    // With both sides zero the scale filter is left out. A single zero side becomes -1, which lets
    // FFmpeg work that side out from the aspect ratio.
    TSize size;
    // Zero leaves out "-frames:v", so the command sets no limit. One picture gets no fps filter,
    // since there is nothing to spread.
    int32_t max_nb;
    // Seconds between pictures when several are wanted: 4 gives a rate of 1 / 4 = 0.25. With zero
    // the pictures are spread over the duration with a gap at both ends: four over 100 s lie 100 /
    // 5 = 20 s apart, a rate of 0.05. With neither period nor duration no rate can be derived and
    // the filter is left out.
    double period_sec;
    double duration;
    std::vector<std::string> middle;  // between the input and the output
  };
  const TCase cases[] = {
      {"the program's request", 15, {128, 96}, 1, 0, 30,
       {"-ss", "10", "-frames:v", "1", "-vf", "thumbnail,scale=128:96:force_original_aspect_ratio=decrease"}},
      {"a fraction of the duration", -0.5, {0, 0}, 1, 0, 60, {"-ss", "30", "-frames:v", "1", "-vf", "thumbnail"}},
      {"no start", -2, {0, 0}, 1, 0, 60, {"-frames:v", "1", "-vf", "thumbnail"}},
      {"a start within the first third", 3, {0, 0}, 1, 0, 60, {"-ss", "3", "-frames:v", "1", "-vf", "thumbnail"}},
      {"width only", -2, {128, 0}, 1, 0, 60,
       {"-frames:v", "1", "-vf", "thumbnail,scale=128:-1:force_original_aspect_ratio=decrease"}},
      {"spread over the duration", -2, {0, 0}, 4, 0, 100, {"-frames:v", "4", "-vf", "thumbnail,fps=fps=0.05"}},
      {"a period", -2, {0, 0}, 4, 4, 100, {"-frames:v", "4", "-vf", "thumbnail,fps=fps=0.25"}},
      {"several with no duration known", -2, {0, 0}, 4, 0, 0, {"-frames:v", "4", "-vf", "thumbnail"}},
      {"no count", -2, {0, 0}, 0, 0, 60, {"-vf", "thumbnail"}},
  };
  for (const TCase& c : cases) {
    Tthumb_options options;
    options.start_sec = c.start_sec;
    options.target_size = c.size;
    options.max_nb = c.max_nb;
    options.period_sec = c.period_sec;
    // The middle part follows the input, so "-ss" is an output option here: FFmpeg decodes from
    // the beginning and drops what comes before the start. Moving it ahead of "-i" would change
    // its meaning to a seek in the input.
    std::vector<std::string> expected = {"/e/ffmpeg", "-y", "-i", "/s.mkv", "-threads", "1", "-hide_banner"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.push_back("OUT");
    EXPECT_EQ(thumber_ffmpeg_args("/e/ffmpeg", {"-i", "/s.mkv"}, options, c.duration, {"OUT"}), expected) << c.what;
  }
  // Starts from the default options, so the expected scale also pins the default size of 128x96.
  // The output list is empty, which makes the filter the last argument.
  Tthumb_options bare;
  bare.aspect_ratio_method.clear();
  bare.start_sec = -2;
  EXPECT_EQ(thumber_ffmpeg_args("f", {}, bare, 10, {}).back(), "thumbnail,scale=128:96") << "no aspect-ratio option";
}

// A progress line needs a frame number above zero and a valid time somewhere after it. Where
// either occurs more than once, the first frame number counts and the last time.
TEST(ThumbProgress, TheFirstFrameNumberAndTheLastTimeAfterIt) {
  // Holds a hundred frame numbers and no time, as a clip's own title might. Alone it is no
  // progress; with a time appended it reads as frame 1, because the first number wins.
  std::string title = "    title           : ";
  for (int i = 0; i < 100; ++i) title += "frame= 1 ";
  const struct {
    std::string line;
    int32_t frame;  // 0: no progress line
    // Times are turned into seconds: 00:01:02.50 gives 62.5. In "frame= 9 frame=    2" the 9 is
    // kept, and of the times 1 and 3 after frame 5 the 3 is. A time standing only before the frame
    // number does not count.
    double seconds;
  } cases[] = {
      {"frame=    1 fps=0.0 q=-0.0 Lsize=N/A time=00:00:15.00 bitrate=N/A speed=  96x    \r", 1, 15},
      {"frame=  250 fps= 25 q=28.0 size=    1024kB time=00:01:02.50 bitrate= 838.9kbits/s speed=1.01x\n", 250, 62.5},
      {"[info] frame=    7 fps=0.0 time=00:00:02.00 speed=1x", 7, 2},
      {"frame=    5 time=00:00:01.00 speed=1x time=00:00:03.00", 5, 3},
      {"frame= 9 frame=    2 time=00:00:05.00", 9, 5},
      {"frame=N/A fps=0.0 time=00:00:01.00", 0, 0},
      {"frame=    0 fps=0.0 time=00:00:00.00", 0, 0},
      {"frame=    3 fps=0.0 time=24:00:00.00", 0, 0},  // a day is no time of day
      {"frame=    3 fps=0.0 time=N/A", 0, 0},
      {"time=00:00:05.00 frame=    2", 0, 0},
      {title + "\n", 0, 0},
      {title + "time=00:00:04.00\n", 1, 4},
  };
  for (const auto& c : cases) {
    // Neither value can come from a progress line, so a reader that answers true without filling
    // both is noticed. After a false answer they are not looked at.
    int32_t frame = -1;
    double seconds = -1;
    // The message shows 60 characters at most, since the title lines run to some 900.
    EXPECT_EQ(read_thumbnail_progress(c.line, frame, seconds), c.frame > 0) << c.line.substr(0, 60);
    if (c.frame == 0) continue;
    EXPECT_EQ(frame, c.frame) << c.line.substr(0, 60);
    EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.line.substr(0, 60);
  }
}

// A member of the wrong type refuses the whole record: a frame number or width given as text is
// not converted. Members that are absent are no error, apart from the frame number, which has to
// be above zero.
TEST(ThumbRecords, CacheRecordsAreReadStrictly) {
  const Bytes png = png_picture(8, 6);
  const std::string data = zuv::base64_encode(png);
  struct TCase {
    std::string json;
    bool loads;
    size_t bytes;
  };
  // The answer and the bytes are judged apart. "***" is no base64, yet the record loads, with an
  // empty picture. A frame number of 0 is refused although the picture has been taken over by
  // then, so a caller has to go by the answer and not by whether there are bytes.
  const TCase cases[] = {
      {R"({"frame_number":2,"cache_base":"/c/t_0002","bitmap_data":")" + data +
           R"(","timestamp":0.5,"width":8,"height":6,"flags":"tf_size_available,tf_bitmap_data_available"})",
       true, png.size()},
      {R"({"frame_number":2,"bitmap_data":"***","flags":"tf_bitmap_data_available"})", true, 0},
      {R"({"frame_number":0,"bitmap_data":")" + data + R"("})", false, png.size()},
      {R"({"frame_number":"2"})", false, 0},
      {R"({"frame_number":2,"width":"8"})", false, 0},
      {R"({"frame_number":2,"flags":3})", false, 0},
      {R"([1,2])", false, 0},
  };
  for (const TCase& c : cases) {
    auto thumb = new_thumb(nullptr, 1);
    EXPECT_EQ(thumb->LoadFromJson(json::parse(c.json)), c.loads) << c.json;
    EXPECT_EQ(thumb->bitmap_data().size(), c.bytes) << c.json;
    // A successful load adds this flag by itself; none of the records above names it. It tells a
    // thumbnail that came from the cache from one just produced.
    EXPECT_EQ(thumb->flags().contains(ethumb_flag::tf_cache_saved), c.loads) << c.json;
  }
  auto thumb = new_thumb(nullptr, 1);
  ASSERT_TRUE(thumb->LoadFromJson(json::parse(cases[0].json)));
  EXPECT_EQ(thumb->frame_number(), 2);
  EXPECT_EQ(thumb->size(), (TSize{8, 6}));
  EXPECT_EQ(thumb->timestamp(), 0.5);
  EXPECT_EQ(thumb->bitmap_data(), png);
  json written;
  thumb->SaveToJson(&written);
  // The flag added by the load is written out too, after the two the record held.
  EXPECT_EQ(written["flags"], "tf_size_available,tf_bitmap_data_available,tf_cache_saved");
  EXPECT_EQ(written["bitmap_data"], data);
  // The record's own base is no path the thumbnail takes: it keeps the one
  // its maker gave it.
  EXPECT_EQ(written["cache_base"], "");
}

TEST_F(Thumbnails, ProgramRequestOnARealClipIsCachedAndFoundAgain) {
  const auto task = long_clip_task();
  if (!task) GTEST_SKIP() << problem_;
  auto client = std::make_shared<TThumbClient>();
  auto maker = run_maker(task, use_engine(system_.path()), client);
  EXPECT_EQ(maker->state(), ethumber_state::thumber_available_done);
  EXPECT_EQ(maker->thumbs_total(), 1);
  ASSERT_EQ(client->pictures().size(), 1u);
  const Bytes png = client->pictures()[0];
  const QImage image = decoded(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_LE(image.width(), 128);
  EXPECT_LE(image.height(), 96);
  // The clip is 160x120, so fitting it into 128x96 scales both sides by 0.8 and keeps its shape.
  // The check asks for one full side only, which also rules out a picture left smaller than it
  // could be.
  EXPECT_TRUE(image.width() == 128 || image.height() == 96) << image.width() << "x" << image.height();

  std::string text;
  ASSERT_TRUE(zuv::TFile::ReadRawByteStringFile(cache_record(task), text));
  const json record = json::parse(text);
  EXPECT_EQ(record["frame_number"], 1);
  // The base is the record's own path without ".json"; a picture kept as a file of its own has the
  // same base with ".png".
  EXPECT_EQ(record["cache_base"], home_ + "/.ZUV/thumb_cache/thumb_" + task->hash() + "_0001");
  Bytes stored;
  ASSERT_TRUE(zuv::base64_decode_str(record["bitmap_data"].get<std::string>(), stored));
  EXPECT_EQ(stored, png);
  EXPECT_TRUE(record.contains("timestamp"));
  EXPECT_EQ(record["width"], image.width());
  EXPECT_EQ(record["height"], image.height());
  // The record is written before the thumbnail counts as saved, so the cache flag is absent here
  // and appears only once the record is loaded again.
  EXPECT_EQ(record["flags"], "tf_size_available,tf_bitmap_data_available");

  // Found again: an FFmpeg run would deliver another picture.
  const std::string other = tmp_.write("other.png", png_picture(5, 5, Qt::red));
  // The second maker gets an engine that answers with a red 5x5 picture. Receiving the first run's
  // bytes below therefore proves that the cache was used.
  fake_.rules({"ffmpeg: image2pipe\tpipe:" + other});
  auto again = std::make_shared<TThumbClient>();
  auto second = run_maker(task, use_engine(fake_.path()), again);
  EXPECT_EQ(second->state(), ethumber_state::thumber_available_done);
  ASSERT_EQ(again->pictures().size(), 1u);
  EXPECT_EQ(again->pictures()[0], png);
  EXPECT_TRUE(again->flags()[0].contains(ethumb_flag::tf_cache_saved));
  EXPECT_FALSE(second->thumber_start()) << "a maker runs once";
}

// FFmpeg prints the title among its output lines before any picture; a
// line of 256 KB is read as quickly as a short one.
TEST_F(Thumbnails, AClipWithALongTitleGivesItsPictureInSeconds) {
  const std::string clip = long_title_clip(problem_);
  if (clip.empty()) GTEST_SKIP() << problem_;
  if (system_.path().empty()) GTEST_SKIP() << "no system engine";
  const auto ffmpeg = use_engine(system_.path());
  const auto task = task_of(clip, true);
  for (const bool piped : {true, false}) {
    SCOPED_TRACE(piped ? "piped" : "numbered files");
    // Without this the second pass would find the record of the first and never run FFmpeg,
    // leaving its way of delivery untested.
    std::filesystem::remove_all(home_ + "/.ZUV/thumb_cache");
    auto client = std::make_shared<TThumbClient>();
    Tthumb_options options = program_request();
    options.piped_thumbs = piped;
    options.keep_thumbnail = true;
    // The speed is judged here: run_maker allows 30 seconds, which a reader whose cost grows with
    // the square of the line length would be likely to exceed.
    auto maker = run_maker(task, ffmpeg, client, options);
    ASSERT_EQ(maker->thumb_count(), 1);
    const auto thumb = maker->getthumb(0);
    // The finish notice does not promise that the picture can be read yet, so the test waits for
    // it before decoding.
    ASSERT_TRUE(eventually([&] { return thumb->bitmap_loadable(); }));
    EXPECT_FALSE(decoded(thumb->bitmap_data()).isNull());
  }
}

TEST_F(Thumbnails, RecordsThatCannotBeReadAreProducedAgainButNeverRewritten) {
  const Bytes png = png_picture(12, 9);
  const std::string picture = tmp_.write("picture.png", png);
  fake_.rules({"ffmpeg: image2pipe\tpipe:" + picture});
  const auto ffmpeg = use_engine(fake_.path());
  const std::string source = tmp_.write("film.mkv", "x");
  const auto task = task_of(source, false);
  // Three ways to be unreadable: no JSON at all, a frame number of the wrong type, and a frame
  // number out of range. Each must lead to a run of the engine, not to an error.
  for (const std::string& record : {std::string("not json"), std::string(R"({"frame_number":"1"})"),
                                   std::string(R"({"frame_number":0})")}) {
    // The record's name holds the task's hash, so the task has to exist before the record can be
    // planted. No maker has run yet on the first turn, so the folder may not be there.
    std::filesystem::create_directories(std::filesystem::path(cache_record(task)).parent_path());
    zuv::testing::write_file(cache_record(task), record);
    auto client = std::make_shared<TThumbClient>();
    auto maker = run_maker(task, ffmpeg, client);
    EXPECT_EQ(maker->state(), ethumber_state::thumber_available_done) << record;
    ASSERT_EQ(client->pictures().size(), 1u) << record;
    EXPECT_EQ(client->pictures()[0], png) << record;
    std::string text;
    ASSERT_TRUE(zuv::TFile::ReadRawByteStringFile(cache_record(task), text));
    EXPECT_EQ(text, record) << "an existing record is never rewritten";
  }
}

// A record whose picture is a file of its own is read from the cache
// folder, by the task's id, wherever its "cache_base" points.
TEST_F(Thumbnails, ARecordsPictureFileIsReadOnlyFromTheCacheByTheId) {
  const Bytes kept = png_picture(10, 10, Qt::green);
  const Bytes produced = png_picture(6, 6, Qt::red);
  fake_.rules({"ffmpeg: image2pipe\tpipe:" + tmp_.write("produced.png", produced)});
  const auto ffmpeg = use_engine(fake_.path());
  const std::string elsewhere = tmp_.write("private.png", png_picture(12, 12, Qt::blue));
  struct TCase {
    const char* what;
    std::string base;  // the record's "cache_base"
    Bytes shown;
  };
  const auto task = task_of(tmp_.write("film.mkv", "x"), false);
  const std::string own = home_ + "/.ZUV/thumb_cache/thumb_" + task->hash() + "_0001";
  // The first base leads to a real picture, private.png, once ".png" is added, so a maker that
  // followed it would find something to show. It must fall back to the engine's picture instead.
  // The second base agrees with the task's own path and its file is used.
  const TCase cases[] = {{"pointing elsewhere", tmp_ / "private", produced}, {"pointing at its own", own, kept}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(std::filesystem::path(own).parent_path());
    // Clears what an earlier turn may have left, because a picture under the task's own name would
    // be shown whatever the record's base says.
    std::filesystem::remove(own + ".png");
    zuv::testing::write_file(cache_record(task), R"({"frame_number":1,"cache_base":")" + c.base +
                                                     R"(","flags":"tf_bitmap_file_available"})");
    // Only the second case has a picture file where the maker looks. In the first the record
    // promises a file that is not there, which forces a run.
    if (c.shown == kept) zuv::testing::write_file(own + ".png", std::string(kept.begin(), kept.end()));
    // Set up after the private picture was written, so the test's own access is not counted and an
    // empty list at the end speaks for the maker.
    zuv::testing::TOpenWatch watch({elsewhere});
    ASSERT_TRUE(watch.ok()) << watch.problem();
    auto client = std::make_shared<TThumbClient>();
    run_maker(task, ffmpeg, client);
    ASSERT_EQ(client->pictures().size(), 1u);
    EXPECT_EQ(client->pictures()[0], c.shown);
    EXPECT_EQ(watch.opened(), std::vector<std::string>{});
  }
}

// A source that turns into a playlist after its probe is read as what the
// probe found: the thumbnail run never follows the playlist.
TEST_F(Thumbnails, ASourceTurnedIntoAPlaylistAfterItsProbeIsNotFollowed) {
  const zuv::testing::TMediaClips* clips = zuv::testing::media_clips();
  if (!clips || system_.path().empty()) GTEST_SKIP() << zuv::testing::media_clips_problem() << " / no system engine";
  const std::string source = tmp_ / "funny.mkv";
  std::filesystem::copy_file(clips->h264_aac_mkv, source);
  // The probe must see the genuine clip: it fixes what kind of source this is before the content
  // is exchanged under the same path.
  const auto task = task_of(source, true);
  const std::string secret = tmp_ / "secret.ts";
  std::filesystem::copy_file(clips->ts_parts[0], secret);
  // The playlist names the second file as its only part. A reader that judged the source afresh by
  // its content would open that file and deliver its picture.
  zuv::testing::write_file(source, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n" + secret + "\n#EXT-X-ENDLIST\n");
  zuv::testing::TOpenWatch watch({secret});
  ASSERT_TRUE(watch.ok()) << watch.problem();
  auto client = std::make_shared<TThumbClient>();
  auto maker = run_maker(task, use_engine(system_.path()), client);
  // Two checks are needed: the run gives no picture, and the watch below shows that the part was
  // not even opened. The first alone could also come from a part that was read but not decoded.
  EXPECT_EQ(maker->state(), ethumber_state::thumber_unavailable);
  EXPECT_TRUE(client->pictures().empty());
  EXPECT_EQ(watch.opened(), std::vector<std::string>{});
}

TEST_F(Thumbnails, RunsThatCannotStartOrWantNothing) {
  const std::string source = tmp_.write("film.mkv", "x");
  const auto ffmpeg = use_engine(fake_.path());
  const auto task = task_of(source, false);
  {
    auto client = std::make_shared<TThumbClient>();
    Tthumb_options nothing = program_request();
    // Asking for no pictures is not an error: the start succeeds and run_maker still sees both
    // notices, but the maker ends as unavailable. A second start is refused and leaves that state
    // alone.
    nothing.max_nb = 0;
    auto maker = run_maker(task, ffmpeg, client, nothing);
    EXPECT_EQ(maker->state(), ethumber_state::thumber_unavailable);
    EXPECT_TRUE(client->pictures().empty());
    EXPECT_FALSE(maker->thumber_start());
    EXPECT_EQ(maker->state(), ethumber_state::thumber_unavailable);
  }
  const auto gone = task_of(tmp_.write("gone.mkv", "x"), false);
  // Removed once the task exists, so it is the maker's start that meets the missing file and not
  // the making of the task.
  std::filesystem::remove(tmp_ / "gone.mkv");
  struct TCase {
    const char* what;
    Pconversion_task task;
    std::shared_ptr<zuv::IBinary> ffmpeg;
  };
  // A refused start moves the maker from idle to unavailable at once, unlike the empty request
  // above, whose start is accepted.
  for (const TCase& c : {TCase{"missing source", gone, ffmpeg}, TCase{"no ffmpeg", task, nullptr}}) {
    auto maker = new_thumber(c.task, c.ffmpeg);
    EXPECT_EQ(maker->state(), ethumber_state::thumber_idle) << c.what;
    EXPECT_FALSE(maker->thumber_start()) << c.what;
    EXPECT_EQ(maker->state(), ethumber_state::thumber_unavailable) << c.what;
  }
}

TEST_F(Thumbnails, NumberedFilesAreLoadedFromFFmpegsProgress) {
  const auto task = long_clip_task();
  if (!task) GTEST_SKIP() << problem_;
  auto client = std::make_shared<TThumbClient>();
  Tthumb_options options = program_request();
  options.piped_thumbs = false;
  options.keep_thumbnail = true;
  options.target_size = {128, 0};  // FFmpeg keeps the aspect ratio
  auto maker = run_maker(task, use_engine(system_.path()), client, options);
  ASSERT_EQ(maker->thumb_count(), 1);
  const auto thumb = maker->getthumb(0);
  EXPECT_EQ(thumb->frame_number(), 1);
  // In this mode the picture itself carries no time; it comes from FFmpeg's progress line, along
  // with the frame number.
  EXPECT_TRUE(thumb->flags().contains(ethumb_flag::tf_timestamp_available));
  ASSERT_TRUE(eventually([&] { return thumb->bitmap_loadable(); }));
  const QImage image = decoded(thumb->bitmap_data());
  EXPECT_EQ(image.width(), 128);
  // Only the width was asked for: 120 * 128 / 160 gives 96.
  EXPECT_EQ(image.height(), 96);
  EXPECT_TRUE(std::filesystem::exists(home_ + "/.ZUV/thumb_cache/thumb_" + task->hash() + "_0001.png"));
}

// --- The task's pictures

class TaskPictures : public Thumbnails {
protected:
  // A task of an earlier run whose meta file holds `thumbnail`.
  Pconversion_task restored(const Bytes& thumbnail) {
    // The source is set before the hash is taken from it, and the same hash names the meta file.
    // have_infos marks the source as probed, so the task comes back ready without an engine.
    const std::string source = tmp_.write("kept.mkv", "x");
    tffmpeg_source_info info;
    info.have_infos = true;
    info.source = file_source({source});
    info.source_hash = media_source_hash(info.source);
    info.thumb_data = thumbnail;
    json object = json::object();
    info.SaveToJson(object);
    const std::string meta = work_ + "/meta_" + info.source_hash + ".json";
    zuv::testing::write_file(meta, object.dump());
    return conversion_task_from_cache(owner_, meta);
  }
  // Reaches the side of the task that takes pictures in, which the task's public interface does
  // not offer. A task that lacks it gives a null pointer.
  static std::shared_ptr<TTaskPictures> pictures(const Pconversion_task& task) {
    return std::dynamic_pointer_cast<TTaskPictures>(task);
  }
};

TEST_F(TaskPictures, AKnownThumbnailIsShownWithoutARun) {
  const Bytes png = png_picture(16, 12);
  const auto task = restored(png);
  ASSERT_EQ(task->state(), ts_ready);
  // No engine: a run could not even start.
  set_engine_folder(tmp_ / "no-engine", true);
  EXPECT_TRUE(task->start_thumber(program_request()));
  EXPECT_EQ(owner_->client_->pictures_of(task), std::vector<ethumb_type>{ethumb_type::thumbtype_probe});
  Bytes shown;
  // The index is the picture the caller showed last, and the call answers true only when the
  // current one differs. The probe thumbnail has the index -1, so starting from 0 makes it count
  // as new.
  int32_t index = 0;
  ASSERT_TRUE(task->picture_to_bitmap_if_changed(shown, index));
  EXPECT_EQ(shown, png);
  EXPECT_EQ(index, -1);
}

TEST_F(TaskPictures, ALateDeliveredPictureBecomesTheThumbnail) {
  const Bytes png = png_picture(20, 15);
  // FFmpeg connects, ends, and the picture arrives afterwards through the
  // connection a child of it kept.
  fake_.rules({"ffmpeg: image2pipe\tconnect\tdetach\tsleep:300\tpipe:" + tmp_.write("late.png", png)});
  use_engine(fake_.path());
  const zuv::testing::TMediaClips* clips = zuv::testing::media_clips();
  if (!clips) GTEST_SKIP() << zuv::testing::media_clips_problem();
  const auto task = task_of(clips->h264_aac_mkv, true);
  ASSERT_TRUE(task->start_thumber(program_request()));
  ASSERT_TRUE(eventually([&] { return !owner_->client_->pictures_of(task).empty(); }, 15s));
  EXPECT_EQ(owner_->client_->pictures_of(task), std::vector<ethumb_type>{ethumb_type::thumbtype_probe});
  Bytes shown;
  ASSERT_TRUE(task->picture_to_bitmap(shown));
  EXPECT_EQ(shown, png);
  // Saved in the meta file just after the notice.
  EXPECT_TRUE(eventually([&] {
    std::string text;
    Bytes stored;
    if (!zuv::TFile::ReadRawByteStringFile(task->meta_path(), text)) return false;
    // Parsing without exceptions matters because the poll may meet a file that is only partly
    // written. The result then holds no "thumb_data", the check answers false and the poll tries
    // again.
    const json meta = json::parse(text, nullptr, false);
    return meta.contains("thumb_data") && meta["thumb_data"].is_string() &&
           zuv::base64_decode_str(meta["thumb_data"].get<std::string>(), stored) && stored == png;
  }));
}

TEST_F(TaskPictures, ARunWithoutPictureReportsAnErrorAndMayBeTriedAgain) {
  const zuv::testing::TMediaClips* clips = zuv::testing::media_clips();
  if (!clips || system_.path().empty()) GTEST_SKIP() << zuv::testing::media_clips_problem() << " / no system engine";
  use_engine(system_.path());
  const auto task = task_of(clips->audio_mp3, true);
  ASSERT_TRUE(task->start_thumber(program_request()));
  ASSERT_TRUE(eventually([&] { return !owner_->client_->pictures_of(task).empty(); }, 15s));
  // A clip with sound only has no frame to offer. The client is told so with an error notice, so
  // it does not wait for a picture.
  EXPECT_EQ(owner_->client_->pictures_of(task), std::vector<ethumb_type>{ethumb_type::thumbtype_error});
  // The maker is gone: a later call runs again.
  ASSERT_TRUE(eventually([&] { return task->start_thumber(program_request()); }));
  // The second notice proves a second run: the failure of the first is not remembered as a final
  // answer.
  ASSERT_TRUE(eventually([&] { return owner_->client_->pictures_of(task).size() == 2; }, 15s));
  EXPECT_EQ(owner_->client_->pictures_of(task)[1], ethumb_type::thumbtype_error);
  Bytes shown;
  EXPECT_FALSE(task->picture_to_bitmap(shown));
}

TEST_F(TaskPictures, OnlyThumbnailsOfMoreThan32BytesAreShownAndSaved) {
  // A thumbnail with given bytes, passed straight to the task. This bypasses the maker, so the
  // size rule is tested on the task alone.
  struct TThumbOf final : IThumb {
    explicit TThumbOf(Bytes b) : bytes(std::move(b)) {}
    int32_t frame_number() override { return 1; }
    TSize size() override { return {}; }
    double timestamp() override { return 0; }
    ethumb_flags flags() override { return {ethumb_flag::tf_bitmap_data_available}; }
    Bytes bitmap_data() override { return bytes; }
    bool LoadFromJson(const json&) override { return false; }
    void SaveToJson(json*) override {}
    bool bitmap_loadable() override { return true; }
    bool create_data_stream(std::unique_ptr<zuv::TStream>&) override { return false; }
    Bytes bytes;
  };
  const Bytes png = png_picture(4, 4);
  // Exactly 32 bytes lie on the wrong side of the limit, which asks for more than 32; the small
  // PNG lies above it. The filler is never decoded, since only the length counts.
  for (const Bytes& thumbnail : {Bytes(32, 0x89), Bytes(png)}) {
    const bool shown = thumbnail.size() > 32;
    // The size in the name gives each turn its own source and so its own meta file. With a shared
    // one, a file left by another turn would spoil the check on its existence.
    const auto task = task_of(tmp_.write("film" + std::to_string(thumbnail.size()) + ".mkv", "x"), false);
    pictures(task)->thumb_available(nullptr, std::make_shared<TThumbOf>(thumbnail));
    EXPECT_EQ(std::filesystem::exists(task->meta_path()), shown) << thumbnail.size();
    EXPECT_EQ(owner_->client_->pictures_of(task).size(), shown ? 1u : 0u) << thumbnail.size();
    Bytes picture;
    EXPECT_EQ(task->picture_to_bitmap(picture), shown) << thumbnail.size();
    EXPECT_EQ(task->source_info().thumb_data, thumbnail) << "stored either way";
  }
}

TEST_F(TaskPictures, PreviewFramesReplaceTheProbeThumbnailUntilItIsUsedAgain) {
  const Bytes thumbnail = png_picture(16, 12, Qt::white);
  const Bytes first = png_picture(8, 8, Qt::red);
  const Bytes second = png_picture(8, 6, Qt::green);
  const Bytes third = png_picture(6, 8, Qt::blue);
  const auto task = restored(thumbnail);
  const auto side = pictures(task);
  side->set_preview_demuxer(zuv::create_png_demuxer());

  // One and a half pictures: the first is current, the rest waits.
  const Bytes stream = concat(concat(first, second), third);
  // Cuts the stream in the middle of the second picture, as a pipe may do. The task has to keep
  // the loose half until the remainder arrives.
  const size_t half = first.size() + second.size() / 2;
  side->pipe_data(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(half)));
  Bytes shown;
  // Stands for a caller that last showed the probe thumbnail, so the true answer means that a
  // frame has taken its place.
  int32_t index = -1;
  ASSERT_TRUE(task->picture_to_bitmap_if_changed(shown, index));
  EXPECT_EQ(shown, first);
  EXPECT_EQ(index, 1);

  // The rest completes two pictures: the last one wins.
  side->pipe_data(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(half), stream.end()));
  ASSERT_TRUE(task->picture_to_bitmap_if_changed(shown, index));
  EXPECT_EQ(shown, third);
  // Frames are counted as they are cut from the stream, not as they are shown: the second read
  // completed numbers 2 and 3, and 2 was replaced before anyone asked for it.
  EXPECT_EQ(index, 3);
  ASSERT_TRUE(task->picture_to_bitmap(shown));
  EXPECT_EQ(shown, third);
  EXPECT_TRUE(owner_->client_->pictures_of(task).empty()) << "frames send no notice";

  // The end of a run shows the probe thumbnail again.
  ASSERT_TRUE(task->use_probe_thumbnail(true));
  ASSERT_TRUE(task->picture_to_bitmap_if_changed(shown, index));
  EXPECT_EQ(shown, thumbnail);
  // Back at -1 although the last frame was 3. Callers must compare the index for being different,
  // not for being greater.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(owner_->client_->pictures_of(task), std::vector<ethumb_type>{ethumb_type::thumbtype_probe});
}

// A demultiplexer through which the run ends while a read is being cut: the
// pictures of that read come after the probe thumbnail was shown again.
class TEndingDemuxer final : public zuv::IPngDemuxer {
public:
  explicit TEndingDemuxer(std::function<void()> run_ends) : run_ends_(std::move(run_ends)) {}
  bool push_data(std::span<const uint8_t> bytes) override { return inner_->push_data(bytes); }
  bool have_png(zuv::TPngTransportRecord& png, bool extract) override {
    // The exchange empties the member before the call, so the run ends once however often the task
    // asks for pictures. The test's callback takes this demultiplexer away from the task while
    // inner_ is still needed below, so the caller must hold its own reference during the read.
    if (run_ends_) std::exchange(run_ends_, nullptr)();
    return inner_->have_png(png, extract);
  }
  size_t buffered() const override { return inner_->buffered(); }

private:
  std::function<void()> run_ends_;
  std::shared_ptr<zuv::IPngDemuxer> inner_ = zuv::create_png_demuxer();
};

TEST_F(TaskPictures, AFrameReadAsTheRunEndsDoesNotCoverTheProbeThumbnail) {
  const Bytes thumbnail = png_picture(16, 12, Qt::white);
  const auto task = restored(thumbnail);
  const auto side = pictures(task);
  side->set_preview_demuxer(std::make_shared<TEndingDemuxer>([&] {
    // What the end of a conversion run does.
    side->set_preview_demuxer(nullptr);
    task->use_probe_thumbnail(true);
  }));
  // The red picture is whole and could be cut out, but by then the run has ended inside the
  // demultiplexer. The task has to notice that and drop the frame.
  side->pipe_data(png_picture(8, 8, Qt::red));
  Bytes shown;
  // Neither -1 nor the number of the only frame, so the call reports a change whichever picture is
  // current and the checks below can tell which one it is.
  int32_t index = 7;
  ASSERT_TRUE(task->picture_to_bitmap_if_changed(shown, index));
  EXPECT_EQ(shown, thumbnail);
  EXPECT_EQ(index, -1);
}

// --- Preview frames of a real conversion

class PreviewFrames : public ConversionRunTest {};

TEST_F(PreviewFrames, AFrameASecondWhileConvertingThenTheProbeThumbnailAgain) {
  const TSystemEngine system;
  if (system.path().empty()) GTEST_SKIP() << "ffmpeg is not installed";
  // FFmpeg's thumbnail filter picks among 100 frames: the clip holds more
  // after the maker's start (a third of it).
  constexpr int kClipSeconds = 8;
  // Eight seconds at 25 frames make 200. The start is held to a third, about 2.67 s, which leaves
  // some 133 frames for the filter's 100.
  zuv::testing::TMediaRecipe recipe;
  recipe.outputs = {{"clip.mkv",
                     {"-f", "lavfi", "-i", zuv::format("testsrc2=size=160x120:rate=25:duration=%d", kClipSeconds),
                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}}};
  std::string problem;
  const std::string made = zuv::testing::made_media(recipe, problem);
  ASSERT_FALSE(made.empty()) << problem;
  const std::string clip = made + "/clip.mkv";  // copied for each case below
  ASSERT_TRUE(set_engine_folder(system.path(), true));

  struct TCase {
    const char* what;
    bool stop_at_first_frame;
    ETaskState end_state;
  };
  for (const TCase& c : {TCase{"converted", false, ts_converted}, TCase{"stopped", true, ts_stopped}}) {
    SCOPED_TRACE(c.what);
    const std::string source = tmp_ / (std::string(c.what) + ".mkv");
    // Each case converts a copy of its own, so neither the task nor the cached thumbnail of the
    // first case can serve the second.
    std::filesystem::copy_file(clip, source);
    Pconversion_task task;
    ASSERT_TRUE(repo_->new_task(file_source({source}, c.what), task));
    ASSERT_TRUE(task->start_probe(false, false));
    ASSERT_TRUE(reaches(task, {ts_ready}, 60s)) << int(task->state());
    ASSERT_TRUE(task->start_thumber(program_request()));
    ASSERT_TRUE(eventually([&] { return !owner_->client_->pictures_of(task).empty(); }, 60s));
    ASSERT_EQ(owner_->client_->pictures_of(task), std::vector<ethumb_type>{ethumb_type::thumbtype_probe});
    Bytes thumbnail;
    // Kept to compare with later: it is what has to be shown again once the run is over.
    ASSERT_TRUE(task->picture_to_bitmap(thumbnail));

    // The list row's poll while the task converts: each frame is told once.
    ASSERT_TRUE(task->start_convert().ok());
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    // The probe thumbnail is the picture at this point, so -1 matches what is shown and the first
    // change reported is normally a frame.
    int32_t index = -1;
    std::vector<int32_t> frames;
    Bytes shown;
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the conversion does not end";
      // Read once for each turn, so the checks below agree with each other. The run can still end
      // between this read and the request for the picture.
      const ETaskState state = task->state();
      if (state != ts_convert_queued && state != ts_converting) break;
      if (state == ts_converting && task->picture_to_bitmap_if_changed(shown, index)) {
        // Only the end of the run shows the probe thumbnail again.
        if (index == -1) {
          // The state is read afresh on purpose: the thumbnail may return after the state was read
          // above, but only if the task has left converting since.
          EXPECT_NE(task->state(), ts_converting);
          break;
        }
        const QImage frame = decoded(shown);
        ASSERT_FALSE(frame.isNull());
        // Frames fit into 64x64, half the width of the probe thumbnail, which also helps to tell
        // the two apart.
        EXPECT_TRUE(frame.width() <= 64 && frame.height() <= 64) << frame.width() << "x" << frame.height();
        frames.push_back(index);
        // The count is 1 only once, so the stop is asked for a single time, and only after a frame
        // has been seen.
        if (c.stop_at_first_frame && frames.size() == 1)
          zuv::drop_result(task->stop_convert(), "a run that ended meanwhile has nothing to stop");
      } else if (frames.empty() && state == ts_converting) {
        // No frame yet: the probe thumbnail is the picture (or a frame that
        // has come just now).
        Bytes picture;
        ASSERT_TRUE(task->picture_to_bitmap(picture));
        EXPECT_TRUE(picture == thumbnail || decoded(picture).width() <= 64);
      }
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(reaches(task, {c.end_state}, 60s)) << int(task->state());
    ASSERT_FALSE(frames.empty());
    // Searches for a neighbour that is not greater than the one before it. Frames 1, 3, 4 pass,
    // since the poll may miss one; 1, 1 or 3, 2 do not.
    EXPECT_TRUE(std::adjacent_find(frames.begin(), frames.end(), std::greater_equal<>()) == frames.end())
        << "a frame is told once, and a newer one after an older one";
    // One frame for each second of the clip: never more, and not all at once.
    EXPECT_LE(frames.back(), kClipSeconds + 1);
    // A run stopped at its first frame may have shown no other, so only the full conversion has to
    // show at least two.
    if (!c.stop_at_first_frame) {
      EXPECT_GE(frames.size(), 2u);
    }

    // The run is over: the probe thumbnail is the picture again, told once more.
    EXPECT_TRUE(eventually([&] { return owner_->client_->pictures_of(task).size() == 2; }));
    EXPECT_EQ(owner_->client_->pictures_of(task),
              (std::vector<ethumb_type>{ethumb_type::thumbtype_probe, ethumb_type::thumbtype_probe}));
    ASSERT_TRUE(task->picture_to_bitmap_if_changed(shown, index));
    EXPECT_EQ(shown, thumbnail);
    EXPECT_EQ(index, -1);
  }
}

}  // namespace
}  // namespace pellora::testing
