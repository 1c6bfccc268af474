#include "tessaro_app/v1/tessaro_source_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/files/path_utils.h"
#include "core/platform/errors.h"
#include "core/platform/fs_info.h"
#include "core/text/format.h"

namespace pellora {

namespace {

int64_t time_ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

TSourceFileIdentity identity_of(const struct stat& st, bool with_contents) {
  TSourceFileIdentity identity{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), 0, 0, 0};
  if (with_contents) {
    identity.size = static_cast<int64_t>(st.st_size);
    identity.mtime_ns = time_ns(st.st_mtim);
    identity.ctime_ns = time_ns(st.st_ctim);
  }
  return identity;
}

// Whether a file system of this device number is mounted now.
bool device_mounted(int64_t device) {
  for (const zuv::platform::TMountEntry& entry : zuv::platform::parse_mountinfo(zuv::platform::read_mountinfo()))
    if (static_cast<int64_t>(makedev(entry.major, entry.minor)) == device) return true;
  return false;
}

// Whether `now` is the file `recorded` names: its device and inode, or, once
// the recorded device is mounted no more (a stick taken out and put back,
// its file system given another number), its inode on the device it lies on
// now. `recorded` then takes the new device, for the comparison of the rest.
bool same_file_again(const TSourceFileIdentity& now, TSourceFileIdentity& recorded) {
  if (now.same_file(recorded)) return true;
  if (now.inode != recorded.inode || device_mounted(recorded.device)) return false;
  recorded.device = now.device;
  return true;
}

// What `path` names now, links followed: device and inode; zero when nothing.
TSourceFileIdentity named_now(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? identity_of(st, false) : TSourceFileIdentity{};
}

bool is_bluray(const TMedia_source& source) { return source.source_type == eMediaSourceType::media_source_bluray; }

std::string folder_of(const std::string& path) {
  const std::string folder = zuv::TPath::ExtractDirectory(path, false);
  return folder.empty() ? std::string(".") : folder;
}

std::string in_folder(const std::string& folder, const std::string& name) {
  return (folder.empty() || folder.back() == '/' ? folder : folder + "/") + name;
}

// The folder a file of the source must lie in once its links are followed:
// the folder the program found it in (a DVD title's files: the DVD's
// folder); empty for the file the user named.
std::string confining_folder(const TMedia_source& source, const std::string& path) {
  switch (source.source_type) {
    case eMediaSourceType::media_source_dvd: return folder_of(folder_of(path));
    case eMediaSourceType::media_source_file:
    case eMediaSourceType::media_source_concat:
      return source.medias.size() > 1 || source.from_folder ? folder_of(path) : std::string();
    case eMediaSourceType::media_source_unknown:
    case eMediaSourceType::media_source_bluray: break;
  }
  return {};
}

struct TOpenedFile {
  zuv::TOwnedFd fd;
  TSourceFileIdentity identity;
};

zuv::TResult not_opened(const std::string& path, int error) {
  return zuv::TResult::failure(zuv::format("%s cannot be opened: %s", path, zuv::errno_text(error)), error);
}

zuv::TResult leads_out(const std::string& path, const std::string& folder) {
  return zuv::TResult::failure(
      zuv::format("%s leads out of the folder %s: links that lead out of it are not followed", path, folder));
}

// Whether the file or folder open at `fd` lies in the folder open at
// `folder`, wherever their paths lead now.
bool lies_in(int fd, int folder) {
  const std::string real = zuv::TPath::GetFilenameByHandle(static_cast<uint64_t>(fd));
  const std::string base = zuv::TPath::GetFilenameByHandle(static_cast<uint64_t>(folder));
  const std::string prefix = base == "/" ? base : base + "/";
  return !real.empty() && !base.empty() && real.compare(0, prefix.size(), prefix) == 0;
}

// Whether a user other than this one and root may put a name into the
// folder `st` describes: its owner is another user who may write in it, or
// anybody may.
bool others_may_write(const struct stat& st) {
  const bool foreign = st.st_uid != ::geteuid() && st.st_uid != 0;
  return (foreign && (st.st_mode & S_IWUSR) != 0) || (st.st_mode & S_IWOTH) != 0;
}

// Why the file `st` describes is not taken from the folder `dir` (empty
// when it is): a file of the user's with more names than this one, in a
// folder where another user may have made one of them (where hard links to
// others' files are not refused by the system).
std::string planted_link_refusal(const struct stat& st, int dir, const std::string& path) {
  if (st.st_uid != ::geteuid() || st.st_nlink < 2) return {};
  struct stat folder {};
  if (::fstat(dir, &folder) != 0 || !others_may_write(folder)) return {};
  return zuv::format(
      "%s is one of %d names of a file of yours in a folder another user may write in: it is not taken from there",
      path, static_cast<int32_t>(st.st_nlink));
}

// A file the program found as `name` in the folder open at `dir`, located
// without being opened (O_PATH): a link is followed only to a regular file
// that lies in the folder open at `confine` (named `confine_path` in
// messages); `path` names the file in messages.
zuv::TResultOf<TOpenedFile> locate_found_file(int dir, const std::string& name, int confine, const std::string& path,
                                              const std::string& confine_path) {
  TOpenedFile located{zuv::TOwnedFd(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)), {}};
  if (!located.fd) return not_opened(path, errno);
  struct stat st {};
  if (::fstat(located.fd.get(), &st) != 0) return zuv::TResult::os_failure("fstat", errno, path);
  if (S_ISLNK(st.st_mode)) {
    // Where the link leads now is judged on the handle that is then opened.
    located.fd.reset(::openat(dir, name.c_str(), O_PATH | O_CLOEXEC));
    if (!located.fd) return not_opened(path, errno);
    if (!lies_in(located.fd.get(), confine)) return leads_out(path, confine_path);
    if (::fstat(located.fd.get(), &st) != 0) return zuv::TResult::os_failure("fstat", errno, path);
  }
  if (!S_ISREG(st.st_mode)) return zuv::TResult::failure(zuv::format("%s is not a regular file", path));
  if (const std::string refused = planted_link_refusal(st, dir, path); !refused.empty())
    return zuv::TResult::failure(refused);
  located.identity = identity_of(st, true);
  return located;
}

