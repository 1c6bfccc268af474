// How the digests open the files they read: a read-only file stream that
// denies writers while it is open.
// Raises EOSError when the file cannot be opened.
#pragma once

#include <memory>
#include <string>

#include "core/files/stream.h"

namespace zuv {

std::unique_ptr<TStream> open_file_to_hash(const std::string& path);

}  // namespace zuv
