// What several fuzz targets share.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzz_support {

// A new folder of this process under /tmp, "pellora-<what>-fuzz-XXXXXX";
// aborts when it cannot be made. A target keeps it for its whole run.
inline std::string new_scratch_folder(const std::string& what) {
  std::string name = "/tmp/pellora-" + what + "-fuzz-XXXXXX";
  if (!::mkdtemp(name.data())) std::abort();
  return name;
}

}  // namespace fuzz_support
