/*
 * Implements a setting, with its current value, edit value and handlers, and the groups that
 * gather settings by group name. An edit starts as a clone of the current value; apply_edit or
 * end_edit makes it the current value if it differs, while commit and set_default replace the
 * current value directly. These paths end in notify_value_changed, which marks the store modified
 * and runs the changed handler with commits locked. Fields are read under FMrew, but handlers, the
 * validator and the store are called after its release, since they may call back into the setting.
 */
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/text/guarded_fields.h"
#include "core/text/international.h"
#include "core/files/path_utils.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_private.h"
#include "core/settings/appsettings_secrets.h"
#include "core/text/value_conversions.h"
#include "core/platform/caught.h"

namespace zuv {

using namespace settings_detail;

namespace {

using Accept = EAppSettingAcceptState;

// Passes itself to handlers and value factories through shared_from_this, so an instance has to be
// owned by a shared_ptr; new_app_setting sees to that.
class TappSetting final : public IAppSettingInternal, public std::enable_shared_from_this<TappSetting> {
public:
  TappSetting(const std::shared_ptr<IAppSettingsInternal>& parent, std::string name, const TTypeInfo* datatype,
              int32_t index)
      : Nmparent(parent),
        Nmsetting_preset(new_option_choices_preset()),
        Fsetting_name(std::move(name)),
        Fsetting_index(index),
        Fsetting_datatype(datatype) {}

  std::string get_setting_name() override { return get_locked(FMrew, Fsetting_name); }
  void set_setting_name(const std::string& value) override { set_locked(FMrew, Fsetting_name, value); }
  std::string get_setting_help() override { return get_locked(FMrew, Fsetting_help); }
  void set_setting_help(const std::string& value) override { set_locked(FMrew, Fsetting_help, value); }
  std::vector<TCommandLineArgument> get_setting_args() override { return get_locked(FMrew, Fsetting_args); }
  void set_setting_args(const std::vector<TCommandLineArgument>& value) override {
    set_locked(FMrew, Fsetting_args, value);
  }
  EAppSettingExpertise get_setting_expertise() override { return get_locked(FMrew, Fsetting_expertise); }
  void set_setting_expertise(EAppSettingExpertise value) override { set_locked(FMrew, Fsetting_expertise, value); }
  EAppSettingAccess get_setting_access() override { return get_locked(FMrew, Fsetting_access); }
  void set_setting_access(EAppSettingAccess value) override { set_locked(FMrew, Fsetting_access, value); }
  EAppSettingValueFlags get_setting_flags() override { return get_locked(FMrew, Fsetting_flags); }
  void set_setting_flags(EAppSettingValueFlags value) override { set_locked(FMrew, Fsetting_flags, value); }

  std::shared_ptr<IAppSettingValueReadOnly> get_current_value() override {
    // The default value is made on first demand and outside the lock, because the factory receives
    // this setting and may read it through methods that lock FMrew. Two threads can therefore both
    // make one; the second test under the lock keeps the first, so both return the same object.
    if (auto current = get_locked(FMrew, Fcurrent_value)) return current;
    auto made = new_setting_value_with_default(shared_from_this());
    std::unique_lock lock(FMrew);
    if (!Fcurrent_value) Fcurrent_value = std::move(made);
    return Fcurrent_value;
  }

