// Plays a user who swaps a file the moment it appears, in the tests of the
// install engine:
//   swap_on_create <folder> <name> <replacement>
// watches <folder> (inotify) and, as soon as an entry <name> is made or
// moved in, renames <replacement> (in the same folder) over it. It writes
// "watching" to its standard output once the watch is set and "swapped"
// after the swap, then ends; it ends with 3 after 120 s without the name.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: swap_on_create <folder> <name> <replacement>\n");
    return 2;
  }
  const std::string folder = argv[1], name = argv[2], replacement = argv[3];
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return 4;
  std::printf("watching\n");
  std::fflush(stdout);
  alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) return 3;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return 4;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || name != event->name) continue;
      if (::rename((folder + "/" + replacement).c_str(), (folder + "/" + name).c_str()) != 0) return 5;
      std::printf("swapped\n");
      return 0;
    }
  }
}
