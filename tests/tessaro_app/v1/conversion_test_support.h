// What the task and repository tests share: a home folder and a settings
// store of their own, a catalogue whose encoders can be made working, an
// owner for tasks made without the engine check, and a client that records
// the task states it is told.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log/log_interfaces.h"
#include "core/process/os_runapp_queue.h"
#include "core/files/path_utils.h"
#include "core/platform/process_launch.h"
#include "core/settings/appsettings_core.h"
#include "core/text/value_conversions.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_owned_task.h"

namespace pellora::testing {

using json = nlohmann::ordered_json;

// Records every state a task reports, in order.
class TRecordingClient : public Iffmpeg_conversion_client {
public:
  // The test may read the lists while notices are still arriving, so each notice is appended under
  // the lock and the readers below hand out copies, not references. The engine state itself is not
  // kept, just the text that came with it.
  void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>&, const std::string& text) override {
    std::lock_guard lock(mutex_);
    prepare_texts_.push_back(text);
  }
  void OnConversionTaskStateChanged(const Pconversion_task& task, const TTaskStatus& status) override {
    std::lock_guard lock(mutex_);
    // The raw pointer serves as the task's identity for the lookups below. It is not dereferenced
    // and does not keep the task alive.
    states_.emplace_back(task.get(), status);
  }

  void OnThumbnailBitmap(const Pconversion_task& task, ethumb_type kind) override {
    std::lock_guard lock(mutex_);
    pictures_.emplace_back(task.get(), kind);
  }

  // Filters the shared list down to one task and keeps the order of arrival. A kind reported twice
  // appears twice, so a test can count repeats.
  std::vector<ethumb_type> pictures_of(const Pconversion_task& task) {
    std::lock_guard lock(mutex_);
    std::vector<ethumb_type> kinds;
    for (const auto& [t, k] : pictures_)
      if (t == task.get()) kinds.push_back(k);
    return kinds;
  }
  // The statuses the task's notices told, in the order of its changes.
  std::vector<TTaskStatus> statuses_of(const Pconversion_task& task) {
    std::lock_guard lock(mutex_);
    std::vector<TTaskStatus> statuses;
    for (const auto& [t, s] : states_)
      if (t == task.get()) statuses.push_back(s);
    // Notices may arrive in another order than the changes they tell of, so the copy is put in the
    // order of the serials: arrivals with serials 2, 1, 3 come out as 1, 2, 3. The stable sort
    // leaves equal serials in order of arrival.
    std::stable_sort(statuses.begin(), statuses.end(),
                     [](const TTaskStatus& a, const TTaskStatus& b) { return a.serial < b.serial; });
    return statuses;
  }
  // Works on the copy from statuses_of and takes no lock of its own. The mutex is not recursive,
  // so holding it here would deadlock in that call.
  std::vector<ETaskState> states_of(const Pconversion_task& task) {
    std::vector<ETaskState> states;
    for (const TTaskStatus& status : statuses_of(task)) states.push_back(status.state);
    return states;
  }
  std::vector<std::string> prepare_texts() {
    std::lock_guard lock(mutex_);
    return prepare_texts_;
  }
  // Counts the state notices of all tasks together. Pictures and prepare texts are left out.
  size_t notices() {
    std::lock_guard lock(mutex_);
    return states_.size();
  }

private:
  // Guards the three lists below, which are touched only with it held.
  std::mutex mutex_;
  std::vector<std::pair<const Iffmpeg_conversion_task*, TTaskStatus>> states_;
  std::vector<std::pair<const Iffmpeg_conversion_task*, ethumb_type>> pictures_;
  std::vector<std::string> prepare_texts_;
};

// The repository's side as a task sees it, without the engine check.
class TTestOwner final : public zuv::TInterfacedObjectWithLog, public Iffmpeg_conversion_task_owner {
public:
  TTestOwner(std::string folder, std::shared_ptr<zuv::IAppSettings> store, TStartStagger::TClock clock)
      : folder_(std::move(folder)), store_(std::move(store)), stagger_(std::move(clock)) {
    zuv::ILogGroupPtr group;
    log_group_init(group, nullptr);
    // The programs are looked up once, when the owner is made. A path is empty when the program is
    // not installed, and tasks are then handed that empty path.
    ffprobe_ = zuv::platform::find_program("ffprobe");
    ffmpeg_ = zuv::platform::find_program("ffmpeg");
    queue_ = zuv::create_run_queue("probe", 2);
    convert_queue_ = zuv::create_run_queue("convert", 0);
  }
  std::string class_name() const override { return "TTestOwner"; }

