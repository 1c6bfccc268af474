// The row adapter of a setting, group or choice: what the declarations give
// for display, and the list items it drives once the settings list bound it.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/text/core_interfaces.h"
#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/settings/appsettings_core.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

using Accept = EAppSettingAcceptState;
using Str = TRawByteStringHelper;

// ARGB colours of the validation frame.
constexpr uint32_t kWarnFill = 0x0CFFFACD;
// The top byte is the alpha: the fills have 0x0C, 12 of 255 or about 5 percent, so the row shows
// through them, while both strokes have 0xFF and are opaque.
constexpr uint32_t kWarnStroke = 0xFFFFA500;
constexpr uint32_t kErrorFill = 0x0CFF0000;
constexpr uint32_t kErrorStroke = 0xFFFF0000;

// The first `count` characters (UTF-16 units, as the list shows them).
std::string first_chars(const std::string& text, size_t count) {
  // Counted in UTF-16 units because bytes would cut too early: "Größe" has 7 bytes but 5 units,
  // and a count of 4 gives "Größ". A text that is short enough is returned as it came.
  const std::u16string units = utf8_to_utf16(text);
  return units.size() <= count ? text : utf16_to_utf8(units.substr(0, count));
}

// Keeps the display state of one row, whether or not list items are bound to it. Visibility,
// enabled and accept state are stored and also passed to a bound item at once; title, hint and
// style setters only store, and set_gui_objects hands those over at the next binding. Calls into
// the items are made after FMrew is released, because the mutex is not recursive and the getters
// here lock it again.
class TAppSettingGuiAdapter final : public IAppSettingGuiAdapter {
public:
  explicit TAppSettingGuiAdapter(std::shared_ptr<IAppSetting> setting) : FSetting(std::move(setting)) {}

  // The text is kept as it was set and translated on each read, so a stored title is still the key
  // for the translation.
  std::string Gettitle() override { return translate(get_locked(FMrew, Ftitle)); }
  void Settitle(const std::string& value) override { set_locked(FMrew, Ftitle, value); }

  std::string Getshort() override {
    const std::string stored = get_locked(FMrew, Fshort);
    // Without a short text of its own the row uses the first four units of the translated title,
    // so "Network" gives "Netw" where it has no translation.
    return stored.empty() ? first_chars(Gettitle(), 4) : stored;
  }
  void Setshort(const std::string& value) override { set_locked(FMrew, Fshort, value); }
  std::string Gethint() override { return translate(get_locked(FMrew, Fhint)); }
  void Sethint(const std::string& value) override { set_locked(FMrew, Fhint, value); }
  std::string Getsearch_tags() override { return get_locked(FMrew, Fsearch_tags); }
  void Setsearch_tags(const std::string& value) override { set_locked(FMrew, Fsearch_tags, value); }
  std::string Getedit_style_lookup() override { return get_locked(FMrew, Fedit_style_lookup); }
  void Setedit_style_lookup(const std::string& value) override { set_locked(FMrew, Fedit_style_lookup, value); }
  std::string Getselect_style_lookup() override { return get_locked(FMrew, Fselect_style_lookup); }
  void Setselect_style_lookup(const std::string& value) override { set_locked(FMrew, Fselect_style_lookup, value); }

  // A bound item answers for itself, as it may have changed since the last request. Unbound, a
  // visibility nobody set counts as false, unlike the enabled state, which then counts as true.
  bool Getvisible() override {
    const auto edit = Getedit_object();
    return edit ? edit->Getvisible() : get_locked(FMrew, Fvisible_edit).value_or(false);
  }
  void Setvisible(bool value) override { set_visibility(value, value); }

  bool Getenabled() override {
    const auto edit = Getedit_object();
    return edit ? edit->Getenabled() : get_locked(FMrew, Fenabled).value_or(true);
  }
  // Stored first and then passed on, so an item bound later gets the same state through
  // set_gui_objects.
  void Setenabled(bool value) override {
    set_locked(FMrew, Fenabled, value);
    if (const auto edit = Getedit_object()) edit->Setenabled(value);
    if (const auto select = Getselect_object()) select->Setenabled(value);
  }

