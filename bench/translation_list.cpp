// The merge of the translation service's list (merge_translation_list)
// against a plain pass over the same answer, in the same run: answers of
// 2,000 and 16,000 items, each of its own channel in a handful of locales (as
// a hostile service sends them), and one locale code of as many "_", read
// from their text each time. The plain pass reads the same members of every
// item into a list; the ratio of the two should not grow with the size (a
// merge that searches the whole list for each item grows with the square of
// the count: 40,000 items took it 23 s).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/localisation/localisation_json.h"
#include "core/localisation/localisation_parser.h"
#include "core/text/json_limits.h"

namespace {

using namespace zuv;

// `count` items; one in ten of the public channel.
std::string answer_of(int64_t count) {
  static const char* const kLocales[] = {"fr_FR", "de_DE", "it_IT", "es_ES", "pt_BR", "nl_NL", "sv_SE", "pl_PL"};
  std::string text = R"({"soft":"Zuv Pellora","list":[)";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    const std::string n = std::to_string(i);
    text += R"({"locale":")" + std::string(kLocales[i % 8]) + R"(","channel":")" +
            (i % 10 == 0 ? std::string("public") : "team_" + n) + R"(","revn":)" + std::to_string(1700000000 + i) +
            R"(,"url":"/dl/)" + n + R"(","fname":"tx_)" + n + R"(.json","tx_count":12,"or_count":40,"flag_svg":""})";
  }
  // And one locale code of many "_", cut at each of them in turn.
  std::string code = "fr_FR";
  for (int64_t i = 0; i < count; ++i) code += "_x";
  text += R"(,{"locale":")" + code + R"(","channel":"team","revn":1700000000})";
  return text + "]}";
}

TJson parsed(const std::string& text) {
  TJson document;
  if (read_json(text, document) != EJsonRead::jr_ok) std::abort();
  return document;
}

void BM_TranslationListMerge(benchmark::State& state) {
  const std::string text = answer_of(state.range(0));
  for (auto _ : state) {
    const TJson answer = parsed(text);
    std::vector<TTranslationAvailable> list;
    benchmark::DoNotOptimize(merge_translation_list(list, answer["list"], txsrc_online));
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The reference: the same text parsed, every item's members read into an
// entry appended to a list.
void BM_TranslationListPlainPass(benchmark::State& state) {
  using namespace localisation_json;
  const std::string text = answer_of(state.range(0));
  for (auto _ : state) {
    const TJson answer = parsed(text);
    std::vector<TTranslationAvailable> list;
    for (const TJson& item : answer["list"]) {
      TTranslationAvailable entry;
      entry.index = static_cast<int32_t>(list.size());
      entry.channel = get_string(item, "channel");
      entry.path = get_string(item, "url");
      entry.fname = get_string(item, "fname");
      entry.flag_svg = get_string(item, "flag_svg");
      entry.timestamp = static_cast<double>(get_int(item, "revn"));
      entry.tx_count = get_int32(item, "tx_count");
      entry.or_count = get_int32(item, "or_count");
      benchmark::DoNotOptimize(get_string(item, "locale"));
      list.push_back(std::move(entry));
    }
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_TranslationListMerge)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslationListPlainPass)->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
