// Overlapping move variants and the backward source-offset tables.
//
// A move whose dest - source (unsigned) is at least the count runs the copy
// variant of its class (the ranges do not overlap, or dest lies below the
// source). Otherwise dest lies above an overlapping source, or equals it, and
// the bytes go from the end towards the start: every piece and block is
// loaded before it is stored and lands above every source byte still to be
// read.
#include "core/primitives/mem_primitives_internal.h"
#include "core/primitives/mem_primitives_variants.h"

namespace zuv::memprim {

namespace {

ZUV_MEM_INLINE bool goes_forward(const void* dest, const void* source, std::size_t count) noexcept {
  return reinterpret_cast<uintptr_t>(dest) - reinterpret_cast<uintptr_t>(source) >= count;
}

// --- Backward source-offset members: `dt` the end of the destination block
// range (16-byte aligned), `sa` the end of the source block range aligned
// down by M; `head` bytes lie below the blocks.

struct TBackwardBody {
  template <int M, class Combine, class Store>
  ZUV_MEM_MEMBER_BODY static void run(uint8_t* dt, const uint8_t* sa, std::size_t blocks, std::size_t head) noexcept {
    if constexpr (M == 0) {
      for (std::size_t i = 0; i < blocks; i += 32) {
        dt -= 32;
        sa -= 32;
        const __m128i high = loada128(sa + 16);
        const __m128i low = loada128(sa);
        Store::template put<M>(dt + 16, high);
        Store::template put<M>(dt, low);
      }
      if (head & 16) {
        dt -= 16;
        sa -= 16;
        Store::template put<M>(dt, loada128(sa));
      }
    } else {
      // The aligned block that holds the last source byte of the blocks.
      __m128i high = loada128(sa);
      for (std::size_t i = 0; i < blocks; i += 32) {
        const __m128i mid = loada128(sa - 16);
        const __m128i low = loada128(sa - 32);
        Store::template put<M>(dt - 16, Combine::template apply<M>(mid, high));
        Store::template put<M>(dt - 32, Combine::template apply<M>(low, mid));
        high = low;
        sa -= 32;
        dt -= 32;
      }
      if (head & 16) {
        const __m128i low = loada128(sa - 16);
        Store::template put<M>(dt - 16, Combine::template apply<M>(low, high));
        sa -= 16;
        dt -= 16;
      }
    }
    if constexpr (Store::non_temporal) end_non_temporal();
    const std::size_t left = head & 15;
    words_backward(dt - left, sa + M - left, left);
  }
};

using backward_tables = TOffsetTables<TBackwardBody>;

// The SSSE3 and SSE2 variants from 64 bytes on: end alignment to 16, then the
// member of the offset of the source block range.
ZUV_MEM_INLINE void move_by_table(uint8_t* d, const uint8_t* s, std::size_t count,
                                  const std::array<offset_member, 16>& table) noexcept {
  const std::size_t n = align_end<16>(d, s, count);
  const std::size_t blocks = n & ~std::size_t{31};
  const std::size_t m = misalignment<16>(s + n);
  const auto& members = above_bypass_limit(blocks) ? backward_tables::stream : table;
  members[m](d + n, s + n - m, blocks, n & 31);
}

// 32-byte blocks from the top of [h, h + blocks) down, as two unaligned
// 16-byte loads followed by two aligned stores; two blocks to a round (all
// loads of a round before its stores).
ZUV_MEM_INLINE void sse2_blocks_down(uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  std::size_t i = blocks;
  for (; i >= 64; i -= 64) {
    const __m128i a = loadu128(s + i - 64);
    const __m128i b = loadu128(s + i - 48);
    const __m128i c = loadu128(s + i - 32);
    const __m128i e = loadu128(s + i - 16);
    storea128(d + i - 16, e);
    storea128(d + i - 32, c);
    storea128(d + i - 48, b);
    storea128(d + i - 64, a);
  }
  if (i != 0) {
    const __m128i a = loadu128(s);
    const __m128i b = loadu128(s + 16);
    storea128(d + 16, b);
    storea128(d, a);
  }
}

// The non-temporal loops are out of line, so that the common path calls
// nothing.
__attribute__((noinline, cold)) void sse2_blocks_stream_down(uint8_t* d, const uint8_t* s,
                                                             std::size_t blocks) noexcept {
  for (std::size_t i = blocks; i != 0; i -= 32) {
    const __m128i a = loadu128(s + i - 32);
    const __m128i b = loadu128(s + i - 16);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i - 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i - 32), a);
  }
  end_non_temporal();
}

// 32-byte blocks from the top down, two to a round.
ZUV_AVX_INLINE void avx_blocks_down(uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  std::size_t i = blocks;
  for (; i >= 64; i -= 64) {
    const __m256i a = loadu256(s + i - 64);
    const __m256i b = loadu256(s + i - 32);
    storea256(d + i - 32, b);
    storea256(d + i - 64, a);
  }
  if (i != 0) storea256(d, loadu256(s));
}

__attribute__((noinline, cold, target("avx"))) void avx_blocks_stream_down(uint8_t* d, const uint8_t* s,
                                                                           std::size_t blocks) noexcept {
  for (std::size_t i = blocks; i != 0; i -= 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - 32)));
  }
  end_non_temporal();
}

