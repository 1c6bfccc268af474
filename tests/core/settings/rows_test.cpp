/*
 * Checks the row object that stands between a setting and two list items, one for selecting and
 * one for editing. Fake items record what the row writes to them, so a test can set texts, style
 * data or states on the row, bind it with set_gui_objects and read the outcome from the fakes.
 * What is given before binding is kept and passed on at binding; later calls reach the bound items
 * at once. A scoped translator that adds brackets shows at which moment a text is translated.
 */
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/settings/appsettings_core.h"

namespace zuv {
namespace {

using Accept = EAppSettingAcceptState;

// A list item that remembers what it was given.
class TFakeRowView : public IAppSettingRowView {
public:
  void Settext(const std::string& value) override { text = value; }
  void Sethint(const std::string& value) override { hint = value; }
  void Setstyle_lookup(const std::string& value) override { style = value; }
  // An empty value is stored like any other, so a row that wrote one instead of leaving the name
  // out would show up in `data`.
  void Setstyle_data(const std::string& style_name, const TValue& value) override {
    data[style_name] = value;
    ++data_writes;
  }
  bool Getvisible() override { return visible; }
  void Setvisible(bool value) override { visible = value; }
  bool Getenabled() override { return enabled; }
  void Setenabled(bool value) override { enabled = value; }
  void refresh_style() override { ++refreshed; }
  void close_dropdown() override { ++closed; }

  // count() comes first because operator[] would add a missing name and spoil later checks on the
  // keys of `data`.
  std::string text_data(const std::string& name) { return data.count(name) ? data[name].AsType<std::string>() : ""; }

