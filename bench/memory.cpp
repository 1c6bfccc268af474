// The dispatched memory primitives against the C library in the same run:
// mem_copy / memcpy, mem_move / memmove (dest 32 bytes above an overlapping
// source, so both copy from the end), mem_fill / memset and mem_compare /
// memcmp (equal ranges, read to the end) at 64 B, 4 KiB, 1 MiB and 64 MiB,
// page-aligned. The "_non_temporal" runs lower the cache-bypass limit to
// 1 MiB, so that our copies, moves and fills of 4 MiB and 64 MiB write
// around the caches; the C library keeps its own threshold.
//
// The variant each entry point runs on this processor is printed first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/primitives/cpu_dispatch.h"
#include "core/primitives/mem_primitives.h"
#include "core/primitives/mem_primitives_variants.h"

namespace {

// Memory from std::aligned_alloc must go back through std::free, not through the delete[] that
// unique_ptr uses by default.
struct TFree {
  void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using TBuffer = std::unique_ptr<uint8_t[], TFree>;

TBuffer page_buffer(std::size_t size, uint8_t value) {
  // The size is rounded up to whole pages, a multiple of the alignment: 64 bytes become 4096, and
  // the 4128 that move_run asks for at 4 KiB become 8192.
  TBuffer buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)));
  // Writing the bytes here touches the pages before timing starts, so first-use page faults stay
  // out of the measured loops. The rounded-up tail past size is left unwritten.
  std::memset(buffer.get(), value, size);
  return buffer;
}

constexpr int64_t kSizes[] = {64, 4 << 10, 1 << 20, 64 << 20};
constexpr int64_t kLargeSizes[] = {4 << 20, 64 << 20};
constexpr uint64_t kLoweredLimit = 1 << 20;

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kSizes) b->Arg(n);
}
void large_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kLargeSizes) b->Arg(n);
}

// Lowers the cache-bypass limit for one benchmark run.
struct TLoweredLimit {
  TLoweredLimit() { zuv::memprim::set_bypass_limit(kLoweredLimit); }
  ~TLoweredLimit() { zuv::memprim::reset_bypass_limit(); }
};

void* libc_memcpy(void* d, const void* s, std::size_t n) { return std::memcpy(d, s, n); }
void* libc_memmove(void* d, const void* s, std::size_t n) { return std::memmove(d, s, n); }
void* libc_memset(void* d, int v, std::size_t n) { return std::memset(d, v, n); }
int32_t libc_memcmp(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n); }

template <void* (*Copy)(void*, const void*, std::size_t)>
void copy_run(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TBuffer source = page_buffer(n, 0x5A);
  TBuffer dest = page_buffer(n, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Copy(dest.get(), source.get(), n));
    // Makes the compiler assume memory is read here, so the stores into dest can't be dropped as
    // dead.
    benchmark::ClobberMemory();
  }
  // Counts each byte once, not once for the read and again for the write: 1000 iterations at 4 KiB
  // report 4,096,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <void* (*Move)(void*, const void*, std::size_t)>
void move_run(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // The extra 32 bytes hold the end of the shifted destination. For n = 64 the source is bytes 0
  // to 63 and the destination 32 to 95, so a plain forward copy would overwrite bytes 32 to 63
  // before reading them. The single fill value keeps the contents the same from one iteration to
  // the next.
  TBuffer buffer = page_buffer(n + 32, 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Move(buffer.get() + 32, buffer.get(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <void* (*Fill)(void*, int, std::size_t)>
void fill_run(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TBuffer dest = page_buffer(n, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Fill(dest.get(), 0x5A, n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <int32_t (*Compare)(const void*, const void*, std::size_t)>
void compare_run(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Two separate buffers with the same fill: a difference would let the comparison stop early, and
  // the byte count reported below would be too high.
  TBuffer a = page_buffer(n, 0x5A);
  TBuffer b = page_buffer(n, 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Compare(a.get(), b.get(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_mem_copy(benchmark::State& state) { copy_run<zuv::mem_copy>(state); }
void BM_memcpy(benchmark::State& state) { copy_run<libc_memcpy>(state); }
void BM_mem_move(benchmark::State& state) { move_run<zuv::mem_move>(state); }
void BM_memmove(benchmark::State& state) { move_run<libc_memmove>(state); }
void BM_mem_fill(benchmark::State& state) { fill_run<zuv::mem_fill>(state); }
void BM_memset(benchmark::State& state) { fill_run<libc_memset>(state); }
void BM_mem_compare(benchmark::State& state) { compare_run<zuv::mem_compare>(state); }
void BM_memcmp(benchmark::State& state) { compare_run<libc_memcmp>(state); }

void BM_mem_copy_non_temporal(benchmark::State& state) {
  // Must be declared before the run: the limit then holds for the whole timed loop and is reset
  // after copy_run returns.
  TLoweredLimit limit;
  copy_run<zuv::mem_copy>(state);
}
// Same body as BM_memcpy, registered apart so that it runs at the large sizes beside its
// counterpart.
void BM_memcpy_non_temporal(benchmark::State& state) { copy_run<libc_memcpy>(state); }
void BM_mem_move_non_temporal(benchmark::State& state) {
  TLoweredLimit limit;
  move_run<zuv::mem_move>(state);
}
void BM_memmove_non_temporal(benchmark::State& state) { move_run<libc_memmove>(state); }
void BM_mem_fill_non_temporal(benchmark::State& state) {
  TLoweredLimit limit;
  fill_run<zuv::mem_fill>(state);
}
void BM_memset_non_temporal(benchmark::State& state) { fill_run<libc_memset>(state); }

// Eight benchmarks at four sizes give 32 runs, named like BM_mem_copy/4096. Each of ours is
// registered just before its C library counterpart, which keeps the pair together in the report.
BENCHMARK(BM_mem_copy)->Apply(sizes);
BENCHMARK(BM_memcpy)->Apply(sizes);
BENCHMARK(BM_mem_move)->Apply(sizes);
BENCHMARK(BM_memmove)->Apply(sizes);
BENCHMARK(BM_mem_fill)->Apply(sizes);
BENCHMARK(BM_memset)->Apply(sizes);
BENCHMARK(BM_mem_compare)->Apply(sizes);
BENCHMARK(BM_memcmp)->Apply(sizes);
BENCHMARK(BM_mem_copy_non_temporal)->Apply(large_sizes);
BENCHMARK(BM_memcpy_non_temporal)->Apply(large_sizes);
BENCHMARK(BM_mem_move_non_temporal)->Apply(large_sizes);
BENCHMARK(BM_memmove_non_temporal)->Apply(large_sizes);
BENCHMARK(BM_mem_fill_non_temporal)->Apply(large_sizes);
BENCHMARK(BM_memset_non_temporal)->Apply(large_sizes);

template <typename Slot>
void print_choice(const char* entry, const Slot& slot) {
  std::printf("%s: %s variant\n", entry, slot.select(zuv::cpu_dispatch_flags()).name);
}

}  // namespace

int main(int argc, char** argv) {
  print_choice("mem_copy", zuv::memprim::mem_copy_slot);
  print_choice("mem_move", zuv::memprim::mem_move_slot);
  print_choice("mem_fill", zuv::memprim::mem_fill_slot);
  print_choice("mem_compare", zuv::memprim::mem_compare_slot);
  // Read before any TLoweredLimit exists, so this is the limit the ordinary runs work with.
  std::printf("cache-bypass limit: %llu bytes\n", static_cast<unsigned long long>(zuv::memprim::bypass_limit()));
  // Initialize takes the flags it knows out of argv, so it must come before the check, which then
  // sees only the leftovers and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
