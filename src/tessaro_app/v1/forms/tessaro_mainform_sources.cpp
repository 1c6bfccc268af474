// The main window's sources: the open dialog, drops of files and folders,
// and their classification into media sources and tasks.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/core_interfaces.h"
#include "core/log/log_interfaces.h"
#include "core/path_utils.h"
#include "core/path_utils_masks.h"
#include "core/path_utils_walk.h"
#include "core/settings/appsettings_core.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"

namespace pellora {

namespace {

constexpr int kFilterCount = 9;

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
  if (spec.filter_index >= 1 && spec.filter_index <= filters.size())
    dialog.selectNameFilter(filters[spec.filter_index - 1]);
  if (dialog.exec() != QDialog::Accepted) return false;
  files.clear();
  for (const QString& file : dialog.selectedFiles()) files.push_back(file.toStdString());
  filter_index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (filter_index < 1) filter_index = spec.filter_index;
  return !files.empty();
}

bool is_real_folder(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return false;
  return std::filesystem::is_directory(std::filesystem::status(path, error));
}

// The last component of a path with its extension; the whole path without "/".
std::string last_component(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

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

std::string Ttessaro_mainform::display_file_name(const std::string& path) {
  std::string name = last_component(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::vector<std::string> Ttessaro_mainform::folder_media_files(const std::string& folder) {
  using A = zuv::TFileAttribute;
  static const std::vector<std::string> masks = {"*.mkv", "*.avi", "*.mov", "*.webm",
                                                 "*.mp4", "*.ts",  "*.vob", "*.m2ts"};
  const auto matcher = zuv::create_masks_matcher(masks);
  const auto walk = zuv::create_dir_walkthrough(zuv::TPath::Combine(folder, "*"), false,
                                                zuv::ENodeInfos{zuv::ENodeInfo::ninf_path, zuv::ENodeInfo::ninf_name,
                                                                zuv::ENodeInfo::ninf_attribs});
  std::vector<std::string> files;
  zuv::TPathInformation entry;
  while (walk->next(entry)) {
    if (!entry.Attributes.Has(A::faNormal) || entry.Attributes.Has(A::faDirectory)) continue;
    if (matcher->match(entry.Name)) files.push_back(entry.Path);
  }
  return files;
}

void Ttessaro_mainform::ButtonAddClick() {
  const auto settings = zuv::app_settings();
  std::shared_ptr<zuv::IAppSetting> setting;
  const bool stored = settings->setting_find("OpenAVFile_filterIndex", setting) && setting;
  TOpenDialogSpec spec;
  spec.title = zuv::translate("Open AV source (must contain a video track)");
  spec.filters = open_dialog_filters();
  spec.filter_index = kFilterCount;
  if (stored)
    spec.filter_index =
        static_cast<int>(std::clamp<int64_t>(settings->setting_integer_value("OpenAVFile_filterIndex", kFilterCount),
                                             1, kFilterCount));
  std::vector<std::string> files;
  int filter_index = spec.filter_index;
  const TFileChooser& chooser = Foptions.choose_files ? Foptions.choose_files : TFileChooser(run_file_dialog);
  if (!chooser(this, spec, files, filter_index)) return;
  if (stored && settings->setting_integer_value("OpenAVFile_filterIndex", kFilterCount) != filter_index) {
    std::shared_ptr<zuv::IAppSettingValueReadWrite> edit;
    setting->start_edit(edit);
    edit->set_integer(filter_index, true);
    setting->end_edit(false);
  }
  DoHandleSourceFileList(files, false);
}

void Ttessaro_mainform::DoHandleSourceFileList(const std::vector<std::string>& paths, bool folders_allowed) {
  std::vector<TMedia_source> sources;
  for (const std::string& path : paths) {
    TMedia_source source;
    if (!source.init_type(path)) {
      if (folders_allowed && is_real_folder(path)) DoHandleSourceFileList(folder_media_files(path), false);
      continue;
    }
    const std::string name = display_file_name(path);
    switch (source.source_type) {
      case eMediaSourceType::media_source_dvd: {
        const std::string root = media_source_first_file(source);
        for (int32_t title = 1; title <= 99; ++title) {
          std::vector<std::string> vobs;
          if (!zuv::TPath::DVDBuildVobSet(root, title, vobs) || vobs.empty()) break;
          TMedia_source copy = source;
          copy.display_title = zuv::translate_fmt("%s - DVD title #%d", name, title);
          copy.medias = std::move(vobs);
          copy.playlist_id = title;
          sources.push_back(std::move(copy));
        }
        break;
      }
      case eMediaSourceType::media_source_bluray: add_bluray(source); break;
      default:
        source.display_title = name;
        sources.push_back(std::move(source));
        break;
    }
  }
  if (!sources.empty()) add_sources_async(std::move(sources));
}

void Ttessaro_mainform::add_sources_async(std::vector<TMedia_source> sources) {
  std::lock_guard lock(Fthreads_mutex);
  if (!FThreads) return;
  FThreads->start([repo = frepo, sources = std::move(sources)] {
    for (const TMedia_source& source : sources) {
      Pconversion_task task;
      if (repo->new_task(source, task) && task) task->start_probe(false, false);
    }
  });
}

void Ttessaro_mainform::wait_for_additions() {
  std::lock_guard lock(Fthreads_mutex);
  FThreads = std::make_unique<zuv::TOwnedThreads>();
}

void Ttessaro_mainform::add_bluray(const TMedia_source& source) {
  const auto parser = new_bd_parser(source);
  {
    std::lock_guard lock(Fparsers_mutex);
    Fparsers.push_back(parser);
  }
  // On the run's thread; the repository is held weakly so that the probe
  // queue never ends its own owner.
  const std::weak_ptr<Iffmpeg_conversion_repo> weak_repo = frepo;
  parser->start_parsing(
      [weak_repo](const std::shared_ptr<IFFmpeg_bd_parser>& done) {
        const TMedia_source parsed = done->source();
        const std::string first = media_source_first_file(parsed);
        std::vector<TBDPlaylistEntry> playlists;
        using R = EFFMpegBdParserResult;
        const R result = done->get_playlists(playlists);
        switch (result) {
          case R::ffbdparser_not_analysed: return;
          case R::ffbdparser_not_bd:
            zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "Parsed source %s is not a blu-ray", first);
            return;
          case R::ffbdparser_protected:
            zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "Parsed BD source %s is protected", first);
            return;
          case R::ffbdparser_damaged:
            zuv::log_root_add_commit(zuv::Tlog_kind::LK_ERROR, "Parsed BD source %s is damaged", first);
            return;
          case R::ffbdparser_movie:
          case R::ffbdparser_episodes: break;
        }
        const auto repo = weak_repo.lock();
        if (!repo) return;
        int32_t episode = 1;
        for (const TBDPlaylistEntry& entry : playlists) {
          if (!entry.is_selected) continue;
          TMedia_source copy = parsed;
          if (result == R::ffbdparser_movie) {
            copy.display_title =
                zuv::translate_fmt("%s playlist #%d", display_file_name(first), static_cast<int32_t>(entry.playlist_id));
          } else {
            copy.display_title = zuv::translate_fmt("%s episode #%d", last_component(first), episode);
            ++episode;
          }
          copy.playlist_id = entry.playlist_id;
          copy.duration_sec = entry.duration_sec;
          Pconversion_task task;
          if (repo->new_task(copy, task) && task) task->start_probe(false, false);
        }
      },
      frepo->probe_queue());
}

// --- Drops

namespace {

std::vector<std::string> dropped_paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

}  // namespace

void Ttessaro_mainform::dragEnterEvent(QDragEnterEvent* event) {
  if (ButtonAdd->isEnabled() && !dropped_paths(event->mimeData()).empty()) {
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void Ttessaro_mainform::dragMoveEvent(QDragMoveEvent* event) {
  if (ButtonAdd->isEnabled() && !dropped_paths(event->mimeData()).empty()) {
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void Ttessaro_mainform::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = dropped_paths(event->mimeData());
  if (!ButtonAdd->isEnabled() || paths.empty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::LinkAction);
  event->accept();
  DoHandleSourceFileList(paths, true);
}

}  // namespace pellora