  std::string text, hint, style;
  std::map<std::string, TValue> data;
  int data_writes = 0;
  bool visible = true;
  bool enabled = true;
  int refreshed = 0;
  int closed = 0;
};

// Puts "[...]" around every text.
class TBracketTranslator : public ITranslator {
public:
  std::string local_path() override { return ""; }
  std::shared_ptr<ILocale> software_locale() override { return nullptr; }
  bool have_translation(std::string& src) override {
    src = "[" + src + "]";
    return true;
  }
  bool have_formated_translation(std::string& src, std::span<const TVarRec>) override {
    return have_translation(src);
  }
};

// Installs the bracket translator while it lives.
class TBracketScope {
public:
  // previous_ is filled in the initialiser list, before the body replaces the translator. Nested
  // scopes have to end in reverse order to restore the right one.
  TBracketScope() : previous_(installed_translator()) { set_translator(std::make_shared<TBracketTranslator>()); }
  ~TBracketScope() { set_translator(previous_); }

private:
  std::shared_ptr<ITranslator> previous_;
};

TEST(SettingRows, KeepTheirTextsUntranslatedAndTranslateThemWhenRead) {
  auto row = new_setting_gui_adapter(nullptr);
  row->Settitle("Conversion");
  row->Sethint("All settings");
  EXPECT_EQ(row->Getshort(), "Conv");
  EXPECT_EQ(row->Gethint(), "All settings");
  row->Settitle("AV1");
  EXPECT_EQ(row->Getshort(), "AV1");
  // "Ü" takes two bytes in UTF-8, so the expected "Über" is four characters but five bytes: the
  // cut counts characters and does not split one.
  row->Settitle("Überblick");
  EXPECT_EQ(row->Getshort(), "Über");
  row->Setshort("Ov");
  EXPECT_EQ(row->Getshort(), "Ov");

  // The title was set before this translator was installed, yet it reads back in brackets, so the
  // row holds the raw text and translates in the getter.
  TBracketScope brackets;
  row->Setshort("");
  EXPECT_EQ(row->Gettitle(), "[Überblick]");
  // Translation comes before the cut: "[Überblick]" shortened to four characters gives "[Übe", the
  // bracket included.
  EXPECT_EQ(row->Getshort(), "[Übe");
  EXPECT_EQ(row->Gethint(), "[All settings]");
}

// "kvazaar" is found in the tags alone, and " HEVC " matches because its outer spaces are ignored.
// A term of blanks matches nothing, although the title itself contains a space.
TEST(SettingRows, SearchMatchesTheTitleOrTheTagsInAnyCase) {
  auto row = new_setting_gui_adapter(nullptr);
  row->Settitle("H.265/HEVC encoder");
  row->Setsearch_tags("x265 kvazaar");
  struct TCase {
    const char* term;
    bool match;
  };
  const TCase cases[] = {
      {" HEVC ", true}, {"hevc", true}, {"ENCODER", true}, {"kvazaar", true},
      {"x264", false},  {"   ", false}, {"", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(row->search_match(c.term), c.match) << '"' << c.term << '"';
}

TEST(SettingRows, StyleDataIsKeptUntilRemovedAndGivenAtBinding) {
  auto row = new_setting_gui_adapter(nullptr);
  row->Settitle("Sane conversion");
  row->Sethint("Keep settings sane");
  row->Setedit_style_lookup("SettingCheckboxStyle");
  row->Setselect_style_lookup("SettingSelectSettingStyle");
  row->Setedit_style_data("SettingIcon.StyleLookup", TValue::From(std::string("IconSaneSetting")));
  row->Setedit_style_data("gone", TValue::From(int32_t(1)));
  row->Setedit_style_data("gone", TValue());
  row->Setlocalised_style_data("checkbox.Text", "Make sure");
  row->Setlocalised_style_data("dropped", "x");
  row->Setlocalised_style_data("dropped", "");
  EXPECT_TRUE(row->Getedit_style_data("gone").IsEmpty());
  EXPECT_EQ(row->Getlocalised_style_data("dropped"), "");
  EXPECT_EQ(row->Getedit_style_data("SettingIcon.StyleLookup").AsType<std::string>(), "IconSaneSetting");

  auto edit = std::make_shared<TFakeRowView>();
  auto select = std::make_shared<TFakeRowView>();
  {
    // The translator is installed just for the binding call, so brackets in the items prove that
    // set_gui_objects translated the texts.
    TBracketScope brackets;
    EXPECT_TRUE(row->set_gui_objects(edit, select));
  }

  EXPECT_EQ(row->Getedit_object(), edit);
  EXPECT_EQ(row->Getselect_object(), select);
  EXPECT_EQ(edit->text, "[Sane conversion]");
  EXPECT_EQ(edit->hint, "[Keep settings sane]");
  EXPECT_EQ(edit->style, "SettingCheckboxStyle");
  EXPECT_EQ(select->text, "[Sane conversion]");
  EXPECT_EQ(select->style, "SettingSelectSettingStyle");
  // The select item gets the title and its style lookup, while the style data goes to the edit
  // item.
  EXPECT_TRUE(select->data.empty());
  EXPECT_EQ(edit->text_data("SettingIcon.StyleLookup"), "IconSaneSetting");
  EXPECT_EQ(edit->text_data("checkbox.Text"), "[Make sure]");
  EXPECT_EQ(edit->text_data("description.Text"), "[Keep settings sane]");
  EXPECT_EQ(edit->data.count("gone") + edit->data.count("dropped"), 0u);

  row->set_description("See <a href=\"reset\">reset</a>");
  EXPECT_EQ(edit->text_data("description.Text"), "See <a href=\"reset\">reset</a>");
  row->set_description("");
  EXPECT_EQ(edit->text_data("description.Text"), "Keep settings sane");

  // The items belong to the list: once it let them go the row is unbound.
  edit.reset();
  // `edit` was the last strong reference, so the row holds the item weakly. `select` is still
  // alive here, which shows that Getvisible goes by the edit item.
  EXPECT_EQ(row->Getedit_object(), nullptr);
  EXPECT_FALSE(row->Getvisible());
}

TEST(SettingRows, RowOperationsKeepTheirStateBeforeBindingAndDriveTheItemsAfter) {
  auto row = new_setting_gui_adapter(nullptr);
  EXPECT_FALSE(row->Getvisible());
  // The first flag is for the select item, the second for the edit item; Getvisible reports the
  // second.
  row->set_visibility(false, true);
  EXPECT_TRUE(row->Getvisible());
  row->Setenabled(false);
  EXPECT_FALSE(row->Getenabled());
  row->Setaccept(Accept::acceptstate_error);
  // With no items bound these two calls have nothing to act on, and binding does not replay them:
  // the counters checked below still start from zero.
  row->refresh_gui(true);
  row->close_dropdown();

  auto edit = std::make_shared<TFakeRowView>();
  auto select = std::make_shared<TFakeRowView>();
  select->visible = edit->visible = false;
  row->set_gui_objects(edit, select);
  // What was asked before binding is on the new items.
  EXPECT_TRUE(edit->data.at("ErrorFrame.Visible").AsType<bool>());
  EXPECT_EQ(edit->data.at("ErrorFrame.Stroke.Color").AsType<uint32_t>(), 0xFFFF0000u);
  EXPECT_FALSE(select->visible);
  EXPECT_TRUE(edit->visible);
  EXPECT_FALSE(edit->enabled || select->enabled);
  row->Setenabled(true);

  row->set_visibility(true, false);
  EXPECT_TRUE(select->visible);
  EXPECT_FALSE(edit->visible);
  EXPECT_FALSE(row->Getvisible());
  row->Setvisible(true);
  EXPECT_TRUE(select->visible && edit->visible);
  row->Setenabled(false);
  EXPECT_FALSE(edit->enabled || select->enabled);
  // The item is changed directly. The row was last told false but answers true, so once bound it
  // reads the edit item and not its own remembered state.
  edit->enabled = true;
  EXPECT_TRUE(row->Getenabled());

  row->refresh_gui(false);
  EXPECT_EQ(edit->refreshed, 1);
  EXPECT_EQ(select->refreshed, 0);
  row->refresh_gui(true);
  EXPECT_EQ(edit->refreshed, 2);
  EXPECT_EQ(select->refreshed, 1);
  row->close_dropdown();
  EXPECT_EQ(edit->closed, 1);

  struct TCase {
    Accept state;
    bool frame;
    uint32_t fill;
    uint32_t stroke;
  };
  // The order matters: the last case expects the fill and stroke written by the error case before
  // it, since the ok state hides the frame without touching its colours.
  const TCase cases[] = {
      {Accept::acceptstate_warn, true, 0x0CFFFACD, 0xFFFFA500},
      {Accept::acceptstate_error, true, 0x0CFF0000, 0xFFFF0000},
      {Accept::acceptstate_ok, false, 0x0CFF0000, 0xFFFF0000},  // colours left as they were
  };
  for (const TCase& c : cases) {
    row->Setaccept(c.state);
    EXPECT_EQ(row->Getaccept(), c.state);
    EXPECT_EQ(edit->data.at("ErrorFrame.Visible").AsType<bool>(), c.frame);
    EXPECT_EQ(edit->data.at("ErrorFrame.Fill.Color").AsType<uint32_t>(), c.fill);
    EXPECT_EQ(edit->data.at("ErrorFrame.Stroke.Color").AsType<uint32_t>(), c.stroke);
  }
  const int writes = edit->data_writes;
  row->Setaccept(Accept::acceptstate_ok);
  EXPECT_EQ(edit->data_writes, writes);  // the state it holds: the row is left alone
}

}  // namespace
}  // namespace zuv
