#include "core/files/file_set_aside.h"

#include <cerrno>
#include <ctime>

#include "core/files/path_utils.h"
#include "core/text/format.h"
#include "core/text/refused_input.h"

namespace zuv {

namespace {

// "yyyymmdd-hhnnss" of the local time.
std::string local_time_stamp(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

TResultOf<std::string> set_aside_file(const std::string& path) {
  const std::string base = path + ".corrupt-" + local_time_stamp(std::time(nullptr));
  std::string kept = base;
  for (int n = 2;; ++n) {
    TResult renamed = TFile::RenameNoReplace(path, kept);
    if (renamed.ok()) return kept;
    if (renamed.error_code() != EEXIST || n > 100) return renamed;
    kept = base + "-" + std::to_string(n);
  }
}

void set_aside_refused_file(const std::string& path, const std::string& why) {
  const TResultOf<std::string> aside = set_aside_file(path);
  report_refused_input(aside.ok() ? zuv::format("\"%s\" is refused (%s); it is kept as \"%s\"", path, why,
                                                aside.value())
                                  : zuv::format("\"%s\" is refused (%s); it cannot be set aside: %s", path, why,
                                                aside.reason()));
}

}  // namespace zuv
