/*
 * Keeps format arguments usable after the call that built them, and turns them into text or bytes.
 * An owned argument pairs a variant with a heap block holding the texts it points into, and the
 * list class keeps a second, contiguous row of those variants for the formatter. The stream writer
 * and reader must agree kind by kind, as nothing in the byte form describes itself beyond the
 * leading tag. The plain-text function serves both the fallback formatter and the stored form of
 * variants. Column padding at the end stands apart and works on UTF-8 characters.
 */
#include "core/files/format_args.h"

#include <cstring>
#include <limits>

#include "core/files/stream.h"

namespace zuv {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Fills from the right and leaves leading zeros, so 10 with 4 digits gives "000A". Digits that do
// not fit in `digits` are dropped from the top.
std::string hex_digits(uint64_t value, int digits) {
  std::string out(static_cast<size_t>(digits), '0');
  for (int k = digits - 1; k >= 0 && value != 0; --k) {
    out[static_cast<size_t>(k)] = kUpperHex[value & 0xF];
    value >>= 4;
  }
  return out;
}

// The address held by one of the four address kinds, as a number; nothing is dereferenced. Other
// kinds give 0.
uint64_t address_of(const TVarRec& arg) {
  switch (arg.index()) {
    case vtPointer: return reinterpret_cast<uintptr_t>(std::get<vtPointer>(arg).value);
    case vtObject: return reinterpret_cast<uintptr_t>(std::get<vtObject>(arg).value);
    case vtClass: return reinterpret_cast<uintptr_t>(std::get<vtClass>(arg).value);
    case vtInterface: return reinterpret_cast<uintptr_t>(std::get<vtInterface>(arg).ref.get());
    default: return 0;
  }
}

// The view ends before the terminating zero and refers to the caller's memory, so it lives no
// longer than that text. Null and an empty text both give an empty view.
std::u16string_view wide_view(const char16_t* text) {
  if (!text) return {};
  size_t n = 0;
  while (text[n] != 0) ++n;
  return {text, n};
}

// The character of an Ansichar as UTF-8 (a byte above 127 is no character of its own).
std::string ansichar_text(char c) {
  if (static_cast<unsigned char>(c) < 0x80) return std::string(1, c);
  // These three bytes are U+FFFD, the replacement character, which keeps the result valid UTF-8.
  return "\xEF\xBF\xBD";
}

}  // namespace

// ---------------------------------------------------------------------------
// Owned copies.

TOwnedVarRec::TOwnedVarRec(const TVarRec& source) {
  // Called just by the kinds that refer to outside memory, so numbers and addresses cost no
  // allocation.
  auto store = [&]() -> TStorage& {
    storage_ = std::make_unique<TStorage>();
    return *storage_;
  };
  switch (source.index()) {
    case vtString: {
      TStorage& s = store();
      s.text = std::get<vtString>(source).text;
      // The argument must view the copy in `s`, not the source, whose text may be gone after the
      // call. The other text kinds below follow the same rule.
      arg_.emplace<vtString>(TArgShortString{s.text});
      break;
    }
    case vtPChar: {
      const char* p = std::get<vtPChar>(source).text;
      // Null and "" both end up as a null pointer without storage; readers of this kind treat null
      // as empty text.
      if (p && *p) {
        TStorage& s = store();
        s.text = p;
        arg_.emplace<vtPChar>(TArgPAnsiChar{s.text.c_str()});
      } else {
        arg_.emplace<vtPChar>(TArgPAnsiChar{nullptr});
      }
      break;
    }
    case vtPWideChar: {
      const std::u16string_view text = wide_view(std::get<vtPWideChar>(source).text);
      if (!text.empty()) {
        TStorage& s = store();
        s.wide_text = text;
        arg_.emplace<vtPWideChar>(TArgPWideChar{s.wide_text.c_str()});
      } else {
        arg_.emplace<vtPWideChar>(TArgPWideChar{nullptr});
      }
      break;
    }
    case vtAnsiString: {
      TStorage& s = store();
      s.text = std::get<vtAnsiString>(source);
      arg_.emplace<vtAnsiString>(s.text);
      break;
    }
    case vtVariant: {
      TStorage& s = store();
      // A null source leaves the default variant in place, so the copy's pointer is valid either
      // way.
      if (const TVariantValue* v = std::get<vtVariant>(source).value) s.variant = *v;
      arg_.emplace<vtVariant>(TArgVariant{&s.variant});
      break;
    }
    case vtWideString: {
      TStorage& s = store();
      s.wide_text = std::get<vtWideString>(source).text;
      arg_.emplace<vtWideString>(TArgWideString{s.wide_text});
      break;
    }
    case vtUnicodeString: {
      TStorage& s = store();
      s.wide_text = std::get<vtUnicodeString>(source);
      arg_.emplace<vtUnicodeString>(std::u16string_view(s.wide_text));
      break;
    }
    default:
      arg_ = source;  // values, addresses, counted interface references
      break;
  }
}

