// Base64, hexadecimal, form-URL and object-identifier encodings.
//
// Everything is table driven. Decoders never raise: they answer a Boolean
// and keep their documented stop rules, which are lenient on purpose (data
// that must be intact is checked by its digest, not by these results).
//
// Bytes come in as std::span<const uint8_t> (vectors and std::array convert),
// texts as UTF-8 std::string_view. Where a decoder reads a text it walks it by
// characters: a character above U+00FF is never a digit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

inline constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The first 64 characters are the URL-safe Base64 digits; all 65 are the
// characters that form-URL encoding keeps.
inline constexpr std::string_view base64_url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
// Lower-case digits at 0..15, upper-case digits at 16..31.
inline constexpr std::string_view hex_digits = "0123456789abcdef0123456789ABCDEF";

namespace encoding_detail {
constexpr std::array<int8_t, 256> make_base64_values() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -3;
  for (size_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(base64_alphabet[i])] = static_cast<int8_t>(i);
  t['-'] = 62;
  t['_'] = 63;
  t['='] = -2;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = -1;
  return t;
}
constexpr std::array<int8_t, 256> make_hex_digit_values() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -3;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = static_cast<int8_t>(10 + i);
  t['\t'] = t['\n'] = t['\r'] = t[' '] = -1;
  return t;
}
constexpr std::array<int8_t, 256> make_url_form_widths() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = 3;
  for (char c : base64_url_alphabet) t[static_cast<uint8_t>(c)] = 1;
  t[' '] = 1;
  return t;
}
}  // namespace encoding_detail

// Per byte value: the Base64 digit (both alphabets), -2 for "=" (padding),
// -1 for TAB, LF, CR and space (skipped), -3 for anything else.
inline constexpr std::array<int8_t, 256> base64_values = encoding_detail::make_base64_values();
// Per byte value: the hexadecimal digit, -1 for TAB, LF, CR and space, -3 otherwise.
inline constexpr std::array<int8_t, 256> hex_digit_values = encoding_detail::make_hex_digit_values();
// Per byte value: the bytes form-URL encoding writes for it (1 or 3).
inline constexpr std::array<int8_t, 256> url_form_widths = encoding_detail::make_url_form_widths();

enum class EMimePrimary { mp_text, mp_multipart, mp_message, mp_binary };
enum class EMimeTransferEncodingMethod { te_7bit, te_quoted_printable, te_base64, te_8bit, te_binary };

// --- Base64 encoding: 4 * ceil(n / 3) characters, padded with "=" in both alphabets.
std::string base64_encode(std::span<const uint8_t> bytes, bool url_safe = false);
std::string base64_encode_buffer(const void* data, size_t count, bool url_safe = false);
size_t base64_encode_to_string(std::span<const uint8_t> bytes, std::string& out, bool url_safe = false);
size_t base64_encode_buffer_to_string(const void* data, size_t count, std::string& out,
                                      bool url_safe = false);
size_t base64_encode_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out,
                           bool url_safe = false);
size_t base64_encode_buffer_bytes(const void* data, size_t count, std::vector<uint8_t>& out,
                                  bool url_safe = false);
// The UTF-8 bytes of `text` in the standard alphabet.
size_t base64_encode_text(std::string_view text, std::vector<uint8_t>& out);

// --- Base64 decoding (both alphabets, also mixed; blanks and line breaks skipped).
// Digits are read in quanta of four. A padding or invalid character at the
// start of a quantum is passed over; in the second, third or fourth position it
// ends decoding (after one, one or two bytes), as does the end of the input.
//
// True when decoding stopped at the end, or the byte after the stop is 0 or "=".
bool base64_decode(std::string_view chars, std::vector<uint8_t>& out);
bool base64_decode(std::span<const uint8_t> chars, std::vector<uint8_t>& out);
// UTF-16 text of `count` units; a count of 0 or less reads up to the first
// zero unit. True when decoding stopped at the end, or the unit after the stop
// is U+0000, "-" or "="; a unit above U+00FF that stops a quantum stays unread.
bool base64_decode_w(const char16_t* text, ptrdiff_t count, std::vector<uint8_t>& out);
// The same rules over the characters of a UTF-8 text.
bool base64_decode_str(std::string_view text, std::vector<uint8_t>& out);
// Decodes from byte index `start` to the end: false at once (nothing decoded)
// when the rest cannot hold `expected` bytes; otherwise true only when exactly
// `expected` bytes were written and the stop is at the end or at U+0000, TAB,
// LF, CR, space or "-".
bool base64_decode_at(std::string_view text, size_t start, size_t expected, std::vector<uint8_t>& out);

// --- Hexadecimal.
std::string bytes_to_hex(std::span<const uint8_t> bytes, bool upper = false);
// Returns the number of bytes encoded.
size_t hex_encode(std::span<const uint8_t> bytes, std::string& out, bool upper = false);
// Pairs of digits, blanks and line breaks skipped before each digit. An
// invalid character or the end stops (a lone high digit is dropped); true when
// decoding stopped at or beyond the end. A text of one character or none gives
// no bytes and is true only when it is blank.
bool hex_to_bytes(std::string_view text, std::vector<uint8_t>& out);
// A source-text dump: "  (" CR LF, then lines of four blanks and `per_line`
// bytes ($01, or 0x01 in the brace form), then CR LF "  );".
std::string hex_dump_source(const void* data, size_t count, size_t per_line = 0, bool brace_form = false);
// "<name>: Array[0..<count>-1] of byte = " followed by the parenthesis dump.
std::string bytes_to_array_source(const void* data, size_t count, std::string_view name);

// --- Form-URL encoding: A-Z a-z 0-9 "-" "_" "." kept, space as "+", every
// other byte as "%" and two upper-case hexadecimal digits.
std::string url_encode(std::string_view text);
size_t url_encode_to_bytes(std::string_view text, std::vector<uint8_t>& out);
size_t url_encode_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
// "%" with two hexadecimal digits gives their byte, "+" a space; a "%" without
// two digits after it stays as it is. The result is not checked for UTF-8.
std::string url_decode(std::string_view text);
bool url_decode_range(const char* first, const char* end, std::string& out);
// The length of the form-URL encoding of `text`, whose bytes go to `utf8`.
size_t url_encoded_length(std::string_view text, std::vector<uint8_t>& utf8);

// --- Object identifiers (X.690): "1.2.840.113549" <-> 2A 86 48 86 F7 0D.
std::string oid_to_string(std::span<const uint8_t> bytes);
std::vector<uint8_t> string_to_oid(std::string_view text);

}  // namespace zuv
