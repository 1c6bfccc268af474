// Operations of 8-bit byte strings and integer parsing.
//
// A byte string is a std::string holding bytes with no code page of their own.
// The system's 8-bit code page is UTF-8 on this platform, so converting a byte
// string to text and back is the identity, and "system code page" below
// means UTF-8.
//
// Positions are 0-based byte indexes. Searches and comparisons said to work
// on the zero-terminated text stop at the first zero byte inside the string
// (they see s.c_str()); those over the full length look at every byte. All
// searches run on the search primitives of core/primitives/str_search.h.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"

namespace zuv {

// A byte index outside the string, or a case conversion that does not fit.
class ERawByteStringError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

enum class ESplitOpt : uint8_t {
  include_empty,        // keep empty parts
  include_split_chars,  // a part keeps the separator byte that ended it
  trim_result,          // parts lose their leading and trailing bytes <= 32
};

// A set of ESplitOpt.
class ESplitOpts {
public:
  constexpr ESplitOpts() noexcept = default;
  constexpr ESplitOpts(std::initializer_list<ESplitOpt> options) noexcept {
    for (ESplitOpt o : options) bits_ |= bit(o);
  }
  constexpr bool contains(ESplitOpt o) const noexcept { return (bits_ & bit(o)) != 0; }

private:
  static constexpr uint8_t bit(ESplitOpt o) noexcept { return static_cast<uint8_t>(1u << static_cast<unsigned>(o)); }
  uint8_t bits_ = 0;
};

// The operations of a byte string; each takes the string as its first argument.
struct TRawByteStringHelper {
  // --- Tests, searches and comparisons

  // False when `sub` is empty or longer than `s`; else whether the
  // zero-terminated text of `s` begins (ends) with that of `sub`. `ignore_case`
  // folds the ASCII letters.
  static bool StartWith(const std::string& s, const std::string& sub, bool ignore_case = false);
  static bool EndWith(const std::string& s, const std::string& sub, bool ignore_case = false);

  // False for an empty `Substring`. With `explicit_length` the full lengths are
  // searched; without, the zero-terminated texts. `zb_index` receives the
  // 0-based position when found.
  static bool Contains(const std::string& s, const std::string& Substring, bool ignore_case = false,
                       bool explicit_length = false);
  static bool Contains(const std::string& s, const std::string& Substring, ptrdiff_t& zb_index,
                       bool ignore_case = false, bool explicit_length = false);
  // Contains with the roles exchanged: whether `aString` contains `s`.
  static bool ContainedBy(const std::string& s, const std::string& aString, bool ignore_case = false,
                          bool explicit_length = false);
  static bool ContainedBy(const std::string& s, const std::string& aString, ptrdiff_t& zb_index,
                          bool ignore_case = false, bool explicit_length = false);

  // Position of the first `c` at or after `index` over the full length, -1
  // when absent or `index` is negative.
  static ptrdiff_t IndexOf(const std::string& s, char c, ptrdiff_t index = 0);
  // Position of the first `sub` at or after `index` in the zero-terminated
  // text, -1 when absent, when `sub` is empty or `index` is outside the string.
  static ptrdiff_t IndexOf(const std::string& s, const std::string& sub, ptrdiff_t index = 0);
  // Position of the first byte of `charset` at or after `index`, -1 when none
  // or `index` is negative or past the last byte.
  static ptrdiff_t IndexOfAny(const std::string& s, const std::string& charset, ptrdiff_t index = 0);

  // Whether the zero-terminated texts are equal.
  static bool Same(const std::string& s, const std::string& comparand, bool ignore_case = false);
  // Whether some entry of `list` is Same as `s`; `index` receives the first.
  static bool AnyOf(const std::string& s, std::span<const std::string> list, bool ignore_case = false);
  static bool AnyOf(const std::string& s, std::span<const std::string> list, ptrdiff_t& index,
                    bool ignore_case = false);
  // False when `items` or `s` is empty; otherwise compares every entry and
  // reports the last equal one in `index` (left alone when none is).
  static bool FindInArray(const std::string& s, std::span<const std::string> items, ptrdiff_t& index,
                          bool ignore_case = false);

  // Last or first byte; 0 for the empty string.
  static char LastAnsichar(const std::string& s) noexcept;
  static char FirstAnsiChar(const std::string& s) noexcept;

  // --- Building and cutting

  // Parts of `s` between bytes of `split_chars`. Empty parts are skipped
  // (and not counted) unless `include_empty`. At most `max_split` parts are
  // cut; the rest of the string after them, when there is one, is added as
  // the last part.
  static std::vector<std::string> Split(const std::string& s, const std::string& split_chars, ESplitOpts so = {},
                                        int max_split = INT_MAX);
  // The entries joined with `separator` between neighbours.
  static std::string Join(std::span<const std::string> table, const std::string& separator);

