// The run's log against spdlog's asynchronous logger.
//
// Producer: the cost, on the logging thread, of one committed
//   group->AddLog(LK_INFO, "value %d", i)
// with the text-log dispatcher registered, against
//   logger->info("value {}", i)
// of an asynchronous spdlog logger with a basic file sink.
//
// Throughput: 200 000 such events from 1 or 4 producers until every one is in
// the file (the dispatcher shut down with a flush; spdlog's pool joined),
// each producer logging into a group of its own as every logged object does.
// Both sides count the lines of their file afterwards.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"

namespace {

using zuv::Tlog_kind;

constexpr int kEvents = 200000;

std::string temp_name(const char* stem) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/pellora-bench-" + stem + "-" + std::to_string(::getpid());
}

// The number of line ends of a file: LF bytes, or LF code units of UTF-16LE.
size_t count_lines(const std::string& path, bool utf16) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  size_t lines = 0;
  std::vector<char> block(1 << 16);
  size_t n, offset = 0;
  while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
    for (size_t i = 0; i < n; ++i, ++offset) {
      if (block[i] != '\n') continue;
      if (!utf16 || offset % 2 == 0) ++lines;
    }
  }
  std::fclose(f);
  return lines;
}

constexpr size_t kHeaderLines = 14;  // the header block and its empty line

// ---------------------------------------------------------------------------
// Producer cost.

// With `warm_heap` the tree's memory was taken from the system once before
// (a tree of as many events made and cleared): the cost without the page
// faults of a heap that grows, which the other form pays as the program does.
void producer_zuv(benchmark::State& state, bool warm_heap) {
  const std::string path = temp_name("producer.log");
  std::remove(path.c_str());
  auto root = zuv::new_log_root();
  zuv::ILogGroupPtr group;
  root->find_group(".producer", group, true);
  if (warm_heap) {
    for (int i = 0; i < kEvents; ++i) group->AddLog(Tlog_kind::LK_INFO, "value %d", i);
    group->clear();
  }
  auto dispatcher = zuv::new_legacy_log_file(path, "{time} {type}", false);
  zuv::log_dispatcher_register(dispatcher);
  int i = 0;
  for (auto _ : state) group->AddLog(Tlog_kind::LK_INFO, "value %d", i++);
  state.SetItemsProcessed(state.iterations());
  zuv::log_dispatchers_shutdown();
  if (count_lines(path, true) < static_cast<size_t>(i)) state.SkipWithError("events missing in the file");
  root->clear();
  std::remove(path.c_str());
}

void BM_Producer_zuv(benchmark::State& state) { producer_zuv(state, false); }
void BM_Producer_zuv_warm_heap(benchmark::State& state) { producer_zuv(state, true); }

void BM_Producer_spdlog(benchmark::State& state) {
  const std::string path = temp_name("producer-spdlog.log");
  std::remove(path.c_str());
  auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
  auto logger = std::make_shared<spdlog::async_logger>("producer", sink, pool, spdlog::async_overflow_policy::block);
  int i = 0;
  for (auto _ : state) logger->info("value {}", i++);
  state.SetItemsProcessed(state.iterations());
  logger.reset();
  pool.reset();  // joins the worker after the queue
  sink.reset();
  if (count_lines(path, false) < static_cast<size_t>(i)) state.SkipWithError("events missing in the file");
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Throughput.

void BM_Throughput_zuv(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  const std::string path = temp_name("throughput.log");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    auto root = zuv::new_log_root();
    std::vector<zuv::ILogGroupPtr> groups;
    for (int p = 0; p < producers; ++p) groups.push_back(root->new_group("producer" + std::to_string(p)));
    state.ResumeTiming();

    auto dispatcher = zuv::new_legacy_log_file(path, "{time} {type}", false);
    zuv::log_dispatcher_register(dispatcher);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        const int n = kEvents / producers;
        for (int i = 0; i < n; ++i) groups[static_cast<size_t>(p)]->AddLog(Tlog_kind::LK_INFO, "value %d", i);
      });
    }
    for (auto& t : threads) t.join();
    zuv::log_dispatchers_shutdown();  // every event is in the file

    state.PauseTiming();
    dispatcher.reset();
    if (count_lines(path, true) != kHeaderLines + kEvents) state.SkipWithError("events missing in the file");
    root->clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  std::remove(path.c_str());
}

void BM_Throughput_spdlog(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  const std::string path = temp_name("throughput-spdlog.log");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();

    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    auto logger =
        std::make_shared<spdlog::async_logger>("throughput", sink, pool, spdlog::async_overflow_policy::block);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        const int n = kEvents / producers;
        for (int i = 0; i < n; ++i) logger->info("value {}", i);
      });
    }
    for (auto& t : threads) t.join();
    logger.reset();
    pool.reset();  // joins the worker after the queue
    sink.reset();

    state.PauseTiming();
    if (count_lines(path, false) != static_cast<size_t>(kEvents)) state.SkipWithError("events missing in the file");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_Producer_zuv)->Iterations(kEvents);
BENCHMARK(BM_Producer_zuv_warm_heap)->Iterations(kEvents);
BENCHMARK(BM_Producer_spdlog)->Iterations(kEvents);
BENCHMARK(BM_Throughput_zuv)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Throughput_spdlog)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
