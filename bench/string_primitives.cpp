// The dispatched string primitives against their references, side by side:
// glibc strlen / strcmp / strcasecmp, ICU u_strlen and a scalar UTF-8 count,
// at 256 bytes and 4 KiB.
#include <benchmark/benchmark.h>
#include <strings.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/primitives/string_primitives.h"

namespace {

// Measures string lengths and comparisons on generated texts, each primitive beside a reference
// that does the same job. The generators build the text before the timed loop: plain ASCII, mixed
// UTF-8, or UTF-16 with half as many units. The benchmark argument is the text size in bytes, and
// it also gives the reported throughput, so the narrow and wide results share one scale. The
// comparisons use equal texts, or texts equal but for letter case, so that no early difference
// ends them.
std::string ascii_text(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "The quick brown fox jumps over the lazy dog 0123456789. ";
  // Cuts the last sentence short: at 56 bytes each, five make 280, trimmed to 256.
  s.resize(bytes);
  return s;
}

// Mixes sequences of one to four bytes, so characters and bytes differ: one repeat is 28 bytes but
// 18 code points.
std::string utf8_text(std::size_t bytes) {
  // The literal below is split before the "e" because a hex escape takes every hex digit that
  // follows and would swallow it.
  std::string s;
  while (s.size() < bytes) s += "Gr\xC3\xBC\xC3\x9F" "e, \xE4\xB8\x96\xE7\x95\x8C! caf\xC3\xA9 \xF0\x9F\x98\x80 ";
  while (s.size() > bytes || (s.size() > 0 && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)) s.pop_back();
  return s;
}

// Takes a size in bytes and returns half as many units: 256 gives 128. It needs at least 2, since
// the middle unit is replaced.
std::u16string wide_text(std::size_t bytes) {
  const std::string a = ascii_text(bytes / 2);
  std::u16string w(a.begin(), a.end());
  // For 256 bytes this is unit 64. The high byte is zero here as in the ASCII units, so only a
  // whole 16-bit zero may count as the end.
  w[w.size() / 2] = u'\u00E9';
  return w;
}

// Counts the bytes that start a character, skipping continuation bytes of the form 10xxxxxx.
std::size_t scalar_utf8_count(const char* p) {
  std::size_t n = 0;
  // The comparison adds 0 or 1 without a branch. For C3 BC the first byte masks to C0 and counts,
  // the second to 80 and does not.
  for (; *p != 0; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
  return n;
}

// --- Lengths

void BM_strlen_a(benchmark::State& state) {
  const std::string s = ascii_text(static_cast<std::size_t>(state.range(0)));
  const char* p = s.c_str();
  for (auto _ : state) {
    // Makes the compiler assume the pointer may have changed, so the call cannot be moved out of
    // the loop and done once.
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(zuv::strlen_a(p));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_glibc_strlen(benchmark::State& state) {
  const std::string s = ascii_text(static_cast<std::size_t>(state.range(0)));
  const char* p = s.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(std::strlen(p));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_strlen_w(benchmark::State& state) {
  const std::u16string s = wide_text(static_cast<std::size_t>(state.range(0)));
  const char16_t* p = s.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(zuv::strlen_w(p));
  }
  // The argument is already in bytes, so it is not multiplied by the unit size.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_icu_u_strlen(benchmark::State& state) {
  const std::u16string s = wide_text(static_cast<std::size_t>(state.range(0)));
  // Needs no cast because ICU's UChar is char16_t here.
  const UChar* p = s.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(u_strlen(p));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_utf8_length(benchmark::State& state) {
  const std::string s = utf8_text(static_cast<std::size_t>(state.range(0)));
  const char* p = s.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(zuv::utf8_length(p));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_scalar_utf8_count(benchmark::State& state) {
  const std::string s = utf8_text(static_cast<std::size_t>(state.range(0)));
  const char* p = s.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(scalar_utf8_count(p));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// --- Comparisons of two equal texts in separate buffers (the whole text is read).

void BM_strcmp_a(benchmark::State& state) {
  const std::string a = ascii_text(static_cast<std::size_t>(state.range(0)));
  const std::string b = a;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::strcmp_a(a.c_str(), b.c_str()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_glibc_strcmp(benchmark::State& state) {
  const std::string a = ascii_text(static_cast<std::size_t>(state.range(0)));
  const std::string b = a;
  for (auto _ : state) {
    const char* x = a.c_str();
    const char* y = b.c_str();
    // The compiler knows strcmp as a builtin and could reuse one result for unchanged buffers;
    // hiding both pointers forces a real call each time.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(std::strcmp(x, y));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_strcmp_text_a(benchmark::State& state) {
  const std::string a = ascii_text(static_cast<std::size_t>(state.range(0)));
  std::string b = a;
  // Upper-cases the copy, so q (113) becomes Q (81), and leaves digits, blanks and capitals alone.
  // The texts differ in bytes but match when folded, so the comparison runs to the terminator.
  for (auto& c : b) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuv::strcmp_text_a(a.c_str(), b.c_str()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_glibc_strcasecmp(benchmark::State& state) {
  const std::string a = ascii_text(static_cast<std::size_t>(state.range(0)));
  std::string b = a;
  for (auto& c : b) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (auto _ : state) {
    const char* x = a.c_str();
    const char* y = b.c_str();
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(strcasecmp(x, y));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each Arg value arrives as range(0). Give a primitive and its reference the same sizes, or their
// rates cannot be compared.
BENCHMARK(BM_strlen_a)->Arg(256)->Arg(4096);
BENCHMARK(BM_glibc_strlen)->Arg(256)->Arg(4096);
BENCHMARK(BM_strlen_w)->Arg(256)->Arg(4096);
BENCHMARK(BM_icu_u_strlen)->Arg(256)->Arg(4096);
BENCHMARK(BM_utf8_length)->Arg(256)->Arg(4096);
BENCHMARK(BM_scalar_utf8_count)->Arg(256)->Arg(4096);
BENCHMARK(BM_strcmp_a)->Arg(256)->Arg(4096);
BENCHMARK(BM_glibc_strcmp)->Arg(256)->Arg(4096);
BENCHMARK(BM_strcmp_text_a)->Arg(256)->Arg(4096);
BENCHMARK(BM_glibc_strcasecmp)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
