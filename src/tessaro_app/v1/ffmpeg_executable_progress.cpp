/*
 * Turns a tagged FFmpeg status line into fields of a progress record, and that record back into
 * display text. The parser cuts the line into blank-separated tokens, splits each at its equals
 * sign and hands the value to a converter suited to its shape: plain number, number with unit, or
 * clock time. Tokens and values are views into the caller's line; strings stored in the record are
 * copies. A record can be reused from line to line, so a field counts only while its flag is set.
 */
#include "tessaro_app/v1/ffmpeg_executable_progress.h"

#include <algorithm>

#include "core/text/core_interfaces.h"
#include "core/text/international.h"
#include "core/text/utils_text_numbers.h"

namespace pellora {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The blank-separated tokens of a line, one at a time.
class TTokens {
public:
  explicit TTokens(std::string_view line) : line_(line) {}
  // Leaves the token untouched when only blanks remain. The position stops just past the token, so
  // the next call skips the blanks after it.
  bool next(std::string_view& token) {
    const size_t start = line_.find_first_not_of(kBlanks, pos_);
    if (start == std::string_view::npos) return false;
    size_t end = line_.find_first_of(kBlanks, start);
    if (end == std::string_view::npos) end = line_.size();
    token = line_.substr(start, end - start);
    pos_ = end;
    return true;
  }

private:
  static constexpr std::string_view kBlanks = " \t\r\n";
  std::string_view line_;
  size_t pos_ = 0;
};

// "1024kB": the number before the trailing letters, and the letters.
bool number_with_letters(std::string_view value, double& number, std::string& unit) {
  // Scans from the end, so "129x" gives 129 and "x", and a value without letters gives an empty
  // unit.
  size_t cut = value.size();
  while (cut > 0 && is_letter(value[cut - 1])) --cut;
  unit.assign(value.substr(cut));
  return zuv::text_to_float(value.substr(0, cut), number);
}

// "838.9kbits/s": the leading number, and what follows it.
bool leading_number(std::string_view value, double& number, std::string& unit) {
  // Scans from the front because a unit such as "kbits/s" holds a slash: a scan for trailing
  // letters would stop there and leave "838.9kbits/" as the number.
  size_t cut = 0;
  if (cut < value.size() && (value[cut] == '-' || value[cut] == '+')) ++cut;
  while (cut < value.size() && (is_digit(value[cut]) || value[cut] == '.')) ++cut;
  unit.assign(value.substr(cut));
  return zuv::text_to_float(value.substr(0, cut), number);
}

// "hh:mm:ss[.fraction]" within a day.
bool time_of_day(std::string_view text, double& seconds) {
  seconds = 0;
  const size_t c1 = text.find(':');
  if (c1 == std::string_view::npos) return false;
  const size_t c2 = text.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  // A third colon stays in the seconds part and fails the digit check below.
  const std::string_view h = text.substr(0, c1), m = text.substr(c1 + 1, c2 - c1 - 1), s = text.substr(c2 + 1);
  auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), is_digit);
  };
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // Refuses signs, blanks and exponents before conversion, and also "10.", since a dot needs
  // digits after it.
  if (!digits(h) || !digits(m) || !digits(whole) || (dot != std::string_view::npos && !digits(fraction)))
    return false;
  int32_t hours = 0, minutes = 0;
  double secs = 0;
  if (!zuv::text_to_int32(h, hours) || !zuv::text_to_int32(m, minutes) || !zuv::text_to_float(s, secs)) return false;
  if (hours > 23 || minutes > 59 || secs >= 60) return false;
  // For example 01:02:03.5 gives 3600 + 120 + 3.5 = 3723.5.
  seconds = hours * 3600.0 + minutes * 60.0 + secs;
  return true;
}

}  // namespace

bool Tffmpeg_conversion_progress::time_seconds(double& seconds) const {
  seconds = 0;
  return have_time && time_of_day(time, seconds);
}

std::string Tffmpeg_conversion_progress::progress_text() const {
  std::string text;
  if (have_frame) text += zuv::translate_fmt("frame=%s", std::to_string(frame)) + "  ";
  if (have_time) text += zuv::translate_fmt("time=%s", time) + "  ";
  if (have_bitrate) text += zuv::translate_fmt("bitrate=%.1f%s", bitrate, bitrate_unit) + "  ";
  if (have_speed) text += zuv::translate_fmt("speed=%.2f", speed) + "  ";
  if (have_remaining) {
    std::string left;
    if (const auto locale = zuv::international()->user_default()) left = locale->build_duration_string(remaining_sec);
    text += zuv::translate_fmt("Encoding time left=%s", left);
  }
  // Each piece ends in two blanks that separate it from the next; trimming drops the last pair.
  return std::string(trim(text));
}

bool parse_ffmpeg_progress(std::string_view line, Tffmpeg_conversion_progress& p, double duration) {
  // Only flags are cleared; the old values stay behind them. The bitrate flag survives, so a line
  // without that key leaves the previous bitrate in the progress text.
  p.have_frame = p.have_fps = p.have_q = p.have_size = p.have_time = p.have_speed = p.have_drop = p.have_dup =
      false;
  constexpr std::string_view kTag = "[info] ";
  if (line.substr(0, kTag.size()) != kTag) return false;
  TTokens tokens(line);
  std::string_view token;
  tokens.next(token);  // the tag
  bool frame_key = false;
  bool time_parsed = false;
  while (tokens.next(token)) {
    const size_t eq = token.find('=');
    if (eq == std::string_view::npos || eq == 0) break;
    const std::string_view key = trim(token.substr(0, eq));
    std::string_view value = trim(token.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // For "frame=  250" the token is "frame=" with no value, so the next token, "250", is read
    // straight into the value. A line that ends there stops the loop before the key counts.
    if (value.empty() && !tokens.next(value)) break;
    if (key == "frame") {
      frame_key = true;
      p.have_frame = zuv::text_to_int32(value, p.frame);
    } else if (key == "fps") {
      p.have_fps = zuv::text_to_float(value, p.fps);
    } else if (key == "q") {
      p.have_q = zuv::text_to_float(value, p.q);
    } else if (key == "size") {
      p.have_size = number_with_letters(value, p.Lsize, p.Lsize_unit);
    } else if (key == "time") {
      p.time.assign(value);
      // Text such as "N/A" is kept and flagged as present, though it is no clock time and yields
      // no percentage.
      p.have_time = !value.empty();
      double seconds = 0;
      time_parsed = time_of_day(value, seconds);
      if (duration > 0) {
        p.have_percent = time_parsed;
        // 10 seconds of a 40 second source give 25; a time past the end is held at 100.
        if (time_parsed) p.percent = std::clamp(100.0 * seconds / duration, 0.0, 100.0);
      } else {
        p.have_percent = false;
      }
    } else if (key == "bitrate") {
      p.have_bitrate = leading_number(value, p.bitrate, p.bitrate_unit);
    } else if (key == "speed") {
      double speed = 0;
      std::string unit;
      p.have_speed = number_with_letters(value, speed, unit);
      if (p.have_speed) p.speed = speed;
    } else if (key == "dup") {
      p.have_dup = zuv::text_to_int32(value, p.dup);
    } else if (key == "drop") {
      p.have_drop = zuv::text_to_int32(value, p.drop);
    }
    // Other keys ("Lsize" of the last line, "total_size"...) are not read.
  }
  // A line with a frame key whose count fails to parse is refused even if its time was good.
  return frame_key ? p.have_frame : time_parsed;
}

}  // namespace pellora