TOwnedVarRec& TOwnedVarRec::operator=(const TOwnedVarRec& other) {
  // The copy is complete before anything here changes, so a failed allocation leaves this argument
  // as it was. The temporary is then moved in.
  if (this != &other) *this = TOwnedVarRec(other.arg_);
  return *this;
}

void TOwnedVarRec::clear() {
  // The same kind with a zero value (every alternative is a distinct type).
  if (!arg_.valueless_by_exception())
    arg_ = std::visit([](const auto& v) { return TVarRec(std::in_place_type<std::decay_t<decltype(v)>>); }, arg_);
  else
    arg_ = TVarRec(std::in_place_index<vtInteger>, 0);
  // Released last, since until the line above has run `arg_` may still point into it.
  storage_.reset();
}

// `storage` has to be the very block that `arg` refers to. Moving the pointer does not move the
// block, so the views inside `arg` stay good.
TOwnedVarRec TOwnedVarRec::adopt(TVarRec arg, std::unique_ptr<TStorage> storage) {
  TOwnedVarRec owned;
  owned.arg_ = std::move(arg);
  owned.storage_ = std::move(storage);
  return owned;
}

TVarRecArray::TVarRecArray(std::span<const TVarRec> source) {
  items_.reserve(source.size());
  views_.reserve(source.size());
  for (const TVarRec& arg : source) push_back(arg);
}

TVarRecArray::TVarRecArray(const TVarRecArray& other) : TVarRecArray(other.args()) {}

TVarRecArray& TVarRecArray::operator=(const TVarRecArray& other) {
  if (this != &other) *this = TVarRecArray(other.args());
  return *this;
}

// The owned copy is made before either vector grows, so an element of this same array can be
// passed in.
void TVarRecArray::push_back(const TVarRec& arg) { push_back(TOwnedVarRec(arg)); }

void TVarRecArray::push_back(TOwnedVarRec arg) {
  views_.reserve(views_.size() + 1);  // both grow or neither
  items_.push_back(std::move(arg));
  // The view row holds a second variant that refers to the same heap block as the item. When
  // `items_` reallocates, the items move but their blocks stay put, so earlier views remain valid.
  views_.push_back(items_.back().arg());
}

void TVarRecArray::clear() {
  // The views go first because they refer to texts that the items own.
  views_.clear();
  items_.clear();
}

TOwnedVarRec copy_varrec(const TVarRec& arg) { return TOwnedVarRec(arg); }

TVarRecArray copy_varrec_array(std::span<const TVarRec> args) { return TVarRecArray(args); }

void free_varrec(TOwnedVarRec& arg) { arg.clear(); }

void free_varrec_array(TVarRecArray& args) { args.clear(); }

// ---------------------------------------------------------------------------
// Dumps.