// Not blocking on a pipe put in the file's place since it was examined.
constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The regular file `name` opens (a path, or the "/dev/fd/N" of a file
// located with O_PATH), opened for reading; `path` names it in messages.
zuv::TResultOf<TOpenedFile> opened_for_reading(const std::string& name, const std::string& path) {
  TOpenedFile opened{zuv::TOwnedFd(::open(name.c_str(), kRead)), {}};
  if (!opened.fd) return not_opened(path, errno);
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) return zuv::TResult::os_failure("fstat", errno, path);
  if (!S_ISREG(st.st_mode)) return zuv::TResult::failure(zuv::format("%s is not a regular file", path));
  opened.identity = identity_of(st, true);
  return opened;
}

zuv::TResultOf<TOpenedFile> open_found_file(int dir, const std::string& name, int confine, const std::string& path,
                                            const std::string& confine_path) {
  zuv::TResultOf<TOpenedFile> located = locate_found_file(dir, name, confine, path, confine_path);
  if (!located.ok()) return located.result();
  return opened_for_reading(descriptor_name(located.value().fd.get()), path);
}

// Opens one file of a source for reading, as the rules of the header say:
// by its path, a file found in `within` (empty for the file the user named).
zuv::TResultOf<TOpenedFile> open_source_file(const std::string& path, const std::string& within) {
  if (within.empty()) return opened_for_reading(path, path);
  // The file's own folder and the one it must lie in are each resolved once;
  // the file is then looked for in the one and judged against the other.
  const zuv::TOwnedFd dir(::open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return not_opened(path, errno);
  const zuv::TOwnedFd confine(::open(within.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!confine) return not_opened(within, errno);
  struct stat a {}, b {};
  const bool same = ::fstat(dir.get(), &a) == 0 && ::fstat(confine.get(), &b) == 0 && a.st_dev == b.st_dev &&
                    a.st_ino == b.st_ino;
  if (!same && !lies_in(dir.get(), confine.get())) return leads_out(path, within);
  return open_found_file(dir.get(), zuv::TPath::ExtractFileName(path), confine.get(), path, within);
}

// Opens a file of a source found in the dropped folder `folder`.
zuv::TResultOf<TOpenedFile> open_in_folder(const TSourceFolder& folder, const std::string& path) {
  const std::string name = folder.name_of(path);
  if (name.empty()) return zuv::TResult::failure(zuv::format("%s is no file of the folder %s", path, folder.path()));
  return open_found_file(folder.fd(), name, folder.fd(), path, folder.path());
}

// An entry of a folder, and its kind (st_mode, a link not followed; 0 when
// it could not be examined).
struct TListed {
  std::string name;
  mode_t mode = 0;
};

// The entries of the folder open at `dir` (O_PATH will do) in the order
// listed, "." and ".." left out; false, errno set, when it cannot be listed.
bool list_folder(int dir, std::vector<TListed>& entries) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const list = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!list) {
    const int error = errno;
    if (listed >= 0) ::close(listed);
    errno = error;
    return false;
  }
  while (const struct dirent* entry = ::readdir(list)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const mode_t mode = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode : 0;
    entries.push_back({std::move(name), mode});
  }
  ::closedir(list);
  return true;
}

