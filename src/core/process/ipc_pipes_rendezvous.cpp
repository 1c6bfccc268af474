#include "core/process/ipc_pipes_rendezvous.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/crypto/hash_algorithms.h"
#include "core/text/debug_helper.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/process/os_utils_shell.h"
#include "core/platform/ipc_posix.h"

namespace zuv {

namespace {

std::string os_text(int code) { return zuv::format("(%d) %s", code, errno_text(code)); }

// The object a failure concerns, for its text.
std::string object_of(const std::string& file) { return " (\"" + file + "\")"; }

// A block's owner still runs. The block is ours alone, so a process of another
// user under the owner's id is a newer one that reused it.
bool owner_alive(pid_t pid) {
  uid_t uid = 0;
  return pid > 0 && is_process_alive(static_cast<uint32_t>(pid)) && ipc_process_user(pid, uid) == 0 &&
         uid == ipc_user_id();
}

}  // namespace

std::string pipe_sem_name(std::string_view server_name) {
  std::string text = "sem_";
  text += server_name;
  return TMD5::FastCreate()->hash_AsHex(text, false).substr(0, 16);
}

std::string pipe_rendezvous_posix_name(std::string_view server_name) {
  return "/" + pipe_sem_name(server_name) + "_" + std::to_string(ipc_user_id());
}

// ---------------------------------------------------------------------------
// Server side

TPipeRendezvousServer::TPipeRendezvousServer(std::string server_name)
    : Fname_raw(std::move(server_name)), Fposix_name(pipe_rendezvous_posix_name(Fname_raw)) {}

TPipeRendezvousServer::~TPipeRendezvousServer() {
  release();
  close_handles();
}

void TPipeRendezvousServer::fail(int code, std::string text) {
  Flast_error = static_cast<uint32_t>(code);
  Flast_text = std::move(text);
  debug_trace(Flast_text);
}

void TPipeRendezvousServer::close_handles() {
  if (Fshared_mem != nullptr) {
    ::munmap(Fshared_mem, PIPE_SHARED_MEM_SIZE);
    Fshared_mem = nullptr;
  }
  Fshm_fd.reset();
  if (FLock != nullptr) {
    ipc_semaphore_close(FLock);
    FLock = nullptr;
  }
}

bool TPipeRendezvousServer::lock_block(std::string_view failure) {
  const int err = ipc_semaphore_lock(FLock);
  if (err == 0) return true;
  fail(err, std::string(failure) + os_text(err));
  close_handles();
  return false;
}

void TPipeRendezvousServer::unlock_block() {
  const int err = ipc_semaphore_unlock(FLock);
  if (err != 0) fail(err, "unable to post semaphore: " + os_text(err));
}

bool TPipeRendezvousServer::size_block() {
  // The pages are reserved before the block is mapped: on a full /dev/shm a
  // block that is only sized would turn its first write into SIGBUS.
  int err = ::posix_fallocate(Fshm_fd.get(), 0, PIPE_SHARED_MEM_SIZE);
  if (err == 0 && ::ftruncate(Fshm_fd.get(), PIPE_SHARED_MEM_SIZE) != 0) err = errno;
  if (err == 0) return true;
  fail(err, zuv::format("unable to set shared memory size to %d bytes: ", PIPE_SHARED_MEM_SIZE) + os_text(err) +
                object_of(ipc_shm_file(Fposix_name)));
  return false;
}

bool TPipeRendezvousServer::map_block() {
  void* p = ::mmap(nullptr, PIPE_SHARED_MEM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, Fshm_fd.get(), 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    fail(err, zuv::format("unable to map %d bytes of shared memory: ", PIPE_SHARED_MEM_SIZE) + os_text(err));
    return false;
  }
  Fshared_mem = static_cast<TPipeSharedMem*>(p);
  return true;
}

void TPipeRendezvousServer::write_block(const std::string& socket_path) {
  Fshared_mem->signature = PIPE_SHARED_MEM_SIGNATURE;
  Fshared_mem->owner_pid = static_cast<int32_t>(::getpid());
  Fshared_mem->sock_plen = static_cast<int32_t>(socket_path.size());
  Fshared_mem->is_root = ipc_running_as_root() ? -1 : 0;
  std::memcpy(Fshared_mem->sock_path, socket_path.data(), socket_path.size());
  Fshared_mem->sock_path[socket_path.size()] = '\0';
}

bool TPipeRendezvousServer::publish_socket_path(const std::string& socket_path) {
  if (published()) release();
  close_handles();
  Flast_text.clear();
  if (socket_path.empty()) {
    Flast_error = EINVAL;
    return false;
  }
  if (socket_path.size() > static_cast<size_t>(PIPE_SOCKET_PATH_MAX)) {
    Flast_error = ENAMETOOLONG;
    return false;
  }
  debug_trace("Socket path has been established to \"" + socket_path + "\"");

  int err = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    FLock = ipc_semaphore_create(Fposix_name, true, err);
    if (FLock != nullptr || err != EEXIST) break;
    Flast_error = EEXIST;
    bool lock_gone = false;
    if (take_over_shared_block(socket_path, lock_gone)) return true;
    // Only a lock whose name went while we waited for it is tried again.
    if (!lock_gone) return false;
  }
  if (FLock == nullptr) {
    fail(err, "unable to create shared memory: " + os_text(err) + object_of(ipc_semaphore_file(Fposix_name)));
    return false;
  }
  if (!lock_block("unable to wait for semaphore: ")) return false;
  bool result = false;
  ipc_shm_unlink(Fposix_name);
  Fshm_fd.reset(ipc_shm_open(Fposix_name, true, true, err));
  // The new block is sized before it is mapped: without its size it cannot
  // be touched at all.
  if (!Fshm_fd) {
    fail(err, "unable to create shared memory: " + os_text(err) + object_of(ipc_shm_file(Fposix_name)));
  } else if (size_block() && map_block()) {
    write_block(socket_path);
    result = true;
  }
  unlock_block();
  if (!result) {
    // Both names were made here: neither stays behind.
    ipc_shm_unlink(Fposix_name);
    ipc_semaphore_unlink(Fposix_name);
    close_handles();
  }
  return result;
}

