/*
 * Puts the question about a blocked target file on screen and turns the pressed button into an
 * answer for the conflict held in Fconflict. show_dialog opens that conflict, resets the size,
 * composes the texts from it and then presents the dialog. Three buttons go through decide, which
 * closes the dialog only when the conflict was resolved; the fourth just closes it. After a modal
 * showing, show_dialog itself sends the closing give-up. before_completion closes the conflict and
 * clears the pending mark of the task's row. One dialog can be shown repeatedly, so each showing
 * first undoes what the last one left.
 */
#include "tessaro_app/v1/forms/pellora_targetexistform.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

#include "core/text/core_interfaces.h"
#include "core/files/path_utils.h"
#include "core/log/log_interfaces.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/forms/pellora_hints.h"
#include "tessaro_app/v1/tessaro_gui_attention.h"

namespace pellora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Matches the columns in relayout: 19 left margin + 305 button width + 20 right margin = 344.
constexpr int kDesignWidth = 344;
constexpr int kDesignHeight = 232;
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;

// Rounds to the nearest pixel, halves away from zero: 19 units at scale 1.5 are 28.5 and give 29.
int scaled(double units, float scale) { return static_cast<int>(std::lround(units * scale)); }

// The file name part of a path (after the last "/"), in double quotes.
std::string quoted_name(const std::string& path) {
  // Without a slash the whole path counts as the name: "/out/clip.mkv" and "clip.mkv" both give
  // "clip.mkv" in quotes.
  const size_t slash = path.rfind('/');
  return "\"" + (slash == std::string::npos ? path : path.substr(slash + 1)) + "\"";
}

// The save dialog offers the container the target is written in (its
// extension, the task's): a name typed without one gets it.
bool save_dialog(QWidget* parent, const std::string& suggested, std::string& chosen) {
  QFileDialog dialog(parent, q(zuv::translate("Choose the target folder and name")));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  const std::string extension = zuv::TPath::ExtractExtension(suggested);
  const std::string file_type = container_file_type(extension);
  dialog.setDefaultSuffix(q(zuv::TPath::ExtractExtension(suggested, true)));
  QStringList filters;
  // The extension follows the asterisk directly, so ".mkv" makes the pattern "(*.mkv)". A
  // container without a known type name leaves only the "Any" filter.
  if (!file_type.empty()) filters << q(zuv::translate(file_type)) + " (*" + q(extension) + ")";
  filters << q(zuv::translate("Any")) + " (*)";
  dialog.setNameFilters(filters);
  dialog.setDirectory(q(zuv::TPath::ExtractDirectory(suggested, false)));
  dialog.selectFile(q(suggested));
  dialog.setSizeGripEnabled(true);
  // On cancel `chosen` is left untouched, and the caller must not use it.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().front().toStdString();
  return !chosen.empty();
}

// The width at which a button shows its whole text.
int whole_text_width(QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  // The frame is what the style takes around the text, measured at the button's present width. A
  // button 305 wide with contents of 289 has a frame of 16, so a text of 320 needs 336.
  const int frame = std::max(0, button->width() - contents.width());
  return std::max(button->sizeHint().width(), button->fontMetrics().horizontalAdvance(button->text()) + frame);
}

}  // namespace

