/*
 * Keeps a program's settings in memory by name, builds and loads them once on a background thread,
 * and writes them to a JSON file. A build runs the caller's callback, reads the stored file over
 * what the callback defined, and ends in ss_ready or ss_error; readers of whole records wait for
 * that end. Commits raise a change count, and an optional lazy-save thread compares it with the
 * saved count to decide whether to write. Fmrew guards the shared state and dictionaries,
 * Fsave_mutex makes saves run one after another, and Flazy_mutex covers the lazy thread's start
 * and end. An owner that wants its last changes written calls clear before letting the store go,
 * because the destructor saves nothing.
 */
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/text/json_limits.h"
#include "core/log/log_interfaces.h"
#include "core/process/os_utils_shell.h"
#include "core/process/os_utils_version.h"
#include "core/files/path_utils.h"
#include "core/platform/event.h"
#include "core/settings/appsettings_core.h"
#include "core/process/threading_utils.h"
#include "core/settings/appsettings_private.h"
#include "core/platform/caught.h"

namespace zuv {

using namespace settings_detail;

namespace {

using State = EAppSettingsState;
using Json = nlohmann::ordered_json;

// One name serves both the choice list and the setting made in init. The list, setting and group
// dictionaries are separate, so the same name in two of them does not clash.
constexpr const char* kExpertiseName = "settings_expertise";

// Values by exact, case-sensitive name, kept in creation order.
template <class V>
class TOrderedDict {
public:
  // Sets value in both cases: an unknown name clears whatever the caller had in it.
  bool find(const std::string& name, std::shared_ptr<V>& value) const {
    const auto it = index_.find(name);
    value = it == index_.end() ? nullptr : items_[it->second];
    return value != nullptr;
  }
  // The name must not be present yet, so callers look it up first under the same exclusive lock.
  // For a duplicate, emplace would keep the old position while items_ still grew, leaving an entry
  // that shows up in values() but can't be found by name.
  void add(const std::string& name, std::shared_ptr<V> value) {
    index_.emplace(name, items_.size());
    items_.push_back(std::move(value));
  }
  const std::vector<std::shared_ptr<V>>& values() const { return items_; }
  int32_t size() const { return static_cast<int32_t>(items_.size()); }

private:
  std::vector<std::shared_ptr<V>> items_;
  std::unordered_map<std::string, size_t> index_;
};

// The path holds the program's file name and its major version, so each major version has its own
// file: a program file named tool at major version 3 gets ZUV/tool/3/settings.json under the
// user's application data folder.
std::string default_settings_path() {
  const std::string exe = get_module_file_name(nullptr);
  const std::string name = TPath::ExtractFileNameNoExtension(exe, false);
  const std::string major = get_bundle_major_version("");  // the running program's
  return TPath::Combine(Tknown_folder::KF_USER_APPDATA, "ZUV/" + name + "/" + major + "/" + "settings.json");
}

class TAppSettings final : public IAppSettingsInternal, public std::enable_shared_from_this<TAppSettings> {
public:
  explicit TAppSettings(TAppSettingsOptions options) : Foptions(std::move(options)) {}

  ~TAppSettings() override {
    // A store that was not cleared saves no more; the threads are joined
    // before the members go.
    set_locked(Fmrew, Fdestroying, true);
    {
      std::lock_guard lock(Flazy_mutex);
      if (Flazy_save_thread.joinable()) {
        // Wakes the thread at once; without this the join could last a whole save period.
        if (Flazy_save_event) Flazy_save_event->SetEvent();
        Flazy_save_thread.join();
      }
    }
    end_build_thread();
    // After clear the dictionary is empty and this loop does nothing. It matters for a store that
    // was dropped without clear.
    for (const auto& setting : FSettingDict.values()) clear_app_setting(*setting);
  }

