/*
 * Parses line-based kernel and system texts without changing them. The parsers walk the text
 * through for_each_line, whose callback returns true to stop early, so the rest is not scanned
 * once the answer is known. The meminfo and vmstat readers share named_values and differ only in
 * the separator and in how a unit is applied. Lines that do not fit the expected form are passed
 * over.
 */
#include "core/platform/proc_readers.h"

#include <charconv>

#include "core/platform/fs_info.h"

namespace zuv::platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `line_fn` with every line of `text` (without its line end) until it
// answers true; answers whether one did.
template <class Fn>
bool for_each_line(std::string_view text, Fn line_fn) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line_fn(line)) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// A leading decimal number of `s` after blanks; `rest` is what follows it.
bool leading_number(std::string_view s, uint64_t& value, std::string_view& rest) {
  s = trim(s);
  // from_chars leaves value unchanged when there is no number or it does not fit into 64 bits; a
  // minus sign is not accepted for an unsigned type.
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc()) return false;
  rest = s.substr(static_cast<size_t>(ptr - s.data()));
  return true;
}

}  // namespace

std::string read_first_line(const std::string& path) {
  std::string text;
  if (!read_small_file(path, text, 65536)) return std::string();
  return std::string(trim(std::string_view(text).substr(0, text.find('\n'))));
}

namespace {

// One pass over "<name><separator> <number>..." lines; `unit` applies the
// line's unit to the number.
template <class Unit>
uint32_t named_values(std::string_view text, char separator, std::span<const std::string_view> keys, uint64_t* values,
                      Unit unit) {
  uint32_t found = 0;
  // Shifting a 32-bit one by 32 would be undefined, so 32 or more keys take the full mask. Keys
  // after the first 32 are not looked up, as the result has no bit for them.
  const uint32_t all = keys.size() >= 32 ? ~0u : (1u << keys.size()) - 1;
  for_each_line(text, [&](std::string_view line) {
    const size_t end = line.find(separator);
    if (end == std::string_view::npos) return false;
    const std::string_view name = trim(line.substr(0, end));
    for (size_t i = 0; i < keys.size() && i < 32; ++i) {
      // The first line with a readable number wins for a key; a line whose number cannot be read
      // leaves the bit clear, so a later one may still set it.
      if (name != keys[i] || (found >> i & 1u)) continue;
      uint64_t value;
      std::string_view rest;
      if (leading_number(line.substr(end + 1), value, rest)) {
        values[i] = unit(value, trim(rest));
        found |= 1u << i;
      }
      break;
    }
    return found == all;
  });
  return found;
}

}  // namespace

uint32_t meminfo_bytes(std::string_view text, std::span<const std::string_view> keys, uint64_t* values) {
  return named_values(text, ':', keys, values, [](uint64_t value, std::string_view unit) {
    // "MemTotal: 2 kB" gives 2048, while a bare "2" stays 2.
    return unit == "kB" || unit == "KB" || unit == "kb" ? value * 1024 : value;
  });
}

uint32_t vmstat_counters(std::string_view text, std::span<const std::string_view> names, uint64_t* values) {
  return named_values(text, ' ', names, values, [](uint64_t value, std::string_view) { return value; });
}

bool proc_stat_cpu_ticks(std::string_view text, TProcCpuTicks& ticks) {
  return for_each_line(text, [&](std::string_view line) {
    // The blank after "cpu" keeps out the lines of single processors, such as "cpu0".
    if (line.size() < 4 || line.substr(0, 4) != "cpu ") return false;
    TProcCpuTicks read;
    uint64_t* const out[] = {&read.user, &read.nice,    &read.system, &read.idle,
                             &read.iowait, &read.irq, &read.softirq, &read.steal};
    std::string_view rest = line.substr(4);
    size_t count = 0;
    while (count < 8 && leading_number(rest, *out[count], rest)) ++count;
    // The counts are gathered in a local copy, so ticks stays unchanged when the line is too
    // short.
    if (count < 4) return false;
    ticks = read;
    return true;
  });
}

std::string os_release_value(std::string_view text, std::string_view key) {
  std::string value;
  for_each_line(text, [&](std::string_view line) {
    line = trim(line);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != key) return false;
    std::string_view raw = line.substr(eq + 1);
    // At least two characters are needed, so that a lone quote is not taken as both the opening
    // and the closing one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      raw = raw.substr(1, raw.size() - 2);
      for (size_t i = 0; i < raw.size(); ++i) {
        // Skips the backslash and keeps the character after it: a\"b within double quotes becomes
        // a"b. Unquoted values keep their backslashes.
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = raw;
    }
    return true;
  });
  return value;
}

}  // namespace zuv::platform
