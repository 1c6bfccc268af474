// Forward copy variants and the forward source-offset tables.
//
// Every piece is loaded before it is stored and pieces and blocks go from low
// to high addresses, so every variant is also right when dest lies below an
// overlapping source (mem_move relies on it). The one high-to-low block order
// (to step around 4 KiB aliasing of loads with earlier stores) is taken only
// when the two block ranges cannot overlap.
#include "core/primitives/mem_primitives_internal.h"
#include "core/primitives/mem_primitives_variants.h"

namespace zuv::memprim {

namespace {

// --- Source-offset members: dest 16-byte aligned, `sa` the source aligned
// down by M. Each output block is formed from the two aligned source blocks
// that hold its bytes; every aligned block read holds a byte of the source.

struct TForwardBody {
  template <int M, class Combine, class Store>
  ZUV_MEM_MEMBER_BODY static void run(uint8_t* d, const uint8_t* sa, std::size_t blocks, std::size_t rest) noexcept {
    if constexpr (M == 0) {
      for (std::size_t i = 0; i < blocks; i += 32) {
        const __m128i a = loada128(sa + i);
        const __m128i b = loada128(sa + i + 16);
        Store::template put<M>(d + i, a);
        Store::template put<M>(d + i + 16, b);
      }
      d += blocks;
      sa += blocks;
      if (rest & 16) {
        Store::template put<M>(d, loada128(sa));
        d += 16;
        sa += 16;
      }
    } else {
      __m128i low = loada128(sa);
      for (std::size_t i = 0; i < blocks; i += 32) {
        const __m128i mid = loada128(sa + 16);
        const __m128i high = loada128(sa + 32);
        Store::template put<M>(d, Combine::template apply<M>(low, mid));
        Store::template put<M>(d + 16, Combine::template apply<M>(mid, high));
        low = high;
        sa += 32;
        d += 32;
      }
      if (rest & 16) {
        const __m128i next = loada128(sa + 16);
        Store::template put<M>(d, Combine::template apply<M>(low, next));
        sa += 16;
        d += 16;
      }
    }
    if constexpr (Store::non_temporal) end_non_temporal();
    words_forward(d, sa + M, rest & 15);
  }
};

using forward_tables = TOffsetTables<TForwardBody>;

// The SSSE3 and SSE2 variants from 64 bytes on: head alignment to 16, then
// the member of the source's offset.
ZUV_MEM_INLINE void copy_by_table(uint8_t* d, const uint8_t* s, std::size_t n,
                                  const std::array<offset_member, 16>& table) noexcept {
  align_head<16>(d, s, n);
  const std::size_t blocks = n & ~std::size_t{31};
  const std::size_t m = misalignment<16>(s);
  const auto& members = above_bypass_limit(blocks) ? forward_tables::stream : table;
  members[m](d, s - m, blocks, n & 31);
}

// True when the blocks should go from high to low: the source is misaligned
// for the block loads and dest lies 1..511 bytes above it modulo 4 KiB, so
// that going up every load would wait on a store of the same page offset;
// only when the block ranges cannot overlap.
template <std::size_t Align>
ZUV_MEM_INLINE bool blocks_go_down(const uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  const uintptr_t distance = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  return misalignment<Align>(s) != 0 && (distance & 4095) > 0xE00 && distance >= blocks;
}

// 32-byte blocks as two unaligned 16-byte loads and two aligned stores, two
// blocks to a round (all loads of a round before its stores).
ZUV_MEM_INLINE void sse2_blocks_up(uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  std::size_t i = 0;
  for (; i + 64 <= blocks; i += 64) {
    const __m128i a = loadu128(s + i);
    const __m128i b = loadu128(s + i + 16);
    const __m128i c = loadu128(s + i + 32);
    const __m128i e = loadu128(s + i + 48);
    storea128(d + i, a);
    storea128(d + i + 16, b);
    storea128(d + i + 32, c);
    storea128(d + i + 48, e);
  }
  if (i < blocks) {
    const __m128i a = loadu128(s + i);
    const __m128i b = loadu128(s + i + 16);
    storea128(d + i, a);
    storea128(d + i + 16, b);
  }
}

ZUV_MEM_INLINE void sse2_blocks_down(uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  std::size_t i = blocks;
  for (; i >= 64; i -= 64) {
    const __m128i a = loadu128(s + i - 64);
    const __m128i b = loadu128(s + i - 48);
    const __m128i c = loadu128(s + i - 32);
    const __m128i e = loadu128(s + i - 16);
    storea128(d + i - 64, a);
    storea128(d + i - 48, b);
    storea128(d + i - 32, c);
    storea128(d + i - 16, e);
  }
  if (i != 0) {
    const __m128i a = loadu128(s);
    const __m128i b = loadu128(s + 16);
    storea128(d, a);
    storea128(d + 16, b);
  }
}

// The non-temporal loops are out of line, so that the common path calls
// nothing.
__attribute__((noinline, cold)) void sse2_blocks_stream(uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  for (std::size_t i = 0; i < blocks; i += 32) {
    const __m128i a = loadu128(s + i);
    const __m128i b = loadu128(s + i + 16);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
  }
  end_non_temporal();
}

// 32-byte blocks, two to a round.
ZUV_AVX_INLINE void avx_blocks_up(uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  std::size_t i = 0;
  for (; i + 64 <= blocks; i += 64) {
    const __m256i a = loadu256(s + i);
    const __m256i b = loadu256(s + i + 32);
    storea256(d + i, a);
    storea256(d + i + 32, b);
  }
  if (i < blocks) storea256(d + i, loadu256(s + i));
}

ZUV_AVX_INLINE void avx_blocks_down(uint8_t* d, const uint8_t* s, std::size_t blocks) noexcept {
  std::size_t i = blocks;
  for (; i >= 64; i -= 64) {
    const __m256i a = loadu256(s + i - 64);
    const __m256i b = loadu256(s + i - 32);
    storea256(d + i - 64, a);
    storea256(d + i - 32, b);
  }
  if (i != 0) storea256(d, loadu256(s));
}

__attribute__((noinline, cold, target("avx"))) void avx_blocks_stream(uint8_t* d, const uint8_t* s,
                                                                      std::size_t blocks) noexcept {
  for (std::size_t i = 0; i < blocks; i += 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  }
  end_non_temporal();
}

// Above 128 bytes: the first and last 64 bytes are loaded first and stored
// last; between them the 64-byte blocks that end at the last 64-byte
// boundary of dest go up with aligned stores.
ZUV_AVX512F_INLINE void avx512_copy_large(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  const __m512i first = _mm512_loadu_si512(s);
  const __m512i last = _mm512_loadu_si512(s + n - 64);
  uint8_t* end = d + n - misalignment<64>(d + n);
  const std::size_t blocks = static_cast<std::size_t>(end - d) & ~std::size_t{63};
  uint8_t* p = end - blocks;
  const uint8_t* q = s + (p - d);
  if (above_bypass_limit(blocks)) {
    for (std::size_t i = 0; i < blocks; i += 64) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(p + i), _mm512_loadu_si512(q + i));
    }
    end_non_temporal();
  } else {
    for (std::size_t i = 0; i < blocks; i += 64) _mm512_store_si512(p + i, _mm512_loadu_si512(q + i));
  }
  _mm512_storeu_si512(d, first);
  _mm512_storeu_si512(d + n - 64, last);
}

