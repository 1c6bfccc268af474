#include "core/process/ipc_pipes_rendezvous.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/platform/ipc_posix.h"
#include "ipc_test_support.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

// A listening socket in a folder of its own, as a server would have it.
class TSocketFile {
public:
  TSocketFile() : path_(dir_ / "s.sock") {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
  }
  ~TSocketFile() { ::close(fd_); }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_.path(); }

private:
  testing::TempDir dir_{"/tmp"};  // short enough for a socket path
  std::string path_;
  int fd_ = -1;
};

// The block of a name, mapped read-write by the test itself.
class TMappedBlock {
public:
  explicit TMappedBlock(const std::string& name) {
    fd_ = ::shm_open(pipe_rendezvous_posix_name(name).c_str(), O_RDWR, 0);
    if (fd_ >= 0)
      block_ = static_cast<TPipeSharedMem*>(
          ::mmap(nullptr, PIPE_SHARED_MEM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
  }
  ~TMappedBlock() {
    if (block_ != nullptr && block_ != MAP_FAILED) ::munmap(block_, PIPE_SHARED_MEM_SIZE);
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0 && block_ != MAP_FAILED && block_ != nullptr; }
  TPipeSharedMem* operator->() { return block_; }

private:
  int fd_ = -1;
  TPipeSharedMem* block_ = nullptr;
};

class RendezvousTest : public ::testing::Test {
protected:
  void TearDown() override { test::remove_rendezvous(name_); }
  std::string name_ = test::unique_server_name("rendezvous");
};

TEST(RendezvousNames, FirstSixteenHexDigitsOfTheMd5OfSemAndTheName) {
  const struct {
    const char* server_name;
    const char* expected;
  } cases[] = {
      {"{3220C3C9-E572-4E99-8FA3-F928DBF6F195}", "e639a40955af5c4d"},
      // Letter case counts: another name.
      {"{3220c3c9-e572-4e99-8fa3-f928dbf6f195}", "9843db753826d537"},
      {"", "2f8810a9cc52bee9"},
      {"Z\xC3\xBCrich", "bc46bf6baff06393"},
  };
  for (const auto& c : cases) EXPECT_EQ(pipe_sem_name(c.server_name), c.expected) << c.server_name;
}

TEST(RendezvousNames, PosixNameBelongsToTheUser) {
  EXPECT_EQ(pipe_rendezvous_posix_name("{3220C3C9-E572-4E99-8FA3-F928DBF6F195}"),
            "/e639a40955af5c4d_" + std::to_string(::geteuid()));
}

TEST_F(RendezvousTest, PublishedBlockHoldsSignatureOwnerAndPathAndIsFound) {
  TSocketFile sock;
  TPipeRendezvousServer server(name_);
  ASSERT_TRUE(server.publish_socket_path(sock.path())) << server.last_error_text();

  TMappedBlock block(name_);
  ASSERT_TRUE(block.valid());
  const auto* raw = reinterpret_cast<const uint8_t*>(&*block.operator->());
  EXPECT_EQ(raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24, 0xA27C1547u);
  EXPECT_EQ(block->is_root, ::geteuid() == 0 ? -1 : 0);
  EXPECT_EQ(block->owner_pid, ::getpid());
  EXPECT_EQ(block->sock_plen, static_cast<int32_t>(sock.path().size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw) + 16), sock.path());

  TPipeRendezvousClient client(name_);
  ASSERT_TRUE(client.find_server()) << client.last_error_text();
  EXPECT_EQ(client.socket_path(), sock.path());
  EXPECT_EQ(client.server_is_root(), ::geteuid() == 0);
  // A second search reads the block again.
  EXPECT_TRUE(client.find_server());
}

TEST_F(RendezvousTest, ObjectsAreTheUsersAloneWhateverTheUmask) {
  TSocketFile sock;
  for (const mode_t mask : {0000, 0022, 0277}) {
    const mode_t old = ::umask(mask);
    bool published;
    {
      TPipeRendezvousServer server(name_);
      published = server.publish_socket_path(sock.path());
      ::umask(old);
      ASSERT_TRUE(published) << mask;
      const std::string base = pipe_rendezvous_posix_name(name_).substr(1);
      for (const std::string& file : {"/dev/shm/" + base, "/dev/shm/sem." + base}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file << " umask " << mask;
        EXPECT_EQ(st.st_uid, ::geteuid()) << file;
      }
    }
    test::remove_rendezvous(name_);
  }
}

TEST_F(RendezvousTest, PathLengthLimits) {
  const struct {
    size_t length;
    bool accepted;
    uint32_t error;
  } cases[] = {{0, false, EINVAL}, {1, true, 0}, {2031, true, 0}, {2032, false, ENAMETOOLONG}};
  for (const auto& c : cases) {
    TPipeRendezvousServer server(name_);
    const std::string path(c.length, 'p');
    EXPECT_EQ(server.publish_socket_path(path), c.accepted) << c.length;
    if (!c.accepted) {
      EXPECT_EQ(server.last_error(), c.error) << c.length;
    } else {
      TMappedBlock block(name_);
      ASSERT_TRUE(block.valid());
      EXPECT_EQ(block->sock_plen, static_cast<int32_t>(c.length));
      EXPECT_EQ(std::string(block->sock_path), path);
    }
  }
}

TEST_F(RendezvousTest, LiveOwnerRefusesTakeOverAndDeadOwnerLosesTheBlock) {
  TSocketFile sock;
  {
    TPipeRendezvousServer first(name_);
    ASSERT_TRUE(first.publish_socket_path(sock.path()));
    // Make the block look like another live process's.
    testing::TChild other([] {
      ::pause();
      return 0;
    });
    {
      TMappedBlock block(name_);
      block->owner_pid = other.pid();
    }
    TPipeRendezvousServer second(name_);
    EXPECT_FALSE(second.publish_socket_path(sock.path() + "2"));
    EXPECT_EQ(second.last_error(), static_cast<uint32_t>(EEXIST));
    EXPECT_EQ(second.last_error_text(),
              "Shared memory is still held by PID " + std::to_string(other.pid()) + ". can't take ownership");

    other.stop();
    // The owner is gone: its block is taken over and rewritten.
    EXPECT_TRUE(second.publish_socket_path(sock.path()));
    EXPECT_EQ(second.last_error(), static_cast<uint32_t>(EEXIST));
    TMappedBlock block(name_);
    EXPECT_EQ(block->owner_pid, ::getpid());
    TPipeRendezvousClient client(name_);
    EXPECT_TRUE(client.find_server());
  }
}

TEST_F(RendezvousTest, ReleaseMakesTheServerUnfindableAndTheNextServerTakesOver) {
  TSocketFile sock;
  TPipeRendezvousServer server(name_);
  ASSERT_TRUE(server.publish_socket_path(sock.path()));
  server.release();
  TPipeRendezvousClient client(name_);
  EXPECT_FALSE(client.find_server());

  TPipeRendezvousServer next(name_);
  EXPECT_TRUE(next.publish_socket_path(sock.path()));
  EXPECT_TRUE(client.find_server());
  EXPECT_EQ(client.socket_path(), sock.path());
}

// Whether this process maps the file of inode `inode` on the device of
// /dev/shm (a named semaphore is a mapped file there; /proc/self/maps names
// it by the temporary name it was made under, but its inode is its own).
bool maps_shm_inode(ino_t inode) {
  struct stat shm {};
  if (::stat("/dev/shm", &shm) != 0) return false;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps)) {
    unsigned major = 0, minor = 0;
    unsigned long long node = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &node) == 3)
      found = node == inode && makedev(major, minor) == shm.st_dev;
  }
  std::fclose(maps);
  return found;
}

