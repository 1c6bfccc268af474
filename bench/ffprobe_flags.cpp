// The ffprobe readers' flag sets against a plain pass over the same bytes, in
// the same run, read from ffprobe's JSON writer (new_ffprobe_section_from_json)
// and from its sectioned text (parse_array), at 1,000 and 4,000 keys of one
// stream: flags of one set (a stream's "disposition" flags, set one flag at a
// time, half of them set), and keys that each open a set of a prefix of their
// own ("p17:flag"). The references are the JSON reader alone and a pass that
// cuts the same lines at their "="; the ratios should not grow with the size
// (a reader that rewrites the whole set at each flag grows with the square:
// 20,000 flags took it 256 s; so does one that walks every set for each new
// prefix: 4,000 prefixes took it 25 times as long as 1,000).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_limits.h"
#include "tessaro_app/v1/tessaro_objects_ffprobe.h"

namespace {

std::string flag_name(int64_t i) { return "flag_" + std::to_string(i * 7919 % 100003); }
std::string prefixed_key(int64_t i) { return "p" + std::to_string(i) + ":flag"; }

// The benchmarks' arguments: the number of keys, then their shape: flags of
// one set, or keys of a prefix each.
enum EShape : int64_t { one_set = 0, own_prefixes = 1 };

std::string json_of(int64_t count, int64_t shape = one_set) {
  std::string text = R"({"streams":[{"index":0,"codec_type":"video",)";
  if (shape == one_set) text += R"("disposition":{)";
  for (int64_t i = 0; i < count; ++i)
    text += (i > 0 ? "," : "") + ("\"" + (shape == one_set ? flag_name(i) : prefixed_key(i)) + "\":" +
                                  (i % 2 == 0 ? "1" : "0"));
  return text + (shape == one_set ? "}}]}" : "}]}");
}

// The key whose set a benchmark reads back.
const char* set_key(int64_t shape) { return shape == one_set ? "disposition" : "p0"; }

std::vector<std::string> lines_of(int64_t count, int64_t shape = one_set) {
  std::vector<std::string> lines{"[STREAM]", "index=0", "codec_type=video"};
  for (int64_t i = 0; i < count; ++i)
    lines.push_back((shape == one_set ? "DISPOSITION:" + flag_name(i) : prefixed_key(i)) + "=" +
                    (i % 2 == 0 ? "1" : "0"));
  lines.push_back("[/STREAM]");
  return lines;
}

void BM_FfprobeFlagsJson(benchmark::State& state) {
  const std::string text = json_of(state.range(0), state.range(1));
  for (auto _ : state) {
    const pellora::Pffprobe_section root = pellora::new_ffprobe_section_from_json(text, "probe");
    std::string set;
    benchmark::DoNotOptimize(root->sections().front()->have_string(set_key(state.range(1)), set));
    root->clear();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The reference: the JSON reader alone over the same text.
void BM_FfprobeFlagsJsonPlainPass(benchmark::State& state) {
  const std::string text = json_of(state.range(0), state.range(1));
  for (auto _ : state) {
    nlohmann::ordered_json document;
    benchmark::DoNotOptimize(zuv::read_json(text, document));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_FfprobeFlagsText(benchmark::State& state) {
  const std::vector<std::string> lines = lines_of(state.range(0), state.range(1));
  for (auto _ : state) {
    const pellora::Pffprobe_section root = pellora::new_ffprobe_section("probe");
    benchmark::DoNotOptimize(root->parse_array(lines));
    std::string set;
    benchmark::DoNotOptimize(root->sections().front()->have_string(set_key(state.range(1)), set));
    root->clear();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The reference: the same lines cut at their "=" into key and value.
void BM_FfprobeFlagsTextPlainPass(benchmark::State& state) {
  const std::vector<std::string> lines = lines_of(state.range(0), state.range(1));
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

BENCHMARK(BM_FfprobeFlagsJson)->ArgsProduct({{1000, 4000}, {one_set, own_prefixes}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeFlagsJsonPlainPass)
    ->ArgsProduct({{1000, 4000}, {one_set, own_prefixes}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeFlagsText)->ArgsProduct({{1000, 4000}, {one_set, own_prefixes}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeFlagsTextPlainPass)
    ->ArgsProduct({{1000, 4000}, {one_set, own_prefixes}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
