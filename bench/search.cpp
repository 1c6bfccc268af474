// The search primitives against the C library's searches on the same 4 KiB
// texts in one run: strstr_a against strstr, pos_a against memmem, the folded
// searches against strcasestr, strspn_a against strspn. Every variant of our
// entries that this processor can run is timed beside the dispatched entry.
//
// Texts are words of lower-case letters and blanks (the bytes of program
// output and file names), with the needle once at the very end, so that each
// search walks the whole text through many first-character candidates.
// The worst case of candidate-by-candidate verification closes the file:
// "aaa…ab" in "aaa…a" (every position a candidate that fails at the needle's
// last character), again beside the C library.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "core/primitives/str_search.h"
#include "core/primitives/str_search_variants.h"

namespace {

using namespace zuv::strprim;

constexpr size_t kTextSize = 4096;
const std::string kNeedle = "sample needle";

std::string words(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const size_t length = 1 + random() % 9;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    text += ' ';
  }
  text.resize(size);
  return text;
}

// 4 KiB of words ending with the needle.
const std::string& haystack() {
  static const std::string text = words(kTextSize - kNeedle.size(), 7) + kNeedle;
  return text;
}

// The same with the upper-case needle, for the folded searches.
const std::string& folded_haystack() {
  static const std::string text = words(kTextSize - kNeedle.size(), 7) + "SAMPLE NEEDLE";
  return text;
}

void set_bytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// --- strstr

void BM_strstr_glibc(benchmark::State& state) {
  const std::string& text = haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strstr(text.c_str(), kNeedle.c_str()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_strstr_glibc);

void BM_strstr_a(benchmark::State& state) {
  const std::string& text = haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::strstr_a(text.c_str(), kNeedle.c_str()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_strstr_a);

// --- pos

void BM_pos_memmem(benchmark::State& state) {
  const std::string& text = haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(memmem(text.data(), text.size(), kNeedle.data(), kNeedle.size()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_pos_memmem);

void BM_pos_a(benchmark::State& state) {
  const std::string& text = haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::pos_a(kNeedle, text, 1));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_pos_a);

// --- folded search

void BM_folded_strcasestr(benchmark::State& state) {
  const std::string& text = folded_haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(strcasestr(text.c_str(), kNeedle.c_str()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_folded_strcasestr);

void BM_folded_strstr_text_a(benchmark::State& state) {
  const std::string& text = folded_haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::strstr_text_a(text.c_str(), kNeedle.c_str()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_folded_strstr_text_a);

void BM_folded_pos_text_a(benchmark::State& state) {
  const std::string& text = folded_haystack();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::pos_text_a(kNeedle, text, 1));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_folded_pos_text_a);

// --- strspn: a run of 4 KiB made of set members, then a stop byte.

const std::string& span_text() {
  static const std::string text = words(kTextSize, 11) + "#";
  return text;
}
const char* const kLetters = "abcdefghijklmnopqrstuvwxyz ";  // two 16-byte chunks
const char* const kShortSet = "etaoinshrdlucmfwypvbgkqjxz ";

void BM_strspn_glibc(benchmark::State& state) {
  const std::string& text = span_text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strspn(text.c_str(), kLetters));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_strspn_glibc);

void BM_strspn_a(benchmark::State& state) {
  const std::string& text = span_text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::strspn_a(text.c_str(), kLetters));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_strspn_a);

// The same set in another order: glibc builds a table either way.
void BM_strspn_glibc_other_order(benchmark::State& state) {
  const std::string& text = span_text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strspn(text.c_str(), kShortSet));
    benchmark::ClobberMemory();
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_strspn_glibc_other_order);

// --- every variant of our entries (the ones this processor runs)

template <typename Slot, typename Call>
void register_variants(const char* family, const Slot& slot, Call call) {
  for (const auto& variant : slot.variants()) {
    if (!variant.runnable()) continue;
    auto fn = variant.fn;
    benchmark::RegisterBenchmark((std::string(family) + "/" + variant.name).c_str(),
                                 [fn, call](benchmark::State& state) { call(state, fn); });
  }
}

// --- worst case: "aaa…ab" in "aaa…a"

const std::string& run_of_a() {
  static const std::string text(kTextSize, 'a');
  return text;
}

void BM_worst_strstr_glibc(benchmark::State& state) {
  const std::string needle = std::string(static_cast<size_t>(state.range(0)) - 1, 'a') + "b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strstr(run_of_a().c_str(), needle.c_str()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, kTextSize);
}
BENCHMARK(BM_worst_strstr_glibc)->Arg(16)->Arg(256);

void BM_worst_memmem(benchmark::State& state) {
  const std::string needle = std::string(static_cast<size_t>(state.range(0)) - 1, 'a') + "b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(memmem(run_of_a().data(), kTextSize, needle.data(), needle.size()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, kTextSize);
}
BENCHMARK(BM_worst_memmem)->Arg(16)->Arg(256);

void BM_worst_strstr_a(benchmark::State& state) {
  const std::string needle = std::string(static_cast<size_t>(state.range(0)) - 1, 'a') + "b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::strstr_a(run_of_a().c_str(), needle.c_str()));
    benchmark::ClobberMemory();
  }
  set_bytes(state, kTextSize);
}
BENCHMARK(BM_worst_strstr_a)->Arg(16)->Arg(256);

void BM_worst_pos_a(benchmark::State& state) {
  const std::string needle = std::string(static_cast<size_t>(state.range(0)) - 1, 'a') + "b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::pos_a(needle, run_of_a(), 1));
    benchmark::ClobberMemory();
  }
  set_bytes(state, kTextSize);
}
BENCHMARK(BM_worst_pos_a)->Arg(16)->Arg(256);