// A client keeps no server's lock between its searches: a server that ends
// unlinks its lock, and a lock kept open would be that old one, which the
// next server of the name no longer takes.
TEST_F(RendezvousTest, AClientKeepsNoLockBetweenItsSearches) {
  TSocketFile sock;
  const std::string lock_file = ipc_semaphore_file(pipe_rendezvous_posix_name(name_));
  TPipeRendezvousClient client(name_);
  for (int server_count = 0; server_count < 2; ++server_count) {
    struct stat lock {};
    {
      TPipeRendezvousServer server(name_);
      ASSERT_TRUE(server.publish_socket_path(sock.path()));
      ASSERT_EQ(::stat(lock_file.c_str(), &lock), 0);
      ASSERT_TRUE(maps_shm_inode(lock.st_ino)) << "the server's own lock is seen";
      ASSERT_TRUE(client.find_server()) << client.last_error_text();
    }
    // The server is gone: nothing of this process holds its lock now.
    EXPECT_FALSE(maps_shm_inode(lock.st_ino)) << "server " << server_count;
  }
}

// A server that ends leaves nothing of its name in /dev/shm: neither its
// block nor its lock.
TEST_F(RendezvousTest, ReleaseRemovesTheBlockAndTheLock) {
  TSocketFile sock;
  const std::string posix = pipe_rendezvous_posix_name(name_);
  struct stat st {};
  {
    TPipeRendezvousServer server(name_);
    ASSERT_TRUE(server.publish_socket_path(sock.path()));
    ASSERT_EQ(::lstat(ipc_semaphore_file(posix).c_str(), &st), 0);
    server.release();
    EXPECT_NE(::lstat(ipc_semaphore_file(posix).c_str(), &st), 0);
    EXPECT_NE(::lstat(ipc_shm_file(posix).c_str(), &st), 0);
  }
  {
    // The same at the server's end, without a release of its own.
    TPipeRendezvousServer server(name_);
    ASSERT_TRUE(server.publish_socket_path(sock.path()));
  }
  EXPECT_NE(::lstat(ipc_semaphore_file(posix).c_str(), &st), 0);
  EXPECT_NE(::lstat(ipc_shm_file(posix).c_str(), &st), 0);
}