  Accept Getaccept() override { return get_locked(FMrew, Faccept); }
  void Setaccept(Accept value) override {
    {
      std::unique_lock lock(FMrew);
      // An unchanged state returns before the item is touched, so repeated answers of a tracking
      // handler do not write the frame's style data again.
      if (Faccept == value) return;
      Faccept = value;
    }
    if (const auto edit = Getedit_object()) show_accept(*edit, value);
  }

  TValue Getedit_style_data(const std::string& style_name) override {
    std::shared_lock lock(FMrew);
    const auto it = Fedit_style_dict.find(style_name);
    return it == Fedit_style_dict.end() ? TValue() : it->second;
  }
  void Setedit_style_data(const std::string& style_name, const TValue& value) override {
    std::unique_lock lock(FMrew);
    // An empty value removes the entry, and Getedit_style_data answers an empty TValue for a
    // missing name, so "removed" and "never set" look the same to callers.
    if (value.IsEmpty()) Fedit_style_dict.erase(style_name);
    else Fedit_style_dict[style_name] = value;
  }
  std::string Getlocalised_style_data(const std::string& style_name) override {
    std::shared_lock lock(FMrew);
    const auto it = Flocalised_style_dict.find(style_name);
    return it == Flocalised_style_dict.end() ? std::string() : it->second;
  }
  void Setlocalised_style_data(const std::string& style_name, const std::string& value) override {
    std::unique_lock lock(FMrew);
    // An empty text removes the entry. Other texts are stored untranslated; set_gui_objects
    // translates them when it passes them to the edit item.
    if (value.empty()) Flocalised_style_dict.erase(style_name);
    else Flocalised_style_dict[style_name] = value;
  }

  int32_t Getimage_index() override { return get_locked(FMrew, Fimage_index); }
  void Setimage_index(int32_t value) override { set_locked(FMrew, Fimage_index, value); }

  // Binds the items of the two lists and brings them up to the stored state. Either pointer may be
  // null, which unbinds that side, and a later call replaces the earlier items.
  bool set_gui_objects(std::shared_ptr<IAppSettingRowView> aEdit,
                       std::shared_ptr<IAppSettingRowView> aSelect) override {
    std::map<std::string, TValue> style_data;
    std::map<std::string, std::string> localised;
    std::string edit_style, select_style;
    Accept accept;
    std::optional<bool> visible_edit, visible_select, enabled;
    {
      std::unique_lock lock(FMrew);
      // The pointers are stored before anything is shown, because set_description below fetches
      // the edit item through Getedit_object. The rest of the state is copied under the same lock,
      // so the items get one consistent picture.
      Fedit_object = aEdit;
      Fselect_object = aSelect;
      style_data = Fedit_style_dict;
      localised = Flocalised_style_dict;
      edit_style = Fedit_style_lookup;
      select_style = Fselect_style_lookup;
      accept = Faccept;
      visible_edit = Fvisible_edit;
      visible_select = Fvisible_select;
      enabled = Fenabled;
    }
    // Read after the lock scope has ended: both getters take FMrew themselves and would block on
    // it here.
    const std::string title = Gettitle();
    const std::string hint = Gethint();
    if (aEdit) {
      aEdit->Settext(title);
      aEdit->Sethint(hint);
      aEdit->Setstyle_lookup(edit_style);
      // The empty text puts the hint into the description. It comes before the style data, so a
      // stored "description.Text" entry replaces the hint.
      set_description("");
      for (const auto& [name, value] : style_data) aEdit->Setstyle_data(name, value);
      for (const auto& [name, text] : localised) aEdit->Setstyle_data(name, TValue::From(translate(text)));
      // The frame is written only for a warning or an error; for acceptstate_ok the item keeps
      // what its style shows.
      if (accept != Accept::acceptstate_ok) show_accept(*aEdit, accept);
      if (visible_edit) aEdit->Setvisible(*visible_edit);
      if (enabled) aEdit->Setenabled(*enabled);
    }
    if (aSelect) {
      aSelect->Settext(title);
      aSelect->Sethint(hint);
      aSelect->Setstyle_lookup(select_style);
      if (visible_select) aSelect->Setvisible(*visible_select);
      if (enabled) aSelect->Setenabled(*enabled);
    }
    return true;
  }