  // The choice list and the setting of the user level.
  void init() {
    std::shared_ptr<IOptionChoices> list;
    if (!choices_find(kExpertiseName, list)) {
      list = choices_create(kExpertiseName);
      list->init_enum(&type_info_of<EAppSettingExpertise>(), {});
    }
    std::shared_ptr<IAppSetting> setting;
    if (setting_find(kExpertiseName, setting)) return;
    setting = setting_create(kExpertiseName, &type_info_of<EAppSettingExpertise>());
    setting->set_setting_flags({EAppSettingValueFlag::svflag_choice_only});
    const auto preset = setting->get_setting_preset();
    preset->set_choicelist(list, false);
    const auto level = EAppSettingExpertise::settingexpertise_intermediate;
    std::shared_ptr<IOptionChoice> def;
    // The default is set as a choice object, not as a bare value, so the level has to be one of
    // the list's choices. If it is not, creating the store fails with an exception.
    if (!list->find_choice_by_value(TValue::From(level), def))
      throw EAppSettingsException(zuv::format(
          "Default value for Field setting_level:EAppSettingLevel = %s is out of range", enum_to_string(level)));
    preset->preset_default(def);
  }

  // --- Lists

  std::vector<std::shared_ptr<IAppSetting>> get_settings() override {
    std::shared_lock lock(Fmrew);
    return {FSettingDict.values().begin(), FSettingDict.values().end()};
  }

  // Sorts a copy after the lock is released, so the comparer may call into the groups without
  // Fmrew being held. The stable sort leaves groups that compare equal in creation order.
  std::vector<std::shared_ptr<IAppSettingGroup>> get_groups() override {
    std::vector<std::shared_ptr<IAppSettingGroup>> list;
    {
      std::shared_lock lock(Fmrew);
      list = FGroupDict.values();
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& left, const auto& right) { return TAppSettingGroupComparer()(left, right) < 0; });
    return list;
  }