  EAppValueArrayType get_array_type() override { return get_locked(FMrew, Fsetting_array_type); }
  void set_array_type(EAppValueArrayType value) override { set_locked(FMrew, Fsetting_array_type, value); }
  int32_t get_value_count_min() override { return get_locked(FMrew, Fsetting_value_count_min); }
  void set_value_count_min(int32_t value) override { set_locked(FMrew, Fsetting_value_count_min, value); }
  int32_t get_value_count_max() override { return get_locked(FMrew, Fsetting_value_count_max); }
  void set_value_count_max(int32_t value) override { set_locked(FMrew, Fsetting_value_count_max, value); }
  std::string get_setting_group() override { return get_locked(FMrew, Fsetting_group); }
  void set_setting_group(const std::string& value) override { set_locked(FMrew, Fsetting_group, value); }
  const TTypeInfo* get_setting_datatype() override { return get_locked(FMrew, Fsetting_datatype); }
  void set_setting_datatype(const TTypeInfo* value) override { set_locked(FMrew, Fsetting_datatype, value); }
  std::shared_ptr<IAppSettingsInternal> get_parent() override { return get_locked(FMrew, Nmparent).lock(); }
  EAppSettingDataValidation get_setting_validation() override { return get_locked(FMrew, Fsetting_validation); }
  void set_setting_validation(EAppSettingDataValidation value) override {
    set_locked(FMrew, Fsetting_validation, value);
  }
  std::shared_ptr<IOptionChoicesPreset> get_setting_preset() override { return get_locked(FMrew, Nmsetting_preset); }

  // Opens an edit when none is open: after this call is_editing is true until end_edit or clear.
  std::shared_ptr<IAppSettingValueReadWrite> get_edit_value() override {
    std::shared_ptr<IAppSettingValueReadWrite> edit;
    start_edit(edit);
    return edit;
  }

  int32_t get_setting_index() override { return get_locked(FMrew, Fsetting_index); }
  TOnSettingValueUpdatedEvent get_on_value_changed() override { return get_locked(FMrew, Fon_value_changed); }
  void set_on_value_changed(TOnSettingValueUpdatedEvent value) override {
    set_locked(FMrew, Fon_value_changed, std::move(value));
  }
  TOnSettingValueTrackingEvent get_on_value_tracking() override { return get_locked(FMrew, Fon_value_tracking); }
  void set_on_value_tracking(TOnSettingValueTrackingEvent value) override {
    set_locked(FMrew, Fon_value_tracking, std::move(value));
  }
  TOnSettingArrayValueTrackingEvent get_on_array_value_tracking() override {
    return get_locked(FMrew, Fon_array_value_tracking);
  }
  void set_on_array_value_tracking(TOnSettingArrayValueTrackingEvent value) override {
    set_locked(FMrew, Fon_array_value_tracking, std::move(value));
  }
  TOnSettingValueGuiEditorEvent get_on_enter_editor() override { return get_locked(FMrew, Fon_enter_editor); }
  void set_on_enter_editor(TOnSettingValueGuiEditorEvent value) override {
    set_locked(FMrew, Fon_enter_editor, std::move(value));
  }
  TOnSettingValueGuiEditorEvent get_on_exit_editor() override { return get_locked(FMrew, Fon_exit_editor); }
  void set_on_exit_editor(TOnSettingValueGuiEditorEvent value) override {
    set_locked(FMrew, Fon_exit_editor, std::move(value));
  }
  std::shared_ptr<IAppSettingValueValidator> get_setting_validator() override {
    return get_locked(FMrew, Fsetting_validator);
  }
  void set_setting_validator(std::shared_ptr<IAppSettingValueValidator> value) override {
    set_locked(FMrew, Fsetting_validator, std::move(value));
  }
  bool get_need_restart() override { return get_locked(FMrew, Fneed_restart); }
  bool is_editing() override { return get_locked(FMrew, Fedit_value) != nullptr; }

  void enter_editor() override { raise_editor_event(&TappSetting::Fon_enter_editor); }
  void exit_editor() override { raise_editor_event(&TappSetting::Fon_exit_editor); }

  bool is_read_only() override { return get_setting_access() == EAppSettingAccess::settingaccess_ro; }

  // Asks three sources in order: the preset's own list, the store's list of the name the preset
  // gives, and, for settings flagged svflag_choice_dynamic, a list built on the spot. The preset
  // is null after clear, which counts as having no choices.
  bool have_choices(std::shared_ptr<IOptionChoices>& aChoices) override {
    aChoices = nullptr;
    const auto preset = get_setting_preset();
    if (!preset) return false;
    if (preset->have_choicelist(aChoices)) return true;
    if (const auto parent = get_parent(); parent && parent->choices_find(preset->choicelist_name(), aChoices))
      return true;
    if (get_setting_flags().contains(EAppSettingValueFlag::svflag_choice_dynamic)) {
      // A setting "Color" gets a list named "Color_dynchoice". It is built again on each call that
      // comes this far.
      aChoices = preset->build_choicelist(get_setting_name() + "_dynchoice", {}, {});
      return true;
    }
    return false;
  }

