// The PNG demultiplexer cutting a 100 MB stream of PNG files, delivered in
// 32 KiB chunks as a pipe reader gets them, against memcpy of the same bytes
// in the same chunks (the least any reader must do with them).
//
// The files look like an encoder's: a header chunk, a few small chunks, the
// picture data in 8 KiB data chunks, the closing chunk; sizes vary from about
// 20 KB to 300 KB.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/files/png_demuxer.h"

namespace {

constexpr size_t kStreamSize = 100u * 1000u * 1000u;
constexpr size_t kChunk = 32 * 1024;

void put_be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& b, const char* type, size_t size, std::mt19937& random) {
  put_be32(b, static_cast<uint32_t>(size));
  b.insert(b.end(), type, type + 4);
  for (size_t i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(random()));
  put_be32(b, static_cast<uint32_t>(random()));
}

struct TStream {
  std::vector<uint8_t> bytes;
  size_t pictures = 0;
};

const TStream& stream() {
  static const TStream s = [] {
    TStream out;
    std::mt19937 random(4124);
    out.bytes.reserve(kStreamSize + 400000);
    while (out.bytes.size() < kStreamSize) {
      const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
      out.bytes.insert(out.bytes.end(), sig, sig + 8);
      put_be32(out.bytes, 13);
      out.bytes.insert(out.bytes.end(), {'I', 'H', 'D', 'R'});
      put_be32(out.bytes, 1280);
      put_be32(out.bytes, 720);
      out.bytes.insert(out.bytes.end(), {8, 2, 0, 0, 0});
      put_be32(out.bytes, 0);
      put_chunk(out.bytes, "pHYs", 9, random);
      put_chunk(out.bytes, "tEXt", 30, random);
      size_t data = 20000 + random() % 280000;
      while (data > 0) {
        const size_t n = std::min<size_t>(data, 8192);
        put_chunk(out.bytes, "IDAT", n, random);
        data -= n;
      }
      put_chunk(out.bytes, "IEND", 0, random);
      ++out.pictures;
    }
    return out;
  }();
  return s;
}

void BM_PngDemux(benchmark::State& state) {
  const TStream& s = stream();
  size_t pictures = 0;
  for (auto _ : state) {
    auto dmx = zuv::create_png_demuxer();
    zuv::TPngTransportRecord t;
    for (size_t at = 0; at < s.bytes.size(); at += kChunk) {
      const size_t n = std::min(kChunk, s.bytes.size() - at);
      dmx->push_data(std::span<const uint8_t>(s.bytes.data() + at, n));
      while (dmx->have_png(t, true)) {
        benchmark::DoNotOptimize(t.data.data());
        ++pictures;
      }
    }
  }
  if (pictures != s.pictures * state.iterations()) state.SkipWithError("pictures lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
  state.counters["pictures"] = static_cast<double>(s.pictures);
}
BENCHMARK(BM_PngDemux)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const TStream& s = stream();
  std::vector<uint8_t> dest(s.bytes.size());
  for (auto _ : state) {
    for (size_t at = 0; at < s.bytes.size(); at += kChunk) {
      const size_t n = std::min(kChunk, s.bytes.size() - at);
      std::memcpy(dest.data() + at, s.bytes.data() + at, n);
    }
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
