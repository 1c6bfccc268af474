// TZuvFileStream and TZUVCachedFileStream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/files/iostream_classes.h"
#include "core/files/path_utils.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::file_bytes;
using testing::write_file;

// Opens with fom_open_always and no flags, so a missing file is created and an existing one keeps
// its content. `capacity` is the size of the stream's block in bytes; 0 makes the stream choose
// its own, as the Preallocate test checks.
std::unique_ptr<TZUVCachedFileStream> cached(const std::string& path, uint32_t capacity,
                                             EFileAccess access = EFileAccess::rw_access) {
  return std::make_unique<TZUVCachedFileStream>(path, access, EFileShareMode::share_allow_all,
                                                EFileOpenMode::fom_open_always, EFileFlagSet{}, capacity);
}

TEST(ZuvFileStream, ReadWriteSeekAndErrors) {
  TempDir dir;
  const std::string f = dir / "f";
  auto w = TZuvFileStream::CreateToWrite(f, false, false);
  ASSERT_TRUE(w->opened());
  EXPECT_EQ(w->last_error(), 0);
  EXPECT_EQ(w->GetPath(), f);
  EXPECT_EQ(w->GetBaseDir(), dir.path() + "/");
  w->WriteBuffer("0123456789", 10);
  EXPECT_EQ(w->Seek(20, TSeekOrigin::soBeginning), 20);  // past the end is allowed
  EXPECT_EQ(w->Seek(-3, TSeekOrigin::soCurrent), 17);
  // A target before the start returns -1 with EINVAL in last_error() and raises nothing, although
  // ignore_error was not set on this stream.
  EXPECT_EQ(w->Seek(-100, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(w->last_error(), EINVAL);
  EXPECT_EQ(w->GetSize(), 10);
  EXPECT_TRUE(w->ChMod(0600));
  w.reset();
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto r = TZuvFileStream::CreateToRead(f);
  char buf[16];
  EXPECT_EQ(r->Read(buf, sizeof buf), 10);
  EXPECT_EQ(r->Read(buf, sizeof buf), 0);
  try {
    r->Write("x", 1);
    ADD_FAILURE() << "a write to a read-only stream raises";
  } catch (const EFileStreamError& e) {
    EXPECT_EQ(e.error_code(), EBADF);
    // The text is built from the path, the error code as eight hex digits (EBADF is 9), the
    // system's message and, after a CRLF, the step that failed.
    EXPECT_EQ(std::string(e.what()), "File \"" + f +
                                         "\" encountered an error 0x00000009h - \"Bad file descriptor\"\r\n"
                                         "App. info: write buffer failure");
  }
  r->set_ignore_error(true);
  EXPECT_EQ(r->Write("x", 1), -1);
  EXPECT_EQ(r->last_error(), EBADF);
  r->report_error("quiet");  // ignore_error: nothing raised

  auto missing = TZuvFileStream::CreateToRead(dir / "missing");
  EXPECT_FALSE(missing->opened());
  EXPECT_EQ(missing->last_error(), ENOENT);
  EXPECT_EQ(missing->Handle(), kInvalidFileHandle);
  EXPECT_THROW(missing->Read(buf, 1), EFileStreamError);
}

TEST(ZuvFileStream, DescriptorZeroIsAFile) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "zero"));
  const std::string f = dir / "f";
  // Descriptor 0 is closed in a child process, which leaves the test runner's own standard input
  // open. An open takes the lowest free number, so the stream gets 0 and must not mistake it for
  // "not opened". A result other than 0 tells which check failed.
  const int code = testing::run_in_child([&f] {
    ::close(0);
    auto s = TZuvFileStream::CreateToRead(f);
    if (s->Handle() != 0) return 1;
    if (!s->opened()) return 2;
    char buf[4];
    if (s->Read(buf, 4) != 4 || std::string(buf, 4) != "zero") return 3;
    s.reset();
    return ::fcntl(0, F_GETFD) == -1 ? 0 : 4;  // closed with the stream
  });
  EXPECT_EQ(code, 0);
}