std::string varrec_to_string(const TVarRec& arg) {
  // The variant's index doubles as the kind, so each case may take its alternative with std::get
  // without a further check.
  switch (arg.index()) {
    case vtInteger: return "Integer = " + std::to_string(std::get<vtInteger>(arg));
    // True is shown as -1 here, while varrec_default_text writes "True".
    case vtBoolean: return std::get<vtBoolean>(arg) ? "Boolean = -1" : "Boolean = 0";
    case vtChar: {
      const char c = std::get<vtChar>(arg).value;
      return "Ansichar = \"" + ansichar_text(c) + "\" (#$" + hex_digits(static_cast<unsigned char>(c), 2) + ")";
    }
    case vtExtended: return "Extended = " + float_to_text(std::get<vtExtended>(arg));
    case vtString: return "ShortString = \"" + std::string(std::get<vtString>(arg).text) + "\"";
    // An address has at most 16 hex digits, so the first 16 of the 32 are zeros.
    case vtPointer: return "Pointer = $" + hex_digits(address_of(arg), 32);
    case vtPChar: {
      const char* p = std::get<vtPChar>(arg).text;
      return "PAnsichar = \"" + std::string(p ? p : "") + "\"";
    }
    case vtObject: return "Tobject = $" + hex_digits(address_of(arg), 32);
    case vtClass: return "TClass = $" + hex_digits(address_of(arg), 32);
    case vtWideChar: {
      // A local copy gives the one-character view below something to point at.
      const char16_t c = std::get<vtWideChar>(arg);
      return "Widechar = \"" + utf16_to_utf8(std::u16string_view(&c, 1)) + "\" (#$" + hex_digits(c, 4) + ")";
    }
    case vtPWideChar:
      return "PWidechar = \"" + utf16_to_utf8(wide_view(std::get<vtPWideChar>(arg).text)) + "\"";
    case vtAnsiString: return "Ansistring = \"" + std::string(std::get<vtAnsiString>(arg)) + "\"";
    case vtCurrency: return "Currency = " + currency_to_text(std::get<vtCurrency>(arg).scaled);
    case vtVariant: {
      const TVariantValue* v = std::get<vtVariant>(arg).value;
      return "Variant = " + (v ? variant_to_text(*v) : std::string());
    }
    case vtInterface: return "Interface = $" + hex_digits(address_of(arg), 32);
    case vtWideString: return "Widestring = \"" + utf16_to_utf8(std::get<vtWideString>(arg).text) + "\"";
    case vtInt64: return "Int64 = " + std::to_string(std::get<vtInt64>(arg));
    case vtUnicodeString: return "Widestring = \"" + utf16_to_utf8(std::get<vtUnicodeString>(arg)) + "\"";
    default:
      // Only an argument left empty by a failed assignment gets here.
      return "unknow type (255) data = $" + hex_digits(0, 32);
  }
}

// ---------------------------------------------------------------------------
// Stream form. The stream's _be members put values on the stream
// little-endian (see core/files/stream.h).

static_assert(std::numeric_limits<long double>::digits == 64, "the stream form stores 80-bit extended floats");

