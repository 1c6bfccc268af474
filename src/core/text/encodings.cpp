/*
 * Converts between raw bytes and four text forms: Base64, hexadecimal, form-URL encoding and
 * dotted object identifiers. Base64 decoding is one template fed by small source structs that turn
 * a position into a character and its length, so byte, UTF-16 and UTF-8 input follow the same
 * rules; the public functions differ in what they accept at the place where decoding stopped. The
 * Base64, hex and form-URL encoders work out the exact output length first, size the container and
 * then write into it by index. Containers passed in as `out` are overwritten, not appended to.
 */
#include "core/text/encodings.h"

#include <cstring>
#include <limits>

namespace zuv {

namespace {

// ---------------------------------------------------------------------------
// Sources of characters for the decoders. unit() answers the character at a
// position and its length in storage units; values above 0xFF are never digits.

// The 24 bits that a digit contributes at each of the four places of a
// quantum; bit 31 marks a unit that is no digit.
struct TPlaceTables {
  std::array<uint32_t, 256> place[4]{};
  constexpr TPlaceTables() {
    for (size_t c = 0; c < 256; ++c) {
      // A negative value means no digit. Only the sign matters here; the slower loops also tell -1
      // apart from other negatives.
      const int8_t v = base64_values[c];
      for (int k = 0; k < 4; ++k)
        place[k][c] = v < 0 ? 0x80000000u : static_cast<uint32_t>(v) << (18 - 6 * k);
    }
  }
};
constexpr TPlaceTables kPlaces;

// Decodes the run of quanta of four digits at `pos` (units of any width; a
// unit above 0xFF ends the run) and returns the bytes written.
template <class U>
size_t decode_whole_quanta(const U* p, size_t n, size_t& pos, uint8_t* out) {
  uint8_t* o = out;
  const auto& t = kPlaces.place;
  // Needs pos <= n on entry, since the subtraction is unsigned and would wrap.
  while (n - pos >= 4) {
    const U* q = p + pos;
    if constexpr (sizeof(U) > 1) {
      // The OR exceeds 0xFF exactly when one of the four units does. Without this test a wide unit
      // would index past the 256 entries of a table.
      if ((q[0] | q[1] | q[2] | q[3]) > 0xFF) break;
    }
    // Each table has already shifted its digit into place, so OR joins them: "TWFu" has the values
    // 19, 22, 5 and 46 and gives 0x4D616E, the bytes of "Man". Bit 31 survives the OR if even one
    // unit is no digit.
    const uint32_t v = t[0][q[0]] | t[1][q[1]] | t[2][q[2]] | t[3][q[3]];
    // Leaves pos at the start of the quantum, so the caller can go through the same four units one
    // by one.
    if (v & 0x80000000u) break;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
    pos += 4;
  }
  return static_cast<size_t>(o - out);
}

// Digits one unit each: bytes (uint8_t) or UTF-16 units (char16_t).
template <class U>
struct TUnitSource {
  const U* p;
  size_t n;
  uint32_t unit(size_t pos, size_t& len) const {
    len = 1;
    return p[pos];
  }
  size_t whole_quanta(size_t& pos, uint8_t* out) const { return decode_whole_quanta(p, n, pos, out); }
};

// The code point of the UTF-8 sequence at `pos`, or the byte itself where the
// bytes are not well-formed UTF-8.
uint32_t utf8_unit(const uint8_t* p, size_t n, size_t pos, size_t& len) {
  // Needs pos < n. Each failure returns the byte itself with len still 1, so a caller that adds
  // len moves on even through malformed input. Well-formed example: C3 A9 gives (3 << 6) | 0x29 =
  // 0xE9 with len 2.
  const uint8_t b = p[pos];
  len = 1;
  if (b < 0x80) return b;
  size_t need;
  uint32_t cp;
  // Range allowed for the next continuation byte. Some lead bytes narrow it for the second byte:
  // E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values above
  // 0x10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and anything
    // above F4.
    return b;
  }
  // The sequence is cut off by the end of the input.
  if (n - pos - 1 < need) return b;
  for (size_t i = 1; i <= need; ++i) {
    const uint8_t c = p[pos + i];
    if (c < lo || c > hi) return b;
    // The narrowed range holds for the second byte only; later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  len = need + 1;
  return cp;
}

struct TUtf8Source {
  const uint8_t* p;
  size_t n;
  uint32_t unit(size_t pos, size_t& len) const { return utf8_unit(p, n, pos, len); }
  size_t whole_quanta(size_t& pos, uint8_t* out) const {
    return decode_whole_quanta(p, n, pos, out);  // digits are ASCII
  }
};

// Decodes Base64 from `pos`; returns the bytes written to `out` and leaves
// `pos` where decoding stopped (after the stopping character, except a unit
// above 0xFF inside a quantum, which stays unread).
template <class S>
size_t decode_base64(const S& s, size_t& pos, uint8_t* out) {
  uint8_t* o = out;
  int8_t d[4];
  for (;;) {
    // Fast path, tried again after each quantum that had to be put together digit by digit, so one
    // line break in the input does not slow down the rest.
    o += s.whole_quanta(pos, o);
    // The first digit of a quantum: anything else is passed over.
    for (;;) {
      // The input ended between quanta, so there are no leftover bits to write.
      if (pos >= s.n) return static_cast<size_t>(o - out);
      size_t len;
      const uint32_t u = s.unit(pos, len);
      pos += len;
      if (u <= 0xFF && base64_values[u] >= 0) {
        d[0] = base64_values[u];
        break;
      }
    }
    int got = 1;
    while (got < 4) {
      if (pos >= s.n) break;
      size_t len;
      const uint32_t u = s.unit(pos, len);
      // Breaks before pos moves, so the caller sees this character at pos.
      if (u > 0xFF) break;
      const int8_t v = base64_values[u];
      pos += len;
      // -1 marks characters skipped inside a quantum. Other negative values end decoding, and by
      // then pos is already past the character.
      if (v == -1) continue;
      if (v < 0) break;
      d[got++] = v;
    }
    if (got == 4) {
      // The casts cut off the high bits that a left shift pushes past the byte; those bits were
      // already used in the byte before.
      o[0] = static_cast<uint8_t>((d[0] << 2) | (d[1] >> 4));
      o[1] = static_cast<uint8_t>((d[1] << 4) | (d[2] >> 2));
      o[2] = static_cast<uint8_t>((d[2] << 6) | d[3]);
      o += 3;
      continue;
    }
    if (got == 1) {
      *o++ = static_cast<uint8_t>(d[0] >> 4);
    } else if (got == 2) {
      *o++ = static_cast<uint8_t>((d[0] << 2) | (d[1] >> 4));
    } else {
      *o++ = static_cast<uint8_t>((d[0] << 2) | (d[1] >> 4));
      *o++ = static_cast<uint8_t>((d[1] << 4) | (d[2] >> 2));
    }
    // A partial quantum ends decoding even if input remains. Callers judge from pos whether that
    // was a proper end.
    return static_cast<size_t>(o - out);
  }
}

// The most bytes decode_base64 writes for n units.
size_t decoded_bound(size_t n) { return n * 3 / 4 + 1; }

template <class S>
size_t decode_into(const S& s, size_t& pos, std::vector<uint8_t>& out) {
  // Sized for the worst case because decode_base64 does no bounds checks on out, then cut to what
  // was written. The extra byte in the bound matters for a lone last digit: 5 units give 5 * 3 / 4
  // + 1 = 4, three bytes for the quantum and one for the fifth digit. The source must not lie
  // inside out, which is resized before it is read.
  out.resize(decoded_bound(s.n - pos));
  const size_t written = decode_base64(s, pos, out.data());
  out.resize(written);
  return written;
}

// Two digits per 12 bits of input, as they lie in memory.
struct TDigitPairs {
  std::array<char, 2 * 4096> pairs{};
  explicit constexpr TDigitPairs(std::string_view alphabet) {
    for (size_t i = 0; i < 4096; ++i) {
      // Pair i is the digit for the upper six bits, then the one for the lower six: 0x4D6 gives 19
      // and 22, "TW" in the standard alphabet.
      pairs[2 * i] = alphabet[i >> 6];
      pairs[2 * i + 1] = alphabet[i & 63];
    }
  }
};
constexpr TDigitPairs kStandardPairs(base64_alphabet);
constexpr TDigitPairs kUrlPairs(base64_url_alphabet);

// Needs room for encoded_length(n) characters at out and writes no terminator. Both alphabets get
// '=' padding.
void encode_base64(const uint8_t* in, size_t n, char* out, bool url_safe) {
  const char* a = url_safe ? base64_url_alphabet.data() : base64_alphabet.data();
  const char* pairs = (url_safe ? kUrlPairs : kStandardPairs).pairs.data();
  const size_t whole = n - n % 3;
  size_t i = 0;
  for (; i < whole; i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    // Copying characters rather than a 16-bit integer keeps the digit order independent of the
    // machine's byte order.
    std::memcpy(out, pairs + 2 * (v >> 12), 2);
    std::memcpy(out + 2, pairs + 2 * (v & 0xFFF), 2);
    out += 4;
  }
  // One byte left over: 0x4D splits into 0x4D >> 2 = 19 and (0x4D & 3) << 4 = 16, giving "TQ==".
  if (n - i == 1) {
    out[0] = a[in[i] >> 2];
    out[1] = a[(in[i] & 3) << 4];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    out[0] = a[in[i] >> 2];
    out[1] = a[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[2] = a[(in[i + 1] & 15) << 2];
    out[3] = '=';
  }
}

// Rounds up to whole groups of three, so 0 bytes give 0 characters, 1 gives 4 and 4 give 8.
size_t encoded_length(size_t n) { return (n + 2) / 3 * 4; }

void encode_hex(const uint8_t* in, size_t n, char* out, bool upper) {
  // The table holds two sets of 16 digits; the upper-case set starts at index 16.
  const char* d = hex_digits.data() + (upper ? 16 : 0);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = d[in[i] >> 4];
    out[2 * i + 1] = d[in[i] & 15];
  }
}

void append_upper_hex(std::string& s, uint8_t b) {
  s += hex_digits[16 + (b >> 4)];
  s += hex_digits[16 + (b & 15)];
}

// Must agree with url_encode_into, which sizes its output by this sum and writes one character for
// width 1 and three for any other width.
size_t url_length(const uint8_t* p, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += static_cast<size_t>(url_form_widths[p[i]]);
  return total;
}

template <class Out>
void url_encode_into(const uint8_t* p, size_t n, Out& out) {
  out.resize(url_length(p, n));
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (url_form_widths[b] == 1) {
      // Space counts as one character because it becomes '+', not an escape.
      out[o++] = b == ' ' ? '+' : static_cast<char>(b);
    } else {
      out[o++] = '%';
      out[o++] = hex_digits[16 + (b >> 4)];
      out[o++] = hex_digits[16 + (b & 15)];
    }
  }
}

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Writes v in groups of seven bits, highest first, with the top bit set on all but the last. 840
// splits into 6 and 72 and gives 86 48.
void append_base128(std::vector<uint8_t>& out, uint64_t v) {
  // Ten groups of seven bits are enough for 64 bits.
  uint8_t groups[10];
  int k = 0;
  // The body runs at least once, so zero still gives one byte.
  do {
    groups[k++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (k > 1) out.push_back(static_cast<uint8_t>(groups[--k] | 0x80));
  out.push_back(groups[0]);
}

}  // namespace

// --- Base64 -----------------------------------------------------------------

std::string base64_encode(std::span<const uint8_t> bytes, bool url_safe) {
  return base64_encode_buffer(bytes.data(), bytes.size(), url_safe);
}

std::string base64_encode_buffer(const void* data, size_t count, bool url_safe) {
  std::string out;
  base64_encode_buffer_to_string(data, count, out, url_safe);
  return out;
}

size_t base64_encode_to_string(std::span<const uint8_t> bytes, std::string& out, bool url_safe) {
  return base64_encode_buffer_to_string(bytes.data(), bytes.size(), out, url_safe);
}

size_t base64_encode_buffer_to_string(const void* data, size_t count, std::string& out, bool url_safe) {
  // The size is set before the input is read, so data must not point into out.
  out.resize(encoded_length(count));
  encode_base64(static_cast<const uint8_t*>(data), count, out.data(), url_safe);
  return out.size();
}

size_t base64_encode_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, bool url_safe) {
  return base64_encode_buffer_bytes(bytes.data(), bytes.size(), out, url_safe);
}

size_t base64_encode_buffer_bytes(const void* data, size_t count, std::vector<uint8_t>& out,
                                  bool url_safe) {
  out.resize(encoded_length(count));
  encode_base64(static_cast<const uint8_t*>(data), count, reinterpret_cast<char*>(out.data()), url_safe);
  return out.size();
}

size_t base64_encode_text(std::string_view text, std::vector<uint8_t>& out) {
  return base64_encode_buffer_bytes(text.data(), text.size(), out, false);
}

bool base64_decode(std::span<const uint8_t> chars, std::vector<uint8_t>& out) {
  const TUnitSource<uint8_t> s{chars.data(), chars.size()};
  size_t pos = 0;
  decode_into(s, pos, out);
  // True if decoding reached the end or stopped in front of a zero or '='. A character that ended
  // a quantum is already behind pos, so what is tested is the one after it. The decoded bytes stay
  // in out even when the result is false.
  return pos >= s.n || s.p[pos] == 0 || s.p[pos] == '=';
}

bool base64_decode(std::string_view chars, std::vector<uint8_t>& out) {
  return base64_decode(std::span<const uint8_t>(bytes_of(chars), chars.size()), out);
}

bool base64_decode_w(const char16_t* text, ptrdiff_t count, std::vector<uint8_t>& out) {
  size_t n = 0;
  // A positive count is taken as given, so text must hold that many units. Otherwise the text is
  // measured up to its terminating zero, and a null pointer counts as empty.
  if (count > 0) {
    n = static_cast<size_t>(count);
  } else if (text) {
    n = std::char_traits<char16_t>::length(text);
  }
  const TUnitSource<char16_t> s{text, n};
  size_t pos = 0;
  decode_into(s, pos, out);
  return pos >= n || s.p[pos] == 0 || s.p[pos] == u'-' || s.p[pos] == u'=';
}

bool base64_decode_str(std::string_view text, std::vector<uint8_t>& out) {
  // Positions are in bytes, but a character of several bytes is skipped or refused as a whole.
  const TUtf8Source s{bytes_of(text), text.size()};
  size_t pos = 0;
  decode_into(s, pos, out);
  return pos >= s.n || s.p[pos] == 0 || s.p[pos] == '-' || s.p[pos] == '=';
}

bool base64_decode_at(std::string_view text, size_t start, size_t expected, std::vector<uint8_t>& out) {
  out.clear();
  const size_t remaining = start < text.size() ? text.size() - start : 0;
  // Cheap refusal before decoding: even if every remaining character were a digit, rounded up to
  // whole quanta, they could not yield enough bytes. Here out stays empty, while later failures
  // leave the decoded bytes in it.
  if ((remaining + 3) / 4 * 3 < expected) return false;
  const TUtf8Source s{bytes_of(text), text.size()};
  // Held to the text's size so that the unsigned subtraction in decode_into cannot wrap.
  size_t pos = std::min(start, text.size());
  const size_t written = decode_into(s, pos, out);
  // The decoder is not told the expected size and runs on, so surplus digits show up here as too
  // many bytes.
  if (written != expected) return false;
  if (pos >= s.n) return true;
  switch (s.p[pos]) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '-':
      return true;
    default:
      return false;
  }
}

