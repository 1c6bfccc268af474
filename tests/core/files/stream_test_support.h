// A stream like a pipe, for the stream tests.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/files/stream.h"

namespace zuv::testing {

// A stream over fixed bytes that gives at most `chunk` bytes per call, cannot
// seek and cannot tell its size (like a pipe).
class TPipeLikeStream : public TStream {
public:
  explicit TPipeLikeStream(std::string_view bytes, int64_t chunk = 1 << 30)
      : bytes_(bytes), chunk_(chunk) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min({count, chunk_, static_cast<int64_t>(bytes_.size() - pos_)});
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return n;
  }
  int64_t Write(const void*, int64_t) override {
    errno = EBADF;
    return -1;
  }
  int64_t Seek(int64_t, TSeekOrigin) override {
    errno = ESPIPE;
    return -1;
  }

private:
  std::string bytes_;
  int64_t chunk_;
  size_t pos_ = 0;
};

}  // namespace zuv::testing
