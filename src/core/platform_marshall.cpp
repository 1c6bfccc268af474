/*
 * Converts text between UTF-8 and UTF-16 and holds buffers that C-style calls read or fill.
 * TPlatformMarshall keeps one byte buffer and a length, where -1 means not yet known: Alloc hands
 * out the memory, the caller fills it, and adjustsize or GetLength then finds the end of the text.
 * TUTF8Marshall keeps the same text in two encodings and derives a missing one when it is asked
 * for, while its setters clear the other form so that the two cannot disagree. Malformed text does
 * not fail a conversion but turns into U+FFFD.
 */
#include "core/platform_marshall.h"

#include <cstring>

#include "core/path_utils.h"

namespace zuv {

namespace marshall_detail {

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b0 < 0x80) {
      cp = b0;
    } else {
      size_t need = 0;
      char32_t min = 0;
      if ((b0 & 0xE0) == 0xC0) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
      } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
      } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
      }
      // `need` is still 0 for a byte that cannot start a sequence, such as 0x80 or 0xFF; it alone
      // becomes one U+FFFD.
      bool ok = need > 0;
      size_t k = 1;
      while (ok && k <= need) {
        if (i + k >= n || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        ++k;
      }
      if (ok) {
        len = need + 1;
        // A complete sequence can still be invalid: C0 80 decodes to 0, below the minimum of 0x80
        // for two bytes, and ED A0 80 to the surrogate 0xD800. The whole sequence is replaced by
        // one U+FFFD.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      } else {
        cp = 0xFFFD;
        // For E2 82 41 the loop stops at k = 2, so two bytes give one U+FFFD and the 0x41 is read
        // again as "A".
        len = k;  // the lead byte and the continuation bytes that were seen
      }
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair D83D
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of `i` skips the low
      // half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace marshall_detail

// ---------------------------------------------------------------------------
// TPlatformMarshall

TPlatformMarshall TPlatformMarshall::Create(std::string_view src) {
  TPlatformMarshall m;
  m.Build(src);
  return m;
}

TPlatformMarshall TPlatformMarshall::PathCreate(std::string_view path) {
  TPlatformMarshall m;
  m.Build_Path(path);
  return m;
}

// The pointer leads into Str, so it holds only until the buffer is next changed or the object goes
// away. Zero bytes inside `value` are kept and counted in the length.
const char* TPlatformMarshall::Build(std::string_view value) {
  Str.assign(value.data(), value.size());
  m_len = static_cast<int32_t>(Str.size());
  return Str.c_str();
}

const char* TPlatformMarshall::Build_Path(std::string_view path) {
  Str = expand_user_path(path);
  // The limit applies to the expanded path, as that is what the caller receives; clamping first
  // keeps the cast in range.
  m_len = Str.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Str.size());
  if (Str.size() >= static_cast<size_t>(kMaxPathBytes))
    throw EPathTooLongException("Passed path is too long (must be < " + std::to_string(kMaxPathBytes) + ").");
  return Str.c_str();
}

// Growing from empty fills the buffer with zeros, so text written into it ends at a zero byte
// unless it takes up all the room. The length stays unknown until it is measured or set.
char* TPlatformMarshall::Alloc(int32_t max_size) {
  Str.clear();
  Str.resize(static_cast<size_t>(max_size > 0 ? max_size : 4096));
  m_len = -1;
  return Str.data();
}

char* TPlatformMarshall::Allocz(int32_t max_size) {
  char* p = Alloc(max_size);
  ZeroAll();
  return p;
}

// Unlike Alloc this does not clear first, so earlier contents remain up to the new size.
void TPlatformMarshall::Allocate(int32_t maxlen) {
  Str.resize(static_cast<size_t>(maxlen > 0 ? maxlen : 4097));
  m_len = -1;
}

// A negative `len` means up to the first zero byte; a `len` beyond the buffer pads it with zeros.
// Pointers handed out earlier may no longer hold after the resize.
int32_t TPlatformMarshall::adjustsize(int32_t len) {
  if (len < 0) len = static_cast<int32_t>(::strnlen(Str.c_str(), Str.size()));
  Str.resize(static_cast<size_t>(len));
  m_len = len;
  return len;
}