// --- Hexadecimal --------------------------------------------------------------

std::string bytes_to_hex(std::span<const uint8_t> bytes, bool upper) {
  std::string out;
  hex_encode(bytes, out, upper);
  return out;
}

size_t hex_encode(std::span<const uint8_t> bytes, std::string& out, bool upper) {
  out.resize(bytes.size() * 2);
  encode_hex(bytes.data(), bytes.size(), out.data(), upper);
  // Counts input bytes, not characters written, unlike the Base64 encoders.
  return bytes.size();
}

bool hex_to_bytes(std::string_view text, std::vector<uint8_t>& out) {
  const uint8_t* p = bytes_of(text);
  const size_t n = text.size();
  out.clear();
  size_t len = 0;
  if (n == 0) return true;
  // A lone nonzero character, even one of several bytes, holds no pair of digits. It passes only
  // if it is a space or a control character, and out stays empty.
  if (utf8_unit(p, n, 0, len) && len == n) return static_cast<uint8_t>(text[0]) <= ' ';

  // Each byte takes two digits of at least one unit each, so n / 2 is enough.
  out.resize(n / 2);
  size_t pos = 0, written = 0;
  // Reads the next digit; false at the end or at a character that is none.
  auto next_digit = [&](int& digit) {
    for (;;) {
      if (pos >= n) return false;
      const uint32_t u = utf8_unit(p, n, pos, len);
      if (u > 0xFF) return false;  // stays unread
      pos += len;
      const int8_t v = hex_digit_values[u];
      // -1 marks characters to skip, which may also stand between the two digits of a byte. Other
      // negative values end the loop below.
      if (v == -1) continue;
      digit = v;
      return v >= 0;
    }
  };
  int high, low;
  while (next_digit(high) && next_digit(low)) out[written++] = static_cast<uint8_t>((high << 4) | low);
  out.resize(written);
  return pos >= n;
}

