// Shared by the variants of the memory primitives: attributes, loose loads
// and stores, the cache-bypass test and the store fence, and the small pieces
// of copies and moves (small copies, head and end alignment, tails).
#pragma once

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#define ZUV_MEM_INLINE inline __attribute__((always_inline))
#define ZUV_AVX_FN __attribute__((target("avx")))
#define ZUV_AVX_INLINE inline __attribute__((always_inline, target("avx")))
#define ZUV_AVX2_FN __attribute__((target("avx2,bmi")))
#define ZUV_AVX512F_FN __attribute__((target("avx512f,avx2,bmi")))
#define ZUV_AVX512F_INLINE inline __attribute__((always_inline, target("avx512f,avx2,bmi")))
#define ZUV_AVX512BW_FN __attribute__((target("avx512bw,avx512f,avx2,bmi")))
// The members of the source-offset tables read whole aligned 16-byte source
// blocks, which may hold bytes outside the source range (never in another
// page); AddressSanitizer would take those reads for overflows. Their bodies
// are templates over the way blocks are combined and stored, inlined into
// each member (flatten), so that an SSSE3 member gets SSSE3 code and an SSE2
// member none.
#define ZUV_MEM_MEMBER __attribute__((flatten, no_sanitize_address, no_sanitize_thread))
#define ZUV_MEM_MEMBER_SSSE3 __attribute__((flatten, no_sanitize_address, no_sanitize_thread, target("ssse3")))
#define ZUV_MEM_MEMBER_BODY inline __attribute__((no_sanitize_address, no_sanitize_thread))

