// The 1..9-byte varint against a plain LEB128 (7 bits per byte, low group
// first, top bit = more follows; zigzag for signed values), encoding and
// decoding the same values in the same run.
//
// Our routines live in the primitives library and are called, not inlined;
// the LEB128 routines are kept out of line too so that both sides pay one call
// per value.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/primitives/asm_helpers.h"

namespace {

// 65536 values per pass. Every encode buffer below holds ten bytes for each of them, the longest a
// 64-bit value gets in LEB128, so the running position cannot pass the end.
constexpr size_t kCount = 1 << 16;

// Bit widths spread evenly over 1..max_bits: with 62 every length occurs,
// with 14 only the one- and two-byte lengths (sizes and counts, the common
// case in stored records). Enough values that the branch predictors cannot
// learn the sequence.
std::vector<uint64_t> unsigned_values(int64_t max_bits) {
  // The fixed seed gives the same sequence on every call with the same max_bits, so the two
  // formats, and encoding and decoding, are measured on equal values.
  std::mt19937_64 random(20240601);
  std::vector<uint64_t> values(kCount);
  for (uint64_t& v : values) {
    // Never 0, which keeps the shift below at 63 or less; a shift by 64 would be undefined.
    // max_bits itself has to stay within 1..64.
    const unsigned bits = 1 + static_cast<unsigned>(random() % static_cast<uint64_t>(max_bits));
    // Keeps the top bits of a fresh random number: with bits = 14 the shift is 50 and the value is
    // at most 16383, with bits = 1 it is 0 or 1.
    v = random() >> (64 - bits);
  }
  return values;
}

// Halves each unsigned value and flips the sign of every second one. The halving leaves room for
// the sign: at 14 bits the magnitude is at most 8191, and zigzag turns -8191 into 16381 and 8191
// into 16382, which still fit two LEB128 bytes.
std::vector<int64_t> signed_values(int64_t max_bits) {
  std::vector<int64_t> values;
  bool negative = false;
  for (uint64_t v : unsigned_values(max_bits)) {
    const auto s = static_cast<int64_t>(v >> 1);
    values.push_back(negative ? -s : s);
    negative = !negative;
  }
  return values;
}

// Returns the number of bytes written, 1 for zero and up to 10 for a full 64-bit value; the caller
// provides the room. 300 (0x12C) becomes 0xAC 0x02: the low seven bits with the top bit set, then
// 300 >> 7 = 2.
[[gnu::noinline]] size_t leb128_write(uint64_t value, uint8_t* out) {
  size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value);
  return n;
}

// Reverses leb128_write and reports the bytes consumed through length, which the caller adds to
// its position. 0xAC 0x02 gives 44 + (2 << 7) = 300. There is no check against the end of the
// input, so it must hold a complete value.
[[gnu::noinline]] uint64_t leb128_read(const uint8_t* in, uint32_t* length) {
  uint64_t value = 0;
  uint32_t n = 0;
  unsigned shift = 0;
  uint8_t b;
  do {
    b = in[n++];
    // Widened before the shift, since groups from the fifth on land beyond bit 31.
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    shift += 7;
  } while ((b & 0x80) != 0 && shift < 64);
  *length = n;
  return value;
}

// Maps small magnitudes of either sign to small unsigned values: 3 becomes 6 and -3 becomes 5. v
// >> 63 is all ones for a negative value and zero otherwise, so the XOR inverts only the
// negatives.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
// The low bit carries the sign: for 5, 2 ^ -1 gives -3; for 6, 3 ^ 0 gives 3.
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// --- Encoding

