// Zero-terminated UTF-8 buffers for system calls.
//
// TPlatformMarshall owns the buffer that a system call reads (a text or an
// expanded path) or fills (a result). Paths are expanded ("~", "~user",
// relative paths, "./" and "../") and refused when their UTF-8 form has 4096
// bytes or more, the limit of a path on this system.
//
// TUTF8Marshall keeps one text in UTF-16 and UTF-8 form and derives the one
// that is missing when it is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/path_types.h"

namespace zuv {

// A path whose UTF-8 form is too long for the system:
// "Passed path is too long (must be < 4096)."
class EPathTooLongException : public EPathException {
public:
  using EPathException::EPathException;
};

inline constexpr int32_t kMaxPathBytes = 4096;

struct TPlatformMarshall {
  // Bytes of text held in Str; -1 while a buffer handed to a system call has
  // not been measured yet.
  int32_t m_len = 0;
  // The buffer; std::string keeps a 0 byte after its last byte.
  std::string Str;

  TPlatformMarshall() = default;
  // The conversion from a text: a record made by Build.
  TPlatformMarshall(std::string_view text) { Build(text); }

  static TPlatformMarshall Create(std::string_view src);
  // A new record made by Build_Path; raises like it.
  static TPlatformMarshall PathCreate(std::string_view path);

  // Str := value; returns the zero-terminated buffer.
  const char* Build(std::string_view value);
  // The path expanded by expand_user_path, then as Build; raises
  // EPathTooLongException when it has kMaxPathBytes bytes or more (the long
  // text stays in Str) and EPathException for an unknown "~user".
  const char* Build_Path(std::string_view path);

  // An output buffer of max_size bytes (4096 when 0 or less), m_len = -1.
  char* Alloc(int32_t max_size = 0);
  // As Alloc, filled with zeros.
  char* Allocz(int32_t max_size = 0);
  // Sizes the buffer to maxlen bytes (4097 when 0 or less) without clearing it.
  void Allocate(int32_t maxlen);
  // Cuts or extends the buffer to len bytes; a negative len is replaced by
  // the length of the zero-terminated text in the buffer. Returns len.
  int32_t adjustsize(int32_t len);
  // m_len when known; else the zero-terminated length (then kept in m_len).
  int32_t GetLength();
  // Copies GetLength() bytes to dest; returns the count.
  int32_t Copy(void* dest);
  // The address of byte `offset`; null when the buffer is empty.
  char* GetOffset(int32_t offset);
  void ZeroAll();
  // The zero-terminated part of the buffer.
  std::string ZTToString() const;
  // ZTToString when len < 0; else the first len bytes.
  std::string AsSubString(int32_t len) const;

  // The conversion to text: the whole buffer.
  explicit operator std::string() const { return Str; }
  // The conversion to an 8-bit text address: null when the buffer is empty.
  const char* AsPChar() const { return Str.empty() ? nullptr : Str.c_str(); }
  // The buffer's address, also for an empty buffer ("").
  const char* c_str() const { return Str.c_str(); }
};

// One text in UTF-16 and UTF-8 form; the missing form is derived on demand.
class TUTF8Marshall {
public:
  TUTF8Marshall() = default;
  static TUTF8Marshall FromUnicode(std::u16string_view s);  // both forms set
  static TUTF8Marshall FromUTF8(std::string_view s);        // both forms set
  // A zero-terminated 8-bit text in the system's code page (UTF-8 here);
  // only the UTF-16 form is set.
  static TUTF8Marshall FromPChar(const char* s);
  // A zero-terminated UTF-16 text; only the UTF-8 form is set.
  static TUTF8Marshall FromPWideChar(const char16_t* s);

  const std::u16string& GetAsString() { return GetAsUnicodeString(); }
  const std::u16string& GetAsUnicodeString();
  const std::string& GetAsUTF8String();
  // Addresses of the two forms; null when both are empty.
  const char16_t* GetAsPWideChar();
  const char* GetAsPUTF8Char();

  void SetAsString(std::u16string_view value) { SetAsUnicodeString(value); }
  void SetAsUnicodeString(std::u16string_view value);
  void SetAsUTF8String(std::string_view value);
  void SetAsPWideChar(const char16_t* value);
  void SetAsPUTF8Char(const char* value);

  // The stored forms as they are, without deriving (for tests and callers that
  // must not trigger a conversion).
  const std::u16string& uni_str() const { return uni_str_; }
  const std::string& utf_str() const { return utf_str_; }

private:
  std::u16string uni_str_;
  std::string utf_str_;
};

}  // namespace zuv
