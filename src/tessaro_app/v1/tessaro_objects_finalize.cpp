// Finalisation: the working output "conv_<id><ext>" becomes the target file.
//
// Nothing is lost on the way: an existing target is replaced only by the one
// rename that puts the new file in its place (never deleted first), a move
// across file systems copies beside the target and renames the copy into
// place, and no file of the task's source is ever overwritten, deleted or
// renamed: a target that names one counts as taken, whatever
// "output_overwrite" says.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/notifications/notif_interfaces.h"
#include "core/format.h"
#include "core/path_utils.h"
#include "core/platform/errors.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"

namespace pellora {

using zuv::ILogEventPtr;
using zuv::Tlog_kind;

bool is_same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  auto normal = [](const std::string& path) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    return zuv::TPath::RemoveDirReferences(ec ? path : full.string());
  };
  return normal(a) == normal(b);
}

namespace {

bool is_source_file(const TMedia_source& source, const std::string& path) {
  return std::any_of(source.medias.begin(), source.medias.end(),
                     [&](const std::string& media) { return is_same_file(media, path); });
}

// The settings' target folder and name of the file written at `path`: the
// folder with its separator, the file name without its extension. The name
// itself may hold dots ("Film.2019(1).mkv"); cut at its first one, the
// settings would name another file, which a later name edit would move.
void target_of(const std::string& path, TFFconv_settings& settings) {
  settings.final_folder = zuv::TPath::ExtractDirectory(path, true);
  settings.final_name = zuv::TPath::ExtractFileNameNoExtension(path);
}

}  // namespace

bool TConversionRun::start_finalize() {
  const auto task = host_.self_task();
  {
    std::unique_lock lock(f_.lock);
    if (f_.state != ts_converted) return false;
    f_.state = ts_finalising;
  }
  Fthreads.start([this, task] { finalize_conversion(); });
  return true;
}

void TConversionRun::finalize_conversion() {
  const auto task = host_.self_task();
  zuv::IObjectWithLog& log = host_.task_log();
  const TFFconv_settings settings = task->convert_settings();
  const TMedia_source source = task->source();
  const std::string working = task->working_output_path();
  std::string target = task->final_path();
  auto finish = [&](ETaskState state) {
    {
      std::unique_lock lock(f_.lock);
      if (f_.state != ts_finalising) return;
      f_.state = state;
    }
    host_.notify_changed();
  };

  if (!zuv::TFile::Exists(working)) {
    finish(ts_finalise_failed);
    return;
  }

  zuv::TDateTime created = 0, accessed = 0, written = 0, changed = 0;
  bool have_dates = false;
  if (settings.keep_source_datetime && !source.medias.empty())
    have_dates = zuv::TPath::GetDateTimeInfo(source.medias.front(), created, accessed, written, changed, true, true);

  bool reserved = false;  // `target` is an empty file made to hold the name
  bool renamed = false;   // the settings must follow the name written
  bool replace = false;   // an existing target is replaced by the move
  const bool is_source = is_source_file(source, target);
  if (is_source || zuv::TPath::FileExists(target, false)) {
    eoverwrite_mode mode = eoverwrite_mode::ask;
    const auto repo = task->repo();
    TPelloraSettings program;
    if (repo && read_settings(program, repo->settings_store())) mode = program.output_overwrite;
    if (is_source) {
      log.AddLog(Tlog_kind::LK_WARNING, "target file is a source file: a new name is used to keep the source");
      mode = eoverwrite_mode::rename;
    }
    switch (mode) {
      case eoverwrite_mode::always:
        log.AddLog(Tlog_kind::LK_WARNING, "target file already exist: it has been automatically deleted");
        replace = true;
        break;
      case eoverwrite_mode::rename:
        target = zuv::TPath::SuggestNewFileName(target);
        reserved = renamed = true;
        if (!is_source)
          log.AddLog(Tlog_kind::LK_WARNING,
                     "target file automatically renamed to avoid overwrite of an existing file");
        break;
      case eoverwrite_mode::ask:
        ask_target_choice(working, target);
        return;
    }
  }

  // A target that was free is taken only while it stays free; the others
  // are replaced in one step.
  int error = 0;
  if (reserved || replace) {
    error = zuv::TFile::Rename_err(working, target);
  } else {
    error = zuv::TFile::RenameNoReplace_err(working, target);
    if (error == EXDEV) error = zuv::TFile::Rename_err(working, target);
  }
  if (error != 0) {
    if (reserved) zuv::TFile::Delete(target, 0);
    ask_target_choice(working, task->final_path());
    return;
  }
  if (renamed) {
    {
      std::unique_lock lock(f_.lock);
      target_of(target, f_.settings);
    }
    task->save_settings();
  }

  if (have_dates) {
    if (zuv::TPath::SetDateTimeInfo(target, nullptr, &accessed, &written, nullptr, true, true))
      log.AddLog(Tlog_kind::LK_INFO, "Target date/time has been set to match source data/time");
    else
      log.AddLog(Tlog_kind::LK_WARNING, "Impossible to set target date/time");
  }
  log.AddLog(Tlog_kind::LK_INFO, "Conversion task completed with success");
  finish(ts_completed);
}

void TConversionRun::ask_target_choice(const std::string& working_path, const std::string& final_path) {
  auto notification = zuv::new_notification("file_overwrite", "TargetFileChoice");
  auto& parameters = notification->dialog_parameters();
  parameters.add("source", working_path);
  parameters.add("target", final_path);
  parameters.add("Iffmpeg_conversion_task", std::any(host_.self_task()));
  notification->set_dialog_flags(zuv::SDialogFlags{zuv::EDialogFlags::dialogflag_modal});
  zuv::notification_service()->PushNotification(notification);
}