// The owner ends while the next server of the name waits for its lock to
// take the block over: the next server makes the lock anew, so that clients,
// which find the lock by its name, find it.
TEST_F(RendezvousTest, ATakeOverWhileTheOwnerEndsMakesTheLockAnew) {
  TSocketFile sock;
  const std::string posix = pipe_rendezvous_posix_name(name_);
  TPipeRendezvousServer first(name_);
  ASSERT_TRUE(first.publish_socket_path(sock.path()));
  // The owner holds its lock while it ends.
  sem_t* lock = ::sem_open(posix.c_str(), 0);
  ASSERT_NE(lock, SEM_FAILED);
  ASSERT_EQ(::sem_wait(lock), 0);
  std::atomic<pid_t> waiter{0};
  bool published = false;
  TPipeRendezvousServer next(name_);
  std::thread taking([&] {
    waiter = testing::current_thread_id();
    published = next.publish_socket_path(sock.path());
  });
  EXPECT_TRUE(testing::eventually([&] { return testing::thread_syscall(waiter) == SYS_futex; }));
  // What the owner's release does, done by hand under the held lock.
  {
    TMappedBlock block(name_);
    ASSERT_TRUE(block.valid());
    block->owner_pid = 0;
  }
  ipc_shm_unlink(posix);
  ipc_semaphore_unlink(posix);
  ::sem_post(lock);
  ::sem_close(lock);
  taking.join();
  EXPECT_TRUE(published);
  TPipeRendezvousClient client(name_);
  EXPECT_TRUE(client.find_server()) << client.last_error_text();
  EXPECT_EQ(client.socket_path(), sock.path());
}

