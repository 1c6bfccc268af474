// The conversion session without a window: paths become tasks (a folder, a
// DVD folder, a Blu-ray folder) that probe and convert on the fake engine,
// every path that gives no task says why, a taken target is decided by one
// call per choice, and cancelling ends in one idle notice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "conversion_run_support.h"
#include "core/log/log_objects.h"
#include "core/platform/event.h"
#include "core/text/format.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/fake_engine.h"
#include "support/fuse_folder.h"
#include "support/thread_state.h"
#include "support/tessaro_headless.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"
#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {
namespace {

using namespace pellora::testing;
namespace fs = std::filesystem;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ffprobe's JSON of a 3 s clip with one video and one audio stream: the
// answer to every probe.
const char* kProbeJson =
    R"({"streams":[{"index":0,"codec_name":"h264","codec_type":"video","width":320,"height":240,)"
    R"("pix_fmt":"yuv420p","r_frame_rate":"25/1","avg_frame_rate":"25/1","display_aspect_ratio":"4:3",)"
    R"("duration":"3.000000"},{"index":1,"codec_name":"aac","codec_type":"audio","sample_rate":"48000",)"
    R"("channels":2,"channel_layout":"stereo","bit_rate":"128000","duration":"3.000000"}],)"
    R"("programs":[],"chapters":[],"format":{"filename":"clip","nb_streams":2,"format_name":"matroska,webm",)"
    R"("duration":"3.000000","size":"4096","bit_rate":"10922"}})";

// The log lines of a Blu-ray scan: playlist 800 of a film (3 s, as the
// probe says), selected.
const char* kFilmScan =
    "[bluray @ 0x5581] playlist 00800.mpls (0:00:03)\\n[bluray @ 0x5581] playlist 00801.mpls (0:00:01)\\n"
    "[bluray @ 0x5581] selected 00800.mpls\\n";

// A fake media file of `seconds` with a video and an audio stream, which
// the fake's "probe" step reads.
std::string fake_media(double seconds) {
  return zuv::format("FAKEMEDIA %g video:h264,audio:aac\n", seconds) + std::string(4096, 'm') + "\nEND\n";
}

// The seconds of the fake media file at `path`; -1 for anything else.
double fake_seconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  double seconds = -1;
  in >> magic >> seconds;
  return in && magic == "FAKEMEDIA" ? seconds : -1;
}

// The folder `path`, made, with `mode`, given to the other user (uid 65534).
void other_users_folder(const std::string& path, mode_t mode = 0777) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::lchown(path.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0) << path;
}

// The other user's program `argv` (through setpriv), running until the test
// ends it, once it printed `ready`.
class TOtherUsersProgram {
public:
  TOtherUsersProgram(const std::vector<std::string>& argv, const std::string& ready) {
    const std::vector<std::string> args = zuv::testing::as_other_user(argv);
    std::vector<char*> exec = zuv::testing::exec_array(args);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    child_ = zuv::testing::TChild([&] {
      ::dup2(out[1], 1);
      ::execv(exec[0], exec.data());
      return 127;
    });
    ::close(out[1]);
    const zuv::TOwnedFd from(out[0]);
    ready_ = zuv::testing::line_from(from.get(), 30000) == ready;
  }
  bool ready() const { return ready_; }

private:
  zuv::testing::TChild child_;
  bool ready_ = false;
};

// The texts and kinds of the log root's events.
std::vector<std::pair<zuv::Tlog_kind, std::string>> root_events() {
  std::vector<std::pair<zuv::Tlog_kind, std::string>> events;
  const auto root = std::dynamic_pointer_cast<zuv::ILogGroup>(zuv::log_root());
  if (!root) return events;
  for (const auto& event : root->Getchild_list()) events.emplace_back(event->Getlog_type(), event->Gettext());
  return events;
}

// The descriptors the process has open now.
int64_t open_descriptors() {
  int64_t count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++count;
  // The listing's own.
  return count - 1;
}

// The descriptor limit lowered for a while, given back at the end.
class TDescriptorLimit {
public:
  explicit TDescriptorLimit(int64_t most) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &old_) == 0;
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(most);
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~TDescriptorLimit() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool ok() const { return ok_; }

private:
  rlimit old_{};
  bool ok_ = false;
};

class Session : public FakeEngineTest {
protected:
  void SetUp() override {
    rules({});
    // The session's client hears of a taken target; the process's own
    // notification service is left as it is.
    keep_notifications_ = false;
    FakeEngineTest::SetUp();
    if (HasFatalFailure()) return;
    TConversionSessionOptions options;
    options.settings = store_;
    options.make_repo = [this] { return new_conversion_repo(store_, unspaced_clock()); };
    run_.emplace(options);
    run_->repo()->engine()->Setprepare_state(EFFmpegPrepareState::ffprepare_ok);
  }
  void TearDown() override {
    run_.reset();
    FakeEngineTest::TearDown();
  }

  // The fake engine's rules: these first, then a Blu-ray scan that finds
  // nothing, every probe of a source answered with kProbeJson, every
  // conversion written (3 s of the streams it asks for) and read back by the
  // fake's own ffprobe; thumbnails fail.
  void rules(std::vector<std::string> first) {
    first.push_back("ffprobe: -hide_banner -show_error \texit:0");
    first.push_back("ffprobe: -count_packets \tcanned");
    first.push_back(std::string("ffprobe: -of json \tout:") + kProbeJson + "\\n\texit:0");
    first.push_back("ffmpeg: -loglevel \tout:[info] frame= 75 time=00:00:03.00 speed=2x\\n\tmedia:3\texit:0");
    engine_.rules(first);
  }

  // Writes an empty file below the folder of files, making its folders.
  std::string put(const std::string& name, const std::string& bytes = "x") {
    fs::create_directories(fs::path(files_ / name).parent_path());
    return files_.write(name, bytes);
  }

  std::vector<Pconversion_task> tasks() { return run_->repo()->tasks(); }
  // Waits until every task is out of the states before `done`.
  bool all_in(const std::set<ETaskState>& states, size_t count, uint32_t timeout_ms = 20000) {
    return run_->wait_until(
        [&] {
          const auto list = tasks();
          return list.size() == count && std::all_of(list.begin(), list.end(), [&](const Pconversion_task& t) {
                   return states.count(t->state()) > 0;
                 });
        },
        timeout_ms);
  }

