// HTML text helpers: decoding of texts that carry HTML character entities,
// "\u" escapes and mixed line breaks, and the wrapping of content in an HTML
// element.
//
// Texts are UTF-8. A numeric entity or a "\u" escape gives the character of
// its code point, up to U+10FFFF; a "\u" surrogate pair gives the one
// character it encodes and a lone surrogate U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/text/exceptions.h"

namespace zuv {

// The standard that defines an entity.
enum class EXHTMLStandard : uint8_t { XML_1, HTML_2_0, HTML_3_2, HTML_4_0, HTML_5_0, HTML_NONSTANDARD };

struct TCharEntity {
  std::string_view name;  // "eacute"; "hex" or "dec" for a numeric entity
  uint32_t nlen = 0;      // length of the name as written between "&" and ";"
  char32_t value = 0;
  EXHTMLStandard Standard = EXHTMLStandard::HTML_NONSTANDARD;
};

// Raised by the strict decoding of an entity.
class EHtmlException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// The 254 named entities: the 252 of HTML 4.01, "apos" (third) and "vellip".
std::span<const TCharEntity> html_entity_table();
// The entity of that name (2 to 8 characters, case-sensitive).
bool find_html_entity(std::string_view name, TCharEntity& entity);

// Decodes the entity at `p` (which points at "&") in the text that ends at
// `end` (or at a NUL before it). On success `p` points after the ";".
// Without a ";" after the first character of the name, `p` moves to the end
// and the result is false. Numeric entities read their digits up to the
// first other character; a code point beyond U+10FFFF or of a surrogate
// gives U+FFFD. An unknown name is false with `p` unchanged. With `strict`
// every failure raises EHtmlException instead ("unterminated entity. \";\"
// expected", "invalid character in hex entity", "invalid character in
// decimal entity", "unreachable codepoint in hex entity", "invalid entity",
// "entity not found").
bool decode_html_entity(const char*& p, const char* end, TCharEntity& entity, bool strict);

// Decodes from `p` to `end`: a NUL ends the text; LF, LF CR, CR LF and CR
// each become LF; entities and "\u" escapes become their characters; a
// backslash not followed by "u" stays. False when it stopped at an entity or
// escape that did not decode (`text` then holds what came before it).
bool decode_escaped_text(const char*& p, const char* end, std::string& text);
// The same over the whole of `s`.
bool decode_escaped_string(std::string_view s, std::string& text);

// Replaces every "\u" escape of four hexadecimal digits in `text` by its
// character, in place; every other byte stays. Returns the new length.
int64_t decode_unicode_escapes(std::string& text);

// `text` with '"', '&', '<' and '>' written as entities, to stand as text or
// attribute value in HTML.
std::string html_escaped(std::string_view text);

// <tag id="id">content</tag>, or <tag>content</tag> with an empty id. The id
// is written with &quot; &amp; &lt; and &gt; for the characters they stand for.
std::string html_enclose_in_tag(std::string_view content, std::string_view tag, std::string_view id);
// <div id="id">content</div>, or <div>content</div> with an empty id.
std::string html_enclose_in_div(std::string_view content, std::string_view id);

}  // namespace zuv
