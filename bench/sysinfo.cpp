// The load gauges' samples against the bare system, as the main window takes
// them every 250 ms:
// - get_memory_status (/proc/meminfo and /proc/vmstat parsed) against reading
//   the same two files without parsing them, and against the sysinfo(2) call
//   (the kernel's own summary, which lacks the memory available);
// - get_cpu_usage (/proc/stat read and parsed) against reading /proc/stat
//   into a buffer without parsing it.
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/process/os_sysinfo.h"

namespace {

void BM_GetMemoryStatus(benchmark::State& state) {
  for (auto _ : state) {
    const zuv::TMemoryInformation m = zuv::get_memory_status();
    benchmark::DoNotOptimize(m.MemoryLoad);
  }
}
BENCHMARK(BM_GetMemoryStatus);

void BM_Reference_SysinfoCall(benchmark::State& state) {
  for (auto _ : state) {
    struct sysinfo info {};
    ::sysinfo(&info);
    const double load = 1.0 - static_cast<double>(info.freeram) / static_cast<double>(info.totalram);
    benchmark::DoNotOptimize(load);
  }
}
BENCHMARK(BM_Reference_SysinfoCall);

void read_whole(const char* path, char* buffer, size_t size, ssize_t& total) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  ssize_t n;
  while ((n = ::read(fd, buffer, size)) > 0) total += n;
  ::close(fd);
}

void BM_Reference_ReadMeminfoAndVmstat(benchmark::State& state) {
  char buffer[65536];
  for (auto _ : state) {
    ssize_t total = 0;
    read_whole("/proc/meminfo", buffer, sizeof buffer, total);
    read_whole("/proc/vmstat", buffer, sizeof buffer, total);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Reference_ReadMeminfoAndVmstat);

void BM_GetCpuUsage(benchmark::State& state) {
  zuv::TSystemTimes previous;
  for (auto _ : state) benchmark::DoNotOptimize(zuv::get_cpu_usage(previous));
}
BENCHMARK(BM_GetCpuUsage);

void BM_Reference_ReadProcStat(benchmark::State& state) {
  char buffer[65536];
  for (auto _ : state) {
    ssize_t total = 0;
    read_whole("/proc/stat", buffer, sizeof buffer, total);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Reference_ReadProcStat);

}  // namespace

BENCHMARK_MAIN();