  // Waits until the additions' notices hold `notice` (a path, and why it
  // gave no task); else the notices there are.
  ::testing::AssertionResult told_of(const std::pair<std::string, std::string>& notice) {
    if (run_->wait_until(
            [&] {
              const auto not_taken = run_->not_taken();
              return std::find(not_taken.begin(), not_taken.end(), notice) != not_taken.end();
            },
            20000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(run_->not_taken());
  }

  zuv::testing::TempDir files_;
  std::optional<THeadlessConversion> run_;
};

TEST_F(Session, AFolderADvdAndABlurayBecomeTasksThatConvert) {
  rules({std::string("ffprobe: -i bluray:") + (files_ / "Film.2020") + " -hide_banner \tout:" + kFilmScan});
  // A folder: its media files only, letter case ignored, no sub-folder.
  put("folder/a.mkv");
  put("folder/b.txt");
  put("folder/C.AVI");
  put("folder/sub/d.mkv");
  // A DVD folder with its IFO files and titles 1 and 2.
  for (const char* f : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_02_1.VOB"})
    put(std::string("MyDVD/VIDEO_TS/") + f);
  // A Blu-ray folder.
  put("Film.2020/BDMV/index.bdmv");
  put("Film.2020/BDMV/MovieObject.bdmv");

  run_->add_paths({files_ / "folder", files_ / "MyDVD", files_ / "Film.2020"});
  ASSERT_TRUE(all_in({ts_ready}, 5)) << tasks().size();
  std::map<std::string, TMedia_source> sources;
  for (const auto& task : tasks()) sources[task->source().display_title] = task->source();
  std::vector<std::string> titles;
  for (const auto& [title, source] : sources) titles.push_back(title);
  EXPECT_EQ(titles, (std::vector<std::string>{"C", "Film playlist #800", "MyDVD - DVD title #1",
                                               "MyDVD - DVD title #2", "a"}));
  EXPECT_EQ(sources["MyDVD - DVD title #1"].medias.size(), 2u);
  EXPECT_EQ(sources["Film playlist #800"].source_type, eMediaSourceType::media_source_bluray);
  EXPECT_EQ(sources["Film playlist #800"].playlist_id, 800);

  for (const auto& task : tasks()) ASSERT_TRUE(task->start_convert().ok());
  // The session finalises every converted task.
  ASSERT_TRUE(all_in({ts_completed, ts_stopped, ts_finalise_failed}, 5, 60000));
  for (const auto& task : tasks()) {
    SCOPED_TRACE(task->source().display_title);
    EXPECT_EQ(task->state(), ts_completed) << task->error();
    EXPECT_EQ(fs::path(task->final_path()).parent_path(), fs::path(out_));
    EXPECT_EQ(bytes_of(task->final_path()).rfind("FAKEMEDIA 3 ", 0), 0u);
    EXPECT_FALSE(fs::exists(task->working_output_path()));
  }
  EXPECT_TRUE(run_->not_taken().empty());
}

TEST_F(Session, EveryPathThatGivesNoTaskSaysWhy) {
  rules({std::string("ffprobe: -i bluray:") + (files_ / "NoDisc") + " -hide_banner \tout:nothing here\\n"});
  const std::string twice = put("twice.mkv");
  run_->add_paths({twice});
  ASSERT_TRUE(all_in({ts_ready}, 1));
  put("NoIfo/VIDEO_TS/VTS_01_1.VOB");
  put("NoIfo/VIDEO_TS/VTS_01_2.VOB");
  put("HalfIfo/VIDEO_TS/VIDEO_TS.IFO");
  put("HalfIfo/VIDEO_TS/VTS_01_1.VOB");
  put("NoTitle/VIDEO_TS/VIDEO_TS.IFO");
  put("NoTitle/VIDEO_TS/VTS_01_0.IFO");
  put("Papers/notes.txt");
  put("NoDisc/BDMV/index.bdmv");
  put("NoDisc/BDMV/MovieObject.bdmv");
  fs::create_directory_symlink(files_ / "Papers", files_ / "link");
  ASSERT_EQ(::mkfifo((files_ / "pipe.mkv").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", files_ / "device.mkv");
  struct Case {
    std::string path;
    zuv::Tlog_kind kind;
    std::string reason;
  };
  const Case cases[] = {
      {files_ / "missing.mkv", zuv::Tlog_kind::LK_WARNING, files_ / "missing.mkv does not exist"},
      {files_ / "NoIfo", zuv::Tlog_kind::LK_WARNING,
       "The DVD folder " + (files_ / "NoIfo") +
           " lacks the IFO files VIDEO_TS.IFO and VTS_01_0.IFO: its titles cannot be read"},
      {files_ / "HalfIfo", zuv::Tlog_kind::LK_WARNING,
       "The DVD folder " + (files_ / "HalfIfo") + " lacks the IFO file VTS_01_0.IFO: its titles cannot be read"},
      {files_ / "NoTitle", zuv::Tlog_kind::LK_WARNING, "The DVD folder " + (files_ / "NoTitle") + " holds no title"},
      {files_ / "Papers", zuv::Tlog_kind::LK_WARNING, "The folder " + (files_ / "Papers") + " holds no video file"},
      {files_ / "link", zuv::Tlog_kind::LK_WARNING,
       files_ / "link is a link to a folder: links to folders are not followed"},
      {twice, zuv::Tlog_kind::LK_WARNING, "twice is in the list already"},
      // Refused at once: reading either would never end, or read no file.
      {files_ / "pipe.mkv", zuv::Tlog_kind::LK_WARNING, files_ / "pipe.mkv is not a regular file: a named pipe"},
      {files_ / "device.mkv", zuv::Tlog_kind::LK_WARNING,
       files_ / "device.mkv is not a regular file: a character device (a device of the system, such as a terminal, "
                "not a file)"},
      {files_ / "NoDisc", zuv::Tlog_kind::LK_ERROR, "Parsed source " + (files_ / "NoDisc") + " is not a blu-ray"},
  };
  size_t told = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    run_->add_paths({c.path});
    ASSERT_TRUE(run_->wait_until([&] { return run_->not_taken().size() > told; }, 20000));
    const auto not_taken = run_->not_taken();
    ASSERT_EQ(not_taken.size(), told + 1);
    EXPECT_EQ(not_taken.back(), std::make_pair(c.path, c.reason));
    told = not_taken.size();
    const auto events = root_events();
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(c.kind, c.reason)), events.end());
  }
  run_->session()->wait_for_additions();
  EXPECT_EQ(tasks().size(), 1u);
}

// The user hears of one addition once: every path it left out, with its
// reason, in the order met, the Blu-ray scan's that ends later included.
TEST_F(Session, OneAdditionTellsEveryPathItLeftOutInOneNotice) {
  rules({std::string("ffprobe: -i bluray:") + (files_ / "NoDisc") + " -hide_banner \tout:nothing here\\n"});
  put("NoIfo/VIDEO_TS/VTS_01_1.VOB");
  put("Papers/notes.txt");
  put("NoDisc/BDMV/index.bdmv");
  put("NoDisc/BDMV/MovieObject.bdmv");
  const std::string film = put("film.mkv");
  run_->add_paths({files_ / "NoIfo", files_ / "NoDisc", film, files_ / "Papers", files_ / "missing.mkv"});
  ASSERT_TRUE(run_->wait_until([&] { return run_->not_taken_notices() > 0; }, 20000));
  ASSERT_TRUE(all_in({ts_ready}, 1));
  run_->session()->wait_for_additions();
  EXPECT_EQ(run_->not_taken_notices(), 1u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {files_ / "NoIfo", "The DVD folder " + (files_ / "NoIfo") +
                             " lacks the IFO files VIDEO_TS.IFO and VTS_01_0.IFO: its titles cannot be read"},
      {files_ / "Papers", "The folder " + (files_ / "Papers") + " holds no video file"},
      {files_ / "missing.mkv", files_ / "missing.mkv does not exist"},
      {files_ / "NoDisc", "Parsed source " + (files_ / "NoDisc") + " is not a blu-ray"},
  };
  EXPECT_EQ(run_->not_taken(), expected);
  // An addition that takes everything says nothing.
  run_->add_paths({put("second.mkv")});
  ASSERT_TRUE(all_in({ts_ready}, 2));
  run_->session()->wait_for_additions();
  EXPECT_EQ(run_->not_taken_notices(), 1u);
}

// The paths of an addition are classified on the session's adding thread,
// never on the caller's: while that thread is held by an earlier addition,
// add_paths returns and the folder it gives is not walked yet; once the
// thread goes on, the addition is taken and told about as ever.
TEST_F(Session, PathsAreClassifiedOnTheAddingThreadAfterTheCallReturns) {
  const std::string first = put("first.mkv");
  put("Papers/notes.txt");
  struct THold {
    zuv::TEvent release;
    std::atomic<bool> taken{false};
    std::atomic<bool> held{false};
  };
  const auto hold = std::make_shared<THold>();
  // The adding thread stops at the first task's first notice.
  run_->set_observer([hold, first](const Pconversion_task& task) {
    if (media_source_first_file(task->source()) != first || hold->taken.exchange(true)) return;
    hold->held = true;
    hold->release.WaitFor(60000);
  });
  struct TLet {
    std::shared_ptr<THold> hold;
    ~TLet() { hold->release.SetEvent(); }
  } let{hold};
  run_->add_paths({first});
  ASSERT_TRUE(zuv::testing::eventually([&] { return hold->held.load(); }, std::chrono::seconds(20)));

  run_->add_paths({files_ / "Papers", files_ / "missing.mkv"});
  const std::string papers = "The folder " + (files_ / "Papers") + " holds no video file";
  const auto logged = [&] {
    const auto events = root_events();
    return std::find(events.begin(), events.end(), std::make_pair(zuv::Tlog_kind::LK_WARNING, papers)) != events.end();
  };
  EXPECT_FALSE(logged());
  EXPECT_EQ(run_->not_taken_notices(), 0u);

  hold->release.SetEvent();
  ASSERT_TRUE(run_->wait_until([&] { return run_->not_taken_notices() > 0; }, 20000));
  EXPECT_TRUE(logged());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {files_ / "Papers", papers},
      {files_ / "missing.mkv", files_ / "missing.mkv does not exist"},
  };
  EXPECT_EQ(run_->not_taken(), expected);
  run_->session()->wait_for_additions();
  EXPECT_EQ(run_->not_taken_notices(), 1u);
  ASSERT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks().front()->source().display_title, "first");
}