  std::string working_folder() override { return folder_; }
  std::shared_ptr<zuv::IRunQueue> probe_queue() override { return queue_; }
  std::shared_ptr<zuv::IRunQueue> convert_queue() override { return convert_queue_; }
  std::string ffprobe_path() override { return ffprobe_; }
  std::string ffmpeg_path() override { return ffmpeg_; }
  // The out parameter is written in either case, so a caller's old pointer is replaced by null
  // when there is no client. A test gets that case by resetting client_.
  bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& client) override {
    client = client_;
    return client != nullptr;
  }
  std::shared_ptr<zuv::IAppSettings> settings_store() override { return store_; }
  // Both spacing calls go to the same stagger object, so the time one reports as left follows from
  // the starts the other was asked for, measured on the clock passed to the constructor.
  bool stagger_start(double seconds) override { return stagger_.stagger(seconds); }
  uint32_t start_spacing_left_ms() override { return stagger_.left_ms(); }

  // Public so that a test can read what was recorded, or swap the client and the program paths
  // below before a task asks for them.
  std::shared_ptr<TRecordingClient> client_ = std::make_shared<TRecordingClient>();
  std::string ffprobe_;
  std::string ffmpeg_;

private:
  std::string folder_;
  std::shared_ptr<zuv::IAppSettings> store_;
  std::shared_ptr<zuv::IRunQueue> queue_;
  std::shared_ptr<zuv::IRunQueue> convert_queue_;
  TStartStagger stagger_;
};

// A task that only answers what a test gives it: its state and hash, and
// whether it was cleared or asked to stop.
class TStubTask : public Iffmpeg_conversion_task {
public:
  // Leaves the hash empty and the state at ts_new.
  TStubTask() = default;
  TStubTask(std::string id, ETaskState state) : id_(std::move(id)), state_(state) {}

  // Only the state varies. The stop reason stays at not stopped even after stop_convert was
  // called, so a test that looks for a stop has to read stops_.
  TTaskStatus status() override { return {state_, EconversionStopReason::stop_reason_not_stopped, {}, 0, {}}; }
  tffmpeg_source_info source_info() override { return {}; }
  TMedia_source source() override { return {}; }
  std::string hash() override { return id_; }
  TFFconv_settings convert_settings() override { return {}; }
  void Setconvert_settings(const TFFconv_settings&) override {}
  // Gives null once the adapter's other owners have let it go, as the stub holds it weakly.
  std::shared_ptr<zuv::ITaskGuiAdapter> gui_adapter() override { return row_.lock(); }
  void Setgui_adapter(const std::shared_ptr<zuv::ITaskGuiAdapter>& adapter) override { row_ = adapter; }
  std::string final_name() override { return {}; }
  zuv::TResult Setfinal_name(const std::string&) override { return zuv::TResult::failure("refused by the stub"); }
  std::vector<Tffmpeg_log> convert_logs() override { return {}; }
  int64_t convert_logs_left_out() override { return 0; }
  Tffmpeg_conversion_progress progress() override { return {}; }
  bool get_fatal_convert_error(Tffmpeg_log&, bool) override { return false; }
  zuv::TResult start_convert() override { return zuv::TResult::failure("refused by the stub"); }
  zuv::TResult start_finalize() override { return zuv::TResult::failure("refused by the stub"); }
  // Does nothing here, so an answered conflict leaves no trace in the stub itself. A derived stub
  // can override it to see the outcome, since answer_target_conflict calls it through the object.
  void resolve_finalize_conflict(bool, const std::string&) override {}
  // The claim always granted, plain renames, and the task told.
  zuv::TResult answer_target_conflict(TTargetConflict& conflict, ETargetChoice choice,
                                      const std::string& chosen) override {
    // Supplies the steps that carry_out_choice leaves to its caller. The struct lives in this
    // stack frame and its last function holds this, so both are good only while the call below
    // runs.
    const TConflictAnswer answer{
        [] { return zuv::TResult::success(); },
        [](const std::string& from, const std::string& to, bool replace) {
          // The replace flag picks between two renames: with it the plain one, without it the one
          // that refuses to put the file over an existing target.
          return replace ? zuv::TFile::Rename(from, to) : zuv::TFile::RenameNoReplace(from, to);
        },
        [] {},
        [this](bool accepted, const std::string& path) { resolve_finalize_conflict(accepted, path); }};
    return carry_out_choice(conflict, choice, chosen, &answer);
  }
  void keep_converted_output() override {}
  std::string meta_path() override { return {}; }
  zuv::TResult save_meta() override { return zuv::TResult::failure("A stand-in task saves nothing"); }
  bool load_meta() override { return false; }
  bool delete_meta() override { return false; }
  std::string settings_path() override { return {}; }
  bool settings_from_source(TFFconv_settings&, const TMedia_source&) override { return false; }
  bool apply_profile_defaults(TFFconv_settings&, bool, bool) override { return false; }
  zuv::TResult store_settings(const TFFconv_settings&, bool) override { return zuv::TResult::failure("refused by the stub"); }
  zuv::TResult save_settings() override { return zuv::TResult::failure("A stand-in task saves nothing"); }
  bool load_settings() override { return false; }
  bool delete_settings() override { return false; }
  bool sources_exist() override { return false; }
  bool delete_sources_list() override { return false; }
  std::string working_output_path() override { return {}; }
  std::string report_path() override { return {}; }
  std::string final_path() override { return {}; }
  bool waiting_authorization(std::shared_ptr<zuv::IRunJobAuthorization>&) override { return false; }
  bool get_ffmpeg_format_info(Tffmpeg_format_info&) override { return false; }
  bool get_ffmpeg_streams_info(std::vector<Tffmpeg_stream_info>&) override { return false; }
  bool get_probe_infos(tffmpeg_source_info&) override { return false; }
  bool get_video_resolution(int32_t&, int32_t&) override { return false; }
  // Only notes the call and moves the state to ts_invalid; no file is touched. files_deleted_
  // holds the argument of the latest call, so it means something only once cleared_ is true.
  void clear(bool delete_files) override {
    cleared_ = true;
    files_deleted_ = delete_files;
    state_ = ts_invalid;
  }
  bool start_probe(bool, bool) override { return false; }
  // Counts the request before judging it, so a refused stop shows up too: a stub in ts_new answers
  // with a failure and still has stops_ at 1. The state is left as it was, and a second stop of a
  // converting stub succeeds again.
  zuv::TResult stop_convert() override {
    ++stops_;
    return state_ == ts_convert_queued || state_ == ts_converting ? zuv::TResult::success() : zuv::TResult::failure("refused by the stub");
  }
  zuv::TResult reset_convert() override { return zuv::TResult::failure("refused by the stub"); }
  bool use_probe_thumbnail(bool) override { return false; }
  bool picture_to_bitmap(std::vector<uint8_t>&) override { return false; }
  bool picture_to_bitmap_if_changed(std::vector<uint8_t>&, int32_t&) override { return false; }
  bool start_thumber(const Tthumb_options&) override { return false; }
  std::shared_ptr<IThumber> get_thumber() override { return nullptr; }

