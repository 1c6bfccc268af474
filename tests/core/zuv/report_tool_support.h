// What the tests of the report-tool starter share with other tests that
// start the report tool (the log viewer's report button): a fake "ZuvReport"
// script, an archive that holds it, and the lock that keeps such tests apart.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv::testing {

// A starter looks for a running "ZuvReport" among all of the user's
// processes, so tests that start one run one at a time, across test
// programs: each holds this lock while it runs.
class TReportToolLock {
public:
  TReportToolLock() : fd_(::open("/tmp/pellora-zuvreport-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~TReportToolLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TReportToolLock(const TReportToolLock&) = delete;
  TReportToolLock& operator=(const TReportToolLock&) = delete;

private:
  int fd_;
};

// The fake tool: appends a line to `runs_file`, writes its arguments one per
// line to `args_file`, then stays while `hold_file` exists.
inline std::string fake_report_tool_script(const std::string& args_file, const std::string& runs_file,
                                           const std::string& hold_file) {
  return "#!/bin/sh\n"
         "echo run >> '" + runs_file + "'\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file + ".tmp'\n"
         "mv '" + args_file + ".tmp' '" + args_file + "'\n"
         "while [ -e '" + hold_file + "' ]; do sleep 0.05; done\n";
}

// The bytes of a ".tar.bz2" archive (made by tar -cjf) that holds `script`
// as the executable `member` ("3/ZuvReport").
inline std::string fake_report_tool_archive(const std::string& member, const std::string& script) {
  const TempDir staging;
  const std::filesystem::path tool = std::filesystem::path(staging.path()) / member;
  std::filesystem::create_directories(tool.parent_path());
  write_file(tool.string(), script);
  ::chmod(tool.c_str(), 0755);
  const std::string archive = staging / "tool.tar.bz2";
  const std::string top = member.substr(0, member.find('/'));
  EXPECT_EQ(0, run_program({"/usr/bin/tar", "-cjf", archive, "-C", staging.path(), top}).code);
  return file_bytes(archive);
}

}  // namespace zuv::testing