// A set of parts given by its folder (or part by part) is one source named
// by the set's stem, whose length is that of every part joined.
TEST_F(Session, ASetOfPartsIsOneSourceNamedByItsStemWithTheLengthOfAllItsParts) {
  const std::vector<std::string> parts = {put("Set/name.001.ts"), put("Set/name.002.ts"), put("Set/name.003.ts")};
  run_->add_paths({files_ / "Set"});
  run_->add_paths({parts[2], parts[1]});
  ASSERT_TRUE(all_in({ts_ready}, 1));
  run_->session()->wait_for_additions();
  ASSERT_EQ(tasks().size(), 1u);
  const Pconversion_task task = tasks().front();
  EXPECT_EQ(task->source().display_title, "name");
  EXPECT_EQ(task->source().medias, parts);
  EXPECT_EQ(task->final_name(), "name");
  // The probe of the joined list says 3 s; each part says 3 s of its own.
  EXPECT_DOUBLE_EQ(task->source_info().format.duration, 9.0);
  EXPECT_DOUBLE_EQ(task->convert_settings().source_duration, 9.0);
  // The second addition gave the set already listed.
  const auto told = run_->not_taken();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(parts[2], std::string("name is in the list already")));
}

// A session that goes while its probes run ends them and waits for them:
// no probe's process, nor the thread that reads it, outlives the session,
// even one that is measuring the parts of a set.
TEST_F(Session, ASessionThatGoesEndsItsProbesAndWaitsForThem) {
  rules({std::string("ffprobe: -show_format -show_error -protocol_whitelist \tsleep:1500\tout:") + kProbeJson +
         "\\n\texit:0"});
  for (const char* set : {"A", "B"})
    for (const char* part : {".001.ts", ".002.ts"}) put(std::string(set) + "/film" + part);
  // A part of a set being measured: an ffprobe of one part's file.
  const auto measuring = [] {
    for (const pid_t pid : zuv::testing::child_processes("ffprobe")) {
      std::ifstream in(zuv::format("/proc/%d/cmdline", static_cast<int32_t>(pid)), std::ios::binary);
      const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (line.find(std::string("-show_format\0-show_error\0-protocol_whitelist", 44)) != std::string::npos)
        return true;
    }
    return false;
  };
  run_->add_paths({files_ / "A", files_ / "B"});
  ASSERT_TRUE(zuv::testing::eventually(measuring));
  run_.reset();
  EXPECT_TRUE(zuv::testing::child_processes("ffprobe").empty());
}

// The target a path added gets: the file's name without its extension, a
// numbered piece's and a set's without its number too, every control
// character dropped.
TEST_F(Session, EachPathAddedIsNamedAsItsFileIsNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // in a folder of their own; the first is added
    std::string target;              // the task's target in the target folder
  };
  const Case cases[] = {
      {"a file", {"clip.mkv"}, "clip.mkv"},
      {"a numbered piece alone", {"film.mp4.001"}, "film.mkv"},
      {"a numbered piece with its first file", {"movie.mp4.001", "movie.mp4"}, "movie.mkv"},
      {"a year for an extension", {"Holiday.2019"}, "Holiday.mkv"},
      {"control characters", {"a\x01" "b\x7F" "\u009F" "c.mkv"}, "abc.mkv"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "named" + std::to_string(i++) + "/";
    for (const std::string& file : c.files) put(folder + file);
    const size_t before = tasks().size();
    run_->add_paths({files_ / (folder + c.files.front())});
    run_->session()->wait_for_additions();
    ASSERT_EQ(tasks().size(), before + 1) << ::testing::PrintToString(run_->not_taken());
    for (const auto& task : tasks()) {
      if (task->source().medias.front().find("/" + folder) == std::string::npos) continue;
      EXPECT_EQ(task->final_path(), out_ + "/" + c.target);
    }
  }
  // No probe is left running when the session goes.
  EXPECT_TRUE(all_in({ts_ready, ts_probe_failed, ts_no_content}, tasks().size()));
}