  std::vector<std::shared_ptr<IAppSetting>> get_sorted_settings() override {
    auto list = get_settings();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& left, const auto& right) { return TAppSettingComparer()(left, right) < 0; });
    return list;
  }

  EAppSettingExpertise get_settings_expertise() override { return get_locked(Fmrew, Fsettings_expertise); }

  // An unchanged level returns early and skips the visibility pass. The new level goes to the
  // field first, which update_visibility reads, and then into the setting as an edit value.
  void set_settings_expertise(EAppSettingExpertise value) override {
    {
      std::unique_lock lock(Fmrew);
      if (Fsettings_expertise == value) return;
      Fsettings_expertise = value;
    }
    // The lock is released by now because setting_find and update_visibility take Fmrew
    // themselves, and a shared_mutex must not be locked twice by one thread.
    std::shared_ptr<IAppSetting> setting;
    if (setting_find(kExpertiseName, setting)) {
      std::shared_ptr<IAppSettingValueReadWrite> edit;
      setting->start_edit(edit);
      edit->set_tvalue(TValue::From(value), true);
    }
    update_visibility();
  }

  // Follows the sorted order of the settings and leaves out those without an adapter.
  std::vector<std::shared_ptr<IAppSettingGuiAdapter>> get_gui_adapters() override {
    std::vector<std::shared_ptr<IAppSettingGuiAdapter>> list;
    for (const auto& setting : get_sorted_settings()) {
      std::shared_ptr<IAppSettingGuiAdapter> adapter;
      if (setting->have_gui_adapter(adapter)) list.push_back(adapter);
    }
    return list;
  }

  std::string get_search_term() override { return get_locked(Fmrew, Fsearch_term); }

  void set_search_term(const std::string& value) override {
    {
      std::unique_lock lock(Fmrew);
      if (Fsearch_term == value) return;
      Fsearch_term = value;
    }
    update_visibility();
  }

  bool need_restart() override {
    const auto list = get_settings();
    return std::any_of(list.begin(), list.end(), [](const auto& setting) { return setting->get_need_restart(); });
  }

  // --- Lazy save

  void start_lazy_save() override {
    std::lock_guard lock(Flazy_mutex);
    if (get_locked(Fmrew, Flazy_running)) return;
    // The join has to come before the events are reset. The ending thread clears Flazy_running
    // first and signals Flazy_done_event afterwards, so without the join that late signal could
    // land on the new run and make its stop believe the thread had finished.
    if (Flazy_save_thread.joinable()) Flazy_save_thread.join();  // a thread that has ended
    if (!Flazy_save_event) {
      Flazy_save_event = std::make_unique<TEvent>(true, false);
      Flazy_done_event = std::make_unique<TEvent>(true, false);
    } else {
      Flazy_save_event->ResetEvent();
      Flazy_done_event->ResetEvent();
    }
    // Set here and not in the thread, so a stop called right after this method already sees a
    // running save.
    set_locked(Fmrew, Flazy_running, true);
    // The thread holds a plain this and doesn't keep the store alive; the destructor's join is
    // what makes that valid.
    Flazy_save_thread = std::jthread([this] { lazy_save_loop(); });
  }

  // Returns true once the thread is gone, also when none ever ran. On false after a timeout the
  // stop signal stays set, so the thread still ends after its current pass and a later call joins
  // it. Joining with Flazy_mutex held can't deadlock on that mutex, since the loop never takes it.
  bool stop_lazy_save() override {
    std::lock_guard lock(Flazy_mutex);
    if (!get_locked(Fmrew, Flazy_running)) {
      if (Flazy_save_thread.joinable()) Flazy_save_thread.join();  // it has ended
      return true;
    }
    if (!Flazy_save_event || !Flazy_done_event) return false;
    Flazy_save_event->SetEvent();
    if (Flazy_done_event->WaitFor(Foptions.lazy_save_stop_timeout_ms) != TWaitResult::wrSignaled) return false;
    Flazy_save_thread.join();
    return true;
  }

  // --- Visibility

  void update_visibility() override {
    EAppSettingExpertise level;
    std::string term;
    {
      std::shared_lock lock(Fmrew);
      level = Fsettings_expertise;
      term = Fsearch_term;
    }
    for (const auto& setting : get_settings()) {
      std::shared_ptr<IAppSettingGuiAdapter> adapter;
      if (!setting->have_gui_adapter(adapter)) continue;
      if (!term.empty()) {
        const bool match = adapter->search_match(term);
        adapter->set_visibility(match, match);
      } else {
        adapter->set_visibility(false, setting->get_setting_expertise() <= level);
      }
    }
    // Groups come second because a group is shown only if it has visible settings, and the loop
    // above has just decided those.
    for (const auto& group : get_groups()) {
      std::shared_ptr<IAppSettingGuiAdapter> adapter;
      if (!group->have_gui_adapter(adapter)) continue;
      const bool shown = group->visible_settings_count() > 0;
      adapter->set_visibility(shown, shown);
    }
  }

  // --- End

  void clear() override {
    // From here on only the lazy save's last pass writes the file, while the
    // settings still exist; a thread that does not stop in time is waited
    // for before the store is emptied.
    set_locked(Fmrew, Fclearing, true);
    stop_lazy_save();
    {
      std::lock_guard lock(Flazy_mutex);
      if (Flazy_save_thread.joinable()) Flazy_save_thread.join();
    }
    // clear may be called from within the build callback, on the build thread itself, and a thread
    // cannot join itself.
    if (Fbuild_thread.joinable() && Fbuild_thread.get_id() != std::this_thread::get_id()) Fbuild_thread.join();
    // Waits for a save that got past the Fclearing check before the flag was set. That save holds
    // its own list of settings and is still writing them out.
    std::lock_guard save_lock(Fsave_mutex);
    TOrderedDict<IAppSettingGroup> groups;
    TOrderedDict<IAppSettingInternal> settings;
    TOrderedDict<IOptionChoices> choices;
    {
      std::unique_lock lock(Fmrew);
      for (const auto& setting : FSettingDict.values()) clear_app_setting(*setting);
      for (const auto& list : FChoicesDict.values()) list->clear();
      // Swapping into locals moves the destructors out of the Fmrew scope, so an object that calls
      // back into the store while it is destroyed doesn't block on this lock.
      std::swap(groups, FGroupDict);
      std::swap(settings, FSettingDict);
      std::swap(choices, FChoicesDict);
    }
    // The groups, settings and lists go here, with no lock held.
  }

  // --- Records

  std::vector<std::shared_ptr<IAppSetting>> add_record(const std::string& field_prefix, const TTypeInfo* type_info,
                                                       const void* default_values,
                                                       const char* const* help_strings) override {
    return record_add(*this, field_prefix, type_info, default_values, help_strings);
  }

  bool update_record(const TTypeInfo* type_info, void* out_settings) override {
    // Readers wait for the build's end only: during an edit they read the
    // committed values (the edit values are apart), so a reader on the GUI
    // thread never waits for the settings window that runs on it. After a
    // failed build, or with no build begun, nothing is filled.
    State state = get_settings_state();
    if (state == State::ss_build_settings) {
      // Must not be reached from the build callback: the event is set only after the callback has
      // returned, so the build thread would wait for itself forever.
      Fbuilt_event.WaitFor(WAIT_INFINITE);
      state = get_settings_state();
    }
    if (state != State::ss_ready && state != State::ss_editing) return false;
    return record_fill(*this, type_info, out_settings);
  }

  int32_t commit_record(const TTypeInfo* type_info, const void* in_settings) override {
    return record_commit(*this, type_info, in_settings);
  }

  // --- Groups

  std::shared_ptr<IAppSettingGroup> group_create(const std::string& aGroup_name) override {
    std::unique_lock lock(Fmrew);
    std::shared_ptr<IAppSettingGroup> group;
    if (FGroupDict.find(aGroup_name, group)) return group;
    group = new_app_setting_group(shared_from_this(), aGroup_name, FGroupDict.size());
    FGroupDict.add(aGroup_name, group);
    return group;
  }

  bool group_find(const std::string& agroup_name, std::shared_ptr<IAppSettingGroup>& aGroup) override {
    std::shared_lock lock(Fmrew);
    return FGroupDict.find(agroup_name, aGroup);
  }

  // A group holds no list of its members here: each setting is given the group's name instead.
  // Names without a setting are skipped, so settings have to be created before their group is
  // built.
  std::shared_ptr<IAppSettingGroup> group_build(const std::string& agroup_name,
                                                const std::vector<std::string>& included_settings) override {
    auto group = group_create(agroup_name);
    for (const std::string& name : included_settings) {
      std::shared_ptr<IAppSetting> setting;
      if (setting_find(name, setting)) setting->set_setting_group(agroup_name);
    }
    return group;
  }

  std::shared_ptr<IAppSettingGroup> group_build(
      const std::string& agroup_name, const std::vector<std::shared_ptr<IAppSetting>>& included_settings) override {
    auto group = group_create(agroup_name);
    for (const auto& setting : included_settings)
      if (setting) setting->set_setting_group(agroup_name);
    return group;
  }

  // Membership is found by comparing each setting's group name, which must match exactly. The
  // result is in creation order, and a name no setting carries gives an empty list and 0.
  int32_t group_select(const std::string& agroup_name, std::vector<std::shared_ptr<IAppSetting>>& list) override {
    list.clear();
    for (const auto& setting : get_settings())
      if (setting->get_setting_group() == agroup_name) list.push_back(setting);
    return static_cast<int32_t>(list.size());
  }

  // --- Settings

  std::shared_ptr<IAppSetting> setting_create(const std::string& aSetting_name, const TTypeInfo* aDataType) override {
    std::unique_lock lock(Fmrew);
    std::shared_ptr<IAppSettingInternal> setting;
    if (FSettingDict.find(aSetting_name, setting)) {
      if (setting->get_setting_datatype() != aDataType)
        throw EAppSettingsException("Setting already exist with a different data type");
      return setting;
    }
    setting = new_app_setting(shared_from_this(), aSetting_name, aDataType, FSettingDict.size());
    FSettingDict.add(aSetting_name, setting);
    return setting;
  }

  bool setting_find(const std::string& aSetting_name, std::shared_ptr<IAppSetting>& aSetting) override {
    std::shared_lock lock(Fmrew);
    std::shared_ptr<IAppSettingInternal> setting;
    const bool found = FSettingDict.find(aSetting_name, setting);
    // Also runs when nothing was found, so the caller's pointer is then null.
    aSetting = setting;
    return found;
  }

  bool setting_edit(const std::string& aSetting_name, std::shared_ptr<IAppSettingValueReadWrite>& aValue) override {
    std::shared_lock lock(Fmrew);
    std::shared_ptr<IAppSettingInternal> setting;
    aValue = nullptr;
    return FSettingDict.find(aSetting_name, setting) && setting->start_edit(aValue);
  }

  // This and the typed readers below fall back to the caller's default only when the name is
  // unknown; the array reader gives an empty list. An existing setting always answers with its
  // current value converted to the type asked for.
  std::string setting_string_value(const std::string& aSetting_name, const std::string& adefault) override {
    const auto value = current_value(aSetting_name);
    return value ? value->as_string() : adefault;
  }
  std::vector<std::string> setting_stringarray_value(const std::string& aSetting_name) override {
    const auto value = current_value(aSetting_name);
    return value ? value->as_string_array() : std::vector<std::string>();
  }
  bool setting_boolean_value(const std::string& aSetting_name, bool adefault) override {
    const auto value = current_value(aSetting_name);
    return value ? value->as_boolean() : adefault;
  }
  int64_t setting_integer_value(const std::string& aSetting_name, int64_t adefault) override {
    const auto value = current_value(aSetting_name);
    return value ? value->as_integer() : adefault;
  }
  float setting_single_value(const std::string& aSetting_name, float adefault) override {
    const auto value = current_value(aSetting_name);
    return value ? static_cast<float>(value->as_double()) : adefault;
  }
  double setting_double_value(const std::string& aSetting_name, double adefault) override {
    const auto value = current_value(aSetting_name);
    return value ? value->as_double() : adefault;
  }

  // Works only in ss_ready, so it returns false before the build has finished, after a failed
  // build and during an edit.
  bool commit_value(const std::string& aSetting_name, const TValue& aValue) override {
    std::shared_ptr<IAppSettingInternal> setting;
    {
      std::shared_lock lock(Fmrew);
      if (Fsettings_state != State::ss_ready || !FSettingDict.find(aSetting_name, setting)) return false;
    }
    // Called with Fmrew released, because a commit that reports itself through set_modified needs
    // that lock exclusively.
    return setting->commit(aValue);
  }

  // Runs the callback between lock_changes and unlock_changes, and unlocks on the exception path
  // as well before passing the exception on. Returns false without calling anything when the
  // callback is empty or the name is unknown.
  bool pull_value(const std::string& aSetting_name, const TValueCallback& aCb) override {
    std::shared_ptr<IAppSetting> setting;
    if (!aCb || !setting_find(aSetting_name, setting)) return false;
    setting->lock_changes();
    try {
      aCb(setting->get_current_value()->as_tvalue());
    } catch (...) {
      setting->unlock_changes();
      throw;
    }
    setting->unlock_changes();
    return true;
  }

  // --- Choice lists

  std::shared_ptr<IOptionChoices> choices_create(const std::string& aChoices_name) override {
    std::unique_lock lock(Fmrew);
    std::shared_ptr<IOptionChoices> list;
    if (FChoicesDict.find(aChoices_name, list)) return list;
    list = new_option_choices(aChoices_name);
    FChoicesDict.add(aChoices_name, list);
    return list;
  }

  bool choices_find(const std::string& aChoices_name, std::shared_ptr<IOptionChoices>& aChoices) override {
    std::shared_lock lock(Fmrew);
    return FChoicesDict.find(aChoices_name, aChoices);
  }

  // Finds a list registered under the type's own name. A null type gives false and a null list.
  bool choices_find(const TTypeInfo* atype_info, std::shared_ptr<IOptionChoices>& aChoices) override {
    aChoices = nullptr;
    return atype_info && choices_find(atype_info->name, aChoices);
  }

  // --- Build and load

  // Joins the build thread; the build thread itself (which may hold the last
  // reference and end the store) is handed to the process's owner of threads.
  void end_build_thread() {
    if (!Fbuild_thread.joinable()) return;
    if (Fbuild_thread.get_id() == std::this_thread::get_id())
      hand_over_ending_thread(std::move(Fbuild_thread));
    else
      Fbuild_thread.join();
  }

  // Returns at once; use wait_settings_built to learn the result. It works once per store: after
  // the first call the state never returns to ss_uninitialized, so a second call throws even if
  // the build failed.
  void build_settings(const std::string& settings_filepath, TsettingsBuildCallback cb) override {
    const std::string path = settings_filepath.empty() ? default_settings_path()
                                                       : TPath::ResolveEnvVarReferences(settings_filepath, true);
    {
      std::unique_lock lock(Fmrew);
      if (Fsettings_state != State::ss_uninitialized) throw EAppSettingsException("can't build settings now");
      Fsettings_filepath = path;
      // Set before the thread starts, so an update_record made right after this method waits for
      // the build and does not return false.
      Fsettings_state = State::ss_build_settings;
    }
    end_build_thread();
    // Captures a weak reference so that a store dropped before the thread gets going can end; the
    // thread then finds nothing to build.
    Fbuild_thread = std::thread([weak = weak_from_this(), cb = std::move(cb)] {
      // The thread keeps the store alive while it builds it; when it held the
      // last reference the store ends here and lets the thread go.
      if (auto self = weak.lock()) self->build(cb);
    });
  }

  // --- Editing

  bool editing_start() override {
    {
      std::unique_lock lock(Fmrew);
      if (Fsettings_state != State::ss_ready && Fsettings_state != State::ss_editing) return false;
      Fsettings_state = State::ss_editing;
    }
    for (const auto& setting : get_settings()) setting->prevalidate_edit();
    return true;
  }

  // Applies the edit values but leaves the edit open; only editing_end returns the store to
  // ss_ready.
  bool editing_apply() override {
    if (get_settings_state() != State::ss_editing) return false;
    for (const auto& setting : get_settings()) setting->apply_edit();
    return true;
  }

  bool editing_end(bool was_cancelled) override {
    if (get_settings_state() != State::ss_editing) return false;
    for (const auto& setting : get_settings()) setting->end_edit(was_cancelled);
    // Comes after the loop, so commit_value stays refused until the last setting has left its
    // edit.
    set_locked(Fmrew, Fsettings_state, State::ss_ready);
    return true;
  }

  bool editing_set_defaults() override {
    if (get_settings_state() != State::ss_editing) return false;
    for (const auto& setting : get_settings()) setting->set_default();
    return true;
  }

  // --- Internal

  void set_modified() override {
    std::unique_lock lock(Fmrew);
    ++Fchange_count;
  }

  EAppSettingsState get_settings_state() override { return get_locked(Fmrew, Fsettings_state); }
  std::string get_settings_filepath() override { return get_locked(Fmrew, Fsettings_filepath); }

  // Returns the state whether or not the wait succeeded, so a timeout shows as ss_build_settings.
  // Before build_settings has been called it waits out the full timeout and gives
  // ss_uninitialized.
  EAppSettingsState wait_settings_built(uint32_t timeout_ms) override {
    Fbuilt_event.WaitFor(timeout_ms);
    return get_settings_state();
  }

  std::string get_build_error() override { return get_locked(Fmrew, Fbuild_error); }

  bool is_modified() override {
    std::shared_lock lock(Fmrew);
    return Fchange_count != Fsaved_count;
  }

  TResult save_settings(bool forced) override { return save(forced, false); }

