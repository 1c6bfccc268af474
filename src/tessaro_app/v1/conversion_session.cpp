#include "tessaro_app/v1/conversion_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "core/text/core_interfaces.h"
#include "core/text/guarded_fields.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_masks.h"
#include "core/files/path_utils_walk.h"
#include "core/platform/errors.h"
#include "core/platform/fs_info.h"
#include "core/platform/proc_info.h"
#include "core/process/threading_utils.h"
#include "core/process/os_runapp_finder.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_bluray.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_source_files.h"
#include "tessaro_app/v1/tessaro_task_run.h"
#include "tessaro_app/v1/tessaro_thumber.h"

namespace pellora {

namespace {

using zuv::Tlog_kind;

// The media files a folder gives, by name, letter case ignored.
const std::vector<std::string> kFolderMasks = {"*.mkv", "*.avi", "*.mov", "*.webm",
                                               "*.mp4", "*.ts",  "*.vob", "*.m2ts"};

// A folder itself, not a link to one.
bool is_real_folder(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return false;
  return std::filesystem::is_directory(std::filesystem::status(path, error));
}

// The last component of a path with its extension; the whole path without "/".
std::string last_component(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text after the path's last "/", cut at its last dot.
std::string display_file_name(const std::string& path) {
  std::string name = last_component(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// A set of part files is named by its stem: the first part's name without
// its part number and its extension ("name.001.ts", "film.ts" and
// "film.mkv.001" give "name", "film" and "film"). A numbered piece alone
// ("film.mp4.001") is named so too.
std::string set_stem(const TMedia_source& source) {
  std::string name = last_component(media_source_first_file(source));
  const auto cut_number = [&name] {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return;
    if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      name.resize(dot);
  };
  cut_number();
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  cut_number();
  return name;
}

// Whether the name of `path` ends with a piece's number ("film.mp4.001").
bool numbered_piece(const std::string& path) {
  const std::string name = last_component(path);
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// How a source is named in messages: its title, else its first file.
std::string source_name(const TMedia_source& source) {
  return source.display_title.empty() ? media_source_first_file(source) : source.display_title;
}

// Work under way: a conversion, or the move of its output (a finalisation
// cut off would leave the file under its working name).
bool is_busy(ETaskState state) {
  switch (state) {
    case ts_convert_queued:
    case ts_converting:
    case ts_converted:
    case ts_finalising: return true;
    case ts_new:
    case ts_probe_queued:
    case ts_probing:
    case ts_probe_failed:
    case ts_no_content:
    case ts_ready:
    case ts_stopped:
    case ts_completed:
    case ts_finalise_failed:
    case ts_invalid: return false;
  }
  return false;
}

class TConversionSession;

// The descriptors the sources added may still take: what the limit leaves
// beside those open and kDescriptorsKeptFree. Counted at most once a second
// (a count reads /proc/self/fd, as long as the descriptors open), and once
// more when they seem to run out: files may have been let go meanwhile.
class TDescriptorRoom {
public:
  // Whether `files` more may be opened now; counted as taken when so.
  bool take(int64_t files) {
    using namespace std::chrono_literals;
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!counted_ || now - counted_at_ >= 1s || (left_ < files && !short_since_count_)) {
      const int64_t left = zuv::platform::descriptors_left();
      // Without a count the opens tell.
      left_ = left < 0 ? INT64_MAX / 2 : left - kDescriptorsKeptFree;
      counted_ = true;
      counted_at_ = now;
      short_since_count_ = false;
    }
    if (left_ >= files) {
      left_ -= files;
      return true;
    }
    short_since_count_ = true;
    return false;
  }

private:
  std::mutex mutex_;
  bool counted_ = false;
  std::chrono::steady_clock::time_point counted_at_;
  bool short_since_count_ = false;  // none were left at the last count
  int64_t left_ = 0;
};

// A source and the path the user gave for it.
struct TPendingSource {
  TMedia_source source;
  std::string path;
  std::string hash;  // media_source_hash(source)
  // The dropped folder it was found in, held until its task is made.
  std::shared_ptr<const TSourceFolder> folder;
};

// The files of an addition left out because the program may not open them:
// how many, the first of them, and the limit it holds to.
struct TFilesNotHeld {
  int64_t files = 0;
  std::string first;
  int64_t limit = 0;
};

// One addition: the paths it left out, handed back once every part of it
// has ended. Its run on the adding thread (classification, then the tasks)
// is its first part; each Blu-ray scan holds one more while it runs.
class TAddition {
public:
  void add(std::string path, std::string reason) {
    std::lock_guard lock(mutex_);
    refused_.push_back({std::move(path), std::move(reason)});
  }
  // A source of `files` files left out for want of descriptors; `first`
  // names it.
  void not_held(int64_t files, const std::string& first) {
    std::lock_guard lock(mutex_);
    if (not_held_.files == 0) {
      not_held_.first = first;
      not_held_.limit = zuv::platform::descriptor_limit();
    }
    not_held_.files += files;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    ++parts_;
  }
  // One part ended; true with the paths left out, and the files not held,
  // when it was the last.
  bool release(std::vector<TPathNotTaken>& refused, TFilesNotHeld& not_held) {
    std::lock_guard lock(mutex_);
    if (parts_ == 0 || --parts_ > 0) return false;
    refused.swap(refused_);
    not_held = std::exchange(not_held_, {});
    return true;
  }

private:
  std::mutex mutex_;
  int32_t parts_ = 1;
  std::vector<TPathNotTaken> refused_;
  TFilesNotHeld not_held_;
};
using PAddition = std::shared_ptr<TAddition>;

// The way in from the repository, its tasks, the Blu-ray scans and the
// cancel thread. Calls pass while the session is attached; cut_link waits for
// the calls in progress, so the session never goes while one runs (it is
// never called from within a call).
class TSessionEntry final : public Iffmpeg_conversion_client {
public:
  explicit TSessionEntry(TConversionSession* session) : session_(session) {}

  void cut_link() {
    std::unique_lock lock(mutex_);
    session_ = nullptr;
    calls_done_.wait(lock, [this] { return calls_ == 0; });
  }

  template <class F>
  void call(F&& work) {
    TConversionSession* session;
    {
      std::lock_guard lock(mutex_);
      session = session_;
      if (session == nullptr) return;
      ++calls_;
    }
    struct TLeave {
      TSessionEntry& entry;
      ~TLeave() {
        std::lock_guard lock(entry.mutex_);
        if (--entry.calls_ == 0) entry.calls_done_.notify_all();
      }
    } leave{*this};
    work(*session);
  }

  void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                   const std::string& text) override;
  void OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                    const TTaskStatus& status) override;
  void OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>& task, ethumb_type kind) override;
  void OnConversionProgress(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                            const Tffmpeg_conversion_progress& progress) override;
  void OnFinalizeConflict(const std::shared_ptr<Iffmpeg_conversion_task>& task, const std::string& working,
                          const std::string& target) override;

private:
  std::mutex mutex_;
  std::condition_variable calls_done_;
  TConversionSession* session_;
  int32_t calls_ = 0;
};

class TConversionSession final : public IConversionSession {
public:
  explicit TConversionSession(TConversionSessionOptions options) {
    const auto settings = options.settings ? options.settings : zuv::app_settings();
    Frepo = options.make_repo ? options.make_repo() : new_conversion_repo(settings);
    Fsampler = std::make_unique<TConversionLoadSampler>(Frepo, settings, std::move(options.cpu_load),
                                                        std::move(options.memory_load));
    Fadditions = std::make_unique<zuv::TOwnedThreads>("TConversionSession");
    Fentry = std::make_shared<TSessionEntry>(this);
    Frepo->register_client(Fentry);
    if (options.sample_period_ms > 0) Fsampler->start(options.sample_period_ms);
  }
  ~TConversionSession() override { shutdown(); }

