// What a child holds: the fake child's step "fds" lists its descriptors above
// the standard ones with their link targets; these read that list back, and
// tell which descriptors of this process a child could inherit.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zuv::testing {

// The descriptors of this process above the standard ones that are not
// close-on-exec.
inline std::set<int> inheritable_fds() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

// The descriptors the fake child's step "fds" listed, with their link
// targets (which may hold blanks, " (deleted)" or a line end), from its
// output as one text.
inline std::map<int, std::string> listed_fds(const std::string& text) {
  std::map<int, std::string> fds;
  if (text.rfind("fds:", 0) != 0) {
    ADD_FAILURE() << "no list of descriptors: " << text;
    return fds;
  }
  for (size_t at = 4, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string entry = text.substr(at, end - at);
    const size_t eq = entry.find('=');
    fds[std::stoi(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  return fds;
}

// The same from the output lines of a run.
inline std::map<int, std::string> listed_fds(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return listed_fds(text);
}

}  // namespace zuv::testing
