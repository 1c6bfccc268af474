#include "core/process/ipc_pipes_rendezvous.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/ipc_posix.h"
#include "core/process/ipc_pipes.h"
#include "ipc_test_support.h"
#include "support/child_process.h"
#include "support/child_test_output.h"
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

// The block of a name in `folder`, mapped read-write by the test itself.
class TMappedBlock {
public:
  TMappedBlock(const std::string& name, const std::string& folder) {
    fd_ = ::open(pipe_rendezvous_file(name, folder).c_str(), O_RDWR | O_CLOEXEC);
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

// Every test has a rendezvous folder of its own.
class RendezvousTest : public ::testing::Test {
protected:
  TPipeRendezvousServer server(const std::string& name = {}) { return TPipeRendezvousServer(pick(name), folder_.path()); }
  TPipeRendezvousClient client(const std::string& name = {}) { return TPipeRendezvousClient(pick(name), folder_.path()); }
  std::string block_file() const { return pipe_rendezvous_file(name_, folder_.path()); }
  TMappedBlock mapped() const { return TMappedBlock(name_, folder_.path()); }
  std::string pick(const std::string& name) const { return name.empty() ? name_ : name; }

  std::string name_ = test::unique_server_name("rendezvous");
  testing::TempDir folder_;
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

// The block lies in the folder given, else in the user's own runtime folder
// when that is private, else in the program's tree in the home folder of the
// user's account; never in a namespace every user shares.
TEST(RendezvousNames, TheBlockLiesInAFolderOfTheUsersOwn) {
  EXPECT_EQ(pipe_rendezvous_file("{3220C3C9-E572-4E99-8FA3-F928DBF6F195}", "/run/user/7"),
            "/run/user/7/zuv-e639a40955af5c4d.rendezvous");
  int err = 0;
  const std::string folder = pipe_default_rendezvous_folder(true, err);
  ASSERT_FALSE(folder.empty()) << err;
  if (ipc_runtime_folder().empty())
    EXPECT_EQ(folder, home_of_uid(::geteuid()) + "/.ZUV/rendezvous");
  else
    EXPECT_EQ(folder, ipc_runtime_folder());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(pipe_rendezvous_file("x"), folder + "/zuv-" + pipe_sem_name("x") + ".rendezvous");
}

TEST_F(RendezvousTest, PublishedBlockHoldsSignatureOwnerAndPathAndIsFound) {
  TSocketFile sock;
  TPipeRendezvousServer published = server();
  ASSERT_TRUE(published.publish_socket_path(sock.path())) << published.last_error_text();
  EXPECT_EQ(published.block_file(), block_file());

  TMappedBlock block = mapped();
  ASSERT_TRUE(block.valid());
  const auto* raw = reinterpret_cast<const uint8_t*>(&*block.operator->());
  EXPECT_EQ(raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24, 0xA27C1547u);
  EXPECT_EQ(block->is_root, ::geteuid() == 0 ? -1 : 0);
  EXPECT_EQ(block->owner_pid, ::getpid());
  EXPECT_EQ(block->sock_plen, static_cast<int32_t>(sock.path().size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw) + 16), sock.path());
  struct stat st {};
  ASSERT_EQ(::stat(block_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, PIPE_SHARED_MEM_SIZE);

  TPipeRendezvousClient finding = client();
  ASSERT_TRUE(finding.find_server()) << finding.last_error_text();
  EXPECT_EQ(finding.socket_path(), sock.path());
  EXPECT_EQ(finding.server_is_root(), ::geteuid() == 0);
  // A second search reads the block again.
  EXPECT_TRUE(finding.find_server());
}

TEST_F(RendezvousTest, TheBlockIsTheUsersAloneWhateverTheUmask) {
  TSocketFile sock;
  for (const mode_t mask : {0000, 0022, 0277}) {
    const mode_t old = ::umask(mask);
    TPipeRendezvousServer published = server();
    const bool ok = published.publish_socket_path(sock.path());
    ::umask(old);
    ASSERT_TRUE(ok) << mask;
    struct stat st {};
    ASSERT_EQ(::stat(block_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << " umask " << mask;
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

TEST_F(RendezvousTest, PathLengthLimits) {
  const struct {
    size_t length;
    bool accepted;
    uint32_t error;
  } cases[] = {{0, false, EINVAL}, {1, true, 0}, {2031, true, 0}, {2032, false, ENAMETOOLONG}};
  for (const auto& c : cases) {
    TPipeRendezvousServer published = server();
    const std::string path(c.length, 'p');
    EXPECT_EQ(published.publish_socket_path(path), c.accepted) << c.length;
    if (!c.accepted) {
      EXPECT_EQ(published.last_error(), c.error) << c.length;
    } else {
      TMappedBlock block = mapped();
      ASSERT_TRUE(block.valid());
      EXPECT_EQ(block->sock_plen, static_cast<int32_t>(c.length));
      EXPECT_EQ(std::string(block->sock_path), path);
    }
  }
}

// A block is held by the server that published it for as long as that
// process lives, whatever its owner field says: another server of the name
// is refused while it lives and takes the block over once it ended (also when
// its id went to another process of the user meanwhile).
TEST_F(RendezvousTest, LiveOwnerRefusesTakeOverAndDeadOwnerLosesTheBlock) {
  TSocketFile sock;
  testing::Signal published;
  testing::TChild owner([&] {
    TPipeRendezvousServer theirs = server();
    if (!theirs.publish_socket_path(sock.path())) return 1;
    published.notify();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(published.wait());
  TPipeRendezvousServer second = server();
  EXPECT_FALSE(second.publish_socket_path(sock.path() + "2"));
  EXPECT_EQ(second.last_error(), static_cast<uint32_t>(EEXIST));
  EXPECT_EQ(second.last_error_text(), "The rendezvous \"" + block_file() + "\" is still held by PID " +
                                          std::to_string(owner.pid()) + ". can't take ownership");
  {
    TMappedBlock block = mapped();
    ASSERT_TRUE(block.valid());
    EXPECT_EQ(std::string(block->sock_path), sock.path()) << "the refused server wrote nothing";
  }

  owner.stop();
  {
    // As if the dead owner's id were taken by a live process of the user's.
    TMappedBlock block = mapped();
    block->owner_pid = ::getpid();
  }
  EXPECT_TRUE(second.publish_socket_path(sock.path()));
  EXPECT_EQ(second.last_error(), static_cast<uint32_t>(EEXIST));
  TMappedBlock block = mapped();
  EXPECT_EQ(block->owner_pid, ::getpid());
  TPipeRendezvousClient finding = client();
  EXPECT_TRUE(finding.find_server());
}

TEST_F(RendezvousTest, ReleaseMakesTheServerUnfindableAndTheNextServerTakesOver) {
  TSocketFile sock;
  TPipeRendezvousServer first = server();
  ASSERT_TRUE(first.publish_socket_path(sock.path()));
  first.release();
  TPipeRendezvousClient finding = client();
  EXPECT_FALSE(finding.find_server());
  EXPECT_EQ(finding.last_error(), static_cast<uint32_t>(ENOENT));

  TPipeRendezvousServer next = server();
  EXPECT_TRUE(next.publish_socket_path(sock.path()));
  EXPECT_TRUE(finding.find_server());
  EXPECT_EQ(finding.socket_path(), sock.path());
}

// The descriptors of this process open on `file`.
int descriptors_on(const std::string& file) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return -1;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) ++count;
  }
  return count;
}

// A client holds nothing of the block between its searches, so that a server
// that ends takes its block with it; a server holds it while it publishes.
TEST_F(RendezvousTest, AClientHoldsNothingBetweenItsSearches) {
  TSocketFile sock;
  TPipeRendezvousServer published = server();
  ASSERT_TRUE(published.publish_socket_path(sock.path()));
  EXPECT_EQ(descriptors_on(block_file()), 1);
  TPipeRendezvousClient finding = client();
  ASSERT_TRUE(finding.find_server());
  EXPECT_EQ(descriptors_on(block_file()), 1);
}

// A server that ends leaves nothing of its name behind.
TEST_F(RendezvousTest, ReleaseRemovesTheBlock) {
  TSocketFile sock;
  struct stat st {};
  {
    TPipeRendezvousServer published = server();
    ASSERT_TRUE(published.publish_socket_path(sock.path()));
    ASSERT_EQ(::lstat(block_file().c_str(), &st), 0);
    published.release();
    EXPECT_NE(::lstat(block_file().c_str(), &st), 0);
  }
  {
    // The same at the server's end, without a release of its own.
    TPipeRendezvousServer published = server();
    ASSERT_TRUE(published.publish_socket_path(sock.path()));
  }
  EXPECT_NE(::lstat(block_file().c_str(), &st), 0);
}

// The owner releases its block while the next server of the name waits for
// the block's guard to take it over: the next server makes the block anew,
// where clients look for it.
TEST_F(RendezvousTest, ATakeOverWhileTheOwnerEndsMakesTheBlockAnew) {
  TSocketFile sock;
  TPipeRendezvousServer first = server();
  ASSERT_TRUE(first.publish_socket_path(sock.path()));
  // The owner's release holds the guard while it removes the block.
  TOwnedFd guard(::open(block_file().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(guard);
  ASSERT_EQ(ipc_file_lock(guard.get(), 1, true, true), 0);
  std::atomic<pid_t> waiter{0};
  bool published = false;
  TPipeRendezvousServer next = server();
  std::thread taking([&] {
    waiter = testing::current_thread_id();
    published = next.publish_socket_path(sock.path());
  });
  EXPECT_TRUE(testing::eventually([&] { return testing::thread_syscall(waiter) == SYS_fcntl; }));
  ASSERT_EQ(::unlink(block_file().c_str()), 0);
  guard.reset();
  first.release();
  taking.join();
  EXPECT_TRUE(published) << next.last_error_text();
  TPipeRendezvousClient finding = client();
  EXPECT_TRUE(finding.find_server()) << finding.last_error_text();
  EXPECT_EQ(finding.socket_path(), sock.path());
}

TEST_F(RendezvousTest, ClientBeforeAnyServerFailsWithNoEntryAndFindsItLater) {
  TPipeRendezvousClient finding = client();
  EXPECT_FALSE(finding.find_server());
  EXPECT_EQ(finding.last_error(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(finding.last_error_text(), "");

  TSocketFile sock;
  TPipeRendezvousServer published = server();
  ASSERT_TRUE(published.publish_socket_path(sock.path()));
  EXPECT_TRUE(finding.find_server());
}

TEST_F(RendezvousTest, BadPathLengthsInTheBlockAreNeverReadPastTheBlock) {
  TSocketFile sock;
  TPipeRendezvousServer published = server();
  ASSERT_TRUE(published.publish_socket_path(sock.path()));
  for (const int32_t plen : {0, -1, 2032, 100000, INT32_MIN}) {
    {
      TMappedBlock block = mapped();
      block->sock_plen = plen;
    }
    TPipeRendezvousClient finding = client();
    EXPECT_FALSE(finding.find_server()) << plen;
    EXPECT_EQ(finding.last_error(), static_cast<uint32_t>(EINVAL)) << plen;
  }
  // A block cut short is read no further than its end.
  ASSERT_EQ(::truncate(block_file().c_str(), 20), 0);
  {
    TMappedBlock block = mapped();
    block->sock_plen = 8;
  }
  TPipeRendezvousClient finding = client();
  EXPECT_FALSE(finding.find_server());
  EXPECT_EQ(finding.last_error(), static_cast<uint32_t>(EINVAL));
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
    TPipeRendezvousServer published = server();
    ASSERT_TRUE(published.publish_socket_path(c.path));
    TPipeRendezvousClient finding = client();
    EXPECT_FALSE(finding.find_server());
    EXPECT_EQ(finding.last_error(), c.error);
    EXPECT_EQ(finding.socket_path(), c.path);
  }
}

// The guard goes with the process that held it: one that died holding it
// keeps nobody out.
TEST_F(RendezvousTest, AGuardHeldByAProcessThatDiedKeepsNobodyOut) {
  TSocketFile sock;
  TPipeRendezvousServer published = server();
  ASSERT_TRUE(published.publish_socket_path(sock.path()));
  ASSERT_EQ(testing::run_in_child([&] {
              const int fd = ::open(block_file().c_str(), O_RDWR | O_CLOEXEC);
              return fd >= 0 && ipc_file_lock(fd, 1, true, true) == 0 ? 0 : 1;
            }),
            0);
  TPipeRendezvousClient finding = client();
  EXPECT_TRUE(finding.find_server()) << finding.last_error_text();
  published.release();
  TPipeRendezvousServer next = server();
  EXPECT_TRUE(next.publish_socket_path(sock.path())) << next.last_error_text();
}

// A block or a folder that is not the user's alone is never read nor written
// as ours.
TEST_F(RendezvousTest, ABlockOrAFolderNotTheUsersAloneIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  const std::string file = block_file();
  {
    TOwnedFd fd(::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), PIPE_SHARED_MEM_SIZE), 0);
    ASSERT_EQ(::fchown(fd.get(), testing::kNobody, testing::kNobody), 0);
  }
  TPipeRendezvousClient finding = client();
  EXPECT_FALSE(finding.find_server());
  EXPECT_EQ(finding.last_error(), static_cast<uint32_t>(EACCES));
  TPipeRendezvousServer refused = server();
  EXPECT_FALSE(refused.publish_socket_path("/tmp/x.sock"));
  EXPECT_EQ(refused.last_error(), static_cast<uint32_t>(EACCES));
  ASSERT_EQ(::unlink(file.c_str()), 0);

  const testing::TempDir others(testing::ETempDirAccess::everybody);
  const testing::TempDir shared(testing::ETempDirAccess::shared);
  for (const std::string& folder : {others.path(), shared.path()}) {
    TPipeRendezvousServer there(name_, folder);
    EXPECT_FALSE(there.publish_socket_path("/tmp/x.sock")) << folder;
    EXPECT_EQ(there.last_error(), static_cast<uint32_t>(EACCES)) << folder;
    TPipeRendezvousClient looking(name_, folder);
    EXPECT_FALSE(looking.find_server()) << folder;
    EXPECT_EQ(looking.last_error(), static_cast<uint32_t>(EACCES)) << folder;
  }
}

// On a full file system publishing fails cleanly and leaves no block behind.
TEST_F(RendezvousTest, AFullFileSystemFailsThePublishing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system of its own";
  const std::string folder = folder_.path();
  const int code = testing::run_in_child([&] {
    // A file system of a few pages, seen by this child only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
      return 77;
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::close(fd);
    TPipeRendezvousServer refused(name_, folder);
    if (refused.publish_socket_path("/tmp/x.sock")) return 11;
    struct stat st {};
    if (::lstat(pipe_rendezvous_file(name_, folder).c_str(), &st) == 0) return 13;
    return refused.last_error() == ENOSPC ? 0 : 12;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(code, 0) << "-1: the publishing process was killed";
}

// Without a private runtime folder the rendezvous falls back on
// "~/.ZUV/rendezvous" in the account's home, never on a name in the shared
// temporary folder (where another user could make it first), and uses it
// only while it is the user's alone: made 0700 when missing (its tree too),
// closed to others when it was open, refused when it is a link or another
// user's. The copy works on a home of its own, a file system mounted over the
// account's home in a mount namespace of its own.
TEST(RendezvousFallback, AFolderOfTheUsersAloneInTheAccountsHome) {
  constexpr const char* kNoNamespace = "needs root and a mount namespace of its own to lay out the account's home";
  if (std::getenv("PELLORA_FALLBACK_COPY") == nullptr) {
    if (::geteuid() != 0) GTEST_SKIP() << kNoNamespace;
    const testing::TempDir temp;
    std::string output;
    const int code = test::run_copy("RendezvousFallback.AFolderOfTheUsersAloneInTheAccountsHome",
                                    {"PELLORA_FALLBACK_COPY=1", "XDG_RUNTIME_DIR=", "TMPDIR=" + temp.path()}, output);
    if (code == 0 && output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << kNoNamespace;
    EXPECT_EQ(code, 0) << output;
    return;
  }
  const std::string home = home_of_uid(::geteuid());
  if (home.empty() || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << kNoNamespace;
  const std::string tree = home + "/.ZUV";
  const std::string folder = tree + "/rendezvous";
  ASSERT_EQ(pipe_home_rendezvous_folder(), folder);
  const struct {
    const char* what;
    std::function<void()> lay_out;
    int error;  // 0: used
  } cases[] = {
      {"missing", [] {}, 0},
      {"open to others", [&] { ::mkdir(folder.c_str(), 0777); ::chmod(folder.c_str(), 0777); }, 0},
      {"another user's", [&] { ::mkdir(folder.c_str(), 0700); ::chown(folder.c_str(), testing::kNobody, testing::kNobody); },
       EACCES},
      {"a link to a folder of ours", [&] { ::mkdir((tree + "/elsewhere").c_str(), 0700);
                                           ::symlink("elsewhere", folder.c_str()); },
       EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tree);
    if (std::string(c.what) != "missing") {
      ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    }
    c.lay_out();
    int err = 0;
    const std::string found = pipe_default_rendezvous_folder(true, err);
    EXPECT_EQ(err, c.error);
    TPipeRendezvousServer server(test::unique_server_name("fallback"));
    TSocketFile socket;
    EXPECT_EQ(server.publish_socket_path(socket.path()), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(found, "");
      EXPECT_EQ(server.last_error(), static_cast<uint32_t>(c.error));
      EXPECT_NE(server.last_error_text().find(folder), std::string::npos) << server.last_error_text();
      continue;
    }
    EXPECT_EQ(found, folder);
    EXPECT_EQ(TPath::ExtractDirectory(server.block_file(), false), folder);
    for (const std::string& made : {tree, folder}) {
      struct stat st {};
      ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
      EXPECT_EQ(st.st_uid, ::geteuid()) << made;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
  }
}

// What ended runs left is removed: a block nobody holds (with the socket it
// names, nobody listening there, and the private socket folder it was in),
// and the names earlier versions made in the shared-memory folder whose
// server is gone; what a live server holds stays, and so does what is not
// the user's.
//
// Every start of the user's clears the same folders: the test runs in a copy
// of this program with folders of its own and a shared-memory folder of its
// own, so that no start elsewhere takes a leftover first.
TEST(RendezvousLeftovers, WhatEndedRunsLeftIsRemovedAndNothingElse) {
  constexpr const char* kNoNamespace =
      "needs a mount namespace of its own for a shared-memory folder no other start clears";
  if (std::getenv("PELLORA_LEFTOVERS_COPY") == nullptr) {
    const test::TPrivateIpcFolders folders;
    std::vector<std::string> env = folders.env();
    env.push_back("PELLORA_LEFTOVERS_COPY=1");
    std::string output;
    const int code = test::run_copy("RendezvousLeftovers.WhatEndedRunsLeftIsRemovedAndNothingElse", env, output);
    if (code == 0 && output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << kNoNamespace;
    EXPECT_EQ(code, 0) << testing::child_test_output(output);
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", IPC_SHM_FOLDER, "tmpfs", 0, "size=1m,mode=01777") != 0)
    GTEST_SKIP() << kNoNamespace;
  const std::string ended = test::unique_server_name("ended");
  const std::string live = test::unique_server_name("live");
  // A server killed while it published, with its socket in a private
  // socket folder of the user's.
  std::string socket_folder;
  ASSERT_EQ(pipe_new_socket_dir(socket_folder), 0);
  const std::string stale_socket = socket_folder + "/s.sock";
  testing::Signal published;
  testing::TChild killed([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale_socket.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) return 1;
    TPipeRendezvousServer theirs(ended);
    if (!theirs.publish_socket_path(stale_socket)) return 2;
    published.notify();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(published.wait());
  killed.stop();
  TSocketFile live_socket;
  TPipeRendezvousServer serving(live);
  ASSERT_TRUE(serving.publish_socket_path(live_socket.path()));

  // Names of the earlier form: one whose server is gone (and its lock), one
  // of this live process.
  const auto old_block = [](const std::string& name, pid_t owner) {
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    TPipeSharedMem block{};
    block.signature = PIPE_SHARED_MEM_SIGNATURE;
    block.owner_pid = owner;
    const bool made = fd >= 0 && ::write(fd, &block, sizeof block) == static_cast<ssize_t>(sizeof block);
    if (fd >= 0) ::close(fd);
    sem_t* sem = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (sem != SEM_FAILED) ::sem_close(sem);
    return made && sem != SEM_FAILED;
  };
  pid_t gone = 0;
  {
    testing::TChild child([] { return 0; });
    gone = child.pid();
  }
  const std::string old_ended = test::old_shm_name(ended, ::geteuid());
  const std::string old_live = test::old_shm_name(live, ::geteuid());
  ASSERT_TRUE(old_block(old_ended, gone));
  ASSERT_TRUE(old_block(old_live, ::getpid()));
  // A lock of the earlier form left without its block.
  const std::string old_lock_only = test::old_shm_name(test::unique_server_name("lock"), ::geteuid());
  sem_t* sem = ::sem_open(old_lock_only.c_str(), O_CREAT | O_EXCL, 0600, 1);
  ASSERT_NE(sem, SEM_FAILED);
  ::sem_close(sem);

  EXPECT_GE(pipe_remove_abandoned_rendezvous(), 4);
  const auto exists = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  };
  EXPECT_FALSE(exists(pipe_rendezvous_file(ended)));
  EXPECT_FALSE(exists(stale_socket));
  EXPECT_FALSE(exists(socket_folder));
  EXPECT_FALSE(exists(ipc_shm_file(old_ended)));
  EXPECT_FALSE(exists(ipc_semaphore_file(old_ended)));
  EXPECT_FALSE(exists(ipc_semaphore_file(old_lock_only)));
  // What lives stays.
  EXPECT_TRUE(exists(pipe_rendezvous_file(live)));
  EXPECT_TRUE(exists(ipc_shm_file(old_live)));
  EXPECT_TRUE(exists(ipc_semaphore_file(old_live)));
  TPipeRendezvousClient finding(live);
  EXPECT_TRUE(finding.find_server());
  ipc_shm_unlink(old_live);
  ipc_semaphore_unlink(old_live);
  if (exists(socket_folder)) std::filesystem::remove_all(socket_folder);
}

}  // namespace
}  // namespace zuv
