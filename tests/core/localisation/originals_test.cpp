/*
 * Pins how the localisation core turns texts, JSON, captured source code and QVariant values into
 * items, and how references tie an item to a place in source code or to a property of a QObject.
 * The tests build their items with the static Create functions, change them through setters and
 * read the result back, sharing no state. Identifiers, JSON fields and one error text are written
 * out literally, so a change to the digest or the stored form fails here. Flags come from three
 * sources that must agree: analysis of the text, flag words in annotations and the names in JSON.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QObject>
#include <QStringList>

#include "core/localisation/localisation_core.h"

namespace zuv {
namespace {

// Turns an enumerator into its bit, so that expected sets can be written as F(a) | F(b).
constexpr ETranslationFlags F(ETranslationFlag f) { return flag_bit(f); }

TEST(Originals, IdentifierIsTheDigestOfTheLinesUnlessGiven) {
  auto close = TOriginalItem::Create();
  close->set_as_string("Close");
  EXPECT_EQ(close->id(), "d3d2e617335f08df83599665eef8a418");
  EXPECT_FALSE(close->custom_id());
  // custom_id depends on whether the given identifier differs from the digest of the text, not on
  // whether set_id was called.
  close->set_id("my.close");
  EXPECT_TRUE(close->custom_id());
  EXPECT_EQ(close->id(), "my.close");
  close->set_id("d3d2e617335f08df83599665eef8a418");  // the digest again: computed
  EXPECT_FALSE(close->custom_id());

  auto empty = TOriginalItem::Create();
  // An item without text still has a digest as its identifier, and it holds one empty line rather
  // than no line.
  EXPECT_EQ(empty->id(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(empty->as_string(), "");
  EXPECT_EQ(empty->string_count(), 1);
}

TEST(Originals, ArraysSplitAtLineFeedsAndCountTheirLines) {
  auto list = TOriginalItem::Create();
  list->set_flags(F(tf_array));
  list->set_as_string("a\n\nb");
  // The empty line between the two feeds is kept, so three lines come out and joining them gives
  // the same text back.
  EXPECT_EQ(list->as_array(), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(list->string_count(), 3);
  EXPECT_EQ(list->as_string(), "a\n\nb");
  // Without tf_array a line feed is ordinary text and the item stays a single line.
  auto plain = TOriginalItem::Create();
  plain->set_as_string("a\nb");
  EXPECT_EQ(plain->as_array(), (std::vector<std::string>{"a\nb"}));
}

TEST(Originals, AnalysisFindsTheFlagsOfTheText) {
  struct Case {
    const char* text;
    ETranslationFlags flags;
  };
  // The cases mark the borders of the rules. A percent sign followed by a blank is no format,
  // while a name between two percent signs is an environment variable. Line breaks count only
  // inside the text: those around "abc" set nothing, and the one between the HTML tags does not
  // add tf_multiline.
  const Case cases[] = {
      {"%s files", F(tf_var_printf)},
      {"%1:d of %2:D", F(tf_var_printf)},
      {"100 % sure", 0},
      {"%HOME%/x", F(tf_var_environment)},
      {"Hello $name", F(tf_var_dollar)},
      {"<b>x\ny</b>", F(tf_html)},
      {"See https://www.example.com", F(tf_sensitive)},
      {"See https://example.com", 0},  // two names only
      {"\nabc\n", 0},
      {"a\r\nb", F(tf_multiline)},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TOriginalItem::AnalyseFlags(c.text, 0), c.flags) << c.text;
  // An HTML flag given beforehand keeps a line break from counting.
  EXPECT_EQ(TOriginalItem::AnalyseFlags("a\nb", F(tf_html)), F(tf_html));
}

TEST(Originals, FlagWordsToggleAndRefuseUnknownWords) {
  ETranslationFlags flags = F(tf_html);
  // A minus clears the flag; the leading blank and the upper case do not matter.
  EXPECT_TRUE(parse_flag_word(" -HTML", flags));
  EXPECT_EQ(flags, 0);
  // Two minus signs cancel out, so from the cleared state the word sets the flag.
  EXPECT_TRUE(parse_flag_word("--html", flags));
  EXPECT_EQ(flags, F(tf_html));
  EXPECT_TRUE(parse_flag_word("+dvar", flags));
  EXPECT_EQ(flags, F(tf_html) | F(tf_var_dollar));
  // A refused word leaves the flags as they were, which the last check confirms.
  EXPECT_FALSE(parse_flag_word("bold", flags));
  EXPECT_FALSE(parse_flag_word("", flags));
  EXPECT_EQ(flags, F(tf_html) | F(tf_var_dollar));
}

TEST(Originals, JsonFormRoundTrips) {
  auto original = TOriginalItem::Create();
  original->set_as_string("%s lines");
  original->set_flags(F(tf_var_printf) | F(tf_logging));
  original->set_revision(1700000000);
  auto ref = TOriginalReference::CreateFromSourceCode("%s lines", "core/units/unit.cpp", 408, 67, 5);
  ref->set_infos({"flags: printf", ""});
  original->add_reference(ref, false);

  const TJson json = original->build_json(true);
  EXPECT_EQ(json["id"], original->id());
  // Flags are stored by name, so the files do not depend on the bit values.
  EXPECT_EQ(json["flags"], "tf_var_printf,tf_logging");
  EXPECT_EQ(json["revn"], 1700000000);
  EXPECT_EQ(json["text"], TJson::array({"%s lines"}));
  const TJson& r = json["refs"][0];
  // The source kind is stored as a number, so the value of its enumerator is part of the file
  // format.
  EXPECT_EQ(r["src"], 3);
  EXPECT_EQ(r["qname"], "408,67");
  EXPECT_EQ(r["rev"], 5);
  EXPECT_EQ(r["nfo"], TJson::array({"flags: printf"}));  // empty annotations are not written
  EXPECT_FALSE(r.contains("cx"));
  EXPECT_FALSE(original->build_json(false)["refs"][0].contains("nfo"));

  auto copy = TOriginalItem::CreateFromJSON(&json);
  // Comparing the whole JSON again catches a field that is lost in either direction.
  EXPECT_EQ(copy->build_json(true), json);
  // The JSON states the identifier, but as it equals the digest it is not taken as custom.
  EXPECT_FALSE(copy->custom_id());
}

TEST(Originals, LoadingRefusesWhatIsBroken) {
  EXPECT_THROW(TOriginalItem::CreateFromJSON(nullptr), ETranslationError);
  const TJson number = 3;
  EXPECT_THROW(TOriginalItem::CreateFromJSON(&number), ETranslationError);
  // One unknown flag name refuses the whole item instead of being skipped.
  const TJson unknown_flag = TJson::parse(R"({"flags":"tf_bold","text":["x"]})");
  EXPECT_THROW(TOriginalItem::CreateFromJSON(&unknown_flag), ETranslationError);
  // No flags read as none; a reference without a qualified name is dropped.
  const TJson partial = TJson::parse(R"({"flags":"","text":["x"],"refs":[{"src":1},{"src":3,"qname":"1,2"}]})");
  auto original = TOriginalItem::CreateFromJSON(&partial);
  EXPECT_EQ(original->flags(), 0);
  EXPECT_EQ(original->reference_count(), 1);
}

TEST(References, KeysAndPositionsByKind) {
  auto code = TOriginalReference::CreateFromSourceCode("x", "unit.cpp", 408, 67, 0);
  // For source code the path is the line and the column, and the key puts the unit name in front
  // of them.
  EXPECT_EQ(code->comp_path(), "408,67");
  EXPECT_EQ(code->key(), "unit.cpp (408,67)");
  int32_t line = 0, column = 0;
  EXPECT_TRUE(code->position_in_source(line, column));
  EXPECT_EQ(line, 408);
  EXPECT_EQ(column, 67);

  auto comp = TOriginalReference::CreateFromComponent(nullptr, "main_form", "MainForm.Panel.OK", "Text", 0, false);
  EXPECT_EQ(comp->source(), lss_component);
  EXPECT_EQ(comp->key(), "MainForm.Panel.OK.Text");
  EXPECT_EQ(comp->component_name(), "OK");
  EXPECT_FALSE(comp->position_in_source(line, column));
  // The key follows the source kind: a component's path and property are enough, while an
  // unspecified source also needs the unit name in front. A key set by hand replaces both forms.
  comp->set_source(lss_unspecified);
  EXPECT_EQ(comp->key(), "main_form/MainForm.Panel.OK.Text");
  comp->set_key("explicit");
  EXPECT_EQ(comp->key(), "explicit");
}

TEST(References, SameReferenceIsAddedOnce) {
  QObject button;
  auto original = TOriginalItem::Create();
  auto first = TOriginalReference::CreateFromComponent(&button, "f", "Form.OK", "Text", 0, false);
  auto twin = TOriginalReference::CreateFromComponent(&button, "f", "Form.OK", "Text", 0, false);
  EXPECT_TRUE(original->add_reference(first, false));
  // The result tells whether the item gained a reference. With true as second argument an equal
  // one takes the stored one's place, yet the answer is still false.
  EXPECT_FALSE(original->add_reference(twin, true));
  EXPECT_EQ(original->reference_count(), 1);
  EXPECT_EQ(original->internal_references()[0], twin);  // replaced where it stood
  // Another instance is another component reference.
  QObject other;
  EXPECT_TRUE(original->add_reference(TOriginalReference::CreateFromComponent(&other, "f", "Form.OK", "Text", 0, false),
                                      false));
  // Only the button's reference goes; the one of the other instance stays.
  EXPECT_TRUE(original->remove_instance_references(&button));
  EXPECT_EQ(original->reference_count(), 1);
}

TEST(References, BindingFollowsQualifiedNames) {
  auto original = TOriginalItem::Create();
  original->add_reference(TOriginalReference::CreateFromComponent(nullptr, "f", "Form.OK", "Text", 0, false), false);
  original->add_reference(TOriginalReference::CreateFromComponent(nullptr, "f", "Form.OK", "Hint", 0, false), false);
  QObject first, second;
  std::vector<std::string> props;
  // Binding takes the references of this name that have no instance yet and reports their
  // properties in the order they were added.
  EXPECT_TRUE(original->bind_component_instance(&first, "Form.OK", props));
  EXPECT_EQ(props, (std::vector<std::string>{"Text", "Hint"}));
  EXPECT_FALSE(original->bind_component_instance(&second, "Form.OK", props));  // all bound already
  // A second window of the same form: a clone bound to it.
  EXPECT_TRUE(original->bind_reference_instance(&second, "Form.OK", "Text"));
  // Two references were added, and the clone for the second window makes three.
  EXPECT_EQ(original->reference_count(), 3);
  IOriginalReferencePtr found;
  ASSERT_TRUE(original->find_reference(&second, "Text", found));
  EXPECT_EQ(found->instance(), &second);
  original->clear_component_instances();
  EXPECT_FALSE(original->find_reference(&first, "", found));
}

TEST(References, AnInstanceThatGoesAwayIsForgotten) {
  auto ref = TOriginalReference::CreateFromComponent(nullptr, "f", "Form.OK", "Text", 0, false);
  {
    // The inner scope destroys the button while the reference lives on, which must then answer
    // null and not a dangling pointer.
    QObject button;
    ref->set_instance(&button);
    EXPECT_EQ(ref->instance(), &button);
  }
  EXPECT_EQ(ref->instance(), nullptr);
}

TEST(Captures, FlagsAnnotationsAndIdentifiers) {
  // The last two numbers are the position that the error message below prints as (12:4).
  TCapturedEntity capture{"Save %s\r\nnow", 0, 0, 12, 4};
  auto original =
      TOriginalItem::CreateFromCapture(capture, {"flags:important,html", "log_kind: info", "id=save.now"},
                                       "src/core/saver.cpp", 42);
  // Carriage return and line feed each end a line here, which leaves an empty line between the two
  // parts.
  EXPECT_EQ(original->as_array(), (std::vector<std::string>{"Save %s", "", "now"}));
  // The text itself gives printf and multiline, the flags annotation adds important and html, and
  // log_kind adds logging.
  EXPECT_EQ(original->flags(), F(tf_var_printf) | F(tf_multiline) | F(tf_important) | F(tf_html) | F(tf_logging));
  EXPECT_EQ(original->id(), "save.now");
  const auto refs = original->internal_references();
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]->unit_name(), "saver.cpp");
  EXPECT_EQ(refs[0]->infos().size(), 3u);
  // The capture's own digest takes the same pair as one break, so it covers two lines and not
  // three.
  EXPECT_EQ(capture.content_MD5(), lines_digest({"Save %s", "now"}));

  try {
    // The blank after the comma makes an empty word between html and multiline. It is refused, not
    // skipped.
    TOriginalItem::CreateFromCapture(capture, {"flags=html, multiline"}, "saver.cpp", 1);
    FAIL() << "an empty flag word must fail";
  } catch (const ETranslationError& e) {
    EXPECT_STREQ(e.what(), "Translation Flag \"\" is unknown in file saver.cpp at position (12:4)");
  }
}

TEST(Captures, KeyValueSplitting) {
  struct Case {
    const char* content;
    bool found;
    const char* key;
    const char* value;
  };
  // A separator inside quotes belongs to the key, and one at the very start gives an empty key
  // that still counts as found.
  const Case cases[] = {
      {"id = x", true, "id", "x"},
      {"\"a=b\": \"c d\"", true, "a=b", "c d"},
      {"=v", true, "", "v"},
      {"remark", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string key, value;
    TCapturedEntity capture;
    capture.content = c.content;
    EXPECT_EQ(capture.is_key_value(key, value), c.found) << c.content;
    // Without a separator nothing is expected of the two outputs, so they are not compared.
    if (c.found) {
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(Originals, ValuesBecomeLines) {
  struct Case {
    QVariant value;
    std::vector<std::string> lines;
  };
  QFont font("Sans");
  font.setPointSizeF(12.5);
  font.setBold(true);
  const Case cases[] = {
      {QVariant(42), {"42"}},
      {QVariant(qlonglong(-7)), {"-7"}},
      {QVariant(2.5), {"2.5"}},
      {QVariant(QString("Close")), {"Close"}},
      {QVariant(QStringList{"a", "b"}), {"a", "b"}},
      {QVariant(font), {"Family=Sans", "Size=12.5", "Style=[bold]"}},
  };
  for (const Case& c : cases) {
    auto original = TOriginalItem::CreateFromValue(c.value, 0, 1);
    EXPECT_EQ(original->as_array(), c.lines) << c.value.typeName();
  }
  auto original = TOriginalItem::Create();
  original->set_as_string("kept");
  // A list of variants has no form as lines. The call must fail before it touches the text, so the
  // old one is still there.
  EXPECT_THROW(original->set_value(QVariant(QVariantList{1, 2})), EAssertionFailed);
  EXPECT_EQ(original->as_string(), "kept");
}

TEST(Components, NamesClimbTheParents) {
  QObject window;
  window.setObjectName("MainForm");
  QObject panel(&window);
  QObject button(&panel);
  button.setObjectName("OK");
  EXPECT_EQ(object_name(&button), "OK");
  // An object without a name is shown by its class, so the path keeps a step for it.
  EXPECT_EQ(object_name(&panel), "@QObject");
  EXPECT_EQ(object_name(nullptr), "");
  EXPECT_EQ(qualified_name(&button, false), "MainForm.@QObject.OK");
  panel.setObjectName("FormBoundary");
  // With true the climb ends below the FormBoundary parent; with false it goes on up to the
  // window.
  EXPECT_EQ(qualified_name(&button, true), "OK");
  EXPECT_EQ(qualified_name(&button, false), "MainForm.FormBoundary.OK");
}

}  // namespace
}  // namespace zuv