std::string hex_dump_source(const void* data, size_t count, size_t per_line, bool brace_form) {
  // The running count below is at least 1 when compared, so a width of zero would never match and
  // break a line.
  if (per_line == 0) per_line = 16;
  const auto* p = static_cast<const uint8_t*>(data);
  const std::string_view prefix = brace_form ? "0x" : "$";
  std::string s;
  // Six characters cover the longest element, such as "0x4D, ". Line breaks can exceed this
  // estimate, and the string then grows.
  s.reserve(16 + count * 6);
  s += "  ";
  s += brace_form ? '{' : '(';
  s += "\r\n    ";
  size_t on_line = 0;
  for (size_t i = 0; i < count; ++i) {
    s += prefix;
    append_upper_hex(s, p[i]);
    // Leaves before the separator, so the list has no trailing comma or empty last line.
    if (i + 1 == count) break;
    s += ',';
    if (++on_line == per_line) {
      s += "\r\n    ";
      on_line = 0;
    } else {
      s += ' ';
    }
  }
  s += "\r\n  ";
  s += brace_form ? '}' : ')';
  s += ';';
  return s;
}

std::string bytes_to_array_source(const void* data, size_t count, std::string_view name) {
  std::string s(name);
  s += ": Array[0..";
  s += std::to_string(count);
  // The bound is written as an expression, so three bytes give "Array[0..3-1]".
  s += "-1] of byte = ";
  s += hex_dump_source(data, count, 16, false);
  return s;
}

