// Digests, CRCs and SeaHash against their references, side by side:
//   digests     – EVP_Digest of libcrypto, and the coreutils *sum programs over
//                 a file in the page cache;
//   CRC-32      – zlib's crc32();
//   CRC-32C     – a plain loop of 8-byte _mm_crc32_u64 steps.
// Run once as it is and once with OPENSSL_ia32cap=":~0x20000020" to compare
// with libcrypto's forms without the SHA extensions.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crypto/block_routines.h"
#include "core/crypto/crc.h"
#include "core/crypto/crypto_cpu.h"
#include "core/crypto/hash_algorithms.h"
#include "core/crypto/strings_hash.h"

namespace {

using namespace zuv;

// The input size of each in-process benchmark here. It has to stay a multiple of 64 and 128, the
// block sizes that routine32 and routine64 divide by, and has to divide the 64 MiB file that
// coreutils writes buffer by buffer.
constexpr size_t kBuffer = 1 << 20;

// Filled on the first call and shared from then on. Callers fetch it before their timing loop, so
// the filling is not timed.
const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBuffer);
    // A xorshift generator with a fixed seed, so each run hashes the same bytes. The seed must not
    // be zero: shifts and xors would keep it at zero and the buffer would be all zeros.
    uint32_t x = 2463534242u;
    for (auto& b : d) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    return d;
  }();
  return data;
}

