/*
 * Puts questions to a general dialog and checks what comes back: the modal result, the window's
 * size, the button properties and the painted pixels. A test builds a notification, gives it to
 * show_dialog or pushes it to the service, then clicks a button or lets the automatic answer do
 * so. Questions that are not modal return at once, so the test clicks them directly; the modal one
 * is clicked from a timer while the service's tick is still running. The fixture installs a new
 * notification service for each test and puts the earlier one back afterwards. Tests that apply
 * the dark theme end by applying the light one again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "program_store_support.h"
#include "core/notifications/notif_interfaces.h"
#include "core/notifications/qt/styled_htlabel.h"
#include "core/settings/appsettings_core.h"
#include "support/qt_event_loop.h"
#include "support/qt_images.h"
#include "support/temp_dir.h"
#include "tessaro_app/v1/forms/pellora_generaldialog.h"
#include "tessaro_app/v1/forms/pellora_themes.h"

// A remembered answer, as the program's settings keep one.
struct TDialogAnswer {
  // Zero means nothing is remembered yet: a question whose setting holds 0 is still shown, while
  // one holding 7 is answered at once.
  int32_t answer = 0;
};
// Gives type_info_of a description of the record, which add_record needs because it gets the
// record by plain pointer.
ZUV_DESCRIBE_RECORD(TDialogAnswer, "tests.forms", answer)

namespace pellora {
namespace {

using namespace zuv;
using zuv::testing::run_until;
using zuv::testing::TempDir;

// Keeps one dialog per test. Call make_dialog once, since TearDown deletes just the dialog that
// dialog_ points to at the end.
class GeneralDialog : public ::testing::Test {
protected:
  // Runs once, ahead of the first SetUp, so the settings home is there before a test makes a store
  // or a dialog.
  static void SetUpTestSuite() { pellora::testing::program_settings_home(); }
  void SetUp() override {
    service_ = new_notification_service();
    // The setter returns the service it replaces; TearDown needs that pointer to undo the change
    // for later tests.
    previous_ = set_notification_service(service_);
  }
  void TearDown() override {
    // The dialog goes while its test's service is still installed. Deleting null is harmless, for
    // a test that made no dialog.
    delete dialog_;
    set_notification_service(previous_);
  }

  // The dialog outlives the test's body, because TearDown deletes it. An option that captures the
  // body's locals by reference, such as measure, must therefore not be called once the body has
  // ended.
  TGeneralDialog* make_dialog(TGeneralDialogOptions options = {}) {
    dialog_ = TGeneralDialog::create(std::move(options));
    return dialog_;
  }

  // A notification with a title (unless asked), a body and the buttons of a
  // script.
  static INotificationInstancePtr question(const std::string& buttons, bool modal, float scale = 1.0f,
                                           bool titled = true) {
    auto n = new_notification("question", "TGeneralDialog");
    if (titled) n->dialog_parameters().add("title", std::string("Software updates are available!"));
    n->dialog_parameters().add("body", std::string("<div>Would you like to download this update now?</div>"));
    n->dialog_parameters().add("scale_x", scale);
    n->dialog_parameters().add("scale_y", scale);
    // The script carries captions and results together: "Yes<modalresult=6>,No<modalresult=7>"
    // makes two buttons, Yes answering 6 and No answering 7.
    n->build_buttons_from_script(buttons, true);
    // Without this flag show_dialog comes back with the question still open, and the test can go
    // on to click its buttons.
    if (modal) n->set_dialog_flags({EDialogFlags::dialogflag_modal});
    return n;
  }

  // Compares the whole caption, so a button that is counting down, such as "Close(3)", is not
  // found as "Close". Callers click the result unchecked, so the caption they ask for must exist.
  QPushButton* button(const std::string& caption) {
    for (QPushButton* b : dialog_->buttons())
      if (b->text().toStdString() == caption) return b;
    return nullptr;
  }

  InotificationServicePtr service_, previous_;
  TGeneralDialog* dialog_ = nullptr;
};

// The question is modal and nobody clicks it, so show_dialog can return just because the
// remembered 7 answers in place of a click.
TEST_F(GeneralDialog, ARememberedAnswerIsGivenWithoutShowing) {
  auto store = new_app_settings({});
  TDialogAnswer remembered;
  remembered.answer = 7;
  // The record has one described field and so gives one setting. The size is asserted before
  // settings[0] is used.
  const auto settings = store->add_record("", &type_info_of<TDialogAnswer>(), &remembered, nullptr);
  ASSERT_EQ(settings.size(), 1u);
  make_dialog();
  auto n = question("Yes<modalresult=6>,No<modalresult=7>", true);
  // This parameter ties the question to the setting its answer is read from, or written to when
  // the user wants it remembered.
  n->dialog_parameters().add("ioption", settings[0]);
  int completions = 0;
  // The completion callback runs for a remembered answer as well, once and before show_dialog
  // returns.
  EXPECT_TRUE(dialog_->show_dialog(n, [&](const INotificationInstancePtr&) { ++completions; }));
  EXPECT_EQ(n->modal_result(), 7);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(dialog_->isVisible());
  // The record was declared after the store and so is destroyed before it; the store is cleared
  // while the record still exists.
  store->clear();
}

// Starts from a setting of 0, so the question is shown, and expects the clicked result in the
// setting afterwards.
TEST_F(GeneralDialog, TheAnswerIsRememberedWhenAskedTo) {
  auto store = new_app_settings({});
  const TDialogAnswer none;
  const auto settings = store->add_record("", &type_info_of<TDialogAnswer>(), &none, nullptr);
  make_dialog();
  auto n = question("Yes<modalresult=6>,No<modalresult=7>", false);
  n->dialog_parameters().add("ioption", settings[0]);
  ASSERT_TRUE(dialog_->show_dialog(n, nullptr));
  // Ticked before the click, because the setting must already hold the 7 when click() returns.
  dialog_->findChild<QCheckBox*>("CheckBoxAlwayz")->setChecked(true);
  button("No")->click();
  EXPECT_EQ(n->modal_result(), 7);
  EXPECT_EQ(settings[0]->get_current_value()->as_integer(), 7);
  store->clear();
}

TEST_F(GeneralDialog, TheBodyDecidesTheHeightAndTheScaleTheSize) {
  std::vector<std::pair<std::string, int>> measured;
  double height = 50;
  TGeneralDialogOptions options;
  // Takes the place of real text layout: notes what it was asked and returns the current case's
  // height. Both locals are captured by reference, so one dialog serves all the cases.
  options.measure = [&](const std::string& html, int width) {
    measured.emplace_back(html, width);
    return height;
  };
  make_dialog(options);
  // One showing: the measured text height and the scale go in; the label's height and the window's
  // width and height come out.
  struct Case {
    double document;
    float scale;
    int label;
    int width;
    int client;
  };
  // The label gets the text's height plus 20, but at least 128: 50 gives 128, 200 gives 220. The
  // window adds 60 to that: 188, 280, 380. Scale 1.5 turns 444 by 188 into 666 by 282 while the
  // label's own figure stays 128. The order matters, as the same dialog is shown each time: the
  // second 1.5 would give a width of 999 if scales piled up.
  const Case cases[] = {
      {50, 1.0f, 128, 444, 188},    // short: the label keeps its least height
      {200, 1.0f, 220, 444, 280},   // long: the label grows, so does the window
      {50, 1.5f, 128, 666, 282},    // scaled from 1: the window grows by 1.5
      {50, 1.5f, 128, 666, 282},    // again at 1.5: nothing moves
      {300, 1.0f, 320, 444, 380},   // back to 1
  };
  for (const Case& c : cases) {
    height = c.document;
    // Emptied for each case, so the size check below proves one measurement per showing.
    measured.clear();
    // Untitled: the body alone decides (a title takes what its text needs,
    // TheTitleIsDrawnWhole).
    auto n = question("Close<modalresult=8>", false, c.scale, false);
    ASSERT_TRUE(dialog_->show_dialog(n, nullptr));
    EXPECT_EQ(dialog_->content_height(), c.label) << c.document << " at " << c.scale;
    EXPECT_EQ(dialog_->width(), c.width) << c.document << " at " << c.scale;
    EXPECT_EQ(dialog_->height(), c.client) << c.document << " at " << c.scale;
    // Measured at the label's unscaled width, as shown.
    ASSERT_EQ(measured.size(), 1u);
    // The width stays 404 at scale 1.5 too, so the text wraps alike at each scale and only the
    // finished size is scaled.
    EXPECT_EQ(measured[0].second, 404);
    // The measured text includes the paragraph that the dialog puts around the body, so the id's
    // style can count in the height.
    EXPECT_EQ(measured[0].first,
              "<p id=\"diagcontent\"><div>Would you like to download this update now?</div></p>");
    dialog_->close_dialog();
  }
  // This one has a title, to check the heading put around it. It stays open until TearDown deletes
  // the dialog.
  ASSERT_TRUE(dialog_->show_dialog(question("Close<modalresult=8>", false), nullptr));
  EXPECT_EQ(dialog_->title_label()->HTMLText(), "<H1 id=\"diagtitle\">Software updates are available!</H1>");
}

// Sets neither a measure option nor a scale, so the dialog has to rely on its own measuring and
// its own default scale.
TEST_F(GeneralDialog, TheDefaultMeasureMakesRoomForALongBody) {
  make_dialog();
  std::string body;
  // Sixty times 50 characters makes 3000, far more than fits in the label's least height of 128.
  for (int i = 0; i < 60; ++i) body += "A rather long line of the update server's answer. ";
  auto n = new_notification("long", "TGeneralDialog");
  n->dialog_parameters().add("body", body);
  n->add_standard_button(8, "", "");
  ASSERT_TRUE(dialog_->show_dialog(n, nullptr));
  EXPECT_GT(dialog_->content_height(), 128);
  // The label holds its whole text.
  EXPECT_LE(dialog_->content_label()->document()->size().height(), dialog_->content_label()->height());
  dialog_->close_dialog();
}

// Covers upper case names, a quoted value with a space, a property the dialog does not take, and a
// result that is not a number.
TEST_F(GeneralDialog, ButtonsTakeTheirPropertiesByNameWithoutCase) {
  make_dialog();
  auto n = question(
      "Yes<modalresult=6 HINT=\"Say yes\">,No<MODALRESULT=7 StyleLookup=ButtonStyleActionNoZUV color=red>,"
      "Later<modalresult=soon>",
      false);
  ASSERT_TRUE(dialog_->show_dialog(n, nullptr));
  const std::vector<QPushButton*> row = dialog_->buttons();
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[0]->text(), "Yes");
  EXPECT_EQ(row[0]->property("modalResult").toInt(), 6);
  EXPECT_EQ(row[0]->toolTip(), "Say yes");
  // The first button of the script becomes the default one.
  EXPECT_TRUE(row[0]->isDefault());
  EXPECT_EQ(row[1]->property("modalResult").toInt(), 7);
  EXPECT_EQ(row[1]->property("styleLookup").toString(), "ButtonStyleActionNoZUV");
  // An unknown name is dropped and not passed on to the widget.
  EXPECT_FALSE(row[1]->property("color").isValid());
  // "soon" is no number, so the property stays unset instead of becoming 0, which could be taken
  // for an answer.
  EXPECT_FALSE(row[2]->property("modalResult").isValid());
  // Left to right in list order.
  EXPECT_LT(row[0]->x(), row[1]->x());
  EXPECT_LT(row[1]->x(), row[2]->x());
  // A button without modal result answers nothing.
  row[2]->click();
  EXPECT_TRUE(dialog_->isVisible());
  // -1 is the result of a question that has not been answered.
  EXPECT_EQ(n->modal_result(), -1);
  // The click without a result must leave the question usable: this one still answers it.
  row[1]->click();
  EXPECT_EQ(n->modal_result(), 7);
}

TEST_F(GeneralDialog, AnAutomaticAnswerCountsDownOnItsButtonThenClicksIt) {
  TGeneralDialogOptions options;
  // Length of one countdown step. It has to be long enough for the polling below to see each
  // caption.
  options.auto_answer_interval_ms = 150;
  make_dialog(options);
  auto n = question("Update<modalresult=32>,Close<modalresult=8>", false);
  // Answer 8 after three steps; 8 belongs to Close, so that button shows the count.
  n->set_auto_answer(8, 3);
  int32_t answer = 0;
  ASSERT_TRUE(dialog_->show_dialog(n, [&](const INotificationInstancePtr& i) { answer = i->modal_result(); }));
  std::vector<std::string> captions;
  ASSERT_TRUE(run_until([&] {
    // The row is checked for its size first, so that the poll does not index a row that has been
    // emptied.
    QPushButton* close = dialog_->buttons().size() == 2 ? dialog_->buttons()[1] : nullptr;
    // Notes a caption when it differs from the last one, so many polls in one step add one entry.
    // This comes before the answer is looked at, so a last "Close(0)" still on the button would
    // show up in the list.
    if (close != nullptr && (captions.empty() || captions.back() != close->text().toStdString()))
      captions.push_back(close->text().toStdString());
    return answer != 0;
  }));
  EXPECT_EQ(captions, (std::vector<std::string>{"Close(3)", "Close(2)", "Close(1)"}));
  EXPECT_EQ(answer, 8);
  EXPECT_FALSE(dialog_->isVisible());

  // An automatic answer that no button gives never comes.
  auto other = question("Yes<modalresult=6>", false);
  other->set_auto_answer(8, 1);
  ASSERT_TRUE(dialog_->show_dialog(other, nullptr));
  // The predicate is never true, so the wait lasts its full 600 ms: four steps of 150, where a
  // count of one would have ended after the first.
  run_until([] { return false; }, 600);
  EXPECT_EQ(other->modal_result(), -1);
  EXPECT_TRUE(dialog_->isVisible());
}

// Result 52 is the exception among the buttons: clicking it neither sets the modal result, nor
// completes the question, nor hides the dialog.
TEST_F(GeneralDialog, ANonModalQuestionIsPendingUntilClickedAndOpenLogKeepsItOpen) {
  make_dialog();
  auto n = question("Open log<modalresult=52>,Yes<modalresult=6>", false);
  bool visible_at_completion = false;
  int completions = 0;
  ASSERT_TRUE(dialog_->show_dialog(n, [&](const INotificationInstancePtr&) {
    ++completions;
    visible_at_completion = dialog_->isVisible();
  }));
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(n->modal_result(), -1);
  button("Open log")->click();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(n->modal_result(), -1);
  EXPECT_EQ(completions, 0);
  button("Yes")->click();
  EXPECT_EQ(n->modal_result(), 6);
  EXPECT_EQ(completions, 1);
  // Completion is called before the dialog hides, so a callback can still look at the open dialog.
  EXPECT_TRUE(visible_at_completion);
  EXPECT_FALSE(dialog_->isVisible());
}

// Here the service presents the question, and the completion callback sits on the notification,
// not in a show_dialog call.
TEST_F(GeneralDialog, TheServicePresentsAModalQuestionAndReadsTheClickedAnswer) {
  make_dialog();
  auto n = question("Yes<modalresult=6>,No<modalresult=7>", true);
  int32_t answer = 0;
  n->set_completion_callback([&](const INotificationInstancePtr& i) { answer = i->modal_result(); });
  ASSERT_TRUE(service_->PushNotification(n));
  // Has to be set before tick, which does not return until the modal question is answered. The
  // timer fires in the event loop that runs meanwhile.
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(dialog_->isVisible());
    button("No")->click();
  });
  service_->tick();
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(n->state(), ENotificationInstanceState::notification_state_presented);
  EXPECT_FALSE(dialog_->isVisible());
}

using zuv::testing::mean_luminance;

TEST_F(GeneralDialog, ScreenshotsLightAndDark) {
  TCSSDictionary dictionary;
  dictionary.load(theme_css_entries(), "LightTheme");
  make_dialog();
  std::vector<double> luminance;
  // Light comes first, so luminance[0] is the light picture and luminance[1] the dark one.
  for (bool dark : {false, true}) {
    apply_theme(&dictionary, dark);
    auto shown = question("Update<modalresult=32 StyleLookup=ButtonStyleAction1ZUV>,"
                          "Close<modalresult=8 StyleLookup=ButtonStyleActionNoZUV>",
                          false);
    ASSERT_TRUE(dialog_->show_dialog(shown, nullptr));
    // Gives the event loop 100 ms for layout and painting before the window is grabbed.
    run_until([] { return false; }, 100);
    QImage shot = dialog_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // The picture is for people to look at. The result of save is not checked, so a folder that
    // cannot be written does not fail the test.
    shot.save(QString("general_dialog_%1.png").arg(dark ? "dark" : "light"));
    // Not blank: the text and the buttons stand out of the background.
    QImage small = shot.scaled(64, 32);
    // Counts the pixels that differ from the top left one, among 64 by 32, that is 2048. A blank
    // window would give 0.
    int differing = 0;
    for (int y = 0; y < small.height(); ++y)
      for (int x = 0; x < small.width(); ++x) differing += small.pixel(x, y) != small.pixel(0, 0) ? 1 : 0;
    EXPECT_GT(differing, 20);
    luminance.push_back(mean_luminance(shot));
    dialog_->close_dialog();
  }
  EXPECT_GT(luminance[0], luminance[1] + 40);
  // Back to light, so that later tests do not start in the dark theme.
  apply_theme(&dictionary, false);
}

// Every stroke of a title is inside its label, the descenders of its last
// line too, at the scales the program uses, with the looks' style sheets.
TEST_F(GeneralDialog, TheTitleIsDrawnWhole) {
  TCSSDictionary dictionary;
  dictionary.load(theme_css_entries(), "LightTheme");
  apply_theme(&dictionary, false);
  make_dialog();
  struct Case {
    const char* title;
    float scale;
  };
  // The same short title at two scales shows whether the label's height follows the zoom; the long
  // one has to wrap, so its last line is the one at risk.
  const Case cases[] = {
      {"Converted file kept", 1.0f},
      {"Converted file kept", 1.5f},
      {"Unfinished conversions", 2.0f},
      {"The title of a question, long enough to go on over a second line with its descenders, gypsy jq", 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " at " + std::to_string(c.scale));
    auto n = new_notification("q", "TGeneralDialog");
    n->dialog_parameters().add("title", std::string(c.title));
    n->dialog_parameters().add("body", std::string("<div>The video converted is kept as:</div><div>/tmp/a.mkv</div>"));
    n->dialog_parameters().add("scale_x", c.scale);
    n->dialog_parameters().add("scale_y", c.scale);
    ASSERT_TRUE(dialog_->show_dialog(n, nullptr));
    const zuv::TCSSLookupHtLabel* title = dialog_->title_label();
    // The title's document drawn as the label draws it, without the
    // label's clip: the lowest row of its ink.
    QImage whole(title->width(), title->height() * 4, QImage::Format_ARGB32);
    whole.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixels are read.
      QPainter painter(&whole);
      painter.scale(title->zoom(), title->zoom());
      // A copy is drawn, so the label's own document is left alone. The clone has no parent, so
      // the pointer owns it.
      const std::unique_ptr<QTextDocument> document(title->document()->clone());
      document->drawContents(&painter);
    }
    // Stays -1 when nothing was drawn, which the assertion after the loops tells apart from ink in
    // row 0.
    int lowest = -1;
    for (int y = 0; y < whole.height(); ++y)
      for (int x = 0; x < whole.width(); ++x)
        if (qAlpha(whole.pixel(x, y)) > 0) lowest = y;
    ASSERT_GE(lowest, 0) << "no title drawn";
    // Rows count from 0, so for a label 40 high the last row allowed is 39.
    EXPECT_LT(lowest, title->height());
    // The body below does not cover it.
    EXPECT_LE(title->geometry().bottom(), dialog_->content_label()->geometry().top());
    dialog_->close_dialog();
  }
}

TEST_F(GeneralDialog, TheThemesStyleTheDialogTexts) {
  TCSSDictionary dictionary;
  dictionary.load(theme_css_entries(), "LightTheme");
  apply_theme(&dictionary, true);
  make_dialog();
  auto n = new_notification("q", "TGeneralDialog");
  n->dialog_parameters().add("body", std::string("Body <a href=\"https://example.org\">link</a>"));
  ASSERT_TRUE(dialog_->show_dialog(n, nullptr));
  const QTextDocument* body = dialog_->content_label()->document();
  QTextCursor cursor(body->firstBlock());
  // charFormat describes the character before the cursor, so the cursor steps past the "B" to read
  // the body's format.
  cursor.movePosition(QTextCursor::NextCharacter);
  const QTextCharFormat text = cursor.charFormat();
  EXPECT_EQ(text.foreground().color(), QColor("white"));
  EXPECT_EQ(text.font().pixelSize(), 14);
  EXPECT_EQ(body->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  const QFont font = text.font();
  // Either answer will do, since a QFont can carry its name as a family list or as a single
  // family.
  EXPECT_TRUE(font.families().contains(theme_font_family()) || font.family() == theme_font_family())
      << font.family().toStdString();
  // The link keeps its own colour (the hover rule takes no effect here).
  cursor.movePosition(QTextCursor::EndOfBlock);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor("#FBBB4E"));
  dialog_->close_dialog();
  apply_theme(&dictionary, false);
}

}  // namespace
}  // namespace pellora
