/*
 * Shows a notification in a frameless window sized to its HTML title and body, and turns the
 * clicked button into the notification's answer. show_dialog first looks for a remembered answer;
 * without one it measures the texts, keeps their heights in unscaled units, lets relayout place
 * the children and rebuilds the buttons before presenting. Clicks and the countdown both end in
 * button_clicked, which performs the button's action and, for a result that answers the question,
 * closes the window.
 */
#include "tessaro_app/v1/forms/pellora_generaldialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/text/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/notifications/notif_actions.h"
#include "core/notifications/qt/notif_actions_qt.h"
#include "core/notifications/qt/styled_htlabel.h"
#include "core/settings/appsettings_core.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_html.h"
#include "core/text/utils_text_numbers.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/pellora_hints.h"

namespace pellora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Unscaled layout of the window (FormLayout's units).
constexpr int kDesignWidth = 444;
constexpr int kDesignHeight = 136;
constexpr int kTitleTop = 4, kTitleHeight = 29, kTitleSide = 40;
constexpr int kContentTop = 36, kContentSide = 20, kContentMin = 128;
constexpr int kBottomHeight = 34, kBottomMargin = 10;
constexpr int kRememberWidth = 249;
constexpr int kButtonWidth = 80, kButtonPadding = 20, kButtonGap = 10;
constexpr int32_t kOpenLog = 52;

// Rounds to the nearest pixel, halves away from zero: at scale 1.25, 29 units give 36 (36.25) and
// 10 units give 13 (12.5).
int scaled(double units, float scale) { return static_cast<int>(std::lround(units * scale)); }

}  // namespace

TGeneralDialog::TGeneralDialog(TGeneralDialogOptions options)
    : TNotificationDialog("TGeneralDialog"), Foptions(std::move(options)) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  zuv::register_gui_actions();

  MainPanel = new QWidget(this);
  MainPanel->setObjectName("MainPanel");
  MainPanel->setAttribute(Qt::WA_StyledBackground);
  MainPanel->setProperty("styleLookup", "InnerFramestyle");
  HtTitle = new zuv::TCSSLookupHtLabel(MainPanel);
  HtTitle->setObjectName("HtTitle");
  HtTitle->setFont(Fbase_font);
  HtContent = new zuv::TCSSLookupHtLabel(MainPanel);
  HtContent->setObjectName("HtContent");
  HtContent->setFont(Fbase_font);

  LayoutBottom = new QWidget(MainPanel);
  LayoutBottom->setObjectName("LayoutBottom");
  auto* bottom = new QHBoxLayout(LayoutBottom);
  bottom->setContentsMargins(0, 0, 0, 0);
  LayoutcheckboxAlways = new QWidget(LayoutBottom);
  LayoutcheckboxAlways->setObjectName("LayoutcheckboxAlways");
  auto* remember = new QHBoxLayout(LayoutcheckboxAlways);
  remember->setContentsMargins(0, 0, 0, 0);
  CheckBoxAlwayz = new QCheckBox(LayoutcheckboxAlways);
  CheckBoxAlwayz->setObjectName("CheckBoxAlwayz");
  LabelAlways = new QLabel(q(zuv::translate("Remember my choice")), LayoutcheckboxAlways);
  LabelAlways->setObjectName("LabelAlways");
  LabelAlways->setProperty("styleLookup", "LabelStyleCountDown");
  remember->addWidget(CheckBoxAlwayz);
  remember->addWidget(LabelAlways, 1);
  ButtonsLayout = new QWidget(LayoutBottom);
  ButtonsLayout->setObjectName("ButtonsLayout");
  FButtonsRow = new QHBoxLayout(ButtonsLayout);
  FButtonsRow->setContentsMargins(0, 0, 0, 0);
  FButtonsRow->addStretch(1);
  bottom->addWidget(LayoutcheckboxAlways);
  bottom->addWidget(ButtonsLayout, 1);

  AutoResultTimer = new QTimer(this);
  AutoResultTimer->setObjectName("AutoResultTimer");
  // At least 1 ms, since a QTimer with interval 0 fires on each pass of the event loop and would
  // run the countdown off at once.
  AutoResultTimer->setInterval(std::max(1, Foptions.auto_answer_interval_ms));
  connect(AutoResultTimer, &QTimer::timeout, this, [this] { auto_result_tick(); });
  connect(this, &QDialog::finished, AutoResultTimer, &QTimer::stop);

  resize(kDesignWidth, kDesignHeight);
  relayout();
}

