#include "core/platform/huge_blocks.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "core/platform/errors.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace zuv::platform {

void* map_aligned_block(size_t size) {
  // Twice the size, then the parts before and after the aligned block go back.
  void* raw = ::mmap(nullptr, size * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw EOSError("mmap", errno);
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + size - 1) & ~(static_cast<uintptr_t>(size) - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const uintptr_t tail = start + size * 2 - (aligned + size))
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
  // Both are hints: without them the pages come one fault at a time.
  ::madvise(block, size, MADV_HUGEPAGE);
  ::madvise(block, size, MADV_POPULATE_WRITE);
  return block;
}

void unmap_aligned_block(void* block, size_t size) noexcept {
  if (block) ::munmap(block, size);
}

}  // namespace zuv::platform
