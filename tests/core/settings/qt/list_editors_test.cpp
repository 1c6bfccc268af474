/*
 * Drives the list editors of the settings window (encoder selection, string list and credential
 * list) with simulated clicks, keys and drops. Each test builds a store in a temporary folder
 * through list_store, opens a window on it, finds controls by element name and acts on them. The
 * outcome is then compared on two sides: what the rows display, and what the window's edit value
 * holds. The credential test goes further and saves, then opens a second window on the same folder
 * to see what was kept.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QPropertyAnimation>

#include "core/settings/qt/appsettings_qt_private.h"
#include "settings_list_support.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using namespace testing;
using Entries = std::vector<TSettingIdNumber>;
using settings_qt::TEntryList;

// Calling this again with the same folder opens the same settings file, which the credential test
// uses to reload. The lambda holds its own copy of `encoders`, so it does not depend on the
// caller's list staying alive.
std::shared_ptr<IAppSettingsInternal> list_store(const std::string& folder, const Entries& encoders) {
  return built_store(folder + "/settings.json", [encoders](IAppSettings& store) {
    auto group = group_with_row(store, "Lists");
    auto hevc = setting_with_row(store, group, "encoders", TValue::From(encoders), "SettingAppAvailableSelection",
                                 "HEVC encoder");
    // Ids and help texts are matched by position, so both lists need the same length and order.
    hevc->get_setting_preset()->build_choicelist("hevc", {"libx265", "libkvazaar", "libsvt", "nvenc"},
                                                 {"x265 help", "Kvazaar help", "SVT help", "NVENC help"});
    auto words = setting_with_row(store, group, "words", TValue::From(std::vector<std::string>{"one", "two", "three"}),
                                  "SettingStringListStyle", "Words");
    // Words with a "!" are refused.
    words->set_on_array_value_tracking([](const auto&, const auto&, int32_t, const TValue&, TValue& value,
                                          EAppSettingValueSetResult& result, EAppSettingAcceptState&) {
      // Only the result is changed, and only for a string with "!"; other writes keep the result
      // they arrived with. A refused write leaves the earlier text in the array, as the "two!"
      // step further down shows.
      if (value.IsType<std::string>() && value.AsType<std::string>().find('!') != std::string::npos)
        result = EAppSettingValueSetResult::valueset_reject;
    });
    setting_with_row(store, group, "accounts", TValue::From(std::vector<TSettingCredential>{}),
                     "SettingCredentialListStyle", "Accounts");
  });
}

// The same element name can be a label in one list and a line edit in another, so both are tried.
// The marker texts keep a missing element from looking like an empty one.
std::string entry_text(QListWidget* list, int row, const char* element) {
  QWidget* control = nullptr;
  if (!FindStyledControl(list->itemWidget(list->item(row)), element, control)) return "<none>";
  if (auto* label = dynamic_cast<QLabel*>(control)) return label->text().toStdString();
  if (auto* edit = dynamic_cast<QLineEdit*>(control)) return edit->text().toStdString();
  return "<other>";
}

// Gives null both when the element is missing and when it is not a W, because `control` starts as
// null and a dynamic_cast of null stays null.
template <class W = QAbstractButton>
W* entry_control(QListWidget* list, int row, const char* element) {
  QWidget* control = nullptr;
  FindStyledControl(list->itemWidget(list->item(row)), element, control);
  return dynamic_cast<W*>(control);
}

// "name number on|off" per element of the edit value.
std::vector<std::string> stored(TSettingsWindow& w) {
  std::vector<std::string> out;
  // Held in a variable so that it lives through the loop, even where AsType hands out a reference
  // into it.
  const TValue value = w.edit("encoders")->as_tvalue();
  for (const auto& e : value.AsType<Entries>())
    out.push_back(e.id + " " + std::to_string(e.number) + (e.enabled ? " on" : " off"));
  return out;
}

// Gives one text per row from position, id and limit. A stored limit of 0 is displayed as "∞", so
// {"libx265", 0, true} in the first row reads "#1 libx265 ∞".
std::vector<std::string> shown(QListWidget* list) {
  std::vector<std::string> out;
  for (int n = 0; n < list->count(); ++n)
    out.push_back(entry_text(list, n, "Nb") + " " + entry_text(list, n, "text") + " " + entry_text(list, n, "number"));
  return out;
}

TEST(EncoderSelection, ShowsChosenAndOtherEntriesAndStoresTheirNumbers) {
  TempDir dir;
  // The enabled flag decides the list: libx265 starts among the selected entries and libkvazaar
  // among the available ones. Positions are counted per list, so both are "#1".
  TSettingsWindow w(list_store(dir.path(), {{"libx265", 0, true}, {"libkvazaar", 0, false}}));
  auto* selected = w.element<QListWidget>("encoders", "ListSelected");
  auto* available = w.element<QListWidget>("encoders", "ListAvailable");
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(shown(selected), std::vector<std::string>{"#1 libx265 ∞"});
  EXPECT_EQ(shown(available), std::vector<std::string>{"#1 libkvazaar ∞"});

  struct TStep {
    const char* button;
    int times;
    const char* shown;
    int stored;
  };
  // The steps build on each other. From 0, one click right gives 1 and one left gives 0 again; a
  // further left stays at 0 instead of going negative, and 120 clicks right stop at the upper
  // bound of 99.
  const TStep steps[] = {
      {"ButtonRight", 1, "1", 1}, {"ButtonLeft", 1, "∞", 0}, {"ButtonLeft", 1, "∞", 0}, {"ButtonRight", 120, "99", 99},
  };
  for (const TStep& s : steps) {
    for (int n = 0; n < s.times; ++n) QTest::mouseClick(entry_control(selected, 0, s.button), Qt::LeftButton);
    EXPECT_EQ(entry_text(selected, 0, "number"), s.shown) << s.button;
    EXPECT_EQ(stored(w), (std::vector<std::string>{"libx265 " + std::to_string(s.stored) + " on", "libkvazaar 0 off"}));
  }

  // Choosing the other one: chosen entries first, then the others, not used.
  available->item(0)->setSelected(true);
  QTest::mouseClick(w.element<QAbstractButton>("encoders", "BtAdd"), Qt::LeftButton);
  EXPECT_EQ(stored(w), (std::vector<std::string>{"libx265 99 on", "libkvazaar 0 on"}));
  EXPECT_EQ(shown(selected), (std::vector<std::string>{"#1 libx265 99", "#2 libkvazaar ∞"}));
  // Cleared first so that row 0 is the only selected one and BtRemove moves libx265 alone.
  selected->clearSelection();
  selected->item(0)->setSelected(true);
  QTest::mouseClick(w.element<QAbstractButton>("encoders", "BtRemove"), Qt::LeftButton);
  // The removed entry keeps its limit of 99 while it is off, and moves behind the entry still in
  // use.
  EXPECT_EQ(stored(w), (std::vector<std::string>{"libkvazaar 0 on", "libx265 99 off"}));
}

TEST(EncoderSelection, MovesEntriesUpAroundTheEndAndKeepsDroppedOnesInOrder) {
  TempDir dir;
  TSettingsWindow w(list_store(dir.path(), {{"libx265", 0, true}, {"libkvazaar", 2, true}, {"libsvt", 0, true},
                                            {"nvenc", 3, true}}));
  auto* selected = w.element<TEntryList>("encoders", "ListSelected");
  // Up on the first row wraps to the end: libx265 goes from #1 to #4 and the other three each rise
  // by one. The limits travel with their entries.
  QTest::mouseClick(entry_control(selected, 0, "ButtonUp"), Qt::LeftButton);
  EXPECT_EQ(shown(selected),
            (std::vector<std::string>{"#1 libkvazaar 2", "#2 libsvt ∞", "#3 nvenc 3", "#4 libx265 ∞"}));
  EXPECT_EQ(stored(w), (std::vector<std::string>{"libkvazaar 2 on", "libsvt 0 on", "nvenc 3 on", "libx265 0 on"}));

  // Rows 2 and 3 (nvenc, libx265) dropped on the first entry.
  QMimeData* data = TEntryList::drag_data(selected, {2, 3});
  // A drop on the middle of row 0 inserts in front of that row. The dragged rows keep their order
  // among themselves, so nvenc becomes #1 and libx265 #2.
  const QPoint top = selected->visualItemRect(selected->item(0)).center();
  EXPECT_TRUE(selected->drop_data(data, top));
  // The mime data stays with the test after a drop, so each one is deleted here once it has been
  // used.
  delete data;
  EXPECT_EQ(shown(selected),
            (std::vector<std::string>{"#1 nvenc 3", "#2 libx265 ∞", "#3 libkvazaar 2", "#4 libsvt ∞"}));
  EXPECT_EQ(stored(w), (std::vector<std::string>{"nvenc 3 on", "libx265 0 on", "libkvazaar 2 on", "libsvt 0 on"}));
  // The dropped entries are selected at their new places, so the selection follows the move.
  EXPECT_TRUE(selected->item(0)->isSelected() && selected->item(1)->isSelected());

  // The other list takes drops from the chosen one only.
  auto* available = w.element<TEntryList>("encoders", "ListAvailable");
  // Row 0 is nvenc by now. Dropping it on the other list switches it off and stores it last, with
  // its limit of 3 unchanged.
  QMimeData* back = TEntryList::drag_data(selected, {0});
  EXPECT_TRUE(available->drop_data(back, QPoint(5, 5)));
  delete back;
  EXPECT_EQ(stored(w), (std::vector<std::string>{"libx265 0 on", "libkvazaar 2 on", "libsvt 0 on", "nvenc 3 off"}));
  QMimeData* own = TEntryList::drag_data(available, {0});
  // A refused drop returns false and must leave the list as it was, hence the count afterwards.
  EXPECT_FALSE(available->drop_data(own, QPoint(5, 5)));
  delete own;
  EXPECT_EQ(available->count(), 1);
}

TEST(StringList, RemovesTheLastWithoutSelectionAndWrapsTheFocus) {
  TempDir dir;
  TSettingsWindow w(list_store(dir.path(), {}));
  // The window has to be shown, since keyboard focus is given only to widgets in a visible, active
  // window.
  w.show();
  auto* list = w.element<QListWidget>("words", "ListStringEdit");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 3);
  // Nothing is selected, so the last entry, "three", is the one that goes.
  QTest::mouseClick(w.element<QAbstractButton>("words", "StringRemove"), Qt::LeftButton);
  EXPECT_EQ(w.edit("words")->as_string_array(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(list->count(), 2);

  auto* first = entry_control<QLineEdit>(list, 0, "Edit");
  first->setFocus();
  QApplication::processEvents();
  // Two entries are left, so Up from row 0 lands on row 1, the last.
  QTest::keyClick(first, Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), entry_control<QLineEdit>(list, 1, "Edit"));

  // The key is added after the existing text, turning "two" into "twos". The array has to follow
  // at once, without leaving the field.
  QTest::keyClicks(entry_control<QLineEdit>(list, 1, "Edit"), "s");
  EXPECT_EQ(w.edit("words")->as_string_array(), (std::vector<std::string>{"one", "twos"}));
  EXPECT_EQ(list->itemWidget(list->item(1))->property("entryState").toString(), "Modified");
  EXPECT_EQ(entry_text(list, 1, "Text"), "twos");
}

TEST(StringList, EntriesShowWhetherTheirWriteWasTaken) {
  TempDir dir;
  TSettingsWindow w(list_store(dir.path(), {}));
  w.show();
  auto* list = w.element<QListWidget>("words", "ListStringEdit");
  ASSERT_NE(list, nullptr);
  auto* edit = entry_control<QLineEdit>(list, 1, "Edit");
  auto* text = entry_control<QLabel>(list, 1, "Text");
  auto* error = entry_control<QLabel>(list, 1, "Error");
  ASSERT_TRUE(edit && text && error);
  struct TStep {
    const char* typed;  // the edit's text afterwards
    const char* state;
    const char* stored;
    bool error_shown;
  };
  // The steps run on one entry and in this order. The state is judged against "two", the value
  // before editing, and not against the previous step, which is why typing "two" again gives
  // "Unmodified". The refused "two!" leaves the stored "two" in place, and "twin" then has to
  // clear the error again.
  const TStep steps[] = {
      {"twos", "Modified", "twos", false},
      {"two", "Unmodified", "two", false},  // the value it had before the edit
      {"two!", "Rejected", "two", true},    // refused: the entry keeps the typed text
      {"twin", "Modified", "twin", false},
  };
  for (const TStep& s : steps) {
    // setText emits textChanged but not textEdited, so this passes only if the entry reacts to any
    // change of its text.
    edit->setText(QString::fromUtf8(s.typed));
    EXPECT_EQ(list->itemWidget(list->item(1))->property("entryState").toString().toStdString(), s.state) << s.typed;
    EXPECT_EQ(w.edit("words")->as_string_array()[1], s.stored) << s.typed;
    // isHidden tells whether the label itself was hidden, whether or not its parents are on
    // screen.
    EXPECT_EQ(!error->isHidden(), s.error_shown) << s.typed;
    EXPECT_EQ(text->text().toStdString(), s.typed);
    const bool red = text->palette().color(QPalette::WindowText) == QColor(Qt::red);
    EXPECT_EQ(red, s.error_shown) << s.typed;
  }
}

// The opacity of an element's fade effect (1 without one).
qreal opacity(QWidget* widget) {
  auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

// Whether a fade of an element toward `to` runs or waits for its delay (the
// fades are animations of its effect).
bool fading_to(QWidget* widget, qreal to) {
  auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) return false;
  // Two levels are searched: the animations directly under the effect are the fades as a whole,
  // and the property animations inside them, at any depth, hold the target values. A fade still
  // waiting for its delay is not stopped, so it counts as well.
  for (auto* fade : effect->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly)) {
    // A stopped animation can still be a child of the effect and says nothing about what is to
    // come.
    if (fade->state() == QAbstractAnimation::Stopped) continue;
    for (auto* step : fade->findChildren<QPropertyAnimation*>())
      if (step->endValue().toReal() == to) return true;
  }
  return false;
}

TEST(ListEditors, EditsFadeInWithTheFocusAndTheTextFadesOut) {
  TempDir dir;
  TSettingsWindow w(list_store(dir.path(), {}));
  w.show();
  ASSERT_TRUE(w.gui->start_edit_settings());
  settle();
  // Fades take time, so conditions are polled for up to 3 seconds. The result is false on a
  // timeout, which fails the surrounding expectation.
  const auto settled = [](const std::function<bool()>& done) { return QTest::qWaitFor(done, 3000); };

  // A string entry: its edit shows while it has the focus.
  auto* words = w.element<QListWidget>("words", "ListStringEdit");
  auto* edit = entry_control<QLineEdit>(words, 0, "Edit");
  auto* text = entry_control<QLabel>(words, 0, "Text");
  // An edit without the focus is transparent but not hidden. Qt can therefore still give it the
  // focus, which is what starts the fade.
  EXPECT_EQ(opacity(edit), 0.0);
  EXPECT_EQ(opacity(text), 1.0);
  edit->setFocus();
  EXPECT_TRUE(settled([&] { return opacity(edit) == 1.0 && opacity(text) == 0.0; }));
  // Focusing the search field is how the test takes the focus away from an entry.
  w.search->setFocus();
  EXPECT_TRUE(settled([&] { return opacity(edit) == 0.0 && opacity(text) == 1.0; }));

  // A credential entry: the fields show while one of them has the focus;
  // moving between them shows them at once.
  QTest::mouseClick(w.element<QAbstractButton>("accounts", "CredentialAdd"), Qt::LeftButton);
  auto* accounts = w.element<QListWidget>("accounts", "ListCredentialEdit");
  QWidget* fields = entry_control<QWidget>(accounts, 0, "EditLayout");
  auto* label = entry_control<QLabel>(accounts, 0, "Text");
  ASSERT_TRUE(fields && label);
  // Adding a credential puts the focus in its "match" field, so the fields fade in without another
  // click.
  EXPECT_EQ(QApplication::focusWidget(), entry_control<QLineEdit>(accounts, 0, "match"));
  EXPECT_TRUE(settled([&] { return opacity(fields) == 1.0 && opacity(label) == 0.0; }));
  entry_control<QLineEdit>(accounts, 0, "username")->setFocus();
  // The fields stay shown: no fade out of them (nor in of the text) runs or
  // waits for its delay.
  EXPECT_FALSE(fading_to(fields, 0.0));
  EXPECT_FALSE(fading_to(label, 1.0));
  EXPECT_EQ(opacity(fields), 1.0);
  EXPECT_EQ(opacity(label), 0.0);
  w.search->setFocus();
  EXPECT_TRUE(settled([&] { return opacity(fields) == 0.0 && opacity(label) == 1.0; }));
  ASSERT_TRUE(w.gui->end_edit_settings(true));
}

TEST(EncoderSelection, DragPictureIsCutFromTheSelectedEntries) {
  TempDir dir;
  TSettingsWindow w(list_store(dir.path(), {{"libx265", 0, true}, {"libkvazaar", 2, true}, {"libsvt", 0, true}}));
  w.show();
  auto* selected = w.element<TEntryList>("encoders", "ListSelected");
  ASSERT_NE(selected, nullptr);
  // Without a selection there is nothing to draw, and the picture is null.
  EXPECT_TRUE(selected->drag_picture().isNull());
  selected->item(0)->setSelected(true);
  selected->item(2)->setSelected(true);
  // The picture spans from the first selected row to the last, so with rows 0 and 2 selected it
  // also covers the height of row 1.
  const QRect bounds = selected->visualItemRect(selected->item(0)).united(selected->visualItemRect(selected->item(2)));
  const QPixmap picture = selected->drag_picture();
  // The picture is measured in device pixels and the row rectangles in logical ones. At a ratio of
  // 2, bounds of 300 x 40 would need a picture of 600 x 80.
  const qreal scale = selected->viewport()->grab().devicePixelRatio();
  EXPECT_EQ(picture.size(), QSize(qRound(bounds.width() * scale), qRound(bounds.height() * scale)));
  // Drawn at full opacity: no pixel of the picture is see-through.
  const QImage image = picture.toImage();
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);
}

TEST(CredentialList, KeepsSecretsMaskedAndOutOfTheFile) {
  TempDir dir;
  // Shared by both windows of this test: the second can show the secrets only because the first
  // one's save put them in here.
  auto keyring = std::make_shared<TFakeSecretStore>();
  TSecretStoreScope scope(keyring);
  {
    // The first window lives in a block of its own, so it is gone before the file is read and
    // loaded again.
    TSettingsWindow w(list_store(dir.path(), {}));
    w.show();
    ASSERT_TRUE(w.gui->start_edit_settings());
    settle();
    QTest::mouseClick(w.element<QAbstractButton>("accounts", "CredentialAdd"), Qt::LeftButton);
    auto* list = w.element<QListWidget>("accounts", "ListCredentialEdit");
    ASSERT_EQ(list->count(), 1);
    const std::pair<const char*, const char*> fields[] = {{"match", "example.org"}, {"username", "ann"},
                                                          {"password", "pw-secret-1"}, {"twofactor", "otp-secret-2"},
                                                          {"videopass", "vid-secret-3"}};
    for (const auto& [field, text] : fields) {
      auto* edit = entry_control<QLineEdit>(list, 0, field);
      ASSERT_NE(edit, nullptr) << field;
      // Compares two truth values, so it fails for a secret shown in clear text and also for a
      // masked match or username.
      EXPECT_EQ(edit->echoMode() == QLineEdit::Password, std::string(field) == "password" ||
                                                             std::string(field) == "twofactor" ||
                                                             std::string(field) == "videopass");
      QTest::keyClicks(edit, text);
    }
    // The row's text is put together from username and match, "ann" and "example.org", and carries
    // none of the secrets.
    EXPECT_EQ(entry_text(list, 0, "Text"), "ann@example.org");
    // The edit session is ended before saving, so that the save has the typed values to write.
    ASSERT_TRUE(w.gui->end_edit_settings(false));
    ASSERT_TRUE(w.store->save_settings(false));
  }
  const std::string file = file_bytes(dir.path() + "/settings.json");
  // Finding the match shows that the credential was written at all; without that, the absence of
  // the secrets would prove nothing.
  EXPECT_NE(file.find("example.org"), std::string::npos);
  for (const char* secret : {"pw-secret-1", "otp-secret-2", "vid-secret-3"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;

  TSettingsWindow again(list_store(dir.path(), {}));
  auto* list = again.element<QListWidget>("accounts", "ListCredentialEdit");
  ASSERT_EQ(list->count(), 1);
  // This store is declared with an empty account list, so the row and its fields can only come
  // from the file and the keyring together.
  EXPECT_EQ(entry_text(list, 0, "Text"), "ann@example.org");
  EXPECT_EQ(entry_text(list, 0, "password"), "pw-secret-1");
  EXPECT_EQ(entry_text(list, 0, "twofactor"), "otp-secret-2");
  EXPECT_EQ(entry_text(list, 0, "videopass"), "vid-secret-3");
}

}  // namespace
}  // namespace zuv