  std::shared_ptr<Iffmpeg_conversion_repo> repo() override { return Frepo; }
  std::shared_ptr<zuv::IAppSettings> settings_store() override { return Frepo->settings_store(); }
  TConversionLoadSampler& load_sampler() override { return *Fsampler; }
  void register_client(std::shared_ptr<IConversionSessionClient> client) override {
    std::unique_lock lock(Fmrew);
    if (!Fshut_down) Fclient = std::move(client);
  }
  std::shared_ptr<IConversionSessionClient> client() { return zuv::get_locked(Fmrew, Fclient); }
  void register_editor(std::shared_ptr<Iffmpeg_conversion_editor> editor) override {
    if (!zuv::get_locked(Fmrew, Fshut_down)) Frepo->register_editor(std::move(editor));
  }
  void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> client) override {
    if (!zuv::get_locked(Fmrew, Fshut_down)) Frepo->register_test_client(std::move(client));
  }
  bool prepare_start() override { return !zuv::get_locked(Fmrew, Fshut_down) && Frepo->prepare_start(); }

  // --- Tasks

  // The session's task of `id`, or why there is none.
  zuv::TResultOf<Pconversion_task> task_of(const std::string& id) {
    if (!id.empty())
      for (const Pconversion_task& task : Frepo->tasks())
        if (task && task->hash() == id) return task;
    return zuv::TResult::failure(zuv::translate("The conversion is no longer in the list"));
  }
  // Whether the task's target and settings may change in its state now;
  // else the refusal of `what` naming that state.
  static zuv::TResult editable_or_refused(Iffmpeg_conversion_task& task, std::string_view what) {
    const ETaskState state = task.state();
    if (settings_editable(state)) return zuv::TResult::success();
    return refused_in_state(task.final_name(), what, state);
  }
  void remove_task(const Pconversion_task& task, bool delete_files) override {
    // Always false (the repository's contract): nothing to pass on.
    if (task) Frepo->Delete(task, delete_files);
  }
  void sweep(bool delete_files) override { Frepo->sweep(delete_files); }
  void edit_task(const Pconversion_task& task, bool read_only) override {
    std::shared_ptr<Iffmpeg_conversion_editor> editor;
    if (Frepo->have_editor(editor) && editor) editor->start_conversion_editor(Frepo, task, read_only);
  }