void ours(benchmark::State& state, std::shared_ptr<THash> h) {
  const auto& data = buffer();
  std::vector<uint8_t> digest;
  for (auto _ : state) {
    // One hash object serves all rounds, so each round goes through Init, Update and finalize in
    // that order.
    h->Init();
    h->Update(data.data(), static_cast<int64_t>(data.size()));
    h->finalize(digest);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void openssl(benchmark::State& state, const EVP_MD* md) {
  const auto& data = buffer();
  // Sized for the largest digest libcrypto can return, so the same function serves MD5 up to
  // SHA-512.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// One block routine straight over the buffer.
void routine32(benchmark::State& state, TCompressProc proc, bool (*runs)()) {
  // Asked before the first call, because running an instruction the processor lacks would end the
  // whole program, not just this benchmark.
  if (!runs()) {
    state.SkipWithError("the processor lacks this form's extension");
    return;
  }
  const auto& data = buffer();
  // The starting values are arbitrary, as only speed matters. Eight words cover the largest state
  // used here, SHA-256's; SHA-1 needs five and MD5 four.
  uint32_t st[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    // The routine takes a count of blocks, not bytes: 1 MiB / 64 = 16384. The state carries over
    // between rounds, and no padding or final step is included, so this measures the bare
    // compression.
    proc(st, data.data(), static_cast<int32_t>(data.size() / 64));
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void routine64(benchmark::State& state, TCompressProc64 proc, bool (*runs)()) {
  if (!runs()) {
    state.SkipWithError("the processor lacks this form's extension");
    return;
  }
  const auto& data = buffer();
  uint64_t st[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    // SHA-512 works on 128-byte blocks, so the same buffer makes 8192 of them.
    proc(st, data.data(), static_cast<int32_t>(data.size() / 128));
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Stands in for a processor test where a form is registered as needing no extension.
bool always() { return true; }
bool ssse3() { return crypto_cpu_features().ssse3; }
bool avx() { return crypto_cpu_features().avx; }

// A coreutils sum program over a 64 MiB file in the page cache.
void coreutils(benchmark::State& state, const char* program) {
  constexpr size_t kFile = 64u << 20;
  // Written once, on the first call, and shared by the programs measured through this function.
  static const std::string file = [] {
    const std::string path = (std::filesystem::temp_directory_path() / "zuv-bench-hashing.bin").string();
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < kFile; done += kBuffer)
      out.write(reinterpret_cast<const char*>(buffer().data()), kBuffer);
    std::atexit([] { std::filesystem::remove(file); });
    return path;
  }();
  const std::string command = std::string(program) + " '" + file + "' > /dev/null";
  // This untimed run also shows whether the program exists: the shell returns a nonzero status if
  // it cannot be started, and the benchmark is skipped.
  if (std::system(command.c_str()) != 0) {  // warms the page cache
    state.SkipWithError("the program cannot run");
    return;
  }
  for (auto _ : state) {
    // The time covers starting a shell and the program as well as the hashing; the 64 MiB file
    // keeps that share small.
    if (std::system(command.c_str()) != 0) state.SkipWithError("the program failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

void crc32_table(benchmark::State& state) {
  TFastCrc crc;
  crc.init(TCrcStyle::CRC32_IEEE, true);
  const auto& data = buffer();
  uint32_t r = 0;
  for (auto _ : state) {
    // r holds the finished form of the CRC, and the function gets its inverse: the first round
    // passes ~0, which is 0xFFFFFFFF. Each round continues from the last result, so the calls
    // depend on one another.
    r = ~crc.Fcrcfunc(data.data(), static_cast<intptr_t>(data.size()), ~r);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void crc32_zlib(benchmark::State& state) {
  const auto& data = buffer();
  uLong r = 0;
  for (auto _ : state) {
    // zlib inverts the value on entry and exit itself, so r goes in as it came out, without the
    // complements of crc32_table.
    r = crc32(r, data.data(), static_cast<uInt>(data.size()));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void crc32c_ours(benchmark::State& state) {
  TFastCrc crc;
  crc.init(TCrcStyle::CRC32C, true);
  // A table set after init is taken to mean that the SSE4.2 form was not chosen. Timing it against
  // the _mm_crc32_u64 loop would then compare different things, so the run is skipped.
  if (crc.pCrcTable != nullptr) {
    state.SkipWithError("no SSE4.2 on this processor");
    return;
  }
  const auto& data = buffer();
  uint32_t r = 0;
  for (auto _ : state) {
    // No complement here: the raw value is chained from round to round, just as crc32c_u64 does.
    r = crc.Fcrcfunc(data.data(), static_cast<intptr_t>(data.size()), r);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The attribute allows SSE4.2 instructions in this function alone, without a compiler flag for the
// whole file. Callers must therefore check the processor first, as crc32c_u64 does.
__attribute__((target("sse4.2"))) uint64_t crc32c_u64_loop(const uint8_t* p, size_t n, uint64_t r) {
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    // memcpy reads eight bytes at any alignment; a cast pointer would not be allowed to.
    std::memcpy(&w, p, 8);
    r = _mm_crc32_u64(r, w);
  }
  // Takes the bytes left over: 20 bytes make two steps of eight and four of one. With the 1 MiB
  // buffer nothing is left. The cast loses nothing, as the CRC occupies only the low 32 bits.
  for (; n > 0; --n, ++p) r = _mm_crc32_u8(static_cast<uint32_t>(r), *p);
  return r;
}

void crc32c_u64(benchmark::State& state) {
  if (!crypto_cpu_features().sse42) {
    state.SkipWithError("no SSE4.2 on this processor");
    return;
  }
  const auto& data = buffer();
  uint64_t r = 0;
  for (auto _ : state) {
    r = crc32c_u64_loop(data.data(), data.size(), r);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void seahash(benchmark::State& state) {
  const auto& data = buffer();
  uint64_t h = 0;
  for (auto _ : state) {
    // The previous hash goes in as the third argument, so no two rounds are independent calls that
    // could overlap.
    h = sea_hash(data.data(), data.size(), h);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK_CAPTURE(ours, md5, TMD5::Create());
BENCHMARK_CAPTURE(openssl, md5, EVP_md5());
// The hashing happens in a child process, whose CPU time the benchmark does not count as its own;
// wall-clock time is what has to be used here.
BENCHMARK_CAPTURE(coreutils, md5sum, "md5sum")->UseRealTime();
BENCHMARK_CAPTURE(ours, sha1, TSha1::Create());
BENCHMARK_CAPTURE(openssl, sha1, EVP_sha1());
BENCHMARK_CAPTURE(coreutils, sha1sum, "sha1sum")->UseRealTime();
BENCHMARK_CAPTURE(ours, sha256, Tsha2::Create("sha256"));
BENCHMARK_CAPTURE(openssl, sha256, EVP_sha256());
BENCHMARK_CAPTURE(coreutils, sha256sum, "sha256sum")->UseRealTime();
BENCHMARK_CAPTURE(ours, sha512, TSha512::Create("sha512"));
BENCHMARK_CAPTURE(openssl, sha512, EVP_sha512());
BENCHMARK_CAPTURE(coreutils, sha512sum, "sha512sum")->UseRealTime();

// The last argument is the test that decides at run time whether the form may be called, so it
// must match the extension the routine is built on.
BENCHMARK_CAPTURE(routine32, md5_compress, md5_compress, always);
BENCHMARK_CAPTURE(routine32, sha1_compress, sha1_compress, always);
BENCHMARK_CAPTURE(routine32, sha1_compress_ssse3, sha1_compress_ssse3, ssse3);
BENCHMARK_CAPTURE(routine32, sha1_compress_avx, sha1_compress_avx, avx);
BENCHMARK_CAPTURE(routine32, sha256_compress, sha256_compress, always);
BENCHMARK_CAPTURE(routine32, sha256_compress_ssse3, sha256_compress_ssse3, ssse3);
BENCHMARK_CAPTURE(routine32, sha256_compress_avx, sha256_compress_avx, avx);
BENCHMARK_CAPTURE(routine64, sha512_compress, sha512_compress, always);
BENCHMARK_CAPTURE(routine64, sha512_compress_avx, sha512_compress_avx, avx);

BENCHMARK(crc32_table);
BENCHMARK(crc32_zlib);
BENCHMARK(crc32c_ours);
BENCHMARK(crc32c_u64);
BENCHMARK(seahash);

BENCHMARK_MAIN();
