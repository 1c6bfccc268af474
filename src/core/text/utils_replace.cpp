/*
 * Rewrites text in two ways. The multi-pattern replacement collects match records, lets the
 * callback decide them and has assemble build the result, either from one search of the original
 * text or once per pattern on the text so far. The key replacement walks the text byte by byte and
 * asks a sorted dictionary whether a key starts there. That dictionary keeps its entries ordered
 * for bisection and a table of first bytes beside them; insertion and clearing must keep the two
 * in step.
 */
#include "core/text/utils_replace.h"

#include <algorithm>
#include <exception>

#include "core/primitives/str_search.h"

namespace zuv {

namespace {

// Orders matches by position, then by the pattern's place in the list.
struct TStrReplaceCompW {
  bool operator()(const TStrReplaceRecW& a, const TStrReplaceRecW& b) const noexcept {
    if (a.position != b.position) return a.position < b.position;
    // The tie puts the earlier pattern first at a shared position, and the overlap step then drops
    // the others there.
    return a.index < b.index;
  }
};

// Calls `found(position)` for every non-overlapping occurrence, in order, until
// it returns false.
template <class Found>
void for_each_occurrence(const std::string& text, const std::string& pattern, bool ignore_case, Found found) {
  ptrdiff_t from = 1;
  for (;;) {
    // Both searches count from 1 and a result of 0 or less ends the loop, hence the shift to the
    // 0-based offset handed on.
    const ptrdiff_t at = ignore_case ? pos_text_a(pattern, text, from) : pos_a(pattern, text, from);
    if (at <= 0 || !found(at - 1)) return;
    // Going on behind the whole match keeps occurrences apart: "aa" in "aaaa" is found at 1 and 3,
    // not at 2.
    from = at + static_cast<ptrdiff_t>(pattern.size());
  }
}

// The text with every kept match (index >= 0) replaced; matches in order.
std::string assemble(const std::string& text, const std::vector<TStrReplaceRecW>& matches) {
  // The final length is summed first so that the output is allocated once. The kept matches must
  // be sorted and must not overlap, or `at - done` below would wrap around.
  size_t length = text.size();
  for (const TStrReplaceRecW& m : matches) {
    if (m.index >= 0) length = length - m.searched.size() + m.replacement.size();
  }
  std::string out;
  out.reserve(length);
  size_t done = 0;
  for (const TStrReplaceRecW& m : matches) {
    if (m.index < 0) continue;
    const auto at = static_cast<size_t>(m.position);
    out.append(text, done, at - done);
    out += m.replacement;
    done = at + m.searched.size();
  }
  out.append(text, done, std::string::npos);
  return out;
}

std::string replace_in_one_pass(const std::string& text, const std::vector<std::string>& patterns,
                                const TStrReplaceWCallback& callback, bool ignore_case) {
  std::vector<TStrReplaceRecW> matches;
  matches.reserve(32);
  for (size_t k = 0; k < patterns.size(); ++k) {
    int32_t nb_found = 0;
    for_each_occurrence(text, patterns[k], ignore_case, [&](ptrdiff_t at) {
      // Occurrences are numbered before overlaps are dropped, so the callback may see gaps in
      // nb_found.
      matches.push_back({static_cast<int32_t>(k), ++nb_found, at, patterns[k], {}, false});
      return true;
    });
  }
  if (matches.empty()) return text;
  std::sort(matches.begin(), matches.end(), TStrReplaceCompW{});

  // A kept match drops the following ones that start inside it.
  size_t kept = 0;
  for (size_t i = 1; i < matches.size(); ++i) {
    const TStrReplaceRecW& k = matches[kept];
    // With patterns "ab" and "bc" on "abc" the matches start at 0 and 1; 1 is below 0 + 2, so "bc"
    // is dropped. A dropped match does not become `kept` and so cannot drop others itself.
    if (matches[i].position < k.position + static_cast<ptrdiff_t>(k.searched.size())) {
      matches[i].index = -1;
    } else {
      kept = i;
    }
  }

  std::vector<bool> handled(matches.size(), false);
  bool failed = false;
  for (size_t i = 0; i < matches.size(); ++i) {
    TStrReplaceRecW& m = matches[i];
    // Matches already settled by an earlier forall are passed over before `failed` is looked at,
    // so they keep their replacement after an exception.
    if (m.index < 0 || handled[i]) continue;
    if (failed) {
      m.index = -1;
      continue;
    }
    handled[i] = true;
    m.forall = true;
    try {
      callback(m);
    } catch (const std::exception&) {
      failed = true;  // this match keeps what it holds; the undecided ones are dropped
      continue;
    }
    if (!m.forall) continue;
    // Dropped matches carry index -1 and so don't take part. Marking the others handled spares
    // them their own callback.
    for (size_t j = i + 1; j < matches.size(); ++j) {
      TStrReplaceRecW& later = matches[j];
      if (later.index != m.index || handled[j]) continue;
      later.replacement = m.replacement;
      later.forall = true;
      handled[j] = true;
    }
  }
  return assemble(text, matches);
}

std::string replace_pattern_after_pattern(const std::string& text, const std::vector<std::string>& patterns,
                                          const TStrReplaceWCallback& callback, bool ignore_case) {
  // Each pattern sees what the ones before it produced: replacing "a" by "b" and then "b" by "c"
  // turns "ab" into "bb" and then "cc", where a single pass gives "bc".
  std::string working = text;
  for (size_t k = 0; k < patterns.size(); ++k) {
    TStrReplaceRecW rec{static_cast<int32_t>(k), 0, -1, patterns[k], {}, false};
    std::vector<TStrReplaceRecW> matches;
    bool decided_for_all = false;
    for_each_occurrence(working, patterns[k], ignore_case, [&](ptrdiff_t at) {
      ++rec.nb_found;
      if (!decided_for_all) {
        rec.position = at;
        rec.forall = true;
        try {
          callback(rec);
        } catch (const std::exception&) {
          return false;  // this occurrence stays; the pattern's search ends
        }
        decided_for_all = rec.forall;
      }
      // The record holds the last answer, so once it was given for all, later occurrences copy it
      // and change only their position.
      TStrReplaceRecW match = rec;
      match.position = at;
      matches.push_back(std::move(match));
      return true;
    });
    // The text is rebuilt only after the search has ended, because the positions refer to the text
    // as it was searched. Matches accepted before an exception are applied too.
    if (!matches.empty()) working = assemble(working, matches);
  }
  return working;
}

inline unsigned folded(char c, bool fold) {
  const unsigned u = static_cast<unsigned char>(c);
  // The unsigned subtraction tests both ends of the range at once: a byte below 'a' wraps to a
  // large number and stays as it is. Bytes of multi-byte characters are not touched.
  return fold && u - 'a' <= 25u ? u - 32u : u;
}

// Binary search of the sorted entries; `order(entry)` is below 0 when the
// entry sorts before the key. True with `index` at the match, otherwise false
// with `index` where the key would be inserted.
template <class Order>
bool bisect(const std::vector<TKvDictionnary::Tkeyval>& items, Order order, ptrdiff_t& index) {
  ptrdiff_t low = 0;
  ptrdiff_t high = static_cast<ptrdiff_t>(items.size()) - 1;
  while (low <= high) {
    const ptrdiff_t middle = (low + high) / 2;
    const int c = order(items[static_cast<size_t>(middle)]);
    if (c == 0) {
      index = middle;
      return true;
    }
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // Everything before `low` sorts below the key. For "d" among "a", "c", "e" the search passes
  // "c", then turns back at "e" and leaves 2, the place to insert.
  index = low;
  return false;
}

}  // namespace

std::string str_replace_multi(const std::string& text, const std::vector<std::string>& patterns,
                              const TStrReplaceWCallback& callback, bool ignore_case, bool single_pass) {
  return single_pass ? replace_in_one_pass(text, patterns, callback, ignore_case)
                     : replace_pattern_after_pattern(text, patterns, callback, ignore_case);
}

std::string replace_keys(const std::string& text, const std::vector<std::string>& keys, const TValueGetter& getter) {
  TKvDictionnary dictionary;
  // The dictionary stores pointers into `keys`, which outlives it here.
  for (const std::string& key : keys) dictionary.add_key(key.data(), key.size());
  std::string out;
  out.reserve(text.size() + 128);
  const std::string_view rest(text);
  for (size_t i = 0; i < text.size();) {
    ptrdiff_t index = -1;
    if (dictionary.find_repl(rest.substr(i), index)) {
      const TKvDictionnary::Tkeyval& entry = dictionary.entries()[static_cast<size_t>(index)];
      if (entry.has_value) {
        out += entry.value;
      } else {
        std::string value;
        getter(entry.ordinal, std::string_view(entry.key, static_cast<size_t>(entry.key_len)), value);
        out += value;
      }
      // Empty keys are not added, so this moves on by at least one byte. Values go to `out` alone
      // and are not searched for keys again.
      i += static_cast<size_t>(entry.key_len);
    } else {
      out += text[i++];
    }
  }
  return out;
}

TKvDictionnary::TKvDictionnary(bool case_sensitive) noexcept : Fcase_sensitive(case_sensitive) {}

// The entry's key against `key` over n bytes; bytes past either key count as 0.
int TKvDictionnary::compare(const Tkeyval& entry, const char* key, size_t key_len, size_t n) const noexcept {
  const bool fold = !Fcase_sensitive;
  const auto entry_len = static_cast<size_t>(entry.key_len);
  for (size_t i = 0; i < n; ++i) {
    // Zero stands for the missing bytes, so a shorter text sorts before a longer key: entry "abc"
    // against "ab" over 3 bytes gives 'c' - 0, above zero.
    const unsigned a = i < entry_len ? folded(entry.key[i], fold) : 0;
    const unsigned b = i < key_len ? folded(key[i], fold) : 0;
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    if (i >= entry_len && i >= key_len) return 0;
  }
  return 0;
}

bool TKvDictionnary::find_key(const char* in_key, size_t cmp_len, ptrdiff_t& index) const {
  return bisect(items_, [&](const Tkeyval& entry) { return compare(entry, in_key, cmp_len, cmp_len); }, index);
}

ptrdiff_t TKvDictionnary::insert(const char* in_key, size_t in_key_len, int32_t ordinal, std::string value,
                                 bool has_value) {
  if (in_key_len == 0) return -1;
  ptrdiff_t index = 0;
  // A key already there keeps its entry and value; the new value is discarded.
  if (find_key(in_key, in_key_len, index)) return index;
  // The byte is stored in the key's own case, which is why find_repl looks up both cases when case
  // is ignored.
  Fmap[static_cast<unsigned char>(in_key[0])] = true;
  Tkeyval entry{ordinal, in_key, static_cast<int32_t>(in_key_len), std::move(value), has_value};
  // Inserting moves the later entries up, so positions returned earlier may no longer hold.
  items_.insert(items_.begin() + index, std::move(entry));
  return index;
}

ptrdiff_t TKvDictionnary::add_key(const char* in_key, size_t in_key_len) {
  // The count is taken before the insertion and stays with the entry however sorting moves it.
  return insert(in_key, in_key_len, static_cast<int32_t>(items_.size()), {}, false);
}

ptrdiff_t TKvDictionnary::add_keyval(const char* in_key, size_t in_key_len, std::string in_value) {
  return insert(in_key, in_key_len, 0, std::move(in_value), true);
}

bool TKvDictionnary::find_repl(std::string_view text, ptrdiff_t& index) const {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  if (!Fmap[first]) {
    if (Fcase_sensitive) return false;
    // Only letters have a second case to try; without this test '@' would be paired with '`',
    // which also differs by 0x20.
    const bool letter = (first | 0x20u) - 'a' <= 25u;
    if (!letter || !Fmap[first ^ 0x20u]) return false;
  }
  // Each entry is compared over its own length: a key that begins the text.
  const auto order = [&](const Tkeyval& entry) {
    return compare(entry, text.data(), text.size(), static_cast<size_t>(entry.key_len));
  };
  // bisect writes its index on a miss as well; the local variable leaves the caller's index alone
  // then.
  ptrdiff_t found = 0;
  if (!bisect(items_, order, found)) return false;
  index = found;
  return true;
}

void TKvDictionnary::clear() noexcept {
  // Both go together: a byte left in the map would only cost searches, but a byte missing for a
  // live entry would hide its key.
  items_.clear();
  Fmap.fill(false);
}

}  // namespace zuv
