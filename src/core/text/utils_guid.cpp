/*
 * Reads random bytes from the kernel and writes sixteen of them as a braced GUID. The text builder
 * relies on its uninitialised buffer being filled completely or an exception leaving the function.
 */
#include "core/text/utils_guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "core/text/exceptions.h"

namespace zuv {

void system_random_bytes(void* data, size_t size) {
  auto* b = static_cast<uint8_t*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(b + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_os_error("getrandom");
    }
    got += static_cast<size_t>(n);
  }
}

std::string new_guid_text() {
  uint8_t b[16];
  system_random_bytes(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 15];
  }
  text += '}';
  return text;
}

}  // namespace zuv
