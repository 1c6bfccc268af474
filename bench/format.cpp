// The library's formatter against snprintf writing the same text.
//
// Each pair formats the same values with the same specification; the
// snprintf side builds a std::string too, as the formatter does. Both sides
// check once that they produce the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text/format.h"

namespace {

// The length of each value list and the modulus of each running index, so v[i++ % kValues] cycles
// through a list without leaving it. The lists are built before the timing loop, which leaves only
// the formatting and the indexing to be measured.
constexpr int kValues = 256;

// Spreads the values over -50000 to 49999, so signs and digit counts vary. Index 3 gives 23757 -
// 50000 = -26243. The largest product, 255 * 7919 = 2019345, fits an int.
std::vector<int> integers() {
  std::vector<int> v;
  for (int i = 0; i < kValues; ++i) v.push_back((i * 7919) % 100000 - 50000);
  return v;
}

std::vector<double> reals() {
  std::vector<double> v;
  // The remainder is taken in integers before the division makes it a double: index 1 gives 7919 /
  // 7.0 + 0.001, about 1131.287, which prints as 1131.29.
  for (int i = 0; i < kValues; ++i) v.push_back((i * 7919) % 100000 / 7.0 + 0.001);
  return v;
}

std::vector<std::string> words() {
  std::vector<std::string> v;
  // Lengths run from 1 to 9, so a width of 10 pads each word by at least one blank. Index 3 gives
  // "dddd".
  for (int i = 0; i < kValues; ++i) v.push_back(std::string(static_cast<size_t>(i % 9 + 1), 'a' + i % 26));
  return v;
}

// snprintf into a buffer, then a std::string, as the formatter gives. A macro,
// so that snprintf always sees the literal format.
#define WITH_SNPRINTF(...)                                                     \
  ([&] {                                                                       \
    char out_[128];                                                              \
    const int length_ = std::snprintf(out_, sizeof out_, __VA_ARGS__);         \
    return std::string(out_, static_cast<size_t>(length_));                     \
  }())

// Same text from both sides, or the benchmark reports an error.
template <class A, class B>
bool same(benchmark::State& state, const A& ours, const B& theirs) {
  if (ours == theirs) return true;
  // The error marks the run as skipped, and the false result makes the caller return before its
  // timing loop starts.
  state.SkipWithError(("different texts: " + ours + " / " + theirs).c_str());
  return false;
}

void BM_Int_zuv(benchmark::State& state) {
  const auto v = integers();
  // The check stands outside the timing loop and only on this side of the pair, so the snprintf
  // twin does not repeat it.
  if (!same(state, zuv::format("%d", v[3]), WITH_SNPRINTF("%d", v[3]))) return;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zuv::format("%d", v[i++ % kValues]));
}
void BM_Int_snprintf(benchmark::State& state) {
  const auto v = integers();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(WITH_SNPRINTF("%d", v[i++ % kValues]));
}

void BM_Fixed2_zuv(benchmark::State& state) {
  const auto v = reals();
  // All 256 values are compared here, not one sample, because rounding to two decimals depends on
  // each value.
  for (double x : v)
    if (!same(state, zuv::format("%.2f", x), WITH_SNPRINTF("%.2f", x))) return;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zuv::format("%.2f", v[i++ % kValues]));
}
void BM_Fixed2_snprintf(benchmark::State& state) {
  const auto v = reals();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(WITH_SNPRINTF("%.2f", v[i++ % kValues]));
}

void BM_TextWidth_zuv(benchmark::State& state) {
  const auto v = words();
  // The formatter takes the std::string itself, while snprintf needs its c_str(). Both should give
  // "[      dddd]".
  if (!same(state, zuv::format("[%10s]", v[3]), WITH_SNPRINTF("[%10s]", v[3].c_str()))) return;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zuv::format("[%10s]", v[i++ % kValues]));
}
void BM_TextWidth_snprintf(benchmark::State& state) {
  const auto v = words();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(WITH_SNPRINTF("[%10s]", v[i++ % kValues].c_str()));
}

void BM_Hex8_zuv(benchmark::State& state) {
  const auto v = integers();
  // snprintf's %X expects an unsigned argument, hence the cast. The sample is negative: -26243
  // should come out as FFFF997D.
  if (!same(state, zuv::format("%.8X", v[3]), WITH_SNPRINTF("%.8X", static_cast<unsigned>(v[3])))) return;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zuv::format("%.8X", v[i++ % kValues]));
}
void BM_Hex8_snprintf(benchmark::State& state) {
  const auto v = integers();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(WITH_SNPRINTF("%.8X", static_cast<unsigned>(v[i++ % kValues])));
}

// A typical message: text, integers and a fixed number.
#define MESSAGE_FORMAT "Task %s: %d of %d frames, %.2f fps"
void BM_Message_zuv(benchmark::State& state) {
  const auto w = words();
  const auto n = integers();
  const auto r = reals();
  // The sample text is "Task bb: -42081 of -34162 frames, 1131.29 fps".
  if (!same(state, zuv::format(MESSAGE_FORMAT, w[1], n[1], n[2], r[1]),
            WITH_SNPRINTF(MESSAGE_FORMAT, w[1].c_str(), n[1], n[2], r[1])))
    return;
  size_t i = 0;
  for (auto _ : state) {
    // One step of i serves the four arguments, so both sides format the same sequence of messages.
    // The neighbour index wraps: k = 255 takes n[0].
    const size_t k = i++ % kValues;
    benchmark::DoNotOptimize(zuv::format(MESSAGE_FORMAT, w[k], n[k], n[(k + 1) % kValues], r[k]));
  }
}
// With these lists the longest message has 53 characters, well within the macro's 128-byte buffer.
// Longer values would need a larger one, because the returned length is that of the uncut text.
void BM_Message_snprintf(benchmark::State& state) {
  const auto w = words();
  const auto n = integers();
  const auto r = reals();
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kValues;
    benchmark::DoNotOptimize(WITH_SNPRINTF(MESSAGE_FORMAT, w[k].c_str(), n[k], n[(k + 1) % kValues], r[k]));
  }
}

BENCHMARK(BM_Int_zuv);
BENCHMARK(BM_Int_snprintf);
BENCHMARK(BM_Fixed2_zuv);
BENCHMARK(BM_Fixed2_snprintf);
BENCHMARK(BM_TextWidth_zuv);
BENCHMARK(BM_TextWidth_snprintf);
BENCHMARK(BM_Hex8_zuv);
BENCHMARK(BM_Hex8_snprintf);
BENCHMARK(BM_Message_zuv);
BENCHMARK(BM_Message_snprintf);

}  // namespace

BENCHMARK_MAIN();