std::string stream_path(const std::string& root, const std::string& name) {
  return in_folder(in_folder(root, "BDMV/STREAM"), name);
}

// The stream files of the Blu-ray folder open at `disc` (named `root`), by
// name, with what each is now; a stream that cannot be taken adds its line
// to `errors`.
struct TDiscStreams {
  std::vector<std::string> names;
  std::vector<TSourceFileIdentity> identities;
};
TDiscStreams disc_streams(int disc, const std::string& root, std::vector<std::string>& errors) {
  TDiscStreams streams;
  const int at = ::openat(disc, "BDMV/STREAM", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) {
    // A disc without streams (a disc image held) has nothing for its
    // reader to open by name.
    if (errno != ENOENT && errno != ENOTDIR)
      errors.push_back(not_opened(in_folder(root, "BDMV/STREAM"), errno).reason());
    return streams;
  }
  const zuv::TOwnedFd dir(at);
  std::vector<TListed> listed;
  if (!list_folder(at, listed)) {
    errors.push_back(not_opened(in_folder(root, "BDMV/STREAM"), errno).reason());
    return streams;
  }
  for (TListed& entry : listed)
    // Sub-folders (SSIF) hold what the reader does not read here.
    if (!S_ISDIR(entry.mode)) streams.names.push_back(std::move(entry.name));
  std::sort(streams.names.begin(), streams.names.end());
  for (const std::string& name : streams.names) {
    const zuv::TResultOf<TOpenedFile> found = locate_found_file(at, name, disc, stream_path(root, name), root);
    if (!found.ok()) errors.push_back(found.reason());
    streams.identities.push_back(found.ok() ? found.value().identity : TSourceFileIdentity{});
  }
  return streams;
}

// A Blu-ray as added: its folder held (O_PATH) with its stream files, or
// its image opened.
struct TDisc {
  zuv::TOwnedFd fd;
  TSourceFileIdentity identity;
  TDiscStreams streams;
};
bool open_disc(const std::string& root, TDisc& disc, std::vector<std::string>& errors) {
  zuv::TOwnedFd at(::open(root.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!at || ::fstat(at.get(), &st) != 0) {
    errors.push_back(zuv::format("%s cannot be examined: %s", root, zuv::errno_text(errno)));
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    zuv::TResultOf<TOpenedFile> image = opened_for_reading(descriptor_name(at.get()), root);
    if (!image.ok()) {
      errors.push_back(image.reason());
      return false;
    }
    disc.fd = std::move(image.value().fd);
    disc.identity = image.value().identity;
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    errors.push_back(zuv::format("%s is neither a folder nor a disc image", root));
    return false;
  }
  const size_t before = errors.size();
  disc.streams = disc_streams(at.get(), root, errors);
  disc.fd = std::move(at);
  disc.identity = identity_of(st, false);
  return errors.size() == before;
}

zuv::TResult replaced(const std::string& path) {
  return zuv::TResult::failure(zuv::format("%s was replaced since it was added: add it again", path));
}

// How `now` differs from `recorded`, a file of `path`: success when it is
// the same file (same_file_again), unchanged.
zuv::TResult compared(const TSourceFileIdentity& now, TSourceFileIdentity recorded, const std::string& path) {
  if (!same_file_again(now, recorded)) return replaced(path);
  if (!now.matches(recorded))
    return zuv::TResult::failure(zuv::format("%s was changed since it was added: add it again", path));
  return zuv::TResult::success();
}

// The components of a path, without empty ones and ".".
std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  return parts;
}

// The text of the link open (O_PATH | O_NOFOLLOW) at `fd`; empty, errno set,
// when it cannot be read.
std::string link_text(int fd) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

std::string descriptor_name(int fd) { return "/dev/fd/" + std::to_string(fd); }

std::string named_as(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos;) {
    const size_t end = at + from.size();
    if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
      at = text.find(from, end);
      continue;
    }
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
  return text;
}

std::string TSourceNames::shown(std::string text) const {
  for (const auto& [name, shown_name] : names) text = named_as(std::move(text), name, shown_name);
  return text;
}

