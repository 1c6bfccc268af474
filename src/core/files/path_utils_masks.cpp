/*
 * Matches file names against wildcard masks and keeps a hashed set of paths without duplicates. A
 * mask text goes through prepare, which compiles it to a TMask token list or to an escaped PCRE2
 * expression that match then runs; an empty mask or "*" skips compilation and accepts every name.
 * TMask compares whole characters decoded by next_char, while the PCRE2 matcher holds two compiled
 * forms and picks one by the encoding of mask and name. The path set is independent of the masks:
 * add hashes a key, selects a bucket and inserts in hash order.
 */
#include "core/files/path_utils_masks.h"

// Has to precede the pcre2.h include: it maps the generic pcre2 names to the 8-bit library, whose
// code units are the bytes of a std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include "core/crypto/strings_hash.h"
#include "core/text/format.h"
#include "core/files/path_platform.h"

namespace zuv {

namespace {

// The next character of a UTF-8 text; a byte that starts no valid sequence
// stands for itself, so that any name can be matched.
char32_t next_char(std::string_view s, size_t& pos) {
  char32_t cp;
  size_t length;
  // Consuming one byte keeps the callers' loops advancing. pos must be below s.size(), since the
  // byte is read unchecked.
  if (!decode_utf8_at(s, pos, cp, length)) return static_cast<unsigned char>(s[pos++]);
  pos += length;
  return cp;
}

char32_t fold(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// pos is a zero-based byte offset, reported one-based: in "[a-]" the "]" at offset 3 gives
// position 4.
[[noreturn]] void invalid_mask(std::string_view mask, size_t pos) {
  throw EMaskException(zuv::format("'%s' is an invalid mask at (%d)", mask, static_cast<int64_t>(pos + 1)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TMask

TMask::TMask(std::string_view mask) {
  size_t pos = 0;
  while (pos < mask.size()) {
    const size_t start = pos;
    const char32_t c = next_char(mask, pos);
    TToken t;
    t.kind = ETokenKind::literal;
    if (c == '*') {
      // Runs of "*" are one run.
      if (!tokens_.empty() && tokens_.back().kind == ETokenKind::any_run) continue;
      t.kind = ETokenKind::any_run;
    } else if (c == '?') {
      t.kind = ETokenKind::any_char;
    } else if (c == '[') {
      t.kind = ETokenKind::set;
      // Only directly after "[" does "!" negate; in "[a!]" it is an ordinary member.
      if (pos < mask.size() && mask[pos] == '!') {
        t.negated = true;
        ++pos;
      }
      bool closed = false;
      while (pos < mask.size()) {
        // Tested before a member is read, so "]" cannot belong to a set: "[]" closes an empty one
        // and is rejected below.
        if (mask[pos] == ']') {
          ++pos;
          closed = true;
          break;
        }
        // Both ends keep their case, as token_matches needs them raw and folded. A "-" read as the
        // low end is literal, as in "[-a]".
        const char32_t low = next_char(mask, pos);
        char32_t high = low;
        if (pos < mask.size() && mask[pos] == '-') {
          ++pos;
          if (pos >= mask.size() || mask[pos] == ']') invalid_mask(mask, pos);
          high = next_char(mask, pos);
        }
        t.ranges.push_back({low, high});
      }
      // Here the error points at the opening bracket: "ab[c" is reported at position 3.
      if (!closed || t.ranges.empty()) invalid_mask(mask, start);
    } else {
      t.ch = fold(c);
    }
    tokens_.push_back(std::move(t));
  }
}

bool TMask::token_matches(const TToken& t, char32_t c) const {
  switch (t.kind) {
    case ETokenKind::literal:
      return fold(c) == t.ch;
    case ETokenKind::any_char:
      return true;
    case ETokenKind::set: {
      const char32_t f = fold(c);
      bool in = false;
      for (const TRange& r : t.ranges) {
        // The folded test lets 'B' match "[a-c]". The raw test is still needed for ranges that run
        // past the letters: in "[A-_]" folding gives 97 to 95, an empty range, yet '^' (94) lies
        // within the raw 65 to 95.
        if ((c >= r.low && c <= r.high) || (f >= fold(r.low) && f <= fold(r.high))) {
          in = true;
          break;
        }
      }
      return in != t.negated;
    }
    // Matches consumes runs itself and never passes one here.
    case ETokenKind::any_run:
      break;
  }
  return false;
}

bool TMask::Matches(std::string_view name) const {
  // Greedy match with one back-tracking point: the last "*" met.
  size_t ti = 0, pos = 0;
  // SIZE_MAX means no "*" has been met. Remembering only the last one is enough, because a later
  // run can absorb whatever an earlier one would have taken by growing.
  size_t star_ti = SIZE_MAX, star_pos = 0;
  while (pos < name.size() || ti < tokens_.size()) {
    if (ti < tokens_.size()) {
      const TToken& t = tokens_[ti];
      // Handled before the name is checked for its end, so a trailing "*" can match an empty run.
      if (t.kind == ETokenKind::any_run) {
        star_ti = ti++;
        star_pos = pos;
        continue;
      }
      if (pos < name.size()) {
        size_t next = pos;
        const char32_t c = next_char(name, next);
        if (token_matches(t, c)) {
          ++ti;
          pos = next;
          continue;
        }
      }
    }
    // Reached on a mismatch, or when either the tokens or the name ran out first. Without a run to
    // extend, or with one that already reaches the end of the name, no match is left to try.
    if (star_ti == SIZE_MAX || star_pos >= name.size()) return false;
    next_char(name, star_pos);  // the run takes one more character
    // Retries the tokens after the "*". For "*ab" on "aab", 'b' fails at offset 1, the run grows
    // to one character, and "ab" then matches from offset 1.
    ti = star_ti + 1;
    pos = star_pos;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Wildcard matchers

TMaskFileMatcher::TMaskFileMatcher(std::string_view amask) { prepare(amask); }

bool TMaskFileMatcher::prepare(std::string_view amask) {
  // A new object given "" returns here too; the member defaults already describe a mask that
  // matches everything.
  if (amask == mask_) return true;
  matcher_.reset();
  mask_ = std::string(amask);
  match_all_ = mask_.empty() || mask_ == "*";
  if (!match_all_) matcher_ = std::make_unique<TMask>(mask_);
  return true;
}

// match_all_ must be tested first, since no matcher exists while it is set.
bool TMaskFileMatcher::match(std::string_view name) const { return match_all_ || matcher_->Matches(name); }

TMaskFilesMatcher::TMaskFilesMatcher(const std::vector<std::string>& amasks) { prepare(amasks); }

bool TMaskFilesMatcher::prepare(const std::vector<std::string>& amasks) {
  matchers_.clear();
  masks_ = amasks;
  // One catch-all mask makes the others irrelevant, so none is compiled and a malformed set among
  // them raises nothing.
  match_all_ = std::any_of(masks_.begin(), masks_.end(), [](const std::string& m) { return m.empty() || m == "*"; });
  if (!match_all_) {
    matchers_.reserve(masks_.size());
    for (const std::string& m : masks_) matchers_.emplace_back(m);
  }
  return true;
}

std::string TMaskFilesMatcher::mask() const {
  std::string joined;
  for (size_t i = 0; i < masks_.size(); ++i) {
    if (i) joined += ';';
    joined += masks_[i];
  }
  return joined;
}

bool TMaskFilesMatcher::match(std::string_view name) const {
  if (match_all_) return true;
  return std::any_of(matchers_.begin(), matchers_.end(), [name](const TMask& m) { return m.Matches(name); });
}

// ---------------------------------------------------------------------------
// Regular-expression matcher

std::string mask_to_regex(std::string_view mask) {
  std::string rx = "^";
  for (char c : mask) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '*') {
      rx += ".*";
    } else if (c == '?') {
      rx += '.';
    } else {
      // A backslash before any other ASCII character that is no letter or
      // digit makes it literal; bytes of multi-byte characters stay whole.
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      // For example "a.b?*" becomes "^a\.b..*$". Brackets and parentheses are escaped as well, so
      // the expression has no sets or capture groups.
      if (b < 0x80 && !alnum) rx += '\\';
      rx += c;
    }
  }
  rx += '$';
  return rx;
}

// The expression twice: in UTF mode, where "." takes one character of a name,
// and byte by byte for names that are not valid UTF-8.
struct TMaskPcreFileMatcher::TCompiled {
  pcre2_code* utf = nullptr;
  pcre2_code* bytes = nullptr;
  pcre2_match_data* data = nullptr;
  ~TCompiled() {
    if (data) pcre2_match_data_free(data);
    if (bytes) pcre2_code_free(bytes);
    if (utf) pcre2_code_free(utf);
  }
};

namespace {

// The compiled expression, or nullptr when it does not compile.
pcre2_code* compile_expression(const std::string& rx, uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rx.data()), rx.size(), PCRE2_ANCHORED | options, &error, &offset, nullptr);
  if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves where JIT is missing
  return code;
}

}  // namespace

TMaskPcreFileMatcher::TMaskPcreFileMatcher(std::string_view amask) { prepare(amask); }

// Defined here because unique_ptr needs the complete TCompiled to delete it.
TMaskPcreFileMatcher::~TMaskPcreFileMatcher() = default;

bool TMaskPcreFileMatcher::prepare(std::string_view amask) {
  // (A mask whose expression did not compile is compiled again.)
  if (amask != mask_ || (!match_all_ && !regex_)) {
    regex_.reset();
    expression_.clear();
    mask_ = std::string(amask);
    match_all_ = mask_.empty() || mask_ == "*";
    if (!match_all_) {
      const std::string rx = mask_to_regex(mask_);
      auto compiled = std::make_unique<TCompiled>();
      // A mask that is no valid UTF-8 compiles byte by byte only; one that
      // does not compile at all matches nothing.
      compiled->utf = compile_expression(rx, PCRE2_UTF);
      compiled->bytes = compile_expression(rx, 0);
      expression_ = rx;
      // The byte form is mandatory because match falls back to it; the UTF form may be null.
      if (compiled->bytes) {
        // One block serves both forms, as they come from the same expression and have the same
        // group count.
        compiled->data = pcre2_match_data_create_from_pattern(compiled->bytes, nullptr);
        regex_ = std::move(compiled);
      }
    }
  }
  // Tells only whether the mask is non-empty, not whether it compiled.
  return !amask.empty();
}

bool TMaskPcreFileMatcher::match(std::string_view name) const {
  if (match_all_) return true;
  if (!regex_) return false;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(name.data());
  // Starting with a UTF-8 error code sends a mask without a UTF form straight to the byte form.
  int rc = PCRE2_ERROR_UTF8_ERR1;
  if (regex_->utf) rc = pcre2_match(regex_->utf, subject, name.size(), 0, 0, regex_->data, nullptr);
  // The codes are negative and descend from ERR1 to ERR21, hence the reversed bounds. An ordinary
  // no-match lies outside them and is final.
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)
    rc = pcre2_match(regex_->bytes, subject, name.size(), 0, 0, regex_->data, nullptr);
  return rc >= 0;
}

// The choice also changes how "[" is treated: "[a" raises EMaskException as a wildcard mask but
// matches that literal text with use_pcre.
std::shared_ptr<IMaskMatcher> create_mask_matcher(std::string_view mask, bool use_pcre) {
  if (use_pcre) return std::make_shared<TMaskPcreFileMatcher>(mask);
  return std::make_shared<TMaskFileMatcher>(mask);
}

std::shared_ptr<IMaskMatcher> create_masks_matcher(const std::vector<std::string>& masks) {
  return std::make_shared<TMaskFilesMatcher>(masks);
}

// ---------------------------------------------------------------------------
// TDupeCheckList

TDupeCheckList::TDupeCheckList(uint32_t size) : buckets_(std::max<uint32_t>(size, 256)) {}

// An override must give equal keys equal hashes, because add looks for duplicates only among
// entries with the same hash.
uint32_t TDupeCheckList::hash(std::string_view key) const { return murmur2_hash(key, 0); }

bool TDupeCheckList::add(std::string_view key) {
  const uint32_t h = hash(key);
  // With 256 buckets a hash of 1000 lands in bucket 232. Buckets are allocated on first use, so a
  // null one is simply empty.
  auto& bucket = buckets_[h % buckets_.size()];
  if (!bucket) bucket = std::make_unique<std::vector<TPathStorage>>();
  auto& list = *bucket;
  // Finds the first entry whose hash is not below h. Entries with equal hashes are adjacent, so
  // the scan that follows sees each candidate and compares full keys to tell collisions from
  // duplicates.
  auto it = std::lower_bound(list.begin(), list.end(), h,
                             [](const TPathStorage& e, uint32_t value) { return e.hash < value; });
  for (auto same = it; same != list.end() && same->hash == h; ++same)
    if (same->key == key) return false;
  // Inserting at the lower bound keeps the bucket sorted, which the next search relies on.
  list.insert(it, TPathStorage{count_, h, std::string(key)});
  ++count_;
  return true;
}

void TDupeCheckList::Clear() {
  // The bucket array keeps its size, so the modulo in add stays valid after clearing.
  for (auto& bucket : buckets_) bucket.reset();
  count_ = 0;
}

// The order follows bucket and hash, not the order of insertion.
std::vector<std::string> TDupeCheckList::getlist() const {
  std::vector<std::string> list;
  list.reserve(static_cast<size_t>(count_));
  for (const auto& bucket : buckets_)
    if (bucket)
      for (const TPathStorage& e : *bucket) list.push_back(e.key);
  return list;
}

}  // namespace zuv
