// Engine folders for tests: one whose "ffmpeg" and "ffprobe" are links to the
// fake engine (tests/tools/fake_ffmpeg.cpp, whose header comment tells its
// canned answers and its rules), and one linked to Debian's executables.
//
//   TFakeEngine engine;
//   engine.rules({"ffmpeg: -c:v libx264 \toutput:900\texit:0"});
//   set_engine_folder(engine.path(), true);
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zuv::testing {

class TFakeEngine {
public:
  // With both links, or only ffmpeg's.
  explicit TFakeEngine(bool with_ffprobe = true) {
    link(std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_ffmpeg", "ffmpeg");
    if (with_ffprobe) link(std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_ffmpeg", "ffprobe");
  }

  const std::string& path() const { return dir_.path(); }
  std::string ffmpeg() const { return dir_ / "ffmpeg"; }
  std::string ffprobe() const { return dir_ / "ffprobe"; }
  // Replaces the rules: one line per rule, fields separated by TABs.
  void rules(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    dir_.write("fake_engine.rules", text);
  }
  // Links `target` as `name` in the folder.
  void link(const std::string& target, const std::string& name) const {
    if (::symlink(target.c_str(), (dir_ / name).c_str()) != 0) throw std::runtime_error("cannot link " + name);
  }

private:
  TempDir dir_;
};

// A folder with links to the system's ffmpeg and ffprobe; empty when they
// are not installed.
class TSystemEngine {
public:
  TSystemEngine() {
    if (::access("/usr/bin/ffmpeg", X_OK) != 0 || ::access("/usr/bin/ffprobe", X_OK) != 0) return;
    if (::symlink("/usr/bin/ffmpeg", (dir_ / "ffmpeg").c_str()) != 0 ||
        ::symlink("/usr/bin/ffprobe", (dir_ / "ffprobe").c_str()) != 0)
      throw std::runtime_error("cannot link the system's engine");
    path_ = dir_.path();
  }
  // Empty without the system's engine.
  const std::string& path() const { return path_; }

private:
  TempDir dir_;
  std::string path_;
};

}  // namespace zuv::testing
