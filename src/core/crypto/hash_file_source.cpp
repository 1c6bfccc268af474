#include "core/crypto/hash_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zuv {

namespace {

// Read-only stream over a descriptor, reading with pread at its own position.
class TReadOnlyFile final : public TStream {
public:
  explicit TReadOnlyFile(int fd) : fd_(fd) {}
  ~TReadOnlyFile() override { ::close(fd_); }

  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    ssize_t n;
    do {
      n = ::pread(fd_, buffer, static_cast<size_t>(count), position_);
    } while (n < 0 && errno == EINTR);
    if (n > 0) position_ += n;
    return n;
  }

  int64_t Write(const void*, int64_t) override {
    errno = EBADF;
    return -1;
  }

  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target += position_;
    if (origin == TSeekOrigin::soEnd) {
      const int64_t size = GetSize();
      if (size < 0) return -1;
      target += size;
    }
    if (target < 0) {
      errno = EINVAL;
      return -1;
    }
    position_ = target;
    return position_;
  }

  int64_t GetSize() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }

private:
  int fd_;
  int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<TStream> open_file_to_hash(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_os_error("open");
  return std::make_unique<TReadOnlyFile>(fd);
}

}  // namespace zuv
