#include "tessaro_app/v1/tessaro_objects_repo.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/text/guarded_fields.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/folder_entries.h"
#include "core/files/path_utils.h"
#include "core/process/threading_utils.h"
#include "tessaro_app/v1/pellora_settings.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "core/platform/caught.h"

namespace pellora {

namespace {

using S = zuv::ERunJobAuthorizationState;

class Tffmpeg_conversion_repo;

// The engine check's way to the repository's tasks; holds the repository
// weakly, as the repository holds the engine state.
class TRepoTaskFactory final : public Iffmpeg_task_factory {
public:
  explicit TRepoTaskFactory(std::weak_ptr<Tffmpeg_conversion_repo> repo) : repo_(std::move(repo)) {}
  std::shared_ptr<Iffmpeg_conversion_task> CreateFromCache(const std::string& meta_file) override;
  bool add_task(const std::shared_ptr<Iffmpeg_conversion_task>& task) override;
  // A task made from its files guards its own fields; the repository is
  // only read (its settings, its log group) until the task is registered.
  bool creates_at_once() override { return true; }

private:
  std::weak_ptr<Tffmpeg_conversion_repo> repo_;
};

class Tffmpeg_conversion_repo final : public zuv::TInterfacedObjectWithLog,
                                      public Iffmpeg_conversion_repo,
                                      public std::enable_shared_from_this<Tffmpeg_conversion_repo> {
public:
  Tffmpeg_conversion_repo(std::shared_ptr<zuv::IAppSettings> settings, TStartStagger::TClock clock)
      : settings_(std::move(settings)), stagger_(std::move(clock)) {
    TPelloraSettings program;
    read_settings(program, settings_);
    Fengine = new_ffmpeg_engine_state(program.working_folder, settings_);
    log_group_assign(Fengine);
    Fprobe_queue = zuv::create_run_queue("probe", program.probe_max);
    Fconvert_queue = zuv::create_run_queue("convert", 0);
    Ftarget_folder = zuv::TPath::ResolveEnvVarReferences(program.target_folder, true);
  }
  ~Tffmpeg_conversion_repo() override {
    clear();
    Fengine->Settask_factory(nullptr);
  }
  std::string class_name() const override { return "Tffmpeg_conversion_repo"; }

  void attach() { Fengine->Settask_factory(std::make_shared<TRepoTaskFactory>(weak_from_this())); }

  // --- What tasks need

  std::string working_folder() override { return Fengine->working_folder(); }
  void Setworking_folder(const std::string& folder) override { Fengine->Setworking_folder(folder); }
  std::shared_ptr<zuv::IRunQueue> probe_queue() override { return Fprobe_queue; }
  std::string ffprobe_path() override {
    std::vector<std::shared_ptr<zuv::IBinary>> binaries;
    engine_binaries(binaries);
    return binaries.size() > 1 && binaries[1] ? binaries[1]->fq_path() : std::string();
  }
  std::string ffmpeg_path() override {
    std::vector<std::shared_ptr<zuv::IBinary>> binaries;
    engine_binaries(binaries);
    return !binaries.empty() && binaries[0] ? binaries[0]->fq_path() : std::string();
  }
  bool have_client(std::shared_ptr<Iffmpeg_conversion_client>& client) override {
    return Fengine->have_client(client);
  }
  std::shared_ptr<zuv::IAppSettings> settings_store() override { return settings_; }
  bool stagger_start(double seconds) override { return stagger_.stagger(seconds); }
  uint32_t start_spacing_left_ms() override { return stagger_.left_ms(); }

  bool reserve_target(const std::string& id, const std::string& path) override {
    const std::string key = normal_path(path);
    // Another task's name is told by what the target's file system says,
    // not by its spelling: a name that opens the entry one of its names
    // opens is that name (a link to a folder on the way; a second hard
    // link; on a folder that ignores case, "film.mkv" where "Film.mkv" is
    // held, told by the file it opens or, where each spelling has an inode
    // number of its own, by the folder's listing). A user's file that is no
    // task's stays the mode's to decide. A name that opens nothing yet is
    // taken by the exclusive move onto it, which fails when another
    // spelling of it was written meanwhile. The files are looked at outside
    // the lock: a reservation made meanwhile has them looked at again.
    for (;;) {
      uint64_t generation = 0;
      std::vector<std::string> others;
      {
        std::shared_lock lock(Fmrew);
        generation = Ftargets_generation;
        for (const auto& [held, holder] : Ftargets) {
          if (holder == id) continue;
          if (held == key) return false;
          others.push_back(held);
        }
      }
      if (opens_one_of(key, others)) return false;
      std::unique_lock lock(Fmrew);
      if (generation != Ftargets_generation) continue;
      drop_targets(id);
      Ftargets.emplace(key, id);
      ++Ftargets_generation;
      return true;
    }
  }
  void release_target(const std::string& id) override {
    std::unique_lock lock(Fmrew);
    drop_targets(id);
  }
  bool is_task_source(const std::string& path) override {
    const auto list = tasks();
    return std::any_of(list.begin(), list.end(),
                       [&](const Pconversion_task& task) { return is_source_file(task->source(), path); });
  }

  // --- Iffmpeg_conversion_repo

  std::shared_ptr<Iffmpeg_engine_state> engine() override { return Fengine; }
  EFFmpegPrepareState prepare_state() override { return Fengine->prepare_state(); }
  std::shared_ptr<zuv::IRunQueue> convert_queue() override { return Fconvert_queue; }
  bool block_convert_queue() override { return zuv::get_locked(Fmrew, Fconvert_blocked); }
  void Setblock_convert_queue(bool blocked, const std::string& reason) override {
    std::unique_lock lock(Fmrew);
    Fconvert_blocked = blocked;
    Fblock_reason = blocked ? reason : std::string();
  }
  int32_t nb_converting() override {
    int32_t count = 0;
    for (const auto& task : tasks())
      if (task->state() == ts_converting) ++count;
    return count;
  }
  std::string target_folder() override { return zuv::get_locked(Fmrew, Ftarget_folder); }
  void Settarget_folder(const std::string& folder) override { zuv::set_locked(Fmrew, Ftarget_folder, folder); }

  void register_client(std::shared_ptr<Iffmpeg_conversion_client> client) override {
    Fengine->register_client(std::move(client));
  }
  void register_test_client(std::shared_ptr<Iffmpeg_codec_test_client> client) override {
    Fengine->register_test_client(std::move(client));
  }
  void register_editor(std::shared_ptr<Iffmpeg_conversion_editor> editor) override {
    zuv::set_locked(Fmrew, Feditor, std::move(editor));
  }
  bool have_editor(std::shared_ptr<Iffmpeg_conversion_editor>& editor) override {
    editor = zuv::get_locked(Fmrew, Feditor);
    return editor != nullptr;
  }
  void notify_editor_finished(const Pconversion_task&, bool) override {}

  bool prepare_start() override {
    using P = EFFmpegPrepareState;
    switch (Fengine->prepare_state()) {
      case P::ffprepare_unprepared:
      case P::ffprepare_failed: break;
      case P::ffprepare_check_codecs:
      case P::ffprepare_shutdown: return false;
      default: return true;
    }
    set_prepare_state(Fengine, P::ffprepare_check_binaries, zuv::translate("Check engine binaries"));
    Fthreads.start([engine = Fengine] { engine_check(engine); });
    return true;
  }

  bool new_task(const TMedia_source& source, Pconversion_task& task) override {
    task.reset();
    if (Fengine->prepare_state() != EFFmpegPrepareState::ffprepare_ok) return false;
    Pconversion_task created = new_conversion_task(shared_from_this(), source);
    {
      std::unique_lock lock(Fmrew);
      const auto [it, added] = FDict.emplace(created->hash(), created);
      // A source refused (no id) beside another one refused is handed back
      // itself: its reason is its own.
      task = added || !created->hash().empty() ? it->second : created;
      if (!added) return false;
    }
    std::shared_ptr<Iffmpeg_conversion_client> client;
    if (have_client(client)) client->OnConversionTaskStateChanged(task, task->status());
    return true;
  }

  // Registers a task of an earlier run (the engine check).
  bool add_task(const Pconversion_task& task) {
    if (!task) return false;
    std::unique_lock lock(Fmrew);
    return FDict.emplace(task->hash(), task).second;
  }

  bool Delete(const Pconversion_task& task, bool delete_files) override {
    if (!task) return false;
    // A converted file kept under its working name is not lost with its
    // row: it takes a free target name (outside the lock: that asks the
    // repository for names).
    if (delete_files && holds_task(task)) task->keep_converted_output();
    Pconversion_task registered;
    {
      std::unique_lock lock(Fmrew);
      const auto it = FDict.find(task->hash());
      if (it == FDict.end()) return false;
      registered = it->second;
      FDict.erase(it);
      drop_targets(registered->hash());
    }
    // Cleared, and its row detached, outside the lock: its runs' children
    // end and their last notices may ask the repository, as the row may.
    registered->clear(delete_files);
    const std::shared_ptr<zuv::ITaskGuiAdapter> row = registered->gui_adapter();
    if (row) row->remove_from_gui();
    return false;
  }

  bool holds_task(const Pconversion_task& task) {
    std::shared_lock lock(Fmrew);
    const auto it = FDict.find(task->hash());
    return it != FDict.end() && it->second == task;
  }

  void clear() override {
    // Whoever clears the repository ends the program: a first start's
    // encoder self-tests would hold the exit for minutes.
    Fengine->stop_self_tests();
    std::map<std::string, Pconversion_task> dict;
    {
      std::unique_lock lock(Fmrew);
      dict.swap(FDict);
      Ftargets.clear();
    }
    for (const auto& [hash, task] : dict) task->clear(false);
  }

  void cancel_all_conversion(std::function<void()> done) override {
    Fthreads.start([self = shared_from_this(), done = std::move(done)] {
      try {
        for (const auto& task : self->tasks())
          zuv::drop_result(task->stop_convert(), "a task with no conversion running has nothing to cancel");
      } catch (...) {
        zuv::log_caught("Tffmpeg_conversion_repo: cancel_all_conversion");
      }
      if (done) done();
    });
  }

  void sweep(bool delete_files) override {
    for (const auto& task : tasks()) {
      switch (task->state()) {
        case ts_probe_failed:
        case ts_no_content:
        case ts_stopped:
        case ts_completed:
        case ts_finalise_failed:
        case ts_invalid: Delete(task, delete_files); break;
        case ts_new:
        case ts_probe_queued:
        case ts_probing:
        case ts_ready:
        case ts_convert_queued:
        case ts_converting:
        case ts_converted:
        case ts_finalising: break;
      }
    }
  }

  std::vector<Pconversion_task> tasks() override {
    std::shared_lock lock(Fmrew);
    std::vector<Pconversion_task> list;
    list.reserve(FDict.size());
    for (const auto& [hash, task] : FDict) list.push_back(task);
    return list;
  }

  // --- The gate

  S auth_state() override {
    using P = EFFmpegPrepareState;
    switch (Fengine->prepare_state()) {
      case P::ffprepare_ok: break;
      case P::ffprepare_failed: return set_wait(S::rjas_deny, "Cancelled: Engine is not ready to start conversion");
      case P::ffprepare_shutdown: return set_wait(S::rjas_deny, "Cancelled: Engine is shutting down");
      default: return set_wait(S::rjas_wait_time_unknown, "Please wait: Engine is initializing ...");
    }
    if (block_convert_queue()) {
      const std::string reason = zuv::get_locked(Fmrew, Fblock_reason);
      if (reason.empty()) return set_wait(S::rjas_wait_time_unknown, "Please wait: CPU or memory consumption too high ...");
      zuv::set_locked(Fmrew, Fwait_description, reason);
      return S::rjas_wait_time_unknown;
    }
    const int64_t most = settings_->setting_integer_value("convert_max", 1);
    if (nb_converting() < most) {
      zuv::set_locked(Fmrew, Fwait_description, std::string());
      return S::rjas_allow;
    }
    return set_wait(S::rjas_wait_time_unknown, "Please wait: maximum number of simultaneous conversion reached ...");
  }
  bool auth_query() override { return false; }
  std::string wait_description() override { return zuv::get_locked(Fmrew, Fwait_description); }
  bool allowed() override { return auth_state() == S::rjas_allow; }
  bool show_wait_style() override { return false; }

private:
  // Whether `path` names an entry of its folder (a link too, not followed)
  // that one of `names` names as well.
  static bool opens_one_of(const std::string& path, const std::vector<std::string>& names) {
    if (names.empty()) return false;
    zuv::TFolderEntry entry(path);
    return entry.exists() &&
           std::any_of(names.begin(), names.end(), [&](const std::string& name) { return entry.named_by(name); });
  }

  // Under the write lock.
  void drop_targets(const std::string& id) {
    for (auto held = Ftargets.begin(); held != Ftargets.end();) {
      if (held->second == id) held = Ftargets.erase(held);
      else ++held;
    }
  }

  S set_wait(S state, const char* text) {
    zuv::set_locked(Fmrew, Fwait_description, zuv::translate(text));
    return state;
  }

  std::shared_mutex Fmrew;
  std::shared_ptr<zuv::IAppSettings> settings_;
  TStartStagger stagger_;
  std::shared_ptr<Iffmpeg_engine_state> Fengine;
  std::shared_ptr<zuv::IRunQueue> Fprobe_queue;
  std::shared_ptr<zuv::IRunQueue> Fconvert_queue;
  std::shared_ptr<Iffmpeg_conversion_editor> Feditor;
  std::string Ftarget_folder;
  bool Fconvert_blocked = false;
  std::string Fblock_reason;  // what a conversion held by the load says
  std::string Fwait_description;
  std::map<std::string, Pconversion_task> FDict;
  std::map<std::string, std::string> Ftargets;  // target path -> the id of the task that holds it
  uint64_t Ftargets_generation = 0;             // counts the reservations made
  zuv::TOwnedThreads Fthreads{"Tffmpeg_conversion_repo"};
};

std::shared_ptr<Iffmpeg_conversion_task> TRepoTaskFactory::CreateFromCache(const std::string& meta_file) {
  const auto repo = repo_.lock();
  return repo ? conversion_task_from_cache(repo, meta_file) : nullptr;
}

bool TRepoTaskFactory::add_task(const std::shared_ptr<Iffmpeg_conversion_task>& task) {
  const auto repo = repo_.lock();
  return repo && repo->add_task(task);
}

}  // namespace

std::shared_ptr<Iffmpeg_conversion_repo> new_conversion_repo(std::shared_ptr<zuv::IAppSettings> settings,
                                                             TStartStagger::TClock clock) {
  auto repo = std::make_shared<Tffmpeg_conversion_repo>(std::move(settings), std::move(clock));
  repo->attach();
  return repo;
}

}  // namespace pellora