bool TPipeRendezvousServer::take_over_shared_block(const std::string& socket_path, bool& lock_gone) {
  int err = 0;
  FLock = ipc_semaphore_create(Fposix_name, false, err);
  if (FLock == nullptr) {
    // The owner released between our try to make the lock and this open:
    // the name is free to be made anew.
    lock_gone = err == ENOENT;
    fail(err, "unable to init named semaphore: " + os_text(err) + object_of(ipc_semaphore_file(Fposix_name)));
    return false;
  }
  if (!lock_block("unable to wait for semaphore in shared memory: ")) return false;
  // A server that ended while we waited took the lock's name with it: a
  // client would never find a block guarded by this one. The name is made
  // anew instead.
  struct stat st {};
  if (::lstat(ipc_semaphore_file(Fposix_name).c_str(), &st) != 0 && errno == ENOENT) {
    unlock_block();
    close_handles();
    lock_gone = true;
    return false;
  }
  bool result = false;
  Fshm_fd.reset(ipc_shm_open(Fposix_name, true, true, err));
  // A block of another size (or a new, empty one) gets the full size, so that
  // the path can never be written past its end, with its pages reserved.
  if (!Fshm_fd) {
    fail(err, "can't connect to memory object: " + os_text(err) + object_of(ipc_shm_file(Fposix_name)));
  } else if (::fstat(Fshm_fd.get(), &st) != 0) {
    err = errno;
    fail(err, "can't fstat memory object: " + os_text(err));
  } else if (st.st_size <= 15 && st.st_size != 0) {
    fail(ENOENT, zuv::format("This is not our memory object: size %d - expected %d", static_cast<int64_t>(st.st_size),
                             PIPE_SHARED_MEM_SIZE));
  } else if (size_block() && map_block()) {
    if (Fshared_mem->signature != PIPE_SHARED_MEM_SIGNATURE && st.st_size != 0)
      debug_trace(zuv::format("encountered a shared memory with wrong signature: (%.8X instead of %.8X",
                              Fshared_mem->signature, PIPE_SHARED_MEM_SIGNATURE));
    const pid_t owner = Fshared_mem->owner_pid;
    if (owner != 0 && owner != ::getpid() && owner_alive(owner)) {
      Flast_text = zuv::format("Shared memory is still held by PID %d. can't take ownership", owner);
      debug_trace(Flast_text);
    } else {
      write_block(socket_path);
      result = true;
    }
  }
  unlock_block();
  if (!result) close_handles();
  return result;
}