// From 128 bytes on: the first and last 64 bytes are loaded first and stored
// last; between them the 64-byte blocks from the first 64-byte boundary above
// dest go down with aligned stores.
ZUV_AVX512F_INLINE void avx512_move_large_down(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  const __m512i first = _mm512_loadu_si512(s);
  const __m512i last = _mm512_loadu_si512(s + n - 64);
  const std::size_t start = 64 - misalignment<64>(d);
  const std::size_t blocks = (n - start) & ~std::size_t{63};
  uint8_t* p = d + start;
  const uint8_t* q = s + start;
  if (above_bypass_limit(blocks)) {
    for (std::size_t i = blocks; i != 0; i -= 64) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(p + i - 64), _mm512_loadu_si512(q + i - 64));
    }
    end_non_temporal();
  } else {
    for (std::size_t i = blocks; i != 0; i -= 64) _mm512_store_si512(p + i - 64, _mm512_loadu_si512(q + i - 64));
  }
  _mm512_storeu_si512(d + n - 64, last);
  _mm512_storeu_si512(d, first);
}

}  // namespace

ZUV_AVX512BW_FN void* mem_move_avx512bw(void* dest, const void* source, std::size_t count) {
  if (goes_forward(dest, source, count)) return mem_copy_avx512bw(dest, source, count);
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count <= 64) {
    const __mmask64 k = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    _mm512_mask_storeu_epi8(d, k, _mm512_maskz_loadu_epi8(k, s));
  } else if (count <= 128) {
    _mm512_storeu_si512(d + count - 64, _mm512_loadu_si512(s + count - 64));
    const __mmask64 k = count == 128 ? ~__mmask64{0} : (__mmask64{1} << (count - 64)) - 1;
    _mm512_mask_storeu_epi8(d, k, _mm512_maskz_loadu_epi8(k, s));
  } else {
    avx512_move_large_down(d, s, count);
  }
  return dest;
}

ZUV_AVX512F_FN void* mem_move_avx512f(void* dest, const void* source, std::size_t count) {
  if (goes_forward(dest, source, count)) return mem_copy_avx512f(dest, source, count);
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_backward_move(d, s, count);
  } else if (count < 128) {
    const __m512i first = _mm512_loadu_si512(s);
    const __m512i last = _mm512_loadu_si512(s + count - 64);
    _mm512_storeu_si512(d + count - 64, last);
    _mm512_storeu_si512(d, first);
  } else {
    avx512_move_large_down(d, s, count);
  }
  return dest;
}

// The AVX and unaligned-load SSE2 variants from 64 bytes on. The bytes above
// the last aligned dest address and those below the blocks are not moved
// piece by piece: the first and the last 32 source bytes are loaded before
// anything is stored and stored after the blocks, over bytes the blocks may
// already hold. The result is the same, without a branch per piece.
ZUV_AVX_FN void* mem_move_avx(void* dest, const void* source, std::size_t count) {
  if (goes_forward(dest, source, count)) return mem_copy_avx(dest, source, count);
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_backward_move(d, s, count);
    return dest;
  }
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + count - 32));
  const std::size_t n = count - misalignment<32>(d + count);
  const std::size_t blocks = n & ~std::size_t{31};
  const std::size_t head = n & 31;
  if (above_bypass_limit(blocks)) {
    avx_blocks_stream_down(d + head, s + head, blocks);
  } else {
    avx_blocks_down(d + head, s + head, blocks);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + count - 32), last);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), first);
  _mm256_zeroupper();
  return dest;
}

void* mem_move_sse2_unaligned(void* dest, const void* source, std::size_t count) {
  if (goes_forward(dest, source, count)) return mem_copy_sse2_unaligned(dest, source, count);
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_backward_move(d, s, count);
    return dest;
  }
  const __m128i first0 = loadu128(s);
  const __m128i first1 = loadu128(s + 16);
  const __m128i last = loadu128(s + count - 16);
  const std::size_t n = count - misalignment<16>(d + count);
  const std::size_t blocks = n & ~std::size_t{31};
  const std::size_t head = n & 31;
  if (above_bypass_limit(blocks)) {
    sse2_blocks_stream_down(d + head, s + head, blocks);
  } else {
    sse2_blocks_down(d + head, s + head, blocks);
  }
  storeu128(d + count - 16, last);
  storeu128(d + 16, first1);
  storeu128(d, first0);
  return dest;
}

void* mem_move_ssse3(void* dest, const void* source, std::size_t count) {
  if (goes_forward(dest, source, count)) return mem_copy_ssse3(dest, source, count);
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_backward_move(d, s, count);
  } else {
    move_by_table(d, s, count, backward_tables::ssse3);
  }
  return dest;
}

void* mem_move_sse2(void* dest, const void* source, std::size_t count) {
  if (goes_forward(dest, source, count)) return mem_copy_sse2(dest, source, count);
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_backward_move_words(d, s, count);
  } else {
    move_by_table(d, s, count, backward_tables::sse2);
  }
  return dest;
}

}  // namespace zuv::memprim
