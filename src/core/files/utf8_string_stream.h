// A stream whose storage is one UTF-8 byte string: text is built up, posted or
// saved as bytes, and read back through the ordinary stream interface. The
// setters also write text lists as name=value lines or as an "&"-joined form
// body.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/stream.h"

namespace zuv {

struct TUTF8NameValue {
  std::string name;   // bytes, written as they are
  std::string value;  // text
};
using TUTF8NameValueList = std::vector<TUTF8NameValue>;

// Turns a value text into the bytes to write (for example, URL-encodes it).
using TValueStringConvertProc = std::function<std::string(std::string_view value)>;

class TUtf8StringStream : public TStream {
public:
  TUtf8StringStream() = default;

  // Copies min(count, size − position) bytes; 0 when the position is at or
  // past the end (SetSize may leave it there).
  int64_t Read(void* buffer, int64_t count) override;
  // Extends the string to position + count when shorter (zero bytes fill a
  // gap), copies the bytes at the position, returns count.
  int64_t Write(const void* buffer, int64_t count) override;
  // The new position is clamped to 0 .. size.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(str_.size()); }
  // Cuts or extends the string; the position is left unchanged.
  void SetSize(int64_t new_size) override;

  // The setters replace the content and leave the position where it was.
  void SetString(std::string_view str);
  // Each line followed by LF.
  void SetString(const std::vector<std::string>& lines);
  // Each entry as name=value followed by LF.
  void SetString(const TUTF8NameValueList& list);
  // The entries as name=convert(value), joined by "&".
  void SetString(const TUTF8NameValueList& list, const TValueStringConvertProc& convert);
  // Appends at the end; the position is left unchanged.
  void AddString(std::string_view str);
  // Empty string, position 0.
  void Clear();

  // Replaces the content with the file's bytes and sets the position to 0;
  // false (content unchanged) when no readable regular file is there.
  bool LoadFromFile(const std::string& filename);
  // TStream::SaveToFile writes the string: missing folders are created, the
  // bytes go to a temporary file renamed over the target, a failure says why.

private:
  std::string str_;
  int64_t pos_ = 0;
};

}  // namespace zuv