TGeneralDialog* TGeneralDialog::create(TGeneralDialogOptions options) {
  auto* dialog = new TGeneralDialog(std::move(options));
  zuv::notification_service()->RegisterGuiConnector(dialog->connector());
  return dialog;
}

std::vector<QPushButton*> TGeneralDialog::buttons() const {
  const QList<QPushButton*> found = ButtonsLayout->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
  return {found.begin(), found.end()};
}

// Reads Ftitle_height and Fcontent_height but computes neither, so whoever changes them has to
// call this again.
void TGeneralDialog::relayout() {
  const int w = width();
  const int h = height();
  const float sx = TSplashForm::layout_scale(this, false);
  const float sy = TSplashForm::layout_scale(this, true);
  MainPanel->setGeometry(0, 0, w, h);
  HtTitle->setGeometry(scaled(kTitleSide, sx), scaled(kTitleTop, sy), w - scaled(2 * kTitleSide, sx),
                       scaled(Ftitle_height, sy));
  // The body follows the title, however many lines that takes.
  HtContent->setGeometry(scaled(kContentSide, sx), scaled(kContentTop + Ftitle_height - kTitleHeight, sy),
                         w - scaled(2 * kContentSide, sx), scaled(Fcontent_height, sy));
  // The row starts 10 + 34 = 44 units above the bottom edge. show_dialog makes the window 60 units
  // higher than the body label, so the label's last 20 units run under this row: a text of 200
  // gives a label of 220, a window of 280 and a row at 236, just where the text ends (36 + 200).
  LayoutBottom->setGeometry(scaled(kBottomMargin, sx), h - scaled(kBottomMargin + kBottomHeight, sy),
                            w - scaled(2 * kBottomMargin, sx), scaled(kBottomHeight, sy));
  LayoutcheckboxAlways->setFixedWidth(scaled(kRememberWidth, sx));
  FButtonsRow->setSpacing(scaled(kButtonGap, sx));
  HtTitle->set_zoom(sx);
  HtContent->set_zoom(sx);
  // Without this the overlapping body label could cover the buttons and take their clicks.
  LayoutBottom->raise();
}

void TGeneralDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  relayout();
}

