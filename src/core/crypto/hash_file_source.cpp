#include "core/crypto/hash_file_source.h"

#include "core/files/iostream_classes.h"

namespace zuv {

std::unique_ptr<TStream> open_file_to_hash(const std::string& path) {
  // Read-only, denying writers to other openers while the digest reads.
  auto file = std::make_unique<TZuvFileStream>(path, EFileAccess::read_access, EFileShareMode::share_allow_read,
                                               EFileOpenMode::fom_open_existing, EFileFlagSet{}, 2000);
  if (!file->opened()) raise_os_error("open", file->last_error());
  return file;
}

}  // namespace zuv
