/*
 * Holds text in the zero-terminated form that system calls expect and measures what such calls
 * write back. An input buffer knows its length as soon as it is built; an output buffer starts at
 * length -1 and is measured on first request, so the system call must have filled it by then,
 * because the result is kept. The second class holds one text in two encodings: an empty form
 * beside a filled one means it has yet to be converted, and the setters clear the other form to
 * keep that true.
 */
#include "core/files/platform_marshall.h"

#include <cstring>

#include "core/text/format.h"
#include "core/files/path_utils.h"

namespace zuv {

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

const char* TPlatformMarshall::Build(std::string_view value) {
  Str.assign(value.data(), value.size());
  m_len = static_cast<int32_t>(Str.size());
  return Str.c_str();
}

const char* TPlatformMarshall::Build_Path(std::string_view path) {
  Str = expand_user_path(path);
  // The length is clamped to the int32_t range because it is stored before the limit check, which
  // may throw.
  m_len = Str.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Str.size());
  if (Str.size() >= static_cast<size_t>(kMaxPathBytes))
    throw EPathTooLongException("Passed path is too long (must be < " + std::to_string(kMaxPathBytes) + ").");
  return Str.c_str();
}

char* TPlatformMarshall::Alloc(int32_t max_size) {
  // Clearing first makes resize write zeros over the whole buffer; Allocate skips this and keeps
  // the old bytes.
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

void TPlatformMarshall::Allocate(int32_t maxlen) {
  Str.resize(static_cast<size_t>(maxlen > 0 ? maxlen : 4097));
  m_len = -1;
}

int32_t TPlatformMarshall::adjustsize(int32_t len) {
  // The scan stops at the buffer's size, so a result that fills it without a terminator is still
  // measured correctly.
  if (len < 0) len = static_cast<int32_t>(::strnlen(Str.c_str(), Str.size()));
  Str.resize(static_cast<size_t>(len));
  m_len = len;
  return len;
}

// Measures the text, not the buffer: if a call wrote "ab" and a zero byte into 4096 bytes, this
// gives 2 while Str keeps its 4096.
int32_t TPlatformMarshall::GetLength() {
  if (m_len >= 0) return m_len;
  if (Str.empty()) return 0;
  m_len = static_cast<int32_t>(::strnlen(Str.c_str(), Str.size()));
  return m_len;
}

int32_t TPlatformMarshall::Copy(void* dest) {
  const int32_t n = GetLength();
  if (n > 0) std::memcpy(dest, Str.data(), static_cast<size_t>(n));
  return n;
}

char* TPlatformMarshall::GetOffset(int32_t offset) { return Str.empty() ? nullptr : Str.data() + offset; }

void TPlatformMarshall::ZeroAll() { std::memset(Str.data(), 0, Str.size()); }

std::string TPlatformMarshall::ZTToString() const {
  return std::string(Str.c_str(), ::strnlen(Str.c_str(), Str.size()));
}

std::string TPlatformMarshall::AsSubString(int32_t len) const {
  if (len < 0) return ZTToString();
  // A len beyond the buffer is cut to its size, and zero bytes within the range are kept.
  return Str.substr(0, static_cast<size_t>(len));
}

// ---------------------------------------------------------------------------
// TUTF8Marshall

TUTF8Marshall TUTF8Marshall::FromUnicode(std::u16string_view s) {
  TUTF8Marshall m;
  m.uni_str_.assign(s);
  m.utf_str_ = utf16_to_utf8(s);
  return m;
}

TUTF8Marshall TUTF8Marshall::FromUTF8(std::string_view s) {
  TUTF8Marshall m;
  m.utf_str_.assign(s);
  m.uni_str_ = utf8_to_utf16(s);
  return m;
}

TUTF8Marshall TUTF8Marshall::FromPChar(const char* s) {
  TUTF8Marshall m;
  if (s) m.uni_str_ = utf8_to_utf16(s);
  return m;
}

TUTF8Marshall TUTF8Marshall::FromPWideChar(const char16_t* s) {
  TUTF8Marshall m;
  if (s) m.utf_str_ = utf16_to_utf8(s);
  return m;
}

// Converts only when this form is empty and the other is not, so repeated calls cost nothing and
// an empty text never triggers a conversion.
const std::u16string& TUTF8Marshall::GetAsUnicodeString() {
  if (uni_str_.empty() && !utf_str_.empty()) uni_str_ = utf8_to_utf16(utf_str_);
  return uni_str_;
}

const std::string& TUTF8Marshall::GetAsUTF8String() {
  if (utf_str_.empty() && !uni_str_.empty()) utf_str_ = utf16_to_utf8(uni_str_);
  return utf_str_;
}

// The address points into this object and is valid only until the text is changed.
const char16_t* TUTF8Marshall::GetAsPWideChar() {
  const std::u16string& s = GetAsUnicodeString();
  return s.empty() ? nullptr : s.c_str();
}

const char* TUTF8Marshall::GetAsPUTF8Char() {
  const std::string& s = GetAsUTF8String();
  return s.empty() ? nullptr : s.c_str();
}

// Dropping the UTF-8 form is what makes the next GetAsUTF8String convert again instead of
// returning the previous text.
void TUTF8Marshall::SetAsUnicodeString(std::u16string_view value) {
  uni_str_.assign(value);
  utf_str_.clear();
}

void TUTF8Marshall::SetAsUTF8String(std::string_view value) {
  utf_str_.assign(value);
  uni_str_.clear();
}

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