  // Null when no item was bound and also once the settings list has destroyed it, so callers test
  // the result each time.
  std::shared_ptr<IAppSettingRowView> Getedit_object() override { return get_locked(FMrew, Fedit_object).lock(); }
  std::shared_ptr<IAppSettingRowView> Getselect_object() override {
    return get_locked(FMrew, Fselect_object).lock();
  }

  // Finds the trimmed term, ignoring case, as a part of the translated title or of the translated
  // tags: "  PROXY " matches the title "Use proxy server". A blank term matches nothing.
  bool search_match(const std::string& search_term) override {
    const std::string term = Str::tolower(Str::Trim(search_term));
    if (term.empty()) return false;
    if (Str::tolower(Gettitle()).find(term) != std::string::npos) return true;
    return Str::tolower(translate(Getsearch_tags())).find(term) != std::string::npos;
  }

  // Without a row there is nothing to describe: binding shows the hint.
  void set_description(const std::string& txt) override {
    if (const auto edit = Getedit_object())
      edit->Setstyle_data("description.Text", TValue::From(txt.empty() ? Gethint() : txt));
  }

  // The two lists can differ: a setting may be shown in one and hidden in the other. Getvisible
  // reports the edit side only.
  void set_visibility(bool in_select, bool in_edit) override {
    {
      std::unique_lock lock(FMrew);
      Fvisible_select = in_select;
      Fvisible_edit = in_edit;
    }
    if (const auto select = Getselect_object()) select->Setvisible(in_select);
    if (const auto edit = Getedit_object()) edit->Setvisible(in_edit);
  }

  void refresh_gui(bool all) override {
    if (const auto edit = Getedit_object()) edit->refresh_style();
    if (!all) return;
    if (const auto select = Getselect_object()) select->refresh_style();
  }

  void close_dropdown() override {
    if (const auto edit = Getedit_object()) edit->close_dropdown();
  }

private:
  // The visibility goes first because acceptstate_ok needs nothing more: the hidden frame keeps
  // its old colours. Any state other than ok and warn gets the error colours.
  static void show_accept(IAppSettingRowView& row, Accept accept) {
    row.Setstyle_data("ErrorFrame.Visible", TValue::From(accept != Accept::acceptstate_ok));
    if (accept == Accept::acceptstate_ok) return;
    const bool warn = accept == Accept::acceptstate_warn;
    row.Setstyle_data("ErrorFrame.Fill.Color", TValue::From(warn ? kWarnFill : kErrorFill));
    row.Setstyle_data("ErrorFrame.Stroke.Color", TValue::From(warn ? kWarnStroke : kErrorStroke));
  }

  std::shared_mutex FMrew;
  // The setting the row edits; none for a group's or a choice's row.
  const std::shared_ptr<IAppSetting> FSetting;
  std::string Ftitle;
  std::string Fshort;
  std::string Fhint;
  int32_t Fimage_index = 0;
  std::string Fsearch_tags;
  std::string Fedit_style_lookup;
  std::string Fselect_style_lookup;
  // The list items belong to the settings list.
  std::weak_ptr<IAppSettingRowView> Fedit_object;
  std::weak_ptr<IAppSettingRowView> Fselect_object;
  // Handed to the edit item alone; the select item gets just title, hint, style name, visibility
  // and enabled state.
  std::map<std::string, TValue> Fedit_style_dict;
  std::map<std::string, std::string> Flocalised_style_dict;
  Accept Faccept = Accept::acceptstate_ok;
  // The row's state as last asked: answered while no list item is bound and
  // given to the items at binding (what was never asked is left to them).
  std::optional<bool> Fvisible_edit;
  std::optional<bool> Fvisible_select;
  std::optional<bool> Fenabled;
};

}  // namespace

std::shared_ptr<IAppSettingGuiAdapter> new_setting_gui_adapter(std::shared_ptr<IAppSetting> aSetting) {
  return std::make_shared<TAppSettingGuiAdapter>(std::move(aSetting));
}

}  // namespace zuv
