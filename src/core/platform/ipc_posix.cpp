#include "core/platform/ipc_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace zuv {

namespace {

// An object that is ours gets exactly 0600; one of another user is refused.
int own_object(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_uid != ipc_user_id()) return EACCES;
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return errno;
  return 0;
}

int own_semaphore_file(const std::string& name) {
  const int fd = ::open(ipc_semaphore_file(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = own_object(fd);
  ::close(fd);
  return err;
}

sem_t* checked_semaphore(sem_t* sem, const std::string& name, int& error) {
  if (sem == SEM_FAILED) {
    error = errno;
    return nullptr;
  }
  error = own_semaphore_file(name);
  if (error != 0) {
    ::sem_close(sem);
    return nullptr;
  }
  return sem;
}

timespec monotonic_deadline(uint32_t timeout_ms) {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  ts.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

int timed_wait(sem_t* sem, uint32_t timeout_ms) {
  const timespec deadline = monotonic_deadline(timeout_ms);
  for (;;) {
    if (::sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

sem_t* ipc_semaphore_create(const std::string& name, bool exclusive, int& error) {
  const int flags = O_CREAT | (exclusive ? O_EXCL : 0);
  return checked_semaphore(::sem_open(name.c_str(), flags, 0600, 1u), name, error);
}

sem_t* ipc_semaphore_open(const std::string& name, int& error) {
  return checked_semaphore(::sem_open(name.c_str(), 0), name, error);
}

int ipc_semaphore_lock(sem_t* sem, uint32_t timeout_ms) {
  if (sem == nullptr) return EINVAL;
  int err = timed_wait(sem, timeout_ms);
  if (err == ETIMEDOUT) {
    // Nobody keeps this lock for long: its holder ended without posting it.
    ::sem_post(sem);
    err = timed_wait(sem, timeout_ms);
  }
  if (err != 0) return err;
  while (::sem_trywait(sem) == 0) {
  }
  return 0;
}

int ipc_semaphore_unlock(sem_t* sem) {
  if (sem == nullptr) return EINVAL;
  return ::sem_post(sem) == 0 ? 0 : errno;
}

void ipc_semaphore_close(sem_t* sem) {
  if (sem != nullptr) ::sem_close(sem);
}

int ipc_semaphore_unlink(const std::string& name) { return ::sem_unlink(name.c_str()) == 0 ? 0 : errno; }

int ipc_shm_open(const std::string& name, bool create, bool writable, int& error) {
  const int flags = (writable ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0) | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::shm_open(name.c_str(), flags, 0600);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  error = own_object(fd);
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ipc_shm_unlink(const std::string& name) { return ::shm_unlink(name.c_str()) == 0 ? 0 : errno; }

namespace {
thread_local bool t_acting = false;
thread_local uid_t t_acting_user = 0;
}  // namespace

uid_t ipc_user_id() { return t_acting ? t_acting_user : ::geteuid(); }

TIpcActingUser::TIpcActingUser(uid_t user) : Fhad_outer(t_acting), Fouter(t_acting_user) {
  if (user == ::geteuid() && !t_acting) return;
  if (::geteuid() != 0) {
    Fok = false;
    return;
  }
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
  if (Fchanged) {
    if (Fprevious_gid >= 0) ::setfsgid(static_cast<gid_t>(Fprevious_gid));
    ::setfsuid(static_cast<uid_t>(Fprevious_uid));
  }
  t_acting = Fhad_outer;
  t_acting_user = Fouter;
}

bool ipc_running_as_root() { return ::geteuid() == 0; }

int ipc_private_folder(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A link in place of the folder could lead anywhere: refused.
    struct stat lst {};
    return ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) ? EACCES : err;
  }
  struct stat st {};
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
  std::string pattern = (parent.back() == '/' ? parent : parent + "/") + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return errno;
  const int err = ipc_private_folder(pattern);
  if (err != 0) {
    ::rmdir(pattern.c_str());
    return err;
  }
  path = std::move(pattern);
  return 0;
}

std::string ipc_runtime_folder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg == nullptr || xdg[0] != '/' || ::lstat(xdg, &st) != 0) return std::string();
  return S_ISDIR(st.st_mode) && st.st_uid == ipc_user_id() && (st.st_mode & 077) == 0 ? std::string(xdg)
                                                                                        : std::string();
}

// glibc keeps named semaphores and shared-memory objects as files there.
std::string ipc_semaphore_file(const std::string& name) {
  return "/dev/shm/sem." + (name.empty() || name[0] != '/' ? name : name.substr(1));
}

std::string ipc_shm_file(const std::string& name) {
  return "/dev/shm/" + (name.empty() || name[0] != '/' ? name : name.substr(1));
}

int ipc_peer_uid(int fd, uid_t& uid) {
  pid_t ignored = 0;
  return ipc_peer_process(fd, uid, ignored);
}

int ipc_peer_process(int fd, uid_t& uid, pid_t& pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errno;
  uid = cred.uid;
  pid = cred.pid;
  return 0;
}

int ipc_process_user(pid_t pid, uid_t& uid) {
  if (pid <= 0) return ENOENT;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return errno;
  uid = st.st_uid;
  return 0;
}

std::vector<std::string> ipc_own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace zuv
