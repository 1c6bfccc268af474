// The Blu-ray log reader (parse_bd_probe_log) against a plain pass over the
// same lines, in the same run: logs of 2,000 and 8,000 playlists, each
// selected in turn with a stream line after each selection, plus the long
// lines a hostile disc makes ffprobe print: blanks before a stream line, and
// playlist texts repeated without their closing parenthesis. The plain pass
// looks at every byte once; the ratio of the two should not grow with the
// size (a reader that walks every playlist for each line, or whose patterns
// start over at every position of a line, grows with the square: a line of
// 200,000 blanks took it 35 s).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro_app/v1/tessaro_objects_bluray.h"

namespace {

std::vector<std::string> log_of(int64_t count) {
  std::vector<std::string> lines;
  for (int64_t i = 0; i < count; ++i)
    lines.push_back("[bluray @ 0x55d5c8f2a340] playlist " + std::to_string(10000 + i) + ".mpls (0:" +
                    std::to_string(10 + i % 50) + ":00)");
  for (int64_t i = 0; i < count; ++i) {
    lines.push_back("[bluray @ 0x55d5c8f2a340] selected " + std::to_string(10000 + i) + ".mpls");
    lines.push_back("    Stream #0:" + std::to_string(i % 8) + "[0x1011]: Video: h264 (High), yuv420p, 1920x1080");
  }
  // No transport identifier: the stream pattern does not match it.
  lines.push_back(std::string(static_cast<size_t>(count) * 8, ' ') + "Stream #0:0: Audio: ac3, 48000 Hz");
  std::string repeated;
  for (int64_t i = 0; i < count / 4; ++i) repeated += "[bluray @ 0x1] playlist 00001.mpls (1:00:00 ";
  lines.push_back(repeated);
  return lines;
}

int64_t bytes_of(const std::vector<std::string>& lines) {
  int64_t n = 0;
  for (const std::string& line : lines) n += static_cast<int64_t>(line.size());
  return n;
}

void BM_BlurayLogRead(benchmark::State& state) {
  const std::vector<std::string> lines = log_of(state.range(0));
  for (auto _ : state) {
    std::vector<pellora::TBDPlaylistEntry> playlists;
    benchmark::DoNotOptimize(pellora::parse_bd_probe_log(lines, playlists));
    benchmark::DoNotOptimize(playlists.size());
  }
  state.SetBytesProcessed(state.iterations() * bytes_of(lines));
}

// The reference: every line looked at once, byte by byte.
void BM_BlurayLogPlainPass(benchmark::State& state) {
  const std::vector<std::string> lines = log_of(state.range(0));
  for (auto _ : state) {
    int64_t marks = 0;
    for (const std::string& line : lines)
      marks += std::count_if(line.begin(), line.end(), [](char c) { return c == '[' || c == ':' || c == ' '; });
    benchmark::DoNotOptimize(marks);
  }
  state.SetBytesProcessed(state.iterations() * bytes_of(lines));
}

BENCHMARK(BM_BlurayLogRead)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurayLogPlainPass)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
