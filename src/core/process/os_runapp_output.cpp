// The output of runs: percentages and the line cutter (see core/process/os_runapp.h).
#include "core/process/os_runapp.h"

#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace zuv {

bool parse_progress(std::string_view chunk, float& percent) {
  const size_t sign = chunk.find('%');
  if (sign == std::string_view::npos || sign == 0) return false;
  size_t i = sign - 1;
  while (i > 0 && (chunk[i] == ' ' || chunk[i] == '\t')) --i;
  std::string digits;  // collected backwards
  bool have_point = false;
  for (;;) {
    const char c = chunk[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' || c == ',') {
      if (!have_point) digits += '.';
      have_point = true;
    } else {
      break;
    }
    if (i == 0) break;
    --i;
  }
  std::reverse(digits.begin(), digits.end());
  double value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  percent = static_cast<float>(value);
  return true;
}

namespace {

// Bit i set when p[i] is a CR or an LF, for the 64 bytes at p.
uint64_t line_break_mask64(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    mask |= static_cast<uint64_t>(bits) << (16 * i);
  }
  return mask;
}

// The same for the `n` (< 64) bytes at p.
uint64_t line_break_mask_short(const char* p, size_t n) {
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r') mask |= uint64_t{1} << i;
  return mask;
}

}  // namespace

void cut_output(TOutputState& state, std::string_view chunk, TLineViews& lines) {
  lines.clear();
  if (!chunk.empty() && !state.split) {
    lines.push_back(chunk);
    return;
  }
  const char* const end = chunk.data() + chunk.size();
  const char* start = chunk.data();
  // The terminators of a block are found at once, then taken one by one.
  for (const char* block = chunk.data(); block < end; block += 64) {
    const size_t n = static_cast<size_t>(end - block);
    uint64_t mask = n >= 64 ? line_break_mask64(block) : line_break_mask_short(block, n);
    for (; mask != 0; mask &= mask - 1) {
      const char* brk = block + __builtin_ctzll(mask);
      if (brk < start) continue;  // the second byte of a pair
      const char* stop = brk + 1;
      // LF CR and CR LF are one terminator when both bytes are in this chunk.
      if (stop < end && *stop != *brk && (*stop == '\n' || *stop == '\r')) ++stop;
      if (state.pending.empty()) {
        lines.emplace_back(start, static_cast<size_t>(stop - start));
      } else {
        // Only the first line of a chunk can continue a partial line.
        state.pending.append(start, stop);
        state.joined = std::move(state.pending);
        state.pending.clear();
        lines.emplace_back(state.joined);
      }
      start = stop;
    }
  }
  state.pending.append(start, end);
  if (state.flush && state.split && !state.pending.empty()) {
    state.last = std::move(state.pending);
    state.pending.clear();
    lines.emplace_back(state.last);
  }
}

}  // namespace zuv
