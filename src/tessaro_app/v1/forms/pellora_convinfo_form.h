// The conversion information window: what the probe found about one task's
// source (file name, container, duration, size, bit rate, probe score and a
// line per stream) and where its output goes. It is the session's
// conversion editor: a row's info button binds it to a task and shows it;
// binding another task hands the previous one back to its owner. It
// edits nothing.
//
// A row whose detail names an existing file carries an accessory ("More")
// that shows the file in the file manager, off the GUI thread. The
// accessories follow the files: they are looked at again whenever the window
// is shown, activated or changes tab, so the target's row gets its accessory
// once the output is written.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "core/process/threading_utils.h"
#include "tessaro_app/v1/conversion_editor.h"

class QLabel;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace pellora {

struct TConversionInfoOptions {
  // Shows a file; called on the GUI thread. Empty: zuv::workspace_open on a
  // thread of the window.
  std::function<void(const std::string& path)> show_file;
};

class TInfosForm : public QWidget, public Iffmpeg_conversion_editor {
public:
  // The lists' columns: caption (with the flag), detail, accessory.
  static constexpr int kCaptionColumn = 0;
  static constexpr int kDetailColumn = 1;
  static constexpr int kAccessoryColumn = 2;
  // The caption column's item data holding the stream language's flag id.
  static constexpr int kFlagIdRole = 0x0101;

  explicit TInfosForm(TConversionInfoOptions options = {});
  ~TInfosForm() override;

  // The window as the session holds it (register_editor): it forwards
  // while the window exists.
  std::shared_ptr<Iffmpeg_conversion_editor> editor();

  // GUI thread only.
  void start_conversion_editor(const std::shared_ptr<Iffmpeg_editor_owner>& owner, const Pconversion_task& task,
                               bool read_only) override;

  // What the window shows.
  QLabel* final_title() const { return FinalTitleLabel; }
  QLabel* thumb_image() const { return ThumbImage; }
  QTabWidget* tabs() const { return TabControl; }
  QTreeWidget* source_list() const { return LVSource; }
  QTreeWidget* target_list() const { return LVTarget; }
  Pconversion_task task() const { return FTask; }

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

private:
  void update_display();
  // The lists, with the failure's reason when it is theirs to show.
  void fill_source(const std::string& failure);
  void fill_target(const std::string& failure, const std::string& note);
  // Gives the rows naming an existing file their accessory, and takes it
  // from the others.
  void update_accessories(QTreeWidget* list);
  void accessory_clicked(QTreeWidgetItem* item);
  void relayout();

  TConversionInfoOptions Foptions;
  std::shared_ptr<Iffmpeg_editor_owner> Fowner;
  Pconversion_task FTask;
  Ptask_view Fview;  // FTask's view
  bool Fmodified = false;
  bool Fread_only = false;
  std::shared_ptr<Iffmpeg_conversion_editor> Fself;

  QWidget* OuterFrame = nullptr;
  QLabel* TitleLabel = nullptr;
  QWidget* LineUnderTitle = nullptr;
  QLabel* FinalTitleLabel = nullptr;
  QLabel* ThumbImage = nullptr;
  QTabWidget* TabControl = nullptr;
  QTreeWidget* LVSource = nullptr;
  QTreeWidget* LVTarget = nullptr;
  QWidget* ButtonOk = nullptr;
  QWidget* SizeGrip = nullptr;

  // Last: joined first when the window goes.
  zuv::TOwnedThreads Fthreads{"TInfosForm"};
};

}  // namespace pellora