  // --- Commands on a task

  zuv::TResult start_task(const std::string& id) override {
    const auto task = task_of(id);
    if (!task.ok()) return task.result();
    return task.value()->start_convert();
  }
  zuv::TResult stop_task(const std::string& id) override {
    const auto task = task_of(id);
    if (!task.ok()) return task.result();
    return task.value()->stop_convert();
  }
  zuv::TResult reset_task(const std::string& id) override {
    const auto task = task_of(id);
    if (!task.ok()) return task.result();
    return task.value()->reset_convert();
  }
  zuv::TResult rename_task(const std::string& id, const std::string& name) override {
    const auto task = task_of(id);
    if (!task.ok()) return task.result();
    if (const zuv::TResult editable = editable_or_refused(*task.value(), "change its target name"); !editable.ok())
      return editable;
    return task.value()->Setfinal_name(name);
  }
  zuv::TResult set_task_setting(const std::string& id, const TTaskSetting& setting) override {
    const auto task = task_of(id);
    if (!task.ok()) return task.result();
    if (const zuv::TResult editable = editable_or_refused(*task.value(), "change its settings"); !editable.ok())
      return editable;
    TFFconv_settings settings = task.value()->convert_settings();
    bool applied = false;
    switch (setting.kind) {
      case TTaskSetting::EKind::preset:
        applied = setting.value >= 0 &&
                  settings.apply_ratecontrol_preset(static_cast<eratecontrol_preset>(static_cast<int>(setting.value)));
        break;
      case TTaskSetting::EKind::target_size: applied = settings.apply_size(setting.value); break;
      case TTaskSetting::EKind::quality:
        applied = settings.apply_quality_percent(setting.sane, static_cast<float>(setting.value));
        break;
    }
    if (!applied) return zuv::TResult::failure(zuv::translate("The settings of the conversion do not take this value"));
    return task.value()->store_settings(settings, true);
  }
  zuv::TResult apply_task_profile(const std::string& id, econvert_profiles profile) override {
    const auto task = task_of(id);
    if (!task.ok()) return task.result();
    if (const zuv::TResult editable = editable_or_refused(*task.value(), "change its profile"); !editable.ok())
      return editable;
    TFFconv_settings settings = task.value()->convert_settings();
    if (settings.profile == profile) return zuv::TResult::success();
    settings.profile = profile;
    // Without a probe result the profile alone is stored; a task that has
    // not converted stays ready.
    task.value()->apply_profile_defaults(settings, true, false);
    const zuv::TResult stored = task.value()->store_settings(settings, true);
    // A task that ran goes back to ready with the new profile; one not
    // probed yet keeps its state and the profile.
    zuv::drop_result(task.value()->reset_convert(), "the profile is stored in every state that refuses a reset");
    return stored;
  }
  zuv::TResult finalize_task(const std::string& id) override {
    const auto task = task_of(id);
    if (!task.ok()) return task.result();
    return task.value()->start_finalize();
  }

  // --- Adding

  void add_paths(const std::vector<std::string>& paths, bool folders_allowed) override {
    // Walking a folder and reading a DVD's titles take their time: the
    // caller (the GUI thread) only queues the addition.
    std::lock_guard lock(Fadditions_mutex);
    if (!Fadditions) return;
    Fqueued.push_back({paths, folders_allowed, std::make_shared<TAddition>()});
    if (Fadding) return;
    Fadding = true;
    Fadditions->start([this] { run_additions(); });
  }

  Pconversion_task add_source(const TMedia_source& source) override {
    const auto addition = std::make_shared<TAddition>();
    const TAdditionPart part{*this, addition};
    return add_source(source, media_source_first_file(source), addition);
  }

