/*
 * Stores a stream's content in one string and keeps the position as a separate number. Read, Write
 * and Seek work at that position, while the setters and SetSize change the string without moving
 * it. The position can therefore lie past the end: Read then gives 0, Write fills the gap and Seek
 * clamps. Clear and a successful LoadFromFile return it to 0.
 */
#include "core/files/utf8_string_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zuv {

int64_t TUtf8StringStream::Read(void* buffer, int64_t count) {
  const int64_t size = GetSize();
  if (count <= 0 || pos_ >= size) return 0;
  // With 5 bytes stored and the position at 3, a request for 10 copies 2.
  const int64_t n = std::min(count, size - pos_);
  std::memcpy(buffer, str_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TUtf8StringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = pos_ + count;
  // The string must grow before the copy. With size 4 and position 6, writing 2 bytes resizes to 8
  // and leaves bytes 4 and 5 zero.
  if (end > GetSize()) str_.resize(static_cast<size_t>(end));
  std::memcpy(str_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

int64_t TUtf8StringStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = pos_;
  if (origin == TSeekOrigin::soEnd) base = GetSize();
  int64_t target;
  // Signed overflow is undefined, so the sum is checked; the sign of the offset then tells which
  // end was overshot.
  if (__builtin_add_overflow(base, offset, &target)) {
    target = offset < 0 ? 0 : GetSize();
  }
  pos_ = std::clamp<int64_t>(target, 0, GetSize());
  return pos_;
}

void TUtf8StringStream::SetSize(int64_t new_size) {
  if (new_size < 0) throw EStreamError("Negative stream size");
  str_.resize(static_cast<size_t>(new_size));
}

void TUtf8StringStream::SetString(std::string_view str) { str_.assign(str); }

void TUtf8StringStream::SetString(const std::vector<std::string>& lines) {
  str_.clear();
  for (const std::string& line : lines) {
    str_ += line;
    str_ += '\n';
  }
}

void TUtf8StringStream::SetString(const TUTF8NameValueList& list) {
  str_.clear();
  for (const TUTF8NameValue& entry : list) {
    str_ += entry.name;
    str_ += '=';
    str_ += entry.value;
    str_ += '\n';
  }
}

void TUtf8StringStream::SetString(const TUTF8NameValueList& list,
                                  const TValueStringConvertProc& convert) {
  str_.clear();
  for (const TUTF8NameValue& entry : list) {
    // The "=" of the first entry makes the string non-empty even when its name and value are
    // empty, so the separator is right for the entries after it. Names are written without
    // conversion.
    if (!str_.empty()) str_ += '&';
    str_ += entry.name;
    str_ += '=';
    str_ += convert(entry.value);
  }
}

void TUtf8StringStream::AddString(std::string_view str) { str_ += str; }

void TUtf8StringStream::Clear() {
  str_.clear();
  pos_ = 0;
}

bool TUtf8StringStream::LoadFromFile(const std::string& filename) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The bytes gather in a local string, so a failure midway leaves str_ and the position as they
  // were.
  std::string content;
  bool ok = false;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The size is only a hint: the file may change while it is read.
    content.reserve(static_cast<size_t>(st.st_size));
    char block[65536];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      // A signal can interrupt the read before any data arrives; it is then repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A result of 0 is the end of the file and the one way to succeed.
        ok = n == 0;
        break;
      }
      content.append(block, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) return false;
  str_ = std::move(content);
  pos_ = 0;
  return true;
}

}  // namespace zuv
