/*
 * Translates liblzma result codes into names and texts, and names back into codes. Both directions
 * rest on order: the table and the word list hold the codes from 0 upward without gaps, so an
 * index into either is the code itself.
 */
#include "core/zuv/install/libxz_utils.h"

#include <array>
#include <cctype>

#include "core/text/format.h"

namespace zuv {

namespace {

struct TCodeNames {
  const char* name;
  const char* text;
};

// The position is the code, so the entries must keep the order of lzma_ret. Codes past the last
// entry, such as LZMA_SEEK_NEEDED, count as unknown.
constexpr std::array<TCodeNames, 12> kCodes{{
    {"LZMA_OK", "Operation completed successfully"},
    {"LZMA_STREAM_END", "End of stream was reached"},
    {"LZMA_NO_CHECK", "Input stream has no integrity check"},
    {"LZMA_UNSUPPORTED_CHECK", "Cannot calculate the integrity check"},
    {"LZMA_GET_CHECK", "Integrity check type is now available"},
    {"LZMA_MEM_ERROR", "Cannot allocate memory"},
    {"LZMA_MEMLIMIT_ERROR", "Memory usage limit was reached"},
    {"LZMA_FORMAT_ERROR", "File format not recognized"},
    {"LZMA_OPTIONS_ERROR", "Invalid or unsupported options"},
    {"LZMA_DATA_ERROR", "Data is corrupt"},
    {"LZMA_BUF_ERROR", "No progress is possible"},
    {"LZMA_PROG_ERROR", "Programming error"},
}};

// The same order again. Each word ends with a blank, the last one too, because from_name searches
// for the word with a blank after it.
constexpr std::string_view kWords =
    "OK STREAM_END NO_CHECK UNSUPPORTED_CHECK GET_CHECK MEM_ERROR MEMLIMIT_ERROR FORMAT_ERROR OPTIONS_ERROR "
    "DATA_ERROR BUF_ERROR PROG_ERROR ";

bool known(int32_t code) { return code >= 0 && code < static_cast<int32_t>(kCodes.size()); }

}  // namespace

std::string lzma_ret_helper::name(int32_t code) {
  return known(code) ? kCodes[static_cast<size_t>(code)].name : std::to_string(code);
}

std::string lzma_ret_helper::text(int32_t code) {
  return known(code) ? std::string(kCodes[static_cast<size_t>(code)].text)
                     : zuv::format("Unknown LZMA error code (%d)", code);
}

bool lzma_ret_helper::from_name(std::string_view name, int32_t& value) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  std::string word;
  for (char c : name) word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word.starts_with("LZMA_")) word.erase(0, 5);
  word += ' ';
  const size_t at = kWords.find(word);
  // The match must start a word: "CHECK " is found inside "NO_CHECK ", but the character before it
  // is an underscore, so it is refused. An empty name fails in the same way.
  if (at == std::string_view::npos || (at > 0 && kWords[at - 1] != ' ')) return false;
  int32_t index = 0;
  // The blanks before the match are the words before it, and thus the code: five precede
  // "MEM_ERROR", which gives 5.
  for (size_t i = 0; i < at; ++i) index += kWords[i] == ' ' ? 1 : 0;
  value = index;
  return true;
}

bool lzma_ret_helper::from_name(std::string_view name, lzma_ret& value) {
  // Goes through an integer so that value is assigned just when a name was recognised.
  int32_t code = static_cast<int32_t>(value);
  if (!from_name(name, code)) return false;
  value = static_cast<lzma_ret>(code);
  return true;
}

}  // namespace zuv
