// Anonymous memory in large aligned blocks, backed by huge pages where the
// system gives them: for allocators that keep many small objects for long.
#pragma once

#include <cstddef>

namespace zuv::platform {

// A block of `size` bytes (a multiple of the page size) aligned to `size`,
// readable and writable, its pages present; huge pages are asked for with
// madvise. Raises EOSError when mmap fails.
void* map_aligned_block(size_t size);

// Gives back a block of map_aligned_block.
void unmap_aligned_block(void* block, size_t size) noexcept;

}  // namespace zuv::platform
