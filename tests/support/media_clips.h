// Short media clips for tests, made once per test program with the system's
// ffmpeg from generated sources (testsrc2 and sine, one second, 160x120).
//
//   const TMediaClips* clips = media_clips();
//   if (!clips) GTEST_SKIP() << media_clips_problem();
//   probe(clips->h264_aac_mkv);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/platform/process_launch.h"
#include "support/child_process.h"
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

namespace media_clips_detail {

struct TState {
  std::unique_ptr<TempDir> dir;
  TMediaClips clips;
  std::string problem;
  bool ok = false;
};

inline bool run_ffmpeg(const std::string& ffmpeg, std::vector<std::string> args, std::string& problem) {
  std::vector<std::string> argv = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const TProgramOutput r = run_program(argv);
  if (r.code == 0) return true;
  problem = "ffmpeg failed (" + std::to_string(r.code) + ") making " + argv.back();
  return false;
}

inline TState make_clips() {
  TState s;
  const std::string ffmpeg = zuv::platform::find_program("ffmpeg");
  if (ffmpeg.empty()) {
    s.problem = "ffmpeg is not installed";
    return s;
  }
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
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::string srt = d.write("subtitle.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
  bool ok = run_ffmpeg(ffmpeg, join({video, tone, h264, {"-c:a", "aac", "-metadata:s:a:0", "language=eng",
                                                          c.h264_aac_mkv}}),
                       s.problem) &&
            run_ffmpeg(ffmpeg, join({tone, {"-af", "aformat=channel_layouts=5.1", "-c:a", "aac", c.surround_mkv}}),
                       s.problem) &&
            run_ffmpeg(ffmpeg, join({tone, {"-c:a", "libmp3lame", c.audio_mp3}}), s.problem) &&
            run_ffmpeg(ffmpeg, join({video, {"-i", srt}, h264, {"-c:s", "srt", c.srt_mkv}}), s.problem) &&
            run_ffmpeg(ffmpeg, join({tone, {"-c:a", "aac", "-metadata", std::string("title=") + kForgedStreamTitle,
                                            c.crafted_title_mkv}}),
                       s.problem);
  for (const std::string& part : c.ts_parts)
    ok = ok && run_ffmpeg(ffmpeg, join({video, tone, h264, {"-c:a", "aac", "-f", "mpegts", part}}), s.problem);
  s.ok = ok;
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

// A clip for encoder runs, made on the first call apart from the others:
// 320x240 H.264 video (stream 0), AAC 5.1 (stream 1) and AAC stereo
// (stream 2), one second, Matroska. Empty, with the reason in `problem`,
// when it could not be made.
inline std::string encoder_source_clip(std::string* problem = nullptr) {
  struct TClip {
    std::unique_ptr<TempDir> dir;
    std::string path;
    std::string problem;
  };
  static const TClip clip = [] {
    TClip made;
    const std::string ffmpeg = zuv::platform::find_program("ffmpeg");
    if (ffmpeg.empty()) {
      made.problem = "ffmpeg is not installed";
      return made;
    }
    made.dir = std::make_unique<TempDir>();
    const std::string path = *made.dir / "tracks.mkv";
    if (media_clips_detail::run_ffmpeg(
            ffmpeg,
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "sine=frequency=660:duration=1", "-map", "0:v",
             "-map", "1:a", "-map", "2:a", "-filter:a:0", "aformat=channel_layouts=5.1", "-filter:a:1",
             "aformat=channel_layouts=stereo", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
             "-c:a", "aac", path},
            made.problem))
      made.path = path;
    return made;
  }();
  if (problem) *problem = clip.problem;
  return clip.path;
}

}  // namespace zuv::testing