TEST(ZuvFileStream, TemporaryFileIsDeletedOnClose) {
  TempDir dir;
  auto t = TZuvFileStream::CreateTemporary(dir / "tmp/t", true);
  ASSERT_TRUE(t->opened());
  EXPECT_TRUE(t->delete_on_close());
  t->WriteBuffer("abc", 3);
  EXPECT_TRUE(TPath::FileExists(dir / "tmp/t"));
  // A clone is a second stream on the same file, which it does not delete.
  auto clone = t->Clone();
  ASSERT_TRUE(static_cast<TZuvFileStream&>(*clone).opened());
  char buf[3];
  // `t` stands at 3 after its write. The clone reads from 0 without a seek, which works only
  // because it has an offset of its own.
  clone->ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(t->Position(), 3);  // positions are independent
  clone.reset();
  EXPECT_TRUE(TPath::FileExists(dir / "tmp/t"));
  t.reset();
  EXPECT_FALSE(TPath::FileExists(dir / "tmp/t"));

  auto kept = TZuvFileStream::CreateTemporary(dir / "kept", false);
  EXPECT_TRUE(kept->Close());
  EXPECT_FALSE(kept->opened());
  EXPECT_TRUE(TPath::FileExists(dir / "kept"));
}

TEST(ZuvFileStream, CloneOfACreatingStreamKeepsTheContent) {
  TempDir dir;
  auto w = TZuvFileStream::CreateToWrite(dir / "f", false, true);  // fom_create_always, share_deny
  w->WriteBuffer("content", 7);
  auto clone = w->Clone();
  auto& c = static_cast<TZuvFileStream&>(*clone);
  ASSERT_TRUE(c.opened());
  EXPECT_EQ(c.GetSize(), 7);
  // Repeating fom_create_always would empty the file that is being cloned, so the clone switches
  // to fom_open_existing and sees all 7 bytes.
  EXPECT_EQ(c.open_mode(), EFileOpenMode::fom_open_existing);
}

TEST(ZuvFileStream, PreallocateReservesWithoutChangingTheLength) {
  TempDir dir;
  auto s = TZuvFileStream::CreateToWrite(dir / "f", false, false);
  s->WriteBuffer("x", 1);
  EXPECT_TRUE(s->Preallocate(1));
  // The length stays 1, so the call for 1 << 20 bytes returns false while the call for 1 byte
  // returns true. A false result therefore does not mean that no space was reserved; the test goes
  // by last_error() for that.
  EXPECT_FALSE(s->Preallocate(1 << 20));
  EXPECT_EQ(s->GetSize(), 1);
  struct stat st {};
  ASSERT_EQ(::fstat(static_cast<int>(s->Handle()), &st), 0);
  // Where the space could not be reserved an error is left, and the block count is then not
  // checked. st_blocks counts units of 512 bytes, so 1 << 20 bytes are 2048 of them.
  if (s->last_error() == 0) {
    EXPECT_GE(st.st_blocks * 512, 1 << 20);
  }
  EXPECT_EQ(st.st_size, 1);

  auto c = cached(dir / "c", 0);
  EXPECT_EQ(c->Capacity(), 33554432u);
  // Unlike the plain stream, the cached one does grow the file: its length becomes 4096 at once.
  EXPECT_TRUE(c->Preallocate(4096));
  EXPECT_EQ(c->GetSize(), 4096);
}