TFrmTargetFileChoice::TFrmTargetFileChoice(TTargetChoiceOptions options)
    : TNotificationDialog("TFrmTargetFileChoice"), Foptions(std::move(options)) {
  setWindowTitle(q(zuv::translate("Target file choice")));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Filled in before any button can be pressed, so the BtChoose handler calls Foptions.choose
  // without testing it.
  if (!Foptions.choose) Foptions.choose = save_dialog;

  PanelBackground = new QWidget(this);
  PanelBackground->setObjectName("PanelBackground");
  PanelBackground->setAttribute(Qt::WA_StyledBackground);
  PanelBackground->setProperty("styleLookup", "innerFrameStyle");
  LbDescription = new QLabel(q(zuv::translate("The target file already exist.")), PanelBackground);
  LbDescription->setObjectName("LbDescription");
  LbDescription->setProperty("styleLookup", "TargetExitStyleText");
  LbRefusal = new QLabel(PanelBackground);
  LbRefusal->setObjectName("LbRefusal");
  LbRefusal->setProperty("styleLookup", "TargetExitStyleText");
  LbRefusal->setWordWrap(true);
  LbRefusal->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LbRefusal->hide();
  auto make_button = [this](const char* name, const char* text, const char* hint) {
    auto* button = new QPushButton(q(zuv::translate(text)), PanelBackground);
    button->setObjectName(name);
    button->setProperty("styleLookup", "ButtonStyleAction1ZUV");
    // Enter presses the button that has the focus.
    button->setAutoDefault(true);
    // BtSaveAs and BtOverwrite pass an empty hint: their tooltips name files of the current
    // conflict and are set by prepare_texts at each showing.
    if (hint[0] != '\0') set_hint(button, zuv::translate(hint));
    return button;
  };
  BtSaveAs = make_button("BtSaveAs", "Save as new name", "");
  BtOverwrite = make_button("BtOverwrite", "Overwrite target", "");
  BtChoose = make_button("BtChoose", "Let me choose the target folder and name",
                         "Open the file save dialog so you can manually choose target folder and file name");
  BtGiveUp = make_button("BtGiveUp", "Give up", "Stop trying");
  connect(BtSaveAs, &QPushButton::clicked, this, [this] { decide(ETargetChoice::target_new_name); });
  connect(BtOverwrite, &QPushButton::clicked, this, [this] { decide(ETargetChoice::target_overwrite); });
  connect(BtChoose, &QPushButton::clicked, this, [this] {
    std::string chosen;
    // Cancelling the chooser decides nothing: the question stays open with all its buttons.
    if (Foptions.choose(this, Fconflict.target, chosen)) decide(ETargetChoice::target_chosen, chosen);
  });
  // Only closes the dialog. The give-up itself is sent by show_dialog once a modal showing has
  // ended, the same way as for any other close without a decision.
  connect(BtGiveUp, &QPushButton::clicked, this, [this] { done(kCancel); });

  resize(kDesignWidth, kDesignHeight);
  // Qt holds back the resize event of a hidden widget until it is shown, so the first layout is
  // made explicitly, after all controls exist.
  relayout();
}

// Covers a dialog destroyed while it still holds a conflict.
TFrmTargetFileChoice::~TFrmTargetFileChoice() { close_target_conflict(Fconflict); }

// The constructor alone does not register the dialog with the notification service; this does,
// once the object is complete.
TFrmTargetFileChoice* TFrmTargetFileChoice::create(TTargetChoiceOptions options) {
  auto* dialog = new TFrmTargetFileChoice(std::move(options));
  zuv::notification_service()->RegisterGuiConnector(dialog->connector());
  return dialog;
}

void TFrmTargetFileChoice::relayout() {
  const float sx = TSplashForm::layout_scale(this, false);
  const float sy = TSplashForm::layout_scale(this, true);
  // The buttons are as wide as their longest text needs (a translation may
  // be longer than the design's width); the dialog widens with them.
  int buttons = scaled(305, sx);
  for (QPushButton* button : {BtSaveAs, BtOverwrite, BtChoose, BtGiveUp})
    buttons = std::max(buttons, whole_text_width(button));
  const int wanted = scaled(19, sx) + buttons + scaled(20, sx);
  // On a visible dialog this resize re-enters relayout through resizeEvent. The nested pass finds
  // the width sufficient and does not resize again. At scale 1, buttons of 350 ask for 19 + 350 +
  // 20 = 389.
  if (width() < wanted) resize(wanted, height());
  PanelBackground->setGeometry(0, 0, width(), height());
  auto place = [&](QWidget* w, int x, int y, int cx, int cy) {
    w->setGeometry(scaled(x, sx), scaled(y, sy), scaled(cx, sx), scaled(cy, sy));
  };
  auto place_button = [&](QWidget* w, int y, int cy) {
    w->setGeometry(scaled(19, sx), scaled(y, sy), buttons, scaled(cy, sy));
  };
  place(LbDescription, 19, 13, 265, 17);
  place_button(BtSaveAs, 41, 30);
  place_button(BtOverwrite, 79, 32);
  place_button(BtChoose, 119, 36);
  place_button(BtGiveUp, 179, 30);
  // A refusal's reason goes under the buttons, over as many lines as it
  // needs: the dialog grows to hold it.
  if (!LbRefusal->isHidden()) {
    // BtGiveUp ends at 179 + 30 = 209, so the reason starts 6 units below it.
    const int top = scaled(215, sy);
    const int lines = LbRefusal->heightForWidth(buttons);
    LbRefusal->setGeometry(scaled(19, sx), top, buttons, lines);
    // At scale 1 a reason 34 high needs 215 + 34 + 13 = 262, and the 232 high dialog grows by 30.
    // The height is only ever raised here; show_dialog sets it back.
    const int needed = top + lines + scaled(13, sy);
    if (height() < needed) resize(width(), needed);
  }
}

