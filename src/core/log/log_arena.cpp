#include "core/log/log_arena.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/event.h"
#include "core/platform/huge_blocks.h"

namespace zuv {

#if defined(__SANITIZE_ADDRESS__)

void* log_arena_allocate(size_t bytes) { return ::operator new(bytes); }
void log_arena_free(void* p, size_t /*bytes*/) noexcept { ::operator delete(p); }

#else

namespace {

constexpr size_t kBlockSize = size_t{2} << 20;
constexpr size_t kHeaderSize = 64;    // the block's count, on a cache line of its own
constexpr size_t kLargest = 4096;     // larger pieces come from the heap
// Free blocks kept for reuse, as the heap keeps what is freed: a log cleared
// and filled again takes no new pages.
constexpr size_t kCachedBlocks = 128;
// Blocks mapped ahead of need: the system clears a fresh block's pages when
// they are first touched, which is most of what a new event costs. A thread
// of the arena's own does it, so that the threads that log take blocks whose
// pages are present already.
constexpr size_t kReadyBlocks = 4;
// The owning thread's share of a block's count: it counts its pieces
// locally and gives back the unused rest of this share when it moves on.
constexpr int64_t kOwnerShare = int64_t{1} << 62;
// The threads of the program's children and tasks each log a few events
// and end, many of them at once: a block of its own for each would keep
// 2 MiB resident per thread for as long as the log keeps those events. A
// thread cuts its first pieces, up to this many bytes, from one block all
// threads share (under the cache's lock), and only a thread that logs more
// takes a block of its own.
constexpr size_t kSharedBytes = 65536;
// A thread that ends with at least this much of its own block unused hands
// the block on to the next thread that takes one, share and count with it.
constexpr size_t kRoomHandedOn = 16384;
static_assert(kRoomHandedOn >= kLargest, "a block handed on takes any piece the blocks serve");

struct TBlock {
  std::atomic<int64_t> live;  // pieces not yet freed, plus what the owner holds
};

// A block whose owner ended, with its free part and what its owner had cut.
struct TOpenBlock {
  TBlock* block = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  int64_t pieces = 0;
};

// Free blocks, kept warm for the next thread that needs one, and the thread
// that maps new ones ahead; never destroyed (threads that end after the
// statics give their blocks back here).
struct TBlockCache {
  std::mutex lock;
  std::vector<TBlock*> blocks;
  // Blocks handed on by threads that ended, the owner's share still held.
  std::vector<TOpenBlock> open;
  // The block threads cut their first pieces from; the cache holds its
  // owner's share.
  TOpenBlock shared;
  // The preparing thread: started with the first block taken, stopped and
  // joined at exit by the owner below. It sleeps while enough blocks wait.
  std::thread preparer;
  pid_t preparer_pid = 0;  // a forked child has no such thread
  bool preparer_waiting = false;
  bool stopping = false;
  TEvent wake{false, false};
};

TBlockCache& block_cache();

// A fork while another thread held the cache's lock would leave the child's
// copy locked for good, and the child's first event would wait forever. The
// child has no other thread: it starts the cache afresh (what the old one
// held stays mapped, unused). Nothing is locked around the fork itself, which
// would order this lock against the heap's own fork locks.
void renew_after_fork() noexcept {
  TBlockCache& cache = block_cache();
  new (&cache.lock) std::mutex;
  new (&cache.blocks) std::vector<TBlock*>;
  new (&cache.open) std::vector<TOpenBlock>;
  cache.shared = {};
  cache.preparer_waiting = false;
}

TBlockCache& block_cache() {
  static TBlockCache* const cache = [] {
    auto* made = new TBlockCache;
    ::pthread_atfork(nullptr, nullptr, renew_after_fork);
    return made;
  }();
  return *cache;
}

void recycle(TBlock* block) noexcept {
  TBlockCache& cache = block_cache();
  {
    std::lock_guard lock(cache.lock);
    if (cache.blocks.size() < kCachedBlocks) {
      cache.blocks.push_back(block);
      return;
    }
  }
  platform::unmap_aligned_block(block, kBlockSize);
}

void drop(TBlock* block, int64_t count) noexcept {
  if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) recycle(block);
}

void prepare_blocks(TBlockCache& cache) {
  for (;;) {
    bool enough;
    {
      std::lock_guard lock(cache.lock);
      if (cache.stopping) return;
      enough = cache.blocks.size() >= kReadyBlocks;
      cache.preparer_waiting = enough;
    }
    if (enough) {
      cache.wake.WaitFor(WAIT_INFINITE);
      continue;
    }
    TBlock* block = nullptr;
    try {
      block = static_cast<TBlock*>(platform::map_aligned_block(kBlockSize));
    } catch (const std::exception&) {
      // No memory now: the threads that log map their own blocks (and
      // report the failure) until this thread is woken again.
      std::lock_guard lock(cache.lock);
      cache.preparer_waiting = true;
    }
    if (!block) {
      cache.wake.WaitFor(WAIT_INFINITE);
      continue;
    }
    recycle(block);
  }
}

// Stops and joins the preparing thread at exit.
struct TPreparerOwner {
  ~TPreparerOwner() {
    TBlockCache& cache = block_cache();
    {
      std::lock_guard lock(cache.lock);
      if (!cache.preparer.joinable() || cache.preparer_pid != ::getpid()) return;
      cache.stopping = true;
    }
    cache.wake.SetEvent();
    cache.preparer.join();
  }
};

// Starts the preparing thread once per process; the caller holds the lock.
void start_preparer(TBlockCache& cache) {
  if (cache.preparer.joinable() || cache.stopping) return;
  static TPreparerOwner owner;
  try {
    cache.preparer = std::thread([&cache] { prepare_blocks(cache); });
    cache.preparer_pid = ::getpid();
  } catch (const std::system_error&) {
    // No thread now: the threads that log map their blocks themselves.
  }
}

TBlock* take_block() {
  TBlockCache& cache = block_cache();
  TBlock* block = nullptr;
  bool wake = false;
  {
    std::lock_guard lock(cache.lock);
    if (!cache.blocks.empty()) {
      block = cache.blocks.back();
      cache.blocks.pop_back();
    }
    if (cache.preparer_pid != ::getpid()) start_preparer(cache);
    if (cache.preparer_waiting && cache.blocks.size() < kReadyBlocks) {
      cache.preparer_waiting = false;
      wake = true;
    }
  }
  if (wake) cache.wake.SetEvent();
  return block ? block : static_cast<TBlock*>(platform::map_aligned_block(kBlockSize));
}

// A piece of the shared block; a full one is replaced by a fresh block.
void* cut_shared(size_t bytes) {
  TBlockCache& cache = block_cache();
  TBlock* fresh = nullptr;   // taken, without the lock, for a full shared block
  TBlock* unused = nullptr;  // ... that another thread replaced meanwhile
  TBlock* full = nullptr;    // the shared block given up, and its owner's rest
  int64_t full_rest = 0;
  void* piece = nullptr;
  while (!piece) {
    {
      std::lock_guard lock(cache.lock);
      TOpenBlock& shared = cache.shared;
      const bool room = shared.block && static_cast<size_t>(shared.end - shared.next) >= bytes;
      if (!room && fresh) {
        full = shared.block;
        full_rest = kOwnerShare - shared.pieces;
        fresh->live.store(kOwnerShare, std::memory_order_relaxed);
        shared = {fresh, reinterpret_cast<char*>(fresh) + kHeaderSize, reinterpret_cast<char*>(fresh) + kBlockSize, 0};
        fresh = nullptr;
      } else if (room && fresh) {
        unused = fresh;
        fresh = nullptr;
      }
      if (shared.block && static_cast<size_t>(shared.end - shared.next) >= bytes) {
        piece = shared.next;
        shared.next += bytes;
        ++shared.pieces;
      }
    }
    if (!piece) fresh = take_block();
  }
  if (full) drop(full, full_rest);
  if (unused) recycle(unused);
  return piece;
}

// A block an ended thread handed on; false when there is none.
bool take_open_block(TOpenBlock& taken) {
  TBlockCache& cache = block_cache();
  std::lock_guard lock(cache.lock);
  if (cache.open.empty()) return false;
  taken = cache.open.back();
  cache.open.pop_back();
  return true;
}

// This thread's block and the free part of it.
struct TCursor {
  TBlock* block = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  int64_t pieces = 0;  // cut from `block` so far
  size_t shared_bytes = 0;  // cut from the shared block