  bool have_group(std::shared_ptr<IAppSettingGroup>& aGroup) override {
    aGroup = nullptr;
    const std::string group = get_setting_group();  // released before the store is asked
    const auto parent = get_parent();
    return parent && parent->group_find(group, aGroup);
  }

  bool start_edit(std::shared_ptr<IAppSettingValueReadWrite>& edit_value) override {
    {
      std::shared_lock lock(FMrew);
      // An open edit is shared, not restarted: a second caller gets the same object with the
      // changes made so far. The shared lock suffices for this frequent case.
      if (Fedit_value) {
        edit_value = Fedit_value;
        return true;
      }
    }
    // An edit starts from the current value, the default when none was made
    // yet: an empty start would commit an empty value.
    auto made = clone_setting_edit_value(get_current_value());
    std::unique_lock lock(FMrew);
    // Another thread may have opened an edit while the clone was made; its edit is kept and this
    // clone dropped.
    if (!Fedit_value) Fedit_value = std::move(made);
    edit_value = Fedit_value;
    return true;
  }

  // Takes the edit over but leaves it open, so an editor can apply several times. True only when
  // the current value changed; without an open edit it is false.
  bool apply_edit() override {
    std::shared_ptr<IAppSettingValueReadOnly> current;
    std::shared_ptr<IAppSettingValueReadWrite> edit;
    {
      std::shared_lock lock(FMrew);
      current = Fcurrent_value;
      edit = Fedit_value;
    }
    return edit && take_edit(current, edit);
  }

  bool end_edit(bool cancelled) override {
    std::shared_ptr<IAppSettingValueReadOnly> current;
    std::shared_ptr<IAppSettingValueReadWrite> edit;
    {
      std::unique_lock lock(FMrew);
      if (!Fedit_value) return false;
      // The edit is detached before it is taken over. The changed handler then already sees
      // is_editing as false, and of two simultaneous callers only one gets the edit value. A
      // cancelled edit ends here as well and is simply dropped.
      edit = std::move(Fedit_value);
      Fedit_value = nullptr;
      current = Fcurrent_value;
    }
    return !cancelled && take_edit(current, edit);
  }

  void set_default() override {
    // Resets the current value and brings an open edit along, since otherwise applying that edit
    // would put the old value back. The rows are refreshed only in that case. The notification
    // follows even when the value was the default already.
    auto value = new_setting_value_with_default(shared_from_this());
    std::shared_ptr<IAppSettingValueReadWrite> edit;
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    {
      std::unique_lock lock(FMrew);
      Fcurrent_value = value;
      edit = Fedit_value;
      adapter = Fgui_adapter;
    }
    if (edit) {
      edit->set_tvalue(value->as_tvalue(), true);
      if (adapter) adapter->refresh_gui(true);
    }
    notify_value_changed(shared_from_this());
  }

  bool set_argv(TCommandLineArgument& /*arg_struct*/) override {
    ZUV_ASSERT(false, "ToDo");
    return false;
  }

