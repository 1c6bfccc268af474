// Runs library calls in a process of its own, for tests that need another
// environment or a fresh program:
//   detached <command line>   run_detached, wait for the end, print
//                             "state=<n> code=<n>"
//   which <name>              an IBinary for <name> on the search path,
//                             without version run; prints "found=<0|1>
//                             path=<path>"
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

#include "core/os_runapp_detached.h"
#include "core/os_runapp_finder.h"

int main(int argc, char** argv) {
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
