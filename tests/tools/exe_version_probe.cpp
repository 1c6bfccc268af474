// Prints what the running program knows of itself, one "name=value" line
// each: this_exe, path, product_id before and after gathering, version,
// hash, size. The version tests copy it into a folder of their own.
#include <cstdio>
#include <string>

#include "core/process/os_utils_version.h"

int main() {
  const auto self = zuv::get_exe_version(5);
  std::printf("this_exe=%d\n", self->this_exe() ? 1 : 0);
  std::printf("path=%s\n", self->path().c_str());
  std::printf("product_id_before=%d\n", self->product_id());
  std::printf("refresh=%d\n", self->refresh() ? 1 : 0);
  std::printf("product_id=%d\n", self->product_id());
  std::printf("version=%s\n", self->version().c_str());
  std::printf("hash=%s\n", self->hash_text().c_str());
  std::printf("size=%lld\n", static_cast<long long>(self->file_size()));
  std::printf("same=%d\n", zuv::get_exe_version(6).get() == self.get() ? 1 : 0);
  return 0;
}