  Pconversion_task add_source(const TMedia_source& source, const std::string& path, const PAddition& addition) {
    if (zuv::get_locked(Fmrew, Fshut_down)) return nullptr;
    // A source's task holds its files from now on (a Blu-ray's none): taken
    // only while descriptors are left for them and for what runs.
    const int64_t files = source.source_type == eMediaSourceType::media_source_bluray
                              ? 0
                              : static_cast<int64_t>(source.medias.size());
    if (files > 0 && !Fdescriptors.take(files)) {
      addition->not_held(files, media_source_first_file(source));
      return nullptr;
    }
    // Whatever fails (no memory, say) leaves this source out with the
    // reason, never the rest of the addition.
    try {
      return new_source_task(source, path, addition);
    } catch (...) {
      not_taken(addition, Tlog_kind::LK_ERROR, path, "%s was not added: %s", source_name(source), caught_reason());
      return nullptr;
    }
  }

  Pconversion_task new_source_task(const TMedia_source& source, const std::string& path, const PAddition& addition) {
    Pconversion_task task;
    if (!Frepo->new_task(source, task) || !task) {
      if (Frepo->prepare_state() != EFFmpegPrepareState::ffprepare_ok)
        not_taken(addition, Tlog_kind::LK_WARNING, path, "%s was not added: the conversion engine is not ready",
                  source_name(source));
      else if (task && task->hash().empty())
        // Its files could not be taken: the task's own reason says why.
        not_taken(addition, Tlog_kind::LK_WARNING, path, "%s was not added: %s", source_name(source),
                  task->status().failure.headline());
      else
        not_taken(addition, Tlog_kind::LK_WARNING, path, "%s is in the list already", source_name(source));
      return nullptr;
    }
    if (!task->start_probe(false, false)) {
      // A source refused as it was made says why (a file of it that leads
      // out of its folder).
      const TTaskFailure failure = task->status().failure;
      if (failure.failed())
        not_taken(addition, Tlog_kind::LK_WARNING, path, "%s cannot be analysed: %s", source_name(source),
                  failure.headline());
      else
        not_taken(addition, Tlog_kind::LK_WARNING, path, "%s cannot be analysed", source_name(source));
    }
    return task;
  }

  void wait_for_additions() override {
    std::unique_lock lock(Fadditions_mutex);
    Fadditions_done.wait(lock, [this] { return !Fadding; });
  }

  // --- Reactions

  // The session's reactions to the state it was told, then the client's
  // notice with that status.
  void task_changed(const Pconversion_task& task, const TTaskStatus& status) {
    if (!task) return;
    switch (status.state) {
      case ts_ready: task->start_thumber(ready_thumbnail_options()); break;
      // A task that moved on meanwhile tells its own state.
      case ts_converted:
        zuv::drop_result(task->start_finalize(), "a task no longer converted is finalised or told otherwise");
        break;
      case ts_new:
      case ts_probe_queued:
      case ts_probing:
      case ts_probe_failed:
      case ts_no_content:
      case ts_convert_queued:
      case ts_converting:
      case ts_stopped:
      case ts_finalising:
      case ts_completed:
      case ts_finalise_failed:
      case ts_invalid: break;
    }
    if (const auto c = client()) c->OnConversionTaskStateChanged(task, status);
    check_idle();
  }

  void bluray_scanned(const std::shared_ptr<IFFmpeg_bd_parser>& parser, const std::string& path,
                      const PAddition& addition) {
    const TAdditionPart part{*this, addition};
    {
      std::unique_lock lock(Fmrew);
      std::erase(Fparsers, parser);
    }
    const TMedia_source parsed = parser->source();
    const std::string first = media_source_first_file(parsed);
    std::vector<TBDPlaylistEntry> playlists;
    using R = EFFMpegBdParserResult;
    const R result = parser->get_playlists(playlists);
    switch (result) {
      // A scan always ends with one of the others.
      case R::ffbdparser_not_analysed: return;
      case R::ffbdparser_not_bd:
        not_taken(addition, Tlog_kind::LK_ERROR, path, "Parsed source %s is not a blu-ray", first);
        return;
      case R::ffbdparser_protected:
        not_taken(addition, Tlog_kind::LK_ERROR, path, "Parsed BD source %s is protected", first);
        return;
      case R::ffbdparser_damaged:
        not_taken(addition, Tlog_kind::LK_ERROR, path, "Parsed BD source %s is damaged", first);
        return;
      case R::ffbdparser_movie:
      case R::ffbdparser_episodes: break;
    }
    int32_t episode = 1;
    bool any = false;
    for (const TBDPlaylistEntry& entry : playlists) {
      if (!entry.is_selected) continue;
      any = true;
      TMedia_source copy = parsed;
      if (result == R::ffbdparser_movie) {
        copy.display_title =
            zuv::translate_fmt("%s playlist #%d", display_file_name(first), static_cast<int32_t>(entry.playlist_id));
      } else {
        copy.display_title = zuv::translate_fmt("%s episode #%d", last_component(first), episode);
        ++episode;
      }
      copy.playlist_id = entry.playlist_id;
      copy.duration_sec = entry.duration_sec;
      add_source(copy, path, addition);
    }
    if (!any) not_taken(addition, Tlog_kind::LK_WARNING, path, "Blu-ray source %s has no playlist selected to convert", first);
  }

