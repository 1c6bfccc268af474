// What the end-to-end tests of the main window share: a home folder whose
// default engine folder holds Debian's ffmpeg and ffprobe, settings that let
// every start go, an encoder cache that spares the first start its
// self-tests, and a short clip made with ffmpeg.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pellora::testing {

// What the program's one instance per user keys on besides its home, private
// to the test that starts it: a runtime folder of its own, where the
// rendezvous and the socket of its single-instance control lie
// (XDG_RUNTIME_DIR), and a temporary folder of its own, where a start clears
// what ended runs of the user left (TMPDIR). A program started with
// environment() meets no program the test did not start, whatever else this
// user runs on the machine; the starts given the same folders meet each other.
class TPrivateInstanceFolders {
public:
  TPrivateInstanceFolders();
  // "XDG_RUNTIME_DIR=<runtime>" and "TMPDIR=<temporary folder>".
  std::vector<std::string> environment() const;
  // Where a client finds the program's message server (IPipeClient::Setrendezvous_dir).
  const std::string& runtime() const { return runtime_; }

private:
  zuv::testing::TempDir folder_;
  std::string runtime_;
  std::string temp_;
};

// Whether Debian's ffmpeg and ffprobe are there to be used.
bool debian_engine_installed();

// The standard output of a program run with `args`; empty when it failed.
std::string output_of(const std::vector<std::string>& args);

// Starts `args` (the program first) with the environment `env` and, of this
// process's environment, the variables named in `passed` that are set. Its
// standard input reads /dev/null; its standard output and error are appended
// to the files named (an empty name: this process's own). Its pid, -1 when it
// did not start; the caller waits for it.
pid_t spawn_child(std::vector<std::string> args, std::vector<std::string> env, const std::vector<std::string>& passed,
                  const std::string& out_path = {}, const std::string& err_path = {});

// The text of one of the program's log files, which it writes as UTF-16
// (little-endian, after a byte-order mark), as UTF-8.
std::string log_file_text(const std::string& path);

// Prepares the program's files under `home`, which must already be this
// process's HOME (environment and snapshot) with the QApplication made:
// the engine folder with links to Debian's executables, the settings
// (convert_pressure_max 100, so that a busy machine holds no start back)
// saved to the settings file, and the encoder cache saved in the working
// folder. The settings stay open in this process. Failures are reported
// through GoogleTest's fatal assertions; `work` is the working folder.
void prepare_program_home(const std::string& home, std::string& work);

// A 6 s clip (640x360 at 25 fps, H.264 and AAC) at `path`; false when
// ffmpeg failed.
bool make_clip(const std::string& path);

// Translation files of `locale` (soft name "Zuv Pellora") in `folder`: every
// original of the translation engine's data at `data` (a file or a Qt
// resource), each line after `prefix`.
void write_prefixed_translation(const std::string& data, const std::string& folder, const std::string& locale,
                                const std::string& prefix);

// The video codec and the duration (seconds) that ffprobe finds in `path`;
// false when its answer could not be read.
bool probe_video(const std::string& path, std::string& video_codec, double& duration);

}  // namespace pellora::testing
