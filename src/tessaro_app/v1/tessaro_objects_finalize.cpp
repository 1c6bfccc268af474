// The working output and the finalisation: the working output
// "conv_<id>-<random><ext>" becomes the target file.
//
// Nothing is lost on the way: an existing target is replaced only by the one
// rename that puts the new file in its place (never deleted first), a free
// target is taken by a rename that refuses to replace whatever appeared there
// meanwhile, and no file of the task's source is ever overwritten, deleted or
// renamed. A target that names a source file of any task of the repository,
// or that another task has produced or is about to produce, counts as taken
// whatever "output_overwrite" says: the next free name is used. Taken is
// what the target's file system says, under any name that reaches the file
// (a folder that ignores case), never what the spelling of the path says.
// Anything at the target's name counts as there, a link too: replaced by the
// move itself ("always"), never written through.
//
// What is about to be produced is recorded before the move (the working
// output's identity and its target): a program ended right after the move
// finds its finished file again when it restarts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>

#include "core/text/format.h"
#include "core/notifications/notif_interfaces.h"
#include "core/files/folder_entries.h"
#include "core/files/path_utils.h"
#include "core/platform/errors.h"
#include "core/log/log_objects.h"
#include "core/platform/proc_info.h"
#include "core/text/utils_guid.h"
#include "core/text/utils_html.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_objects_finalize.h"
#include "tessaro_app/v1/tessaro_owned_task.h"

namespace pellora {

using zuv::ILogEventPtr;
using zuv::Tlog_kind;

std::string normal_path(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  return zuv::TPath::RemoveDirReferences(ec ? path : full.string());
}

bool is_same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return normal_path(a) == normal_path(b);
}

