// How a message client finds its server by name: the path of the server's
// Unix-domain socket (ipc_pipes.h; no pipe is involved), published under a name.
//
// The server publishes the path of its socket in a block of 2048 bytes,
// named after the server's name. A client reads the block by that name,
// checks it and takes the path. A block left by a server that stopped or
// died is taken over by the next server of that name; one whose server still
// runs is refused.
//
// The block is a file, "zuv-" + pipe_sem_name() + ".rendezvous", in a folder
// only its user may write, never in a namespace every user shares (where
// anybody could make our names first and keep us from them): the rendezvous
// folder the server and its clients are given (the install engine's is the
// program's private socket folder), else the user's own $XDG_RUNTIME_DIR when
// it is private, else "~/.ZUV/rendezvous" in the home folder of the user's
// account (the password database's, whatever $HOME says: every start of the
// user meets there), made 0700 where only the user makes names; never a
// name known beforehand in a folder every user may write. A folder or block
// that is not the user's alone (another user's, a link, open to others) is
// refused (EACCES): nothing of another user is ever read as ours.
//
// Locks are byte-range locks of the block's open file (ipc_file_lock), which
// the system drops when their holder ends: byte 0 is held by the publishing
// server for as long as it publishes (a block whose byte 0 nobody holds is
// free to be taken over), byte 1 guards the block while it is written
// (exclusive) or read (shared). A server that releases its block removes it.
//
// Neither class locks itself; their owners (server and client) do.
#pragma once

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

// The block, in host byte order.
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

// The default rendezvous folder of the user (see above); with `make` it is
// made when missing. Empty, and `error`, when there is none of the user's
// alone.
std::string pipe_default_rendezvous_folder(bool make, int& error);
// The folder it falls back on without a private $XDG_RUNTIME_DIR,
// "<home of the user's account>/.ZUV/rendezvous"; empty when the account
// names no absolute home.
std::string pipe_home_rendezvous_folder();
// The block's file of `server_name` in `folder` (empty: the default folder,
// not made); empty when the default folder cannot be the user's.
std::string pipe_rendezvous_file(std::string_view server_name, const std::string& folder = {});

// Removes what runs of the user that ended left behind: blocks that no live
// server holds (and the sockets they name, inside private socket folders of
// the user's), in the default folder and in the user's private socket
// folders under the temporary folder, and the names earlier versions made in
// the system's shared-memory folder ("<16 hex>_<uid>" and "sem.<16 hex>_<uid>")
// whose server is gone. Answers how many blocks and names it removed.
int pipe_remove_abandoned_rendezvous();

// The server's side: publishing, take-over and release.
class TPipeRendezvousServer {
public:
  // `folder`: where the block lies; empty: the default folder.
  explicit TPipeRendezvousServer(std::string server_name, std::string folder = {});
  // Releases a published block.
  ~TPipeRendezvousServer();
  TPipeRendezvousServer(const TPipeRendezvousServer&) = delete;
  TPipeRendezvousServer& operator=(const TPipeRendezvousServer&) = delete;

  // Publishes `socket_path` (UTF-8): false and last_error() when it cannot
  // (EINVAL empty, ENAMETOOLONG longer than PIPE_SOCKET_PATH_MAX, EEXIST
  // when a live server holds the block, EACCES when the folder or the block
  // is not the user's alone, otherwise the failing call's error). After a
  // take-over of an existing block last_error() reads EEXIST.
  bool publish_socket_path(const std::string& socket_path);
  // Marks the block free (owner_pid 0) and removes it. Does nothing when
  // nothing is published.
  void release();
  bool published() const { return Fblock_fd.valid(); }
  // The block's file, once a publishing has looked for it.
  const std::string& block_file() const { return Fblock_file; }

  uint32_t last_error() const { return Flast_error; }
  // The text of the last failure ("The rendezvous \"…\" is still held by PID
  // 42. can't take ownership"), empty when none was met.
  const std::string& last_error_text() const { return Flast_text; }

private:
  void fail(int code, std::string text);

  std::string Fname_raw;
  std::string Ffolder;
  std::string Fblock_file;
  TOwnedFd Fblock_fd;  // holds byte 0 while published
  uint32_t Flast_error = 0;
  std::string Flast_text;
};

// The client's side: finding the server.
class TPipeRendezvousClient {
public:
  // `folder`: where the block lies; empty: the default folder.
  explicit TPipeRendezvousClient(std::string server_name, std::string folder = {});
  TPipeRendezvousClient(const TPipeRendezvousClient&) = delete;
  TPipeRendezvousClient& operator=(const TPipeRendezvousClient&) = delete;

  // Reads the block: true when it is valid and names an existing socket. The
  // path and root flag read from a valid block are kept even when the socket
  // test fails.
  bool find_server();
  const std::string& socket_path() const { return Fsocket_path; }
  bool server_is_root() const { return Fserver_is_root; }
  uint32_t last_error() const { return Flast_error; }
  const std::string& last_error_text() const { return Flast_text; }

private:
  void fail(int code, std::string text);

  std::string Fname_raw;
  std::string Ffolder;
  std::string Fsocket_path;
  bool Fserver_is_root = false;
  uint32_t Flast_error = 0;
  std::string Flast_text;
};

}  // namespace zuv