  void LoadFromJson(const nlohmann::ordered_json& src) override {
    // A source that is not an object is treated like one without the member: both give end(), and
    // the value is then made from a null node.
    const auto member = src.is_object() ? src.find(get_setting_name()) : src.end();
    std::shared_ptr<IAppSettingValueReadOnly> value;
    bool secrets_read = true;
    if (member != src.end() && is_credential_list()) {
      // The secrets join the stored entries in a copy.
      nlohmann::ordered_json node = *member;
      secrets_read = secrets_from_store(secrets_key(), node);
      value = new_setting_value_from_json(shared_from_this(), &node);
    } else if (member != src.end()) {
      value = new_setting_value_from_json(shared_from_this(), &*member);
    } else {
      value = new_setting_value_from_json(shared_from_this(), nullptr);
    }
    std::unique_lock lock(FMrew);
    // Assigned without notify_value_changed: loading neither marks the store modified nor runs the
    // changed handler.
    Fcurrent_value = std::move(value);
    // Secrets that could not be read are not overwritten in the store: what
    // this run saves stays in the file.
    Fsecrets_unreadable = !secrets_read;
  }

  // Writes the setting only when there is something to keep. With default 8080 and current value
  // 8080 nothing is written unless forced; with current value 9090 the member is written either
  // way. A setting whose value was never made is written only when forced, and then with its
  // default.
  void SaveToJson(nlohmann::ordered_json& dst, bool forced) override {
    std::shared_ptr<IOptionChoicesPreset> preset;
    std::shared_ptr<IAppSettingValueReadOnly> current;
    std::string name;
    bool use_store;
    {
      std::shared_lock lock(FMrew);
      preset = Nmsetting_preset;
      current = Fcurrent_value;
      name = Fsetting_name;
      use_store = !Fsecrets_unreadable;
    }
    std::shared_ptr<IOptionChoice> def;
    const bool have_default = preset && preset->have_def(def);
    TValue value;
    if (current) {
      value = current->as_tvalue();
      if (!forced && have_default && tvalue_equals(value, def->Getchoice_value(), false)) {
        // No entry goes to the file, so nothing would refer to the stored item any more. It stays
        // when this run could not read it, because its secrets would be lost otherwise.
        if (use_store && is_credential_list()) secrets_drop(secrets_key());
        return;
      }
    } else if (forced && have_default) {
      value = def->Getchoice_value();
    } else {
      return;
    }
    auto node = tvalue_to_json(value, true);
    // Has to come before the node moves into dst, since it strips the secrets from the node. It
    // passes over values of other types, so no type test is needed here.
    secrets_to_store(secrets_key(), node, use_store);
    dst[name] = std::move(node);
  }

  void set_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter> aAdapter) override {
    set_locked(FMrew, Fgui_adapter, std::move(aAdapter));
  }
  bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& aAdapter) override {
    aAdapter = get_locked(FMrew, Fgui_adapter);
    return aAdapter != nullptr;
  }

  // Locks nest: after two lock_changes calls the first unlock_changes returns 1 and commit still
  // refuses; the second returns 0 and commit works again. A surplus unlock stays at 0. commit
  // consults this count, while take_edit and set_default do not.
  int32_t lock_changes() override {
    std::unique_lock lock(FMrew);
    return ++Flock_count;
  }
  int32_t unlock_changes() override {
    std::unique_lock lock(FMrew);
    if (Flock_count > 0) --Flock_count;
    return Flock_count;
  }
  bool can_commit() override { return get_locked(FMrew, Flock_count) == 0; }

  bool commit(const TValue& aValue) override {
    if (!can_commit()) return false;
    // Committing the value the setting already has is no change: no notification, and the result
    // is false. A setting without a value yet is compared with its default, which
    // get_current_value makes.
    if (tvalue_equals(aValue, get_current_value()->as_tvalue(), false)) return false;
    auto value = new_setting_value(shared_from_this(), aValue);
    {
      std::unique_lock lock(FMrew);
      // Tested again because lock_changes may have been called since can_commit; here the test and
      // the assignment share one lock.
      if (Flock_count > 0) return false;
      Fcurrent_value = std::move(value);
    }
    notify_value_changed(shared_from_this());
    return true;
  }

  // Refuses only when the handler answers acceptstate_error; a warning passes, and so does a
  // setting without a handler. The question starts from acceptstate_ok, so an error still shown in
  // the row does not decide the answer.
  bool prevalidate_edit() override {
    Accept accept;
    return !ask_value_tracking(false, accept) || accept != Accept::acceptstate_error;
  }