void write_varrec(TStream& stream, const TVarRec& arg) {
  const uint8_t tag = varrec_kind(arg);
  // The tag goes out before the value, because read_varrec picks the value's layout from it.
  stream.check_write8(tag);
  switch (tag) {
    case vtInteger: stream.write_ebml(static_cast<int64_t>(std::get<vtInteger>(arg))); break;
    case vtBoolean: stream.check_write8(std::get<vtBoolean>(arg) ? 1 : 0); break;
    case vtChar: stream.check_write8(static_cast<uint8_t>(std::get<vtChar>(arg).value)); break;
    case vtWideChar: stream.check_write16_be(std::get<vtWideChar>(arg)); break;
    case vtExtended: {
      uint8_t bytes[16] = {};
      const long double value = std::get<vtExtended>(arg);
      // Just the 10 bytes that carry the value are copied. Copying all 16 would put the padding's
      // arbitrary content on the stream, and equal numbers could then give different bytes.
      std::memcpy(bytes, &value, 10);
      stream.check_write(bytes, sizeof bytes);
      break;
    }
    case vtPointer:
    case vtObject:
    case vtClass:
    // The address is written as a bare number; the object behind it is not stored.
    case vtInterface: stream.check_write64_be(address_of(arg)); break;
    case vtCurrency: stream.check_write64_be(static_cast<uint64_t>(std::get<vtCurrency>(arg).scaled)); break;
    case vtInt64: stream.check_write64_be(static_cast<uint64_t>(std::get<vtInt64>(arg))); break;
    case vtString: stream.write_ebml_rbs(std::get<vtString>(arg).text); break;
    case vtPChar: {
      const char* p = std::get<vtPChar>(arg).text;
      // Null is written as an empty text, and reading that back gives null again.
      stream.write_ebml_rbs(p ? std::string_view(p) : std::string_view());
      break;
    }
    case vtAnsiString: stream.write_ebml_rbs(std::get<vtAnsiString>(arg)); break;
    case vtPWideChar: stream.write_ebml_str(utf16_to_utf8(wide_view(std::get<vtPWideChar>(arg).text))); break;
    // The variant's own type is lost here: an integer 5 is stored as the text "5".
    case vtVariant: stream.write_ebml_str(varrec_default_text(arg)); break;
    case vtWideString: stream.write_ebml_str(utf16_to_utf8(std::get<vtWideString>(arg).text)); break;
    case vtUnicodeString: stream.write_ebml_str(utf16_to_utf8(std::get<vtUnicodeString>(arg))); break;
    default: break;
  }
}

void read_varrec(TStream& stream, TOwnedVarRec& arg) {
  const uint8_t tag = stream.read8();
  // Allocated for every kind, even those that leave it empty, so that `value` can refer into it
  // while it is being built.
  auto storage = std::make_unique<TOwnedVarRec::TStorage>();
  TOwnedVarRec::TStorage& s = *storage;
  TVarRec value;
  switch (tag) {
    case vtInteger: {
      int32_t n = 0;
      stream.read_ebml_signed(n);
      value.emplace<vtInteger>(n);
      break;
    }
    case vtBoolean: value.emplace<vtBoolean>(stream.read8() != 0); break;
    case vtChar: value.emplace<vtChar>(TArgAnsiChar{static_cast<char>(stream.read8())}); break;
    case vtWideChar: value.emplace<vtWideChar>(static_cast<char16_t>(stream.read16_be())); break;
    case vtExtended: {
      uint8_t bytes[16];
      stream.check_read(bytes, sizeof bytes);
      long double n = 0;
      // The mirror of the writer: the 6 padding bytes are read to keep the stream in step, then
      // ignored.
      std::memcpy(&n, bytes, 10);
      value.emplace<vtExtended>(n);
      break;
    }
    case vtPointer:
      value.emplace<vtPointer>(TArgPointer{reinterpret_cast<const void*>(stream.read64_be())});
      break;
    case vtObject: value.emplace<vtObject>(TArgObject{reinterpret_cast<const void*>(stream.read64_be())}); break;
    case vtClass: value.emplace<vtClass>(TArgClass{reinterpret_cast<const void*>(stream.read64_be())}); break;
    case vtInterface: {
      // An address of the writing process: a reference that owns nothing.
      const void* address = reinterpret_cast<const void*>(stream.read64_be());
      value.emplace<vtInterface>(TArgInterface{std::shared_ptr<const void>(std::shared_ptr<const void>(), address)});
      break;
    }
    case vtCurrency: value.emplace<vtCurrency>(TArgCurrency{static_cast<int64_t>(stream.read64_be())}); break;
    case vtInt64: value.emplace<vtInt64>(static_cast<int64_t>(stream.read64_be())); break;
    case vtString:
      stream.read_ebml_rbs(s.text);
      value.emplace<vtString>(TArgShortString{s.text});
      break;
    case vtPChar:
      stream.read_ebml_rbs(s.text);
      // An empty text becomes null, the same form TOwnedVarRec's copy gives it. The pointer is
      // taken after the read, as filling the string may move its characters.
      value.emplace<vtPChar>(TArgPAnsiChar{s.text.empty() ? nullptr : s.text.c_str()});
      break;
    case vtAnsiString:
      stream.read_ebml_rbs(s.text);
      value.emplace<vtAnsiString>(s.text);
      break;
    case vtPWideChar:
      // `s.text` is just the stop on the way to UTF-16; the argument refers to `s.wide_text`.
      stream.read_ebml_str(s.text);
      s.wide_text = utf8_to_utf16(s.text);
      value.emplace<vtPWideChar>(TArgPWideChar{s.wide_text.empty() ? nullptr : s.wide_text.c_str()});
      break;
    case vtVariant: {
      std::string text;
      stream.read_ebml_str(text);
      // The variant now holds a string, whatever type was written.
      s.variant = std::move(text);
      value.emplace<vtVariant>(TArgVariant{&s.variant});
      break;
    }
    case vtWideString:
    case vtUnicodeString:
      stream.read_ebml_str(s.text);
      s.wide_text = utf8_to_utf16(s.text);
      // Both kinds share one byte layout, so the tag alone decides which alternative comes back.
      if (tag == vtWideString)
        value.emplace<vtWideString>(TArgWideString{s.wide_text});
      else
        value.emplace<vtUnicodeString>(std::u16string_view(s.wide_text));
      break;
    default:
      // One byte has been read so far, so Position() - 1 is where the tag stood.
      throw EReadError("Unknown format argument kind " + std::to_string(tag) + " at offset " +
                       std::to_string(stream.Position() - 1));
  }
  // `arg` is replaced at the very end: a short stream or an unknown tag throws earlier and leaves
  // the caller's argument untouched.
  arg = TOwnedVarRec::adopt(std::move(value), std::move(storage));
}

