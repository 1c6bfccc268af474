// The decoder of the update service's answers (TpostParams::Decode) against
// a plain std::map insert of the same fields, in the same run: answers of
// 16,000 to 128,000 fields ("name=value" lines, names in a random order, as
// a hostile answer sends them). The decoder cuts each line into its name and
// value as the map side does, then sorts; the two should stay within a small
// factor of each other at every size (a decoder that inserts each field at
// its sorted place grows with the square of the count: 128,000 fields took
// it 91 s).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "core/zuv/install/zuv_online_params.h"

namespace {

// `count` answer lines of distinct names in a random order.
std::string answer_of(int64_t count) {
  std::mt19937_64 random(20240611);
  std::string text;
  text.reserve(static_cast<size_t>(count) * 24);
  for (int64_t i = 0; i < count; ++i) {
    text += "field_" + std::to_string(random() % 1000000000u) + "_" + std::to_string(i);
    text += "=value_" + std::to_string(i) + "\n";
  }
  return text;
}

void BM_AnswerDecode(benchmark::State& state) {
  const std::string text = answer_of(state.range(0));
  for (auto _ : state) {
    zuv::TpostParams fields = zuv::TpostParams::CreateCaseSens();
    benchmark::DoNotOptimize(fields.Decode(text.data(), text.data() + text.size()));
    benchmark::DoNotOptimize(fields.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The reference: each line cut at its "=" and inserted into a std::map.
void BM_StdMapInsert(benchmark::State& state) {
  const std::string text = answer_of(state.range(0));
  for (auto _ : state) {
    std::map<std::string, std::string> fields;
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      const size_t eq = line.find('=');
      fields.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    benchmark::DoNotOptimize(fields.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_AnswerDecode)->Arg(16000)->Arg(32000)->Arg(64000)->Arg(128000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert)->Arg(16000)->Arg(32000)->Arg(64000)->Arg(128000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
