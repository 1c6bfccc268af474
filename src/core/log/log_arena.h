// Memory of the log's events and text lines.
//
// A log keeps every event it is given until it is cleared, so events are
// made at a high rate and rarely freed one by one. A thread that logs much
// cuts them from a 2 MiB block of its own (huge pages where the system gives
// them), without a lock; a thread's first pieces come from one block all
// threads share, and a thread that ends hands the rest of its own block on to
// the next one, so that threads which log a few events each (a child's
// runner, a task's step) keep no block resident apiece. A block
// goes back when the last object cut from it is freed, from whatever thread,
// and lives as long as any of its objects: short-lived objects (a repeat
// merged into the event before it) cost their bytes until the block's
// neighbours go too.
//
//   auto e = log_make_shared<TLogEvent>();
//   std::vector<ILogTextFormatEntryPtr, TLogArenaAllocator<ILogTextFormatEntryPtr>> lines;
//
// Under AddressSanitizer every object comes from the heap, so that its
// checks see each one.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace zuv {

// `bytes` of memory aligned to 16; raises std::bad_alloc or EOSError.
void* log_arena_allocate(size_t bytes);
// Gives back what log_arena_allocate(bytes) returned, from any thread.
void log_arena_free(void* p, size_t bytes) noexcept;

template <class T>
struct TLogArenaAllocator {
  using value_type = T;
  static_assert(alignof(T) <= 16, "log arena blocks are aligned to 16 bytes");

  TLogArenaAllocator() noexcept = default;
  template <class U>
  TLogArenaAllocator(const TLogArenaAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(log_arena_allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { log_arena_free(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const TLogArenaAllocator<U>&) const noexcept {
    return true;
  }
};

// make_shared on the arena: the object and its counts in one piece.
template <class T, class... Args>
std::shared_ptr<T> log_make_shared(Args&&... args) {
  return std::allocate_shared<T>(TLogArenaAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace zuv