TEST_F(RendezvousTest, ClientBeforeAnyServerFailsWithNoEntryAndFindsItLater) {
  TPipeRendezvousClient client(name_);
  EXPECT_FALSE(client.find_server());
  EXPECT_EQ(client.last_error(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(client.last_error_text(), "");

  TSocketFile sock;
  TPipeRendezvousServer server(name_);
  ASSERT_TRUE(server.publish_socket_path(sock.path()));
  EXPECT_TRUE(client.find_server());
}

TEST_F(RendezvousTest, BadPathLengthsInTheBlockAreNeverReadPastTheBlock) {
  TSocketFile sock;
  TPipeRendezvousServer server(name_);
  ASSERT_TRUE(server.publish_socket_path(sock.path()));
  for (const int32_t plen : {0, -1, 2032, 100000, INT32_MIN}) {
    {
      TMappedBlock block(name_);
      block->sock_plen = plen;
    }
    TPipeRendezvousClient client(name_);
    EXPECT_FALSE(client.find_server()) << plen;
    EXPECT_EQ(client.last_error(), static_cast<uint32_t>(EINVAL)) << plen;
  }
}

TEST_F(RendezvousTest, PathThatIsNoSocketFailsTheSearchButIsKept) {
  TSocketFile sock;
  const std::string plain = sock.dir() + "/plain";
  ::close(::open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  const struct {
    std::string path;
    uint32_t error;
  } cases[] = {{plain, ENOTSOCK}, {sock.dir() + "/missing", ENOENT}};
  for (const auto& c : cases) {
    TPipeRendezvousServer server(name_);
    ASSERT_TRUE(server.publish_socket_path(c.path));
    TPipeRendezvousClient client(name_);
    EXPECT_FALSE(client.find_server());
    EXPECT_EQ(client.last_error(), c.error);
    EXPECT_EQ(client.socket_path(), c.path);
  }
}

TEST_F(RendezvousTest, LockLeftHeldByADeadProcessIsRecovered) {
  TSocketFile sock;
  TPipeRendezvousServer server(name_);
  ASSERT_TRUE(server.publish_socket_path(sock.path()));
  // A process takes the lock and dies without giving it back.
  ASSERT_EQ(testing::run_in_child([&] {
              sem_t* sem = ::sem_open(pipe_rendezvous_posix_name(name_).c_str(), 0);
              return sem != SEM_FAILED && ::sem_wait(sem) == 0 ? 0 : 1;
            }),
            0);

  TPipeRendezvousClient client(name_);
  EXPECT_TRUE(client.find_server()) << client.last_error_text();
  // The lock is back to a single count.
  sem_t* sem = ::sem_open(pipe_rendezvous_posix_name(name_).c_str(), 0);
  int value = -1;
  ::sem_getvalue(sem, &value);
  ::sem_close(sem);
  EXPECT_EQ(value, 1);
}

TEST_F(RendezvousTest, ObjectsOfAnotherUserUnderOurNameAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make objects of another user";
  const std::string posix = pipe_rendezvous_posix_name(name_);
  sem_t* sem = ::sem_open(posix.c_str(), O_CREAT | O_EXCL, 0666, 1);
  ASSERT_NE(sem, SEM_FAILED);
  ::sem_close(sem);
  const int fd = ::shm_open(posix.c_str(), O_CREAT | O_RDWR, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, PIPE_SHARED_MEM_SIZE), 0);
  ASSERT_EQ(::fchown(fd, testing::kNobody, testing::kNobody), 0);
  ::close(fd);
  ASSERT_EQ(::chown(("/dev/shm/sem." + posix.substr(1)).c_str(), testing::kNobody, testing::kNobody), 0);

  TPipeRendezvousClient client(name_);
  EXPECT_FALSE(client.find_server());
  EXPECT_EQ(client.last_error(), static_cast<uint32_t>(EACCES));
  TPipeRendezvousServer server(name_);
  EXPECT_FALSE(server.publish_socket_path("/tmp/x.sock"));
  EXPECT_EQ(server.last_error(), static_cast<uint32_t>(EACCES));
}

// On a /dev/shm with no page left, publishing fails cleanly instead of the
// first write to the mapped block ending the process with SIGBUS.
TEST_F(RendezvousTest, FullSharedMemoryFailsThePublishing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small /dev/shm of its own";
  const std::string posix = pipe_rendezvous_posix_name(name_);
  const int code = testing::run_in_child([&] {
    // A /dev/shm of a few pages, seen by this child only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=16k") != 0)
      return 77;
    // The semaphore of an instance that ran before, then no room left.
    int err = 0;
    sem_t* sem = ipc_semaphore_create(posix, true, err);
    if (sem == nullptr) return 10;
    ipc_semaphore_close(sem);
    const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::close(fd);
    TPipeRendezvousServer server(name_);
    if (server.publish_socket_path("/tmp/x.sock")) return 11;
    return server.last_error() == ENOSPC ? 0 : 12;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(code, 0) << "-1: the publishing process was killed";
}

}  // namespace
}  // namespace zuv
