// Feeds arbitrary text to the thumbnail run's progress reader, one line at a
// time as the runner hands them over (each with its line feed), and checks
// it against the pattern it replaced, "frame=\s*(\d+).+time=([\d:.]+)" with
// its number and its time read as the reader reads them, on every line both
// can read: UTF-8 (the pattern reads nothing else), short enough for the
// pattern's cost (it grows with the square of a line), within PCRE2's own
// bounds. There they must agree on whether the line is a progress line and
// on its frame and time. A difference, anything that escapes, or a crash is
// a finding.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/utils_text_numbers.h"
#include "tessaro_app/v1/tessaro_objects_bluray.h"
#include "tessaro_app/v1/tessaro_thumber.h"

namespace {

// The longest line the pattern is asked about.
constexpr size_t kPatternLineMax = 1024;

struct TPattern {
  TPattern() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(frame=\s*(\d+).+time=([\d:.]+))"), PCRE2_ZERO_TERMINATED,
                         PCRE2_UTF, &error, &offset, nullptr);
    data = code ? pcre2_match_data_create_from_pattern(code, nullptr) : nullptr;
    if (!code || !data) std::abort();
  }
  pcre2_code* code;
  pcre2_match_data* data;
};

enum class EPatternRead { pr_read, pr_not_read, pr_cannot_tell };

// What the pattern reads of `line`: the frame of its first group and the
// time of its second, read as the reader reads them.
EPatternRead pattern_read(std::string_view line, int32_t& frame, double& seconds) {
  static const TPattern pattern;
  const int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0,
                             pattern.data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return EPatternRead::pr_not_read;
  if (rc < 0) return EPatternRead::pr_cannot_tell;  // not UTF-8, or past PCRE2's bounds
  const PCRE2_SIZE* groups = pcre2_get_ovector_pointer(pattern.data);
  auto group = [&](int i) { return line.substr(groups[2 * i], groups[2 * i + 1] - groups[2 * i]); };
  const bool read = zuv::text_to_int32(group(1), frame) && frame > 0 &&
                    pellora::clock_text_seconds(group(2), seconds);
  return read ? EPatternRead::pr_read : EPatternRead::pr_not_read;
}

[[noreturn]] void differ(std::string_view line, const char* what) {
  std::fprintf(stderr, "the progress reader and the pattern differ (%s) on the line \"%.*s\"\n", what,
               static_cast<int>(line.size()), line.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    int32_t frame = 0;
    double seconds = 0;
    const bool read = pellora::read_thumbnail_progress(line, frame, seconds);
    if (line.size() > kPatternLineMax) continue;
    int32_t pattern_frame = 0;
    double pattern_seconds = 0;
    const EPatternRead by_pattern = pattern_read(line, pattern_frame, pattern_seconds);
    if (by_pattern == EPatternRead::pr_cannot_tell) continue;
    if (read != (by_pattern == EPatternRead::pr_read))
      differ(line, read ? "only the reader reads it" : "only the pattern reads it");
    if (read && frame != pattern_frame) differ(line, "frame");
    if (read && seconds != pattern_seconds) differ(line, "time");
  }
  return 0;
}