  // The arguments are not used: the handler receives the current and the edit value objects of the
  // setting. It starts from the state the row shows, so a handler that leaves the state alone
  // leaves the row as it was.
  void value_tracking(const TValue& /*old_value*/, const TValue& /*new_value*/) override {
    Accept accept;
    ask_value_tracking(true, accept);
  }

  void array_value_tracking(int32_t index, const TValue& old_value, TValue& new_value,
                            EAppSettingValueSetResult& value_accept) override {
    // Set before the handler is looked up, so an element counts as accepted when no handler is
    // installed.
    value_accept = EAppSettingValueSetResult::valueset_ok;
    TOnSettingArrayValueTrackingEvent handler;
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    {
      std::shared_lock lock(FMrew);
      handler = Fon_array_value_tracking;
      adapter = Fgui_adapter;
    }
    if (!handler) return;
    Accept accept = adapter ? adapter->Getaccept() : Accept::acceptstate_ok;
    handler(shared_from_this(), adapter, index, old_value, new_value, value_accept, accept);
    if (adapter) adapter->Setaccept(accept);
  }

  bool validate_edit() override {
    std::shared_ptr<IAppSettingValueReadOnly> current;
    std::shared_ptr<IAppSettingValueReadWrite> edit;
    std::shared_ptr<IAppSettingValueValidator> validator;
    EAppSettingDataValidation validation;
    {
      std::shared_lock lock(FMrew);
      // Without an open edit there is nothing to refuse.
      if (!Fedit_value) return true;
      current = Fcurrent_value;
      edit = Fedit_value;
      validator = Fsetting_validator;
      validation = Fsetting_validation;
    }
    if (validator) {
      // An installed validator decides alone, and the built-in checks below are skipped. The
      // answer starts as true, so a validator that does not touch it accepts the edit.
      bool valid = true;
      validator->check(shared_from_this(), current, edit, valid);
      return valid;
    }
    switch (validation) {
      // The text is accepted when a locale is found by at least one of the listed criteria, so
      // language names can pass as well as ISO 639 codes.
      case EAppSettingDataValidation::datavalid_language_code: {
        std::shared_ptr<ILocale> locale;
        return international()->find(edit->as_string(), locale,
                                     set_of<EIntlSearchCriterias>(sc_iso639_1, sc_iso639_2, sc_lang_eng,
                                                                  sc_lang_usr, sc_lang_loc));
      }
      case EAppSettingDataValidation::datavalid_file_readonly:
        return TPath::FileIsReadable(edit->as_string());
      default:
        return true;
    }
  }

  bool request_choice_refresh() override {
    std::shared_ptr<IOptionChoices> choices;
    return have_choices(choices);
  }

  // Cuts the setting's links so that it keeps nothing else alive, such as objects captured by its
  // handlers. Name, group, index and datatype stay readable. Afterwards get_parent and
  // get_setting_preset return null, which have_choices, have_group and SaveToJson allow for.
  void clear() {
    std::unique_lock lock(FMrew);
    Fcurrent_value = nullptr;
    Fedit_value = nullptr;
    Nmsetting_preset = nullptr;
    Nmparent.reset();
    Fgui_adapter = nullptr;
    Fsetting_validator = nullptr;
    Fon_value_changed = nullptr;
    Fon_value_tracking = nullptr;
    Fon_array_value_tracking = nullptr;
    Fon_enter_editor = nullptr;
    Fon_exit_editor = nullptr;
  }

