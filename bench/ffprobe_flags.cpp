// The ffprobe readers' flag sets (a stream's "disposition" flags, set one
// flag at a time) against a plain pass over the same bytes, in the same run:
// one stream of 1,000 and 4,000 flags, half of them set, read from ffprobe's
// JSON writer (new_ffprobe_section_from_json) and from its sectioned text
// (parse_array). The references are the JSON reader alone and a pass that
// cuts the same lines at their "="; the ratios should not grow with the size
// (a reader that rewrites the whole set at each flag grows with the square:
// 20,000 flags took it 256 s).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_limits.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"

namespace {

std::string flag_name(int64_t i) { return "flag_" + std::to_string(i * 7919 % 100003); }

std::string json_of(int64_t count) {
  std::string text = R"({"streams":[{"index":0,"codec_type":"video","disposition":{)";
  for (int64_t i = 0; i < count; ++i)
    text += (i > 0 ? "," : "") + ("\"" + flag_name(i) + "\":" + (i % 2 == 0 ? "1" : "0"));
  return text + "}}]}";
}

std::vector<std::string> lines_of(int64_t count) {
  std::vector<std::string> lines{"[STREAM]", "index=0", "codec_type=video"};
  for (int64_t i = 0; i < count; ++i)
    lines.push_back("DISPOSITION:" + flag_name(i) + "=" + (i % 2 == 0 ? "1" : "0"));
  lines.push_back("[/STREAM]");
  return lines;
}

void BM_FfprobeFlagsJson(benchmark::State& state) {
  const std::string text = json_of(state.range(0));
  for (auto _ : state) {
    const pellora::Pffprobe_section root = pellora::new_ffprobe_section_from_json(text, "probe");
    std::string set;
    benchmark::DoNotOptimize(root->sections().front()->have_string("disposition", set));
    root->clear();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The reference: the JSON reader alone over the same text.
void BM_FfprobeFlagsJsonPlainPass(benchmark::State& state) {
  const std::string text = json_of(state.range(0));
  for (auto _ : state) {
    nlohmann::ordered_json document;
    benchmark::DoNotOptimize(zuv::read_json(text, document));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_FfprobeFlagsText(benchmark::State& state) {
  const std::vector<std::string> lines = lines_of(state.range(0));
  for (auto _ : state) {
    const pellora::Pffprobe_section root = pellora::new_ffprobe_section("probe");
    benchmark::DoNotOptimize(root->parse_array(lines));
    std::string set;
    benchmark::DoNotOptimize(root->sections().front()->have_string("disposition", set));
    root->clear();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The reference: the same lines cut at their "=" into key and value.
void BM_FfprobeFlagsTextPlainPass(benchmark::State& state) {
  const std::vector<std::string> lines = lines_of(state.range(0));
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : lines) {
      const size_t eq = line.find('=');
      pairs.emplace_back(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
    }
    benchmark::DoNotOptimize(pairs.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FfprobeFlagsJson)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeFlagsJsonPlainPass)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeFlagsText)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeFlagsTextPlainPass)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
