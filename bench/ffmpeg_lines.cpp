// The readers of FFmpeg's lines against a plain pass over the same bytes, in
// the same run, each at n and 4n of the longest lines FFmpeg can be made to
// print:
// - a title of 18 KB and 72 KB, which FFmpeg prints on one line when vertical
//   tabs separate its parts (it drops them), made of "frame= 1 " again and
//   again: the thumbnail run's progress reader and the conversion run's
//   reader of a line (its progress reader, then its log-line patterns);
// - a codec line of 16 KB and 64 KB of the "-codecs" listing whose
//   description holds "(encoders: ...)" lists and no "(decoders: ...)" one,
//   and a line of that many blanks given to the "-formats", "-codecs" and
//   "-encoders" readers;
// - a verbose line of 16 KB and 64 KB of blanks before FFmpeg's account of a
//   stream it decoded, cut before its end: the conversion run's reader of a
//   log line, then of the account, beside a plain pass;
// - a codec line of 512 KB and 2 MB whose two coder lists hold a name for
//   every five bytes: the codec reader, which keeps every name of them (the
//   memory a line takes should grow with it too: a reader that copies what
//   it keeps, or grows its lists as it goes, takes far more than the lists).
// The ratios should not grow with the size. Beside them run the patterns
// these readers replaced ("...Pattern"), each matched against the whole line:
// a pattern that scans the rest of the line from every place it may start
// grows with the square (a 72 KB title line took the thumbnail run's pattern
// 5 s, a 64 KB codec line the codec patterns 44 s, 64 KB of blanks the three
// listing patterns 10 s).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/utils_regex.h"
#include "support/resident_memory.h"
#include "core/text/utils_text_numbers.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "tessaro_app/v1/tessaro_objects_bluray.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"
#include "tessaro_app/v1/tessaro_thumber.h"