  // The handler and the restart flag for notify_value_changed; a raising
  // handler is dropped, a restart request kept for good.
  void take_value_changed(TOnSettingValueUpdatedEvent& handler, bool& need_restart) {
    // Handler and flag are read under one lock and returned as copies, so the handler runs without
    // FMrew and can use the setting freely.
    std::shared_lock lock(FMrew);
    handler = Fon_value_changed;
    need_restart = Fneed_restart;
  }
  void drop_value_changed() { set_locked(FMrew, Fon_value_changed, nullptr); }
  void set_need_restart() { set_locked(FMrew, Fneed_restart, true); }

private:
  // Asks the value-tracking handler about the current and the edit value,
  // starting from the row's accept state or from acceptstate_ok; the row
  // shows the answer. False when there is no handler to ask.
  bool ask_value_tracking(bool from_row, Accept& accept) {
    // Called before the lock because it takes FMrew itself. It also makes the default when needed,
    // so the handler gets a current value; the edit value may still be null when no edit is open.
    const auto current = get_current_value();
    TOnSettingValueTrackingEvent handler;
    std::shared_ptr<IAppSettingValueReadWrite> edit;
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    {
      std::shared_lock lock(FMrew);
      handler = Fon_value_tracking;
      edit = Fedit_value;
      adapter = Fgui_adapter;
    }
    accept = from_row && adapter ? adapter->Getaccept() : Accept::acceptstate_ok;
    if (!handler) return false;
    handler(shared_from_this(), adapter, current, edit, accept);
    if (adapter) adapter->Setaccept(accept);
    return true;
  }

  // The edit value becomes the current value when it differs from it.
  bool take_edit(const std::shared_ptr<IAppSettingValueReadOnly>& current,
                 const std::shared_ptr<IAppSettingValueReadWrite>& edit) {
    // A setting without a current value counts as changed, so its first edit is taken over in any
    // case.
    const bool changed = !current || !current->compare(edit, false);
    if (!changed) return false;
    auto value = edit->create_current();
    // Stored before the notification, because notify_value_changed reads the value for the handler
    // from get_current_value.
    set_locked(FMrew, Fcurrent_value, std::move(value));
    notify_value_changed(shared_from_this());
    return true;
  }

  // The pointer to member lets enter_editor and exit_editor share this code while the handler is
  // still read under the lock. The handler starts from the row's accept state, or from
  // acceptstate_ok without a row, and the row then shows its answer.
  void raise_editor_event(TOnSettingValueGuiEditorEvent TappSetting::*field) {
    TOnSettingValueGuiEditorEvent handler;
    std::shared_ptr<IAppSettingValueReadWrite> edit;
    std::shared_ptr<IAppSettingGuiAdapter> adapter;
    {
      std::shared_lock lock(FMrew);
      handler = this->*field;
      edit = Fedit_value;
      adapter = Fgui_adapter;
    }
    if (!handler) return;
    Accept accept = adapter ? adapter->Getaccept() : Accept::acceptstate_ok;
    handler(shared_from_this(), adapter, edit, accept);
    if (adapter) adapter->Setaccept(accept);
  }

  // The key of the setting's item in the secret store.
  std::string secrets_key() {
    // The setting "Accounts" in the file "conf/app.json" has the key "conf/app.json#Accounts".
    // Another file path or setting name therefore means another item in the store. Without a
    // parent the path part is empty.
    const auto parent = get_parent();
    return (parent ? parent->get_settings_filepath() : std::string()) + "#" + get_setting_name();
  }
  bool is_credential_list() {
    // Type descriptors are compared by address, so the element type has to be the very descriptor
    // type_info_of returns.
    return TGenericArray::GetDynArrayElType(get_setting_datatype()) == &type_info_of<TSettingCredential>();
  }