  // --- State

  bool conversions_running() override { return any_task_busy(); }
  bool idle() override { return !any_task_busy(); }

  void cancel_all() override {
    {
      std::unique_lock lock(Fmrew);
      if (Fshut_down) return;
      Fcancelling = true;
    }
    Frepo->cancel_all_conversion(
        [entry = Fentry] { entry->call([](TConversionSession& session) { session.check_idle(); }); });
  }

  void check_idle() {
    if (!zuv::get_locked(Fmrew, Fcancelling) || !idle()) return;
    std::shared_ptr<IConversionSessionClient> c;
    {
      std::unique_lock lock(Fmrew);
      if (!Fcancelling) return;
      Fcancelling = false;
      c = Fclient;
    }
    if (c) c->OnSessionIdle();
  }

  void shutdown() override {
    {
      std::unique_lock lock(Fmrew);
      if (Fshut_down) return;
      Fshut_down = true;
      Fcancelling = false;
      Fclient.reset();
    }
    Fsampler->stop();
    Fentry->cut_link();
    std::unique_ptr<zuv::TOwnedThreads> additions;
    {
      std::lock_guard lock(Fadditions_mutex);
      Fqueued.clear();
      additions.swap(Fadditions);
    }
    // The adding thread ends at its next path (it takes the lock to go on).
    additions.reset();
    Frepo->register_client(nullptr);
    Frepo->register_editor(nullptr);
    Frepo->register_test_client(nullptr);
    Frepo->clear();
    std::vector<std::shared_ptr<IFFmpeg_bd_parser>> parsers;
    {
      std::unique_lock lock(Fmrew);
      parsers.swap(Fparsers);
    }
  }

private:
  bool any_task_busy() {
    const auto tasks = Frepo->tasks();
    return std::any_of(tasks.begin(), tasks.end(), [](const Pconversion_task& task) { return is_busy(task->state()); });
  }

  // The adding thread: the additions in the order they were made, each
  // classified, then its sources made tasks; ends when none is left.
  void run_additions() {
    // The thread ends, finding nothing queued, under the same lock as it
    // says so: an addition queued afterwards starts another thread.
    // An exception that ends it says so too, and no wait is left hanging.
    struct TFailed {
      TConversionSession& session;
      bool ended = false;
      ~TFailed() {
        if (ended) return;
        std::lock_guard lock(session.Fadditions_mutex);
        session.Fadding = false;
        session.Fadditions_done.notify_all();
      }
    } failed{*this};
    for (;;) {
      TQueuedAddition next;
      {
        std::lock_guard lock(Fadditions_mutex);
        if (Fqueued.empty()) {
          Fadding = false;
          failed.ended = true;
          Fadditions_done.notify_all();
          break;
        }
        next = std::move(Fqueued.front());
        Fqueued.pop_front();
      }
      const TAdditionPart part{*this, next.addition};
      std::vector<TPendingSource> sources;
      gather(next.paths, next.folders_allowed, next.addition, sources);
      for (const TPendingSource& pending : sources) add_source(pending.source, pending.path, next.addition);
    }
  }
  bool shut_down() { return zuv::get_locked(Fmrew, Fshut_down); }

  // Ends one part of an addition; after the last, the client hears of the
  // paths it left out.
  void end_part(const PAddition& addition) {
    std::vector<TPathNotTaken> refused;
    TFilesNotHeld not_held;
    if (!addition->release(refused, not_held)) return;
    if (not_held.files > 0) {
      constexpr const char* kNotHeld =
          "%d files were not added, %s the first of them: the program may keep only %d files open at once, and the "
          "files listed take them; add the others again once some of these are converted or removed";
      zuv::log_root_add_commit(Tlog_kind::LK_WARNING, kNotHeld, not_held.files, not_held.first, not_held.limit);
      refused.push_back({not_held.first, zuv::translate_fmt(kNotHeld, not_held.files, not_held.first, not_held.limit)});
    }
    if (refused.empty()) return;
    if (const auto c = client()) c->OnPathsNotTaken(refused);
  }
  struct TAdditionPart {
    TConversionSession& session;
    PAddition addition;
    ~TAdditionPart() { session.end_part(addition); }
  };

