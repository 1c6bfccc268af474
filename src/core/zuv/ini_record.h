// A small INI file: "[section]" lines and "key=value" lines below them, read
// whole and written whole (through TAtomicFileWriter). Keys and sections keep
// their case and their order; a value set again replaces the earlier one.
// Used for the update search's check record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

class TIniRecord {
public:
  // Reads `path`; false (and an empty record) when it cannot be read.
  bool load(const std::string& path);
  // Writes the record to `path` in place of the old file; raises EOSError
  // when it cannot.
  void save(const std::string& path, bool force_directories = false) const;
  void parse(std::string_view text);
  std::string text() const;

  bool has_section(std::string_view section) const;
  std::string read_string(std::string_view section, std::string_view key, std::string_view default_value) const;
  // The default when the key is missing or its value is not a decimal number.
  int64_t read_integer(std::string_view section, std::string_view key, int64_t default_value) const;
  void write_string(std::string_view section, std::string_view key, std::string_view value);
  void write_integer(std::string_view section, std::string_view key, int64_t value);
  // A moment written as local ISO 8601 time with its offset
  // ("2026-12-17T16:05:00+0100"); read back to Unix seconds, the default when
  // the value is missing or not such a text.
  void write_unix_time(std::string_view section, std::string_view key, int64_t unix_seconds);
  int64_t read_unix_time(std::string_view section, std::string_view key, int64_t default_value) const;

private:
  struct TSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const std::string* find(std::string_view section, std::string_view key) const;
  std::vector<TSection> sections_;
};

}  // namespace zuv
