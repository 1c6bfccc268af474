// The Linux calls behind the local-socket messaging: named semaphores and
// shared-memory objects that only their owner can use, private socket
// folders, peer credentials, and a few process facts.
//
// Every object made here belongs to the effective user and carries mode 0600
// (folders 0700); the modes are set with fchmod after creation, the process
// umask is never touched. An object that exists under the name but belongs to
// another user is refused with EACCES, so nobody can slip a block or a lock of
// their own in under our names.
//
// Calls answer 0 (or a handle) on success and report failures as errno values.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

// How long a rendezvous lock is waited for before it is taken as left behind
// by a process that died holding it. Holders keep it for a few system calls.
inline constexpr uint32_t IPC_LOCK_TIMEOUT_MS = 2000;

// Named semaphores. `name` is the POSIX name with its leading "/".
// Creates the semaphore with value 1; with `exclusive` an existing one gives
// EEXIST, otherwise an existing one is opened. nullptr and `error` on failure.
sem_t* ipc_semaphore_create(const std::string& name, bool exclusive, int& error);
// Opens an existing semaphore (ENOENT when there is none).
sem_t* ipc_semaphore_open(const std::string& name, int& error);
// Waits up to `timeout_ms` for the semaphore. When the wait runs out, the
// holder is taken as dead: the semaphore is posted once and waited for again
// for the same time. Counts beyond one, left by such a recovery, are taken
// away once the lock is held. 0 or the error (ETIMEDOUT).
int ipc_semaphore_lock(sem_t* sem, uint32_t timeout_ms = IPC_LOCK_TIMEOUT_MS);
int ipc_semaphore_unlock(sem_t* sem);
void ipc_semaphore_close(sem_t* sem);
int ipc_semaphore_unlink(const std::string& name);

// Shared-memory objects. Opens (with `create`: creates when missing) the
// object read-write or read-only; the descriptor is close-on-exec. -1 and
// `error` on failure.
int ipc_shm_open(const std::string& name, bool create, bool writable, int& error);
int ipc_shm_unlink(const std::string& name);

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

// The files behind a named semaphore and a shared-memory object, for
// messages that must name them.
std::string ipc_semaphore_file(const std::string& name);
std::string ipc_shm_file(const std::string& name);

// The user id of the process at the other end of a connected Unix socket.
int ipc_peer_uid(int fd, uid_t& uid);
// The same with the id of that process (the one that connected).
int ipc_peer_process(int fd, uid_t& uid, pid_t& pid);

// The user owning process `pid`; 0 or the error (ENOENT when there is none).
int ipc_process_user(pid_t pid, uid_t& uid);

// The command line this process was started with (argument 0 first).
std::vector<std::string> ipc_own_command_line();

}  // namespace zuv