  // These fields are public for tests to set and read directly. The state, flags and counter are
  // atomic so that they can be read while another thread calls the stub; the id is a plain string
  // and should be settled before the stub is shared.
  std::string id_;
  std::atomic<ETaskState> state_{ts_new};
  std::atomic<bool> cleared_{false};
  std::atomic<bool> files_deleted_{false};
  std::atomic<int> stops_{0};
  // Held as a task holds its row's adapter: the row's entry holds the task.
  std::weak_ptr<zuv::ITaskGuiAdapter> row_;
};

// The texts of a log group's events, newest last.
// The input a run of `task` reads its source with, as its child's launch
// makes it: each file named by the descriptor the child is handed; the
// reason when there is none.
inline zuv::TResultOf<TSourceInput> run_input(const Pconversion_task& task) { return task_source_input(task); }
// Its arguments alone; empty without an input.
inline std::vector<std::string> run_input_args(const Pconversion_task& task) {
  const zuv::TResultOf<TSourceInput> input = run_input(task);
  // A failed input and one with no arguments look the same here. A test that needs the reason has
  // to call run_input.
  return input.ok() ? input.value().args : std::vector<std::string>();
}

// Walks the group's direct children in their stored order and takes just their texts; events
// nested deeper are not visited. A null group gives an empty list.
inline std::vector<std::string> event_texts(const zuv::ILogGroupPtr& group) {
  std::vector<std::string> texts;
  if (!group) return texts;
  for (const auto& event : group->Getchild_list()) texts.push_back(event->Gettext());
  return texts;
}

// Builds a cached result in the shape that make_working passes to an encoder's load: the codec
// name, then test_set, then an array with one successful test. Only the codec name follows the
// argument; format, resolution, speed and the rest are the same for all encoders.
inline json passed_test(const std::string& codec) {
  json item = {{"format_name", "h264"},       {"codec_name", codec},       {"codec_type", "video"},
               {"encoder_speed", "normal"},   {"hw_flavor", "software"},   {"test_duration", "10"},
               {"video_resolution", "1920x1080"}, {"video_framerate", "30"}, {"cmdline", "-crf 23"},
               {"success", true},             {"speed", 1.0},              {"test_timestamp", 1700000000}};
  json cache = json::object();
  // Indexing creates the codec's object on the way, so the result has the single key path codec,
  // test_set.
  cache[codec]["test_set"] = json::array({item});
  return cache;
}

