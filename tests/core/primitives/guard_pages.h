// Guard-page harness for primitives that read whole blocks: data pages
// between two inaccessible pages, so that a read of a single byte outside
// the data pages faults and ends the test program.
//
//   TGuardPages pages;                       // PROT_NONE | 1 data page | PROT_NONE
//   char* s = pages.place_at_end("abc", 4);  // "abc\0" ends at the last data byte
//   EXPECT_EQ(3u, zuv::strlen_a(s));
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zuv::testing {

class TGuardPages {
public:
  explicit TGuardPages(std::size_t data_pages = 1)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), data_pages_(data_pages) {
    const std::size_t total = (data_pages_ + 2) * page_;
    void* map = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap() failed");
    base_ = static_cast<uint8_t*>(map);
    if (mprotect(base_ + page_, data_pages_ * page_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, total);
      throw std::runtime_error("mprotect() failed");
    }
  }
  ~TGuardPages() { munmap(base_, (data_pages_ + 2) * page_); }
  TGuardPages(const TGuardPages&) = delete;
  TGuardPages& operator=(const TGuardPages&) = delete;

  // The first data byte; the page before it is inaccessible.
  uint8_t* begin() const noexcept { return base_ + page_; }
  // One past the last data byte; the page from here on is inaccessible.
  uint8_t* end() const noexcept { return base_ + (data_pages_ + 1) * page_; }
  std::size_t size() const noexcept { return data_pages_ * page_; }
  std::size_t page_size() const noexcept { return page_; }

  // Fills the data pages with `value`.
  void fill(uint8_t value) noexcept { std::memset(begin(), value, size()); }

  // Copies `count` elements so that they end `gap` bytes before end(); returns
  // the copy.
  template <typename T>
  T* place_at_end(const T* data, std::size_t count, std::size_t gap = 0) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes + gap > size()) throw std::length_error("data larger than the guarded pages");
    uint8_t* at = end() - gap - bytes;
    if (bytes != 0) std::memcpy(at, data, bytes);
    return reinterpret_cast<T*>(at);
  }

  // Copies `count` elements to `offset` bytes after begin(); returns the copy.
  template <typename T>
  T* place_at_begin(const T* data, std::size_t count, std::size_t offset = 0) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes + offset > size()) throw std::length_error("data larger than the guarded pages");
    uint8_t* at = begin() + offset;
    if (bytes != 0) std::memcpy(at, data, bytes);
    return reinterpret_cast<T*>(at);
  }

private:
  std::size_t page_;
  std::size_t data_pages_;
  uint8_t* base_ = nullptr;
};

}  // namespace zuv::testing