namespace zuv::memprim {

extern std::atomic<uint64_t> bypass_limit_now;
extern std::atomic<void (*)()> store_fence_hook;

// True when a main loop of `bytes` bytes stores non-temporally.
ZUV_MEM_INLINE bool above_bypass_limit(uint64_t bytes) noexcept {
  return bytes > bypass_limit_now.load(std::memory_order_relaxed);
}

// Orders the non-temporal stores before every later store of this thread.
inline void end_non_temporal() noexcept {
  _mm_sfence();
  if (void (*hook)() = store_fence_hook.load(std::memory_order_relaxed)) hook();
}

typedef uint64_t u64_loose __attribute__((aligned(1), may_alias));
typedef uint32_t u32_loose __attribute__((aligned(1), may_alias));
typedef uint16_t u16_loose __attribute__((aligned(1), may_alias));

ZUV_MEM_INLINE uint64_t load64(const void* p) noexcept { return *static_cast<const u64_loose*>(p); }
ZUV_MEM_INLINE uint32_t load32(const void* p) noexcept { return *static_cast<const u32_loose*>(p); }
ZUV_MEM_INLINE uint16_t load16(const void* p) noexcept { return *static_cast<const u16_loose*>(p); }
ZUV_MEM_INLINE void store64(void* p, uint64_t v) noexcept { *static_cast<u64_loose*>(p) = v; }
ZUV_MEM_INLINE void store32(void* p, uint32_t v) noexcept { *static_cast<u32_loose*>(p) = v; }
ZUV_MEM_INLINE void store16(void* p, uint16_t v) noexcept { *static_cast<u16_loose*>(p) = v; }

ZUV_MEM_INLINE __m128i loadu128(const void* p) noexcept { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
ZUV_MEM_INLINE __m128i loada128(const void* p) noexcept { return _mm_load_si128(static_cast<const __m128i*>(p)); }
ZUV_MEM_INLINE void storeu128(void* p, __m128i v) noexcept { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
ZUV_MEM_INLINE void storea128(void* p, __m128i v) noexcept { _mm_store_si128(static_cast<__m128i*>(p), v); }
ZUV_AVX_INLINE __m256i loadu256(const uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ZUV_AVX_INLINE void storea256(uint8_t* p, __m256i v) noexcept { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

ZUV_MEM_INLINE void move1(uint8_t* d, const uint8_t* s) noexcept { *d = *s; }
ZUV_MEM_INLINE void move2(uint8_t* d, const uint8_t* s) noexcept { store16(d, load16(s)); }
ZUV_MEM_INLINE void move4(uint8_t* d, const uint8_t* s) noexcept { store32(d, load32(s)); }
ZUV_MEM_INLINE void move8(uint8_t* d, const uint8_t* s) noexcept { store64(d, load64(s)); }

template <std::size_t Align>
ZUV_MEM_INLINE uintptr_t misalignment(const void* p) noexcept {
  return reinterpret_cast<uintptr_t>(p) & (Align - 1);
}

// --- Forward pieces (low to high; each piece is loaded before it is stored,
// so that they also serve a dest below an overlapping source).

// The last n < 16 bytes with 8-, 4-, 2- and 1-byte moves, low to high.
ZUV_MEM_INLINE void words_forward(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  if (n & 8) {
    move8(d, s);
    d += 8;
    s += 8;
  }
  if (n & 4) {
    move4(d, s);
    d += 4;
    s += 4;
  }
  if (n & 2) {
    move2(d, s);
    d += 2;
    s += 2;
  }
  if (n & 1) move1(d, s);
}

// count < 64: 32 bytes as two 16-byte vectors, then 16, 8, 4, 2, 1.
ZUV_MEM_INLINE void small_forward_copy(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  if (n & 32) {
    const __m128i a = loadu128(s);
    const __m128i b = loadu128(s + 16);
    storeu128(d, a);
    storeu128(d + 16, b);
    d += 32;
    s += 32;
  }
  if (n & 16) {
    storeu128(d, loadu128(s));
    d += 16;
    s += 16;
  }
  words_forward(d, s, n & 15);
}

// count < 64 with 8-byte integer moves: 32 as four, 16 as two, then 8..1.
ZUV_MEM_INLINE void small_forward_copy_words(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  if (n & 32) {
    move8(d, s);
    move8(d + 8, s + 8);
    move8(d + 16, s + 16);
    move8(d + 24, s + 24);
    d += 32;
    s += 32;
  }
  if (n & 16) {
    move8(d, s);
    move8(d + 8, s + 8);
    d += 16;
    s += 16;
  }
  words_forward(d, s, n & 15);
}

// Copies 1, 2, 4, 8 (and 16 when Align is 32) bytes as the bits of
// (-dest) mod Align say, until dest is aligned; count >= Align - 1.
template <std::size_t Align>
ZUV_MEM_INLINE void align_head(uint8_t*& d, const uint8_t*& s, std::size_t& n) noexcept {
  const std::size_t head = (0 - reinterpret_cast<uintptr_t>(d)) & (Align - 1);
  if (head & 1) {
    move1(d, s);
    d += 1;
    s += 1;
  }
  if (head & 2) {
    move2(d, s);
    d += 2;
    s += 2;
  }
  if (head & 4) {
    move4(d, s);
    d += 4;
    s += 4;
  }
  if (head & 8) {
    move8(d, s);
    d += 8;
    s += 8;
  }
  if constexpr (Align == 32) {
    if (head & 16) {
      storea128(d, loadu128(s));
      d += 16;
      s += 16;
    }
  }
  n -= head;
}

// --- Backward pieces (high to low; each piece is loaded before it is stored,
// so that they serve a dest above an overlapping source).

// The first n < 16 bytes, from the top down with 8-, 4-, 2- and 1-byte moves.
ZUV_MEM_INLINE void words_backward(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  if (n & 8) {
    n -= 8;
    move8(d + n, s + n);
  }
  if (n & 4) {
    n -= 4;
    move4(d + n, s + n);
  }
  if (n & 2) {
    n -= 2;
    move2(d + n, s + n);
  }
  if (n & 1) move1(d, s);
}

// The end of a backward move of count n < 64: the 8-, 4-, 2- and 1-byte
// pieces the low bits of n ask for, from e (the bytes still to move) down.
ZUV_MEM_INLINE void small_backward_tail(uint8_t* d, const uint8_t* s, std::size_t n, std::size_t e) noexcept {
  if (n & 8) {
    e -= 8;
    move8(d + e, s + e);
  }
  if (n & 4) {
    e -= 4;
    move4(d + e, s + e);
  }
  if (n & 2) {
    e -= 2;
    move2(d + e, s + e);
  }
  if (n & 1) move1(d, s);
}

// count < 64: by the bits of count from the top down: 32 as two 16-byte
// vectors, 16, 8, 4, 2, then the first byte.
ZUV_MEM_INLINE void small_backward_move(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  std::size_t e = n;
  if (n & 32) {
    e -= 32;
    const __m128i a = loadu128(s + e);
    const __m128i b = loadu128(s + e + 16);
    storeu128(d + e, a);
    storeu128(d + e + 16, b);
  }
  if (n & 16) {
    e -= 16;
    storeu128(d + e, loadu128(s + e));
  }
  small_backward_tail(d, s, n, e);
}

// count < 64 with 8-byte integer moves: the top 32 bytes as two pairs, the
// upper pair first, each pair loaded before it is stored; then one pair for
// 16, then 8, 4, 2 and the first byte.
ZUV_MEM_INLINE void small_backward_move_words(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  std::size_t e = n;
  auto pair = [&](std::size_t at) {
    const uint64_t lo = load64(s + at);
    const uint64_t hi = load64(s + at + 8);
    store64(d + at, lo);
    store64(d + at + 8, hi);
  };
  if (n & 32) {
    e -= 32;
    pair(e + 16);
    pair(e);
  }
  if (n & 16) {
    e -= 16;
    pair(e);
  }
  small_backward_tail(d, s, n, e);
}

// Copies the top 1, 2, 4, 8 (and 16 when Align is 32) bytes as the bits of
// (dest + count) mod Align say; returns the count left below them.
template <std::size_t Align>
ZUV_MEM_INLINE std::size_t align_end(uint8_t* d, const uint8_t* s, std::size_t n) noexcept {
  const std::size_t over = misalignment<Align>(d + n);
  if (over & 1) {
    n -= 1;
    move1(d + n, s + n);
  }
  if (over & 2) {
    n -= 2;
    move2(d + n, s + n);
  }
  if (over & 4) {
    n -= 4;
    move4(d + n, s + n);
  }
  if (over & 8) {
    n -= 8;
    move8(d + n, s + n);
  }
  if constexpr (Align == 32) {
    if (over & 16) {
      n -= 16;
      storea128(d + n, loadu128(s + n));
    }
  }
  return n;
}

// --- Combining two neighbouring aligned 16-byte source blocks into the block
// that starts M bytes into the lower one (bytes M..15 of lo, then 0..M-1 of hi).

// SSE2: 4-byte-lane moves for M = 4, 8, 12, byte shifts otherwise.
template <int M>
ZUV_MEM_INLINE __m128i combine_shift(__m128i lo, __m128i hi) noexcept {
  if constexpr (M == 4) {
    const __m128 t = _mm_move_ss(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi));
    return _mm_castps_si128(_mm_shuffle_ps(t, t, 0x39));
  } else if constexpr (M == 8) {
    const __m128 t = _mm_castpd_ps(_mm_move_sd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi)));
    return _mm_castps_si128(_mm_shuffle_ps(t, t, 0x4E));
  } else if constexpr (M == 12) {
    const __m128 l = _mm_castsi128_ps(lo);
    const __m128 h = _mm_castsi128_ps(hi);
    return _mm_castps_si128(_mm_move_ss(_mm_shuffle_ps(h, h, 0x93), _mm_shuffle_ps(l, l, 0x93)));
  } else {
    return _mm_or_si128(_mm_srli_si128(lo, M), _mm_slli_si128(hi, 16 - M));
  }
}

// Stores of the table members: aligned, or non-temporal (MOVNTPS where the
// block was formed by 4-byte-lane moves or is the aligned source, MOVNTDQ
// otherwise).
struct TAlignedStore {
  static constexpr bool non_temporal = false;
  template <int M>
  static void put(uint8_t* d, __m128i v) noexcept {
    storea128(d, v);
  }
};

struct TStreamStore {
  static constexpr bool non_temporal = true;
  template <int M>
  static void put(uint8_t* d, __m128i v) noexcept {
    if constexpr (M % 4 == 0) {
      _mm_stream_ps(reinterpret_cast<float*>(d), _mm_castsi128_ps(v));
    } else {
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
    }
  }
};

struct TShiftCombine {
  template <int M>
  static __m128i apply(__m128i lo, __m128i hi) noexcept {
    return combine_shift<M>(lo, hi);
  }
};

struct TAlignrCombine {
  template <int M>
  __attribute__((target("ssse3"))) static __m128i apply(__m128i lo, __m128i hi) noexcept {
    return _mm_alignr_epi8(hi, lo, M);
  }
};

// A member of a source-offset table: dest is 16-byte aligned, the source
// pointer aligned down by the table index, `blocks` the bytes of the main
// loop (a multiple of 32) and `rest` the bytes after (forward) or before
// (backward) them, below 32.
using offset_member = void (*)(uint8_t* d, const uint8_t* aligned_source, std::size_t blocks, std::size_t rest);

// The three source-offset tables of one direction. `Body::run<M, Combine,
// Store>(d, aligned_source, blocks, rest)` moves the blocks of a source M bytes
// past its aligned address; each member instantiates it under its own target.
template <class Body>
struct TOffsetTables {
  template <int M>
  ZUV_MEM_MEMBER static void shift_member(uint8_t* d, const uint8_t* sa, std::size_t blocks,
                                          std::size_t rest) noexcept {
    Body::template run<M, TShiftCombine, TAlignedStore>(d, sa, blocks, rest);
  }
  template <int M>
  ZUV_MEM_MEMBER_SSSE3 static void alignr_member(uint8_t* d, const uint8_t* sa, std::size_t blocks,
                                                 std::size_t rest) noexcept {
    Body::template run<M, TAlignrCombine, TAlignedStore>(d, sa, blocks, rest);
  }
  template <int M>
  ZUV_MEM_MEMBER static void stream_member(uint8_t* d, const uint8_t* sa, std::size_t blocks,
                                           std::size_t rest) noexcept {
    Body::template run<M, TShiftCombine, TStreamStore>(d, sa, blocks, rest);
  }

  template <int... M>
  static constexpr std::array<offset_member, 16> shift_table(std::integer_sequence<int, M...>) {
    return {&shift_member<M>...};
  }
  template <int... M>
  static constexpr std::array<offset_member, 16> alignr_table(std::integer_sequence<int, M...>) {
    // Entry 0 (an aligned source) is the member the SSE2 table has.
    return {(M == 0 ? &shift_member<0> : &alignr_member<M>)...};
  }
  template <int... M>
  static constexpr std::array<offset_member, 16> stream_table(std::integer_sequence<int, M...>) {
    return {&stream_member<M>...};
  }

  static constexpr std::array<offset_member, 16> sse2 = shift_table(std::make_integer_sequence<int, 16>());
  static constexpr std::array<offset_member, 16> ssse3 = alignr_table(std::make_integer_sequence<int, 16>());
  static constexpr std::array<offset_member, 16> stream = stream_table(std::make_integer_sequence<int, 16>());
};

}  // namespace zuv::memprim