// A folder of more clips than the descriptor limit lets the program hold:
// each file waiting for its probe holds about one descriptor (its own), the
// files that fit are listed and the others told in the drop's notice, with
// how many and why; no thread ends by an exception and no row stays
// waiting for its probe.
TEST_F(Session, ADropLargerThanTheDescriptorLimitIsListedOrToldAndEveryProbeEnds) {
  // Each thumbnail run connects to its pipe and fails at once, as FFmpeg
  // does with a picture it cannot make.
  rules({"ffmpeg: image2pipe \tconnect\texit:1"});
  constexpr int64_t kFiles = 900;
  constexpr int64_t kRoom = 400;  // descriptors left for waiting files
  std::set<std::string> dropped;
  for (int64_t i = 0; i < kFiles; ++i) dropped.insert(put(zuv::format("many/clip%.4d.mkv", i)));
  // Every file waits: no probe starts until the drop is listed.
  run_->repo()->probe_queue()->Setblocked(true);
  const int64_t base = open_descriptors();
  std::mutex peak_mutex;
  int64_t peak = base;
  const auto sample = [&] {
    const int64_t now = open_descriptors();
    std::lock_guard lock(peak_mutex);
    peak = std::max(peak, now);
  };
  run_->set_observer([&](const Pconversion_task&) { sample(); });
  const auto waiting = [&] {
    const auto list = tasks();
    return std::count_if(list.begin(), list.end(), [](const Pconversion_task& t) {
      return t->state() == ts_new || t->state() == ts_probe_queued || t->state() == ts_probing;
    });
  };
  ::testing::internal::CaptureStderr();
  {
    const TDescriptorLimit limit(base + kDescriptorsKeptFree + kRoom);
    ASSERT_TRUE(limit.ok());
    run_->add_paths({files_ / "many"});
    run_->session()->wait_for_additions();
    sample();
    const int64_t listed = static_cast<int64_t>(tasks().size());
    const int64_t held = waiting();
    EXPECT_EQ(held, listed);
    EXPECT_GE(held, kRoom * 9 / 10);
    {
      std::lock_guard lock(peak_mutex);
      EXPECT_LE(static_cast<double>(peak - base), 1.1 * static_cast<double>(std::max<int64_t>(held, 1)))
          << peak - base << " descriptors for " << held << " waiting files";
    }
    run_->repo()->probe_queue()->Setblocked(false);
    EXPECT_TRUE(run_->wait_until([&] { return waiting() == 0; }, 120000)) << waiting() << " rows still wait";

  }
  run_->set_observer(nullptr);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("ended by an exception"), std::string::npos) << errors;
  for (const auto& [kind, text] : root_events()) EXPECT_EQ(text.find("ended by an exception"), std::string::npos) << text;

  // Every file listed once, or told.
  std::set<std::string> listed;
  for (const auto& task : tasks()) {
    EXPECT_EQ(task->state(), ts_ready) << task->error();
    for (const std::string& path : task->source().medias) {
      EXPECT_TRUE(dropped.count(path)) << path;
      EXPECT_TRUE(listed.insert(path).second) << path;
    }
  }
  const int64_t left = kFiles - static_cast<int64_t>(listed.size());
  ASSERT_GT(left, 0);
  const auto told = run_->not_taken();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(dropped.count(told[0].first)) << told[0].first;
  EXPECT_FALSE(listed.count(told[0].first)) << told[0].first;
  EXPECT_EQ(told[0].second, zuv::format("%d files were not added, %s the first of them: the program may keep only %d "
                                        "files open at once, and the files listed take them; add the others again "
                                        "once some of these are converted or removed",
                                        left, told[0].first, base + kDescriptorsKeptFree + kRoom));
}

