#include "tessaro_app/v1/forms/pellora_targetexistform.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "core/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/path_utils.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/tessaro_gui_attention.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kDesignWidth = 344;
constexpr int kDesignHeight = 232;
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;

int scaled(double units, float scale) { return static_cast<int>(std::lround(units * scale)); }

// The file name part of a path (after the last "/"), in double quotes.
std::string quoted_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return "\"" + (slash == std::string::npos ? path : path.substr(slash + 1)) + "\"";
}

bool save_dialog(QWidget* parent, const std::string& suggested, std::string& chosen) {
  QFileDialog dialog(parent, q(zuv::translate("Choose the target folder and name")));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix("mkv");
  dialog.setNameFilters({q(zuv::translate("Matroska Video")) + " (*.mkv)", q(zuv::translate("Any")) + " (*)"});
  dialog.setDirectory(q(zuv::TPath::ExtractDirectory(suggested, false)));
  dialog.selectFile(q(suggested));
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().front().toStdString();
  return !chosen.empty();
}

}  // namespace

TFrmTargetFileChoice::TFrmTargetFileChoice(TTargetChoiceOptions options) : Foptions(std::move(options)) {
  setObjectName("TFrmTargetFileChoice");
  setWindowTitle(q(zuv::translate("Target file choice")));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  Fbase_font = font();
  if (!Foptions.choose) Foptions.choose = save_dialog;
  Fself = zuv::InotificationGuiConnectorPtr(this, [](zuv::InotificationGuiConnector*) {});

  PanelBackground = new QWidget(this);
  PanelBackground->setObjectName("PanelBackground");
  PanelBackground->setAttribute(Qt::WA_StyledBackground);
  PanelBackground->setProperty("styleLookup", "innerFrameStyle");
  LbDescription = new QLabel(q(zuv::translate("The target file already exist.")), PanelBackground);
  LbDescription->setObjectName("LbDescription");
  LbDescription->setProperty("styleLookup", "TargetExitStyleText");
  auto make_button = [this](const char* name, const char* text, const char* hint) {
    auto* button = new QPushButton(q(zuv::translate(text)), PanelBackground);
    button->setObjectName(name);
    button->setProperty("styleLookup", "ButtonStyleAction1ZUV");
    button->setAutoDefault(false);
    if (hint[0] != '\0') button->setToolTip(q(zuv::translate(hint)));
    return button;
  };
  BtSaveAs = make_button("BtSaveAs", "Save as new name", "");
  BtOverwrite = make_button("BtOverwrite", "Overwrite target", "");
  BtChoose = make_button("BtChoose", "Let me choose the target folder and name",
                         "Open the file save dialog so you can manually choose target folder and file name");
  BtGiveUp = make_button("BtGiveUp", "Give up", "Stop trying");
  connect(BtSaveAs, &QPushButton::clicked, this, [this] { save_as(); });
  connect(BtOverwrite, &QPushButton::clicked, this, [this] { overwrite(); });
  connect(BtChoose, &QPushButton::clicked, this, [this] { choose(); });
  connect(BtGiveUp, &QPushButton::clicked, this, [this] { done(kCancel); });
  connect(this, &QDialog::finished, this, [this](int) {
    if (Fnon_modal) finish_non_modal();
  });

  resize(kDesignWidth, kDesignHeight);
  relayout();
}

TFrmTargetFileChoice::~TFrmTargetFileChoice() { release_reserved_name(); }

TFrmTargetFileChoice* TFrmTargetFileChoice::create(TTargetChoiceOptions options) {
  auto* dialog = new TFrmTargetFileChoice(std::move(options));
  zuv::notification_service()->RegisterGuiConnector(dialog->connector());
  return dialog;
}

void TFrmTargetFileChoice::relayout() {
  const float sx = TSplashForm::layout_scale(this, false);
  const float sy = TSplashForm::layout_scale(this, true);
  PanelBackground->setGeometry(0, 0, width(), height());
  auto place = [&](QWidget* w, int x, int y, int cx, int cy) {
    w->setGeometry(scaled(x, sx), scaled(y, sy), scaled(cx, sx), scaled(cy, sy));
  };
  place(LbDescription, 19, 13, 265, 17);
  place(BtSaveAs, 19, 41, 305, 30);
  place(BtOverwrite, 19, 79, 305, 32);
  place(BtChoose, 19, 119, 305, 36);
  place(BtGiveUp, 19, 179, 305, 30);
}

void TFrmTargetFileChoice::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  relayout();
}

void TFrmTargetFileChoice::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QDialog::mousePressEvent(event);
}

