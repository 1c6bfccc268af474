#include "core/log/log_arena.h"

#include <gtest/gtest.h>

#include "support/resident_memory.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace zuv {
namespace {

struct TPiece {
  unsigned char* p;
  size_t size;
  unsigned char mark;
};

// Cuts `count` pieces of growing sizes (some beyond what the blocks serve),
// each filled with a mark of its own.
std::vector<TPiece> cut_pieces(size_t count, unsigned char first_mark) {
  std::vector<TPiece> pieces;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = 1 + (i * 37) % 700 + (i % 97 == 0 ? 5000 : 0);
    auto* p = static_cast<unsigned char*>(log_arena_allocate(size));
    const auto mark = static_cast<unsigned char>(first_mark + i);
    std::memset(p, mark, size);
    pieces.push_back({p, size, mark});
  }
  return pieces;
}

bool intact(const TPiece& piece) {
  for (size_t i = 0; i < piece.size; ++i)
    if (piece.p[i] != piece.mark) return false;
  return true;
}

// Pieces cut on threads that have ended, partly freed on another thread,
// keep their bytes while new threads cut many more (a block given back too
// early would be handed out again under them); all are aligned to 16.
TEST(LogArena, PiecesOutliveTheirThreadAndNeverOverlap) {
  std::vector<TPiece> first;
  std::thread([&] { first = cut_pieces(20000, 1); }).join();  // more than one block
  for (const TPiece& piece : first) EXPECT_EQ(reinterpret_cast<uintptr_t>(piece.p) % 16, 0u);

  std::vector<TPiece> kept;
  std::thread([&] {
    for (size_t i = 0; i < first.size(); ++i) {
      if (i % 3 == 0)
        log_arena_free(first[i].p, first[i].size);
      else
        kept.push_back(first[i]);
    }
  }).join();

  std::vector<std::vector<TPiece>> later(3);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < later.size(); ++t)
    threads.emplace_back([&, t] { later[t] = cut_pieces(20000, static_cast<unsigned char>(100 + t)); });
  for (auto& thread : threads) thread.join();

  size_t damaged = 0;
  for (const TPiece& piece : kept) damaged += intact(piece) ? 0 : 1;
  for (const auto& pieces : later)
    for (const TPiece& piece : pieces) damaged += intact(piece) ? 0 : 1;
  EXPECT_EQ(damaged, 0u);

  for (const TPiece& piece : kept) log_arena_free(piece.p, piece.size);
  for (const auto& pieces : later)
    for (const TPiece& piece : pieces) log_arena_free(piece.p, piece.size);
}

// Threads that cut pieces and end (a child's runner thread, a task's step: the
// log keeps their events), one after the other or many at once, a few pieces
// each or more than a few, keep no block resident each: what stays resident
// is about what their pieces hold.
TEST(LogArena, EndedThreadsKeepNoBlockEach) {
  constexpr size_t kPieceSize = 256;
  struct TCase {
    const char* name;
    int rounds;
    int together;  // threads alive at once in each round
    int pieces;    // cut by each thread
  };
  for (const TCase c : {TCase{"a few, one after another", 200, 1, 3}, TCase{"a few, together", 2, 100, 3},
                        TCase{"more, one after another", 40, 1, 300}}) {
    SCOPED_TRACE(c.name);
    std::mutex kept_lock;
    std::vector<void*> kept;
    // The shared block, and the blocks made ready ahead of need, come first.
    std::thread([&] { kept.push_back(log_arena_allocate(kPieceSize)); }).join();
    const int64_t before = testing::resident_bytes();
    ASSERT_GT(before, 0);
    for (int round = 0; round < c.rounds; ++round) {
      std::latch all_cut(c.together);
      std::vector<std::thread> threads;
      for (int t = 0; t < c.together; ++t)
        threads.emplace_back([&] {
          for (int i = 0; i < c.pieces; ++i) {
            void* piece = log_arena_allocate(kPieceSize);
            std::lock_guard lock(kept_lock);
            kept.push_back(piece);
          }
          // Every thread of the round holds what it took until all have cut.
          all_cut.arrive_and_wait();
        });
      for (auto& thread : threads) thread.join();
    }
    const int64_t grown = testing::resident_bytes() - before;
    // A block apiece would be 80 MiB at least.
    EXPECT_LT(grown, testing::resident_growth_allowed(int64_t{4} << 20)) << grown / 1024 << " KiB";
    for (void* p : kept) log_arena_free(p, kPieceSize);
  }
}

// A child forked while other threads cut their first pieces (under the
// arena's shared lock) can still log: it never waits on a lock that a thread
// it did not inherit held at the fork.
TEST(LogArena, AChildForkedWhileOthersLogCanLog) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 6; ++t)
    loggers.emplace_back([&stop] {
      while (!stop) {
        // A new thread's first 64 KB are cut from the shared block.
        std::thread([] {
          std::vector<void*> pieces;
          for (int i = 0; i < 200; ++i) pieces.push_back(log_arena_allocate(256));
          for (void* p : pieces) log_arena_free(p, 256);
        }).join();
      }
    });
  int hung = 0;
  for (int n = 0; n < 500 && hung == 0; ++n) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      log_arena_free(log_arena_allocate(256), 256);
      ::_exit(0);
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        hung = n + 1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  stop = true;
  for (std::thread& t : loggers) t.join();
  EXPECT_EQ(hung, 0) << "the child forked at the " << hung << "th try never ended";
}

}  // namespace
}  // namespace zuv