zuv::TResultOf<std::string> TSourceInput::add_list(const std::string& text, const std::string& shown) {
  const int fd = ::memfd_create("pellora-list", MFD_CLOEXEC);
  if (fd < 0) return zuv::TResult::os_failure("memfd_create", errno);
  zuv::TOwnedFd list(fd);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return zuv::TResult::os_failure("write", n < 0 ? errno : EIO, "a list of the source's files");
    done += static_cast<size_t>(n);
  }
  std::string name = descriptor_name(fd);
  names.names.emplace_back(name, shown);
  files.push_back(std::move(list));
  return name;
}

void TSourceInput::hand_to(zuv::IRunApp& app) {
  for (zuv::TOwnedFd& file : files) app.pass_descriptor(std::move(file));
  files.clear();
}

// --- A dropped folder

std::shared_ptr<const TSourceFolder> TSourceFolder::hold(const std::string& path, TRefusal& refusal) {
  refusal = {};
  const uid_t me = ::geteuid();
  const bool absolute = !path.empty() && path.front() == '/';
  zuv::TOwnedFd at(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) {
    refusal.error = errno;
    return nullptr;
  }
  // The way as walked so far, for naming a link on it.
  std::string walked = absolute ? "/" : "";
  std::vector<std::string> rest = path_parts(path);
  std::reverse(rest.begin(), rest.end());  // the next part last
  int32_t links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    zuv::TOwnedFd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!next || ::fstat(next.get(), &st) != 0) {
      refusal.error = errno;
      return nullptr;
    }
    const std::string here = walked.empty() ? name : in_folder(walked, name);
    if (S_ISLNK(st.st_mode)) {
      // Another user could point their link elsewhere at any moment.
      if (st.st_uid != me && st.st_uid != 0) {
        refusal.foreign_link = here;
        return nullptr;
      }
      const std::string target = link_text(next.get());
      if (target.empty() || ++links > 40) {
        refusal.error = target.empty() ? (errno != 0 ? errno : ENOENT) : ELOOP;
        return nullptr;
      }
      std::vector<std::string> parts = path_parts(target);
      rest.insert(rest.end(), parts.rbegin(), parts.rend());
      if (target.front() == '/') {
        at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at) {
          refusal.error = errno;
          return nullptr;
        }
        walked = "/";
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      refusal.error = ENOTDIR;
      return nullptr;
    }
    at = std::move(next);
    if (name == "..") {
      const size_t slash = walked.rfind('/');
      walked = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : walked.substr(0, slash);
    } else {
      walked = here;
    }
  }
  std::string shown = path;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return std::make_shared<const TSourceFolder>(std::move(shown), std::move(at));
}

