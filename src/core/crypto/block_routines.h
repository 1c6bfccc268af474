// Block routines: the inner loops of the digests and the CRC engine.
//
// A digest routine compresses `nBuffers` (at least 1) consecutive whole blocks
// starting at `HashBuffer` into the chaining words `CurrentHash`, in place.
// State words are in the processor's byte order; the routines read the
// message words in the algorithm's own byte order, at any alignment.
//
// Every form is callable directly; the vector forms need the processor
// extension in their name (see crypto_cpu.h) and must not be called without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuv {

// 32-bit chaining words (MD5, SHA-1, SHA-256, RIPEMD, HAVAL).
using TCompressProc = void (*)(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
// 64-bit chaining words (SHA-512).
using TCompressProc64 = void (*)(uint64_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);

// MD5: 4 words, 64-byte blocks of little-endian words.
void md5_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);

// SHA-1: 5 words, 64-byte blocks of big-endian words.
void sha1_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void sha1_compress_ssse3(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void sha1_compress_avx(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);

// SHA-256 (and SHA-224): 8 words, 64-byte blocks of big-endian words.
void sha256_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void sha256_compress_ssse3(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void sha256_compress_avx(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);

// SHA-512 (and SHA-384, SHA-512/t): 8 64-bit words, 128-byte blocks of
// big-endian 64-bit words.
void sha512_compress(uint64_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void sha512_compress_avx(uint64_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);

// Reflected CRC-32C register update with the SSE4.2 instruction; no start or
// final value is applied.
uint32_t crc32c_hw_update(const void* buffer, intptr_t len, uint32_t start_crc);

// Slice-by-four table update for CRC widths up to 32: `tables` holds T0..T3,
// 256 words each, one after another. Serves both the reflected and the
// MSB-first register form (see crc.h).
uint32_t crc32_slice4_update(const uint32_t* tables, const void* buffer, intptr_t len,
                             uint32_t start_crc);

// MSB-first 64-bit CRC update through one 256-entry table.
uint64_t crc64_msb_update(const uint64_t* table, const void* buffer, int64_t len,
                          uint64_t start_crc);

}  // namespace zuv