  // Logs why `path` gave no task (in the log root, formatted when read) and
  // keeps the translated reason for the addition's notice.
  template <zuv::FormatArgument... A>
  void not_taken(const PAddition& addition, Tlog_kind kind, const std::string& path, const char* format,
                 const A&... args) {
    zuv::log_root_add_commit(kind, format, args...);
    addition->add(path, zuv::translate_fmt(format, args...));
  }

  // The sources the paths give, in order, into `sources`; a source met twice
  // (the parts of one set given one by one, or by their folder) is taken
  // once. A folder is held from here on: a link on the way to it that
  // another user could point elsewhere refuses it.
  void gather(const std::vector<std::string>& paths, bool folders_allowed, const PAddition& addition,
              std::vector<TPendingSource>& sources) {
    for (const std::string& path : paths) {
      if (shut_down()) return;
      // A path that cannot be looked at (no descriptor left for its folder or
      // its walk, no memory) is left out with the reason; the others go on.
      try {
        gather_path(path, folders_allowed, addition, sources);
      } catch (...) {
        not_taken(addition, Tlog_kind::LK_ERROR, path, "%s was not added: %s", path, caught_reason());
      }
    }
  }

  // The sources one path gives (see gather).
  void gather_path(const std::string& path, bool folders_allowed, const PAddition& addition,
                   std::vector<TPendingSource>& sources) {
    std::shared_ptr<const TSourceFolder> folder;
    if (folders_allowed && zuv::TPath::DirExists(path, true)) {
      TSourceFolder::TRefusal refusal;
      folder = TSourceFolder::hold(path, refusal);
      if (!refusal.foreign_link.empty()) {
        not_taken(addition, Tlog_kind::LK_WARNING, path,
                  "%s is reached through %s, a link of another user: such links are not followed to a folder",
                  path, refusal.foreign_link);
        return;
      }
      if (!folder) {
        not_taken(addition, Tlog_kind::LK_WARNING, path, "%s cannot be opened: %s", path,
                  zuv::errno_text(refusal.error));
        return;
      }
    }
    TMedia_source source;
    if (!source.init_type(path)) {
      not_a_source(path, folders_allowed, folder, addition, sources);
      return;
    }
    take(std::move(source), path, addition, sources);
  }

  // A classified source: a DVD's titles, a Blu-ray's scan, or the source
  // itself (a file, a set of parts; its dropped folder held with it).
  void take(TMedia_source source, const std::string& path, const PAddition& addition,
            std::vector<TPendingSource>& sources) {
    switch (source.source_type) {
      case eMediaSourceType::media_source_dvd: add_dvd_titles(source, path, addition, sources); break;
      case eMediaSourceType::media_source_bluray: add_bluray(source, path, addition); break;
      default: {
        source.display_title = source.source_type == eMediaSourceType::media_source_concat ||
                                       numbered_piece(media_source_first_file(source))
                                   ? set_stem(source)
                                   : display_file_name(path);
        std::string hash = media_source_hash(source);
        if (std::none_of(sources.begin(), sources.end(), [&](const TPendingSource& p) { return p.hash == hash; })) {
          std::shared_ptr<const TSourceFolder> folder = source.folder.lock();
          sources.push_back({std::move(source), path, std::move(hash), std::move(folder)});
        }
        break;
      }
    }
  }