  // Guards the fields below. It is not recursive: a method that holds it must not call another
  // method that locks it, which is why the methods here copy what they need and then release it.
  std::shared_mutex FMrew;
  // Weak because the store holds its settings; a strong pointer back would keep both alive. Users
  // of get_parent have to expect null.
  std::weak_ptr<IAppSettingsInternal> Nmparent;
  std::shared_ptr<IOptionChoicesPreset> Nmsetting_preset;
  std::string Fsetting_name;
  std::string Fsetting_group;
  // The position in the store, by which TAppSettingComparer orders settings.
  int32_t Fsetting_index;
  std::string Fsetting_help;
  std::vector<TCommandLineArgument> Fsetting_args;
  EAppSettingExpertise Fsetting_expertise = EAppSettingExpertise::settingexpertise_basic;
  EAppSettingAccess Fsetting_access = EAppSettingAccess::settingaccess_rwall;
  const TTypeInfo* Fsetting_datatype;
  EAppSettingValueFlags Fsetting_flags;
  EAppSettingDataValidation Fsetting_validation = EAppSettingDataValidation::datavalid_none;
  EAppValueArrayType Fsetting_array_type = EAppValueArrayType::arraytype_single;
  int32_t Fsetting_value_count_min = 0;
  int32_t Fsetting_value_count_max = 0;
  std::shared_ptr<IAppSettingValueValidator> Fsetting_validator;
  int32_t Flock_count = 0;
  // Null until the value is loaded, set or first asked for; get_current_value fills it with the
  // default.
  std::shared_ptr<IAppSettingValueReadOnly> Fcurrent_value;
  // Not null exactly while an edit is open.
  std::shared_ptr<IAppSettingValueReadWrite> Fedit_value;
  // Once true it stays true; notify_value_changed hands it to the changed handler as the starting
  // value.
  bool Fneed_restart = false;
  // Set anew by each LoadFromJson. While true, SaveToJson neither writes to the secret store nor
  // deletes from it.
  bool Fsecrets_unreadable = false;
  TOnSettingValueTrackingEvent Fon_value_tracking;
  TOnSettingArrayValueTrackingEvent Fon_array_value_tracking;
  TOnSettingValueUpdatedEvent Fon_value_changed;
  TOnSettingValueGuiEditorEvent Fon_enter_editor;
  TOnSettingValueGuiEditorEvent Fon_exit_editor;
  std::shared_ptr<IAppSettingGuiAdapter> Fgui_adapter;
};

// Holds no list of members: a setting belongs to the group when its group name equals Fgroup_name,
// and the members are collected from the store on each request. Name and index never change, so
// they are read without the lock.
class TAppSettingGroup final : public IAppSettingGroup {
public:
  TAppSettingGroup(const std::shared_ptr<IAppSettings>& settings, std::string name, int32_t index)
      : FSettings(settings), Fgroup_index(index), Fgroup_name(std::move(name)) {}

  std::string get_group_name() override { return Fgroup_name; }
  std::string get_group_help() override { return get_locked(FMrew, Fgroup_help); }
  int32_t get_group_index() override { return Fgroup_index; }
  void set_group_help(const std::string& value) override { set_locked(FMrew, Fgroup_help, value); }

  std::vector<std::shared_ptr<IAppSetting>> get_group_settings() override {
    std::vector<std::shared_ptr<IAppSetting>> list;
    list_settings(list);
    // The comparer answers -1, 0 or 1, while the sort wants "comes before", hence the test for
    // less than zero. Settings with equal indexes keep the store's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& left, const auto& right) { return TAppSettingComparer()(left, right) < 0; });
    return list;
  }

  int32_t visible_settings_count() override {
    std::vector<std::shared_ptr<IAppSetting>> list;
    list_settings(list);
    int32_t count = 0;
    for (const auto& setting : list) {
      // Settings without a row adapter count as not visible.
      std::shared_ptr<IAppSettingGuiAdapter> adapter;
      if (setting->have_gui_adapter(adapter) && adapter->Getvisible()) ++count;
    }
    return count;
  }

  int32_t list_settings(std::vector<std::shared_ptr<IAppSetting>>& list) override {
    // Cleared first, so the caller gets an empty list and 0 when the store is gone, not the
    // remains of an earlier call.
    list.clear();
    if (const auto settings = FSettings.lock())
      for (const auto& setting : settings->get_settings())
        if (setting->get_setting_group() == Fgroup_name) list.push_back(setting);
    return static_cast<int32_t>(list.size());
  }

  bool add_setting(const std::shared_ptr<IAppSetting>& aSetting) override {
    if (!aSetting) return false;
    // A setting has a single group name, so adding it here takes it out of its former group.
    aSetting->set_setting_group(Fgroup_name);
    return true;
  }