std::vector<TSourceFolder::TEntry> TSourceFolder::files() const {
  std::vector<TEntry> entries;
  std::vector<TListed> listed;
  if (!list_folder(fd_.get(), listed)) return entries;
  for (TListed& entry : listed) {
    if (S_ISREG(entry.mode)) {
      entries.push_back({std::move(entry.name), false});
    } else if (S_ISLNK(entry.mode)) {
      // Where the link leads now; a link to no file is no file.
      const zuv::TOwnedFd to(::openat(fd_.get(), entry.name.c_str(), O_PATH | O_CLOEXEC));
      struct stat target {};
      if (!to || ::fstat(to.get(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
      entries.push_back({std::move(entry.name), !lies_in(to.get(), fd_.get())});
    }
  }
  return entries;
}

std::string TSourceFolder::reach(const std::string& name) const {
  const std::string folder = descriptor_name(fd_.get());
  return name.empty() ? folder : folder + "/" + name;
}

std::string TSourceFolder::shown(const std::string& reached) const {
  const std::string folder = reach("");
  if (reached == folder) return path_;
  if (reached.size() > folder.size() && reached.compare(0, folder.size(), folder) == 0 && reached[folder.size()] == '/')
    return in_folder(path_, reached.substr(folder.size() + 1));
  return reached;
}

std::string TSourceFolder::name_of(const std::string& path) const {
  const std::string prefix = in_folder(path_, "");
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return {};
  std::string name = path.substr(prefix.size());
  return name.find('/') == std::string::npos ? name : std::string();
}

// --- The files of a source

bool TSourceFiles::open(const TMedia_source& source, std::vector<std::string>& errors) {
  std::vector<zuv::TOwnedFd> files;
  std::vector<TSourceFileIdentity> identities;
  std::vector<std::string> streams;
  bool taken = true;
  if (is_bluray(source)) {
    TDisc disc;
    taken = open_disc(media_source_first_file(source), disc, errors);
    files.push_back(std::move(disc.fd));
    identities.push_back(disc.identity);
    identities.insert(identities.end(), disc.streams.identities.begin(), disc.streams.identities.end());
    streams = std::move(disc.streams.names);
  } else {
    const std::shared_ptr<const TSourceFolder> folder = source.folder.lock();
    for (const std::string& path : source.medias) {
      zuv::TResultOf<TOpenedFile> opened =
          folder ? open_in_folder(*folder, path) : open_source_file(path, confining_folder(source, path));
      if (!opened.ok()) {
        errors.push_back(opened.reason());
        taken = false;
        continue;
      }
      identities.push_back(opened.value().identity);
      files.push_back(std::move(opened.value().fd));
    }
  }
  std::unique_lock lock(mutex_);
  source_ = source;
  source_.folder.reset();
  restored_ = closed_ = false;
  files_.clear();
  identities_.clear();
  streams_.clear();
  if (!taken) return false;
  files_ = std::move(files);
  identities_ = std::move(identities);
  streams_ = std::move(streams);
  return true;
}

void TSourceFiles::restore(const TMedia_source& source, std::vector<TSourceFileIdentity> identities) {
  std::unique_lock lock(mutex_);
  source_ = source;
  source_.folder.reset();
  files_.clear();
  streams_.clear();
  identities_ = std::move(identities);
  restored_ = true;
  closed_ = false;
}

std::vector<TSourceFileIdentity> TSourceFiles::identities() const {
  std::shared_lock lock(mutex_);
  return identities_;
}

zuv::TResult TSourceFiles::open_restored() {
  const bool recorded = !identities_.empty();
  if (is_bluray(source_)) {
    const std::string root = media_source_first_file(source_);
    TDisc disc;
    std::vector<std::string> errors;
    if (!open_disc(root, disc, errors)) return zuv::TResult::failure(errors.front());
    std::vector<TSourceFileIdentity> found = {disc.identity};
    found.insert(found.end(), disc.streams.identities.begin(), disc.streams.identities.end());
    if (recorded) {
      const zuv::TResult same = compared(disc.identity, identities_.front(), root);
      if (!same.ok()) return same;
      // A record of an earlier version holds the folder alone. Streams are
      // recorded in the order of their names: one found beyond them is new,
      // and one recorded beyond those found is gone.
      for (size_t i = 1; identities_.size() > 1 && i < std::max(found.size(), identities_.size()); ++i) {
        if (i >= found.size()) return replaced(root);
        const std::string stream = stream_path(root, disc.streams.names[i - 1]);
        if (i >= identities_.size()) return replaced(stream);
        const zuv::TResult same = compared(found[i], identities_[i], stream);
        if (!same.ok()) return same;
      }
    }
    files_.clear();
    files_.push_back(std::move(disc.fd));
    identities_ = std::move(found);
    streams_ = std::move(disc.streams.names);
    restored_ = false;
    return zuv::TResult::success();
  }
  if (recorded && identities_.size() != source_.medias.size()) return replaced(media_source_first_file(source_));
  std::vector<zuv::TOwnedFd> files;
  std::vector<TSourceFileIdentity> found;
  for (size_t i = 0; i < source_.medias.size(); ++i) {
    const std::string& path = source_.medias[i];
    zuv::TResultOf<TOpenedFile> opened = open_source_file(path, confining_folder(source_, path));
    if (!opened.ok()) return opened.result();
    const TSourceFileIdentity& now = opened.value().identity;
    if (recorded) {
      const zuv::TResult same = compared(now, identities_[i], path);
      if (!same.ok()) return same;
    }
    found.push_back(now);
    files.push_back(std::move(opened.value().fd));
  }
  files_ = std::move(files);
  identities_ = std::move(found);
  restored_ = false;
  return zuv::TResult::success();
}

zuv::TResult TSourceFiles::disc_unchanged() const {
  const std::string root = media_source_first_file(source_);
  std::vector<std::string> errors;
  const TDiscStreams now = disc_streams(files_.front().get(), root, errors);
  if (!errors.empty()) return zuv::TResult::failure(errors.front());
  for (size_t i = 0; i < std::max(now.names.size(), streams_.size()); ++i) {
    // A stream gone, or one that was not there: named by the first name
    // that differs.
    if (i >= now.names.size() || i >= streams_.size() || now.names[i] != streams_[i])
      return replaced(stream_path(root, i < streams_.size() ? streams_[i] : now.names[i]));
    const zuv::TResult same = compared(now.identities[i], identities_[i + 1], stream_path(root, streams_[i]));
    if (!same.ok()) return same;
  }
  return zuv::TResult::success();
}

zuv::TResultOf<std::vector<zuv::TOwnedFd>> TSourceFiles::copies(bool* opened) {
  std::unique_lock lock(mutex_);
  if (opened) *opened = false;
  if (closed_) return zuv::TResult::failure("The files of the source were let go with its task");
  const bool reopening = restored_;
  if (reopening) {
    const zuv::TResult reopened = open_restored();
    if (!reopened.ok()) return reopened;
    if (opened) *opened = !files_.empty();
  }
  const size_t expected = is_bluray(source_) ? 1 : source_.medias.size();
  if (files_.size() != expected) return zuv::TResult::failure("The files of the source are not open");
  if (is_bluray(source_) && !reopening && identities_.size() == streams_.size() + 1) {
    // The disc's reader opens its streams by their names in the folder;
    // a disc opened again just now had them compared as it was opened.
    const zuv::TResult unchanged = disc_unchanged();
    if (!unchanged.ok()) return unchanged;
  }
  std::vector<zuv::TOwnedFd> copies;
  for (const zuv::TOwnedFd& file : files_) {
    // Above the standard handles, which a run never passes on.
    const int copy = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return zuv::TResult::os_failure("fcntl", errno, "a copy of a source file's descriptor");
    copies.emplace_back(copy);
  }
  return copies;
}

TSourceSnapshot TSourceFiles::snapshot() const {
  std::shared_lock lock(mutex_);
  TSourceSnapshot snap;
  const auto held = [](const zuv::TOwnedFd& file) {
    struct stat st {};
    return ::fstat(file.get(), &st) == 0 ? identity_of(st, S_ISREG(st.st_mode)) : TSourceFileIdentity{};
  };
  if (is_bluray(source_)) {
    const std::string root = media_source_first_file(source_);
    snap.named.push_back(named_now(root));
    if (restored_ || files_.empty()) return snap;
    snap.held.push_back(held(files_.front()));
    std::vector<std::string> errors;
    const TDiscStreams now = disc_streams(files_.front().get(), root, errors);
    // By the names added: a stream gone or led out of the disc reads as none.
    for (const std::string& name : streams_) {
      const auto it = std::find(now.names.begin(), now.names.end(), name);
      snap.held.push_back(it == now.names.end() ? TSourceFileIdentity{}
                                                : now.identities[static_cast<size_t>(it - now.names.begin())]);
    }
    return snap;
  }
  if (restored_ || files_.size() != source_.medias.size()) return snap;
  for (size_t i = 0; i < files_.size(); ++i) {
    snap.held.push_back(held(files_[i]));
    snap.named.push_back(named_now(source_.medias[i]));
  }
  return snap;
}

std::string TSourceFiles::changed_since(const TSourceSnapshot& before) const {
  const TSourceSnapshot now = snapshot();
  std::shared_lock lock(mutex_);
  std::vector<std::string> paths =
      is_bluray(source_) ? std::vector<std::string>{media_source_first_file(source_)} : source_.medias;
  if (is_bluray(source_))
    for (const std::string& name : streams_) paths.push_back(stream_path(paths.front(), name));
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto differs = [i](const std::vector<TSourceFileIdentity>& a, const std::vector<TSourceFileIdentity>& b) {
      return (a.size() > i) != (b.size() > i) || (a.size() > i && !(a[i] == b[i]));
    };
    if (differs(before.held, now.held) || differs(before.named, now.named)) return paths[i];
    // A stream the disc's reader opened by its name: what was added.
    if (is_bluray(source_) && i > 0 && i < identities_.size() && now.held.size() > i &&
        !now.held[i].matches(identities_[i]))
      return paths[i];
  }
  return {};
}

std::vector<std::string> TSourceFiles::held() const {
  std::shared_lock lock(mutex_);
  if (restored_ || closed_ || files_.size() != source_.medias.size()) return {};
  return source_.medias;
}

bool TSourceFiles::let_go() {
  std::unique_lock lock(mutex_);
  if (closed_ || restored_ || files_.empty()) return false;
  files_.clear();
  restored_ = true;
  return true;
}

void TSourceFiles::close() {
  std::unique_lock lock(mutex_);
  files_.clear();
  closed_ = true;
}

}  // namespace pellora
