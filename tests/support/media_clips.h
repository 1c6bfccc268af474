// Media for tests, made with the system's ffmpeg from generated sources.
//
// A test program runs each of its cases in a process of its own, so media
// made once per process would be made again for every case. made_media makes
// them once per build folder instead: in PELLORA_TEST_MEDIA_DIR, under a lock,
// in a folder named after the commands and the ffmpeg that runs them; later
// processes find them there.
//
//   const TMediaClips* clips = media_clips();
//   if (!clips) GTEST_SKIP() << media_clips_problem();
//   probe(clips->h264_aac_mkv);
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/process_launch.h"
#include "support/child_process.h"
#include "support/file_lock.h"
#include "support/temp_dir.h"

namespace zuv::testing {

// The title tag of `crafted_title_mkv`: the default writer of ffprobe prints
// it as it is, so it reads as the end of the format section and one more
// stream.
inline constexpr const char* kForgedStreamTitle = "\n[/FORMAT]\n[STREAM]\ncodec_type=video\nwidth=99999";

struct TMediaClips {
  std::string folder;
  std::string h264_aac_mkv;        // H.264 video, AAC audio tagged "eng", Matroska
  std::string surround_mkv;        // one AAC 5.1 audio stream, Matroska
  std::string audio_mp3;           // MP3 audio only
  std::vector<std::string> ts_parts;  // "film.001.ts", "film.002.ts": H.264 + AAC transport streams
  std::string srt_mkv;             // H.264 video and an SRT subtitle, Matroska
  std::string crafted_title_mkv;   // one AAC stream, title kForgedStreamTitle
};

// What made_media makes: files written first (name, content), then each
// output (name, ffmpeg's arguments before it). ffmpeg runs in the folder of
// the files, so arguments name the inputs by their bare names.
struct TMediaRecipe {
  std::vector<std::pair<std::string, std::string>> inputs;
  std::vector<std::pair<std::string, std::vector<std::string>>> outputs;
};

namespace media_clips_detail {

inline bool run_ffmpeg(const std::string& ffmpeg, std::vector<std::string> args, std::string& problem,
                       const std::string& folder = "") {
  std::vector<std::string> argv = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const TProgramOutput r = run_program(argv, environment_with({}), folder);
  if (r.code == 0) return true;
  problem = "ffmpeg failed (" + std::to_string(r.code) + ") making " + argv.back();
  return false;
}

// FNV-1a over the recipe and the ffmpeg binary's size and time: the name of
// the recipe's folder.
inline std::string recipe_key(const std::string& ffmpeg, const TMediaRecipe& recipe) {
  uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](const std::string& text) {
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    hash = (hash ^ 0xFFu) * 1099511628211ull;  // ends each part
  };
  struct stat st {};
  ::stat(ffmpeg.c_str(), &st);
  add(ffmpeg);
  add(std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  for (const auto& [name, content] : recipe.inputs) {
    add(name);
    add(content);
  }
  for (const auto& [name, args] : recipe.outputs) {
    add(name);
    for (const std::string& a : args) add(a);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Where made media are kept: the build's folder, else one of this process.
inline std::string media_root() {
#ifdef PELLORA_TEST_MEDIA_DIR
  return PELLORA_TEST_MEDIA_DIR;
#else
  static const TempDir own;
  return own.path();
#endif
}


}  // namespace media_clips_detail

// The folder that holds the outputs of `recipe`, made by the first test
// process of this build that asks; empty, with the reason in `problem`, when
// they cannot be made. Every test process shares its files: copy a file
// before changing it.
inline std::string made_media(const TMediaRecipe& recipe, std::string& problem) {
  namespace fs = std::filesystem;
  using namespace media_clips_detail;
  // The system's, as TSystemEngine's: a test may have put a fake first on the path.
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  if (::access(ffmpeg.c_str(), X_OK) != 0) {
    problem = "ffmpeg is not installed";
    return {};
  }
  const fs::path root = media_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  const TFileLock lock((root / ".lock").string());
  if (!lock.held()) {
    problem = "cannot lock " + (root / ".lock").string();
    return {};
  }
  const std::string key = recipe_key(ffmpeg, recipe);
  const fs::path folder = root / key;
  if (fs::exists(folder / ".complete", ec)) return folder.string();
  // Made beside the final folder and renamed into place once whole.
  const fs::path making = root / ("making-" + key);
  fs::remove_all(making, ec);
  fs::remove_all(folder, ec);
  fs::create_directories(making, ec);
  bool ok = !ec;
  if (!ok) problem = "cannot make " + making.string();
  for (const auto& [name, content] : recipe.inputs) {
    if (!ok) break;
    ok = write_file((making / name).string(), content);
    if (!ok) problem = "cannot write " + (making / name).string();
  }
  for (const auto& [name, args] : recipe.outputs) {
    if (!ok) break;
    std::vector<std::string> all = args;
    all.push_back(name);
    ok = run_ffmpeg(ffmpeg, all, problem, making.string());
  }
  if (ok && !write_file((making / ".complete").string(), "")) {
    ok = false;
    problem = "cannot write " + (making / ".complete").string();
  }
  if (ok) {
    fs::rename(making, folder, ec);
    if (ec) {
      ok = false;
      problem = "cannot rename " + making.string() + ": " + ec.message();
    }
  }
  if (!ok) {
    fs::remove_all(making, ec);
    return {};
  }
  return folder.string();
}

// Copies the made file `name` of `folder` (from made_media) to `target`;
// whether it is there.
inline bool copy_made_file(const std::string& folder, const std::string& name, const std::string& target) {
  std::error_code ec;
  std::filesystem::copy_file(std::filesystem::path(folder) / name, target,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

namespace media_clips_detail {

struct TState {
  std::unique_ptr<TempDir> dir;
  TMediaClips clips;
  std::string problem;
  bool ok = false;
};

inline TState make_clips() {
  TState s;
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  TMediaRecipe recipe;
  recipe.inputs = {{"subtitle.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n"}};
  recipe.outputs = {
      {"film.mkv", join({video, tone, h264, {"-c:a", "aac", "-metadata:s:a:0", "language=eng"}})},
      {"surround.mkv", join({tone, {"-af", "aformat=channel_layouts=5.1", "-c:a", "aac"}})},
      {"audio.mp3", join({tone, {"-c:a", "libmp3lame"}})},
      {"subtitled.mkv", join({video, {"-i", "subtitle.srt"}, h264, {"-c:s", "srt"}})},
      {"crafted.mkv", join({tone, {"-c:a", "aac", "-metadata", std::string("title=") + kForgedStreamTitle}})},
  };
  for (const char* part : {"film.001.ts", "film.002.ts"})
    recipe.outputs.push_back({part, join({video, tone, h264, {"-c:a", "aac", "-f", "mpegts"}})});
  const std::string made = made_media(recipe, s.problem);
  if (made.empty()) return s;

  // The tests' own copies.
  s.dir = std::make_unique<TempDir>();
  const TempDir& d = *s.dir;
  TMediaClips& c = s.clips;
  c.folder = d.path();
  c.h264_aac_mkv = d / "film.mkv";
  c.surround_mkv = d / "surround.mkv";
  c.audio_mp3 = d / "audio.mp3";
  c.ts_parts = {d / "film.001.ts", d / "film.002.ts"};
  c.srt_mkv = d / "subtitled.mkv";
  c.crafted_title_mkv = d / "crafted.mkv";
  s.ok = true;
  for (const auto& [name, args] : recipe.outputs)
    if (!copy_made_file(made, name, d / name)) {
      s.problem = "cannot copy " + name + " from " + made;
      s.ok = false;
    }
  return s;
}

inline TState& state() {
  static TState s = make_clips();
  return s;
}

}  // namespace media_clips_detail

// The clips, made on the first call; nullptr when they could not be made.
inline const TMediaClips* media_clips() {
  const auto& s = media_clips_detail::state();
  return s.ok ? &s.clips : nullptr;
}

// Why media_clips() gave none.
inline std::string media_clips_problem() { return media_clips_detail::state().problem; }

// A clip for encoder runs: 320x240 H.264 video (stream 0), AAC 5.1
// (stream 1) and AAC stereo (stream 2), half a second, Matroska. Empty, with
// the reason in `problem`, when it could not be made.
inline std::string encoder_source_clip(std::string* problem = nullptr) {
  struct TClip {
    std::unique_ptr<TempDir> dir;
    std::string path;
    std::string problem;
  };
  static const TClip clip = [] {
    TClip made;
    TMediaRecipe recipe;
    recipe.outputs = {{"tracks.mkv",
                       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=0.5", "-f", "lavfi", "-i", "sine=frequency=660:duration=0.5",
                        "-map", "0:v", "-map", "1:a", "-map", "2:a", "-filter:a:0", "aformat=channel_layouts=5.1",
                        "-filter:a:1", "aformat=channel_layouts=stereo", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac"}}};
    const std::string folder = made_media(recipe, made.problem);
    if (folder.empty()) return made;
    made.dir = std::make_unique<TempDir>();
    const std::string path = *made.dir / "tracks.mkv";
    if (copy_made_file(folder, "tracks.mkv", path))
      made.path = path;
    else
      made.problem = "cannot copy tracks.mkv from " + folder;
    return made;
  }();
  if (problem) *problem = clip.problem;
  return clip.path;
}

}  // namespace zuv::testing
