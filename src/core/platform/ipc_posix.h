// The Linux calls behind the local-socket messaging: locks on files in
// private folders, private socket folders, peer credentials, and a few
// process facts.
//
// Every file made here belongs to the effective user and carries mode 0600
// (folders 0700); the modes are set with fchmod after creation, the process
// umask is never touched. A file or folder that belongs to another user is
// refused with EACCES.
//
// Calls answer 0 (or a handle) on success and report failures as errno values.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

// Byte-range locks of an open file description (F_OFD_SETLK): they belong
// to the descriptor (not to the process), end with its last close or the
// process's end, and two descriptors of one process exclude each other.
// `exclusive` needs a descriptor open for writing. With `wait` the call
// waits until the lock is free; without it a held lock gives EAGAIN.
// 0 or the error.
int ipc_file_lock(int fd, off_t byte, bool exclusive, bool wait);
int ipc_file_unlock(int fd, off_t byte);

// Whether `fd` is still the file `path` names (not removed nor replaced).
bool ipc_same_file(int fd, const std::string& path);

// A regular file of ours (the user ipc_user_id() names) that nobody else may
// write: 0; EACCES otherwise. With `fix` a file of ours gets exactly 0600.
int ipc_own_file(int fd, bool fix);
// A real folder (not a link) of ours that nobody else may write: 0; EACCES
// (or the error of the look) otherwise.
int ipc_own_folder(const std::string& path);

// Named semaphores and shared-memory objects of the system-wide namespace:
// nothing of ours makes them any more; they are only removed, when a start
// finds ones that older runs left (`name` with its leading "/").
int ipc_semaphore_unlink(const std::string& name);
int ipc_shm_unlink(const std::string& name);
// The folder of both, and the files behind them.
inline constexpr char IPC_SHM_FOLDER[] = "/dev/shm";
std::string ipc_semaphore_file(const std::string& name);
std::string ipc_shm_file(const std::string& name);

// The effective user id, the one that names and owns every object; while a
// TIpcActingUser lives on the calling thread, the user it acts for.
uid_t ipc_user_id();
bool ipc_running_as_root();

// Root acting for one user, on the calling thread only: the thread's file
// system calls run with that user's rights (setfsuid/setfsgid), so whatever
// they make belongs to the user and nothing the user could not reach is
// touched, and ipc_user_id() names that user. Used only by a helper that
// runs with administrator rights on behalf of the user who started it. For
// the effective user itself it changes nothing.
class TIpcActingUser {
public:
  explicit TIpcActingUser(uid_t user);
  ~TIpcActingUser();
  TIpcActingUser(const TIpcActingUser&) = delete;
  TIpcActingUser& operator=(const TIpcActingUser&) = delete;
  // False when the rights could not be taken (not root).
  bool ok() const { return Fok; }

private:
  bool Fchanged = false;
  bool Fok = true;
  int Fprevious_uid = -1;
  int Fprevious_gid = -1;
  bool Fhad_outer = false;
  uid_t Fouter = 0;
};

// Makes `path` a folder of our own with mode 0700: created when missing; an
// existing one must be a real folder (not a link) owned by us, and loses any
// access bits for others. 0 or the error.
int ipc_private_folder(const std::string& path);

// Makes a new folder "<parent>/<prefix>XXXXXX" (a random end nobody can
// guess or take first) of our own with mode 0700 and sets `path` to it. 0 or
// the error.
int ipc_new_private_folder(const std::string& parent, const std::string& prefix, std::string& path);

// $XDG_RUNTIME_DIR when it names a real folder of ours that nobody else may
// enter; empty otherwise.
std::string ipc_runtime_folder();

// The user id of the process at the other end of a connected Unix socket.
int ipc_peer_uid(int fd, uid_t& uid);
// The same with the id of that process (the one that connected).
int ipc_peer_process(int fd, uid_t& uid, pid_t& pid);

// The user owning process `pid`; 0 or the error (ENOENT when there is none).
int ipc_process_user(pid_t pid, uid_t& uid);

// The command line this process was started with (argument 0 first).
std::vector<std::string> ipc_own_command_line();

}  // namespace zuv
