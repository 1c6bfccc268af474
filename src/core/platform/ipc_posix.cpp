/*
 * Wraps the Linux calls for file locks, ownership checks, private folders and peer identity,
 * mostly turning failures into errno values. The ownership checks compare against ipc_user_id,
 * which answers the effective user or, while a TIpcActingUser is active on the thread, the user it
 * acts for. That override lives in two thread-local variables, so other threads keep their own
 * view.
 */
#include "core/platform/ipc_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zuv {

int ipc_file_lock(int fd, off_t byte, bool exclusive, bool wait) {
  // Zero initialisation matters: open file description locks require l_pid to be 0.
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    // A lock held elsewhere may be reported as EACCES or EAGAIN; callers get just EAGAIN.
    return errno == EACCES ? EAGAIN : errno;
  }
}

int ipc_file_unlock(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool ipc_same_file(int fd, const std::string& path) {
  struct stat held {}, named {};
  // lstat does not follow a link, so a symbolic link put at the path counts as a different file
  // even if it leads to the held one. Device and inode together identify a file.
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

int ipc_own_file(int fd, bool fix) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != ipc_user_id()) return EACCES;
  // The mask includes the set-id and sticky bits, so a file with one of those set does not pass as
  // exactly 0600.
  if ((st.st_mode & 07777) == 0600) return 0;
  if (fix) return ::fchmod(fd, 0600) == 0 ? 0 : errno;
  // Without fix, reading by others is tolerated but writing is not: 0644 & 022 is 0 and passes,
  // 0664 & 022 is 020 and gives EACCES.
  return (st.st_mode & 022) == 0 ? 0 : EACCES;
}

int ipc_own_folder(const std::string& path) {
  struct stat st {};
  if (path.empty()) return ENOENT;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) && st.st_uid == ipc_user_id() && (st.st_mode & 022) == 0 ? 0 : EACCES;
}

int ipc_semaphore_unlink(const std::string& name) { return ::sem_unlink(name.c_str()) == 0 ? 0 : errno; }

int ipc_shm_unlink(const std::string& name) { return ::shm_unlink(name.c_str()) == 0 ? 0 : errno; }

namespace {
thread_local bool t_acting = false;
thread_local uid_t t_acting_user = 0;
}  // namespace

uid_t ipc_user_id() { return t_acting ? t_acting_user : ::geteuid(); }

TIpcActingUser::TIpcActingUser(uid_t user) : Fhad_outer(t_acting), Fouter(t_acting_user) {
  // Inside an outer TIpcActingUser even the effective user needs a real switch, because the
  // thread's file system identity is currently someone else's.
  if (user == ::geteuid() && !t_acting) return;
  if (::geteuid() != 0) {
    Fok = false;
    return;
  }
  // The value -1 marks an unknown group: when the user has no password entry, the file system
  // group stays as it is.
  gid_t group = static_cast<gid_t>(-1);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(user, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) group = pw.pw_gid;
  // setfsuid answers the previous value whatever happens; the new one is
  // read back to see whether it took.
  Fprevious_uid = ::setfsuid(user);
  Fok = ::setfsuid(user) == static_cast<int>(user);
  if (group != static_cast<gid_t>(-1)) Fprevious_gid = ::setfsgid(group);
  Fchanged = true;
  t_acting = true;
  t_acting_user = user;
}

TIpcActingUser::~TIpcActingUser() {
  // Only an object that switched the identity puts it back; the group is restored only if it was
  // changed.
  if (Fchanged) {
    if (Fprevious_gid >= 0) ::setfsgid(static_cast<gid_t>(Fprevious_gid));
    ::setfsuid(static_cast<uid_t>(Fprevious_uid));
  }
  // Restoring the saved outer values makes nesting work, provided that the objects are destroyed
  // in reverse order on the thread that made them.
  t_acting = Fhad_outer;
  t_acting_user = Fouter;
}

bool ipc_running_as_root() { return ::geteuid() == 0; }

int ipc_private_folder(const std::string& path) {
  if (path.empty()) return ENOENT;
  // An existing entry is not an error yet; the checks below decide whether it is acceptable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  // Owner and mode are checked and changed through this one descriptor, so they concern the same
  // folder even if the path is renamed meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A link in place of the folder could lead anywhere: refused.
    struct stat lst {};
    return ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) ? EACCES : err;
  }
  struct stat st {};
  // The checks run in order and the first failure sets the error. A folder of ours with mode 0755
  // has 055 set for others and is reduced to 0755 & 0700 = 0700.
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (st.st_uid != ipc_user_id())
    err = EACCES;
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)
    err = errno;
  ::close(fd);
  return err;
}

int ipc_new_private_folder(const std::string& parent, const std::string& prefix, std::string& path) {
  if (parent.empty()) return ENOENT;
  // mkdtemp replaces the six X characters in place, so the string holds the final name afterwards.
  std::string pattern = (parent.back() == '/' ? parent : parent + "/") + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return errno;
  const int err = ipc_private_folder(pattern);
  if (err != 0) {
    ::rmdir(pattern.c_str());
    return err;
  }
  // Set only on success; after an error the caller's path is unchanged.
  path = std::move(pattern);
  return 0;
}

std::string ipc_runtime_folder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // A relative value is ignored, and lstat makes a symbolic link fail the folder test below.
  if (xdg == nullptr || xdg[0] != '/' || ::lstat(xdg, &st) != 0) return std::string();
  return S_ISDIR(st.st_mode) && st.st_uid == ipc_user_id() && (st.st_mode & 077) == 0 ? std::string(xdg)
                                                                                        : std::string();
}

// glibc keeps named semaphores and shared-memory objects as files there.
std::string ipc_semaphore_file(const std::string& name) {
  // One leading "/" is dropped: "/abc" becomes "/dev/shm/sem.abc".
  return std::string(IPC_SHM_FOLDER) + "/sem." + (name.empty() || name[0] != '/' ? name : name.substr(1));
}

std::string ipc_shm_file(const std::string& name) {
  return std::string(IPC_SHM_FOLDER) + "/" + (name.empty() || name[0] != '/' ? name : name.substr(1));
}

int ipc_peer_uid(int fd, uid_t& uid) {
  pid_t ignored = 0;
  return ipc_peer_process(fd, uid, ignored);
}

int ipc_peer_process(int fd, uid_t& uid, pid_t& pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these credentials when the connection was made, so they do not follow
  // later changes in the peer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errno;
  uid = cred.uid;
  pid = cred.pid;
  return 0;
}

int ipc_process_user(pid_t pid, uid_t& uid) {
  if (pid <= 0) return ENOENT;
  struct stat st {};
  // The owner of the /proc directory stands for the user of the process; a process that has ended
  // gives ENOENT.
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return errno;
  uid = st.st_uid;
  return 0;
}

std::vector<std::string> ipc_own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends with a null byte: "a\0\0b\0" gives "a", an empty argument and "b", with
  // nothing added after the last terminator.
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace zuv
