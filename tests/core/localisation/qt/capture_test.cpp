/*
 * The tests check which Qt properties a capture list picks out for translation and which values it
 * refuses. They go from the inside out: the list and its defaults, the decoding of a filter line,
 * the comparison of a decoded filter with a value, the rules that refuse a text, and last whole
 * entries run against live widgets. The last three tests share the list built by stored_list().
 * is_captured() answers yes or no and hands the value over through a QVariant that a test reuses,
 * so the tests read it after a call expected to succeed.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/localisation/qt/localisation_capture.h"
#include "support/raised.h"

namespace zuv {
namespace {

using zuv::testing::raised;

// A component whose texts sit behind an object property.
class TOwnerProbe : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* inner READ inner)
  Q_PROPERTY(double ratio READ ratio)

public:
  QObject* inner() const { return inner_; }
  // 2.5 lies below the bound of the filter ".ratio<3" used further down, so that filter lets the
  // property through.
  double ratio() const { return 2.5; }
  // Null until a test sets it, so that one path can be tried with the object absent and then
  // present. The probe does not own what it points to.
  QObject* inner_ = nullptr;
};

// The list the program's splash window stores for its engine.
Tcaptured_properties stored_list() {
  // Unlike the list made by SetDefault(), this one holds "HTMLText" once, as a string. A lookup by
  // that name therefore finds the string entry here, where the default list would return its
  // string list entry.
  Tcaptured_properties list;
  const ETranslationFlags html = flag_bit(tf_html) | flag_bit(tf_keep_links);
  struct Row {
    const char* name;
    TPropertyType type;
    const char* filter;
    ETranslationFlags flags;
  };
  for (const Row& r : {Row{"TextPrompt", string_property, nullptr, 0}, Row{"Caption", string_property, nullptr, 0},
                       Row{"HTMLText", string_property, nullptr, html},
                       Row{"Hint", string_property, ".ShowHint=True", 0},
                       Row{"HTMLHint", string_property, ".ShowHint=True", html},
                       Row{"Items", stringlist_property, nullptr, flag_bit(tf_array)},
                       Row{"Strings", stringlist_property, nullptr, flag_bit(tf_array)},
                       Row{"Text", string_property, nullptr, 0},
                       Row{"Lines", stringlist_property, nullptr, flag_bit(tf_array)}}) {
    auto e = list.Add();
    e->property_name = r.name;
    e->property_type = r.type;
    // Entries without a filter keep an empty list. The test on the pointer is needed because a
    // std::string cannot be built from a null one.
    if (r.filter) e->filter = {r.filter};
    e->content_flags = r.flags;
  }
  list.set_ignore_strings({"##"});
  // The limit is exclusive: "x" with one character is refused, "Ok" with two is accepted.
  list.ignore_smaller_than = 2;
  // The tags are separated by blanks, and a text is refused when it contains one of them anywhere,
  // as "a <<< b" does. The default list has just the first three.
  list.ignore_tags = "### xxx XXX <<< >>>";
  list.ignore_numbers = true;
  list.ignore_if_default = true;
  return list;
}

TEST(CaptureList, DefaultsAndLookup) {
  Tcaptured_properties list;
  list.SetDefault();
  const ETranslationFlags html = flag_bit(tf_html) | flag_bit(tf_keep_links);
  struct Row {
    const char* name;
    TPropertyType type;
    std::vector<std::string> filter;
    ETranslationFlags flags;
  };
  // The order counts, since entries are compared by index. "HTMLText" stands here twice, at 3 as a
  // string list and at 6 as a string.
  const Row expected[] = {
      {"Text", string_property, {}, 0},
      {"TextPrompt", string_property, {}, 0},
      {"Caption", string_property, {}, 0},
      {"HTMLText", stringlist_property, {}, html},
      {"Hint", string_property, {".ShowHint=True"}, 0},
      {"HTMLHint", string_property, {".ShowHint=True"}, html},
      {"HTMLText", string_property, {}, html},
      {"Items", stringlist_property, {}, flag_bit(tf_array)},
      {"Strings", stringlist_property, {}, flag_bit(tf_array)},
      {"Lines", stringlist_property, {}, flag_bit(tf_array)},
  };
  // A fatal check, because the loop below indexes expected[] by the list's own count and a longer
  // list would read past the array.
  ASSERT_EQ(list.Count(), 10);
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.Items(i)->property_name, expected[i].name);
    EXPECT_EQ(list.Items(i)->property_type, expected[i].type);
    EXPECT_EQ(list.Items(i)->filter, expected[i].filter);
    EXPECT_EQ(list.Items(i)->content_flags, expected[i].flags);
    EXPECT_EQ(list.Items(i)->visibility, mvPublished);
  }
  EXPECT_EQ(list.ignore_strings, std::vector<std::string>{"##"});
  EXPECT_EQ(list.ignore_smaller_than, 2);
  EXPECT_EQ(list.ignore_tags, "### xxx XXX");
  EXPECT_TRUE(list.ignore_numbers);
  EXPECT_TRUE(list.ignore_if_default);
  // Of the two entries with this name the first one is returned. The lookup minds case, and a name
  // that is not found gives null.
  EXPECT_EQ(list.FindByPropname("HTMLText"), list.Items(3));
  EXPECT_EQ(list.FindByPropname("htmltext"), nullptr);

  // A copy is a list of its own that survives the original and round-trips.
  Tcaptured_properties copy;
  copy.from_json(list.to_json());
  list.Clear();
  ASSERT_EQ(copy.Count(), 10);
  // Entry 5 is "HTMLHint", which has a filter as well as flags, so this one entry shows that both
  // survive the JSON.
  EXPECT_EQ(copy.Items(5)->filter, expected[5].filter);
  EXPECT_EQ(copy.Items(5)->content_flags, html);
  EXPECT_EQ(copy.ignore_tags, "### xxx XXX");
  EXPECT_EQ(TPropertyTypeHelper::ToString(stringlist_property), "stringlist");
  // A number that names no kind still gives a text instead of raising.
  EXPECT_EQ(TPropertyTypeHelper::ToString(static_cast<TPropertyType>(42)), "???");
}

TEST(CaptureList, FilterLinesDecode) {
  struct Case {
    const char* line;
    bool valid;
    bool neg;
    const char* comp;
    const char* prop;
    EFilterOperator op;
    const char* value;
  };
  // A line reads as optional "!" signs, an optional component name, a ".", the property, an
  // operator and a value. Each "!" flips the negation, so the two in "!!.Tag <> 3" cancel out and
  // neg is false.
  const Case cases[] = {
      {".ShowHint=True", true, false, "", "ShowHint", op_equal, "True"},
      {"!.Visible", false, true, "", "Visible", op_nop, ""},
      {"!!.Tag <> 3", true, false, "", "Tag", op_different, "3"},
      {"BtnOk.Tag>=5", true, false, "BtnOk", "Tag", op_supequal, "5"},
      {"!BtnOk.Text!=Hello world", true, true, "BtnOk", "Text", op_different, "Hello world"},
      {".Name sw \"ab\"", true, false, "", "Name", op_startwith, "\"ab\""},
      {".Name in abc", true, false, "", "Name", op_in, "abc"},
      {".Ratio=2.5", true, false, "", "Ratio", op_equal, "25"},
      {".Tag=-1", true, false, "", "Tag", op_equal, "-1"},
      {"Tag=3", false, false, "Tag", "", op_nop, ""},         // no "." before the property
      {".Na.me=1", false, false, "", "Na", op_nop, ""},        // a second "."
      {"Btn Ok.Tag=1", false, false, "Btn", "", op_nop, ""},  // a blank inside the component name
      {"B!.Tag=1", false, false, "B", "", op_nop, ""},         // "!" after the component name began
      {".Tag=~", true, false, "", "Tag", op_equal, "~"},
      {".Tag ~ 1", false, false, "", "Tag", op_nop, "~ 1"},  // no operator
      {".Tag?=1", false, false, "", "Tag", op_nop, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh record for each line, so that no part decoded from the previous case can make this
    // one pass.
    TfilterRec rec;
    EXPECT_EQ(rec.decode_filter(c.line), c.valid);
    EXPECT_EQ(rec.neg, c.neg);
    EXPECT_EQ(rec.comp_name, c.comp);
    EXPECT_EQ(rec.prop_name, c.prop);
    // A refused line keeps the parts read before it failed: ".Na.me=1" leaves "Na" as the
    // property. Operator and value are compared for valid lines alone, so in the other rows those
    // two columns are fillers.
    if (c.valid) {
      EXPECT_EQ(rec.comp_oper, c.op);
      EXPECT_EQ(rec.comp_value, c.value);
    }
  }
}

TEST(CaptureList, MatchesByKindAndRefusesWrongOperators) {
  // Fills the record by hand, without decode_filter(), so that a failure below points at match()
  // itself. The C++ type of the argument, int64_t, std::string or double, decides how the text is
  // compared.
  auto rec = [](EFilterOperator op, const char* value) {
    TfilterRec r;
    r.comp_oper = op;
    r.comp_value = value;
    return r;
  };
  // Integers, with Boolean texts.
  EXPECT_TRUE(rec(op_equal, "True").match(int64_t{1}));
  EXPECT_FALSE(rec(op_equal, "True").match(int64_t{0}));
  EXPECT_TRUE(rec(op_different, "true").match(int64_t{0}));
  EXPECT_TRUE(rec(op_inferior, "5").match(int64_t{4}));
  EXPECT_FALSE(rec(op_supequal, "5").match(int64_t{4}));
  EXPECT_TRUE(rec(op_in, "33").match(int64_t{2}));  // bit 33 mod 32
  // The value 2 has bit 1 set and bit 0 clear, so 0 is not in it.
  EXPECT_TRUE(rec(op_not_in, "0").match(int64_t{2}));
  // Here the text is a mask and not a bit number: 6 & 2 is 2, so they intersect, while 4 & 2 on
  // the next line is 0.
  EXPECT_TRUE(rec(op_intersect, "6").match(int64_t{2}));
  EXPECT_TRUE(rec(op_disjoint, "4").match(int64_t{2}));
  // A text that is no number matches nothing. Zero is the telling value, because a failed
  // conversion that yielded 0 would match it.
  EXPECT_FALSE(rec(op_equal, "abc").match(int64_t{0}));
  // Texts, quotes removed and case kept.
  EXPECT_TRUE(rec(op_equal, "\"say \"\"hi\"\"\"").match(std::string("say \"hi\"")));
  EXPECT_TRUE(rec(op_startwith, "Ab").match(std::string("Abc")));
  EXPECT_FALSE(rec(op_endwith, "C").match(std::string("Abc")));
  EXPECT_TRUE(rec(op_not_in, "x").match(std::string("Abc")));
  // "B" sorts before "b" because case counts; a comparison that ignored case would find them equal
  // and fail.
  EXPECT_TRUE(rec(op_inferior, "b").match(std::string("B")));
  // Floating values.
  EXPECT_TRUE(rec(op_superior, "2").match(2.5));
  EXPECT_FALSE(rec(op_equal, "two").match(2.0));

  struct Bad {
    std::function<void()> body;
    const char* text;
  };
  // Each kind accepts its own set of operators and raises for the others instead of answering
  // false. The text "True" turns an ordinal comparison into a Boolean one, so op_inferior is
  // refused here although it works with "5".
  const Bad bad[] = {
      {[&] { rec(op_startwith, "3").match(int64_t{1}); }, "op_startwith: operateur invalide pour un ordinal"},
      {[&] { rec(op_inferior, "True").match(int64_t{1}); }, "op_inferior: operateur invalide pour un booléen"},
      {[&] { rec(op_intersect, "a").match(std::string("a")); },
       "op_intersect: operateur invalide pour une chaine de caractères"},
      {[&] { rec(op_in, "1").match(1.0); }, "op_in: operateur invalide pour une chaine de caractères"},
  };
  for (const Bad& b : bad) EXPECT_EQ(raised<EZuvException>(b.body), b.text);
}

TEST(CaptureList, StoredRulesRefuseTextsNotWorthTranslating) {
  const Tcaptured_properties list = stored_list();
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"Open files", true}, {"12.5", false},         {"-3", false},        {"##", false},
      {"#", false},         {"a <<< b", false},      {"b >>>", false},     {"xxx later", false},
      {"BtnOk", false},     {"Text", false},         {"Ok", true},         {"x", false},
      {"Été", true},        {"### step ###", false},
  };
  // The two extra arguments are the component's and the property's name. They are why "BtnOk" and
  // "Text" are refused, being texts that merely repeat a name.
  for (const Case& c : cases) EXPECT_EQ(list.IsLocalisableString(c.text, "BtnOk", "Text"), c.accepted) << c.text;
}

TEST(CaptureList, EntriesCaptureWhatTheirFiltersAllow) {
  const Tcaptured_properties list = stored_list();
  auto entry = [&](const char* name) { return list.FindByPropname(name); };
  QVariant value;

  // A hint is captured only where a tooltip shows.
  QLabel label;
  label.setObjectName("LblInfo");
  label.setText("  Converted files  ");
  EXPECT_FALSE(entry("Hint")->is_captured(&label, value));
  label.setToolTip("Where the files go");
  ASSERT_TRUE(entry("Hint")->is_captured(&label, value));
  EXPECT_EQ(value.toString(), "Where the files go");
  ASSERT_TRUE(entry("Text")->is_captured(&label, value));
  EXPECT_EQ(value.toString(), "Converted files");  // trimmed

  // A rich text is an HTML text, captured once with the HTML entry; so is a rich tooltip.
  QLabel rich;
  // Set explicitly, since the label's default format would leave it to Qt to judge the text by its
  // markup.
  rich.setTextFormat(Qt::RichText);
  rich.setText("<b>Bold</b> news");
  EXPECT_FALSE(entry("Text")->is_captured(&rich, value));
  ASSERT_TRUE(entry("HTMLText")->is_captured(&rich, value));
  EXPECT_EQ(value.toString(), "<b>Bold</b> news");
  EXPECT_FALSE(entry("HTMLText")->is_captured(&label, value));
  // A tooltip has no format setting of its own, so its markup is what sends it to the HTML entry.
  rich.setToolTip("<i>Rich</i> tip");
  EXPECT_FALSE(entry("Hint")->is_captured(&rich, value));
  EXPECT_TRUE(entry("HTMLHint")->is_captured(&rich, value));
  EXPECT_FALSE(entry("HTMLHint")->is_captured(&label, value));

  // Placeholder texts; a text equal to the widget's name is refused.
  QLineEdit edit;
  edit.setObjectName("Search");
  edit.setPlaceholderText("Search the list");
  edit.setText("Search");
  EXPECT_TRUE(entry("TextPrompt")->is_captured(&edit, value));
  // The text "Search" repeats the object name, while the placeholder of the same widget is longer
  // and passes.
  EXPECT_FALSE(entry("Text")->is_captured(&edit, value));

  // Entries of a combo box: none, nothing captured.
  QComboBox combo;
  EXPECT_FALSE(entry("Items")->is_captured(&combo, value));
  combo.addItems({"Fast", "Slow"});
  ASSERT_TRUE(entry("Items")->is_captured(&combo, value));
  EXPECT_EQ(value.toStringList(), (QStringList{"Fast", "Slow"}));

  // A dotted path walks object properties; a missing first part gives false.
  TOwnerProbe probe;
  // The list above is const, so entries are added to a copy.
  Tcaptured_properties mine = list;
  auto inner_text = mine.Add();
  inner_text->property_name = "inner.Text";
  inner_text->property_type = string_property;
  auto missing = mine.Add();
  missing->property_name = "outer.Text";
  missing->property_type = string_property;
  // The inner object is still null: the walk stops there and answers false.
  EXPECT_FALSE(inner_text->is_captured(&probe, value));
  QLabel inner;
  inner.setText("Inside text");
  probe.inner_ = &inner;
  // The same entry now succeeds, so the path is walked anew at each call and not remembered from
  // the failed one.
  ASSERT_TRUE(inner_text->is_captured(&probe, value));
  EXPECT_EQ(value.toString(), "Inside text");
  EXPECT_FALSE(missing->is_captured(&probe, value));

  // A font entry takes fonts only.
  auto font = mine.Add();
  font->property_name = "Font";
  font->property_type = font_property;
  EXPECT_TRUE(font->is_captured(&label, value));
  EXPECT_EQ(value.metaType().id(), QMetaType::QFont);
  // The kind stays a font while the name now leads to a string, so the entry refuses the value.
  font->property_name = "Text";
  EXPECT_FALSE(font->is_captured(&label, value));
}

TEST(CaptureList, FiltersNameComponentsAndRaiseOnUnsupportedKinds) {
  Tcaptured_properties list = stored_list();
  QPushButton ok("Convert now");
  ok.setObjectName("BtnOk");
  QPushButton other("Convert later");
  other.setObjectName("BtnOther");
  auto text = list.FindByPropname("Text");
  QVariant value;

  // A negated line naming the component with a property is skipped for it;
  // for any other component it is evaluated.
  text->filter = {"!btnok.Text=nothing"};
  EXPECT_TRUE(text->is_captured(&ok, value));
  // The line is evaluated here, and "Convert later" is not "nothing", so the entry refuses the
  // button.
  EXPECT_FALSE(text->is_captured(&other, value));
  // A plain line naming the component is evaluated.
  text->filter = {"BtnOk.Text sw Convert"};
  EXPECT_TRUE(text->is_captured(&ok, value));
  // Lines that do not decode are ignored; a property the component lacks fails.
  text->filter = {"!.Visible", "no dot"};
  EXPECT_TRUE(text->is_captured(&ok, value));
  // This line decodes well, unlike the two above, so it counts as a condition that cannot be met.
  text->filter = {".NoSuchProperty=1"};
  EXPECT_FALSE(text->is_captured(&ok, value));
  // Numbers and flags of the widget itself.
  text->filter = {".maximumWidth>100"};
  EXPECT_TRUE(text->is_captured(&ok, value));
  // A new label is aligned left and vertically centred, 0x01 | 0x80 = 129, so it passes without
  // being equal to 3.
  text->filter = {".alignment=3"};  // a set passes
  QLabel label("Aligned text");
  EXPECT_TRUE(text->is_captured(&label, value));
  TOwnerProbe probe;
  auto ratio = list.Add();
  ratio->property_name = "ratio";
  ratio->property_type = float_property;
  ratio->filter = {".ratio<3"};
  EXPECT_TRUE(ratio->is_captured(&probe, value));
  ratio->filter = {".ratio sw 2"};
  EXPECT_EQ(raised<EZuvException>([&] { ratio->is_captured(&probe, value); }),
            "op_startwith: operateur invalide pour une chaine de caractères");

  // A size is neither a number nor a text. Such a kind raises out of is_captured() instead of
  // counting as no match.
  text->filter = {".size=1"};
  EXPECT_EQ(raised<EZuvException>([&] { text->is_captured(&ok, value); }), "TODO: type de propriété non supporté");
  text->filter = {".Text ew x", ".size=1"};
  EXPECT_FALSE(text->is_captured(&ok, value));  // the first line fails before the second is met
}

}  // namespace
}  // namespace zuv

#include "capture_test.moc"
