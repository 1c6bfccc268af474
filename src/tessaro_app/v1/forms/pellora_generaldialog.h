// The general dialog: presents every notification of the dialog id
// "TGeneralDialog" (update messages, restart requests, the question about
// unfinished conversions). It shows an HTML title and body, a row of buttons
// built from the notification's button list, optionally counts down to an
// automatic answer, and writes the clicked button's modal result back into
// the notification. One instance serves the program; it registers itself with
// the notification service.
#pragma once


#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/notifications/notif_interfaces.h"
#include "tessaro_app/v1/forms/notification_dialog.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace zuv {
class IAppSetting;
class TCSSLookupHtLabel;
}  // namespace zuv

namespace pellora {

// The content height of `html` laid out at `width` (in unscaled units).
using THtmlMeasure = std::function<double(const std::string& html, int width)>;

struct TGeneralDialogOptions {
  // Empty: a QTextDocument with the body label's style sheet and font.
  THtmlMeasure measure;
  int auto_answer_interval_ms = 1000;
};

class TGeneralDialog : public TNotificationDialog {
public:
  explicit TGeneralDialog(TGeneralDialogOptions options = {});

  // A new dialog registered with the notification service.
  static TGeneralDialog* create(TGeneralDialogOptions options = {});
  std::string getdialog_id() override { return "TGeneralDialog"; }
  // Presents the instance (below); false without one.
  bool show_dialog(const zuv::INotificationInstancePtr& instance, zuv::TOnCompleteNotifEvent on_complete) override;

  // What the window shows.
  zuv::TCSSLookupHtLabel* title_label() const { return HtTitle; }
  zuv::TCSSLookupHtLabel* content_label() const { return HtContent; }
  // The body label's height in unscaled units.
  int content_height() const { return Fcontent_height; }
  std::vector<QPushButton*> buttons() const;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void relayout();
  void rebuild_buttons(const zuv::INotificationInstancePtr& instance);
  void button_clicked(QPushButton* button);
  void auto_result_tick();
  void before_completion() override;

  TGeneralDialogOptions Foptions;
  std::shared_ptr<zuv::IAppSetting> Fremember_opt;
  int32_t Fauto_result = 0;
  uint32_t Fauto_delay = 0;
  std::string Fauto_caption;
  QPushButton* Fauto_button = nullptr;
  int Fcontent_height = 128;
  // The title label's height in unscaled units: what its text takes, at
  // least the design's.
  int Ftitle_height = 29;

  QWidget* MainPanel = nullptr;
  zuv::TCSSLookupHtLabel* HtTitle = nullptr;
  zuv::TCSSLookupHtLabel* HtContent = nullptr;
  QWidget* LayoutBottom = nullptr;
  QWidget* LayoutcheckboxAlways = nullptr;
  QCheckBox* CheckBoxAlwayz = nullptr;
  QLabel* LabelAlways = nullptr;
  QWidget* ButtonsLayout = nullptr;
  QHBoxLayout* FButtonsRow = nullptr;
  QTimer* AutoResultTimer = nullptr;
};

}  // namespace pellora
