// Bob Jenkins' lookup3 hash, the little-endian form (hashlittle), written from
// the published public-domain algorithm. Stored formats keep its values, so
// every bit of it is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuv {

// The 32-bit hash of `length` bytes at `key`, chained through `initval`.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval) noexcept;

}  // namespace zuv
