// The main window's sources: the open dialog and drops of files and
// folders, whose paths the session turns into sources and tasks.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

#include "core/files/path_utils.h"
#include "core/log/log_interfaces.h"
#include "core/notifications/notif_interfaces.h"
#include "core/text/core_interfaces.h"
#include "core/text/utils_html.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"

namespace pellora {

namespace {

// The number of entries in open_dialog_filters and, as filter indexes start at 1, the index of its
// last entry, "Any file". ButtonAddClick uses it as default and upper bound; the limits 1 to 9
// declared for "OpenAVFile_filterIndex" in the settings must change with it.
constexpr int kFilterCount = 9;
// The folder the open dialog took files from last (a text setting).
constexpr const char* kOpenFolderSetting = "OpenAVFile_folder";

// Runs the dialog. Its patterns ignore letter case, as the folder masks do.
bool run_file_dialog(QWidget* parent, const TOpenDialogSpec& spec, std::vector<std::string>& files,
                     int& filter_index) {
  QFileDialog dialog(parent, QString::fromStdString(spec.title));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::ReadOnly, true);
  dialog.setDefaultSuffix("");
  dialog.setSizeGripEnabled(true);
  QStringList filters;
  for (const std::string& f : spec.filters) filters << QString::fromStdString(f);
  dialog.setNameFilters(filters);
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  // The index is 1-based, so 9 selects filters[8]; an index outside the list leaves the dialog's
  // own selection.
  if (spec.filter_index >= 1 && spec.filter_index <= filters.size())
    dialog.selectNameFilter(filters[spec.filter_index - 1]);
  if (!spec.folder.empty()) dialog.setDirectory(QString::fromStdString(spec.folder));
  if (dialog.exec() != QDialog::Accepted) return false;
  files.clear();
  for (const QString& file : dialog.selectedFiles()) files.push_back(file.toStdString());
  // The position plus one is the index again: the second filter, at position 1, gives 2. A filter
  // that is not found gives -1 and so 0, and the next line falls back to the index the dialog was
  // opened with.
  filter_index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (filter_index < 1) filter_index = spec.filter_index;
  return !files.empty();
}

// Where the open dialog opens the first time: the user's videos folder, else
// the home folder.
std::string first_open_folder() {
  const std::string videos = zuv::TPath::GetSpecialFolderName(zuv::Tknown_folder::KF_USER_VIDEOS);
  if (!videos.empty() && zuv::TPath::DirExists(videos)) return videos;
  return zuv::TPath::GetSpecialFolderName(zuv::Tknown_folder::KF_USER_ROOT);
}

}  // namespace

// The caption is translated and the pattern is not: "Matroska" becomes "Matroska (*.mkv)" in
// English. The stored filter index refers to positions in this table, so a reordering makes an
// index saved earlier select another entry.
std::vector<std::string> Ttessaro_mainform::open_dialog_filters() {
  const char* const entries[kFilterCount][2] = {
      {"Matroska", "*.mkv"},     {"Transport Stream", "*.ts"}, {"Blu-Ray Transport Stream", "*.m2ts"},
      {"DVD Transport Stream", "*.VOB"}, {"Audio Video Interleave", "*.avi"}, {"Apple", "*.mov"},
      {"Mpeg-4", "*.mp4"},       {"Web Media", "*.webm"},      {"Any file", "*"},
  };
  std::vector<std::string> filters;
  for (const auto& entry : entries)
    filters.push_back(zuv::translate(entry[0]) + " (" + entry[1] + ")");
  return filters;
}

// The filter index and the folder are read from the settings, the dialog is run, and both are
// written back before the paths go on to DoHandleSourceFileList. A cancelled dialog returns before
// anything is written.
void Ttessaro_mainform::ButtonAddClick() {
  const auto settings = zuv::app_settings();
  std::shared_ptr<zuv::IAppSetting> setting;
  // The pointer is tested too, because the edit further down goes through it. Where the setting is
  // not declared, the last filter is preselected and the user's choice is not kept.
  const bool stored = settings->setting_find("OpenAVFile_filterIndex", setting) && setting;
  TOpenDialogSpec spec;
  spec.title = zuv::translate("Open AV source (must contain a video track)");
  spec.filters = open_dialog_filters();
  spec.filter_index = kFilterCount;
  // The stored number is brought into 1 to 9, so 0 gives 1 and 12 gives 9, and thus names an
  // entry.
  if (stored)
    spec.filter_index =
        static_cast<int>(std::clamp<int64_t>(settings->setting_integer_value("OpenAVFile_filterIndex", kFilterCount),
                                             1, kFilterCount));
  // Where the user last took files from, kept with the settings.
  const std::string last_folder = settings->setting_string_value(kOpenFolderSetting, "");
  spec.folder = last_folder.empty() || !zuv::TPath::DirExists(last_folder) ? first_open_folder() : last_folder;
  std::vector<std::string> files;
  int filter_index = spec.filter_index;
  // The reference extends the life of the temporary that the conditional expression makes, so
  // chooser stays valid to the end of the function.
  const TFileChooser& chooser = Foptions.choose_files ? Foptions.choose_files : TFileChooser(run_file_dialog);
  if (!chooser(this, spec, files, filter_index)) return;
  // The first chosen file decides the folder, and an unchanged folder is not written again. A
  // failed commit gives a warning, and the files are still added.
  if (const std::string folder = files.empty() ? std::string() : zuv::TPath::ExtractDirectory(files.front(), false);
      !folder.empty() && folder != last_folder && !settings->commit_value(kOpenFolderSetting, zuv::TValue::From(folder)))
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING, "The open dialog's folder %s is not kept for the next start",
                             folder);
  // The comparison uses the stored value, not the clamped one: a stored 12 with the dialog ending
  // at 9 is rewritten as 9.
  if (stored && settings->setting_integer_value("OpenAVFile_filterIndex", kFilterCount) != filter_index) {
    std::shared_ptr<zuv::IAppSettingValueReadWrite> edit;
    setting->start_edit(edit);
    edit->set_integer(filter_index, true);
    setting->end_edit(false);
  }
  DoHandleSourceFileList(files, false);
}

