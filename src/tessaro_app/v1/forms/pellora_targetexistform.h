// The target-exists dialog: presents the notification "file_overwrite" of a
// conversion task whose finished output cannot take its target name (dialog
// id "TargetFileChoice"). It offers a new free name, overwriting the target,
// a target chosen in a save dialog, or giving up. The choice is carried out
// by resolve_target_conflict (tessaro_objects_finalize.h), which moves the
// file and answers the task; a move that is refused (a file of the task's
// source, or a failed rename) leaves the dialog open, and it says why under
// its buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/notifications/notif_interfaces.h"
#include "tessaro_app/v1/forms/notification_dialog.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"

class QLabel;
class QPushButton;

namespace pellora {

class ITaskGuiAttention;

// Asks the user for a target path, starting from `suggested`; false when
// cancelled.
using TSaveChooser = std::function<bool(QWidget* parent, const std::string& suggested, std::string& chosen)>;

struct TTargetChoiceOptions {
  // Empty: the file save dialog.
  TSaveChooser choose;
};

class TFrmTargetFileChoice : public TNotificationDialog {
public:
  explicit TFrmTargetFileChoice(TTargetChoiceOptions options = {});
  ~TFrmTargetFileChoice() override;

  // A new dialog registered with the notification service.
  static TFrmTargetFileChoice* create(TTargetChoiceOptions options = {});
  std::string getdialog_id() override { return "TargetFileChoice"; }
  bool show_dialog(const zuv::INotificationInstancePtr& instance, zuv::TOnCompleteNotifEvent on_complete) override;

  // What the window shows and holds.
  QLabel* description() const { return LbDescription; }
  // Why the last choice was refused; hidden while none was.
  QLabel* refusal() const { return LbRefusal; }
  QPushButton* save_as_button() const { return BtSaveAs; }
  QPushButton* overwrite_button() const { return BtOverwrite; }
  QPushButton* choose_button() const { return BtChoose; }
  QPushButton* give_up_button() const { return BtGiveUp; }
  // The path the output got, or the proposed new name.
  const std::string& new_target() const {
    return Fconflict.final_path.empty() ? Fconflict.new_name : Fconflict.final_path;
  }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void prepare_texts();
  void decide(ETargetChoice choice, const std::string& chosen = {});
  void relayout();
  void before_completion() override;

  TTargetChoiceOptions Foptions;
  std::shared_ptr<ITaskGuiAttention> Frow;  // the task's row while it is asked about
  TTargetConflict Fconflict;

  QWidget* PanelBackground = nullptr;
  QLabel* LbDescription = nullptr;
  QLabel* LbRefusal = nullptr;
  QPushButton* BtSaveAs = nullptr;
  QPushButton* BtOverwrite = nullptr;
  QPushButton* BtChoose = nullptr;
  QPushButton* BtGiveUp = nullptr;
};

}  // namespace pellora
