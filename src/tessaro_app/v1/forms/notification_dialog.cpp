/*
 * Runs a notification in a dialog window and delivers its answer once, whether the caller waits or
 * not. A modal showing is answered inside present; a non-modal one is answered by
 * finish_non_modal, reached from the finished signal or called earlier by a derived class.
 * Fnon_modal tells the two apart and is cleared as soon as an answer is under way.
 */
#include "tessaro_app/v1/forms/notification_dialog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <cmath>

#include "core/log/log_objects.h"
#include "tessaro_app/v1/forms/splash_form.h"

namespace pellora {

TNotificationDialog::TNotificationDialog(const char* object_name) {
  setObjectName(object_name);
  setAttribute(Qt::WA_TranslucentBackground);
  Fbase_font = font();
  // The deleter does nothing, so dropping the last reference does not delete the window.
  Fself = zuv::InotificationGuiConnectorPtr(this, [](zuv::InotificationGuiConnector*) {});
  connect(this, &QDialog::finished, this, [this](int) {
    // A non-modal showing closed otherwise than by a button still answers.
    if (Fnon_modal) finish_non_modal();
  });
}

bool TNotificationDialog::close_dialog() {
  if (isVisible()) reject();
  return !isVisible();
}

void TNotificationDialog::apply_scale(const zuv::TNotificationParameters& params) {
  float sx = params.value_or<float>("scale_x", 1.0f);
  float sy = params.value_or<float>("scale_y", 1.0f);
  // Written as a negation so that NaN also falls back to 1.
  if (!(sx > 0)) sx = 1.0f;
  if (!(sy > 0)) sy = 1.0f;
  // The present scale must be read before set_layout_scale replaces it. A window 400 wide at scale
  // 1 asked for 1.5 becomes 600; asked for 2 next, it becomes 600 * 2 / 1.5 = 800.
  const double new_width = width() * sx / TSplashForm::layout_scale(this, false);
  const double new_height = height() * sy / TSplashForm::layout_scale(this, true);
  TSplashForm::set_layout_scale(this, sx, sy);
  // Starts from the saved base font so repeated scaling does not compound. A font sized in pixels
  // has no positive point size and is left as it is.
  QFont scaled_font = Fbase_font;
  if (scaled_font.pointSizeF() > 0) scaled_font.setPointSizeF(scaled_font.pointSizeF() * sy);
  setFont(scaled_font);
  resize(static_cast<int>(std::lround(new_width)), static_cast<int>(std::lround(new_height)));
}

void TNotificationDialog::place_on_main_form() { pellora::place_on_main_form(this); }

int TNotificationDialog::present(const zuv::INotificationInstancePtr& instance,
                                 zuv::TOnCompleteNotifEvent on_complete) {
  Finvoker = instance;
  if (instance->dialog_flags().contains(zuv::EDialogFlags::dialogflag_modal)) {
    Fcompletion_event = nullptr;
    // The finished signal also fires during exec; with this flag off its handler does nothing.
    Fnon_modal = false;
    const int answer = exec();
    instance->set_modal_result(answer);
    before_completion();
    if (on_complete) on_complete(instance);
    Finvoker.reset();
    return answer;
  }
  Fcompletion_event = std::move(on_complete);
  Fnon_modal = true;
  instance->set_modal_result(-1);
  // Clears the result of an earlier showing, which finish_non_modal would read if called before
  // the window closes.
  setResult(0);
  show();
  return -1;
}

void TNotificationDialog::finish_non_modal() {
  // State is moved out and reset before the callbacks run, so the later finished signal gives no
  // second answer and a completion may present again on this dialog. Finvoker is therefore already
  // null when before_completion runs here.
  zuv::TOnCompleteNotifEvent completion = std::move(Fcompletion_event);
  zuv::INotificationInstancePtr instance = std::move(Finvoker);
  Fcompletion_event = nullptr;
  Fnon_modal = false;
  Finvoker.reset();
  if (!instance) return;
  instance->set_modal_result(result());
  before_completion();
  try {
    if (completion) completion(instance);
  } catch (const zuv::EZuvException& e) {
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "%s", std::string(e.what()));
  }
}

void TNotificationDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QDialog::mousePressEvent(event);
}

}  // namespace pellora
