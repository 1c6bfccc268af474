// Plays another user who keeps switching where a path leads, as fast as it
// can, until it is ended:
//
//   flip_paths exchange <a> <b>            the entries <a> and <b> trade
//                                          places (one rename that swaps them)
//   flip_paths link <link> <one> <other>   <link> becomes a symbolic link to
//                                          <one> and <other> in turn (made
//                                          beside it, then renamed over it)
//
// It prints "flipping" once the first switch was made, then switches on
// until it is killed; it ends with 2 when a switch fails, and with 1 on
// wrong arguments.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool relink(const std::string& link, const std::string& target) {
  const std::string beside = link + ".flip";
  ::unlink(beside.c_str());
  return ::symlink(target.c_str(), beside.c_str()) == 0 && ::rename(beside.c_str(), link.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc >= 2 ? argv[1] : "";
  if (!((how == "exchange" && argc == 4) || (how == "link" && argc == 5))) {
    std::fprintf(stderr, "usage: flip_paths exchange <a> <b> | flip_paths link <link> <one> <other>\n");
    return 1;
  }
  bool announced = false;
  for (unsigned long turn = 0;; ++turn) {
    const bool done = how == "exchange" ? exchange(argv[2], argv[3]) : relink(argv[2], argv[3 + turn % 2]);
    if (!done) {
      std::perror("flip_paths");
      return 2;
    }
    if (!announced) {
      std::printf("flipping\n");
      std::fflush(stdout);
      announced = true;
    }
  }
}