// ---------------------------------------------------------------------------
// Safe formatting.

std::string varrec_default_text(const TVarRec& arg) {
  switch (arg.index()) {
    case vtInteger: return std::to_string(std::get<vtInteger>(arg));
    case vtBoolean: return std::get<vtBoolean>(arg) ? "True" : "False";
    case vtChar: return ansichar_text(std::get<vtChar>(arg).value);
    case vtExtended: return float_to_text(std::get<vtExtended>(arg));
    case vtString: return std::string(std::get<vtString>(arg).text);
    case vtPChar: {
      const char* p = std::get<vtPChar>(arg).text;
      return p ? p : "";
    }
    case vtWideChar: {
      const char16_t c = std::get<vtWideChar>(arg);
      return utf16_to_utf8(std::u16string_view(&c, 1));
    }
    case vtPWideChar: return utf16_to_utf8(wide_view(std::get<vtPWideChar>(arg).text));
    case vtAnsiString: return std::string(std::get<vtAnsiString>(arg));
    case vtCurrency: return currency_to_text(std::get<vtCurrency>(arg).scaled);
    case vtVariant: {
      const TVariantValue* v = std::get<vtVariant>(arg).value;
      return v ? variant_to_text(*v) : std::string();
    }
    case vtWideString: return utf16_to_utf8(std::get<vtWideString>(arg).text);
    case vtInt64: return std::to_string(std::get<vtInt64>(arg));
    case vtUnicodeString: return utf16_to_utf8(std::get<vtUnicodeString>(arg));
    case vtPointer:
    case vtObject:
    case vtClass:
    // Written without a "$" and with 16 digits, unlike the 32 digits of varrec_to_string.
    case vtInterface: return hex_digits(address_of(arg), 16);
    default: return std::string();
  }
}

std::string safe_format(std::string_view fmt, std::span<const TVarRec> args) {
  try {
    // Any text format() had begun is discarded on a mismatch, and the fallback starts over from
    // the first character.
    return format(fmt, args);
  } catch (const EFormatError&) {
    return format_fallback(fmt, args);
  }
}