// The session takes the paths on its adding thread, so nothing is known about them when this
// returns; refused paths arrive later in handle_paths_not_taken.
void Ttessaro_mainform::DoHandleSourceFileList(const std::vector<std::string>& paths, bool folders_allowed) {
  Fsession->add_paths(paths, folders_allowed);
}

void Ttessaro_mainform::wait_for_additions() { Fsession->wait_for_additions(); }

void Ttessaro_mainform::handle_paths_not_taken(const std::vector<TPathNotTaken>& paths) {
  if (paths.empty()) return;
  // Each path by its name, then the reason, which gives the whole path.
  std::string list;
  for (const TPathNotTaken& p : paths) {
    // The trailing delimiter is cut first, so the folder "/a/b/" is named "b". A path that leaves
    // no name, such as "/", is shown whole.
    std::string name = zuv::TPath::ExtractFileName(zuv::TPath::ExcludeTrailingPathDelimiter(p.path));
    if (name.empty()) name = p.path;
    list += zuv::translate_fmt("<div><b>%s</b>: %s</div>", zuv::html_escaped(name), zuv::html_escaped(p.reason));
  }
  auto n = zuv::new_notification("paths_not_taken", "TGeneralDialog");
  n->dialog_parameters().add("scale_x", TSplashForm::layout_scale(this, false));
  n->dialog_parameters().add("scale_y", TSplashForm::layout_scale(this, true));
  n->dialog_parameters().add("title", zuv::translate("Not added"));
  // The list is passed as an argument and is not part of the format, so a percent sign in a file
  // name stays plain text.
  n->dialog_parameters().add(
      "body", zuv::translate_fmt("<div>%d of the files and folders given could not be added:</div>%s",
                                 static_cast<int32_t>(paths.size()), list));
  n->add_standard_button(zuv::mrOk, "ButtonStyleAction1ZUV", "");
  n->set_dialog_flags({zuv::EDialogFlags::dialogflag_modal});
  zuv::notification_service()->PushNotification(n);
}

// --- Drops

namespace {

// URLs that are not local files are left out, and data without URLs gives an empty list, which the
// drag and drop handlers treat as nothing to add.
std::vector<std::string> dropped_paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

}  // namespace

void Ttessaro_mainform::dragEnterEvent(QDragEnterEvent* event) {
  // Each read of the paths asks the drag's source (another program over X):
  // they are read once here and kept until the drag leaves or drops.
  Fdrag_paths = dropped_paths(event->mimeData());
  answer_drag(event);
}

void Ttessaro_mainform::dragMoveEvent(QDragMoveEvent* event) { answer_drag(event); }

void Ttessaro_mainform::dragLeaveEvent(QDragLeaveEvent* event) {
  Fdrag_paths.clear();
  event->accept();
}

// Serves enter and move events alike, since QDragEnterEvent derives from QDragMoveEvent. The
// button is tested at each call, so a drag that was accepted is refused as soon as adding becomes
// disabled.
void Ttessaro_mainform::answer_drag(QDragMoveEvent* event) {
  if (ButtonAdd->isEnabled() && !Fdrag_paths.empty()) {
    // A link action tells the source that its files stay where they are; after a move action the
    // source might remove them.
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void Ttessaro_mainform::dropEvent(QDropEvent* event) {
  // The kept paths are taken out before the first return, so that no way out leaves them behind
  // for a later drag. The clear() makes the moved-from vector empty for certain.
  std::vector<std::string> kept = std::move(Fdrag_paths);
  Fdrag_paths.clear();
  if (!ButtonAdd->isEnabled()) {
    event->ignore();
    return;
  }
  std::vector<std::string> paths = dropped_paths(event->mimeData());
  if (paths.empty()) {
    // The source may have gone once it heard the drop taken: the paths read
    // when the drag entered serve.
    zuv::log_root_add_commit(zuv::Tlog_kind::LK_WARNING,
                             "A drop on the main window brought no path; %d read when the drag entered are added",
                             static_cast<int32_t>(kept.size()));
    paths = std::move(kept);
  }
  if (paths.empty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::LinkAction);
  event->accept();
  DoHandleSourceFileList(paths, true);
}

}  // namespace pellora