// The measured length is remembered, so fill the buffer before the first call: later writes
// through the pointer do not change the answer.
int32_t TPlatformMarshall::GetLength() {
  if (m_len >= 0) return m_len;
  if (Str.empty()) return 0;
  m_len = static_cast<int32_t>(::strnlen(Str.c_str(), Str.size()));
  return m_len;
}

// No terminator is written, and `dest` must have room for GetLength() bytes.
int32_t TPlatformMarshall::Copy(void* dest) {
  const int32_t n = GetLength();
  if (n > 0) std::memcpy(dest, Str.data(), static_cast<size_t>(n));
  return n;
}

// The offset is not checked against the buffer's size; that is up to the caller.
char* TPlatformMarshall::GetOffset(int32_t offset) { return Str.empty() ? nullptr : Str.data() + offset; }

void TPlatformMarshall::ZeroAll() { std::memset(Str.data(), 0, Str.size()); }

// Ignores m_len and stops at the first zero byte, or at the end of the buffer when there is none.
std::string TPlatformMarshall::ZTToString() const {
  return std::string(Str.c_str(), ::strnlen(Str.c_str(), Str.size()));
}

// With a `len` of 0 or more, zero bytes are copied too, and a `len` past the end gives what there
// is.
std::string TPlatformMarshall::AsSubString(int32_t len) const {
  if (len < 0) return ZTToString();
  return Str.substr(0, static_cast<size_t>(len));
}

// ---------------------------------------------------------------------------
// TUTF8Marshall

TUTF8Marshall TUTF8Marshall::FromUnicode(std::u16string_view s) {
  TUTF8Marshall m;
  m.uni_str_.assign(s);
  m.utf_str_ = marshall_detail::utf16_to_utf8(s);
  return m;
}

TUTF8Marshall TUTF8Marshall::FromUTF8(std::string_view s) {
  TUTF8Marshall m;
  m.utf_str_.assign(s);
  m.uni_str_ = marshall_detail::utf8_to_utf16(s);
  return m;
}

// Only the converted form is stored. Asking for UTF-8 later converts back, so malformed input
// bytes return as U+FFFD and not as they were.
TUTF8Marshall TUTF8Marshall::FromPChar(const char* s) {
  TUTF8Marshall m;
  if (s) m.uni_str_ = marshall_detail::utf8_to_utf16(s);
  return m;
}

TUTF8Marshall TUTF8Marshall::FromPWideChar(const char16_t* s) {
  TUTF8Marshall m;
  if (s) m.utf_str_ = marshall_detail::utf16_to_utf8(s);
  return m;
}

// An empty string doubles as the mark for "not converted yet". That works because text that is not
// empty never converts to an empty one.
const std::u16string& TUTF8Marshall::GetAsUnicodeString() {
  if (uni_str_.empty() && !utf_str_.empty()) uni_str_ = marshall_detail::utf8_to_utf16(utf_str_);
  return uni_str_;
}

const std::string& TUTF8Marshall::GetAsUTF8String() {
  if (utf_str_.empty() && !uni_str_.empty()) utf_str_ = marshall_detail::utf16_to_utf8(uni_str_);
  return utf_str_;
}

// Empty text answers null, so a caller cannot tell it from a null that was set.
const char16_t* TUTF8Marshall::GetAsPWideChar() {
  const std::u16string& s = GetAsUnicodeString();
  return s.empty() ? nullptr : s.c_str();
}

const char* TUTF8Marshall::GetAsPUTF8Char() {
  const std::string& s = GetAsUTF8String();
  return s.empty() ? nullptr : s.c_str();
}

void TUTF8Marshall::SetAsUnicodeString(std::u16string_view value) {
  uni_str_.assign(value);
  utf_str_.clear();
}

void TUTF8Marshall::SetAsUTF8String(std::string_view value) {
  utf_str_.assign(value);
  uni_str_.clear();
}

// Null leaves both forms empty, the same state as setting empty text.
void TUTF8Marshall::SetAsPWideChar(const char16_t* value) {
  if (value)
    uni_str_.assign(value);
  else
    uni_str_.clear();
  utf_str_.clear();
}

void TUTF8Marshall::SetAsPUTF8Char(const char* value) {
  if (value)
    utf_str_.assign(value);
  else
    utf_str_.clear();
  uni_str_.clear();
}

}  // namespace zuv