void TPipeRendezvousServer::release() {
  if (FLock == nullptr) return;
  const bool locked = ipc_semaphore_lock(FLock) == 0;
  if (Fshm_fd) {
    if (Fshared_mem != nullptr) {
      if (Fshared_mem->owner_pid == ::getpid()) {
        Fshared_mem->owner_pid = 0;
        // Nobody looks into a free block: its name goes with it, and so does
        // the lock's, while it is held (a server waiting for it to take the
        // name over sees the name gone and makes its own).
        ipc_shm_unlink(Fposix_name);
        ipc_semaphore_unlink(Fposix_name);
      }
      ::munmap(Fshared_mem, PIPE_SHARED_MEM_SIZE);
      Fshared_mem = nullptr;
    }
    Fshm_fd.reset();
  }
  if (locked) ipc_semaphore_unlock(FLock);
  ipc_semaphore_close(FLock);
  FLock = nullptr;
}

// ---------------------------------------------------------------------------
// Client side

TPipeRendezvousClient::TPipeRendezvousClient(std::string server_name)
    : Fname_raw(std::move(server_name)), Fposix_name(pipe_rendezvous_posix_name(Fname_raw)) {}

TPipeRendezvousClient::~TPipeRendezvousClient() { ipc_semaphore_close(Flock); }

void TPipeRendezvousClient::fail(int code, std::string text) {
  Flast_error = static_cast<uint32_t>(code);
  Flast_text = std::move(text);
  if (!Flast_text.empty()) debug_trace(Flast_text);
}

bool TPipeRendezvousClient::find_server() {
  int err = 0;
  if (Flock == nullptr) {
    Flock = ipc_semaphore_open(Fposix_name, err);
    if (Flock == nullptr) {
      fail(err, {});
      return false;
    }
  }
  err = ipc_semaphore_lock(Flock);
  if (err != 0) {
    fail(err, "unable to wait for semaphore: " + os_text(err));
    ipc_semaphore_close(Flock);
    Flock = nullptr;
    return false;
  }
  bool result = false;
  struct stat st {};
  const int fd = ipc_shm_open(Fposix_name, false, false, err);
  if (fd < 0) {
    fail(err, "unable to open shared memory: " + os_text(err));
  } else if (::fstat(fd, &st) != 0) {
    err = errno;
    fail(err, "unable to get shared memory size: " + os_text(err));
  } else if (st.st_size < static_cast<off_t>(offsetof(TPipeSharedMem, sock_path))) {
    fail(EINVAL, "unable to get shared memory size: " + os_text(EINVAL));
  } else {
    const size_t size = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      err = errno;
      fail(err, zuv::format("unable to map %d bytes of shared memory: ", static_cast<int64_t>(size)) + os_text(err));
    } else {
      const auto* block = static_cast<const TPipeSharedMem*>(p);
      if (block->signature == PIPE_SHARED_MEM_SIGNATURE) {
        Fserver_is_root = block->is_root != 0;
        const int32_t plen = block->sock_plen;
        const size_t room = size - offsetof(TPipeSharedMem, sock_path);
        if (plen < 1 || plen > PIPE_SOCKET_PATH_MAX || static_cast<size_t>(plen) > room) {
          // Never read past the block, whatever its length field says.
          fail(EINVAL, zuv::format("socket path length %d issue: ", plen) + os_text(EINVAL));
        } else {
          Fsocket_path.assign(block->sock_path, static_cast<size_t>(plen));
          struct stat sst {};
          const int rc = ::stat(Fsocket_path.c_str(), &sst);
          if (rc != 0 || !S_ISSOCK(sst.st_mode)) {
            err = rc != 0 ? errno : ENOTSOCK;
            fail(err, "socket path \"" + Fsocket_path + "\" issue: " + os_text(err));
          } else {
            result = true;
          }
        }
      }
      ::munmap(p, size);
    }
  }
  if (fd >= 0) ::close(fd);
  err = ipc_semaphore_unlock(Flock);
  if (err != 0) fail(err, "unable to post semaphore: " + os_text(err));
  // Not kept for the next search: a server that ends unlinks its lock's
  // name, and the next server of the name makes another; the next search
  // opens the lock of whichever server is there then.
  ipc_semaphore_close(Flock);
  Flock = nullptr;
  return result;
}

}  // namespace zuv
