#include "tessaro_app/v1/tessaro_source_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Opens one file of a source for reading, as the rules of the header say.
zuv::TResultOf<TOpenedFile> open_source_file(const std::string& path, const std::string& within) {
  // Not blocking on a pipe put in the file's place since it was examined.
  constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  if (within.empty()) {
    fd = ::open(path.c_str(), kRead);
    if (fd < 0) return not_opened(path, errno);
  } else {
    // Where the file lies, whatever led there, is looked at on a handle
    // that does not open it; only a file in the folder is then opened,
    // through that very handle.
    const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0) return not_opened(path, errno);
    const zuv::TOwnedFd located(at);
    const std::string real = zuv::TPath::GetFilenameByHandle(static_cast<uint64_t>(at));
    const std::string folder = zuv::platform::real_path(within);
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (real.empty() || folder.empty() || real.compare(0, prefix.size(), prefix) != 0)
      return zuv::TResult::failure(
          zuv::format("%s leads out of the folder %s: links that lead out of it are not followed", path, within));
    struct stat st {};
    if (::fstat(at, &st) != 0) return zuv::TResult::os_failure("fstat", errno, path);
    if (!S_ISREG(st.st_mode)) return zuv::TResult::failure(zuv::format("%s is not a regular file", path));
    fd = ::open(descriptor_name(at).c_str(), kRead);
    if (fd < 0) return not_opened(path, errno);
  }
  TOpenedFile opened{zuv::TOwnedFd(fd), {}};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return zuv::TResult::os_failure("fstat", errno, path);
  if (!S_ISREG(st.st_mode)) return zuv::TResult::failure(zuv::format("%s is not a regular file", path));
  opened.identity = identity_of(st, true);
  return opened;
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

bool TSourceFiles::open(const TMedia_source& source, std::vector<std::string>& errors) {
  std::vector<zuv::TOwnedFd> files;
  std::vector<TSourceFileIdentity> identities;
  bool taken = true;
  if (is_bluray(source)) {
    const std::string root = media_source_first_file(source);
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0) {
      identities.push_back(identity_of(st, false));
    } else {
      errors.push_back(zuv::format("%s cannot be examined: %s", root, zuv::errno_text(errno)));
      taken = false;
    }
  } else {
    for (const std::string& path : source.medias) {
      zuv::TResultOf<TOpenedFile> opened = open_source_file(path, confining_folder(source, path));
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
  restored_ = closed_ = false;
  files_.clear();
  identities_.clear();
  if (!taken) return false;
  files_ = std::move(files);
  identities_ = std::move(identities);
  return true;
}

void TSourceFiles::restore(const TMedia_source& source, std::vector<TSourceFileIdentity> identities) {
  std::unique_lock lock(mutex_);
  source_ = source;
  files_.clear();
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
  const auto replaced = [](const std::string& path) {
    return zuv::TResult::failure(zuv::format("%s was replaced since it was added: add it again", path));
  };
  if (recorded && identities_.size() != (is_bluray(source_) ? 1 : source_.medias.size()))
    return replaced(media_source_first_file(source_));
  if (is_bluray(source_)) {
    // Its folder is compared before each run.
    if (!recorded) identities_ = {named_now(media_source_first_file(source_))};
    restored_ = false;
    return zuv::TResult::success();
  }
  std::vector<zuv::TOwnedFd> files;
  std::vector<TSourceFileIdentity> found;
  for (size_t i = 0; i < source_.medias.size(); ++i) {
    const std::string& path = source_.medias[i];
    zuv::TResultOf<TOpenedFile> opened = open_source_file(path, confining_folder(source_, path));
    if (!opened.ok()) return opened.result();
    const TSourceFileIdentity& now = opened.value().identity;
    if (recorded && !now.same_file(identities_[i])) return replaced(path);
    if (recorded && !now.matches(identities_[i]))
      return zuv::TResult::failure(zuv::format("%s was changed since it was added: add it again", path));
    found.push_back(now);
    files.push_back(std::move(opened.value().fd));
  }
  files_ = std::move(files);
  identities_ = std::move(found);
  restored_ = false;
  return zuv::TResult::success();
}

zuv::TResultOf<std::vector<zuv::TOwnedFd>> TSourceFiles::copies() {
  std::unique_lock lock(mutex_);
  if (closed_) return zuv::TResult::failure("The files of the source were let go with its task");
  if (restored_) {
    const zuv::TResult opened = open_restored();
    if (!opened.ok()) return opened;
  }
  std::vector<zuv::TOwnedFd> copies;
  if (is_bluray(source_)) {
    const std::string root = media_source_first_file(source_);
    if (identities_.empty() || !named_now(root).same_file(identities_.front()))
      return zuv::TResult::failure(zuv::format("%s was replaced since it was added: add it again", root));
    return copies;
  }
  if (files_.size() != source_.medias.size()) return zuv::TResult::failure("The files of the source are not open");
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
  if (is_bluray(source_)) {
    snap.named.push_back(named_now(media_source_first_file(source_)));
    return snap;
  }
  if (restored_ || files_.size() != source_.medias.size()) return snap;
  for (size_t i = 0; i < files_.size(); ++i) {
    struct stat st {};
    snap.held.push_back(::fstat(files_[i].get(), &st) == 0 ? identity_of(st, true) : TSourceFileIdentity{});
    snap.named.push_back(named_now(source_.medias[i]));
  }
  return snap;
}

std::string TSourceFiles::changed_since(const TSourceSnapshot& before) const {
  const TSourceSnapshot now = snapshot();
  std::shared_lock lock(mutex_);
  const std::vector<std::string> paths =
      is_bluray(source_) ? std::vector<std::string>{media_source_first_file(source_)} : source_.medias;
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto differs = [i](const std::vector<TSourceFileIdentity>& a, const std::vector<TSourceFileIdentity>& b) {
      return (a.size() > i) != (b.size() > i) || (a.size() > i && !(a[i] == b[i]));
    };
    if (differs(before.held, now.held) || differs(before.named, now.named)) return paths[i];
  }
  return {};
}

void TSourceFiles::close() {
  std::unique_lock lock(mutex_);
  files_.clear();
  closed_ = true;
}

}  // namespace pellora
