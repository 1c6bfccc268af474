// Stands in for sudo in the tests of sudo runs. "-V" prints a version line.
// Otherwise it appends its arguments ("arg=<text>", one line each), the names
// of its environment entries ("env=<name>", in their order) and every
// password it reads ("password=<text>") to "fake_sudo.log" in the folder that
// holds it (it may run with an empty environment), and behaves by
// FAKE_SUDO_MODE:
//   once    (default) write the -p prompt to standard error, read a password
//           line (ended by CR or LF; "<timeout>" after 5 s without one), print
//           "ran <program>" on standard output
//   twice   the same, then "Sorry, try again." with the prompt again and a
//           second password before "ran"
//   split   the prompt in two writes 200 ms apart, then as once
//   refuse  print "sudo: a password is required" on standard error, exit 1
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace {

std::string log_path;

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) std::_Exit(3);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void log_line(const std::string& line) {
  if (FILE* f = std::fopen(log_path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void read_password() {
  std::string password;
  char c;
  for (;;) {
    struct pollfd in {0, POLLIN, 0};
    if (::poll(&in, 1, 5000) == 0) {
      log_line("password=<timeout>");
      return;
    }
    const ssize_t n = ::read(0, &c, 1);
    if (n <= 0) {
      log_line("password=<end>");
      return;
    }
    if (c == '\r' || c == '\n') break;
    password += c;
  }
  log_line("password=" + password);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "-V") {
    std::printf("Sudo version 1.9.13p3\n");
    return 0;
  }
  const std::string self = argv[0];
  log_path = self.substr(0, self.rfind('/') + 1) + "fake_sudo.log";
  std::string prompt, program;
  for (int i = 0; i < argc; ++i) {
    log_line(std::string("arg=") + argv[i]);
    if (std::string_view(argv[i]) == "-p" && i + 1 < argc) {
      prompt = argv[i + 1];
      int command = i + 2;
      if (command < argc && std::string_view(argv[command]) == "--") ++command;
      if (command < argc) program = argv[command];
    }
  }
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    log_line("env=" + std::string(text.substr(0, text.find('='))));
  }
  const char* env_mode = std::getenv("FAKE_SUDO_MODE");
  const std::string mode = env_mode ? env_mode : "once";
  if (mode == "refuse") {
    write_all(2, "sudo: a password is required\n");
    return 1;
  }
  if (mode == "split") {
    const size_t half = prompt.size() / 2;
    write_all(2, prompt.substr(0, half));
    const struct timespec pause {0, 200000000L};
    ::nanosleep(&pause, nullptr);
    write_all(2, prompt.substr(half));
  } else {
    write_all(2, prompt);
  }
  read_password();
  if (mode == "twice") {
    write_all(2, "Sorry, try again.\n" + prompt);
    read_password();
  }
  write_all(1, "ran " + program + "\n");
  return 0;
}
