// The library's type-checked text formatter.
//
// Every message of the program is formatted here. The format dialect:
//
//   "%" [index ":"] ["-"] [width] ["." precision] type
//
//   index      decimal or "*": the argument that this and the following
//              specifications start from ("%1:s %0:s" swaps two texts)
//   "-"        left-justify inside the width (default: right-justify)
//   width      minimum width in characters; decimal or "*" (taken from the
//              argument list). A width written with a leading 0 ("%02d")
//              pads numbers with zeros after the sign instead of blanks.
//   precision  decimal or "*":
//                d u x   minimum number of digits, zero-padded ("%.8X")
//                f n m   number of decimals (default 2, at most 18)
//                e g     number of significant digits (default 15, at most 18)
//                s       maximum number of characters
//   type       (either case)
//     d  signed decimal             Integer, Int64, Variant
//     u  unsigned decimal           Integer (as 32 bits), Int64 (as 64 bits), Variant
//     x  upper-case hexadecimal     same as u ("%x" and "%X" both write "FF")
//     f  fixed "-ddd.dd"            Extended, Currency, Variant
//     e  scientific "-d.dddE+ddd"   Extended, Currency, Variant
//     g  shortest of f and e, trailing zeros removed (exponent "E-005", "E020")
//     n  fixed with thousands separators "-d,ddd.dd"
//     m  money "¤1,234.50", negative "(¤1,234.50)"
//     s  text                       any text or character kind, Variant
//     p  address, 16 upper-case hex digits   Pointer, Tobject, TClass, Interface
//   "%%" writes one "%" and uses no argument.
//
// Numbers use "." as decimal separator and "," as thousands separator whatever
// the user's locale is; fixed notation switches to scientific beyond 18 integer
// digits; NaN and infinities are written "NAN", "INF", "-INF"; ties round away
// from zero ("%.2f" of 0.125 is "0.13"). Widths and precisions count Unicode
// characters of the UTF-8 result; a width or precision above 65535 is refused.
//
// Arguments are the library's tagged format arguments (TVarRec, kinds 0..17).
// A specification whose argument is missing or of a kind it cannot take, or a
// malformed specification, raises EFormatError; the formatter never reads past
// its arguments and never hands a format to the C library.
//
// TVarRec is a view: text kinds refer to storage that the caller keeps alive
// for the duration of the call. TOwnedVarRec and TVarRecArray (format_args.h)
// keep arguments beyond the call.
//
// The variadic form converts C++ values:
//   bool → Boolean; char → Ansichar; char16_t → Widechar;
//   signed/unsigned char, short, int, unsigned short → Integer;
//   unsigned int, long, long long and their unsigned forms → Int64
//     (unsigned 64-bit values are kept as their bits);
//   float, double, long double → Extended;
//   const char* → PAnsichar; std::string, std::string_view → Ansistring;
//   const char16_t* → PWidechar; std::u16string(_view) → UnicodeString;
//   other pointers and nullptr → Pointer; std::shared_ptr → Interface;
//   TVariantValue → Variant; a TVarRec is passed as it is.
// Call it qualified, zuv::format(...), so that no other format is found.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/text/exceptions.h"