// Returns true also when a remembered answer closes the question unseen; on_complete is then
// called before the return, and present is not reached.
bool TGeneralDialog::show_dialog(const zuv::INotificationInstancePtr& instance,
                                 zuv::TOnCompleteNotifEvent on_complete) {
  if (!instance) return false;
  const zuv::TNotificationParameters& params = instance->dialog_parameters();

  // A remembered answer closes the question without showing anything.
  std::shared_ptr<zuv::IAppSetting> option;
  if (params.try_get("ioption", option) && option) {
    Fremember_opt = option;
    int64_t remembered = 0;
    if (auto value = option->get_current_value()) remembered = value->as_integer();
    // Zero means no answer is stored yet: the question is shown, and Fremember_opt stays set for
    // button_clicked to write to.
    if (remembered != 0) {
      instance->set_modal_result(static_cast<int32_t>(remembered));
      if (on_complete) on_complete(instance);
      return true;
    }
  } else {
    Fremember_opt.reset();
  }

  apply_scale(params);
  const float sx = TSplashForm::layout_scale(this, false);
  const float sy = TSplashForm::layout_scale(this, true);

  std::string body;
  const bool have_body = params.try_get("body", body);
  const std::string shown_body = have_body ? zuv::html_enclose_in_tag(body, "p", "diagcontent") : std::string();
  HtContent->setHTMLText(shown_body);

  // The body label grows with its text; the window follows it.
  const int measure_width = static_cast<int>(std::lround(width() / sx)) - 2 * kContentSide;
  double content = 0;
  if (Foptions.measure) {
    content = Foptions.measure(shown_body, measure_width);
  } else {
    QTextDocument document;
    // The style sheet has to be set before setHtml, because Qt applies it only to HTML set
    // afterwards.
    document.setDefaultStyleSheet(q(HtContent->Styles()));
    document.setDefaultFont(Fbase_font);
    document.setHtml(q(shown_body));
    document.setTextWidth(measure_width);
    content = document.size().height();
  }
  // The extra 20 units are the part that lies under the button row: a text of 90 gives 110 and so
  // the minimum of 128.
  Fcontent_height = std::max(kContentMin, static_cast<int>(std::ceil(content)) + 20);

  std::string title;
  HtTitle->setHTMLText(params.try_get("title", title) ? zuv::html_enclose_in_tag(title, "H1", "diagtitle")
                                                      : std::string());
  // The window's own name is the title's text: what a task switcher shows.
  setWindowTitle(QTextDocumentFragment::fromHtml(q(title)).toPlainText());
  // The title is drawn whole, descenders and further lines too (a heading's
  // size is the rich text's own, larger than the sheet's): it takes the
  // height its text needs, and the window grows by what that adds.
  Ftitle_height = kTitleHeight;
  if (!title.empty()) {
    // A copy is measured, so the label's own document keeps its text width. A title of 50 units
    // moves the body down by 50 - 29 = 21 and adds 21 to the window's height.
    const std::unique_ptr<QTextDocument> measured(HtTitle->document()->clone());
    measured->setTextWidth(static_cast<int>(std::lround(width() / sx)) - 2 * kTitleSide);
    Ftitle_height = std::max(kTitleHeight, static_cast<int>(std::ceil(measured->size().height())));
  }
  resize(width(), static_cast<int>(std::lround((Fcontent_height + 60 + Ftitle_height - kTitleHeight) * sy)));
  // Called outright because resize sends no event for an unchanged size and delays it while the
  // window is hidden, yet the title and body heights may differ from the last showing.
  relayout();

  // Cleared first, so that no countdown of an earlier notification is left over. Both values have
  // to be in place before rebuild_buttons, which looks for the button with this result and writes
  // the delay on it.
  Fauto_result = 0;
  Fauto_delay = 0;
  instance->have_auto_answer(Fauto_result, Fauto_delay);
  LayoutcheckboxAlways->hide();
  ButtonsLayout->setUpdatesEnabled(false);
  rebuild_buttons(instance);
  ButtonsLayout->setUpdatesEnabled(true);
  // Started after rebuild_buttons, which stops the timer. If no button has the automatic result,
  // the first tick stops it again.
  if (Fauto_result != 0) AutoResultTimer->start();
  place_on_main_form();
  present(instance, std::move(on_complete));
  return true;
}

