/*
 * Checks how translated lines are written into the properties of live Qt objects and read back
 * from them. Most tests go through apply(), which builds an original and a localised item and lets
 * that item write itself to a named path on a target; the test then looks at the result with Qt's
 * own getters. Widgets can be constructed only after the QApplication made in the program's main.
 * The probe class declares Q_OBJECT in a source file, which is why the moc output is included at
 * the very end.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_properties.h"

namespace zuv {
namespace {

// An object with properties of each kind the adapter meets.
class TProbe : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* inner READ inner WRITE set_inner)
  Q_PROPERTY(QStringList strings READ strings WRITE set_strings)
  Q_PROPERTY(int number READ number WRITE set_number)
  Q_PROPERTY(QString fixed READ fixed)

public:
  QObject* inner() const { return inner_; }
  void set_inner(QObject* value) { inner_ = value; }
  QStringList strings() const { return strings_; }
  void set_strings(const QStringList& value) { strings_ = value; }
  int number() const { return number_; }
  void set_number(int value) { number_ = value; }
  // The property has no WRITE accessor, so a translation aimed at it has to be answered with
  // false.
  QString fixed() const { return "fixed"; }

private:
  // A borrowed pointer: the probe neither deletes the object nor notices when it is destroyed.
  QObject* inner_ = nullptr;
  QStringList strings_;
  int number_ = 0;
};

// Applies a translation of `lines` (revision 1) of an original to a property.
bool apply(QObject* target, const char* path, const std::string& original_text, std::vector<std::string> lines,
           ETranslationFlags flags = 0) {
  auto original = TOriginalItem::Create();
  original->set_flags(flags);
  original->set_as_string(original_text);
  auto item = new_localised_item(nullptr, original);
  // Revision 1 lets the lines be used. With -1 the same call writes the original text instead, as
  // UntranslatedItemsRestoreTheOriginal shows.
  item->set_revision(1);
  item->set_lines(lines);
  return item->apply_translation_to_instance(target, path);
}

TEST(PropertyAdapter, AliasesNameTheWidgetsProperties) {
  QLineEdit edit;
  QGroupBox group;
  QWidget window;
  struct Case {
    QObject* target;
    const char* path;
    const char* property;
  };
  // One alias can lead to different properties: Caption is the title of a group box but the
  // windowTitle of a plain widget. The last row uses a real Qt property name, which must work
  // without an alias.
  const Case cases[] = {
      {&edit, "Text", "text"},        {&edit, "TextPrompt", "placeholderText"}, {&edit, "Hint", "toolTip"},
      {&group, "Caption", "title"},   {&window, "Caption", "windowTitle"},     {&edit, "objectName", "objectName"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(apply(c.target, c.path, "Name", {"Nom"})) << c.path;
    EXPECT_EQ(c.target->property(c.property).toString(), "Nom") << c.path;
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(read_localised_property(&edit, "ShowHint", lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"True"}));
}

TEST(PropertyAdapter, PlainTextGoesIntoRichTextEscaped) {
  QLabel label;
  // Without tf_html the line counts as plain text, so its special characters become entities and
  // its line break a br element. Left as it is, the text could be taken for markup by the label.
  ASSERT_TRUE(apply(&label, "HTMLText", "Size <5", {"Taille <5 & plus\nfin"}));
  EXPECT_EQ(label.text(), "Taille &lt;5 &amp; plus<br>fin");
  ASSERT_TRUE(apply(&label, "HTMLText", "<b>Bold</b>", {"<b>Gras</b>"}, flag_bit(tf_html)));
  EXPECT_EQ(label.text(), "<b>Gras</b>");
  // A plain text property takes the text as it is.
  ASSERT_TRUE(apply(&label, "Text", "Size <5", {"Taille <5"}));
  EXPECT_EQ(label.text(), "Taille <5");
}

TEST(PropertyAdapter, EntriesKeepTheirCount) {
  QListWidget list;
  list.addItems({"1", "2", "3", "4", "5"});
  // Three lines meet five entries: the first three are replaced, while "4" and "5" keep their
  // text.
  ASSERT_TRUE(apply(&list, "Items", "1\n2\n3\n4\n5", {"un", "deux", "trois"}, flag_bit(tf_array)));
  ASSERT_EQ(list.count(), 5);
  EXPECT_EQ(list.item(2)->text(), "trois");
  EXPECT_EQ(list.item(3)->text(), "4");

  QComboBox combo;
  combo.addItems({"a", "b"});
  // The opposite case: "z" has no entry to go to and is dropped, so the combo box does not grow.
  ASSERT_TRUE(apply(&combo, "Items", "a\nb", {"x", "y", "z"}, flag_bit(tf_array)));
  EXPECT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.itemText(1), "y");

  QPlainTextEdit memo;
  memo.setPlainText("one\ntwo");
  ASSERT_TRUE(apply(&memo, "Lines", "one\ntwo", {"un"}, flag_bit(tf_array)));
  EXPECT_EQ(memo.toPlainText(), "un\ntwo");

  TProbe probe;
  probe.set_strings({"p", "q"});
  ASSERT_TRUE(apply(&probe, "strings", "p\nq", {"P"}, flag_bit(tf_array)));
  EXPECT_EQ(probe.strings(), (QStringList{"P", "q"}));
}

TEST(PropertyAdapter, FontsFromNameValueLines) {
  QLabel label;
  // Spaces around the equals sign are accepted on the way in; reading the font back gives the form
  // without them, "Size=14".
  ASSERT_TRUE(apply(&label, "Font", "Family=Sans", {"Family=Serif", "Size = 14", "Style=[bold,italic]"}));
  EXPECT_EQ(label.font().family(), "Serif");
  EXPECT_EQ(label.font().pointSizeF(), 14.0);
  EXPECT_TRUE(label.font().bold());
  EXPECT_TRUE(label.font().italic());
  std::vector<std::string> lines;
  ASSERT_TRUE(read_localised_property(&label, "Font", lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Family=Serif", "Size=14", "Style=[bold,italic]"}));
}

TEST(PropertyAdapter, DottedPathsAndRefusals) {
  TProbe outer, inner;
  outer.set_inner(&inner);
  ASSERT_TRUE(apply(&outer, "inner.objectName", "a", {"b"}));
  EXPECT_EQ(inner.objectName(), "b");
  // A path that cannot be followed or written is answered with false, not with an exception.
  EXPECT_FALSE(apply(&outer, "missing.objectName", "a", {"b"}));
  EXPECT_FALSE(apply(&outer, "number.objectName", "a", {"b"}));  // not an object
  EXPECT_FALSE(apply(&outer, "fixed", "a", {"b"}));              // read only
  EXPECT_FALSE(apply(&outer, "Items", "a", {"b"}));              // no entries here
  try {
    // A writable property of an unsupported type raises instead of answering false, so callers can
    // meet both outcomes.
    apply(&outer, "number", "1", {"2"});
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("ToDo: apply specific type"), std::string::npos);
  }
  try {
    apply(&outer, "inner", "1", {"2"});
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("ToDo: Handle specific object class"), std::string::npos);
  }
}

TEST(PropertyAdapter, UntranslatedItemsRestoreTheOriginal) {
  QLineEdit edit;
  auto original = TOriginalItem::Create();
  original->set_as_string("Close");
  auto item = new_localised_item(nullptr, original);
  item->set_lines({"Fermer"});
  // The French line stays stored in the item, yet the negative revision makes the original's text
  // the one written.
  item->set_revision(-1);  // needs an update
  ASSERT_TRUE(item->apply_translation_to_instance(&edit, "Text"));
  EXPECT_EQ(edit.text(), "Close");
  EXPECT_FALSE(item->apply_translation_to_instance(nullptr, "Text"));
}

TEST(Components, WatchersAndSizes) {
  auto original = TOriginalItem::Create();
  QObject* found = nullptr;
  {
    // The label lives in an inner scope so that it is destroyed before the original. The check
    // after the scope then proves that the original no longer reports a widget that is gone.
    QLabel label;
    label.resize(120, 30);
    auto ref = TOriginalReference::CreateFromComponent(&label, "form", "Form.Label", "Text", 0, false);
    EXPECT_EQ(ref->size().cx, 120.0f);
    EXPECT_EQ(ref->size().cy, 30.0f);
    original->set_gui(&label);
    EXPECT_TRUE(original->have_gui("QLabel", found));
    EXPECT_EQ(found, &label);
    // The class name is part of the question: the same live label is not found under another
    // class.
    EXPECT_FALSE(original->have_gui("QLineEdit", found));
  }
  EXPECT_FALSE(original->have_gui("QLabel", found));
}

}  // namespace
}  // namespace zuv

#include "properties_test.moc"