const bool registered = [] {
  register_variants("variant_strstr_a", strstr_a_slot, [](benchmark::State& state, strstr_a_fn* fn) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(fn(haystack().c_str(), kNeedle.c_str()));
      benchmark::ClobberMemory();
    }
    set_bytes(state, kTextSize);
  });
  register_variants("variant_strstr_text_a", strstr_text_a_slot, [](benchmark::State& state, strstr_a_fn* fn) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(fn(folded_haystack().c_str(), kNeedle.c_str()));
      benchmark::ClobberMemory();
    }
    set_bytes(state, kTextSize);
  });
  register_variants("variant_pos_a", pos_a_slot, [](benchmark::State& state, pos_a_fn* fn) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(fn(kNeedle, haystack(), 1));
      benchmark::ClobberMemory();
    }
    set_bytes(state, kTextSize);
  });
  register_variants("variant_pos_text_a", pos_text_a_slot, [](benchmark::State& state, pos_a_fn* fn) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(fn(kNeedle, folded_haystack(), 1));
      benchmark::ClobberMemory();
    }
    set_bytes(state, kTextSize);
  });
  register_variants("variant_strspn_a", strspn_a_slot, [](benchmark::State& state, strspn_a_fn* fn) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(fn(span_text().c_str(), kLetters));
      benchmark::ClobberMemory();
    }
    set_bytes(state, kTextSize);
  });
  register_variants("variant_worst_strstr_a_256", strstr_a_slot, [](benchmark::State& state, strstr_a_fn* fn) {
    const std::string needle = std::string(255, 'a') + "b";
    for (auto _ : state) {
      benchmark::DoNotOptimize(fn(run_of_a().c_str(), needle.c_str()));
      benchmark::ClobberMemory();
    }
    set_bytes(state, kTextSize);
  });
  register_variants("variant_worst_pos_a_256", pos_a_slot, [](benchmark::State& state, pos_a_fn* fn) {
    const std::string needle = std::string(255, 'a') + "b";
    for (auto _ : state) {
      benchmark::DoNotOptimize(fn(needle, run_of_a(), 1));
      benchmark::ClobberMemory();
    }
    set_bytes(state, kTextSize);
  });
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