namespace {

// The most bytes the name of a target holds before its extension: 250, less
// when the extension would take the name beyond the file system's 255.
size_t stem_limit(std::string_view extension) {
  const auto most = static_cast<size_t>(zuv::kMaxNameBytes);
  const size_t room = extension.size() < most ? most - extension.size() : 1;
  return std::max<size_t>(1, std::min<size_t>(250, room));
}

// `text` cut to at most `bytes` bytes, never inside a character.
std::string_view cut_at_character(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trimmed_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string fitted_target_stem(std::string_view name, std::string_view extension) {
  const std::string valid = zuv::TPath::MakeValidName(name, false, zuv::TPathCharset::pcsFileSystem, 0,
                                                      static_cast<int32_t>(stem_limit(extension)));
  return std::string(trimmed_blanks(valid));
}

std::string final_path_of(const TFFconv_settings& settings) {
  const std::string extension = settings.file_extension();
  std::string name = fitted_target_stem(settings.final_name, extension);
  if (name.empty()) name = "conversion_" + settings.hash;
  // Appended as it stands: TPath::Combine takes a name beginning with "~"
  // for a path of its own.
  std::string path = settings.final_folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name + extension;
}

std::string next_numbered_target(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = path.substr(folder.size());
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string_view extension = name.substr(stem.size());
  // "clip(7)" counts on from 7.
  std::string_view base = stem;
  int64_t number = 1;
  const size_t open = stem.ends_with(')') ? stem.rfind('(') : std::string_view::npos;
  if (open != std::string_view::npos && open + 2 < stem.size()) {
    const std::string_view digits = stem.substr(open + 1, stem.size() - open - 2);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size() && digits.front() != '-' && value < INT64_MAX) {
      base = stem.substr(0, open);
      number = value + 1;
    }
  }
  const std::string suffix = "(" + std::to_string(number) + ")";
  const size_t limit = stem_limit(extension);
  const size_t room = limit > suffix.size() ? limit - suffix.size() : 0;
  return std::string(folder) + std::string(cut_at_character(base, room)) + suffix + std::string(extension);
}

namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
TFinalisationHook& hook_slot() {
  static TFinalisationHook hook;
  return hook;
}

// A file of the task's source, or of any other task's of its list.
bool is_a_tasks_source(const TMedia_source& source, const std::shared_ptr<Iffmpeg_conversion_task_owner>& repo,
                       const std::string& path) {
  return is_source_file(source, path) || (repo && repo->is_task_source(path));
}
bool is_a_tasks_source(const Pconversion_task& task, const std::string& path) {
  return is_a_tasks_source(task->source(), task_owner(task), path);
}

// Whatever is at `path`, a link or a folder too.
bool occupied(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// A file of another user's in a folder whose sticky bit keeps each user's
// files their own (as /tmp): not this user's to replace.
bool another_users_in_sticky_folder(const std::string& path) {
  struct stat at {}, folder {};
  return ::lstat(path.c_str(), &at) == 0 && at.st_uid != ::geteuid() &&
         ::stat(zuv::TPath::ExtractDirectory(path, false).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0;
}

// The settings' target folder and name of the file written at `path`: the
// folder with its separator, the file name without its extension. The name
// itself may hold dots ("Film.2019(1).mkv"); cut at its first one, the
// settings would name another file, which a later name edit would move.
TTargetName target_of(const std::string& path) {
  return {zuv::TPath::ExtractDirectory(path, true), zuv::TPath::ExtractFileNameNoExtension(path)};
}

bool regular_file(const std::string& path, struct stat& st) {
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A plain file of the user's own (no link followed).
bool own_file(const std::string& path, struct stat& st) {
  return regular_file(path, st) && st.st_uid == ::geteuid();
}

bool same_identity(const struct stat& st, int64_t device, int64_t inode) {
  return inode != 0 && static_cast<int64_t>(st.st_dev) == device && static_cast<int64_t>(st.st_ino) == inode;
}

// Whether `path` is a name this task's runs give their working output:
// "conv_<id>-<16 hex digits><extension>" in its final folder.
bool is_working_name(const std::string& path, const std::string& id, const TFFconv_settings& settings) {
  const std::string prefix = "conv_" + id + "-";
  const std::string extension = settings.file_extension();
  const std::string name = zuv::TPath::ExtractFileName(path);
  if (id.empty() || name.size() != prefix.size() + 16 + extension.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return false;
  for (size_t i = prefix.size(); i < prefix.size() + 16; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return false;
  return normal_path(path) == normal_path(zuv::TPath::Combine(settings.final_folder, name));
}

// Whether the finalisation of a task with these settings writes `path`: its
// final path, or the name the target-exists dialog wrote (settings follow
// it, but the user may have given it another extension).
bool is_target_of(const std::string& path, const TFFconv_settings& settings) {
  if (path.empty()) return false;
  if (normal_path(path) == normal_path(final_path_of(settings))) return true;
  return normal_path(zuv::TPath::ExtractDirectory(path, false)) ==
             normal_path(zuv::TPath::ExtractDirectory(zuv::TPath::Combine(settings.final_folder, "x"), false)) &&
         zuv::TPath::ExtractFileNameNoExtension(path) == settings.final_name;
}

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

std::string new_working_token() {
  static constexpr char kDigits[] = "0123456789abcdef";
  uint8_t bytes[8];
  zuv::system_random_bytes(bytes, sizeof(bytes));
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string working_output_name(const TFFconv_settings& settings, const std::string& id, const std::string& token) {
  if (id.empty()) return {};
  return zuv::TPath::Combine(settings.final_folder, "conv_" + id + "-" + token + settings.file_extension());
}

std::string source_name_of(const TMedia_source& source) {
  if (source.source_type == eMediaSourceType::media_source_file && !source.medias.empty())
    return zuv::TPath::ExtractFileName(source.medias.front());
  return source.display_title;
}

bool is_source_file(const TMedia_source& source, const std::string& path) {
  // A link at `path` is no source, even one that leads to a source file:
  // replacing it leaves the file alone.
  struct stat at {};
  const bool present = !path.empty() && ::lstat(path.c_str(), &at) == 0;
  const std::string name = normal_path(path);
  // Looked at only for a file there: on a folder that ignores case another
  // spelling of a source's name is that source, though its own inode number
  // may say otherwise (FUSE without use_ino).
  std::optional<zuv::TFolderEntry> entry;
  for (const std::string& media : source.medias) {
    const std::string source_name = normal_path(media);
    if (source_name == name) return true;
    if (!present || S_ISLNK(at.st_mode)) continue;
    struct stat st {};
    if (::stat(media.c_str(), &st) == 0 && st.st_dev == at.st_dev && st.st_ino == at.st_ino) return true;
    if (!entry) entry.emplace(name);
    if (entry->named_by(source_name)) return true;
  }
  return false;
}

void write_output_through(std::vector<std::string>& args, const std::string& path, int fd,
                          const std::string& muxer) {
  const auto named = std::find(args.rbegin(), args.rend(), path);
  ZUV_ASSERT(named != args.rend(), "the command line names no working output");
  const auto at = std::prev(named.base());
  *at = descriptor_name(fd);
  args.insert(at, {"-f", muxer});
}

void set_finalisation_after_move_hook(TFinalisationHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

// ---------------------------------------------------------------------------
// The working output and its record

std::string TConversionRun::forget_working_output() {
  // The output of the last run gives way to this one's.
  remove_working_output(true);
  std::string forgotten;
  {
    std::unique_lock lock(Fmrew);
    forgotten = std::move(Foutput.working);
    Foutput.working.clear();
    Foutput.converted = false;
  }
  tell_working_output();
  return forgotten;
}

void TConversionRun::tell_working_output() {
  std::string working;
  {
    std::shared_lock lock(Fmrew);
    working = Foutput.working;
  }
  host_.name_working_output(working);
}

int TConversionRun::create_working_output(const TConversionInputs& inputs, const std::string& path,
                                          zuv::TOwnedFd& file, std::string& error) {
  // Each name is tried once: the next run, or the next try, draws another.
  // FFmpeg makes no folder: a target folder that is not there yet is made.
  zuv::TPath::ForceFilePath(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat st {};
  int code = fd < 0 ? errno : ::fstat(fd, &st) == 0 ? 0 : errno;
  if (fd >= 0 && code == 0) {
    file.reset(fd);
  } else if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  if (code == EEXIST) return code;
  if (code != 0) {
    // Said of what the user chose: the target file and its folder, not the
    // name the output is written under until it is finished.
    const TFFconv_settings& settings = inputs.settings;
    error = zuv::format("Cannot write \"%s\" in the folder \"%s\": %s",
                        zuv::TPath::ExtractFileName(final_path_of(settings)), settings.final_folder,
                        zuv::errno_text(code));
    return code;
  }
  {
    std::unique_lock lock(Fmrew);
    Foutput.working = path;
    Foutput.working_device = static_cast<int64_t>(st.st_dev);
    Foutput.working_inode = static_cast<int64_t>(st.st_ino);
    Foutput.converted = false;
    Fcreated = true;
  }
  tell_working_output();
  // A restart finds it again, even while FFmpeg still writes it.
  keep_output_record();
  return 0;
}

bool TConversionRun::working_output_intact() {
  TConversionOutput out;
  {
    std::shared_lock lock(Fmrew);
    out = Foutput;
  }
  struct stat st {};
  return regular_file(out.working, st) && static_cast<int64_t>(st.st_dev) == out.working_device &&
         static_cast<int64_t>(st.st_ino) == out.working_inode;
}

void TConversionRun::remove_working_output(bool any_run) {
  std::string path;
  {
    std::shared_lock lock(Fmrew);
    if (Foutput.working.empty() || (Foutput.converted && !any_run)) return;
    path = Foutput.working;
  }
  // Only the file the run created goes, not what took its name since.
  if (working_output_intact()) ::unlink(path.c_str());
  std::unique_lock lock(Fmrew);
  if (Foutput.working == path) Foutput.converted = false;
}

bool TConversionRun::load_output_record() {
  nlohmann::ordered_json object;
  TConversionOutput out;
  if (!read_json_object(host_.output_record_path(), object) || !out.LoadFromJson(object)) return false;
  std::unique_lock lock(Fmrew);
  Foutput = std::move(out);
  return true;
}

void TConversionRun::keep_output_record() {
  const zuv::TResult saved = save_output_record();
  if (!saved.ok())
    host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The record of the task's output cannot be saved: %s",
                            saved.reason());
}

zuv::TResult TConversionRun::save_output_record() {
  const std::string path = host_.output_record_path();
  if (path.empty()) return zuv::TResult::failure("The task has no id: its source is not valid");
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  {
    std::shared_lock lock(Fmrew);
    Foutput.SaveToJson(object);
  }
  return write_json_object(path, object);
}

bool TConversionRun::record_target(const std::string& target) {
  struct stat st {};
  if (!regular_file(target, st)) return false;
  {
    std::unique_lock lock(Fmrew);
    Foutput.target = target;
    Foutput.target_device = static_cast<int64_t>(st.st_dev);
    Foutput.target_inode = static_cast<int64_t>(st.st_ino);
    Foutput.target_size = static_cast<int64_t>(st.st_size);
    Foutput.target_mtime_ns = mtime_ns(st);
    Foutput.moving_to.clear();
    Foutput.moving_device = Foutput.moving_inode = 0;
  }
  const zuv::TResult saved = save_output_record();
  if (saved.ok()) return true;
  host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The finished file cannot be recorded: %s", saved.reason());
  return false;
}

void TConversionRun::record_move(const std::string& target, const struct stat* moved) {
  const int64_t device = moved ? static_cast<int64_t>(moved->st_dev) : 0;
  const int64_t inode = moved ? static_cast<int64_t>(moved->st_ino) : 0;
  {
    std::unique_lock lock(Fmrew);
    if (Foutput.moving_to == target && Foutput.moving_device == device && Foutput.moving_inode == inode) return;
    Foutput.moving_to = target;
    Foutput.moving_device = device;
    Foutput.moving_inode = inode;
  }
  keep_output_record();
}

ETaskState TConversionRun::restore(const TConversionInputs& inputs) {
  zuv::IObjectWithLog& log = host_.task_log();
  const TFFconv_settings& settings = inputs.settings;
  const std::string& id = inputs.id;
  load_output_record();
  // The record counts only for files this task makes: its working output,
  // under its own kind of name in its final folder, and its target.
  TConversionOutput out;
  std::vector<std::string> ignored;
  {
    std::unique_lock lock(Fmrew);
    if (!Foutput.working.empty() && !is_working_name(Foutput.working, id, settings)) {
      ignored.push_back(Foutput.working);
      Foutput.working.clear();
      Foutput.working_device = Foutput.working_inode = 0;
      Foutput.converted = false;
    }
    for (std::string* path : {&Foutput.target, &Foutput.moving_to}) {
      if (path->empty() || is_target_of(*path, settings)) continue;
      ignored.push_back(*path);
      path->clear();
    }
    out = Foutput;
  }
  tell_working_output();
  for (const std::string& path : ignored)
    log.AddLog(Tlog_kind::LK_WARNING, "The record of this task's files names \"%s\", which it did not make: ignored",
               path);

  const auto completed = [&](const std::string& target) {
    ILogEventPtr event;
    if (log.AddLog(event, Tlog_kind::LK_INFO, "conversion already completed during previous session.")) {
      event->Setfile_uri(target);
      event->commit();
    }
    if (const auto repo = host_.run_owner()) repo->reserve_target(id, target);
    return ts_completed;
  };
  struct stat st {};
  if (!out.target.empty() && own_file(out.target, st) && same_identity(st, out.target_device, out.target_inode) &&
      static_cast<int64_t>(st.st_size) == out.target_size && mtime_ns(st) == out.target_mtime_ns)
    return completed(out.target);
  // Ended between the move and its record: the target is the very file
  // moved (a record of an older version names the working output's).
  const bool moved_there =
      !out.moving_to.empty() && own_file(out.moving_to, st) &&
      (out.moving_inode != 0 ? same_identity(st, out.moving_device, out.moving_inode)
                             : out.converted && same_identity(st, out.working_device, out.working_inode));
  if (moved_there) {
    record_target(out.moving_to);
    return completed(out.moving_to);
  }

  const bool working = own_file(out.working, st) && same_identity(st, out.working_device, out.working_inode);
  if (working && out.converted) {
    log.AddLog(Tlog_kind::LK_INFO, "The converted file was not moved to its target: it waits as \"%s\"", out.working);
    return ts_converted;
  }
  if (!out.working.empty() && !out.converted) {
    // That run may not have ended: an FFmpeg of the earlier session could
    // still write it.
    std::unique_lock lock(Fmrew);
    Fearlier_device = out.working_device;
    Fearlier_inode = out.working_inode;
  }
  if (working) {
    remove_working_output(false);
    log.AddLog(Tlog_kind::LK_INFO, "The unfinished output of an earlier conversion was removed: \"%s\"", out.working);
  }
  const std::string target = final_path_of(settings);
  if (zuv::TPath::FileExists(target, false) && !is_source_file(inputs.source, target))
    log.AddLog(Tlog_kind::LK_INFO, "The file at \"%s\" is not the output of this task: it is to be converted again",
               target);
  else if (!out.target.empty())
    log.AddLog(Tlog_kind::LK_INFO, "The output of this task is no longer at \"%s\": it is to be converted again",
               out.target);
  return ts_ready;
}

bool TConversionRun::may_start(std::string& wait_reason) {
  int64_t device, inode;
  {
    std::shared_lock lock(Fmrew);
    device = Fearlier_device;
    inode = Fearlier_inode;
  }
  if (inode == 0) return true;
  if (zuv::platform::file_held_open(device, inode)) {
    wait_reason = zuv::translate("Waiting for the FFmpeg of an earlier session to end ...");
    return false;
  }
  std::unique_lock lock(Fmrew);
  if (Fearlier_inode == inode) Fearlier_device = Fearlier_inode = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Finalisation

zuv::TResult TConversionRun::start_finalize(const TConversionInputs& inputs) {
  constexpr std::string_view kFinalise = "be finalised";
  // Again after a failure, while the converted file waits under its
  // working name (the user gave the question up, say).
  const bool kept = working_output_intact();
  bool converted_kept = false;
  std::string working;
  {
    std::unique_lock lock(Fmrew);
    converted_kept = Foutput.converted && kept;
    working = Foutput.working;
    Fasking = false;
  }
  const TTaskChange first{
      .to = ts_finalising, .from = TTaskStates{ts_converted}, .failure = TTaskChange::EFailure::clear, .notify = false};
  const TTaskChange again{
      .to = ts_finalising, .from = TTaskStates{ts_finalise_failed}, .failure = TTaskChange::EFailure::clear};
  zuv::TResult started = host_.command_change(first, kFinalise);
  if (!started.ok() && converted_kept) started = host_.command_change(again, kFinalise);
  if (!started.ok()) {
    // After a failure the file under the working name is what is missing.
    if (!converted_kept && host_.task_status().state == ts_finalise_failed)
      return zuv::TResult::failure(
          zuv::translate_fmt("Cannot finalise again: the converted file \"%s\" is gone or was replaced",
                             zuv::TPath::ExtractFileName(working.empty() ? inputs.working_output : working)),
          ENOENT);
    return started;
  }
  // The thread holds the task while it lasts.
  Fthreads.start([this, inputs, task = host_.hold_task()] { finalize_conversion(inputs); });
  return zuv::TResult::success();
}

void TConversionRun::finalize_conversion(const TConversionInputs& inputs) {
  bool pending = false;
  zuv::TResult done;
  std::string details;
  // Whatever ends the finalisation ends it: an exception too leaves the
  // task failed with its reason, never finalising.
  try {
    done = finalise_working_output(inputs, pending, details);
  } catch (...) {
    pending = false;
    details.clear();
    done = zuv::TResult::failure(zuv::format("The converted file could not be finalised: %s", caught_reason()));
  }
  if (pending) return;
  // The reason of the failure is the one the task's row shows.
  TTaskChange change = completed_change();
  if (!done.ok()) {
    change.to = ts_finalise_failed;
    change.note.reset();
    change.failure = TTaskChange::EFailure::set;
    change.report = failure_report(ETaskStep::step_finalisation, Tlog_kind::LK_ERROR, "%s", done.reason());
    if (!details.empty()) change.report.details = task_log_line(Tlog_kind::LK_INFO, "%s", details);
  }
  if (!host_.change_status(change) || done.ok()) return;
  if (const auto repo = host_.run_owner()) repo->release_target(inputs.id);
}

TTaskChange TConversionRun::completed_change() {
  TTaskChange change{.to = ts_completed};
  std::shared_lock lock(Fmrew);
  change.note = Fcompleted_note;
  return change;
}

zuv::TResult TConversionRun::finalise_working_output(const TConversionInputs& inputs, bool& pending,
                                                     std::string& details) {
  zuv::IObjectWithLog& log = host_.task_log();
  const TFFconv_settings& settings = inputs.settings;
  const TMedia_source& source = inputs.source;
  const std::string& working = inputs.working_output;
  const std::string& id = inputs.id;
  const auto repo = host_.run_owner();
  const std::string& first_target = inputs.target;
  std::string target = first_target;
  // The settings as the task holds them: they follow each name given.
  TFFconv_settings named = settings;
  const auto name_target = [&](const TTargetName& name) {
    host_.name_target(name);
    named.final_folder = name.folder;
    named.final_name = name.name;
  };
  const auto ask = [&](const std::string& asked_target) {
    ask_target_choice(working, asked_target);
    pending = true;
    return zuv::TResult::success();
  };

  // Told of what the user knows, the source and the target; the file under
  // its working name is the log's.
  if (!zuv::TFile::Exists(working, false)) {
    details = zuv::format("The converted file \"%s\" is missing", working);
    return zuv::TResult::failure(zuv::format("The video converted from \"%s\" is missing: it cannot be saved as \"%s\"",
                                             source_name_of(source), first_target),
                                 ENOENT);
  }
  if (!working_output_intact()) {
    details = zuv::format("The working output \"%s\" is not the file the conversion wrote", working);
    return zuv::TResult::failure(zuv::format(
        "The video converted from \"%s\" was replaced after the conversion: it is not saved as \"%s\"",
        source_name_of(source), first_target));
  }

  zuv::TDateTime created = 0, accessed = 0, written = 0, changed = 0;
  bool have_dates = false;
  if (settings.keep_source_datetime && !source.medias.empty())
    have_dates = zuv::TPath::GetDateTimeInfo(source.medias.front(), created, accessed, written, changed, true, true);

  // Held for this task: another task's finalisation takes another name.
  auto hold = [&](const std::string& path) { return !repo || repo->reserve_target(id, path); };
  // A file of any task's source is never the target.
  auto is_source = [&](const std::string& path) { return is_a_tasks_source(source, repo, path); };
  bool have_mode = false;
  eoverwrite_mode mode = eoverwrite_mode::ask;
  bool renamed = false;  // the settings must follow the name written
  bool stopped = false;  // by the test hook, right after the move
  bool not_ours = false;  // replacing the file at the target was refused
  zuv::TResult moved;
  // A name taken between the look and the move is looked at again: another
  // name is used, or the present file replaced, as the mode says.
  for (int attempt = 0;; ++attempt) {
    bool replace = false;  // an existing target is replaced by the move
    const bool source_file = is_source(target);
    const bool other_task = !source_file && !hold(target);
    if (source_file || other_task || occupied(target)) {
      if (!have_mode) {
        TPelloraSettings program;
        if (repo && read_settings(program, repo->settings_store())) mode = program.output_overwrite;
        have_mode = true;
      }
      eoverwrite_mode used = mode;
      if (source_file) {
        log.AddLog(Tlog_kind::LK_WARNING, "target file is a source file: a new name is used to keep the source");
        used = eoverwrite_mode::rename;
      } else if (other_task) {
        log.AddLog(Tlog_kind::LK_WARNING, "target file is the output of another conversion: a new name is used");
        used = eoverwrite_mode::rename;
      } else if (used == eoverwrite_mode::always && (not_ours || another_users_in_sticky_folder(target))) {
        log.AddLog(Tlog_kind::LK_WARNING, "target file belongs to another user in a shared folder: a new name is used");
        used = eoverwrite_mode::rename;
      }
      switch (used) {
        case eoverwrite_mode::always:
          log.AddLog(Tlog_kind::LK_WARNING, "target file already exist: it has been automatically deleted");
          replace = true;
          break;
        case eoverwrite_mode::rename:
          // The next name that is neither on disk nor held by another task.
          do {
            target = next_numbered_target(target);
          } while (occupied(target) || is_source(target) || !hold(target));
          renamed = true;
          if (!source_file && !other_task && used == mode)
            log.AddLog(Tlog_kind::LK_WARNING,
                       "target file automatically renamed to avoid overwrite of an existing file");
          break;
        case eoverwrite_mode::ask:
          return ask(target);
      }
    }

    // The name chosen is saved before the move: a restart never takes the
    // file at the name the settings held for this task's output.
    if (renamed) {
      name_target(target_of(target));
      // A failed save is logged on the task; the output record still names
      // the target, so a restart finds the file.
      if (!host_.save_task_settings().ok())
        log.AddLog(Tlog_kind::LK_WARNING, "The settings still name the target before the rename: %s", first_target);
    }
    // A free target is taken only while it stays free; an existing one is
    // replaced in one step.
    moved = move_recorded(working, target, replace, stopped);
    if (moved.ok()) break;
    if (attempt >= 15) break;
    // Another user's file in a sticky folder (EPERM): the next free name.
    if (replace && (moved.error_code() == EPERM || moved.error_code() == EACCES) && !not_ours) {
      not_ours = true;
      continue;
    }
    if (moved.error_code() != EEXIST || replace) break;
  }
  if (!moved.ok()) {
    // Told where the user looks; the user then decides where the file goes.
    log.AddLog(Tlog_kind::LK_ERROR, "The converted file cannot be moved to its target: %s", moved.reason());
    if (renamed) {
      name_target({settings.final_folder, settings.final_name});
      // A failed save is logged on the task; the record names no move.
      if (!host_.save_task_settings().ok())
        log.AddLog(Tlog_kind::LK_WARNING, "The settings still name the renamed target: %s", target);
    }
    return ask(first_target);
  }
  if (stopped) {
    pending = true;
    return zuv::TResult::success();
  }

  if (have_dates) {
    if (zuv::TPath::SetDateTimeInfo(target, nullptr, &accessed, &written, nullptr, true, true))
      log.AddLog(Tlog_kind::LK_INFO, "Target date/time has been set to match source data/time");
    else
      log.AddLog(Tlog_kind::LK_WARNING, "Impossible to set target date/time");
  }
  // Completed only under the name the task shows and keeps: the file there
  // is the one moved.
  const std::string shown = final_path_of(named);
  struct stat at {}, put {};
  if (!regular_file(shown, at) || !regular_file(target, put) || at.st_dev != put.st_dev || at.st_ino != put.st_ino)
    return zuv::TResult::failure(
        zuv::format("The converted file was saved as \"%s\", not under the name the task gives it, \"%s\"", target,
                    shown));
  // Recorded before the task says completed: a restart knows the file by
  // its identity, not by a name anyone may hold.
  record_target(target);
  log.AddLog(Tlog_kind::LK_INFO, "Conversion task completed with success");
  return zuv::TResult::success();
}

zuv::TResult TConversionRun::move_recorded(const std::string& from, const std::string& to, bool replace,
                                           bool& stopped) {
  stopped = false;
  struct stat moving {};
  if (!regular_file(from, moving))
    return zuv::TResult::failure(zuv::format("The finished file \"%s\" is missing", from), ENOENT);
  record_move(to, &moving);
  zuv::TResult moved = replace ? zuv::TFile::Rename(from, to) : zuv::TFile::RenameNoReplace(from, to);
  if (moved.error_code() == EXDEV && !replace && !occupied(to)) moved = zuv::TFile::Rename(from, to);
  if (!moved.ok()) {
    record_move({});
    return moved;
  }
  TFinalisationHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  stopped = hook && !hook(to);
  return moved;
}

void TConversionRun::ask_target_choice(const std::string& working_path, const std::string& final_path) {
  const bool finalising = host_.task_status().state == ts_finalising;
  {
    std::unique_lock lock(Fmrew);
    Fasking = finalising;
  }
  host_.ask_target(working_path, final_path);
}

void TConversionRun::resolve_finalize_conflict(const TConversionInputs& inputs, bool accepted,
                                               const std::string& chosen_path) {
  zuv::IObjectWithLog& log = host_.task_log();
  const std::string& before = inputs.target;
  const auto repo = host_.run_owner();
  if (!accepted) {
    // The converted file stays under its working name: finalising again,
    // or the next start of the program, moves it. The reason names what the
    // user knows, that the file is kept and the folder it is in; the working
    // name is the log's.
    TTaskFailureReport refused = failure_report(
        ETaskStep::step_finalisation, Tlog_kind::LK_ERROR,
        "The video converted from \"%s\" is kept in the folder \"%s\": the question about its target \"%s\" "
        "was given up",
        source_name_of(inputs.source), zuv::TPath::ExtractDirectory(inputs.working_output, false), before);
    refused.details =
        task_log_line(Tlog_kind::LK_INFO, "The converted file is kept as \"%s\"", inputs.working_output);
    if (!host_.change_status(
            {.to = ts_finalise_failed, .failure = TTaskChange::EFailure::set, .report = std::move(refused)}))
      return;
    if (repo) repo->release_target(inputs.id);
    std::unique_lock lock(Fmrew);
    Fasking = false;
    return;
  }
  const bool moved_target = !chosen_path.empty() && chosen_path != before;
  TTaskChange done = completed_change();
  if (moved_target) done.target = target_of(chosen_path);
  if (!host_.change_status(done)) return;
  {
    std::unique_lock lock(Fmrew);
    Fasking = false;
  }
  const std::string written = chosen_path.empty() ? before : chosen_path;
  if (repo) repo->reserve_target(inputs.id, written);
  // The settings name the file before the record does: a restart accepts
  // only a target of the settings.
  if (moved_target && !host_.save_task_settings().ok())
    log.AddLog(Tlog_kind::LK_WARNING, "The settings still name the target before the choice: %s", before);
  record_target(written);
  log.AddLog(Tlog_kind::LK_INFO, "Finalisation conflict resolved. Final file: %s", chosen_path);
}

zuv::TResult TConversionRun::claim_finalize_answer() {
  const bool finalising = host_.task_status().state == ts_finalising;
  std::unique_lock lock(Fmrew);
  if (!finalising || !Fasking) return zuv::TResult::failure("The question about the target was answered already");
  Fasking = false;
  return zuv::TResult::success();
}

void TConversionRun::release_finalize_answer() {
  const bool finalising = host_.task_status().state == ts_finalising;
  std::unique_lock lock(Fmrew);
  if (finalising) Fasking = true;
}

zuv::TResult TConversionRun::move_finished_output(const TConversionInputs& inputs, const std::string& from,
                                                  const std::string& to, bool replace) {
  zuv::IObjectWithLog& log = host_.task_log();
  const TFFconv_settings& before = inputs.settings;
  const bool renamed = normal_path(final_path_of(before)) != normal_path(to);
  if (renamed) host_.name_target(target_of(to));
  // The settings name the file before the record does: a restart accepts
  // only a target of the settings.
  if (renamed && !host_.save_task_settings().ok())
    log.AddLog(Tlog_kind::LK_WARNING, "The settings still name the target before the choice: %s",
               final_path_of(before));
  bool stopped = false;
  const zuv::TResult moved = move_recorded(from, to, replace, stopped);
  if (stopped) return zuv::TResult::failure("The finalisation ended right after the move", ECANCELED);
  if (!moved.ok() && renamed) {
    host_.name_target({before.final_folder, before.final_name});
    if (!host_.save_task_settings().ok())
      log.AddLog(Tlog_kind::LK_WARNING, "The settings still name the target chosen: %s", to);
  }
  return moved;
}

void TConversionRun::keep_converted_output(const TConversionInputs& inputs) {
  const TFFconv_settings& settings = inputs.settings;
  TConversionOutput out;
  {
    std::shared_lock lock(Fmrew);
    out = Foutput;
  }
  if (out.working.empty() || !out.converted || !working_output_intact()) return;
  // Only this task knows the file: it takes the name "rename" would give it.
  const auto repo = host_.run_owner();
  const auto is_free = [&](const std::string& path) {
    return !occupied(path) && !is_a_tasks_source(inputs.source, repo, path) &&
           (!repo || repo->reserve_target(inputs.id, path));
  };
  std::string target = final_path_of(settings);
  zuv::TResult moved;
  for (int attempt = 0; attempt < 16; ++attempt) {
    while (!is_free(target)) target = next_numbered_target(target);
    moved = zuv::TFile::RenameNoReplace(out.working, target);
    if (moved.error_code() != EEXIST) break;
  }
  const std::string source = source_name_of(inputs.source);
  std::string body;
  if (moved.ok()) {
    {
      std::unique_lock lock(Fmrew);
      Foutput.working.clear();
      Foutput.converted = false;
    }
    tell_working_output();
    host_.task_log().AddLog(Tlog_kind::LK_INFO, "The task goes: its converted file is saved as \"%s\"", target);
    zuv::log_root_add_commit(Tlog_kind::LK_INFO, "The video converted from \"%s\" is kept as \"%s\"", source, target);
    body = zuv::translate_fmt("<div>The video converted from <b>%s</b> is kept as:</div><div>%s</div>",
                              zuv::html_escaped(source), zuv::html_escaped(target));
  } else {
    host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The converted file stays as \"%s\": %s", out.working,
                            moved.reason());
    zuv::log_root_add_commit(Tlog_kind::LK_WARNING, "The video converted from \"%s\" stays as \"%s\": %s", source,
                             out.working, moved.reason());
    body = zuv::translate_fmt("<div>The video converted from <b>%s</b> stays as:</div><div>%s</div><div>%s</div>",
                              zuv::html_escaped(source), zuv::html_escaped(out.working),
                              zuv::html_escaped(moved.reason()));
  }
  auto notification = zuv::new_notification("converted_file_kept", "TGeneralDialog");
  notification->dialog_parameters().add("title", zuv::translate("Converted file kept"));
  notification->dialog_parameters().add("body", body);
  notification->add_standard_button(zuv::mrOk, "ButtonStyleAction1ZUV", "");
  notification->set_dialog_flags(zuv::SDialogFlags{zuv::EDialogFlags::dialogflag_modal});
  zuv::notification_service()->PushNotification(notification);
}

zuv::TResult TConversionRun::set_final_name(const TConversionInputs& inputs, const std::string& name) {
  const auto repo = host_.run_owner();
  const std::string& before = inputs.target;
  const TFFconv_settings& settings = inputs.settings;
  if (name == settings.final_name) return zuv::TResult::success();
  const ETaskState state = host_.task_status().state;
  // Only a target this task completed is renamed with the name, and never
  // onto a file that is there already or that another task holds.
  std::string moved_to;
  if (state == ts_completed && zuv::TPath::FileExists(before, false) && !is_source_file(inputs.source, before)) {
    TFFconv_settings next = settings;
    next.final_name = name;
    const std::string after = final_path_of(next);
    if (after != before) moved_to = after;
  }
  host_.name_target({settings.final_folder, name});
  // Saved before the move, as the record of the move is: a restart finds
  // the file under the name the settings give it. A failed save is logged
  // on the task; the name holds until the program ends.
  if (!host_.save_task_settings().ok())
    host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The new name \"%s\" holds until the program ends", name);
  if (moved_to.empty()) return zuv::TResult::success();
  bool stopped = false;
  const zuv::TResult moved =
      repo && !repo->reserve_target(inputs.id, moved_to)
          ? zuv::TResult::failure(zuv::format("\"%s\" is the target of another conversion", moved_to), EEXIST)
          : move_recorded(before, moved_to, false, stopped);
  if (stopped) return zuv::TResult::success();
  if (!moved.ok()) {
    if (repo) repo->reserve_target(inputs.id, before);
    host_.name_target({settings.final_folder, settings.final_name});
    if (!host_.save_task_settings().ok())
      host_.task_log().AddLog(Tlog_kind::LK_WARNING, "The settings still name the new name \"%s\"", name);
    const zuv::TResult refused = moved.with_context("The target file cannot be renamed");
    host_.task_log().AddLog(Tlog_kind::LK_WARNING, "%s", refused.reason());
    return refused;
  }
  record_target(moved_to);
  return zuv::TResult::success();
}

// ---------------------------------------------------------------------------
// The user's decision about a target that is taken or could not be written.

namespace {

// Moves the finished output to `path` in one rename (replacing a file there
// only with `replace`), unless `path` is a file of a task's source or
// another task's target; with `answer`, the task's run moves it. A failure
// is logged: in the task's log when there is a task, else in the program's.
zuv::TResult move_conflicting_output(TTargetConflict& conflict, const std::string& path, bool replace,
                                     const TConflictAnswer* answer) {
  if (path.empty()) return zuv::TResult::failure("No target was chosen");
  zuv::TResult moved;
  const auto repo = task_owner(conflict.task);
  if (conflict.task && is_a_tasks_source(conflict.task, path))
    moved = zuv::TResult::failure(zuv::format("The file %s is a source of a conversion: not replaced", path));
  else if (repo && !repo->reserve_target(conflict.task->hash(), path))
    moved = zuv::TResult::failure(zuv::format("The file %s is the target of another conversion: not replaced", path));
  else if (answer)
    moved = answer->move(conflict.working, path, replace);
  else
    moved = replace ? zuv::TFile::Rename(conflict.working, path) : zuv::TFile::RenameNoReplace(conflict.working, path);
  // Ended by the test hook right after the move, as a program killed then.
  if (moved.error_code() == ECANCELED) return moved;
  if (!moved.ok()) {
    if (const auto log = std::dynamic_pointer_cast<zuv::IObjectWithLog>(conflict.task))
      log->AddLog(Tlog_kind::LK_WARNING, "%s", moved.reason());
    else
      zuv::log_root_add_commit(Tlog_kind::LK_WARNING, "%s", moved.reason());
    return moved;
  }
  if (path == conflict.reserved) conflict.reserved.clear();
  return moved;
}

// The next free name after `name` for the conflict's output: on no file,
// not a source of a task, and held for the task among the repository's
// targets (no file holds it: a program ended meanwhile leaves nothing).
std::string next_free_name(TTargetConflict& conflict, std::string name) {
  const auto repo = task_owner(conflict.task);
  do {
    name = next_numbered_target(name);
  } while (occupied(name) || (conflict.task && is_a_tasks_source(conflict.task, name)) ||
           (repo && !repo->reserve_target(conflict.task->hash(), name)));
  if (repo) conflict.reserved = name;
  return name;
}

}  // namespace

TTargetConflict open_target_conflict(const Pconversion_task& task, const std::string& working,
                                     const std::string& target, bool answers_task) {
  TTargetConflict conflict;
  conflict.task = task;
  conflict.answers_task = answers_task;
  conflict.working = working;
  conflict.target = target;
  // A link at the name is there too (the move would replace it).
  struct stat at {};
  conflict.target_exists = !target.empty() && ::lstat(target.c_str(), &at) == 0 && !S_ISDIR(at.st_mode);
  conflict.new_name = conflict.target_exists ? next_free_name(conflict, target) : target;
  return conflict;
}

zuv::TResult resolve_target_conflict(TTargetConflict& conflict, ETargetChoice choice, const std::string& chosen) {
  // The task's run carries out an answer to its own question.
  if (conflict.task && conflict.answers_task) return conflict.task->answer_target_conflict(conflict, choice, chosen);
  return carry_out_choice(conflict, choice, chosen, nullptr);
}

zuv::TResult carry_out_choice(TTargetConflict& conflict, ETargetChoice choice, const std::string& chosen,
                              const TConflictAnswer* answer) {
  if (conflict.decided) return zuv::TResult::failure("The question was answered already");
  std::string final_path;
  switch (choice) {
    case ETargetChoice::target_new_name: final_path = conflict.new_name; break;
    case ETargetChoice::target_overwrite: final_path = conflict.target; break;
    case ETargetChoice::target_chosen:
      if (chosen.empty()) return zuv::TResult::failure("No target was chosen");
      final_path = chosen;
      break;
    case ETargetChoice::target_give_up: break;
  }
  // The first answer holds: the task is claimed before anything moves.
  if (answer) {
    const zuv::TResult claimed = answer->claim();
    if (!claimed.ok()) {
      if (const auto log = std::dynamic_pointer_cast<zuv::IObjectWithLog>(conflict.task))
        log->AddLog(Tlog_kind::LK_WARNING, "%s", claimed.reason());
      return claimed;
    }
  }
  // The working output itself stays where it is.
  if (choice != ETargetChoice::target_give_up && !is_same_file(final_path, conflict.working)) {
    // The new name offered is taken only while it is free: a file that
    // took it meanwhile gives the next free one.
    const bool new_name = choice == ETargetChoice::target_new_name && conflict.target_exists;
    zuv::TResult moved = move_conflicting_output(conflict, final_path, !new_name, answer);
    for (int attempt = 0; new_name && moved.error_code() == EEXIST && attempt < 15; ++attempt) {
      final_path = conflict.new_name = next_free_name(conflict, final_path);
      moved = move_conflicting_output(conflict, final_path, false, answer);
    }
    if (!moved.ok()) {
      if (answer && moved.error_code() != ECANCELED) answer->release();
      return moved;
    }
  }
  conflict.decided = true;
  conflict.final_path = final_path;
  close_target_conflict(conflict);
  const bool accepted = choice != ETargetChoice::target_give_up;
  if (answer) answer->resolve(accepted, accepted ? final_path : conflict.new_name);
  return zuv::TResult::success();
}

zuv::TResult TConversionRun::answer_target_conflict(const std::function<TConversionInputs()>& inputs,
                                                    TTargetConflict& conflict, ETargetChoice choice,
                                                    const std::string& chosen) {
  const TConflictAnswer answer{
      [this] { return claim_finalize_answer(); },
      [&](const std::string& from, const std::string& to, bool replace) {
        return move_finished_output(inputs(), from, to, replace);
      },
      [this] { release_finalize_answer(); },
      [&](bool accepted, const std::string& path) { resolve_finalize_conflict(inputs(), accepted, path); }};
  return carry_out_choice(conflict, choice, chosen, &answer);
}

void close_target_conflict(TTargetConflict& conflict) {
  // The name was held among the repository's targets, never by a file: the
  // task's next answer or failure sets its hold.
  conflict.reserved.clear();
}

}  // namespace pellora