  void set_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter> aAdapter) override {
    set_locked(FMrew, Fgui_adapter, std::move(aAdapter));
  }
  bool have_gui_adapter(std::shared_ptr<IAppSettingGuiAdapter>& aAdapter) override {
    aAdapter = get_locked(FMrew, Fgui_adapter);
    return aAdapter != nullptr;
  }

private:
  std::shared_mutex FMrew;  // the help text and the row
  std::weak_ptr<IAppSettings> FSettings;
  const int32_t Fgroup_index;
  const std::string Fgroup_name;
  std::string Fgroup_help;
  std::shared_ptr<IAppSettingGuiAdapter> Fgui_adapter;
};

// Reduces the difference to -1, 0 or 1 while it still has 64 bits; narrowing it to int first could
// lose the sign.
int sign_of(int64_t difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; }

}  // namespace

namespace settings_detail {

std::shared_ptr<IAppSettingInternal> new_app_setting(const std::shared_ptr<IAppSettingsInternal>& parent,
                                                     const std::string& name, const TTypeInfo* datatype,
                                                     int32_t index) {
  return std::make_shared<TappSetting>(parent, name, datatype, index);
}

void clear_app_setting(IAppSetting& setting) {
  // Settings of another implementation are left untouched, as only TappSetting has clear.
  if (auto* own = dynamic_cast<TappSetting*>(&setting)) own->clear();
}

std::shared_ptr<IAppSettingGroup> new_app_setting_group(const std::shared_ptr<IAppSettings>& settings,
                                                        const std::string& name, int32_t index) {
  return std::make_shared<TAppSettingGroup>(settings, name, index);
}

}  // namespace settings_detail

int TAppSettingComparer::operator()(const std::shared_ptr<IAppSetting>& left,
                                    const std::shared_ptr<IAppSetting>& right) const {
  // Widened before subtracting: 2147483647 minus -1 does not fit into 32 bits. Neither pointer may
  // be null.
  return sign_of(int64_t(left->get_setting_index()) - int64_t(right->get_setting_index()));
}

int TAppSettingGroupComparer::operator()(const std::shared_ptr<IAppSettingGroup>& left,
                                         const std::shared_ptr<IAppSettingGroup>& right) const {
  return sign_of(int64_t(left->get_group_index()) - int64_t(right->get_group_index()));
}

void notify_value_changed(const std::shared_ptr<IAppSetting>& setting) {
  // Other implementations of IAppSetting are served through the interface alone; the restart flag
  // and the dropping of the handler under the lock need the own class.
  auto* own = dynamic_cast<TappSetting*>(setting.get());
  TOnSettingValueUpdatedEvent handler;
  bool need_restart = false;
  if (own) own->take_value_changed(handler, need_restart);
  else handler = setting->get_on_value_changed();
  // Comes before the handler test, so the store learns of the change even when nobody listens. A
  // setting whose store is gone skips this.
  if (const auto parent = setting->get_parent()) parent->set_modified();
  if (!handler) return;
  const TValue value = setting->get_current_value()->as_tvalue();
  // While the handler runs, commit on this setting returns false, so a handler that commits to it
  // cannot start another notification and recurse.
  setting->lock_changes();
  try {
    handler(setting, value, need_restart);
  } catch (...) {
    // The exception ends here, so the code that changed the value is not interrupted and the new
    // value stays. The lock is released on this path too, as commit would refuse from then on
    // otherwise. The handler is removed and will not raise again at the next change.
    log_caught("TAppSetting: the value-changed handler (dropped)");
    setting->unlock_changes();
    if (own) own->drop_value_changed();
    else setting->set_on_value_changed(nullptr);
    return;
  }
  setting->unlock_changes();
  // Raised only, never cleared: a handler that sets need_restart to false does not take back an
  // earlier request. A handler that raised returned above, so its request is not kept.
  if (need_restart && own) own->set_need_restart();
}

}  // namespace zuv