// Replaces the whole row. Fauto_button is cleared and the timer stopped before the old buttons are
// deleted, so no tick can reach a deleted button.
void TGeneralDialog::rebuild_buttons(const zuv::INotificationInstancePtr& instance) {
  Fauto_button = nullptr;
  AutoResultTimer->stop();
  for (QPushButton* old : buttons()) delete old;
  const QFontMetrics metrics(font());
  const float sx = TSplashForm::layout_scale(this, false);
  const float sy = TSplashForm::layout_scale(this, true);
  int index = 0;
  for (const zuv::TButtonRec& record : instance->dialog_buttons()) {
    auto* button = new QPushButton(ButtonsLayout);
    try {
      button->setObjectName(QString("Button%1").arg(index));
      std::string caption = record.Caption;
      if (Fauto_result != 0 && record.ModalResult() == Fauto_result) {
        Fauto_button = button;
        Fauto_caption = caption;
        caption += "(" + std::to_string(Fauto_delay) + ")";
      }
      button->setText(q(caption));
      const int text_width = metrics.horizontalAdvance(button->text()) + scaled(kButtonPadding, sx);
      // The fixed width is measured with the full countdown in the caption, so the button keeps
      // its size while the number runs down.
      button->setFixedSize(std::max(scaled(kButtonWidth, sx), text_width), scaled(kBottomHeight, sy));
      // The record's properties by name, without case; others are skipped.
      for (const zuv::TObjProp& prop : record.props) {
        const std::string name = zuv::lower_invariant(prop.name);
        if (name == "modalresult") {
          int32_t result = 0;
          // A whole decimal number, else skipped.
          if (zuv::text_to_int32(prop.value, result)) button->setProperty("modalResult", result);
        } else if (name == "stylelookup") {
          button->setProperty("styleLookup", q(prop.value));
        } else if (name == "hint") {
          set_hint(button, prop.value);
        }
      }
      button->setProperty("tag", index);
      button->setAutoDefault(false);
      if (index == 0) button->setDefault(true);
      connect(button, &QPushButton::clicked, this, [this, button] { button_clicked(button); });
      FButtonsRow->addWidget(button);
    } catch (const std::exception& e) {
      zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "Dialog button %d left out: %s", index,
                               std::string(e.what()));
      if (Fauto_button == button) Fauto_button = nullptr;
      delete button;
    }
    // Counted for a button left out too, so the tags still match the notification's list: if
    // record 1 fails, record 2 keeps tag 2.
    ++index;
  }
}

// Performs the button's action first, then decides about closing. Without a modalResult property,
// or with 0, the button is action only and the dialog stays open; kOpenLog leaves it open too.
void TGeneralDialog::button_clicked(QPushButton* button) {
  const int index = button->property("tag").toInt();
  if (Finvoker && index >= 0 && static_cast<size_t>(index) < Finvoker->dialog_buttons().Count()) {
    const std::string action = Finvoker->dialog_buttons()[static_cast<size_t>(index)].Action;
    if (!action.empty()) zuv::PerformActions(action, true);
  }
  const int32_t result = button->property("modalResult").toInt();
  if (result == 0) return;
  if (result == kOpenLog) {
    // Opened off the GUI thread: the opener waits for the desktop's.
    zuv::PerformActions("show_log", true);
    return;
  }
  if (CheckBoxAlwayz->isChecked() && Fremember_opt) {
    std::shared_ptr<zuv::IAppSettingValueReadWrite> edit;
    if (Fremember_opt->start_edit(edit) && edit) {
      edit->set_integer(result, false);
      Fremember_opt->end_edit(false);
    }
  }
  AutoResultTimer->stop();
  setResult(result);
  // The question is answered before its window closes.
  if (non_modal()) finish_non_modal();
  done(result);
}

// Lets go of the setting taken from the notification; button_clicked stores nothing until
// show_dialog sets one again.
void TGeneralDialog::before_completion() { Fremember_opt.reset(); }

// A delay of 3 shows (3), then (2) and (1), and the third tick clicks, so with the default
// interval the answer comes after about 3 seconds.
void TGeneralDialog::auto_result_tick() {
  if (Fauto_button == nullptr) {
    AutoResultTimer->stop();
    return;
  }
  // Fauto_delay is unsigned: lowering it from 0 would wrap to a huge number, so a delay of 0 is
  // left alone and clicks at the first tick.
  if (Fauto_delay > 0) --Fauto_delay;
  if (Fauto_delay != 0) {
    Fauto_button->setText(q(Fauto_caption + "(" + std::to_string(Fauto_delay) + ")"));
    return;
  }
  AutoResultTimer->stop();
  // click() takes the same path as the user's click, so the button's action is performed too.
  Fauto_button->click();
}

}  // namespace pellora
