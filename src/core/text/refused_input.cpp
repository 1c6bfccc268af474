#include "core/text/refused_input.h"
#include "core/platform/caught.h"

#include <cstdio>
#include <mutex>

namespace zuv {

namespace {

// Never destroyed: a refusal may be reported while the program's statics go.
std::mutex& g_hook_mutex = *new std::mutex;
TRefusedInputHook& g_hook = *new TRefusedInputHook;

}  // namespace

TRefusedInputHook set_refused_input_hook(TRefusedInputHook hook) {
  std::lock_guard g(g_hook_mutex);
  std::swap(g_hook, hook);
  return hook;
}

void report_refused_input(const std::string& line) {
  TRefusedInputHook hook;
  {
    std::lock_guard g(g_hook_mutex);
    hook = g_hook;
  }
  try {
    if (hook) {
      hook(line);
      return;
    }
  } catch (...) {
    log_caught("report_refused_input: the refused-input hook");
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace zuv
