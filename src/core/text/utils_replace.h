// Replacing many patterns in one text: every occurrence of a list of patterns
// with replacements asked from a callback, and braced keys substituted through
// a sorted key dictionary. Texts are UTF-8; positions are 0-based byte offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

// One match of a pattern.
struct TStrReplaceRecW {
  int32_t index = 0;       // position of its pattern in the list; -1 marks a dropped match
  int32_t nb_found = 0;    // which occurrence of its pattern this is, from 1
  ptrdiff_t position = 0;  // where the match starts
  std::string searched;    // the pattern
  std::string replacement;  // set by the callback
  // True after the callback: the later occurrences of the same pattern take the
  // same replacement without asking again.
  bool forall = false;
};
// Texts are UTF-8 byte strings here, so one record serves 8-bit text as well.
using TStrReplaceRecA = TStrReplaceRecW;

// Fills `replacement` of the match (and may clear `forall`).
using TStrReplaceWCallback = std::function<void(TStrReplaceRecW&)>;

// Replaces the occurrences of `patterns` in `text`. Occurrences of one pattern
// never overlap (each search starts after the previous occurrence); an empty
// pattern occurs nowhere. `ignore_case` folds the ASCII letters.
//
// single_pass: all patterns are found in the original text; where matches
// overlap, the one that starts first wins, and at the same start the pattern
// earlier in the list. Otherwise the patterns are applied one after the other,
// each to the result of the previous one (positions then refer to that text).
//
// An exception of the callback is absorbed: in one pass the matches not yet
// decided are dropped; pattern after pattern the occurrence in hand stays and
// that pattern's search ends. Either way what was decided is applied.
std::string str_replace_multi(const std::string& text, const std::vector<std::string>& patterns,
                              const TStrReplaceWCallback& callback, bool ignore_case, bool single_pass);

// Supplies the value of a key: called with the key's ordinal (its position in
// the key list), the key and the value to fill.
using TValueGetter = std::function<void(int32_t ordinal, std::string_view key, std::string& value)>;

// Replaces every occurrence of a key of `keys` in `text` with the value the
// getter gives for it; other text, unknown keys included, stays. Keys are
// matched exactly; empty keys are ignored.
std::string replace_keys(const std::string& text, const std::vector<std::string>& keys, const TValueGetter& getter);

// A list of keys kept sorted, with a map of the bytes that begin a key for a
// quick rejection. Keys are not owned: their bytes must outlive the dictionary.
class TKvDictionnary {
public:
  struct Tkeyval {
    int32_t ordinal = 0;  // entries present when add_key added it; 0 for add_keyval
    const char* key = nullptr;
    int32_t key_len = 0;
    std::string value;
    bool has_value = false;
  };

  explicit TKvDictionnary(bool case_sensitive = true) noexcept;

  // Position of the key: the entry found, or a new entry. An empty key is
  // not added (-1). A new key is compared with the others over its own length,
  // so a key that begins another one already present is taken as that one.
  ptrdiff_t add_key(const char* in_key, size_t in_key_len);
  ptrdiff_t add_keyval(const char* in_key, size_t in_key_len, std::string in_value);
  // Binary search over `cmp_len` bytes; `index` receives the entry found or the
  // position where the key would be inserted.
  bool find_key(const char* in_key, size_t cmp_len, ptrdiff_t& index) const;
  // Whether a key starts `text`; `index` receives its entry.
  bool find_repl(std::string_view text, ptrdiff_t& index) const;
  void clear() noexcept;

  const std::vector<Tkeyval>& entries() const noexcept { return items_; }
  bool case_sensitive() const noexcept { return Fcase_sensitive; }

private:
  int compare(const Tkeyval& entry, const char* key, size_t key_len, size_t n) const noexcept;
  ptrdiff_t insert(const char* in_key, size_t in_key_len, int32_t ordinal, std::string value, bool has_value);

  std::array<bool, 256> Fmap{};
  bool Fcase_sensitive = true;
  std::vector<Tkeyval> items_;
};

}  // namespace zuv