void TConversionRun::resolve_finalize_conflict(bool accepted, const std::string& chosen_path) {
  const auto task = host_.self_task();
  zuv::IObjectWithLog& log = host_.task_log();
  const std::string before = task->final_path();
  bool moved_target = false;
  {
    std::unique_lock lock(f_.lock);
    if (f_.state != ts_finalising) return;
    if (accepted) {
      f_.state = ts_completed;
      if (!chosen_path.empty() && chosen_path != before) {
        target_of(chosen_path, f_.settings);
        moved_target = true;
      }
    } else {
      f_.state = ts_finalise_failed;
    }
  }
  if (accepted) {
    log.AddLog(Tlog_kind::LK_INFO, "Finalisation conflict resolved. Final file: %s", chosen_path);
  } else {
    // The user gave up: the converted file is not kept under any name.
    const std::string working = task->working_output_path();
    const bool removed = !working.empty() && zuv::TFile::Delete(working, 200);
    ILogEventPtr event;
    if (log.AddLog(event, Tlog_kind::LK_ERROR, "Cancelled by the user: nothing was saved")) {
      event->AddLogText(zuv::format(removed ? "working file removed: %s" : "working file: %s", working));
      event->AddLogText(zuv::format("final file: %s", chosen_path));
      event->commit();
    }
  }
  if (moved_target) task->save_settings();
  host_.notify_changed();
}

bool TConversionRun::set_final_name(const std::string& name) {
  const auto task = host_.self_task();
  const std::string before = task->final_path();
  TFFconv_settings settings;
  ETaskState state;
  {
    std::shared_lock lock(f_.lock);
    if (name == f_.settings.final_name) return true;
    settings = f_.settings;
    state = f_.state;
  }
  // Only a target this task completed is renamed with the name, and never
  // onto a file that is there already.
  if (state == ts_completed && zuv::TPath::FileExists(before, false) && !is_source_file(task->source(), before)) {
    TFFconv_settings next = settings;
    next.final_name = name;
    const std::string after = final_path_of(next);
    if (after != before) {
      const int error = zuv::TFile::RenameNoReplace_err(before, after);
      if (error != 0) {
        host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The target file cannot be renamed to \"%s\": %s", after,
                                zuv::errno_text(error));
        return false;
      }
    }
  }
  {
    std::unique_lock lock(f_.lock);
    f_.settings.final_name = name;
  }
  task->save_settings();
  return true;
}

// ---------------------------------------------------------------------------
// The user's decision about a target that is taken or could not be written.

namespace {

// Moves the finished output to `path` in one rename, unless `path` is a file
// of the task's source.
bool move_conflicting_output(TTargetConflict& conflict, const std::string& path) {
  if (path.empty()) return false;
  if (conflict.task && is_source_file(conflict.task->source(), path)) {
    zuv::log_root_add_commit(Tlog_kind::LK_WARNING, "The file %s is a source of the conversion: not replaced", path);
    return false;
  }
  if (!zuv::TFile::Rename(conflict.working, path)) return false;
  if (path == conflict.reserved) conflict.reserved.clear();
  return true;
}

}  // namespace

TTargetConflict open_target_conflict(const Pconversion_task& task, const std::string& working,
                                     const std::string& target, bool answers_task) {
  TTargetConflict conflict;
  conflict.task = task;
  conflict.answers_task = answers_task;
  conflict.working = working;
  conflict.target = target;
  conflict.target_exists = zuv::TPath::FileExists(target);
  if (conflict.target_exists) {
    conflict.new_name = zuv::TPath::SuggestNewFileName(target);
    conflict.reserved = conflict.new_name;
  } else {
    conflict.new_name = target;
  }
  return conflict;
}

bool resolve_target_conflict(TTargetConflict& conflict, ETargetChoice choice, const std::string& chosen) {
  if (conflict.decided) return false;
  std::string final_path;
  switch (choice) {
    case ETargetChoice::target_new_name:
      if (!move_conflicting_output(conflict, conflict.new_name)) return false;
      final_path = conflict.new_name;
      break;
    case ETargetChoice::target_overwrite:
      if (!move_conflicting_output(conflict, conflict.target)) return false;
      final_path = conflict.target;
      break;
    case ETargetChoice::target_chosen:
      if (chosen.empty()) return false;
      // The working output itself stays where it is.
      if (!is_same_file(chosen, conflict.working) && !move_conflicting_output(conflict, chosen)) return false;
      final_path = chosen;
      break;
    case ETargetChoice::target_give_up: break;
  }
  conflict.decided = true;
  conflict.final_path = final_path;
  close_target_conflict(conflict);
  const bool accepted = choice != ETargetChoice::target_give_up;
  if (conflict.answers_task && conflict.task)
    conflict.task->resolve_finalize_conflict(accepted, accepted ? final_path : conflict.new_name);
  return true;
}

void close_target_conflict(TTargetConflict& conflict) {
  if (conflict.reserved.empty()) return;
  const std::string reserved = std::move(conflict.reserved);
  conflict.reserved.clear();
  // Only the empty file made to hold the name goes.
  struct stat info {};
  if (::lstat(reserved.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
    zuv::TFile::Delete(reserved, 0);
}

}  // namespace pellora