std::string format_fallback(std::string_view fmt, std::span<const TVarRec> args) {
  std::string out;
  const size_t n = fmt.size();
  // One step before argument 0: adding 1 to the largest size_t wraps to 0, so the first
  // specification takes the first argument.
  constexpr size_t kBeforeFirst = static_cast<size_t>(-1);
  size_t counter = kBeforeFirst;
  size_t i = 0;
  while (i < n) {
    const char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    // Remembered because the "%%" case is recognised after the counter has already moved.
    const size_t before = counter;
    ++counter;
    // An explicit index: digits and ":".
    size_t j = i;
    while (j < n && fmt[j] >= '0' && fmt[j] <= '9') ++j;
    // The explicit index also sets where later specifications go on: in "%1:s %s" the first takes
    // argument 1 and the next argument 2. A ":" without digits counts as index 0.
    if (j < n && fmt[j] == ':') {
      size_t index = 0;
      // Sticks at SIZE_MAX instead of overflowing, so an absurdly long index ends up out of range
      // and does not wrap round to a real argument.
      for (size_t k = i; k < j; ++k) index = index > (SIZE_MAX - 9) / 10 ? SIZE_MAX : index * 10 + (fmt[k] - '0');
      counter = index;
      i = j + 1;
    }
    // Flags, width and precision.
    while (i < n && (fmt[i] == '-' || fmt[i] == '.' || fmt[i] == ':' || (fmt[i] >= '0' && fmt[i] <= '9'))) ++i;
    // The text ended inside a specification; what there was of it is dropped.
    if (i >= n) break;
    if (fmt[i] == '%') {
      out += '%';
      counter = before;  // "%%" uses no argument
    } else if (counter < args.size()) {
      out += varrec_default_text(args[counter]);
    } else {
      out += "[arg. out of range]";
    }
    // Skips the type letter, which has no influence on the result.
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Column alignment.

namespace {

// The UTF-8 characters of a text, one view each.
std::vector<std::string_view> utf8_chars(std::string_view text) {
  std::vector<std::string_view> chars;
  size_t start = 0;
  // Starts at 1, so the first byte opens a character whatever it is, and an empty text gives no
  // characters.
  for (size_t i = 1; i <= text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character; any other byte, or the end of the text,
    // closes the one before it.
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      chars.push_back(text.substr(start, i - start));
      start = i;
    }
  }
  return chars;
}

}  // namespace

std::string align_text(std::string_view text, size_t width, TTextAlign align, std::string_view fill) {
  const size_t length = utf8_char_count(text);
  // Past this line at least one pad character is needed and the pattern has at least one, which
  // the index arithmetic below relies on.
  if (width == 0 || fill.empty() || length >= width) return std::string(text);
  const std::vector<std::string_view> pattern = utf8_chars(fill);
  const size_t c = pattern.size();
  const size_t k = width - length;
  std::string out;
  // A UTF-8 character takes at most 4 bytes.
  out.reserve(text.size() + k * 4);
  // Pad characters by 1-based pattern position.
  auto forward = [&](size_t t, size_t last) { return pattern[std::min(t + 1, last) - 1]; };
  // For "abc" this gives c, b, a, a, ... The test comes before the subtraction because c - t would
  // wrap below zero once t passes c.
  auto backward = [&](size_t t) { return pattern[(t + 1 >= c ? 1 : c - t) - 1]; };
  switch (align) {
    case TaLeft:
      out += text;
      // "ab" to width 5 with ".-" gives "ab.--".
      for (size_t t = 0; t < k; ++t) out += forward(t, c);
      break;
    case TaRight:
      for (size_t t = 0; t < k; ++t) out += backward(t);
      out += text;
      break;
    case TaCenter: {
      const size_t before = k / 2;
      // Rounded up: position 2 for a pattern of 3 characters, 1 for a single one.
      const size_t middle = (c + 1) / 2;
      for (size_t t = 0; t < before; ++t) out += forward(t, middle);
      out += text;
      // An odd remainder falls after the text: "x" to width 6 with "abc" has 2 before and 3 after,
      // "abxcba".
      for (size_t t = 0; t < k - before; ++t) out += backward(t);
      break;
    }
  }
  return out;
}

}  // namespace zuv
