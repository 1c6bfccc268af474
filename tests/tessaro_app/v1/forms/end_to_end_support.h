// What the end-to-end tests of the main window share: a home folder whose
// default engine folder holds Debian's ffmpeg and ffprobe, settings that let
// every start go, an encoder cache that spares the first start its
// self-tests, and a short clip made with ffmpeg.
#pragma once

#include <string>
#include <vector>

namespace pellora::testing {

// Whether Debian's ffmpeg and ffprobe are there to be used.
bool debian_engine_installed();

// The standard output of a program run with `args`; empty when it failed.
std::string output_of(const std::vector<std::string>& args);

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