private:
  // The lazy save's last pass may still save once clear has begun.
  TResult save(bool forced, bool last_pass) {
    std::lock_guard save_lock(Fsave_mutex);
    std::vector<std::shared_ptr<IAppSettingInternal>> settings;
    std::string path;
    int32_t revision;
    uint64_t snapshot;
    {
      std::shared_lock lock(Fmrew);
      if ((Fclearing && !last_pass) || Fdestroying) return TResult::failure("The settings are being closed");
      // Copies the pointers, so the settings can be written to JSON without Fmrew and stay alive
      // meanwhile.
      settings = FSettingDict.values();
      path = Fsettings_filepath;
      revision = Fsettings_revision;
      // Taken before the values are read. If the count is 5 here and a commit makes it 6 during
      // the writing, the saved count becomes 5 and the store still counts as modified, whether or
      // not the new value got into the file.
      snapshot = Fchange_count;
    }
    // The path is empty until build_settings has set it.
    if (path.empty()) return TResult::failure("The settings have no file");
    Json root = Json::object();
    // load refuses a file without this key, so the two must change together.
    root["zuv_settings"] = header(revision);
    for (const auto& setting : settings) setting->SaveToJson(root, forced);
    if (Foptions.on_save_snapshot) Foptions.on_save_snapshot();

    // The new file is written beside the old one and renamed over it, so a
    // folder that cannot be written, a full disk or a short write leave the
    // old file as it was; the temporary file is the folder's write test.
    // Missing folders are made. Only the user may read the file: it may
    // hold credentials.
    const TResult saved =
        TAtomicFileWriter::try_save(path, root.dump(-1, ' ', true, Json::error_handler_t::replace), true, 0600);
    if (!saved.ok()) {
      // Told once until a save succeeds again: the lazy save tries every
      // few seconds.
      if (!Fsave_failing) log_root_add_commit(Tlog_kind::LK_ERROR, "The settings cannot be saved to %s: %s", path, saved.reason());
      Fsave_failing = true;
      return saved;
    }
    Fsave_failing = false;
    std::unique_lock lock(Fmrew);
    // A commit made after the snapshot keeps the store modified.
    Fsaved_count = std::max(Fsaved_count, snapshot);
    return saved;
  }

  std::shared_ptr<IAppSettingValueReadOnly> current_value(const std::string& name) {
    std::shared_ptr<IAppSetting> setting;
    return setting_find(name, setting) ? setting->get_current_value() : nullptr;
  }

  Json header(int32_t revision) {
    Json header = Json::object();
    header["timestamp"] = static_cast<int64_t>(std::time(nullptr));
    header["revision"] = revision;
    try {
      if (const auto exe = Foptions.exe_version ? Foptions.exe_version() : nullptr) {
        // Collected apart and merged at the end, so a call that throws halfway leaves none of
        // these members in the header instead of some of them.
        Json members = Json::object();
        members["exe"] = exe->path();
        members["exe_version"] = exe->version();
        members["exe_hash"] = exe->hash_text();
        members["zuv_pid"] = exe->product_id();
        header.update(members);
      }
    } catch (const std::exception&) {
      // Without the executable's version the header has no "exe" members.
    }
    return header;
  }

  // Runs on the build thread. The callback defines the settings before load runs, because load
  // fills only settings that already exist.
  void build(const TsettingsBuildCallback& cb) {
    try {
      int32_t revision = get_locked(Fmrew, Fsettings_revision);
      if (cb) cb(shared_from_this(), revision);
      // Stores the revision as the callback leaves it; load then replaces it if the file carries
      // one of its own.
      set_locked(Fmrew, Fsettings_revision, revision);
      load();
      set_locked(Fmrew, Fsettings_state, State::ss_ready);
    } catch (const std::exception& e) {
      failed(e.what());
    } catch (...) {
      failed(caught_text());
    }
    // Reached after success and failure alike, and after the state is set, so a woken waiter reads
    // the final state.
    Fbuilt_event.SetEvent();
  }

  // The build ends in ss_error; its reason is kept and told on stderr, since
  // the program then runs on its defaults.
  void failed(const std::string& message) {
    {
      std::unique_lock lock(Fmrew);
      Fsettings_state = State::ss_error;
      Fbuild_error = message;
    }
    std::fputs(zuv::format("settings: the settings could not be built: %s\n", message).c_str(), stderr);
  }

  void load() {
    std::vector<std::shared_ptr<IAppSettingInternal>> settings;
    std::string path;
    {
      std::shared_lock lock(Fmrew);
      settings = FSettingDict.values();
      path = Fsettings_filepath;
    }
    // With no file the defaults stand and the counts are left alone, so changes counted during the
    // callback still mark the store as modified.
    if (!TPath::FileExists(path)) return;
    // A file that cannot be read as settings is put aside, never deleted
    // (the user's settings may still be got back from it), and the defaults
    // are used.
    std::string bytes;
    if (!TFile::ReadRawByteStringFile(path, bytes)) {
      set_aside_refused_file(path, "it cannot be read; defaults used");
      return;
    }
    Json root;
    TJsonReadOptions options;
    options.ignore_comments = true;
    const EJsonRead read = read_json(bytes, root, options);
    if (read != EJsonRead::jr_ok || !root.is_object() || !root.contains("zuv_settings")) {
      set_aside_refused_file(
          path, (read != EJsonRead::jr_ok ? json_refusal_text(read, options) : "no settings file") + "; defaults used");
      return;
    }
    const Json& head = root["zuv_settings"];
    // A missing or non-integer revision is ignored and the one from the callback stays.
    if (head.is_object() && head.contains("revision") && head["revision"].is_number_integer())
      set_locked(Fmrew, Fsettings_revision, head["revision"].get<int32_t>());
    for (const auto& setting : settings) {
      try {
        setting->LoadFromJson(root);
      } catch (...) {
        // One setting's broken value does not stop the others.
        log_caught("TAppSettings: loading a setting's stored value");
      }
    }
    {
      std::unique_lock lock(Fmrew);
      // Changes counted during the callback or the loading are treated as saved, so merely reading
      // the file doesn't cause it to be written again.
      Fsaved_count = Fchange_count;
    }
    std::shared_ptr<IAppSetting> expertise;
    if (setting_find(kExpertiseName, expertise)) {
      const int64_t level = expertise->get_current_value()->as_integer();
      // The range check comes before the cast to the enum. A stored level below 0 or above expert
      // leaves the field as it was.
      if (level >= 0 && level <= static_cast<int64_t>(EAppSettingExpertise::settingexpertise_expert))
        set_locked(Fmrew, Fsettings_expertise, static_cast<EAppSettingExpertise>(level));
    }
  }

  void lazy_save_loop() {
    try {
      for (;;) {
        // Anything but a timeout counts as the stop, so a wait that fails also ends the loop
        // instead of making it spin.
        const bool last = Flazy_save_event->WaitFor(Foptions.lazy_save_period_ms) != TWaitResult::wrTimeout;
        bool modified;
        State state;
        {
          std::shared_lock lock(Fmrew);
          modified = Fchange_count != Fsaved_count;
          state = Fsettings_state;
        }
        // The last pass (a stop, at exit or before a restart) also saves while
        // an edit is open: only committed values are written.
        if (modified && (state == State::ss_ready || (last && state == State::ss_editing))) {
          bool saved = save(false, last).ok();
          // A commit made while the last save ran is written too.
          for (int again = 0; last && saved && again < 2 && is_modified(); ++again) saved = save(false, last).ok();
        }
        if (last) break;
      }
    } catch (...) {
      // A failing pass ends the thread; the stop still sees it end.
      log_caught("TAppSettings: the lazy save");
    }
    // Cleared before the done event, so a caller whose stop returned true can start a new lazy
    // save at once.
    set_locked(Fmrew, Flazy_running, false);
    Flazy_done_event->SetEvent();
  }

  const TAppSettingsOptions Foptions;
  // Guards the fields from here down to the three dictionaries. Where Fsave_mutex is needed too,
  // it is taken first, as in save and clear; the opposite order could deadlock.
  std::shared_mutex Fmrew;
  State Fsettings_state = State::ss_uninitialized;
  std::string Fsettings_filepath;
  std::string Fbuild_error;
  int32_t Fsettings_revision = 0;
  EAppSettingExpertise Fsettings_expertise = EAppSettingExpertise::settingexpertise_intermediate;
  std::string Fsearch_term;
  // Commits counted and saved: modified while they differ.
  uint64_t Fchange_count = 0;
  uint64_t Fsaved_count = 0;
  bool Fclearing = false;
  bool Fdestroying = false;
  bool Flazy_running = false;
  TOrderedDict<IAppSettingGroup> FGroupDict;
  TOrderedDict<IAppSettingInternal> FSettingDict;
  TOrderedDict<IOptionChoices> FChoicesDict;

  std::mutex Flazy_mutex;  // starts, stops and joins of the lazy-save thread
  std::unique_ptr<TEvent> Flazy_save_event;
  std::unique_ptr<TEvent> Flazy_done_event;
  std::jthread Flazy_save_thread;
  std::mutex Fsave_mutex;  // one save at a time, and none while the store empties
  bool Fsave_failing = false;  // the last save failed (under Fsave_mutex)
  // Set once by build and never reset, so waits that begin after the build return at once.
  TEvent Fbuilt_event{true, false};
  std::thread Fbuild_thread;
};

}  // namespace

std::shared_ptr<IAppSettingsInternal> new_app_settings(TAppSettingsOptions options) {
  auto settings = std::make_shared<TAppSettings>(std::move(options));
  // Runs only after make_shared has finished, since init depends on shared_from_this.
  settings->init();
  return settings;
}

// The process-wide store, made on the first call; initialisation of a function-local static is
// thread-safe, so concurrent first callers share one store. The caller still has to start the
// build.
std::shared_ptr<IAppSettings> app_settings() {
  static const std::shared_ptr<IAppSettings> settings = [] {
    TAppSettingsOptions options;
    options.exe_version = [] { return get_exe_version(kProgramProductId); };
    return new_app_settings(std::move(options));
  }();
  return settings;
}

}  // namespace zuv
