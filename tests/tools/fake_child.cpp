// A child program for the runner's tests. Each argument is one step, run in
// order:
//   out:TEXT / err:TEXT   write TEXT to standard output / error in one write
//                         (escapes: \n \r \t \0 \\ \xHH)
//   sleep:MS              pause
//   ticks:N:MS            N lines "tick K" on standard output, one every MS ms
//   flood:N               N short lines on standard output, as fast as possible
//   echo                  copy standard input to standard output until its end
//   readline              copy one line of standard input to standard output
//   closein               close standard input
//   cwd                   print the working folder
//   env:NAME              print NAME's value, or "<unset>"
//   fds                   print "fds:", the open descriptors above 2 as
//                         NUMBER=TARGET each ended by a NUL (a target may
//                         hold any byte but NUL), and a line end
//   sigpipe               print whether SIGPIPE is "ignored" or "default"
//   crash                 end by SIGSEGV
//   hang                  wait forever
//   exit:N                end with status N (the default end is status 0)
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>

#include "tool_output.h"

namespace {

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void flood(long count) {
  // Lines of 8 bytes, written in blocks of 64 KiB.
  constexpr std::string_view kLine = "0123456\n";
  std::string block;
  for (int i = 0; i < 8192; ++i) block += kLine;
  const long per_block = 8192;
  for (; count >= per_block; count -= per_block) write_all(1, block);
  write_all(1, std::string_view(block).substr(0, static_cast<size_t>(count) * kLine.size()));
}

void copy_stdin(bool one_line) {
  char c[4096];
  for (;;) {
    const ssize_t n = ::read(0, c, one_line ? 1 : sizeof c);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    write_all(1, std::string_view(c, static_cast<size_t>(n)));
    if (one_line && c[0] == '\n') return;
  }
}

void list_fds() {
  std::string out = "fds:";
  DIR* d = ::opendir("/proc/self/fd");
  const int own = d ? ::dirfd(d) : -1;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == own) continue;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target);
    out += std::string(e->d_name) + "=" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + '\0';
  }
  if (d) ::closedir(d);
  write_all(1, out + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Crashes and quits leave no core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The signals the tests send act whatever the shell that started them
  // ignored (a background job ignores SIGINT and SIGQUIT).
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) ::signal(sig, SIG_DFL);
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    const size_t colon = step.find(':');
    const std::string_view name = step.substr(0, colon);
    const std::string arg = colon == std::string_view::npos ? "" : std::string(step.substr(colon + 1));
    if (name == "out") {
      write_all(1, unescape(arg));
    } else if (name == "err") {
      write_all(2, unescape(arg));
    } else if (name == "sleep") {
      sleep_ms(std::atol(arg.c_str()));
    } else if (name == "ticks") {
      const long n = std::atol(arg.c_str());
      const long ms = std::atol(arg.substr(arg.find(':') + 1).c_str());
      for (long k = 1; k <= n; ++k) {
        sleep_ms(ms);
        write_all(1, "tick " + std::to_string(k) + "\n");
      }
    } else if (name == "flood") {
      flood(std::atol(arg.c_str()));
    } else if (name == "echo" || name == "readline") {
      copy_stdin(name == "readline");
    } else if (name == "closein") {
      ::close(0);
    } else if (name == "cwd") {
      char buf[4096];
      write_all(1, std::string(::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
    } else if (name == "env") {
      const char* v = std::getenv(arg.c_str());
      write_all(1, std::string(v ? v : "<unset>") + "\n");
    } else if (name == "fds") {
      list_fds();
    } else if (name == "sigpipe") {
      struct sigaction sa {};
      ::sigaction(SIGPIPE, nullptr, &sa);
      write_all(1, sa.sa_handler == SIG_IGN ? "ignored\n" : "default\n");
    } else if (name == "crash") {
      ::signal(SIGSEGV, SIG_DFL);
      ::raise(SIGSEGV);
    } else if (name == "hang") {
      for (;;) ::pause();
    } else if (name == "exit") {
      return std::atoi(arg.c_str());
    } else {
      write_all(2, "fake_child: unknown step " + std::string(step) + "\n");
      return 2;
    }
  }
  return 0;
}
