#include "core/process/ipc_pipes_rendezvous.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "core/crypto/hash_algorithms.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/ipc_posix.h"
#include "core/platform/local_socket.h"
#include "core/process/os_utils_shell.h"
#include "core/text/debug_helper.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"

namespace zuv {

namespace {

// The bytes of the block's file that its locks take.
constexpr off_t kOwnerByte = 0;  // held by the publishing server
constexpr off_t kGuardByte = 1;  // held while the block is written or read

constexpr char kBlockPrefix[] = "zuv-";
constexpr char kBlockSuffix[] = ".rendezvous";

std::string os_text(int code) { return zuv::format("(%d) %s", code, errno_text(code)); }

// The object a failure concerns, for its text.
std::string object_of(const std::string& file) { return " (\"" + file + "\")"; }

std::string user_text() { return std::to_string(ipc_user_id()); }

// A block's owner still runs. Blocks of the earlier form are the user's
// alone, so a process of another user under the owner's id is a newer one
// that reused it.
bool owner_alive(pid_t pid) {
  uid_t uid = 0;
  return pid > 0 && is_process_alive(static_cast<uint32_t>(pid)) && ipc_process_user(pid, uid) == 0 &&
         uid == ipc_user_id();
}

// Reads the block at the start of `fd`: the bytes read, or -1 and errno.
ssize_t read_block(int fd, TPipeSharedMem& block) {
  std::memset(&block, 0, sizeof block);
  for (;;) {
    const ssize_t n = ::pread(fd, &block, sizeof block, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int write_all(int fd, const void* data, size_t size, off_t at) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return 0;
}

// The socket path a valid block names; empty for any other block.
std::string named_socket(const TPipeSharedMem& block, ssize_t size) {
  if (size < static_cast<ssize_t>(offsetof(TPipeSharedMem, sock_path)) || block.signature != PIPE_SHARED_MEM_SIGNATURE)
    return {};
  const int32_t plen = block.sock_plen;
  const auto room = static_cast<size_t>(size) - offsetof(TPipeSharedMem, sock_path);
  if (plen < 1 || plen > PIPE_SOCKET_PATH_MAX || static_cast<size_t>(plen) > room) return {};
  return std::string(block.sock_path, static_cast<size_t>(plen));
}

// The socket an ended server left: removed when it is a socket of the user's
// in a folder of the user's alone that nobody listens on any more, and so is
// its folder when it was one of the user's private socket folders and is
// empty now.
void remove_left_socket(const std::string& path) {
  if (path.empty() || path.front() != '/') return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ipc_user_id()) return;
  const std::string folder = TPath::ExtractDirectory(path, false);
  if (ipc_own_folder(folder) != 0) return;
  int err = 0;
  const int fd = local_socket_connect(path, 1, err);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (err != ECONNREFUSED) return;
  ::unlink(path.c_str());
  if (TPath::ExtractFileName(folder).starts_with("zuv-ipc-" + user_text() + "-")) ::rmdir(folder.c_str());
}

// The entries of `folder`, by name.
std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

// The blocks of `folder` that no server holds, with the sockets they name.
int remove_abandoned_blocks(const std::string& folder) {
  int removed = 0;
  for (const std::string& name : folder_entries(folder)) {
    if (!name.starts_with(kBlockPrefix) || !name.ends_with(kBlockSuffix)) continue;
    const std::string file = TPath::Combine(folder, name);
    TOwnedFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Whoever holds the guard is at the block now; whoever holds the owner's
    // byte is its live server.
    if (!fd || ipc_own_file(fd.get(), false) != 0 || ipc_file_lock(fd.get(), kGuardByte, true, false) != 0 ||
        ipc_file_lock(fd.get(), kOwnerByte, true, false) != 0 || !ipc_same_file(fd.get(), file))
      continue;
    TPipeSharedMem block;
    const ssize_t size = read_block(fd.get(), block);
    if (::unlink(file.c_str()) == 0) ++removed;
    remove_left_socket(named_socket(block, size));
  }
  return removed;
}

// The names earlier versions made in the system's shared-memory folder:
// "<16 hex>_<uid>" (the block) and "sem.<16 hex>_<uid>" (its lock), removed
// unless the block names a live server of the user's.
int remove_abandoned_shm_names() {
  int removed = 0;
  const std::string tail = "_" + user_text();
  const auto old_name = [&tail](std::string_view name) {
    if (name.size() != 16 + tail.size() || !name.ends_with(tail)) return false;
    for (size_t i = 0; i < 16; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  };
  const auto ours = [](const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ipc_user_id();
  };
  for (const std::string& entry : folder_entries(IPC_SHM_FOLDER)) {
    const bool lock = entry.starts_with("sem.");
    const std::string name = lock ? entry.substr(4) : entry;
    if (!old_name(name) || !ours(TPath::Combine(IPC_SHM_FOLDER, entry))) continue;
    const std::string block_file = ipc_shm_file("/" + name);
    if (lock) {
      // A lock whose block is there goes with its block.
      struct stat st {};
      if (::lstat(block_file.c_str(), &st) == 0) continue;
      if (ipc_semaphore_unlink("/" + name) == 0) ++removed;
      continue;
    }
    TOwnedFd fd(::open(block_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    TPipeSharedMem block;
    const ssize_t size = read_block(fd.get(), block);
    if (size >= static_cast<ssize_t>(offsetof(TPipeSharedMem, sock_plen)) &&
        block.signature == PIPE_SHARED_MEM_SIGNATURE && owner_alive(block.owner_pid))
      continue;
    fd.reset();
    if (ipc_shm_unlink("/" + name) == 0) ++removed;
    if (ipc_semaphore_unlink("/" + name) == 0) ++removed;
    remove_left_socket(named_socket(block, size));
  }
  return removed;
}

}  // namespace

std::string pipe_sem_name(std::string_view server_name) {
  std::string text = "sem_";
  text += server_name;
  return TMD5::FastCreate()->hash_AsHex(text, false).substr(0, 16);
}

std::string pipe_home_rendezvous_folder() {
  const std::string home = home_of_uid(ipc_user_id());
  if (home.empty() || home.front() != '/') return {};
  return TPath::Combine(TPath::Combine(home, ".ZUV"), "rendezvous");
}

std::string pipe_default_rendezvous_folder(bool make, int& error) {
  error = 0;
  std::string folder = ipc_runtime_folder();
  if (!folder.empty()) return folder;
  folder = pipe_home_rendezvous_folder();
  if (folder.empty()) {
    error = ENOENT;
    return {};
  }
  if (make) {
    // The program's tree is the user's alone, as TPath makes it.
    const std::string tree = TPath::ExtractDirectory(folder, false);
    if (::mkdir(tree.c_str(), 0700) != 0 && errno != EEXIST) {
      error = errno;
      return {};
    }
    error = ipc_private_folder(folder);
  } else {
    error = ipc_own_folder(folder);
  }
  return error == 0 ? folder : std::string();
}

std::string pipe_rendezvous_file(std::string_view server_name, const std::string& folder) {
  std::string where = folder;
  int err = 0;
  if (where.empty()) where = pipe_default_rendezvous_folder(false, err);
  if (where.empty()) return {};
  return TPath::Combine(where, kBlockPrefix + pipe_sem_name(server_name) + kBlockSuffix);
}

int pipe_remove_abandoned_rendezvous() {
  int removed = 0;
  int err = 0;
  const std::string folder = pipe_default_rendezvous_folder(false, err);
  if (!folder.empty()) removed += remove_abandoned_blocks(folder);
  // The private socket folders of the user's: the install engine's block
  // lies in the one of the program that started it.
  const std::string temp = TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP);
  const std::string prefix = "zuv-ipc-" + user_text() + "-";
  for (const std::string& name : folder_entries(temp)) {
    const std::string path = TPath::Combine(temp, name);
    if (name.starts_with(prefix) && path != folder && ipc_own_folder(path) == 0) removed += remove_abandoned_blocks(path);
  }
  return removed + remove_abandoned_shm_names();
}

// ---------------------------------------------------------------------------
// Server side

TPipeRendezvousServer::TPipeRendezvousServer(std::string server_name, std::string folder)
    : Fname_raw(std::move(server_name)), Ffolder(std::move(folder)) {}

TPipeRendezvousServer::~TPipeRendezvousServer() { release(); }

void TPipeRendezvousServer::fail(int code, std::string text) {
  Flast_error = static_cast<uint32_t>(code);
  Flast_text = std::move(text);
  if (!Flast_text.empty()) debug_trace(Flast_text);
}

bool TPipeRendezvousServer::publish_socket_path(const std::string& socket_path) {
  if (published()) release();
  Flast_error = 0;
  Flast_text.clear();
  if (socket_path.empty()) {
    Flast_error = EINVAL;
    return false;
  }
  if (socket_path.size() > static_cast<size_t>(PIPE_SOCKET_PATH_MAX)) {
    Flast_error = ENAMETOOLONG;
    return false;
  }
  int err = 0;
  std::string folder = Ffolder;
  if (folder.empty()) {
    folder = pipe_default_rendezvous_folder(true, err);
    if (folder.empty()) {
      fail(err, "no rendezvous folder of this user's alone: " + os_text(err) + object_of(pipe_home_rendezvous_folder()));
      return false;
    }
  } else if ((err = ipc_own_folder(folder)) != 0) {
    fail(err, "the rendezvous folder is not this user's alone: " + os_text(err) + object_of(folder));
    return false;
  }
  Fblock_file = TPath::Combine(folder, kBlockPrefix + pipe_sem_name(Fname_raw) + kBlockSuffix);
  debug_trace("Socket path has been established to \"" + socket_path + "\"");

  // A block removed between its opening and its lock (its server released
  // it) is made anew.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TOwnedFd fd(::open(Fblock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
      err = errno;
      fail(err, "unable to create the rendezvous: " + os_text(err) + object_of(Fblock_file));
      return false;
    }
    if ((err = ipc_own_file(fd.get(), true)) != 0) {
      fail(err, "the rendezvous is not this user's: " + os_text(err) + object_of(Fblock_file));
      return false;
    }
    if ((err = ipc_file_lock(fd.get(), kGuardByte, true, true)) != 0) {
      fail(err, "unable to lock the rendezvous: " + os_text(err) + object_of(Fblock_file));
      return false;
    }
    if (!ipc_same_file(fd.get(), Fblock_file)) continue;
    TPipeSharedMem found;
    const ssize_t size = read_block(fd.get(), found);
    err = ipc_file_lock(fd.get(), kOwnerByte, true, false);
    if (err == EAGAIN) {
      Flast_error = EEXIST;
      Flast_text =
          zuv::format("The rendezvous \"%s\" is still held by PID %d. can't take ownership", Fblock_file, found.owner_pid);
      debug_trace(Flast_text);
      return false;
    }
    if (err != 0) {
      fail(err, "unable to lock the rendezvous: " + os_text(err) + object_of(Fblock_file));
      return false;
    }
    if (size > 0 && found.signature != PIPE_SHARED_MEM_SIGNATURE)
      debug_trace(zuv::format("encountered a rendezvous with wrong signature: (%.8X instead of %.8X",
                              found.signature, PIPE_SHARED_MEM_SIGNATURE));
    TPipeSharedMem block{};
    block.signature = PIPE_SHARED_MEM_SIGNATURE;
    block.is_root = ipc_running_as_root() ? -1 : 0;
    block.owner_pid = static_cast<int32_t>(::getpid());
    block.sock_plen = static_cast<int32_t>(socket_path.size());
    std::memcpy(block.sock_path, socket_path.data(), socket_path.size());
    // The room is reserved first: on a full file system the block fails
    // whole rather than half written.
    err = ::posix_fallocate(fd.get(), 0, PIPE_SHARED_MEM_SIZE);
    if (err == 0 && ::ftruncate(fd.get(), PIPE_SHARED_MEM_SIZE) != 0) err = errno;
    if (err == 0) err = write_all(fd.get(), &block, sizeof block, 0);
    if (err != 0) {
      fail(err, zuv::format("unable to write the %d bytes of the rendezvous: ", PIPE_SHARED_MEM_SIZE) + os_text(err) +
                    object_of(Fblock_file));
      ::unlink(Fblock_file.c_str());
      return false;
    }
    ipc_file_unlock(fd.get(), kGuardByte);
    Fblock_fd = std::move(fd);
    Flast_error = size > 0 ? EEXIST : 0;
    return true;
  }
  fail(EAGAIN, "the rendezvous was removed at each try: " + os_text(EAGAIN) + object_of(Fblock_file));
  return false;
}

void TPipeRendezvousServer::release() {
  if (!Fblock_fd) return;
  const int fd = Fblock_fd.get();
  if (ipc_file_lock(fd, kGuardByte, true, true) == 0) {
    if (ipc_same_file(fd, Fblock_file)) {
      // Nobody looks into a free block: it goes.
      const int32_t none = 0;
      write_all(fd, &none, sizeof none, offsetof(TPipeSharedMem, owner_pid));
      ::unlink(Fblock_file.c_str());
    }
    ipc_file_unlock(fd, kGuardByte);
  }
  Fblock_fd.reset();
}

// ---------------------------------------------------------------------------
// Client side

TPipeRendezvousClient::TPipeRendezvousClient(std::string server_name, std::string folder)
    : Fname_raw(std::move(server_name)), Ffolder(std::move(folder)) {}

void TPipeRendezvousClient::fail(int code, std::string text) {
  Flast_error = static_cast<uint32_t>(code);
  Flast_text = std::move(text);
  if (!Flast_text.empty()) debug_trace(Flast_text);
}

bool TPipeRendezvousClient::find_server() {
  int err = 0;
  std::string folder = Ffolder;
  if (folder.empty()) {
    folder = pipe_default_rendezvous_folder(false, err);
    if (folder.empty()) {
      // No folder yet: nobody published anything.
      fail(err, err == ENOENT ? std::string() : "no rendezvous folder of this user's alone: " + os_text(err));
      return false;
    }
  } else if ((err = ipc_own_folder(folder)) != 0) {
    fail(err, "the rendezvous folder is not this user's alone: " + os_text(err) + object_of(folder));
    return false;
  }
  const std::string file = TPath::Combine(folder, kBlockPrefix + pipe_sem_name(Fname_raw) + kBlockSuffix);
  TOwnedFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    err = errno;
    fail(err, err == ENOENT ? std::string() : "unable to open the rendezvous: " + os_text(err) + object_of(file));
    return false;
  }
  if ((err = ipc_own_file(fd.get(), false)) != 0) {
    fail(err, "the rendezvous is not this user's: " + os_text(err) + object_of(file));
    return false;
  }
  if ((err = ipc_file_lock(fd.get(), kGuardByte, false, true)) != 0) {
    fail(err, "unable to lock the rendezvous: " + os_text(err) + object_of(file));
    return false;
  }
  TPipeSharedMem block;
  const ssize_t size = read_block(fd.get(), block);
  err = errno;
  ipc_file_unlock(fd.get(), kGuardByte);
  if (size < 0) {
    fail(err, "unable to read the rendezvous: " + os_text(err) + object_of(file));
    return false;
  }
  if (size < static_cast<ssize_t>(offsetof(TPipeSharedMem, sock_path))) {
    fail(EINVAL, "unable to get the rendezvous size: " + os_text(EINVAL) + object_of(file));
    return false;
  }
  if (block.signature != PIPE_SHARED_MEM_SIGNATURE) return false;
  Fserver_is_root = block.is_root != 0;
  const std::string path = named_socket(block, size);
  if (path.empty()) {
    // Never read past the block, whatever its length field says.
    fail(EINVAL, zuv::format("socket path length %d issue: ", block.sock_plen) + os_text(EINVAL));
    return false;
  }
  Fsocket_path = path;
  struct stat sst {};
  const int rc = ::stat(Fsocket_path.c_str(), &sst);
  if (rc != 0 || !S_ISSOCK(sst.st_mode)) {
    err = rc != 0 ? errno : ENOTSOCK;
    fail(err, "socket path \"" + Fsocket_path + "\" issue: " + os_text(err));
    return false;
  }
  return true;
}

}  // namespace zuv
