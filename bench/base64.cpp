// Base64 encoding and decoding of 1 MiB: the library's table-driven routines
// against a plain textbook loop and libcrypto's EVP_EncodeBlock/EVP_DecodeBlock.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/text/encodings.h"

namespace {

// Six benchmarks share one input, so their rates can be compared directly. The bytes are made once
// from a fixed seed, and their Base64 text is made once from those bytes by the library's own
// encoder; all three decoders read that text. The plain loops return a fresh buffer on each pass,
// while the EVP cases write into one sized before timing starts.
constexpr size_t kSize = 1 << 20;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::vector<uint8_t>& data() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kSize);
    std::mt19937 random(1);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    return b;
  }();
  return bytes;
}

const std::string& encoded() {
  static const std::string text = zuv::base64_encode(data());
  return text;
}

// The reference: one character at a time, appended to a string.
std::string plain_encode(const std::vector<uint8_t>& in) {
  std::string out;
  // Four characters for each started group of three bytes: 1,048,576 bytes make 349,526 groups, so
  // 1,398,104 characters and no regrowth while appending.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    out += kAlphabet[in[i] >> 2];
    out += kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out += kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
    out += kAlphabet[in[i + 2] & 63];
  }
  // The 1 MiB input leaves one byte over, so this branch runs there. A lone 0x4D gives 19 and 16,
  // hence "TQ==".
  if (in.size() - i == 1) {
    out += kAlphabet[in[i] >> 2];
    out += kAlphabet[(in[i] & 3) << 4];
    out += "==";
  } else if (in.size() - i == 2) {
    out += kAlphabet[in[i] >> 2];
    out += kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out += kAlphabet[(in[i + 1] & 15) << 2];
    out += '=';
  }
  return out;
}

int plain_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::vector<uint8_t> plain_decode(const std::string& in) {
  std::vector<uint8_t> out;
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : in) {
    const int v = plain_value(c);
    // Padding has no value in the alphabet, so the first "=" ends the loop, as would a line break;
    // leftover bits are dropped.
    if (v < 0) break;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // At most 6 bits wait between characters, so one character completes at most one byte. "TW" is
    // 19 and 22: 12 bits, of which the top 8 give 77 and 4 stay. Older bits shift out of the top
    // of acc harmlessly, since the cast keeps only the low 8.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

void BM_Encode_Zuv(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zuv::base64_encode(data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Encode_PlainLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_encode(data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Encode_EVP(benchmark::State& state) {
  // EVP_EncodeBlock ends its output with a NUL, which needs the extra byte.
  std::string out(encoded().size() + 1, '\0');
  for (auto _ : state) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data().data(), static_cast<int>(kSize));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Decode_Zuv(benchmark::State& state) {
  std::vector<uint8_t> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::base64_decode(encoded(), out));
    benchmark::DoNotOptimize(out.data());
  }
  // Counted in decoded bytes, not characters read, so decoding rates compare with the encoding
  // ones.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Decode_PlainLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_decode(encoded()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Decode_EVP(benchmark::State& state) {
  // EVP_DecodeBlock writes three bytes for every four characters, padding included: 1,048,578
  // here, two more than kSize.
  std::vector<uint8_t> out(encoded().size() / 4 * 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(encoded().data()),
                                             static_cast<int>(encoded().size())));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_Encode_Zuv);
BENCHMARK(BM_Encode_PlainLoop);
BENCHMARK(BM_Encode_EVP);
BENCHMARK(BM_Decode_Zuv);
BENCHMARK(BM_Decode_PlainLoop);
BENCHMARK(BM_Decode_EVP);
BENCHMARK_MAIN();