bool TFrmTargetFileChoice::show_dialog(const zuv::INotificationInstancePtr& instance,
                                       zuv::TOnCompleteNotifEvent on_complete) {
  if (!instance) return false;
  const zuv::TNotificationParameters& params = instance->dialog_parameters();
  Ftask.reset();
  params.try_get("Iffmpeg_conversion_task", Ftask);
  Fsource = params.value_or<std::string>("source", "");
  Ftarget = params.value_or<std::string>("target", "");

  float sx = params.value_or<float>("scale_x", 1.0f);
  float sy = params.value_or<float>("scale_y", 1.0f);
  if (!(sx > 0)) sx = 1.0f;
  if (!(sy > 0)) sy = 1.0f;
  const double new_width = width() * sx / TSplashForm::layout_scale(this, false);
  const double new_height = height() * sy / TSplashForm::layout_scale(this, true);
  TSplashForm::set_layout_scale(this, sx, sy);
  QFont scaled_font = Fbase_font;
  if (scaled_font.pointSizeF() > 0) scaled_font.setPointSizeF(scaled_font.pointSizeF() * sy);
  setFont(scaled_font);
  resize(static_cast<int>(std::lround(new_width)), static_cast<int>(std::lround(new_height)));
  relayout();

  Finvoker = instance;
  prepare_texts();

  TSplashForm* splash = TSplashForm::instance();
  QWidget* main = splash != nullptr ? splash->main_form() : nullptr;
  const QRect area = main != nullptr && main->isVisible() ? main->frameGeometry()
                     : QGuiApplication::primaryScreen() != nullptr
                         ? QGuiApplication::primaryScreen()->availableGeometry()
                         : QRect();
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
  BtSaveAs->setFocus();

  if (instance->dialog_flags().contains(zuv::EDialogFlags::dialogflag_modal)) {
    Fcompletion_event = nullptr;
    std::shared_ptr<ITaskGuiAttention> row;
    if (Ftask) row = std::dynamic_pointer_cast<ITaskGuiAttention>(Ftask->gui_adapter());
    if (row) {
      row->show_pending(true);
      row->ScrollIntoView();
    }
    const int answer = exec();
    release_reserved_name();
    instance->set_modal_result(answer);
    if (row) row->show_pending(false);
    if (on_complete) on_complete(instance);
    Finvoker.reset();
    std::shared_ptr<Iffmpeg_conversion_task> task = std::move(Ftask);
    Ftask.reset();
    if (task) task->resolve_finalize_conflict(answer == kOk, Fnewtarget);
  } else {
    Fcompletion_event = std::move(on_complete);
    Fnon_modal = true;
    instance->set_modal_result(-1);
    setResult(0);
    show();
  }
  return true;
}

bool TFrmTargetFileChoice::close_dialog() {
  if (isVisible()) reject();
  return !isVisible();
}

void TFrmTargetFileChoice::finish_non_modal() {
  zuv::TOnCompleteNotifEvent completion = std::move(Fcompletion_event);
  zuv::INotificationInstancePtr instance = std::move(Finvoker);
  Fcompletion_event = nullptr;
  Fnon_modal = false;
  Finvoker.reset();
  Ftask.reset();
  release_reserved_name();
  if (!instance) return;
  instance->set_modal_result(result());
  try {
    if (completion) completion(instance);
  } catch (const zuv::EZuvException& e) {
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "%s", std::string(e.what()));
  }
}

void TFrmTargetFileChoice::prepare_texts() {
  release_reserved_name();
  if (zuv::TPath::FileExists(Ftarget)) {
    Fnewtarget = zuv::TPath::SuggestNewFileName(Ftarget);
    Freserved = Fnewtarget;
    LbDescription->setText(q(zuv::translate("File already exist")));
  } else {
    LbDescription->setText(q(zuv::translate("Issue while trying to write the file")));
    Fnewtarget = Ftarget;
  }
  BtSaveAs->setToolTip(q(zuv::translate_fmt("New file name changed to %s", quoted_name(Fnewtarget))));
  BtOverwrite->setToolTip(q(zuv::translate_fmt("Overwrite the file %s in the destination", quoted_name(Ftarget))));
}

bool TFrmTargetFileChoice::is_task_source(const std::string& path) const {
  if (!Ftask) return false;
  const TMedia_source source = Ftask->source();
  return std::any_of(source.medias.begin(), source.medias.end(),
                     [&](const std::string& media) { return is_same_file(media, path); });
}

bool TFrmTargetFileChoice::move_output_to(const std::string& path) {
  if (path.empty()) return false;
  if (is_task_source(path)) {
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The file %s is a source of the conversion: not replaced",
                             path);
    return false;
  }
  if (!zuv::TFile::Rename(Fsource, path)) return false;
  if (path == Freserved) Freserved.clear();
  return true;
}

void TFrmTargetFileChoice::release_reserved_name() {
  if (Freserved.empty()) return;
  const std::string reserved = std::move(Freserved);
  Freserved.clear();
  // Only the empty file made to hold the name goes.
  struct stat info {};
  if (::lstat(reserved.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
    zuv::TFile::Delete(reserved, 0);
}

void TFrmTargetFileChoice::save_as() {
  if (move_output_to(Fnewtarget)) done(kOk);
}

void TFrmTargetFileChoice::overwrite() {
  if (!move_output_to(Ftarget)) return;
  Fnewtarget = Ftarget;
  done(kOk);
}

void TFrmTargetFileChoice::choose() {
  std::string chosen;
  if (!Foptions.choose(this, Ftarget, chosen)) return;
  // The working output itself stays where it is; any other path takes it.
  if (!is_same_file(chosen, Fsource) && !move_output_to(chosen)) return;
  Ftarget = chosen;
  Fnewtarget = chosen;
  done(kOk);
}

}  // namespace pellora
