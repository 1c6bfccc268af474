// How a message client finds its server by name: the path of the server's
// Unix-domain socket (ipc_pipes.h; no pipe is involved), published under a name.
//
// The server publishes the path of its socket in a named shared-memory block
// of 2048 bytes, guarded by a named semaphore; both are named after the
// server's name. A client opens them by that name, checks the block and reads
// the path. A block left by a server that stopped or died is taken over by the
// next server of that name; one whose owner still runs is refused.
//
// A server that releases its block removes both names, so that nothing of
// it stays behind in /dev/shm.
//
// Names and objects belong to the user: the POSIX name is "/" + sem_name() +
// "_" + the effective user id, the objects carry mode 0600, and objects under
// our names that belong to someone else are refused (EACCES). A lock left
// held by a process that died is recovered after IPC_LOCK_TIMEOUT_MS.
//
// Neither class locks itself; their owners (server and client) do.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/owned_fd.h"

namespace zuv {

inline constexpr uint32_t PIPE_SHARED_MEM_SIGNATURE = 0xA27C1547u;
inline constexpr int32_t PIPE_SHARED_MEM_SIZE = 2048;
// The longest socket path the block holds, without its zero byte.
inline constexpr int32_t PIPE_SOCKET_PATH_MAX = 2031;

// The shared block, in host byte order.
struct TPipeSharedMem {
  uint32_t signature;  // PIPE_SHARED_MEM_SIGNATURE in a valid block
  int32_t is_root;     // all bits set when the publisher runs as root; any non-zero is true
  int32_t owner_pid;   // the publishing server's process, 0 once it released the block
  int32_t sock_plen;   // bytes of sock_path before its zero byte, 1..PIPE_SOCKET_PATH_MAX
  char sock_path[PIPE_SHARED_MEM_SIZE - 16];
};
static_assert(sizeof(TPipeSharedMem) == PIPE_SHARED_MEM_SIZE);

// The rendezvous name of a server name: the first 16 lower-case hexadecimal
// digits of the MD5 digest of "sem_" + name (UTF-8, used as it is).
std::string pipe_sem_name(std::string_view server_name);
// The POSIX name of the semaphore and the block of this user.
std::string pipe_rendezvous_posix_name(std::string_view server_name);

// The server's side: publishing, take-over and release.
class TPipeRendezvousServer {
public:
  explicit TPipeRendezvousServer(std::string server_name);
  // Releases a published block.
  ~TPipeRendezvousServer();
  TPipeRendezvousServer(const TPipeRendezvousServer&) = delete;
  TPipeRendezvousServer& operator=(const TPipeRendezvousServer&) = delete;

  // Publishes `socket_path` (UTF-8): false and last_error() when it cannot
  // (EINVAL empty, ENAMETOOLONG longer than PIPE_SOCKET_PATH_MAX, EEXIST kept
  // after a refused take-over, otherwise the failing call's error).
  bool publish_socket_path(const std::string& socket_path);
  // Marks the block free (owner_pid 0) and removes it, closes the handles.
  // Does nothing when nothing is published.
  void release();
  bool published() const { return Fshared_mem != nullptr; }

  uint32_t last_error() const { return Flast_error; }
  // The text of the last failure ("Shared memory is still held by PID 42.
  // can't take ownership"), empty when none was met.
  const std::string& last_error_text() const { return Flast_text; }

private:
  // `lock_gone`: the lock's name went while it was waited for (its server
  // ended); nothing was taken over.
  bool take_over_shared_block(const std::string& socket_path, bool& lock_gone);
  void write_block(const std::string& socket_path);
  // The steps shared by both ways of getting the block; each records its
  // failure. lock_block also closes the handles when the lock fails.
  bool lock_block(std::string_view failure);
  void unlock_block();
  bool size_block();  // the block to its full size, its pages reserved
  bool map_block();   // maps the block into Fshared_mem
  void fail(int code, std::string text);
  // Closes every handle without touching the block.
  void close_handles();

  std::string Fname_raw;
  std::string Fposix_name;
  TOwnedFd Fshm_fd;
  sem_t* FLock = nullptr;
  TPipeSharedMem* Fshared_mem = nullptr;
  uint32_t Flast_error = 0;
  std::string Flast_text;
};

// The client's side: finding the server.
class TPipeRendezvousClient {
public:
  explicit TPipeRendezvousClient(std::string server_name);
  ~TPipeRendezvousClient();
  TPipeRendezvousClient(const TPipeRendezvousClient&) = delete;
  TPipeRendezvousClient& operator=(const TPipeRendezvousClient&) = delete;

  // Reads the block: true when it is valid and names an existing socket. The
  // path and root flag read from a valid block are kept even when the socket
  // test fails. The semaphore is opened on the first search that finds it and
  // kept while a block is there to be read.
  bool find_server();
  const std::string& socket_path() const { return Fsocket_path; }
  bool server_is_root() const { return Fserver_is_root; }
  uint32_t last_error() const { return Flast_error; }
  const std::string& last_error_text() const { return Flast_text; }

private:
  void fail(int code, std::string text);

  std::string Fname_raw;
  std::string Fposix_name;
  sem_t* Flock = nullptr;
  std::string Fsocket_path;
  bool Fserver_is_root = false;
  uint32_t Flast_error = 0;
  std::string Flast_text;
};

}  // namespace zuv