TEST(ZuvFileStream, ReadRetriesWhileTheDescriptorWouldBlock) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Opening the pipe through /proc/self/fd gives the stream a file description of its own, so
  // O_NONBLOCK set on it below leaves fds[0] as it was.
  auto s = std::make_unique<TZuvFileStream>("/proc/self/fd/" + std::to_string(fds[0]), EFileAccess::read_access,
                                            EFileShareMode::share_allow_all, EFileOpenMode::fom_open_existing,
                                            EFileFlagSet{}, 10000);
  ASSERT_TRUE(s->opened());
  const int fd = static_cast<int>(s->Handle());
  ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  // The bytes come once the reader waits for them, and it waits for the
  // descriptor rather than in pauses of its own.
  const pid_t reader = testing::current_thread_id();
  std::atomic<bool> waited_for_descriptor{false};
  std::thread writer([w = fds[1], reader, &waited_for_descriptor] {
    if (testing::eventually([&] { return testing::thread_blocked(reader); })) {
      // The state has to be sampled before the write, because the write wakes the reader. If the
      // reader is never seen blocked, nothing is written and the flag stays false.
      waited_for_descriptor = testing::thread_waits_for_event(reader);
      (void)!::write(w, "late", 4);
    }
  });
  char buf[8];
  EXPECT_EQ(s->Read(buf, sizeof buf), 4);
  writer.join();
  EXPECT_EQ(std::string(buf, 4), "late");
  EXPECT_TRUE(waited_for_descriptor);
  // Without time left the failure is reported.
  s->set_io_timeout(0);
  s->set_ignore_error(true);
  // fds[1] is still open, so the drained pipe gives EAGAIN; with the write end closed the read
  // would return 0 for end of file.
  EXPECT_EQ(s->Read(buf, sizeof buf), -1);
  EXPECT_EQ(s->last_error(), EAGAIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(CachedFileStream, WritesAreReadBackBeforeAnyFlush) {
  TempDir dir;
  const std::string f = dir / "f";
  auto s = cached(f, 4096);
  s->WriteBuffer("0123456789", 10);
  EXPECT_EQ(file_bytes(f), "");  // still in the block
  EXPECT_EQ(s->GetSize(), 10);
  EXPECT_EQ(s->Seek(0, TSeekOrigin::soBeginning), 0);
  char buf[10];
  s->ReadBuffer(buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  s.reset();
  EXPECT_EQ(file_bytes(f), "0123456789");
}

TEST(CachedFileStream, SeeksStayInsideTheFile) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "abcdef"));
  auto s = cached(dir / "f", 4);
  // Targets are clamped to the range 0 to size, where the plain stream returns -1 or goes past the
  // end. With 6 bytes, -5 becomes 0 and 100 becomes 6; -2 from the end is 4, and one more is 5.
  EXPECT_EQ(s->Seek(-5, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(s->Seek(100, TSeekOrigin::soBeginning), 6);
  EXPECT_EQ(s->Seek(-2, TSeekOrigin::soEnd), 4);
  EXPECT_EQ(s->Seek(1, TSeekOrigin::soCurrent), 5);
}

TEST(CachedFileStream, SeekBackIntoTheBlockReadsTheBlock) {
  TempDir dir;
  const std::string f = dir / "f";
  ASSERT_TRUE(write_file(f, "abcdefgh"));
  auto s = cached(f, 8);
  char buf[8];
  // Asking for 2 bytes fills the whole 8-byte block, so the later read of all 8 needs nothing from
  // the file.
  s->ReadBuffer(buf, 2);
  // The file changes behind the stream; the block still holds what was read.
  ASSERT_TRUE(write_file(f, "ABCDEFGH"));
  s->Seek(0, TSeekOrigin::soBeginning);
  s->ReadBuffer(buf, 8);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
}

TEST(CachedFileStream, MatchesAPlainFileUnderMixedOperations) {
  // The same random reads, writes and seeks on the cached stream and on a
  // memory model give the same bytes, with blocks smaller and larger than the
  // transfers.
  TempDir dir;
  for (uint32_t capacity : {7u, 64u, 1000u}) {
    const std::string f = dir / ("f" + std::to_string(capacity));
    std::string initial(300, '\0');
    for (size_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(write_file(f, initial));
    auto s = cached(f, capacity);
    TMemoryStream model{std::string_view(initial)};
    uint32_t seed = 12345 + capacity;
    // The fixed seed makes a failing step repeat. The shift drops the low bits, which have short
    // periods in a generator modulo 2^32.
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245 + 12345;
      return (seed >> 8) % n;
    };
    for (int step = 0; step < 400; ++step) {
      const uint32_t op = next(3);
      if (op == 0) {
        // The + 1 lets a seek reach the end itself, where writes append. It goes no further,
        // because the cached stream clamps there.
        const int64_t to = next(static_cast<uint32_t>(model.GetSize() + 1));
        ASSERT_EQ(s->Seek(to, TSeekOrigin::soBeginning), model.Seek(to, TSeekOrigin::soBeginning));
      } else if (op == 1) {
        std::string data(next(150), '\0');
        for (char& ch : data) ch = static_cast<char>('A' + next(26));
        ASSERT_EQ(s->Write(data.data(), static_cast<int64_t>(data.size())),
                  model.Write(data.data(), static_cast<int64_t>(data.size())));
      } else {
        const int64_t n = next(150);
        std::string a(static_cast<size_t>(n), '\0'), b(static_cast<size_t>(n), '\0');
        const int64_t got = s->Read(a.data(), n);
        ASSERT_EQ(got, model.Read(b.data(), n)) << "capacity " << capacity << " step " << step;
        // Both buffers start as zeros, so the bytes past a short read compare equal too.
        ASSERT_EQ(a, b) << "capacity " << capacity << " step " << step;
      }
      ASSERT_EQ(s->GetSize(), model.GetSize());
    }
    s.reset();
    EXPECT_EQ(file_bytes(f), model.AsBytes()) << capacity;
  }
}

TEST(CachedFileStream, FailedFlushKeepsTheBlock) {
  TempDir dir;
  const std::string f = dir / "f";
  ASSERT_TRUE(write_file(f, ""));
  // The file may not grow beyond 50 bytes for now.
  const int code = testing::run_with_file_size_limit(50, [&f] {
    auto s = cached(f, 4096);
    const std::string data(100, 'd');
    s->WriteBuffer(data.data(), 100);
    try {
      // The 100 bytes fit the block, so the limit is first met when Close() flushes. The failed
      // Close() must leave the stream open, or there would be nothing to retry with.
      s->Close();
      return 1;
    } catch (const EFileStreamError& e) {
      if (e.error_code() != EFBIG) return 2;
    }
    if (!s->opened()) return 3;
    s->set_ignore_error(true);
    if (s->Flush()) return 4;
    // Room again: the same block goes out whole.
    if (!testing::limit_file_size(RLIM_INFINITY)) return 7;
    s->set_ignore_error(false);
    if (!s->Close()) return 5;
    // Exactly 100 bytes are expected: part of the block may have reached the file before the
    // limit, and the retry has to write over it, not after it.
    return testing::file_bytes(f) == data ? 0 : 6;
  });
  EXPECT_EQ(code, 0);
}

TEST(CachedFileStream, DestructorNeverRaises) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "f", "abc"));
  {
    auto s = cached(dir / "f", 16, EFileAccess::read_access);
    s->WriteBuffer("xyz", 3);  // buffered: the descriptor cannot write
    try {
      s->Flush();
      ADD_FAILURE() << "the flush must fail";
    } catch (const EFileStreamError& e) {
      EXPECT_EQ(e.error_code(), EBADF);
    }
    // The writes stay readable from the block.
    s->Seek(0, TSeekOrigin::soBeginning);
    char buf[3];
    s->ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
  }  // destroyed without an exception
  // The block that could not be written is dropped, and the file keeps its old content.
  EXPECT_EQ(file_bytes(dir / "f"), "abc");
}

