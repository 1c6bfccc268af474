// The target-exists dialog: presents the notification "file_overwrite" of a
// conversion task whose finished output cannot take its target name (dialog
// id "TargetFileChoice"). It offers a new free name, overwriting the target,
// a target chosen in a save dialog, or giving up; it moves the file itself
// and answers the task (resolve_finalize_conflict).
//
// Every move is one TFile::Rename, which replaces a present file in one step;
// nothing is deleted before the new file is in place, and no file of the
// task's source is ever replaced (such a choice is refused and the dialog
// stays). The free name is reserved as an empty file while the dialog shows:
// "Save as new name" moves the output over it, every other ending removes it.
#pragma once


#include <functional>
#include <memory>
#include <string>

#include "core/notifications/notif_interfaces.h"
#include "tessaro_app/v1/forms/notification_dialog.h"

class QLabel;
class QPushButton;

namespace pellora {

class Iffmpeg_conversion_task;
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
  QPushButton* save_as_button() const { return BtSaveAs; }
  QPushButton* overwrite_button() const { return BtOverwrite; }
  QPushButton* choose_button() const { return BtChoose; }
  QPushButton* give_up_button() const { return BtGiveUp; }
  // The path the output got, or the proposed new name.
  const std::string& new_target() const { return Fnewtarget; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void prepare_texts();
  void save_as();
  void overwrite();
  void choose();
  // Moves the output to `path` unless `path` is a file of the task's source;
  // on success the window closes with Ok.
  bool move_output_to(const std::string& path);
  bool is_task_source(const std::string& path) const;
  // Removes the reserved free name unless the output went there.
  void release_reserved_name();
  void relayout();
  void before_completion() override;

  TTargetChoiceOptions Foptions;
  std::shared_ptr<Iffmpeg_conversion_task> Ftask;
  std::shared_ptr<ITaskGuiAttention> Frow;  // the task's row while it is asked about
  bool Fanswers_task = false;               // a modal showing answers the task
  std::string Fsource;
  std::string Ftarget;
  std::string Fnewtarget;
  std::string Freserved;  // the empty file holding the free name, or empty

  QWidget* PanelBackground = nullptr;
  QLabel* LbDescription = nullptr;
  QPushButton* BtSaveAs = nullptr;
  QPushButton* BtOverwrite = nullptr;
  QPushButton* BtChoose = nullptr;
  QPushButton* BtGiveUp = nullptr;
};

}  // namespace pellora