namespace zuv {

// A format that cannot be applied to its arguments: a malformed specification,
// a missing argument or an argument of the wrong kind.
class EFormatError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// The value of a Variant argument.
using TVariantValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

// Kinds 2, 4..8, 10, 12..15 of a format argument (the others are plain types).
struct TArgAnsiChar { char value; };                  // 8-bit character
struct TArgShortString { std::string_view text; };    // short 8-bit string (up to 255 bytes)
struct TArgPointer { const void* value; };            // address
struct TArgPAnsiChar { const char* text; };           // zero-terminated 8-bit text (nullptr = empty)
struct TArgObject { const void* value; };             // object reference (not owned)
struct TArgClass { const void* value; };              // class reference
struct TArgPWideChar { const char16_t* text; };       // zero-terminated UTF-16 text (nullptr = empty)
struct TArgCurrency { int64_t scaled; };              // amount × 10000
struct TArgVariant { const TVariantValue* value; };   // nullptr = empty variant
struct TArgInterface { std::shared_ptr<const void> ref; };  // counted reference
struct TArgWideString { std::u16string_view text; };  // wide string

// A format argument: the alternative's index is the kind's tag (0..17).
using TVarRec = std::variant<int32_t,              // 0 Integer
                             bool,                 // 1 Boolean
                             TArgAnsiChar,         // 2 Ansichar
                             long double,          // 3 Extended (80-bit on x86-64)
                             TArgShortString,      // 4 ShortString
                             TArgPointer,          // 5 Pointer
                             TArgPAnsiChar,        // 6 PAnsichar
                             TArgObject,           // 7 Tobject
                             TArgClass,            // 8 TClass
                             char16_t,             // 9 Widechar
                             TArgPWideChar,        // 10 PWidechar
                             std::string_view,     // 11 Ansistring (UTF-8 text)
                             TArgCurrency,         // 12 Currency
                             TArgVariant,          // 13 Variant
                             TArgInterface,        // 14 Interface
                             TArgWideString,       // 15 Widestring
                             int64_t,              // 16 Int64
                             std::u16string_view>; // 17 UnicodeString

// The tags of the kinds.
enum TVarRecKind : uint8_t {
  vtInteger = 0,
  vtBoolean = 1,
  vtChar = 2,
  vtExtended = 3,
  vtString = 4,
  vtPointer = 5,
  vtPChar = 6,
  vtObject = 7,
  vtClass = 8,
  vtWideChar = 9,
  vtPWideChar = 10,
  vtAnsiString = 11,
  vtCurrency = 12,
  vtVariant = 13,
  vtInterface = 14,
  vtWideString = 15,
  vtInt64 = 16,
  vtUnicodeString = 17,
};

inline uint8_t varrec_kind(const TVarRec& arg) { return static_cast<uint8_t>(arg.index()); }

// ---------------------------------------------------------------------------
// Conversion of C++ values into format arguments.

namespace format_detail {
template <class T>
inline constexpr bool is_char_pointer_v =
    std::is_pointer_v<T> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>;
template <class T>
inline constexpr bool is_char16_pointer_v =
    std::is_pointer_v<T> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char16_t>;
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <class D>
inline constexpr bool is_format_argument_v =
    std::is_same_v<D, TVarRec> || std::is_same_v<D, bool> || std::is_same_v<D, char> ||
    std::is_same_v<D, char16_t> ||
    (std::is_integral_v<D> && !std::is_same_v<D, wchar_t> && !std::is_same_v<D, char8_t> &&
     !std::is_same_v<D, char32_t>) ||
    std::is_floating_point_v<D> ||
    (std::is_pointer_v<D> && !std::is_function_v<std::remove_pointer_t<D>>) ||
    std::is_null_pointer_v<D> || std::is_same_v<D, std::string> ||
    std::is_same_v<D, std::string_view> || std::is_same_v<D, std::u16string> ||
    std::is_same_v<D, std::u16string_view> || std::is_same_v<D, TVariantValue> ||
    is_shared_ptr<D>::value;
}  // namespace format_detail

// The C++ types that the variadic forms accept. An array of format
// arguments is none: it goes to the forms that take a list of them, rather
// than into the text as the address it decays to.
template <class T>
concept FormatArgument =
    format_detail::is_format_argument_v<std::decay_t<T>> &&
    !(std::is_array_v<std::remove_cvref_t<T>> &&
      std::is_same_v<std::remove_cv_t<std::remove_all_extents_t<std::remove_cvref_t<T>>>, TVarRec>);

// One C++ value as a format argument (see the table above). Texts are
// referred to, not copied.
template <FormatArgument T>
TVarRec to_varrec(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, TVarRec>) {
    return value;
  } else if constexpr (std::is_same_v<D, bool>) {
    return TVarRec(std::in_place_index<vtBoolean>, value);
  } else if constexpr (std::is_same_v<D, char>) {
    return TVarRec(std::in_place_index<vtChar>, TArgAnsiChar{value});
  } else if constexpr (std::is_same_v<D, char16_t>) {
    return TVarRec(std::in_place_index<vtWideChar>, value);
  } else if constexpr (std::is_integral_v<D>) {
    if constexpr (std::is_signed_v<D> && sizeof(D) <= 4) {
      return TVarRec(std::in_place_index<vtInteger>, static_cast<int32_t>(value));
    } else if constexpr (std::is_unsigned_v<D> && sizeof(D) < 4) {
      return TVarRec(std::in_place_index<vtInteger>, static_cast<int32_t>(value));
    } else {
      return TVarRec(std::in_place_index<vtInt64>, static_cast<int64_t>(value));
    }
  } else if constexpr (std::is_floating_point_v<D>) {
    return TVarRec(std::in_place_index<vtExtended>, static_cast<long double>(value));
  } else if constexpr (format_detail::is_char_pointer_v<D>) {
    return TVarRec(std::in_place_index<vtPChar>, TArgPAnsiChar{value});
  } else if constexpr (format_detail::is_char16_pointer_v<D>) {
    return TVarRec(std::in_place_index<vtPWideChar>, TArgPWideChar{value});
  } else if constexpr (std::is_pointer_v<D>) {
    return TVarRec(std::in_place_index<vtPointer>,
                   TArgPointer{static_cast<const void*>(value)});
  } else if constexpr (std::is_null_pointer_v<D>) {
    return TVarRec(std::in_place_index<vtPointer>, TArgPointer{nullptr});
  } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    return TVarRec(std::in_place_index<vtAnsiString>, std::string_view(value));
  } else if constexpr (std::is_same_v<D, std::u16string> || std::is_same_v<D, std::u16string_view>) {
    return TVarRec(std::in_place_index<vtUnicodeString>, std::u16string_view(value));
  } else if constexpr (std::is_same_v<D, TVariantValue>) {
    return TVarRec(std::in_place_index<vtVariant>, TArgVariant{&value});
  } else {
    return TVarRec(std::in_place_index<vtInterface>,
                   TArgInterface{std::shared_ptr<const void>(value)});
  }
}

