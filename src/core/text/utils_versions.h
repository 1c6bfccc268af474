// Version comparison, text arrays used as sets, and name/value splitting.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zuv {

// Orders two version texts: negative when `a` is older, 0 when equal, positive
// when newer. Both are cut at blanks, TAB, CR, LF and . , : / _ - (empty parts
// dropped) and compared part by part, a missing part counting as "0". Parts
// that both read as integers (decimal, or hexadecimal after "$" or "0x")
// compare as numbers, others as text with ASCII case folded. Pre-release words
// count as numbers: "private" -5 < "alpha" -4 < "beta" -3 < "rc" 0 < "release" 1,
// as do the beginnings of those words that are found at the same place of
// "privatealphabetarcrelease" ("pr", "al", "be", "re").
int compare_versions(const std::string& a, const std::string& b);
// The number text that stands for a pre-release word, else the part itself.
std::string version_word_value(const std::string& part);

// Finds `text` among the entries (compared as zero-terminated texts, exactly
// or with ASCII case folded). False for an empty array, `index` then left
// alone; otherwise `index` is the first equal entry, or -1.
bool find_in_string_array(const std::string& text, const std::vector<std::string>& array, ptrdiff_t& index,
                          bool case_sensitive = true);
bool string_in_array(const std::string& text, const std::vector<std::string>& array, bool case_sensitive = true);
// True when the text was found and its entry removed.
bool remove_from_string_array(const std::string& text, std::vector<std::string>& array, bool case_sensitive = true);
// True when the text was not there and has been appended.
bool add_unique_to_string_array(const std::string& text, std::vector<std::string>& array,
                                bool case_sensitive = true);

// Cuts "name<separator>value". True when the separator occurs after the first
// character: the name is the text before it without blanks around, the value
// everything after it. Otherwise false, an empty name and the whole text as
// value. `unquote` trims the value and, when it is enclosed in double quotes,
// removes them and turns each doubled quote inside into one.
bool split_name_value(const std::string& text, std::string& name, std::string& value, char separator = '=',
                      bool unquote = false);

}  // namespace zuv