void BM_VarintEncode(benchmark::State& state) {
  const auto values = unsigned_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  for (auto _ : state) {
    size_t pos = 0;
    for (uint64_t v : values) pos += zuv::ebml_write(v, buffer.data() + pos, 0);
    // Together with the clobber below, this makes the position and the written bytes count as
    // used, so the compiler cannot drop the stores.
    benchmark::DoNotOptimize(pos);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}
// The arguments are the max_bits of the generated values.
BENCHMARK(BM_VarintEncode)->Arg(62)->Arg(14);

void BM_Leb128Encode(benchmark::State& state) {
  const auto values = unsigned_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  for (auto _ : state) {
    size_t pos = 0;
    for (uint64_t v : values) pos += leb128_write(v, buffer.data() + pos);
    benchmark::DoNotOptimize(pos);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_Leb128Encode)->Arg(62)->Arg(14);

void BM_VarintEncodeSigned(benchmark::State& state) {
  const auto values = signed_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  for (auto _ : state) {
    size_t pos = 0;
    for (int64_t v : values) pos += zuv::ebml_write_signed(v, buffer.data() + pos, 0);
    benchmark::DoNotOptimize(pos);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_VarintEncodeSigned)->Arg(62)->Arg(14);

void BM_Leb128EncodeSigned(benchmark::State& state) {
  const auto values = signed_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  for (auto _ : state) {
    size_t pos = 0;
    // Without zigzag a negative value would have its top bit set as unsigned and take ten bytes.
    // The mapping is timed as part of the encoding.
    for (int64_t v : values) pos += leb128_write(zigzag(v), buffer.data() + pos);
    benchmark::DoNotOptimize(pos);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_Leb128EncodeSigned)->Arg(62)->Arg(14);

// --- Decoding: each side reads back its own encoding of the same values.

template <typename Read>
void decode_loop(benchmark::State& state, const std::vector<uint8_t>& buffer, uint64_t expected_sum, Read read) {
  for (auto _ : state) {
    size_t pos = 0;
    // Wraps modulo 2^64, as sum_of does, so the two totals stay comparable even when 62-bit values
    // overflow it.
    uint64_t sum = 0;
    for (size_t i = 0; i < kCount; ++i) {
      uint32_t length = 0;
      sum += read(buffer.data() + pos, &length);
      // The position of the next value depends on the length just decoded, so the reads form a
      // chain and a wrong length derails all that follow.
      pos += length;
    }
    // One comparison per pass of 65536 values, so the check adds next to nothing to the time.
    if (sum != expected_sum) {
      state.SkipWithError("decoded values differ from the encoded ones");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// Negative values are added as their two's complement, so -1 and 1 sum to 0; the signed readers
// cast their results the same way before decode_loop adds them.
template <typename T>
uint64_t sum_of(const std::vector<T>& values) {
  uint64_t sum = 0;
  for (T v : values) sum += static_cast<uint64_t>(v);
  return sum;
}

void BM_VarintDecode(benchmark::State& state) {
  const auto values = unsigned_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  size_t pos = 0;
  // Encoded before the timed loop starts, so only the reading is measured.
  for (uint64_t v : values) pos += zuv::ebml_write(v, buffer.data() + pos, 0);
  decode_loop(state, buffer, sum_of(values), [](const uint8_t* p, uint32_t* n) { return zuv::ebml_read(p, n); });
}
BENCHMARK(BM_VarintDecode)->Arg(62)->Arg(14);

void BM_Leb128Decode(benchmark::State& state) {
  const auto values = unsigned_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  size_t pos = 0;
  for (uint64_t v : values) pos += leb128_write(v, buffer.data() + pos);
  decode_loop(state, buffer, sum_of(values), [](const uint8_t* p, uint32_t* n) { return leb128_read(p, n); });
}
BENCHMARK(BM_Leb128Decode)->Arg(62)->Arg(14);

void BM_VarintDecodeSigned(benchmark::State& state) {
  const auto values = signed_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  size_t pos = 0;
  for (int64_t v : values) pos += zuv::ebml_write_signed(v, buffer.data() + pos, 0);
  decode_loop(state, buffer, sum_of(values), [](const uint8_t* p, uint32_t* n) {
    return static_cast<uint64_t>(zuv::ebml_read_signed(p, n));
  });
}
BENCHMARK(BM_VarintDecodeSigned)->Arg(62)->Arg(14);

void BM_Leb128DecodeSigned(benchmark::State& state) {
  const auto values = signed_values(state.range(0));
  std::vector<uint8_t> buffer(kCount * 10);
  size_t pos = 0;
  for (int64_t v : values) pos += leb128_write(zigzag(v), buffer.data() + pos);
  decode_loop(state, buffer, sum_of(values), [](const uint8_t* p, uint32_t* n) {
    // unzigzag runs inside the timed read, matching the encoder side, where zigzag is timed too.
    return static_cast<uint64_t>(unzigzag(leb128_read(p, n)));
  });
}
BENCHMARK(BM_Leb128DecodeSigned)->Arg(62)->Arg(14);

}  // namespace

BENCHMARK_MAIN();
