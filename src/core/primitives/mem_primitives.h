// The processor-dispatched memory primitives: copy, overlapping move, fill and
// compare of byte ranges, and the data-cache size query.
//
// Each primitive picks its variant on its first call from
// cpu_dispatch_flags() and keeps it for the life of the process; every
// variant gives the same result. Pointers need no alignment. No primitive
// reads or writes a byte outside its ranges (the copy and move forms that
// combine aligned source blocks by shifts may read the rest of the aligned
// 16-byte blocks that hold source bytes, never another page). Copies, moves
// and fills whose main loop is larger than the cache-bypass limit (half the
// level-3 cache) write around the caches and end with a store fence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuv {

// Copies `count` bytes from `source` to `dest` and returns `dest`. The ranges
// must not overlap, except that `dest` may lie below `source`.
void* mem_copy(void* dest, const void* source, std::size_t count);

// Copies `count` bytes from `source` to `dest`; the ranges may overlap in any
// way. Returns `dest`.
void* mem_move(void* dest, const void* source, std::size_t count);

// Stores the low 8 bits of `value` into `count` bytes at `dest`; returns
// `dest`.
void* mem_fill(void* dest, int value, std::size_t count);

// 0 when the `count` bytes at `a` and `b` are equal, else the byte of `a`
// minus the byte of `b` (both 0..255) at the first position where they differ.
int32_t mem_compare(const void* a, const void* b, std::size_t count);

// Size in bytes of the data cache of `level` (1..4), or of the largest one
// found for level 0 (level 3, else 2, else 1). 0 when the level was not found
// and for every other level. Detected once, on the first call for 0..4.
uint64_t data_cache_size(int32_t level);

}  // namespace zuv