  // Bytes from `start_index` to the end, or `count` of them (fewer at the end).
  static std::string SubString(const std::string& s, ptrdiff_t start_index);
  static std::string SubString(const std::string& s, ptrdiff_t start_index, ptrdiff_t count);
  // `s` itself when `c` is absent. Otherwise, with p = position of the first
  // `c` + `offset`: the first p bytes (right false), or the bytes from p - 1
  // (at least 0) to the end (right true).
  static std::string SubString(const std::string& s, char c, bool right, ptrdiff_t offset);
  // The bytes strictly between the first `start_quote` and the first
  // `end_quote` after it; empty when either is missing (or is the zero byte).
  static std::string Extract(const std::string& s, char start_quote, char end_quote);
  // left = the first `zb_index` bytes, right = the bytes from
  // `zb_index` + `skip_chars`; `do_trimming` trims both.
  static void Separate(const std::string& s, ptrdiff_t zb_index, std::string& left, std::string& right,
                       ptrdiff_t skip_chars = 1, bool do_trimming = false);
  // Cuts `s` at the first `separator`: name before it, value after it. Without
  // a separator: false, an empty name and the whole string as value.
  static bool GetNameValue(const std::string& s, char separator, std::string& name, std::string& value,
                           bool do_trimming = false);
  // The same at the first occurrence of `separators` as a whole; the value
  // starts after the whole separator text.
  static bool GetNameValue(const std::string& s, const std::string& separators, std::string& name,
                           std::string& value, bool do_trimming = false);

  // Without leading and trailing bytes of value 32 or less.
  static std::string Trim(const std::string& s);
  // Without the leading run of `c`.
  static std::string TrimLeft(const std::string& s, char c);
  // `s`, with `c` appended unless it is already the last byte.
  static std::string EnsureEndWith(const std::string& s, char c);
  static std::string AddBytes(const std::string& s, std::span<const uint8_t> b);

  // Case mapping of the characters (towlower / towupper of the current C
  // locale) of UTF-8 text; bytes that are no UTF-8 stay as they are. A result
  // longer than `s` raises ERawByteStringError.
  static std::string tolower(const std::string& s);
  static std::string toupper(const std::string& s);
  // 'A'..'Z' to 'a'..'z' (or the other way) only, up to the first zero byte.
  static std::string toLowerInvariant(const std::string& s);
  static std::string toUpperInvariant(const std::string& s);

  // --- Conversions

  // parse_int_a of the string, low 32 bits.
  static int32_t ToInt(const std::string& s);
  // The parsed value when the byte after the parsed text is 32 or less (a
  // blank or the end), else `aDefault`.
  static int32_t ToInt(const std::string& s, int32_t aDefault);
  static int64_t ToInt64(const std::string& s);
  static int64_t ToInt64(const std::string& s, int64_t aDefault);
  // As ToInt64; with `hex` the string is read as hexadecimal ("$" is put in
  // front unless it starts with "$" or "0x" in either case).
  static int64_t ToNativeInt(const std::string& s, bool hex = false);
  static int64_t ToNativeInt(const std::string& s, int64_t aDefault, bool hex);
  static int64_t ToNativeInt(const std::string& s, int hex) = delete;  // say which one is meant
  // value = the parsed low 32 bits; true when the byte after the parsed text is
  // 32 or less.
  static bool TryInt(const std::string& s, int32_t& value);

  // `s` becomes the UTF-8 bytes of `src` (the system code page is UTF-8 too).
  static void FromUnicode(std::string& s, std::u16string_view src, bool UTF8 = true);
  static std::vector<uint8_t> ToBytes(const std::string& s, bool with_zero_term = false);
  static void FromBytes(std::string& s, std::span<const uint8_t> Buff);

  // Address of, or byte at, a 0-based index; an index outside the string
  // raises ERawByteStringError.
  static char* getansichar_ptr(std::string& s, ptrdiff_t index);
  static const char* getansichar_ptr(const std::string& s, ptrdiff_t index);
  static char getansichar(const std::string& s, ptrdiff_t index);
  static void setansichar(std::string& s, ptrdiff_t index, char Value);
};

// Integer parsing of zero-terminated text (bytes or UTF-16 units): blanks
// (32) are skipped, then any run of "+" and "-" (each "-" flips the sign), then
// "$" or "0x"/"0X" for hexadecimal digits, else decimal digits. A value beyond
// the 64-bit range gives the largest (smallest) value. `end` receives the first
// unread character, or `text` when no digit was read; blanks alone up to the
// end leave it after the blanks. Null gives 0.
int64_t parse_int_a(const char* text, const char** end = nullptr) noexcept;
int64_t parse_int_w(const char16_t* text, const char16_t** end = nullptr) noexcept;

// Byte order of two byte strings over their full lengths: the difference of the
// first differing bytes, else the difference of the lengths.
int compare_str_rbs(std::string_view a, std::string_view b) noexcept;
// The same with 'a'..'z' folded to 'A'..'Z' first.
int compare_text_rbs(std::string_view a, std::string_view b) noexcept;

// The bytes with 'a'..'z' made upper case ('A'..'Z' lower case) over the full
// length, zero bytes included; every other byte stays.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// UTF-8 text in lower case by the root locale's rules (every Unicode letter,
// whatever the user's locale is); bytes that are no UTF-8 become U+FFFD.
std::string lower_invariant(std::string_view s);

// A UTF-8 name as a file system that ignores case (FAT, exFAT, SMB shares)
// compares it: the case of each character folded on its own
// (text_services()->fold_case; "Straße" stays, and is not "STRASSE").
std::string name_ignoring_case(std::string_view name);
// Whether two names are one name to such a file system.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// The text between two `quote` characters, each `quote` inside it doubled
// ("it's" → "'it''s'").
std::string quoted_str(std::string_view text, char quote = '\'');

}  // namespace zuv
