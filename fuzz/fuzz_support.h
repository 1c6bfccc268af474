// What several fuzz targets share.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/atomic_file.h"
#include "core/platform/caught.h"

namespace fuzz_support {

// Calls `each` with every line of the input, in order: a line ends at CR,
// LF or the input's end.
template <class F>
void for_each_line(const uint8_t* data, size_t size, F&& each) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("\r\n");
    each(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
}

// A new folder of this process under /tmp, "pellora-<what>-fuzz-XXXXXX";
// aborts when it cannot be made. A target keeps it for its whole run.
inline std::string new_scratch_folder(const std::string& what) {
  std::string name = "/tmp/pellora-" + what + "-fuzz-XXXXXX";
  if (!::mkdtemp(name.data())) std::abort();
  return name;
}

// A scratch folder of this process for files the program reads and may set
// aside (the warning lines of their refusals are not printed), made at the
// first call (a target uses one).
inline const std::string& file_scratch_folder(const std::string& what) {
  static const std::string folder = [&] {
    zuv::set_warning_line_hook([](const std::string&) {});
    return new_scratch_folder(what);
  }();
  return folder;
}

// The input as the only file `name` of the scratch folder, emptied first.
inline std::string fresh_file(const std::string& folder, const std::string& name, const uint8_t* data, size_t size) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  zuv::TAtomicFileWriter::save(path, std::string(reinterpret_cast<const char*>(data), size));
  return path;
}

}  // namespace fuzz_support