void TFrmTargetFileChoice::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  relayout();
}

// Returns false only for a missing instance, in which case on_complete is not passed on. Otherwise
// the conflict must be opened before prepare_texts reads it, and the layout settled before the
// dialog is placed and presented.
bool TFrmTargetFileChoice::show_dialog(const zuv::INotificationInstancePtr& instance,
                                       zuv::TOnCompleteNotifEvent on_complete) {
  if (!instance) return false;
  const zuv::TNotificationParameters& params = instance->dialog_parameters();
  std::shared_ptr<Iffmpeg_conversion_task> task;
  params.try_get("Iffmpeg_conversion_task", task);
  // Only a modal showing answers the task; the other form leaves it to the
  // notification's completion.
  const bool modal = instance->dialog_flags().contains(zuv::EDialogFlags::dialogflag_modal);
  // Fconflict may still hold the conflict of an earlier showing, which is closed before it is
  // overwritten.
  close_target_conflict(Fconflict);
  Fconflict = open_target_conflict(task, params.value_or<std::string>("source", ""),
                                   params.value_or<std::string>("target", ""), modal);

  apply_scale(params);
  LbRefusal->clear();
  // The label must be hidden before relayout, which would otherwise make room for the previous
  // refusal. Only the height returns to the design's; a width gained for long texts is kept.
  LbRefusal->hide();
  resize(width(), scaled(kDesignHeight, TSplashForm::layout_scale(this, true)));
  relayout();

  prepare_texts();

  place_on_main_form();
  // With auto-default buttons, Enter now picks the new name rather than overwriting.
  BtSaveAs->setFocus();

  Frow.reset();
  // Frow stays null for a non-modal showing, for a task without a view, and for a row adapter that
  // does not implement ITaskGuiAttention.
  if (const Ptask_view shown = task_view(task); modal && shown)
    Frow = std::dynamic_pointer_cast<ITaskGuiAttention>(shown->gui_adapter());
  if (Frow) {
    // Undone in before_completion.
    Frow->show_pending(true);
    Frow->ScrollIntoView();
  }
  present(instance, std::move(on_complete));
  if (modal) {
    // Any ending without a decision gives up; after a decision the give-up
    // only answers that the question was answered.
    zuv::drop_result(resolve_target_conflict(Fconflict, ETargetChoice::target_give_up),
                     "a give-up moves nothing: it fails only for a question answered already, "
                     "here or elsewhere (a refused claim is in the task's log)");
    // Released only after the give-up above, which still works on this conflict.
    Fconflict.task.reset();
  }
  return true;
}

// For a conflict that answers its task, the task is kept here because show_dialog still resolves
// with it after the dialog has closed.
void TFrmTargetFileChoice::before_completion() {
  close_target_conflict(Fconflict);
  if (Frow) Frow->show_pending(false);
  Frow.reset();
  // A non-modal showing leaves the task to its completion.
  if (!Fconflict.answers_task) Fconflict.task.reset();
}

// Reads Fconflict, so it has to follow open_target_conflict. The heading tells an occupied target
// from one that could not be written.
void TFrmTargetFileChoice::prepare_texts() {
  LbDescription->setText(q(zuv::translate(Fconflict.target_exists ? "File already exist"
                                                                  : "Issue while trying to write the file")));
  BtSaveAs->setToolTip(q(zuv::translate_fmt("New file name changed to %s", quoted_name(Fconflict.new_name))));
  BtOverwrite->setToolTip(
      q(zuv::translate_fmt("Overwrite the file %s in the destination", quoted_name(Fconflict.target))));
}

// Resolves first and closes only on success, so a refused choice can be followed by another one.
// `chosen` is filled only for target_chosen.
void TFrmTargetFileChoice::decide(ETargetChoice choice, const std::string& chosen) {
  const zuv::TResult resolved = resolve_target_conflict(Fconflict, choice, chosen);
  if (resolved.ok()) {
    done(kOk);
    return;
  }
  // The dialog stays for another choice, and tells why this one was not
  // carried out.
  LbRefusal->setText(q(resolved.reason()));
  LbRefusal->setToolTip(q(resolved.reason()));
  // Shown before relayout, which skips a hidden label and would neither place the reason nor grow
  // the dialog.
  LbRefusal->show();
  relayout();
}

}  // namespace pellora
