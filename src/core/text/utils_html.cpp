#include "core/text/utils_html.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/text/format.h"

namespace zuv {

namespace {

using S = EXHTMLStandard;

// Takes the length from the literal at compile time, so the two cannot disagree in the table.
constexpr TCharEntity E(std::string_view name, char32_t value, EXHTMLStandard standard) {
  return TCharEntity{name, static_cast<uint32_t>(name.size()), value, standard};
}

// clang-format off
constexpr TCharEntity kEntities[] = {
  E("quot", 34, S::HTML_2_0), E("amp", 38, S::HTML_2_0), E("apos", 39, S::XML_1),
  E("lt", 60, S::HTML_2_0), E("gt", 62, S::HTML_2_0),
  // Latin-1: the letters came with HTML 2.0, the rest with HTML 3.2.
  E("nbsp", 160, S::HTML_3_2), E("iexcl", 161, S::HTML_3_2), E("cent", 162, S::HTML_3_2),
  E("pound", 163, S::HTML_3_2), E("curren", 164, S::HTML_3_2), E("yen", 165, S::HTML_3_2),
  E("brvbar", 166, S::HTML_3_2), E("sect", 167, S::HTML_3_2), E("uml", 168, S::HTML_3_2),
  E("copy", 169, S::HTML_3_2), E("ordf", 170, S::HTML_3_2), E("laquo", 171, S::HTML_3_2),
  E("not", 172, S::HTML_3_2), E("shy", 173, S::HTML_3_2), E("reg", 174, S::HTML_3_2),
  E("macr", 175, S::HTML_3_2), E("deg", 176, S::HTML_3_2), E("plusmn", 177, S::HTML_3_2),
  E("sup2", 178, S::HTML_3_2), E("sup3", 179, S::HTML_3_2), E("acute", 180, S::HTML_3_2),
  E("micro", 181, S::HTML_3_2), E("para", 182, S::HTML_3_2), E("middot", 183, S::HTML_3_2),
  E("cedil", 184, S::HTML_3_2), E("sup1", 185, S::HTML_3_2), E("ordm", 186, S::HTML_3_2),
  E("raquo", 187, S::HTML_3_2), E("frac14", 188, S::HTML_3_2), E("frac12", 189, S::HTML_3_2),
  E("frac34", 190, S::HTML_3_2), E("iquest", 191, S::HTML_3_2),
  E("Agrave", 192, S::HTML_2_0), E("Aacute", 193, S::HTML_2_0), E("Acirc", 194, S::HTML_2_0),
  E("Atilde", 195, S::HTML_2_0), E("Auml", 196, S::HTML_2_0), E("Aring", 197, S::HTML_2_0),
  E("AElig", 198, S::HTML_2_0), E("Ccedil", 199, S::HTML_2_0), E("Egrave", 200, S::HTML_2_0),
  E("Eacute", 201, S::HTML_2_0), E("Ecirc", 202, S::HTML_2_0), E("Euml", 203, S::HTML_2_0),
  E("Igrave", 204, S::HTML_2_0), E("Iacute", 205, S::HTML_2_0), E("Icirc", 206, S::HTML_2_0),
  E("Iuml", 207, S::HTML_2_0), E("ETH", 208, S::HTML_2_0), E("Ntilde", 209, S::HTML_2_0),
  E("Ograve", 210, S::HTML_2_0), E("Oacute", 211, S::HTML_2_0), E("Ocirc", 212, S::HTML_2_0),
  E("Otilde", 213, S::HTML_2_0), E("Ouml", 214, S::HTML_2_0), E("times", 215, S::HTML_3_2),
  E("Oslash", 216, S::HTML_2_0), E("Ugrave", 217, S::HTML_2_0), E("Uacute", 218, S::HTML_2_0),
  E("Ucirc", 219, S::HTML_2_0), E("Uuml", 220, S::HTML_2_0), E("Yacute", 221, S::HTML_2_0),
  E("THORN", 222, S::HTML_2_0), E("szlig", 223, S::HTML_2_0), E("agrave", 224, S::HTML_2_0),
  E("aacute", 225, S::HTML_2_0), E("acirc", 226, S::HTML_2_0), E("atilde", 227, S::HTML_2_0),
  E("auml", 228, S::HTML_2_0), E("aring", 229, S::HTML_2_0), E("aelig", 230, S::HTML_2_0),
  E("ccedil", 231, S::HTML_2_0), E("egrave", 232, S::HTML_2_0), E("eacute", 233, S::HTML_2_0),
  E("ecirc", 234, S::HTML_2_0), E("euml", 235, S::HTML_2_0), E("igrave", 236, S::HTML_2_0),
  E("iacute", 237, S::HTML_2_0), E("icirc", 238, S::HTML_2_0), E("iuml", 239, S::HTML_2_0),
  E("eth", 240, S::HTML_2_0), E("ntilde", 241, S::HTML_2_0), E("ograve", 242, S::HTML_2_0),
  E("oacute", 243, S::HTML_2_0), E("ocirc", 244, S::HTML_2_0), E("otilde", 245, S::HTML_2_0),
  E("ouml", 246, S::HTML_2_0), E("divide", 247, S::HTML_3_2), E("oslash", 248, S::HTML_2_0),
  E("ugrave", 249, S::HTML_2_0), E("uacute", 250, S::HTML_2_0), E("ucirc", 251, S::HTML_2_0),
  E("uuml", 252, S::HTML_2_0), E("yacute", 253, S::HTML_2_0), E("thorn", 254, S::HTML_2_0),
  E("yuml", 255, S::HTML_2_0),
  // Special characters.
  E("OElig", 338, S::HTML_4_0), E("oelig", 339, S::HTML_4_0), E("Scaron", 352, S::HTML_4_0),
  E("scaron", 353, S::HTML_4_0), E("Yuml", 376, S::HTML_4_0), E("circ", 710, S::HTML_4_0),
  E("tilde", 732, S::HTML_4_0), E("ensp", 8194, S::HTML_4_0), E("emsp", 8195, S::HTML_4_0),
  E("thinsp", 8201, S::HTML_4_0), E("zwnj", 8204, S::HTML_4_0), E("zwj", 8205, S::HTML_4_0),
  E("lrm", 8206, S::HTML_4_0), E("rlm", 8207, S::HTML_4_0), E("ndash", 8211, S::HTML_4_0),
  E("mdash", 8212, S::HTML_4_0), E("lsquo", 8216, S::HTML_4_0), E("rsquo", 8217, S::HTML_4_0),
  E("sbquo", 8218, S::HTML_4_0), E("ldquo", 8220, S::HTML_4_0), E("rdquo", 8221, S::HTML_4_0),
  E("bdquo", 8222, S::HTML_4_0), E("dagger", 8224, S::HTML_4_0), E("Dagger", 8225, S::HTML_4_0),
  E("permil", 8240, S::HTML_4_0), E("lsaquo", 8249, S::HTML_4_0), E("rsaquo", 8250, S::HTML_4_0),
  E("euro", 8364, S::HTML_4_0),
  // Symbols and Greek letters.
  E("fnof", 402, S::HTML_4_0),
  E("Alpha", 913, S::HTML_4_0), E("Beta", 914, S::HTML_4_0), E("Gamma", 915, S::HTML_4_0),
  E("Delta", 916, S::HTML_4_0), E("Epsilon", 917, S::HTML_4_0), E("Zeta", 918, S::HTML_4_0),
  E("Eta", 919, S::HTML_4_0), E("Theta", 920, S::HTML_4_0), E("Iota", 921, S::HTML_4_0),
  E("Kappa", 922, S::HTML_4_0), E("Lambda", 923, S::HTML_4_0), E("Mu", 924, S::HTML_4_0),
  E("Nu", 925, S::HTML_4_0), E("Xi", 926, S::HTML_4_0), E("Omicron", 927, S::HTML_4_0),
  E("Pi", 928, S::HTML_4_0), E("Rho", 929, S::HTML_4_0), E("Sigma", 931, S::HTML_4_0),
  E("Tau", 932, S::HTML_4_0), E("Upsilon", 933, S::HTML_4_0), E("Phi", 934, S::HTML_4_0),
  E("Chi", 935, S::HTML_4_0), E("Psi", 936, S::HTML_4_0), E("Omega", 937, S::HTML_4_0),
  E("alpha", 945, S::HTML_4_0), E("beta", 946, S::HTML_4_0), E("gamma", 947, S::HTML_4_0),
  E("delta", 948, S::HTML_4_0), E("epsilon", 949, S::HTML_4_0), E("zeta", 950, S::HTML_4_0),
  E("eta", 951, S::HTML_4_0), E("theta", 952, S::HTML_4_0), E("iota", 953, S::HTML_4_0),
  E("kappa", 954, S::HTML_4_0), E("lambda", 955, S::HTML_4_0), E("mu", 956, S::HTML_4_0),
  E("nu", 957, S::HTML_4_0), E("xi", 958, S::HTML_4_0), E("omicron", 959, S::HTML_4_0),
  E("pi", 960, S::HTML_4_0), E("rho", 961, S::HTML_4_0), E("sigmaf", 962, S::HTML_4_0),
  E("sigma", 963, S::HTML_4_0), E("tau", 964, S::HTML_4_0), E("upsilon", 965, S::HTML_4_0),
  E("phi", 966, S::HTML_4_0), E("chi", 967, S::HTML_4_0), E("psi", 968, S::HTML_4_0),
  E("omega", 969, S::HTML_4_0), E("thetasym", 977, S::HTML_4_0), E("upsih", 978, S::HTML_4_0),
  E("piv", 982, S::HTML_4_0),
  E("bull", 8226, S::HTML_4_0), E("hellip", 8230, S::HTML_4_0), E("prime", 8242, S::HTML_4_0),
  E("Prime", 8243, S::HTML_4_0), E("oline", 8254, S::HTML_4_0), E("frasl", 8260, S::HTML_4_0),
  E("weierp", 8472, S::HTML_4_0), E("image", 8465, S::HTML_4_0), E("real", 8476, S::HTML_4_0),
  E("trade", 8482, S::HTML_4_0), E("alefsym", 8501, S::HTML_4_0),
  E("larr", 8592, S::HTML_4_0), E("uarr", 8593, S::HTML_4_0), E("rarr", 8594, S::HTML_4_0),
  E("darr", 8595, S::HTML_4_0), E("harr", 8596, S::HTML_4_0), E("crarr", 8629, S::HTML_4_0),
  E("lArr", 8656, S::HTML_4_0), E("uArr", 8657, S::HTML_4_0), E("rArr", 8658, S::HTML_4_0),
  E("dArr", 8659, S::HTML_4_0), E("hArr", 8660, S::HTML_4_0),
  E("forall", 8704, S::HTML_4_0), E("part", 8706, S::HTML_4_0), E("exist", 8707, S::HTML_4_0),
  E("empty", 8709, S::HTML_4_0), E("nabla", 8711, S::HTML_4_0), E("isin", 8712, S::HTML_4_0),
  E("notin", 8713, S::HTML_4_0), E("ni", 8715, S::HTML_4_0), E("prod", 8719, S::HTML_4_0),
  E("sum", 8721, S::HTML_4_0), E("minus", 8722, S::HTML_4_0), E("lowast", 8727, S::HTML_4_0),
  E("radic", 8730, S::HTML_4_0), E("prop", 8733, S::HTML_4_0), E("infin", 8734, S::HTML_4_0),
  E("ang", 8736, S::HTML_4_0), E("and", 8743, S::HTML_4_0), E("or", 8744, S::HTML_4_0),
  E("cap", 8745, S::HTML_4_0), E("cup", 8746, S::HTML_4_0), E("int", 8747, S::HTML_4_0),
  E("there4", 8756, S::HTML_4_0), E("sim", 8764, S::HTML_4_0), E("cong", 8773, S::HTML_4_0),
  E("asymp", 8776, S::HTML_4_0), E("ne", 8800, S::HTML_4_0), E("equiv", 8801, S::HTML_4_0),
  E("le", 8804, S::HTML_4_0), E("ge", 8805, S::HTML_4_0), E("sub", 8834, S::HTML_4_0),
  E("sup", 8835, S::HTML_4_0), E("nsub", 8836, S::HTML_4_0), E("sube", 8838, S::HTML_4_0),
  E("supe", 8839, S::HTML_4_0), E("oplus", 8853, S::HTML_4_0), E("otimes", 8855, S::HTML_4_0),
  E("perp", 8869, S::HTML_4_0), E("sdot", 8901, S::HTML_4_0),
  E("lceil", 8968, S::HTML_4_0), E("rceil", 8969, S::HTML_4_0), E("lfloor", 8970, S::HTML_4_0),
  E("rfloor", 8971, S::HTML_4_0), E("lang", 9001, S::HTML_4_0), E("rang", 9002, S::HTML_4_0),
  E("loz", 9674, S::HTML_4_0), E("spades", 9824, S::HTML_4_0), E("clubs", 9827, S::HTML_4_0),
  E("hearts", 9829, S::HTML_4_0), E("diams", 9830, S::HTML_4_0),
  E("vellip", 0x22EE, S::HTML_5_0),
};
// clang-format on
static_assert(std::size(kEntities) == 254);

// These bounds must match the table, from "lt" with 2 characters to "thetasym" with 8.
// entity_index() uses the name length as an array index without a check, so a longer entry needs a
// larger kLongestName.
constexpr size_t kShortestName = 2;
constexpr size_t kLongestName = 8;

// The entries of each name length, in table order.
const std::array<std::vector<const TCharEntity*>, kLongestName + 1>& entity_index() {
  // A local static is built once, even when several threads arrive together. The pointers stay
  // valid because kEntities lives as long as the program. Lists 0 and 1 stay empty.
  static const auto index = [] {
    std::array<std::vector<const TCharEntity*>, kLongestName + 1> lists;
    for (const TCharEntity& e : kEntities) lists[e.name.size()].push_back(&e);
    return lists;
  }();
  return index;
}

// U+FFFD, the Unicode replacement character, put in place of code points that cannot be encoded.
constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `p` (the backslash), when all of it is there.
bool read_u_escape(const char* p, const char* end, char32_t& unit) {
  // The length test comes first, so nothing at or beyond `end` is read.
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
  unit = 0;
  for (int i = 2; i < 6; ++i) {
    const int v = hex_value(p[i]);
    if (v < 0) return false;
    // Each digit shifts the value by four bits: the digits 00e9 give 0xE9. After a failure `unit`
    // may hold part of a number, so it counts only when the result is true.
    unit = unit * 16 + static_cast<char32_t>(v);
  }
  return true;
}

// The character of the escape at `p`, a surrogate pair joined; false when
// `p` holds no whole escape. `p` moves past what was read.
bool decode_u_escape(const char*& p, const char* end, char32_t& c) {
  char32_t unit = 0;
  if (!read_u_escape(p, end, unit)) return false;
  p += 6;
  c = unit;
  // A high surrogate is only the first half of a character above U+FFFF; the second half has to
  // follow directly as an escape of its own.
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    char32_t low = 0;
    if (read_u_escape(p, end, low) && low >= 0xDC00 && low <= 0xDFFF) {
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      p += 6;
      return true;
    }
  }
  // Reached with a lone half. Only its own six characters have been consumed, so whatever follows
  // is decoded separately.
  if (is_surrogate(c)) c = kReplacement;
  return true;
}

// Works byte by byte, which leaves UTF-8 intact because the bytes of a multi-byte character never
// equal an ASCII one. Apostrophes pass unchanged, so an attribute value must stand in double
// quotes. Existing entities are not recognised: their "&" is escaped again, so text should go
// through here only once.
void append_escaped_attribute(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string html_escaped(std::string_view text) {
  std::string out;
  append_escaped_attribute(out, text);
  return out;
}

// The span views the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const TCharEntity> html_entity_table() { return kEntities; }

// The match is case-sensitive, since "Auml" and "auml" are different letters. `entity` is left
// alone when nothing is found.
bool find_html_entity(std::string_view name, TCharEntity& entity) {
  // Also keeps the array index in the loop below within range.
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  for (const TCharEntity* e : entity_index()[name.size()]) {
    if (e->name == name) {
      entity = *e;
      return true;
    }
  }
  return false;
}

// Expects `p` on the "&" and on success leaves it just after the ";". Numeric forms are computed,
// other names are looked up in the table. When strict mode throws, `p` has not moved.
bool decode_html_entity(const char*& p, const char* end, TCharEntity& entity, bool strict) {
  // The ";" is looked for from the second character of the name on.
  const char* semi = end - p > 2 ? p + 2 : end;
  while (semi < end && *semi != ';' && *semi != '\0') ++semi;
  if (semi >= end || *semi != ';') {
    if (strict) throw EHtmlException("unterminated entity. \";\" expected");
    // This failure moves the cursor to the NUL or to `end`; the later ones leave it on the "&".
    p = semi;
    return false;
  }
  const std::string_view name(p + 1, static_cast<size_t>(semi - p - 1));
  if (!name.empty() && name[0] == '#') {
    // An "x" in either case selects base 16, so "&#x41;" and "&#65;" both give 65.
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    char32_t value = 0;
    bool beyond = false;
    for (char c : name.substr(hex ? 2 : 1)) {
      const int digit = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (digit < 0) {
        if (strict) throw EHtmlException(hex ? "invalid character in hex entity" : "invalid character in decimal entity");
        // Lenient mode keeps the digits read so far and still skips to the ";": "&#65x;" gives 65.
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
      if (value > 0x10FFFF) {
        beyond = true;
        // The next step gives at most 0x110000 * 16 + 15, which fits easily in 32 bits and is
        // still above the limit, so a number of any length ends up here again.
        value = 0x110000;  // keeps growing numbers from wrapping
      }
    }
    // Surrogates are halves of UTF-16 pairs and not characters, so they are treated like numbers
    // above 0x10FFFF.
    if (beyond || is_surrogate(value)) {
      if (strict) throw EHtmlException("unreachable codepoint in hex entity");
      value = kReplacement;
    }
    // The name only tells the notation. The length is that of the source text with its "#", 4 for
    // "&#x41;", and not that of "hex" or "dec".
    entity = TCharEntity{hex ? "hex" : "dec", static_cast<uint32_t>(name.size()), value,
                         EXHTMLStandard::HTML_NONSTANDARD};
    p = semi + 1;
    return true;
  }
  // find_html_entity() checks the length too; testing it here gives strict callers a message of
  // its own for names that could not be in the table.
  if (name.size() < kShortestName || name.size() > kLongestName) {
    if (strict) throw EHtmlException("invalid entity");
    return false;
  }
  if (!find_html_entity(name, entity)) {
    if (strict) throw EHtmlException("entity not found");
    return false;
  }
  p = semi + 1;
  return true;
}

// Decodes until `end`, a NUL or the first bad escape. On false, `text` keeps what was decoded
// before the fault and `p` shows where decoding gave up.
bool decode_escaped_text(const char*& p, const char* end, std::string& text) {
  text.clear();
  while (p < end) {
    const char c = *p;
    if (c == '\0') break;
    if (c == '\n' || c == '\r') {
      text += '\n';
      ++p;
      // Joins a mixed pair into one line break, in either order. Two equal characters remain two
      // breaks, so CR LF CR LF gives two and LF LF gives two as well.
      if (p < end && (*p == '\n' || *p == '\r') && *p != c) ++p;
      continue;
    }
    if (c == '&') {
      TCharEntity entity;
      if (!decode_html_entity(p, end, entity, false)) return false;
      append_utf8(text, entity.value);
      continue;
    }
    // Only a backslash followed by "u" starts an escape; any other backslash is copied as it
    // stands. Once begun, an escape without four hexadecimal digits fails the whole decoding.
    if (c == '\\' && end - p > 1 && p[1] == 'u') {
      char32_t decoded = 0;
      if (!decode_u_escape(p, end, decoded)) return false;
      append_utf8(text, decoded);
      continue;
    }
    text += c;
    ++p;
  }
  return true;
}

// The cursor is local, so the caller does not learn where decoding stopped. A NUL inside `s` ends
// it early and still counts as success.
bool decode_escaped_string(std::string_view s, std::string& text) {
  const char* p = s.data();
  return decode_escaped_text(p, s.data() + s.size(), text);
}

// Rewrites the string in place and returns its new length in bytes. Unlike decode_escaped_text(),
// it leaves entities, line breaks and NULs alone and keeps malformed escapes as plain text instead
// of failing.
int64_t decode_unicode_escapes(std::string& text) {
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  size_t written = 0;
  // Every character is shorter in UTF-8 than its escape, so the result never
  // overtakes what is still to read.
  while (p < end) {
    char32_t c = 0;
    if (*p == '\\' && decode_u_escape(p, end, c)) {
      // An escape of 6 characters yields at most 3 bytes and a joined pair of 12 yields 4. `p` has
      // already moved past the escape, so the copy overwrites only characters that were read.
      const std::string bytes = utf8_of(c);
      std::memcpy(text.data() + written, bytes.data(), bytes.size());
      written += bytes.size();
    } else {
      // Also taken by a backslash that starts no valid escape: the failed decoding left `p` in
      // place, so the backslash is copied and reading goes on with the next character.
      text[written++] = *p++;
    }
  }
  text.resize(written);
  return static_cast<int64_t>(written);
}

// Only `id` is escaped. `content` goes in as it is, so it may hold markup, and plain text has to
// pass through html_escaped() first. `tag` is written into both the opening and the closing tag,
// so it must be a bare name without attributes.
std::string html_enclose_in_tag(std::string_view content, std::string_view tag, std::string_view id) {
  std::string out = "<";
  out += tag;
  // An empty id leaves the attribute out altogether.
  if (!id.empty()) {
    out += " id=\"";
    append_escaped_attribute(out, id);
    out += '"';
  }
  out += '>';
  out += content;
  out += "</";
  out += tag;
  out += '>';
  return out;
}

std::string html_enclose_in_div(std::string_view content, std::string_view id) {
  return html_enclose_in_tag(content, "div", id);
}

}  // namespace zuv