// --- Form-URL -------------------------------------------------------------------

std::string url_encode(std::string_view text) {
  std::string out;
  url_encode_into(bytes_of(text), text.size(), out);
  return out;
}

size_t url_encode_to_bytes(std::string_view text, std::vector<uint8_t>& out) {
  url_encode_into(bytes_of(text), text.size(), out);
  return out.size();
}

size_t url_encode_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  url_encode_into(bytes.data(), bytes.size(), out);
  return out.size();
}

std::string url_decode(std::string_view text) {
  std::string out;
  url_decode_range(text.data(), text.data() + text.size(), out);
  return out;
}

bool url_decode_range(const char* first, const char* end, std::string& out) {
  out.clear();
  // Null or empty ranges report false, with out already cleared.
  if (first == nullptr || first >= end) return false;
  out.reserve(static_cast<size_t>(end - first));
  for (const char* c = first; c < end;) {
    // An escape needs all three characters before end. If it is cut short or its digits are bad,
    // the '%' is copied as it stands and the characters after it are handled as ordinary text:
    // "%41+b" gives "A b", while "%4" stays "%4".
    if (*c == '%' && end - c >= 3) {
      const int8_t high = hex_digit_values[static_cast<uint8_t>(c[1])];
      const int8_t low = hex_digit_values[static_cast<uint8_t>(c[2])];
      if (high >= 0 && low >= 0) {
        out += static_cast<char>((high << 4) | low);
        c += 3;
        continue;
      }
    }
    out += *c == '+' ? ' ' : *c;
    ++c;
  }
  return true;
}