// A home folder with no settings file, a settings store built as the program
// builds it, and the program's catalogue without an executable (no encoder
// works until a test says so). The clock of the start spacing moves only
// when a test moves it.
class ConversionTest : public ::testing::Test {
protected:
  // The order matters: the home folder is in place before the settings are built, and the store is
  // ready before the owner takes it. A failed assertion ends this method early, yet TearDown still
  // runs; store_ is set before the first assertion, so TearDown can use it.
  void SetUp() override {
    environment_.unset_all();
    saved_home_ = zuv::environment_snapshot().home;
    home_ = tmp_ / "home";
    std::filesystem::create_directory(home_);
    ::setenv("HOME", home_.c_str(), 1);
    // The snapshot is set along with the variable, so code that reads either one finds the
    // temporary home.
    zuv::set_snapshot_home(home_);
    catalogue_ = new_encoder_dictionary();
    catalogue_->init();
    // The catalogue is global to the process. The previous one is kept so that TearDown can put it
    // back for the next test.
    saved_catalogue_ = set_encoder_dictionary(catalogue_);
    store_ = zuv::new_app_settings({});
    ASSERT_TRUE(init_settings(store_));
    ASSERT_EQ(store_->wait_settings_built(10000), zuv::EAppSettingsState::ss_ready) << store_->get_build_error();
    work_ = tmp_ / "work";
    std::filesystem::create_directory(work_);
    // The clock reads now_ at each call, so a test moves time by assigning to now_. It captures
    // this, so the owner must not be asked for the time after the fixture is gone.
    owner_ = std::make_shared<TTestOwner>(work_, store_, [this] { return now_; });
  }
  void TearDown() override {
    // The owner goes first because it shares the store that is cleared next. The global catalogue
    // and the home are put back last.
    owner_.reset();
    store_->clear();
    set_encoder_dictionary(saved_catalogue_);
    zuv::set_snapshot_home(saved_home_);
  }

  // Commits a setting (a value equal to the current one changes nothing).
  template <class T>
  void set(const std::string& key, const T& value) {
    store_->commit_value(key, zuv::TValue::From(value));
  }

  // Loads a passed test result and then marks the encoder available. An unknown name ends only
  // this helper, not the calling test, which runs on with the failure recorded.
  void make_working(const std::string& encoder_name) {
    std::shared_ptr<IffmpegEncoder> encoder;
    ASSERT_TRUE(catalogue_->find_encoder(encoder_name, encoder)) << encoder_name;
    encoder->load(passed_test(encoder_name));
    encoder->mark_available();
  }
  // Reports no failure for an unknown name. The pointer starts as null, so callers should check it
  // before use.
  std::shared_ptr<IffmpegEncoder> encoder(const std::string& name) {
    std::shared_ptr<IffmpegEncoder> e;
    catalogue_->find_encoder(name, e);
    return e;
  }

  // Two or more paths make a concat source; a single path, and also an empty list, makes a file
  // source.
  static TMedia_source file_source(const std::vector<std::string>& paths, const std::string& title = "film") {
    TMedia_source source;
    source.display_title = title;
    source.medias = paths;
    source.source_type =
        paths.size() > 1 ? eMediaSourceType::media_source_concat : eMediaSourceType::media_source_file;
    source.playlist_id = -1;
    source.angle_id = -1;
    return source;
  }

  // Playlist 7 of the disc folder `disc`, whose length the disc gives in seconds.
  static TMedia_source bluray_source(const std::string& disc, int64_t seconds) {
    // Unlike file_source this one sets a duration, so a test can choose the length the disc claims
    // apart from any real media.
    TMedia_source source;
    source.display_title = "disc";
    source.medias = {disc};
    source.source_type = eMediaSourceType::media_source_bluray;
    source.playlist_id = 7;
    source.angle_id = -1;
    source.duration_sec = seconds;
    return source;
  }

  // Declared first, so it is destroyed after the other members. TearDown restores the snapshot's
  // home but not the HOME variable, which is left to this scope.
  zuv::testing::TEnvironmentScope environment_{"HOME", "XDG_CONFIG_HOME", "XDG_VIDEOS_DIR"};
  zuv::testing::TempDir tmp_;
  std::string saved_home_;
  std::string home_;
  std::string work_;
  std::shared_ptr<IEncoderDictionary> catalogue_;
  std::shared_ptr<IEncoderDictionary> saved_catalogue_;
  std::shared_ptr<zuv::IAppSettingsInternal> store_;
  std::shared_ptr<TTestOwner> owner_;
  // A fixed starting time. It stands still unless a test assigns to it, which keeps the spacing of
  // starts repeatable.
  zuv::THRTimeStamp now_ = zuv::THRTimeStamp::Create(int64_t{1'000'000'000});
};

}  // namespace pellora::testing
