// Plays another user of a shared folder who swaps a file for a link the
// moment it is made:
//
//   link_swapper <folder> <prefix> <link target>
//
// It watches <folder> with inotify and prints "watching" once it does. The
// first entry created there whose name starts with <prefix> is renamed to
// that name + ".moved", and a symbolic link to <link target> is put at its
// name; then it prints "swapped <name>" and ends with 0. It ends with 2 when
// it cannot watch or swap, and with 3 when nothing came within two minutes.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    write_all(2, "usage: link_swapper <folder> <prefix> <link target>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string prefix = argv[2];
  const std::string target = argv[3];
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
    std::perror("inotify");
    return 2;
  }
  write_all(1, "watching\n");
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 120000) <= 0) return 3;
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) return 2;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (name.rfind(prefix, 0) != 0 || name.ends_with(".moved")) continue;
      const std::string path = folder + "/" + name;
      if (::rename(path.c_str(), (path + ".moved").c_str()) != 0 || ::symlink(target.c_str(), path.c_str()) != 0) {
        std::perror("swap");
        return 2;
      }
      write_all(1, "swapped " + name + "\n");
      return 0;
    }
  }
}