// A source on a stick: its file is held while its row waits and converts,
// and let go once the conversion completed, so the stick can be ejected
// while the row is still listed (the task's log says so). Started again once
// the stick is back, the row converts the file again when it is the one
// added, and refuses the file that replaced it.
TEST_F(Session, AStickCanBeEjectedOnceItsSourceIsConvertedAndTheRowConvertsAgainOnlyTheSameFile) {
  set("output_overwrite", eoverwrite_mode::always);
  const std::string backing = tmp_ / "back", mount = tmp_ / "stick";
  std::optional<zuv::testing::TFuseFolder> stick;
  stick.emplace(backing, mount);
  if (!stick->mounted()) GTEST_SKIP() << stick->why();
  const std::string path = mount + "/film.mkv";
  ASSERT_TRUE(zuv::testing::write_file(path, "the film"));
  const Pconversion_task task = run_->add(file_source({path}, "film"));
  ASSERT_TRUE(task);
  ASSERT_TRUE(all_in({ts_ready}, 1));
  // Held: the stick is busy.
  EXPECT_EQ(stick->unmount_now(), EBUSY);
  ASSERT_TRUE(run_->session()->start_task(task->hash()).ok());
  ASSERT_TRUE(all_in({ts_completed, ts_stopped, ts_finalise_failed}, 1, 60000));
  ASSERT_EQ(task->state(), ts_completed) << task->error();
  EXPECT_EQ(stick->unmount_now(), 0);
  EXPECT_EQ(tasks(), std::vector<Pconversion_task>{task});
  const auto events = event_texts(std::dynamic_pointer_cast<zuv::IObjectWithLog>(task)->Getlog_group());
  const auto logged = [&](const std::string& text) {
    return std::find(events.begin(), events.end(), text) != events.end();
  };
  EXPECT_TRUE(logged("The source's files are held open until its conversion ends (1):\n" + path))
      << ::testing::PrintToString(events);
  stick.reset();

  struct Case {
    const char* what;
    std::function<void()> change;  // of the backing folder, while the stick is out
    ETaskState state;
    std::string error;
  };
  const Case cases[] = {
      {"the same file", [] {}, ts_completed, ""},
      {"another file in its place",
       [&] {
         ASSERT_TRUE(zuv::testing::write_file(backing + "/new.mkv", "the film"));
         ASSERT_EQ(::rename((backing + "/new.mkv").c_str(), (backing + "/film.mkv").c_str()), 0);
       },
       ts_stopped, "Conversion not started: " + path + " was replaced since it was added: add it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    stick.emplace(backing, mount);
    ASSERT_TRUE(stick->mounted()) << stick->why();
    ASSERT_TRUE(run_->session()->reset_task(task->hash()).ok());
    ASSERT_TRUE(run_->session()->start_task(task->hash()).ok());
    ASSERT_TRUE(all_in({ts_completed, ts_stopped, ts_finalise_failed}, 1, 60000));
    EXPECT_EQ(task->state(), c.state) << task->error();
    EXPECT_EQ(c.error.empty() ? std::string() : task->error(), c.error);
    if (c.error.empty()) {
      const auto again = event_texts(std::dynamic_pointer_cast<zuv::IObjectWithLog>(task)->Getlog_group());
      EXPECT_NE(std::find(again.begin(), again.end(),
                          "The source's files are held open again until its conversion ends (1):\n" + path),
                again.end());
    }
    // Let go again, either way.
    EXPECT_EQ(stick->unmount_now(), 0);
    stick.reset();
  }
}

// A file of a source that the program found itself (a part of a set, a VOB
// file of a DVD title) and that links out of its folder is neither read nor
// left out: its source is refused whole, and the notice of the addition says
// which file and why. A link that stays in its folder is a part like any.
TEST_F(Session, AFileOfASourceThatLinksOutOfItsFolderRefusesTheWholeSource) {
  const std::string secret = put("private/holiday.ts");
  for (const char* f : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"}) put(std::string("MyDVD/VIDEO_TS/") + f);
  put("Added/set.ts");
  put("Dropped/film.001.ts");
  fs::create_symlink(secret, files_ / "Added/set.ts.1");
  fs::create_symlink(secret, files_ / "Dropped/film.002.ts");
  fs::create_symlink(secret, files_ / "MyDVD/VIDEO_TS/VTS_01_2.VOB");
  struct Case {
    const char* what;
    std::string added;
    std::string told;    // the path the notice names
    std::string name;    // of the source refused
    std::string link;    // the file that links out
    std::string folder;  // the folder it leads out of
  };
  const Case cases[] = {
      {"a set added by its first part", files_ / "Added/set.ts", files_ / "Added/set.ts", "set",
       files_ / "Added/set.ts.1", files_ / "Added"},
      {"a set in a dropped folder", files_ / "Dropped", files_ / "Dropped/film.001.ts", "film",
       files_ / "Dropped/film.002.ts", files_ / "Dropped"},
      {"a DVD title", files_ / "MyDVD", files_ / "MyDVD", "MyDVD - DVD title #1",
       files_ / "MyDVD/VIDEO_TS/VTS_01_2.VOB", files_ / "MyDVD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_->add_paths({c.added});
    run_->session()->wait_for_additions();
    const std::string why =
        c.link + " leads out of the folder " + c.folder + ": links that lead out of it are not followed";
    const auto told =
        std::make_pair(c.told, c.name + " cannot be analysed: source validation failed. Details follow: " + why);
    ASSERT_TRUE(told_of(told));
    const auto all = tasks();
    const auto task = std::find_if(all.begin(), all.end(), [&](const Pconversion_task& t) {
      return t->source().display_title == c.name;
    });
    ASSERT_NE(task, all.end());
    EXPECT_EQ((*task)->state(), ts_invalid);
    EXPECT_NE((*task)->error().find(why), std::string::npos) << (*task)->error();
    // A task refused as it is made has no id: the list holds one at a time.
    run_->session()->remove_task(*task, false);
  }
  // A part that links to a file in its folder is a part.
  const std::string kept = put("Within/set.ts");
  put("Within/part.bin");
  fs::create_symlink(files_ / "Within/part.bin", files_ / "Within/set.ts.1");
  run_->add_paths({kept});
  ASSERT_TRUE(run_->wait_until(
      [&] {
        for (const auto& t : tasks())
          if (t->source().medias == std::vector<std::string>{kept, files_ / "Within/set.ts.1"})
            return t->state() == ts_ready;
        return false;
      },
      20000));
}

// Another user keeps switching where a shared path leads while the user
// drops a folder below it and converts it. Through a link of theirs the
// folder is refused, with the link named; folders they swap by renaming
// give the rows and the outputs of one folder alone, the one held when it
// was dropped, however often the path turned to the other meanwhile.
TEST_F(Session, ADroppedFolderIsTheFolderThatWasDroppedWhereverItsPathLeadsLater) {
  if (const std::string missing = zuv::testing::other_user_missing(); !missing.empty()) GTEST_SKIP() << missing;
  // Each probe and each conversion reads the file it is handed: its length
  // tells which folder it lies in.
  rules({"ffprobe: -of json \tprobe\texit:0",
         "ffmpeg: -loglevel \tout:[info] frame= 75 time=00:00:03.00 speed=2x\\n\tmedia:input\texit:0"});
  const zuv::testing::TempDir shared(zuv::testing::ETempDirAccess::shared);
  const std::vector<std::string> names = {"a.mkv", "b.mkv", "c.mkv", "d.mkv", "e.mkv", "f.mkv"};
  // A folder "private" of these videos, each of `seconds`.
  const auto videos = [&](const std::string& folder, double seconds) {
    fs::create_directories(folder + "/private");
    for (const std::string& name : names)
      std::ofstream(folder + "/private/" + name, std::ios::binary) << fake_media(seconds);
  };
  struct Case {
    const char* what;
    std::string group;                  // the other user's folder on the way
    std::vector<std::string> switcher;  // what the other user runs
    double mine, theirs;                // the lengths of the two folders' videos
    bool refused;
  };
  const std::string tools = PELLORA_TEST_TOOLS_DIR;
  const Case cases[] = {
      {"a link of theirs", shared / "links",
       {tools + "/flip_paths", "link", shared / "links/x", tmp_ / "mine", shared / "links/theirs"}, 2, 5, true},
      {"folders of theirs", shared / "folders",
       {tools + "/flip_paths", "exchange", shared / "folders/x", shared / "folders/y"}, 2, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    other_users_folder(c.group);
    if (c.refused) {
      videos(tmp_ / "mine", c.mine);
      videos(c.group + "/theirs", c.theirs);
    } else {
      videos(c.group + "/x", c.mine);
      videos(c.group + "/y", c.theirs);
      for (const char* folder : {"/x", "/y"}) {
        other_users_folder(c.group + folder);
        other_users_folder(c.group + folder + "/private");
      }
    }
    const std::string dropped = c.group + "/x/private";
    const TOtherUsersProgram switcher(c.switcher, "flipping");
    ASSERT_TRUE(switcher.ready());
    const size_t told = run_->not_taken().size();
    run_->add_paths({dropped});
    run_->session()->wait_for_additions();
    std::vector<Pconversion_task> rows;
    for (const auto& task : tasks())
      if (media_source_first_file(task->source()).rfind(c.group + "/", 0) == 0) rows.push_back(task);
    if (c.refused) {
      EXPECT_TRUE(rows.empty());
      const auto not_taken = run_->not_taken();
      ASSERT_EQ(not_taken.size(), told + 1);
      EXPECT_EQ(not_taken.back(), std::make_pair(dropped, dropped + " is reached through " + c.group +
                                                              "/x, a link of another user: such links are not "
                                                              "followed to a folder"));
      continue;
    }
    EXPECT_EQ(run_->not_taken().size(), told) << ::testing::PrintToString(run_->not_taken());
    ASSERT_EQ(rows.size(), names.size());
    ASSERT_TRUE(run_->wait_until(
        [&] {
          return std::none_of(rows.begin(), rows.end(), [](const Pconversion_task& t) {
            return t->state() == ts_new || t->state() == ts_probe_queued || t->state() == ts_probing;
          });
        },
        30000));
    // One folder's length: the folder the path led to at the drop.
    const double seconds = rows.front()->source_info().format.duration;
    EXPECT_TRUE(seconds == c.mine || seconds == c.theirs) << seconds;
    std::vector<std::string> shown;
    for (const auto& task : rows) {
      SCOPED_TRACE(media_source_first_file(task->source()));
      shown.push_back(media_source_first_file(task->source()));
      ASSERT_EQ(task->state(), ts_ready) << task->error();
      EXPECT_EQ(task->source_info().format.duration, seconds);
      ASSERT_TRUE(task->start_convert().ok());
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(dropped + "/" + name);
    EXPECT_EQ(shown, expected);
    ASSERT_TRUE(run_->wait_until(
        [&] {
          return std::all_of(rows.begin(), rows.end(), [](const Pconversion_task& t) {
            return t->state() == ts_completed || t->state() == ts_stopped || t->state() == ts_finalise_failed;
          });
        },
        60000));
    for (const auto& task : rows) {
      SCOPED_TRACE(media_source_first_file(task->source()));
      EXPECT_EQ(task->state(), ts_completed) << task->error();
      EXPECT_EQ(fake_seconds(task->final_path()), seconds);
    }
  }
}

// A Blu-ray converts from the disc folder that was added, which FFmpeg is
// handed, never from a folder at its path; a stream of it replaced since it
// was added stops the conversion before FFmpeg starts, and a stream that
// leads out of the disc's folder refuses the disc, saying which and why.
TEST_F(Session, ABlurayConvertsAsAddedOrIsRefused) {
  const std::string secret = put("private/holiday.m2ts");
  const auto disc = [&](const std::string& name) {
    put(name + "/BDMV/index.bdmv");
    put(name + "/BDMV/MovieObject.bdmv");
    put(name + "/BDMV/STREAM/00001.m2ts", "stream");
    return files_ / name;
  };
  const std::string kept = disc("Kept"), swapped = disc("Swapped"), out = disc("Out");
  fs::create_symlink(secret, out + "/BDMV/STREAM/00002.m2ts");
  std::vector<std::string> first;
  for (const std::string& root : {kept, swapped, out})
    first.push_back("ffprobe: -i bluray:" + root + " -hide_banner \tout:" + kFilmScan);
  // A run that would read a disc at its path fails.
  first.push_back("ffmpeg: -i bluray:" + files_.path() + "\texit:1");
  rules(first);
  run_->add_paths({kept, swapped});
  ASSERT_TRUE(all_in({ts_ready}, 2));
  put("Swapped/BDMV/STREAM/new.m2ts", "STREAM");
  fs::rename(swapped + "/BDMV/STREAM/new.m2ts", swapped + "/BDMV/STREAM/00001.m2ts");
  for (const auto& task : tasks()) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(all_in({ts_completed, ts_stopped, ts_finalise_failed}, 2, 60000));
  std::map<std::string, Pconversion_task> by_title;
  for (const auto& task : tasks()) by_title[task->source().display_title] = task;
  ASSERT_EQ(by_title.count("Kept playlist #800"), 1u);
  ASSERT_EQ(by_title.count("Swapped playlist #800"), 1u);
  EXPECT_EQ(by_title["Kept playlist #800"]->state(), ts_completed) << by_title["Kept playlist #800"]->error();
  EXPECT_EQ(by_title["Swapped playlist #800"]->state(), ts_stopped);
  EXPECT_EQ(by_title["Swapped playlist #800"]->error(),
            "Conversion not started: " + swapped +
                "/BDMV/STREAM/00001.m2ts was replaced since it was added: add it again");

  run_->add_paths({out});
  const auto told =
      std::make_pair(out, "Out playlist #800 cannot be analysed: source validation failed. Details follow: " + out +
                              "/BDMV/STREAM/00002.m2ts leads out of the folder " + out +
                              ": links that lead out of it are not followed");
  ASSERT_TRUE(told_of(told));
}

// The owner of a video in a shared folder rewrites it to the same size and
// sets its times back: the end of a conversion that read it says that the
// source changed, and a task restored from the records of its add is
// refused, however alike the file looks.
TEST_F(Session, ARewriteByItsOwnerWithItsTimeSetBackIsSeen) {
  if (const std::string missing = zuv::testing::other_user_missing(); !missing.empty()) GTEST_SKIP() << missing;
  const zuv::testing::TempDir shared(zuv::testing::ETempDirAccess::shared);
  other_users_folder(shared / "theirs");
  const auto video = [&](const std::string& name) {
    const std::string path = shared / ("theirs/" + name);
    std::ofstream(path, std::ios::binary) << "source";
    EXPECT_EQ(::lchown(path.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
    return path;
  };
  // As its owner: other bytes of the same size, the times of before; again
  // until the change time shows it (file times tick coarsely).
  const auto rewrite = [](const std::string& path) {
    struct stat was {};
    if (::stat(path.c_str(), &was) != 0) return false;
    return zuv::testing::eventually([&] {
      const auto done = zuv::testing::run_program(zuv::testing::as_other_user(
          {"/bin/sh", "-c",
           "cp -p \"$1\" \"$1.was\" && printf S | dd of=\"$1\" bs=1 conv=notrunc status=none && "
           "touch -r \"$1.was\" \"$1\" && rm \"$1.was\"",
           "rewrite", path}));
      struct stat now {};
      return done.code == 0 && ::stat(path.c_str(), &now) == 0 && now.st_size == was.st_size &&
             now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec &&
             (now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec);
    });
  };
  const std::string during = video("during.mkv"), later = video("later.mkv");
  run_->add_paths({during, later});
  ASSERT_TRUE(all_in({ts_ready}, 2));
  Pconversion_task converted, restored_from;
  for (const auto& task : tasks())
    (media_source_first_file(task->source()) == during ? converted : restored_from) = task;
  ASSERT_TRUE(converted && restored_from);

  std::atomic<bool> rewritten{false};
  run_->set_observer([&](const Pconversion_task& task) {
    if (task == converted && task->state() == ts_converting && !rewritten.exchange(true)) {
      EXPECT_TRUE(rewrite(during));
    }
  });
  ASSERT_TRUE(converted->start_convert().ok());
  ASSERT_TRUE(run_->wait_until([&] { return converted->state() == ts_completed || converted->state() == ts_stopped; },
                               60000));
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(converted->state(), ts_completed) << converted->error();
  EXPECT_EQ(converted->note().rfind("during.mkv changed while it was converted: the output holds the ", 0), 0u)
      << converted->note();

  ASSERT_TRUE(rewrite(later));
  const Pconversion_task restored = conversion_task_from_cache(run_->repo(), restored_from->meta_path());
  ASSERT_EQ(restored->state(), ts_ready);
  ASSERT_TRUE(restored->start_convert().ok());
  ASSERT_TRUE(zuv::testing::eventually([&] { return restored->state() == ts_stopped; }, std::chrono::seconds(60)));
  EXPECT_EQ(restored->error(), "Conversion not started: " + later + " was changed since it was added: add it again");
}

TEST_F(Session, ATakenTargetIsDecidedByOneCallPerChoice) {
  set("output_overwrite", eoverwrite_mode::ask);
  const std::string elsewhere = tmp_ / "elsewhere.mkv";
  struct Case {
    std::string title;
    ETargetChoice choice;
    std::string chosen;       // for target_chosen; "source": the task's own file
    bool done;                // the call carried the choice out
    ETaskState state;            // the task's state afterwards
    std::string final_file;   // where the output ends (a name in the target folder), or empty
  };
  // What the fake engine converts a source to.
  const std::string output = "FAKEMEDIA 3 video:hevc,audio:aac\n" + std::string(4096, 'm') + "\nEND\n";
  const Case cases[] = {
      {"renamed", ETargetChoice::target_new_name, "", true, ts_completed, "renamed(1).mkv"},
      {"replaced", ETargetChoice::target_overwrite, "", true, ts_completed, "replaced.mkv"},
      {"moved", ETargetChoice::target_chosen, elsewhere, true, ts_completed, elsewhere},
      {"kept", ETargetChoice::target_chosen, "source", false, ts_finalising, ""},
      {"given up", ETargetChoice::target_give_up, "", true, ts_finalise_failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string source_path = put(c.title + ".mkv", "source");
    const std::string target = out_ + "/" + c.title + ".mkv";
    std::ofstream(target) << "old";
    const size_t asked = run_->target_conflicts().size();
    const Pconversion_task task = run_->add(file_source({source_path}, c.title));
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(run_->wait_until([&] { return task->state() == ts_ready; }, 20000));
    ASSERT_TRUE(task->start_convert().ok());
    // Converted, then finalised by the session: the target is taken, the
    // session's client is asked.
    ASSERT_TRUE(run_->wait_until([&] { return run_->target_conflicts().size() > asked; }, 20000));
    const TTargetConflictNotice question = run_->target_conflicts().back();
    ASSERT_EQ(question.task, task);
    EXPECT_EQ(task->state(), ts_finalising);
    const std::string working = question.working;
    EXPECT_EQ(working, task->working_output_path());
    EXPECT_EQ(question.target, target);

    TTargetConflict conflict = open_target_conflict(task, working, question.target, true);
    EXPECT_TRUE(conflict.target_exists);
    EXPECT_EQ(conflict.new_name, out_ + "/" + c.title + "(1).mkv");
    // Held for the task while the user is asked, by no file in the folder.
    EXPECT_FALSE(fs::exists(conflict.new_name));
    const std::string chosen = c.chosen == "source" ? source_path : c.chosen;
    EXPECT_EQ(resolve_target_conflict(conflict, c.choice, chosen).ok(), c.done);
    close_target_conflict(conflict);
    ASSERT_TRUE(run_->wait_until([&] { return task->state() == c.state; }, 5000));
    EXPECT_EQ(bytes_of(source_path), "source");
    if (!c.final_file.empty()) {
      const std::string final_path = c.final_file[0] == '/' ? c.final_file : out_ + "/" + c.final_file;
      EXPECT_EQ(task->final_path(), final_path);
      EXPECT_EQ(bytes_of(final_path), output);
      EXPECT_FALSE(fs::exists(working));
    } else if (c.state == ts_finalise_failed) {
      // Given up: the converted file waits under its working name.
      EXPECT_EQ(bytes_of(working), output);
    } else {
      EXPECT_EQ(bytes_of(working), output);
    }
    if (c.choice != ETargetChoice::target_overwrite) {
      EXPECT_EQ(bytes_of(target), "old");
    }
    if (c.choice != ETargetChoice::target_new_name) {
      EXPECT_FALSE(fs::exists(conflict.new_name));
    }
    // Undecided: giving up, the client's answer, still ends the finalisation.
    if (!c.done) {
      EXPECT_TRUE(question.answer(ETargetChoice::target_give_up, {}).ok());
      EXPECT_TRUE(run_->wait_until([&] { return task->state() == ts_finalise_failed; }, 5000));
      EXPECT_EQ(bytes_of(working), output);
    }
  }
}

// A conversion whose output is still to be moved is work under way: the
// close question counts it, and the idle notice waits for it.
TEST_F(Session, AFinalisationUnderWayIsRunningWork) {
  set("output_overwrite", eoverwrite_mode::ask);
  const std::string source = put("asked.mkv", "source");
  std::ofstream(out_ + "/asked.mkv") << "old";
  const Pconversion_task task = run_->add(file_source({source}, "asked"));
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(run_->wait_until([&] { return task->state() == ts_ready; }, 20000));
  ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(run_->wait_until([&] { return !run_->target_conflicts().empty(); }, 20000));
  ASSERT_EQ(task->state(), ts_finalising);
  EXPECT_TRUE(run_->session()->conversions_running());
  EXPECT_FALSE(run_->session()->idle());
  // The state of the task at each idle notice: only once it has completed.
  auto at_idle = std::make_shared<std::vector<ETaskState>>();
  auto lock = std::make_shared<std::mutex>();
  run_->set_idle_observer([task, at_idle, lock] {
    std::lock_guard held(*lock);
    at_idle->push_back(task->state());
  });
  run_->session()->cancel_all();  // closing while the question waits
  EXPECT_FALSE(run_->session()->idle());
  ASSERT_TRUE(run_->target_conflicts().front().answer(ETargetChoice::target_new_name, {}).ok());
  EXPECT_TRUE(run_->wait_until([&] { return task->state() == ts_completed; }, 5000));
  EXPECT_FALSE(run_->session()->conversions_running());
  EXPECT_TRUE(run_->cancel_all(5000));
  run_->set_idle_observer(nullptr);
  std::lock_guard held(*lock);
  ASSERT_FALSE(at_idle->empty());
  for (const ETaskState state : *at_idle) EXPECT_EQ(state, ts_completed);
}

// A task that answers the session's commands as the test says and records
// what it was asked.
class TCommandedTask final : public TStubTask {
public:
  TCommandedTask(ETaskState state, bool answer) : TStubTask("commanded", state), answer_(answer) {
    settings_.final_name = "Film";
    settings_.source_duration = 600;
    settings_.profile = econvert_profiles::mp4_safe;
    settings_.out_videos.push_back({});
  }
  zuv::TResult start_convert() override { return answered("start"); }
  zuv::TResult stop_convert() override { return answered("stop"); }
  zuv::TResult reset_convert() override { return answered("reset"); }
  zuv::TResult start_finalize() override { return answered("finalize"); }
  zuv::TResult Setfinal_name(const std::string& name) override { return answered("name " + name); }
  std::string final_name() override { return settings_.final_name; }
  TFFconv_settings convert_settings() override { return settings_; }
  bool apply_profile_defaults(TFFconv_settings& settings, bool with_outputs, bool store) override {
    asked(std::string("defaults") + (with_outputs ? " with outputs" : "") + (store ? " stored" : ""));
    settings.final_ext = ".defaults";
    return true;
  }
  zuv::TResult store_settings(const TFFconv_settings& settings, bool save) override {
    settings_ = settings;
    return answered(save ? "store saved" : "store");
  }

  std::vector<std::string> asks;
  TFFconv_settings settings_;

private:
  bool asked(const std::string& what) {
    asks.push_back(what);
    return answer_;
  }
  // A refusal says what was refused.
  zuv::TResult answered(const std::string& what) {
    return asked(what) ? zuv::TResult::success() : zuv::TResult::failure("the task refused: " + what);
  }
  bool answer_;
};

// Every change a window makes is a command of the session by the task's id:
// it reaches the task of that id only, in a state that allows it, and answers
// why it did nothing: the task's own refusal as the task gave it, or the
// session's, naming the state that refused it.
TEST_F(Session, CommandsReachTheTaskOfTheirIdAndSayWhyTheyDidNothing) {
  using TCommand = std::function<zuv::TResult(IConversionSession&, const std::string&)>;
  const TCommand start = [](IConversionSession& s, const std::string& id) { return s.start_task(id); };
  const TCommand stop = [](IConversionSession& s, const std::string& id) { return s.stop_task(id); };
  const TCommand reset = [](IConversionSession& s, const std::string& id) { return s.reset_task(id); };
  const TCommand finalize = [](IConversionSession& s, const std::string& id) { return s.finalize_task(id); };
  const TCommand rename = [](IConversionSession& s, const std::string& id) { return s.rename_task(id, "Trip"); };
  const TCommand profile = [](IConversionSession& s, const std::string& id) {
    return s.apply_task_profile(id, econvert_profiles::mp3_audio);
  };
  const TCommand preset = [](IConversionSession& s, const std::string& id) {
    return s.set_task_setting(id, {.kind = TTaskSetting::EKind::preset, .value = 1});
  };
  const TCommand kept_preset = [](IConversionSession& s, const std::string& id) {
    return s.set_task_setting(id, {.kind = TTaskSetting::EKind::preset, .value = 0});
  };
  struct Case {
    const char* name;
    const TCommand* command;
    ETaskState state;
    bool answer;                    // of the task
    const char* id;                 // the command's
    std::string reason;             // of the command; empty: done
    std::vector<std::string> asks;  // of the task
  };
  const std::vector<std::string> none;
  const std::string gone = "The conversion is no longer in the list";
  const Case cases[] = {
      {"start", &start, ts_ready, true, "commanded", "", {"start"}},
      {"start refused", &start, ts_ready, false, "commanded", "the task refused: start", {"start"}},
      {"start of another id", &start, ts_ready, true, "other", gone, none},
      {"start without an id", &start, ts_ready, true, "", gone, none},
      {"stop", &stop, ts_converting, true, "commanded", "", {"stop"}},
      {"stop of nothing", &stop, ts_ready, false, "commanded", "the task refused: stop", {"stop"}},
      {"reset", &reset, ts_stopped, true, "commanded", "", {"reset"}},
      {"finalise", &finalize, ts_finalise_failed, true, "commanded", "", {"finalize"}},
      {"finalise refused", &finalize, ts_finalise_failed, false, "commanded", "the task refused: finalize",
       {"finalize"}},
      {"rename", &rename, ts_completed, true, "commanded", "", {"name Trip"}},
      {"rename to a taken name", &rename, ts_completed, false, "commanded", "the task refused: name Trip",
       {"name Trip"}},
      {"rename while converting", &rename, ts_converting, true, "commanded",
       "\"Film\" cannot change its target name now: it is being converted", none},
      {"profile", &profile, ts_ready, true, "commanded", "", {"defaults with outputs", "store saved", "reset"}},
      {"profile while finalising", &profile, ts_finalising, true, "commanded",
       "\"Film\" cannot change its profile now: its converted file is being finalised", none},
      {"profile not saved", &profile, ts_ready, false, "commanded", "the task refused: store saved",
       {"defaults with outputs", "store saved", "reset"}},
      {"preset", &preset, ts_stopped, true, "commanded", "", {"store saved"}},
      {"preset while queued", &preset, ts_convert_queued, true, "commanded",
       "\"Film\" cannot change its settings now: it waits to be converted", none},
      {"preset in force", &kept_preset, ts_ready, true, "commanded",
       "The settings of the conversion do not take this value", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = std::make_shared<TCommandedTask>(c.state, c.answer);
    ASSERT_TRUE(run_->repo()->engine()->task_factory()->add_task(task));
    const zuv::TResult result = (*c.command)(*run_->session(), c.id);
    EXPECT_EQ(result.ok(), c.reason.empty());
    EXPECT_EQ(result.reason(), c.reason);
    EXPECT_EQ(task->asks, c.asks);
    run_->session()->remove_task(task, false);
  }
}

// A command a task refuses answers the reason where it was decided: the
// state the task was in, what there was to convert, the target that is
// taken, the move that failed with the system's error, the file that went.
TEST_F(Session, EachRefusedCommandSaysTheReasonDecidedForIt) {
  const auto ready_task = [&](const std::string& title) {
    const Pconversion_task task = run_->add(file_source({put(title + ".mkv", "source")}, title));
    EXPECT_TRUE(task && run_->wait_until([&] { return task->state() == ts_ready; }, 20000)) << title;
    return task;
  };
  const auto completed_task = [&](const std::string& title) {
    const Pconversion_task task = ready_task(title);
    EXPECT_TRUE(task && run_->session()->start_task(task->hash()).ok()) << title;
    EXPECT_TRUE(task && run_->wait_until([&] { return task->state() == ts_completed; }, 20000)) << title;
    return task;
  };
  const Pconversion_task ready = ready_task("ready");
  const Pconversion_task done = completed_task("done");
  const Pconversion_task other = completed_task("other");
  // Nothing of its source is to be converted.
  const Pconversion_task empty = ready_task("empty");
  ASSERT_TRUE(ready && done && other && empty);
  TFFconv_settings nothing = empty->convert_settings();
  nothing.out_videos.clear();
  nothing.out_audios.clear();
  nothing.out_stts.clear();
  ASSERT_TRUE(empty->store_settings(nothing, false).ok());
  // Given up at the question about its taken target: the converted file
  // waits under its working name, which then goes.
  set("output_overwrite", eoverwrite_mode::ask);
  std::ofstream(out_ + "/kept.mkv") << "old";
  const size_t asked = run_->target_conflicts().size();
  const Pconversion_task kept = ready_task("kept");
  ASSERT_TRUE(kept && run_->session()->start_task(kept->hash()).ok());
  ASSERT_TRUE(run_->wait_until([&] { return run_->target_conflicts().size() > asked; }, 20000));
  ASSERT_TRUE(run_->target_conflicts().back().answer(ETargetChoice::target_give_up, {}).ok());
  ASSERT_TRUE(run_->wait_until([&] { return kept->state() == ts_finalise_failed; }, 5000));
  const std::string working = kept->working_output_path();
  ASSERT_TRUE(fs::remove(working));
  std::ofstream(out_ + "/theirs.mkv") << "theirs";

  using TCommand = std::function<zuv::TResult(IConversionSession&, const std::string&)>;
  struct Case {
    const char* name;
    Pconversion_task task;
    TCommand command;
    std::string reason;
    int error_code;
  };
  const auto rename_to = [](std::string name) {
    return [name](IConversionSession& s, const std::string& id) { return s.rename_task(id, name); };
  };
  const TCommand start = [](IConversionSession& s, const std::string& id) { return s.start_task(id); };
  const TCommand stop = [](IConversionSession& s, const std::string& id) { return s.stop_task(id); };
  const TCommand finalize = [](IConversionSession& s, const std::string& id) { return s.finalize_task(id); };
  const Case cases[] = {
      {"start of a completed task", done, start, "\"done\" cannot start converting now: it is completed", 0},
      {"stop of a task that never ran", ready, stop, "\"ready\" cannot stop its conversion now: it is ready to convert",
       0},
      {"stop of a run that ended", done, stop, "\"done\" cannot stop its conversion now: it is completed", 0},
      {"finalisation of a task not converted", ready, finalize,
       "\"ready\" cannot be finalised now: it is ready to convert", 0},
      {"start with nothing to convert", empty, start,
       "Conversion not started: no stream of the source is to be converted", 0},
      {"rename to another task's target", done, rename_to("other"),
       "The target file cannot be renamed: \"" + out_ + "/other.mkv\" is the target of another conversion", EEXIST},
      {"rename onto a file that is there", done, rename_to("theirs"),
       "The target file cannot be renamed: renameat2() failed: 17 (File exists): \"" + out_ + "/done.mkv\" -> \"" +
           out_ + "/theirs.mkv\"",
       EEXIST},
      {"finalisation again of a file that went", kept, finalize,
       "Cannot finalise again: the converted file \"" + fs::path(working).filename().string() +
           "\" is gone or was replaced",
       ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ETaskState before = c.task->state();
    const zuv::TResult result = c.command(*run_->session(), c.task->hash());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.reason(), c.reason);
    EXPECT_EQ(result.error_code(), c.error_code);
    // A refusal changes nothing, but for the start that found nothing to
    // convert: the task stopped with that reason.
    if (c.task == empty) {
      EXPECT_EQ(c.task->state(), ts_stopped);
      EXPECT_EQ(c.task->error(), c.reason);
    } else {
      EXPECT_EQ(c.task->state(), before);
    }
  }
  EXPECT_EQ(done->final_path(), out_ + "/done.mkv");
  EXPECT_EQ(bytes_of(out_ + "/theirs.mkv"), "theirs");
}

TEST_F(Session, CancellingEndsInOneIdleNotice) {
  // Conversions that would run for a minute.
  rules({"ffmpeg: -loglevel \tout:[info] frame= 1 time=00:00:00.04 speed=1x\\n\tsleep:60000\texit:0"});
  // Nothing to stop: idle at once.
  EXPECT_TRUE(run_->cancel_all(5000));
  std::vector<Pconversion_task> list;
  for (const char* title : {"one", "two"}) list.push_back(run_->add(file_source({put(std::string(title) + ".mkv")}, title)));
  ASSERT_TRUE(all_in({ts_ready}, 2));
  for (const auto& task : list) ASSERT_TRUE(task->start_convert().ok());
  ASSERT_TRUE(all_in({ts_converting}, 2));
  EXPECT_TRUE(run_->session()->conversions_running());
  EXPECT_FALSE(run_->session()->idle());
  EXPECT_TRUE(run_->cancel_all(10000));
  for (const auto& task : list) EXPECT_EQ(task->state(), ts_stopped);
  EXPECT_TRUE(run_->session()->idle());
}

}  // namespace
}  // namespace pellora