  // The thread ends: a block with room left goes on serving the next thread.
  ~TCursor() {
    if (block && static_cast<size_t>(end - next) >= kRoomHandedOn) {
      TBlockCache& cache = block_cache();
      try {
        std::lock_guard lock(cache.lock);
        cache.open.push_back({block, next, end, pieces});
        block = nullptr;
      } catch (const std::bad_alloc&) {
        // No room to list it: the block goes with its last piece.
      }
    }
    retire();
  }

  void retire() noexcept {
    if (block) drop(block, kOwnerShare - pieces);
    block = nullptr;
    next = end = nullptr;
    pieces = 0;
  }

  void renew() {
    if (TOpenBlock open; take_open_block(open)) {
      retire();
      block = open.block;
      next = open.next;
      end = open.end;
      pieces = open.pieces;
      return;
    }
    TBlock* fresh = take_block();
    fresh->live.store(kOwnerShare, std::memory_order_relaxed);
    retire();
    block = fresh;
    next = reinterpret_cast<char*>(fresh) + kHeaderSize;
    end = reinterpret_cast<char*>(fresh) + kBlockSize;
  }
};

thread_local TCursor t_cursor;

}  // namespace

void* log_arena_allocate(size_t bytes) {
  if (bytes > kLargest) return ::operator new(bytes);
  bytes = (bytes + 15) & ~size_t{15};
  TCursor& cursor = t_cursor;
  if (!cursor.block && cursor.shared_bytes < kSharedBytes) {
    cursor.shared_bytes += bytes;
    return cut_shared(bytes);
  }
  if (static_cast<size_t>(cursor.end - cursor.next) < bytes) cursor.renew();
  void* piece = cursor.next;
  cursor.next += bytes;
  ++cursor.pieces;
  return piece;
}

void log_arena_free(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes > kLargest) {
    ::operator delete(p);
    return;
  }
  auto* block = reinterpret_cast<TBlock*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kBlockSize} - 1));
  drop(block, 1);
}

#endif

}  // namespace zuv
