// Format arguments beyond the call that built them: owned copies, labelled
// dumps, safe formatting with a fallback that never fails on a mismatch, and
// padding of a text to a column width.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"

namespace zuv {

class TStream;

// A format argument that owns the texts and the variant it refers to.
// Addresses (Pointer, Tobject, TClass) are kept as they are, an Interface as
// a counted reference. Copies are deep; moves keep the argument valid.
class TOwnedVarRec {
public:
  TOwnedVarRec() = default;  // Integer 0
  explicit TOwnedVarRec(const TVarRec& source);
  TOwnedVarRec(const TOwnedVarRec& other) : TOwnedVarRec(other.arg_) {}
  TOwnedVarRec& operator=(const TOwnedVarRec& other);
  TOwnedVarRec(TOwnedVarRec&&) noexcept = default;
  TOwnedVarRec& operator=(TOwnedVarRec&&) noexcept = default;

  const TVarRec& arg() const { return arg_; }
  uint8_t kind() const { return varrec_kind(arg_); }

  // Releases what the copy owns and zeroes the value; the kind stays.
  void clear();

  // An argument read back from a stream: `arg` refers to texts held in
  // `text`/`wide_text`/`variant`, addresses are bare numbers.
  struct TStorage {
    std::string text;
    std::u16string wide_text;
    TVariantValue variant;
  };
  static TOwnedVarRec adopt(TVarRec arg, std::unique_ptr<TStorage> storage);

private:
  TVarRec arg_{std::in_place_index<vtInteger>, 0};
  std::unique_ptr<TStorage> storage_;  // on the heap, so moves keep arg_'s views valid
};

// An owned argument list.
class TVarRecArray {
public:
  TVarRecArray() = default;
  explicit TVarRecArray(std::span<const TVarRec> source);
  TVarRecArray(const TVarRecArray& other);
  TVarRecArray& operator=(const TVarRecArray& other);
  TVarRecArray(TVarRecArray&&) noexcept = default;
  TVarRecArray& operator=(TVarRecArray&&) noexcept = default;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const TVarRec& operator[](size_t i) const { return views_[i]; }
  // The arguments, for formatting.
  std::span<const TVarRec> args() const { return views_; }
  operator std::span<const TVarRec>() const { return views_; }

  void push_back(const TVarRec& arg);
  void push_back(TOwnedVarRec arg);
  void clear();

private:
  std::vector<TOwnedVarRec> items_;
  std::vector<TVarRec> views_;  // items_[i].arg(), in one block for formatting
};

// "Integer = 5", "Boolean = -1", "Ansichar = "A" (#$41)", "Ansistring = "text"",
// "Pointer = $" + 32 hex digits, ... (one line per argument, for logs).
std::string varrec_to_string(const TVarRec& arg);

TOwnedVarRec copy_varrec(const TVarRec& arg);
TVarRecArray copy_varrec_array(std::span<const TVarRec> args);
void free_varrec(TOwnedVarRec& arg);
void free_varrec_array(TVarRecArray& args);

// Stream form of one argument: the kind's tag byte, then the value (all
// numbers little-endian): Integer as a signed varint; Boolean and Ansichar one
// byte; Widechar 2 bytes; Extended the 16 bytes of the 80-bit value as it lies
// in memory (the 6 padding bytes written as zeros); Pointer, Tobject, TClass,
// Interface the 8-byte address; Currency and Int64 8 bytes; ShortString,
// PAnsichar and Ansistring a varint byte count and the bytes; PWidechar,
// Variant (its text), Widestring and UnicodeString a varint byte count and
// the UTF-8 text. The form carries no length: read exactly what was written.
void write_varrec(TStream& stream, const TVarRec& arg);
// Reads one argument as write_varrec wrote it into an owned argument. A
// Variant comes back holding its text. Addresses come back as bare numbers
// that must never be followed (an Interface as a reference that counts
// nothing). Raises EReadError on a short stream or an unknown tag.
void read_varrec(TStream& stream, TOwnedVarRec& arg);

// format(), or format_fallback() when the arguments do not fit the format.
// Errors other than format errors pass through.
std::string safe_format(std::string_view fmt, std::span<const TVarRec> args);
template <FormatArgument... A>
std::string safe_format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return safe_format(fmt, std::span<const TVarRec>());
  } else {
    const TVarRec list[] = {to_varrec(args)...};
    return safe_format(fmt, std::span<const TVarRec>(list));
  }
}

// Writes every specification's argument as its plain text whatever the type
// letter ("[arg. out of range]" when there is none); "%%" writes "%" and uses
// no argument. Never raises a format error.
std::string format_fallback(std::string_view fmt, std::span<const TVarRec> args);

// The plain text of an argument, as format_fallback writes it.
std::string varrec_default_text(const TVarRec& arg);

enum TTextAlign : uint8_t { TaLeft, TaCenter, TaRight };

// Pads `text` to `width` characters with characters of the `fill` pattern:
// left alignment pads on the right with the pattern's characters 1, 2, ...
// and its last one repeated; right alignment pads on the left with the
// characters taken from the last backwards, the first repeated; centring puts
// half the padding before (forwards up to the middle character, repeated) and
// the rest after (backwards, the first repeated). A text of `width`
// characters or more, a width of 0 or an empty pattern leave the text as it
// is; nothing is ever cut. Characters are Unicode characters of UTF-8 text.
std::string align_text(std::string_view text, size_t width, TTextAlign align, std::string_view fill);

}  // namespace zuv