// A view of a temporary would dangle once the statement ends; the variadic
// forms below take their arguments by reference and need none of these.
TVarRec to_varrec(std::string&&) = delete;
TVarRec to_varrec(std::u16string&&) = delete;
TVarRec to_varrec(TVariantValue&&) = delete;

// ---------------------------------------------------------------------------
// Formatting.

// Formats `fmt` with `args`; raises EFormatError when they do not fit.
std::string format(std::string_view fmt, std::span<const TVarRec> args);
// The same, appended to `out` (on an error `out` may hold a partial result).
void format_append(std::string& out, std::string_view fmt, std::span<const TVarRec> args);

template <FormatArgument... A>
std::string format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return format(fmt, std::span<const TVarRec>());
  } else {
    const TVarRec list[] = {to_varrec(args)...};
    return format(fmt, std::span<const TVarRec>(list));
  }
}

// ---------------------------------------------------------------------------
// Texts of values shared by the dumps and the fallback formatting.

// The general number text of a float: up to 15 significant digits, trailing
// zeros removed, scientific below 0.00001 or beyond 15 integer digits ("1E20").
std::string float_to_text(long double value);
// The exact text of a Currency amount ("1.5", "-0.0001").
std::string currency_to_text(int64_t scaled);
// The text of a Variant value: "" for empty, "True"/"False", numbers as above.
std::string variant_to_text(const TVariantValue& value);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// The number of Unicode characters of UTF-8 text (continuation bytes not counted).
size_t utf8_char_count(std::string_view text);
// Appends the UTF-8 bytes of the code point `cp` (up to U+10FFFF; not checked).
void append_utf8(std::string& out, char32_t cp);
// The same bytes as a string of their own.
std::string utf8_of(char32_t cp);

}  // namespace zuv