TEST(CachedFileStream, StreamThatDidNotOpenFails) {
  TempDir dir;
  auto s = std::make_unique<TZUVCachedFileStream>(dir / "missing", EFileAccess::read_access,
                                                  EFileShareMode::share_allow_all, EFileOpenMode::fom_open_existing,
                                                  EFileFlagSet{}, 16);
  ASSERT_FALSE(s->opened());
  EXPECT_EQ(s->last_error(), ENOENT);
  char buf[32] = {};
  // 32 bytes exceed the 16-byte block, so the transfer cannot end in memory and needs the
  // descriptor.
  EXPECT_THROW(s->Write(buf, sizeof buf), EFileStreamError);
  EXPECT_THROW(s->Read(buf, sizeof buf), EFileStreamError);
  s->set_ignore_error(true);
  EXPECT_EQ(s->Read(buf, sizeof buf), -1);
  EXPECT_EQ(s->last_error(), EBADF);
}

TEST(CachedFileStream, CapacityChangesFlush) {
  TempDir dir;
  const std::string f = dir / "f";
  auto s = cached(f, 16);
  s->WriteBuffer("abc", 3);
  s->SetCapacity(16);  // the same: nothing happens
  EXPECT_EQ(file_bytes(f), "");
  // A new size writes the pending bytes out first. The position stays at 3, so "def" lands behind
  // "abc".
  s->SetCapacity(32);
  EXPECT_EQ(file_bytes(f), "abc");
  EXPECT_EQ(s->Capacity(), 32u);
  s->WriteBuffer("def", 3);
  s->Seek(0, TSeekOrigin::soBeginning);
  char buf[6];
  s->ReadBuffer(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
}

}  // namespace
}  // namespace zuv