size_t url_encoded_length(std::string_view text, std::vector<uint8_t>& utf8) {
  // The caller gets a copy of the text's bytes along with the length; nothing is encoded here.
  utf8.assign(bytes_of(text), bytes_of(text) + text.size());
  return url_length(utf8.data(), utf8.size());
}

// --- Object identifiers -------------------------------------------------------

std::string oid_to_string(std::span<const uint8_t> bytes) {
  std::string s;
  uint64_t arc = 0;
  bool first = true;
  for (const uint8_t b : bytes) {
    arc = (arc << 7) | (b & 0x7F);
    // A set top bit means more groups follow. A value still unfinished when the bytes end is
    // dropped.
    if (b & 0x80) continue;
    if (first) {
      // The first value packs two arcs as 40 * top + second. Top stops at 2, so the second may be
      // 40 or more there: 42 reads as 1.2, and 88 37, which is 1079, as 2.999.
      const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      s = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      s += '.';
      s += std::to_string(arc);
    }
    arc = 0;
  }
  return s;
}

std::vector<uint8_t> string_to_oid(std::string_view text) {
  std::vector<uint64_t> arcs;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '.') {
      ++i;
    } else if (c >= '0' && c <= '9') {
      uint64_t v = 0;
      constexpr uint64_t limit = std::numeric_limits<int64_t>::max();
      // Digits that would pass the 63-bit limit pin the value at the limit instead of wrapping,
      // and it stays there for the rest of the number.
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v > (limit - 9) / 10 ? limit : v * 10 + static_cast<uint64_t>(text[i] - '0');
      arcs.push_back(v);
      if (i < text.size() && text[i] == '.') ++i;
    } else {
      // Any other character ends parsing; the arcs read so far are still encoded.
      break;
    }
  }
  std::vector<uint8_t> out;
  if (arcs.empty()) return out;
  // The first two arcs share one value, the reverse of oid_to_string: "1.2.840" gives 2A 86 48. A
  // single arc is encoded as if the second were 0.
  append_base128(out, arcs.size() == 1 ? arcs[0] * 40 : arcs[0] * 40 + arcs[1]);
  for (size_t k = 2; k < arcs.size(); ++k) append_base128(out, arcs[k]);
  return out;
}

}  // namespace zuv