  // A path that is no source of its own: a folder (held as `folder`) gives
  // its media files.
  void not_a_source(const std::string& path, bool folders_allowed, const std::shared_ptr<const TSourceFolder>& folder,
                    const PAddition& addition, std::vector<TPendingSource>& sources) {
    // Refused at once: reading a pipe or a device would never end, or read
    // no stored file.
    if (const std::string kind = special_file_kind(path); !kind.empty()) {
      not_taken(addition, Tlog_kind::LK_WARNING, path, "%s is not a regular file: %s", path, kind);
      return;
    }
    if (!zuv::TPath::PathExists(path, true)) {
      not_taken(addition, Tlog_kind::LK_WARNING, path, "%s does not exist", path);
      return;
    }
    if (!is_real_folder(path)) {
      if (zuv::TPath::DirExists(path, true))
        not_taken(addition, Tlog_kind::LK_WARNING, path,
                  "%s is a link to a folder: links to folders are not followed", path);
      else
        not_taken(addition, Tlog_kind::LK_WARNING, path, "%s is neither a file nor a folder", path);
      return;
    }
    if (!folders_allowed) {
      not_taken(addition, Tlog_kind::LK_WARNING, path, "%s is a folder: only files are taken here", path);
      return;
    }
    // Gone since it was looked at.
    if (!folder) {
      not_taken(addition, Tlog_kind::LK_WARNING, path, "%s does not exist", path);
      return;
    }
    // The media files of the folder, in the order listed; sub-folders are
    // not entered. A link that leads out of the folder is no file of it.
    const auto matcher = zuv::create_masks_matcher(kFolderMasks);
    std::vector<std::string> files;
    bool any_out = false;
    for (const TSourceFolder::TEntry& entry : folder->files()) {
      if (!matcher->match(entry.name)) continue;
      if (!entry.leads_out) {
        files.push_back(entry.name);
        continue;
      }
      any_out = true;
      const std::string link = folder->shown(folder->reach(entry.name));
      not_taken(addition, Tlog_kind::LK_WARNING, link,
                "%s leads out of the folder %s: links that lead out of a dropped folder are not followed", link, path);
    }
    const std::string video_ts = folder->reach("VIDEO_TS");
    if (zuv::TPath::DirExists(video_ts, false)) {
      // A DVD's titles are read only with both of its IFO files.
      std::vector<std::string> missing;
      for (const char* ifo : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
        if (zuv::TPath::Combine(video_ts, ifo, true, false).empty()) missing.push_back(ifo);
      if (missing.size() == 1)
        not_taken(addition, Tlog_kind::LK_WARNING, path,
                  "The DVD folder %s lacks the IFO file %s: its titles cannot be read", path, missing.front());
      else
        not_taken(addition, Tlog_kind::LK_WARNING, path,
                  "The DVD folder %s lacks the IFO files VIDEO_TS.IFO and VTS_01_0.IFO: its titles cannot be read",
                  path);
    } else if (files.empty() && !any_out)
      not_taken(addition, Tlog_kind::LK_WARNING, path, "The folder %s holds no video file", path);
    // Each file is classified, its parts found and, later, opened in the
    // folder held, never through its path.
    for (const std::string& name : files) {
      if (shut_down()) return;
      const std::string shown = folder->shown(folder->reach(name));
      TMedia_source source;
      if (!source.init_type(folder->reach(name))) {
        not_taken(addition, Tlog_kind::LK_WARNING, shown, "%s does not exist", shown);
        continue;
      }
      for (std::string& media : source.medias) media = folder->shown(media);
      source.from_folder = true;
      source.folder = folder;
      take(std::move(source), shown, addition, sources);
    }
  }

  // Every title of a DVD folder, 1 up to the first without VOB files.
  void add_dvd_titles(const TMedia_source& source, const std::string& path, const PAddition& addition,
                      std::vector<TPendingSource>& sources) {
    const std::string root = media_source_first_file(source);
    const std::string name = display_file_name(path);
    int32_t title = 1;
    for (; title <= 99; ++title) {
      std::vector<std::string> vobs;
      if (!zuv::TPath::DVDBuildVobSet(root, title, vobs) || vobs.empty()) break;
      TMedia_source copy = source;
      copy.display_title = zuv::translate_fmt("%s - DVD title #%d", name, title);
      copy.medias = std::move(vobs);
      copy.playlist_id = title;
      std::string hash = media_source_hash(copy);
      sources.push_back({std::move(copy), path, std::move(hash), nullptr});
    }
    if (title == 1) not_taken(addition, Tlog_kind::LK_WARNING, path, "The DVD folder %s holds no title", root);
  }

  // Scans a Blu-ray folder on the probe queue; its playlists follow.
  void add_bluray(const TMedia_source& source, const std::string& path, const PAddition& addition) {
    const auto parser = new_bd_parser(source);
    {
      std::unique_lock lock(Fmrew);
      if (Fshut_down) return;
      Fparsers.push_back(parser);
    }
    // The scan is a part of the addition until its end is handled.
    addition->hold();
    parser->start_parsing(
        [entry = Fentry, path, addition](const std::shared_ptr<IFFmpeg_bd_parser>& done) {
          entry->call([&](TConversionSession& session) { session.bluray_scanned(done, path, addition); });
        },
        Frepo->probe_queue());
    // Without the engine's ffprobe no scan starts.
    if (parser->state() == EFFmpegBdparserState::ffbdparser_unprepared) {
      {
        std::unique_lock lock(Fmrew);
        std::erase(Fparsers, parser);
      }
      not_taken(addition, Tlog_kind::LK_ERROR, path, "Blu-ray source %s cannot be scanned: ffprobe is not available",
                media_source_first_file(source));
      end_part(addition);
    }
  }

  std::shared_mutex Fmrew;
  // Guarded by Fmrew:
  std::shared_ptr<IConversionSessionClient> Fclient;
  std::vector<std::shared_ptr<IFFmpeg_bd_parser>> Fparsers;  // scans in progress
  bool Fcancelling = false;                                   // an idle notice is owed
  bool Fshut_down = false;

  // Set in the constructor, then only read:
  std::shared_ptr<Iffmpeg_conversion_repo> Frepo;
  std::unique_ptr<TConversionLoadSampler> Fsampler;
  std::shared_ptr<TSessionEntry> Fentry;
  TDescriptorRoom Fdescriptors;  // guarded by its own lock

  // An addition waiting for the adding thread.
  struct TQueuedAddition {
    std::vector<std::string> paths;
    bool folders_allowed = false;
    PAddition addition;
  };
  std::mutex Fadditions_mutex;
  // Guarded by Fadditions_mutex:
  std::unique_ptr<zuv::TOwnedThreads> Fadditions;  // the adding thread's owner; none once shut down
  std::deque<TQueuedAddition> Fqueued;
  bool Fadding = false;  // the adding thread runs
  std::condition_variable Fadditions_done;        // Fadding became false
};

void TSessionEntry::OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                                const std::string& text) {
  call([&](TConversionSession& session) {
    if (const auto c = session.client()) c->OnFFmpegPrepareStateChanged(engine, text);
  });
}

void TSessionEntry::OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                                 const TTaskStatus& status) {
  call([&](TConversionSession& session) { session.task_changed(task, status); });
}

