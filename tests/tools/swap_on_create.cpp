// Plays another user who swaps a file the moment it appears in a folder they
// may write to:
//
//   swap_on_create <folder> <name> replace <replacement>
//   swap_on_create <folder> <name> link <link target>
//
// It watches <folder> with inotify and prints "watching" once it does. A
// <name> that ends in "*" matches every entry beginning with the rest. The
// first entry made or moved in under a matching name is then swapped:
// `replace` renames <replacement> (in the same folder) over it; `link` moves
// it aside to its name + ".moved" and puts a symbolic link to <link target>
// at its name. It prints "swapped <entry>" and ends with 0; it ends with 2
// when it cannot watch or swap, and with 3 when nothing came within two
// minutes.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

bool swap(const std::string& folder, const std::string& name, std::string_view how, const std::string& with) {
  const std::string path = folder + "/" + name;
  if (how == "replace") return ::rename((folder + "/" + with).c_str(), path.c_str()) == 0;
  return ::rename(path.c_str(), (path + ".moved").c_str()) == 0 && ::symlink(with.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc == 5 ? argv[3] : "";
  if (how != "replace" && how != "link") {
    std::fprintf(stderr, "usage: swap_on_create <folder> <name> replace|link <replacement|link target>\n");
    return 2;
  }
  const std::string folder = argv[1], pattern = argv[2], with = argv[4];
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    std::perror("inotify");
    return 2;
  }
  std::printf("watching\n");
  std::fflush(stdout);
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 120000) <= 0) return 3;
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) return 2;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (!matches(pattern, name) || name.ends_with(".moved")) continue;
      if (!swap(folder, name, how, with)) {
        std::perror("swap");
        return 2;
      }
      std::printf("swapped %s\n", name.c_str());
      std::fflush(stdout);
      return 0;
    }
  }
}
