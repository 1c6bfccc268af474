// The link check of a translated HTML text (a translation of an original
// whose links must stay shows only while its link targets are the
// original's) against a plain pass over the same bytes, in the same run, at
// 16 KB and 64 KB of text with a link every 60 bytes or so and accented
// words between them. The ratio should not grow with the size: a check
// whose every search checks the UTF-8 of the whole rest of the text grows
// with the square (16 KB took it 116 ms, 256 KB 7.2 s).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_translation.h"

namespace {

using namespace zuv;

std::string html_of(int64_t bytes) {
  std::string text;
  for (int64_t i = 0; static_cast<int64_t>(text.size()) < bytes; ++i)
    text += "voilà <a href=\"https://example.com/p/" + std::to_string(i) + "\">é</a> ";
  return text;
}

void BM_LinkCheck(benchmark::State& state) {
  const std::string text = html_of(state.range(0));
  auto original = TOriginalItem::Create();
  original->set_flags(flag_bit(tf_html) | flag_bit(tf_keep_links));
  original->set_as_string(text);
  auto item = new_localised_item(nullptr, original);
  item->set_revision(1);
  item->set_lines({text});
  if (item->availability() != translation_available) state.SkipWithError("the links were not kept");
  for (auto _ : state) benchmark::DoNotOptimize(item->availability());
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(text.size()));
}

// The reference: both texts looked at once, byte by byte.
void BM_LinkCheckPlainPass(benchmark::State& state) {
  const std::string text = html_of(state.range(0));
  const std::string translated = text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '<') +
                             std::count(translated.begin(), translated.end(), '<'));
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_LinkCheck)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkCheckPlainPass)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
