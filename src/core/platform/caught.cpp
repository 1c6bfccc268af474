#include "core/platform/caught.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace zuv {

namespace {

// Never destroyed: a line may be reported while the program's statics go.
std::mutex& g_hook_mutex = *new std::mutex;
TWarningLineHook& g_hook = *new TWarningLineHook;

std::string type_name(const std::type_info* type) {
  if (!type) return "unknown type";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                    std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
}

}  // namespace

std::string caught_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "no exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    const std::string what = error.what() ? error.what() : "";
    return type_name(&typeid(error)) + ": " + (what.empty() ? std::string("(no text)") : what);
  } catch (...) {
    return "an exception of type " + type_name(abi::__cxa_current_exception_type());
  }
}

TWarningLineHook set_warning_line_hook(TWarningLineHook hook) {
  std::lock_guard g(g_hook_mutex);
  std::swap(g_hook, hook);
  return hook;
}

void report_warning_line(const std::string& line) noexcept {
  try {
    TWarningLineHook hook;
    {
      std::lock_guard g(g_hook_mutex);
      hook = g_hook;
    }
    if (hook) {
      try {
        hook(line);
        return;
      } catch (...) {
        // The hook's own failure: the line still goes to standard error.
      }
    }
  } catch (...) {
    // No memory for a copy of the hook: standard error, below.
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void log_caught(std::string_view where) noexcept {
  try {
    report_warning_line(std::string(where) + " caught " + caught_text());
  } catch (...) {
    // Nothing is left to tell it with (no memory for the line).
    std::fputs("an exception was caught and its report failed\n", stderr);
  }
}

}  // namespace zuv
