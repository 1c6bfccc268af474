// Runs library calls in a process of its own, for tests that need another
// environment or a fresh program:
//   detached <command line>   run_detached, wait for the end, print
//                             "state=<n> code=<n>"
//   which <name>              an IBinary for <name> on the search path,
//                             without version run; prints "found=<0|1>
//                             path=<path>"
//   sudo <user> <password> <source> <program> [arguments...]
//                             a sudo run ("-" for no user or password;
//                             source: none, answer (password "cb<attempt>")
//                             or raise) whose environment entries are this
//                             process's FAKE_SUDO_* variables; prints
//                             "setsudo=", "registered=", "result=", "step=",
//                             "try=", "exit=", "password_left=", "asked=",
//                             "stdout=", "stderr=", "sink=" and "prompt="
//                             lines
//   (no argument)             with PELLORA_RELAUNCH_MARKER set: the first
//                             run writes "first" to that file and relaunches
//                             itself after PELLORA_RELAUNCH_DELAY ms; the
//                             relaunched run appends "second".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <mutex>

#include "core/process/os_runapp.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/os_runapp_finder.h"

extern char** environ;

namespace {

class TSource : public zuv::IRootCallback {
public:
  explicit TSource(bool raise) : raise_(raise) {}
  void ask_password(int32_t attempt, std::string& password) override {
    asked += std::to_string(attempt) + ",";
    if (raise_) throw zuv::EZuvException("no password today");
    password = "cb" + std::to_string(attempt);
  }
  std::string asked;

private:
  bool raise_;
};

// Every line a sink is handed, in order.
class TLines : public zuv::IAppStdHandleSink {
public:
  void stdout_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews& lines) override { add(lines); }
  void stderr_lines(const std::shared_ptr<zuv::IRunApp>&, const zuv::TLineViews& lines) override { add(lines); }
  std::vector<std::string> lines() {
    std::lock_guard lock(lock_);
    return lines_;
  }

private:
  void add(const zuv::TLineViews& lines) {
    std::lock_guard lock(lock_);
    lines_.insert(lines_.end(), lines.begin(), lines.end());
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines)
    for (char c : line) out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

int sudo_run(int argc, char** argv) {
  std::vector<std::string> args(argv + 5, argv + argc);
  auto run = zuv::create_run_app(args, "", "");
  try {
    run->Setsudo(true);
    std::printf("setsudo=ok\n");
  } catch (const std::exception& e) {
    std::printf("setsudo=%s sudo=%d\n", e.what(), run->Getsudo() ? 1 : 0);
    return 0;
  }
  if (std::string_view(argv[2]) != "-") run->Setsudo_username(argv[2]);
  if (std::string_view(argv[3]) != "-") run->Setsudo_password(argv[3]);
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t eq = text.find('=');
    if (text.starts_with("FAKE_SUDO_") && eq != std::string::npos)
      run->add_environment(text.substr(0, eq), text.substr(eq + 1));
  }
  std::shared_ptr<TSource> source;
  if (std::string_view(argv[4]) != "none") {
    source = std::make_shared<TSource>(std::string_view(argv[4]) == "raise");
    std::printf("registered=%d\n", run->register_sink(source));
  }
  auto sink = std::make_shared<TLines>();
  run->register_sink(sink);
  run->Setline_split(true);
  const bool result = run->run(false);
  std::printf("result=%d\nstep=%d\ntry=%d\nexit=%u\npassword_left=%s\nasked=%s\nstdout=%s\nstderr=%s\nsink=%s\n",
              result ? 1 : 0, static_cast<int>(run->Getsudo_step()), run->Getsudo_try(), run->getexit_code(),
              run->Getsudo_password().c_str(), source ? source->asked.c_str() : "",
              joined(run->getstdout_rec()).c_str(), joined(run->getstderr_rec()).c_str(),
              joined(sink->lines()).c_str());
  std::printf("prompt=%s\n", run->Getsudo_prompt().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string_view(argv[1]) == "sudo") return sudo_run(argc, argv);
  if (argc == 3 && std::string_view(argv[1]) == "detached") {
    std::shared_ptr<zuv::IRunWait> wait;
    const bool started = zuv::run_detached(wait, argv[2], "", false, false);
    if (wait) wait->wait(zuv::WAIT_INFINITE);
    std::printf("started=%d state=%d code=%u\n", started ? 1 : 0,
                wait ? static_cast<int>(wait->state()) : -1, wait ? wait->exit_code() : 0u);
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "which") {
    auto binary = zuv::create_binary(argv[2]);
    binary->add_search(zuv::Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
    binary->Setversion_cmdline("");
    std::string path;
    const bool found = binary->which(path);
    std::printf("found=%d path=%s\n", found ? 1 : 0, path.c_str());
    return 0;
  }
  const char* marker = std::getenv("PELLORA_RELAUNCH_MARKER");
  if (argc == 1 && marker) {
    if (::access(marker, F_OK) != 0) {
      std::ofstream(marker) << "first\n";
      const char* delay = std::getenv("PELLORA_RELAUNCH_DELAY");
      return zuv::relaunch_bundle(delay ? static_cast<uint32_t>(std::atoi(delay)) : 0) ? 0 : 1;
    }
    std::ofstream(marker, std::ios::app) << "second\n";
    return 0;
  }
  std::fprintf(stderr, "sysexec_probe: unknown call\n");
  return 2;
}