namespace {

std::string repeated(const std::string& part, int64_t bytes) {
  std::string text;
  while (static_cast<int64_t>(text.size()) < bytes) text += part;
  return text;
}

std::string title_line(int64_t bytes, const std::string& tag = "") {
  return tag + "    title           : " + repeated("frame= 1 ", bytes) + "\n";
}

std::string codec_line(int64_t bytes) {
  return " DEV.LS h264                 H.264 / AVC " + repeated("(encoders: libx264 ) ", bytes);
}

// The reference: every byte looked at once.
int64_t marks(const std::string& line) {
  return std::count_if(line.begin(), line.end(), [](char c) { return c == '=' || c == '(' || c == ' '; });
}

void BM_ThumbnailProgressTitle(benchmark::State& state) {
  const std::string line = title_line(state.range(0));
  for (auto _ : state) {
    int32_t frame = 0;
    double seconds = 0;
    benchmark::DoNotOptimize(pellora::read_thumbnail_progress(line, frame, seconds));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

// The thumbnail run's earlier reader: one pattern over the whole line.
void BM_ThumbnailProgressTitlePattern(benchmark::State& state) {
  static const zuv::TPcreRegex rx(R"(frame=\s*(\d+).+time=([\d:.]+))");
  const std::string line = title_line(state.range(0));
  std::vector<std::string> g;
  for (auto _ : state) {
    int32_t frame = 0;
    double seconds = 0;
    benchmark::DoNotOptimize(rx.match(line, g) && zuv::text_to_int32(g[1], frame) &&
                             pellora::clock_text_seconds(g[2], seconds));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_ConversionLineTitle(benchmark::State& state) {
  const std::string line = title_line(state.range(0), "[info] ");
  for (auto _ : state) {
    pellora::Tffmpeg_conversion_progress progress;
    benchmark::DoNotOptimize(pellora::parse_ffmpeg_progress(line, progress, 100));
    pellora::Tffmpeg_log record;
    zuv::Tlog_kind kind{};
    benchmark::DoNotOptimize(pellora::parse_ffmpeg_log_line(line, record, kind));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_TitlePlainPass(benchmark::State& state) {
  const std::string line = title_line(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(marks(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_CodecLineEncoderLists(benchmark::State& state) {
  const std::string line = codec_line(state.range(0));
  for (auto _ : state) {
    pellora::Tffmpeg_codec_support record;
    benchmark::DoNotOptimize(pellora::read_codec_line(line, record));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

// The earlier codec reader: the line's pattern, then the coder lists'
// patterns over its description.
const zuv::TPcreRegex& codec_pattern() {
  static const zuv::TPcreRegex rx(R"(\s*([D.])([E.])([\w.])([I.])([L.])([S.])\s+([\w._-]+)\s+(.+))");
  return rx;
}

void BM_CodecLineEncoderListsPattern(benchmark::State& state) {
  static const zuv::TPcreRegex decoders(R"(.+\(decoders?:\s?(.+?)\s?\))");
  static const zuv::TPcreRegex encoders(R"(.+\(encoders?:\s?(.+?)\s?\))");
  const std::string line = codec_line(state.range(0));
  std::vector<std::string> g, coders;
  for (auto _ : state) {
    if (!codec_pattern().match(line, g)) state.SkipWithError("the codec line does not match");
    benchmark::DoNotOptimize(decoders.match(g[8], coders));
    benchmark::DoNotOptimize(encoders.match(g[8], coders));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_ListingBlankLine(benchmark::State& state) {
  const std::string line(static_cast<size_t>(state.range(0)), ' ');
  for (auto _ : state) {
    pellora::Tffmpeg_format_support format;
    benchmark::DoNotOptimize(pellora::read_format_line(line, format));
    pellora::Tffmpeg_codec_support codec;
    benchmark::DoNotOptimize(pellora::read_codec_line(line, codec));
    pellora::Tffmpeg_encoder_support encoder;
    benchmark::DoNotOptimize(pellora::read_encoder_line(line, encoder));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

// The earlier listing readers: the three lines' patterns.
void BM_ListingBlankLinePattern(benchmark::State& state) {
  static const zuv::TPcreRegex formats(R"(^\s*([D ])([E ])\s+(\S+)\s+(.+)$)");
  static const zuv::TPcreRegex encoders(R"(\s*([VAS.])([F.])([S.])([X.])([B.])([D.])\s+([\w._-]+)\s+(.+))");
  const std::string line(static_cast<size_t>(state.range(0)), ' ');
  std::vector<std::string> g;
  for (auto _ : state) {
    benchmark::DoNotOptimize(formats.match(line, g));
    benchmark::DoNotOptimize(codec_pattern().match(line, g));
    benchmark::DoNotOptimize(encoders.match(line, g));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

std::string long_lists_line(int64_t bytes) {
  return " DEV.LS h264                 H.264 / AVC (decoders: " + repeated("h264 ", bytes / 2) + ") (encoders: " +
         repeated("x264 ", bytes / 2) + ")";
}

// Beside the time, the growth of the resident peak per byte of the line
// ("peak_per_byte"; 0 where the system does not let the peak restart).
void BM_CodecLineLongLists(benchmark::State& state) {
  const std::string line = long_lists_line(state.range(0));
  const bool measured = zuv::testing::restart_resident_peak();
  const int64_t resident = zuv::testing::resident_bytes();
  for (auto _ : state) {
    pellora::Tffmpeg_codec_support record;
    benchmark::DoNotOptimize(pellora::read_codec_line(line, record));
    if (record.decoders.size() + record.encoders.size() < line.size() / 5 - 20)
      state.SkipWithError("names of the lists were left out");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  state.counters["peak_per_byte"] =
      measured ? static_cast<double>(zuv::testing::resident_peak_bytes() - resident) / static_cast<double>(line.size())
               : 0;
}

void BM_CodecLineLongListsPlainPass(benchmark::State& state) {
  const std::string line = long_lists_line(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(marks(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_CodecLinePlainPass(benchmark::State& state) {
  const std::string line = codec_line(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(marks(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

std::string account_line(int64_t bytes) {
  return "[verbose] " + std::string(static_cast<size_t>(bytes), ' ') +
         "Input stream #0:0 (video): 98 packets read (123456 bytes); 75 frames";
}

void BM_ConversionAccountLine(benchmark::State& state) {
  const std::string line = account_line(state.range(0));
  for (auto _ : state) {
    pellora::Tffmpeg_log record;
    zuv::Tlog_kind kind{};
    int32_t input = 0, stream = 0;
    pellora::TDecodedStream decoded;
    benchmark::DoNotOptimize(pellora::parse_ffmpeg_log_line(line, record, kind) &&
                             pellora::parse_decoded_stream(record.message, input, stream, decoded));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_AccountLinePlainPass(benchmark::State& state) {
  const std::string line = account_line(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(marks(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

BENCHMARK(BM_ThumbnailProgressTitle)->Arg(18 << 10)->Arg(72 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailProgressTitlePattern)->Arg(18 << 10)->Arg(72 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversionLineTitle)->Arg(18 << 10)->Arg(72 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TitlePlainPass)->Arg(18 << 10)->Arg(72 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecLineEncoderLists)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecLineEncoderListsPattern)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingBlankLine)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingBlankLinePattern)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecLinePlainPass)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversionAccountLine)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountLinePlainPass)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecLineLongLists)->Arg(512 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecLineLongListsPlainPass)->Arg(512 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
