/*
 * Holds INI text as an ordered list of sections, answers typed lookups on it and turns it back
 * into text. A file is read by load, which hands its bytes to parse, and parse stores each pair
 * through write_string, so values from a file and values set by a caller follow the same
 * replace-or-append rule. The typed writers format their value and pass it to write_string too,
 * while the typed readers look it up with find and fall back to the caller's default. Changes stay
 * in memory until save.
 */
#include "core/zuv/ini_record.h"

#include <charconv>
#include <ctime>

#include "core/files/atomic_file.h"
#include "core/files/path_utils.h"

namespace zuv {

namespace {

// The result is a view into the caller's characters and lives no longer than they do. Trimming
// '\r' lets lines that end in "\r\n" parse like plain ones.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whole text must be the number: "12" gives 12, while "12x", "+5" and a value beyond 64 bits
// fail.
bool parse_int(std::string_view text, int64_t& value) {
  text = trimmed(text);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool TIniRecord::load(const std::string& path) {
  sections_.clear();
  std::string bytes;
  if (!TFile::Exists(path)) return false;
  // A file that exists may still fail to read; that ends in the same false as a missing one.
  try {
    bytes = TFile::ReadAllText(path);
  } catch (const EZuvException&) {
    return false;
  }
  parse(bytes);
  return true;
}

void TIniRecord::save(const std::string& path, bool force_directories) const {
  TAtomicFileWriter writer(path, force_directories);
  writer.write(text());
  writer.commit();
}

void TIniRecord::parse(std::string_view text) {
  sections_.clear();
  // Points into sections_, so it is set anew after each push_back, which may move the elements.
  TSection* current = nullptr;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      sections_.push_back({std::string(trimmed(line.substr(1, line.size() - 2))), {}});
      current = &sections_.back();
      continue;
    }
    // The first '=' splits the line: "a=b=c" stores "b=c" under "a". Blanks after the '=' stay in
    // the value. Pairs above the first section are dropped.
    const size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    write_string(current->name, trimmed(line.substr(0, eq)), line.substr(eq + 1));
  }
}

// Comments and blank lines of a parsed file are not kept.
std::string TIniRecord::text() const {
  std::string out;
  for (const TSection& s : sections_) {
    if (!out.empty()) out += '\n';
    out += '[' + s.name + "]\n";
    for (const auto& [k, v] : s.values) out += k + '=' + v + '\n';
  }
  return out;
}

// The pointer leads into the record and is good only until the next change to it.
const std::string* TIniRecord::find(std::string_view section, std::string_view key) const {
  for (const TSection& s : sections_) {
    if (s.name != section) continue;
    for (const auto& [k, v] : s.values)
      if (k == key) return &v;
  }
  return nullptr;
}

bool TIniRecord::has_section(std::string_view section) const {
  for (const TSection& s : sections_)
    if (s.name == section) return true;
  return false;
}

std::string TIniRecord::read_string(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
  const std::string* v = find(section, key);
  return v ? *v : std::string(default_value);
}

int64_t TIniRecord::read_integer(std::string_view section, std::string_view key, int64_t default_value) const {
  int64_t value = 0;
  const std::string* v = find(section, key);
  return v && parse_int(*v, value) ? value : default_value;
}

// An existing key keeps its place and only its value changes, so rewriting a file does not shuffle
// it.
void TIniRecord::write_string(std::string_view section, std::string_view key, std::string_view value) {
  TSection* target = nullptr;
  for (TSection& s : sections_)
    if (s.name == section) target = &s;
  if (!target) {
    sections_.push_back({std::string(section), {}});
    target = &sections_.back();
  }
  // One line per value: a line break would start another key.
  std::string v(value);
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  for (auto& [k, old] : target->values) {
    if (k == key) {
      old = std::move(v);
      return;
    }
  }
  target->values.emplace_back(std::string(key), std::move(v));
}

void TIniRecord::write_integer(std::string_view section, std::string_view key, int64_t value) {
  write_string(section, key, std::to_string(value));
}

void TIniRecord::write_unix_time(std::string_view section, std::string_view key, int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  write_string(section, key, std::string_view(buffer, n));
}

int64_t TIniRecord::read_unix_time(std::string_view section, std::string_view key, int64_t default_value) const {
  const std::string* v = find(section, key);
  if (!v) return default_value;
  std::tm tm{};
  const char* end = strptime(v->c_str(), "%Y-%m-%dT%H:%M:%S%z", &tm);
  if (!end || *end != '\0') return default_value;
  // timegm reads the fields as UTC; the offset brings them back to UTC.
  const long offset = tm.tm_gmtoff;
  // The offset is taken out beforehand because timegm rewrites the struct. For
  // "2026-12-17T16:05:00+0100" the fields give 16:05 UTC, and taking off 3600 seconds gives 15:05
  // UTC.
  return static_cast<int64_t>(timegm(&tm)) - offset;
}

}  // namespace zuv