// 64..128 bytes: the first and the last 64, both loaded before either store.
ZUV_AVX512F_INLINE void avx512_copy_pair(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  const __m512i first = _mm512_loadu_si512(s);
  const __m512i last = _mm512_loadu_si512(s + n - 64);
  _mm512_storeu_si512(d, first);
  _mm512_storeu_si512(d + n - 64, last);
}

}  // namespace

ZUV_AVX512BW_FN void* mem_copy_avx512bw(void* dest, const void* source, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count <= 64) {
    const __mmask64 k = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    _mm512_mask_storeu_epi8(d, k, _mm512_maskz_loadu_epi8(k, s));
  } else if (count <= 128) {
    avx512_copy_pair(d, s, count);
  } else {
    avx512_copy_large(d, s, count);
  }
  return dest;
}

ZUV_AVX512F_FN void* mem_copy_avx512f(void* dest, const void* source, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_forward_copy(d, s, count);
  } else if (count <= 128) {
    avx512_copy_pair(d, s, count);
  } else {
    avx512_copy_large(d, s, count);
  }
  return dest;
}

// The AVX and unaligned-load SSE2 variants from 64 bytes on. The head (the
// bytes below the first aligned dest address) and the tail (the bytes after
// the last block) are not copied piece by piece: the first and the last 32
// source bytes are loaded before anything is stored and stored after the
// blocks, over bytes the blocks may already hold. The result is the same, also
// for a dest below an overlapping source, without a branch per piece.
ZUV_AVX_FN void* mem_copy_avx(void* dest, const void* source, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_forward_copy(d, s, count);
    return dest;
  }
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + count - 32));
  const std::size_t head = (0 - reinterpret_cast<uintptr_t>(d)) & 31;
  const std::size_t blocks = (count - head) & ~std::size_t{31};
  if (above_bypass_limit(blocks)) {
    avx_blocks_stream(d + head, s + head, blocks);
  } else if (blocks_go_down<32>(d + head, s + head, blocks)) {
    avx_blocks_down(d + head, s + head, blocks);
  } else {
    avx_blocks_up(d + head, s + head, blocks);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + count - 32), last);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), first);
  _mm256_zeroupper();
  return dest;
}

void* mem_copy_sse2_unaligned(void* dest, const void* source, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_forward_copy(d, s, count);
    return dest;
  }
  const __m128i first = loadu128(s);
  const __m128i last0 = loadu128(s + count - 32);
  const __m128i last1 = loadu128(s + count - 16);
  const std::size_t head = (0 - reinterpret_cast<uintptr_t>(d)) & 15;
  const std::size_t blocks = (count - head) & ~std::size_t{31};
  if (above_bypass_limit(blocks)) {
    sse2_blocks_stream(d + head, s + head, blocks);
  } else if (blocks_go_down<16>(d + head, s + head, blocks)) {
    sse2_blocks_down(d + head, s + head, blocks);
  } else {
    sse2_blocks_up(d + head, s + head, blocks);
  }
  storeu128(d + count - 32, last0);
  storeu128(d + count - 16, last1);
  storeu128(d, first);
  return dest;
}

void* mem_copy_ssse3(void* dest, const void* source, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_forward_copy(d, s, count);
  } else {
    copy_by_table(d, s, count, forward_tables::ssse3);
  }
  return dest;
}

void* mem_copy_sse2(void* dest, const void* source, std::size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  if (count < 64) {
    small_forward_copy_words(d, s, count);
  } else {
    copy_by_table(d, s, count, forward_tables::sse2);
  }
  return dest;
}

}  // namespace zuv::memprim