void TSessionEntry::OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>& task, ethumb_type kind) {
  call([&](TConversionSession& session) {
    if (const auto c = session.client()) c->OnThumbnailBitmap(task, kind);
  });
}

void TSessionEntry::OnConversionProgress(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                         const Tffmpeg_conversion_progress& progress) {
  call([&](TConversionSession& session) {
    if (const auto c = session.client()) c->OnConversionProgress(task, progress);
  });
}

void TSessionEntry::OnFinalizeConflict(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                       const std::string& working, const std::string& target) {
  call([&](TConversionSession& session) {
    const auto c = session.client();
    if (!c || !task) return;
    TTargetConflictNotice notice{task, working, target, nullptr};
    notice.answer = [task, working, target](ETargetChoice choice, const std::string& chosen) {
      TTargetConflict conflict = open_target_conflict(task, working, target, true);
      zuv::TResult done = resolve_target_conflict(conflict, choice, chosen);
      close_target_conflict(conflict);
      return done;
    };
    c->OnTargetConflict(notice);
  });
}

}  // namespace

std::shared_ptr<IConversionSession> new_conversion_session(TConversionSessionOptions options) {
  return std::make_shared<TConversionSession>(std::move(options));
}

Tthumb_options ready_thumbnail_options() {
  Tthumb_options options = kDefaultThumbOptions;
  options.max_nb = 1;
  options.start_sec = 15.0;
  options.period_sec = 0;
  options.target_size = {128, 96};
  return options;
}

std::string check_engine_folder_at_start(const zuv::ILogGroupPtr& group,
                                         const std::shared_ptr<zuv::IAppSettings>& settings) {
  bool is_default = false;
  std::string folder = engine_folder(is_default, settings);
  if (set_engine_folder(folder, false, is_default)) {
    // The default folder may be empty while the system's engine serves:
    // the log names the folder the executables were found in.
    std::vector<std::shared_ptr<zuv::IBinary>> binaries;
    const std::string used = engine_binaries(binaries) ? binaries[0]->fq_dir() : folder;
    if (group) group->AddLog(Tlog_kind::LK_INFO, "Conversion engine available in folder \"%s\"", used);
    return folder;
  }
  if (group) group->AddLog(Tlog_kind::LK_ERROR, "Conversion engine not found in folder \"%s\".", folder);
  std::shared_ptr<zuv::IAppSetting> bin;
  if (!is_default && settings->setting_find("bin_folder", bin) && bin) {
    // The reset is said only once the setting took the default.
    std::shared_ptr<zuv::IOptionChoice> def;
    const auto preset = bin->get_setting_preset();
    if (preset && preset->have_def(def) && def && bin->commit(zuv::TValue::From(def->Getvalue_as_string()))) {
      folder = engine_folder(is_default, settings);
      if (group) group->AddLog(Tlog_kind::LK_INFO, "Conversion engine folder has been reset to \"%s\".", folder);
    } else if (group) {
      group->AddLog(Tlog_kind::LK_WARNING, "The engine folder setting could not be reset to its default");
    }
  }
  return folder;
}

void reload_engine_folder(const std::string& folder) { set_engine_folder(folder, true); }

}  // namespace pellora
