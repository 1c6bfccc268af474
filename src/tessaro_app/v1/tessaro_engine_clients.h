// What the engine calls back: the conversion client (the conversion session)
// with the kinds of a task's picture notice, the encoder-test client (the
// encoder test window) and the task factory that makes the tasks of the
// previous run (the conversion repository). The engine that calls them is in
// tessaro_objects_engine.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessaro_app/v1/ffmpeg_executable.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "tessaro_app/v1/tessaro_task_state.h"

namespace pellora {

// A conversion task (tessaro_objects_task.h); the engine reads its state
// (ts_invalid when unusable) and its hash, the task's key.
class Iffmpeg_conversion_task;

class Iffmpeg_engine_state;

// The kind of a task's picture notice; tasks send thumbtype_probe (the
// probe thumbnail became the current picture) and thumbtype_error (no
// thumbnail could be made).
enum class ethumb_type : uint8_t {
  thumbtype_none,
  thumbtype_access_denied,
  thumbtype_unknown_format,
  thumbtype_no_video_track,
  thumbtype_probe,
  thumbtype_convert,
  thumbtype_error,
};

// The conversion client (the conversion session, conversion_session.h).
class Iffmpeg_conversion_client {
public:
  virtual ~Iffmpeg_conversion_client() = default;
  // The preparation state changed (read it from `engine`); `text` is the
  // step's translated description.
  virtual void OnFFmpegPrepareStateChanged(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                           const std::string& text) = 0;
  // A task was added or changed its status; `status` is the new one, as the
  // change made it (the task's status() may have moved on since: of two
  // notices of a task, the one with the higher serial is the newer).
  virtual void OnConversionTaskStateChanged(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                            const TTaskStatus& status) = 0;
  // A batch of FFmpeg's output lines of a running conversion held progress;
  // `progress` is the newest record (the task's progress() gives it too).
  virtual void OnConversionProgress(const std::shared_ptr<Iffmpeg_conversion_task>& task,
                                    const Tffmpeg_conversion_progress& progress) {
    (void)task;
    (void)progress;
  }
  // The task's picture changed (the list row reads it again).
  virtual void OnThumbnailBitmap(const std::shared_ptr<Iffmpeg_conversion_task>& task, ethumb_type kind) = 0;
  // The finished output `working` cannot take its target name `target` (it
  // is taken, or the move failed) and the user is to decide; the
  // notification "file_overwrite" asks too. The task stays finalising until
  // it is answered (resolve_target_conflict). On the finalisation thread.
  virtual void OnFinalizeConflict(const std::shared_ptr<Iffmpeg_conversion_task>& /*task*/,
                                  const std::string& /*working*/, const std::string& /*target*/) {}
};

// The encoder-test client (the encoder test window); called on the check thread.
class Iffmpeg_codec_test_client {
public:
  virtual ~Iffmpeg_codec_test_client() = default;
  virtual void OnFFmpegCodecListInitialized(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                            const std::vector<std::shared_ptr<IffmpegEncoder>>& encoders) = 0;
  virtual void OnFFmpegCodecTestsListStart(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                           const std::vector<TffmpegTestRun>& runs) = 0;
  // Also after a run or its analysis raised.
  virtual void OnFFmpegCodecTestsListCompleted(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                               const std::vector<TffmpegTestRun>& runs) = 0;
  virtual void OnFFmpegCodecTestBegin(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                      const TffmpegTestRun& run) = 0;
  virtual void OnFfmpegCodecTestEnd(const std::shared_ptr<Iffmpeg_engine_state>& engine,
                                    const TffmpegTestRun& run) = 0;
};

// Makes the tasks of the previous run from their probe-result files and
// registers them; the conversion repository gives its own.
class Iffmpeg_task_factory {
public:
  virtual ~Iffmpeg_task_factory() = default;
  // A task from a "meta_*.json" file; nullptr or a task in the state
  // ts_invalid when the files are unusable.
  virtual std::shared_ptr<Iffmpeg_conversion_task> CreateFromCache(const std::string& meta_file) = 0;
  // Whether CreateFromCache may be called on several threads at once (for
  // different files, in no order); the tasks are registered in order all the
  // same.
  virtual bool creates_at_once() { return false; }
  // Registers the task under its hash; false (nothing changed) when that
  // hash is registered already.
  virtual bool add_task(const std::shared_ptr<Iffmpeg_conversion_task>& task) = 0;
};

}  // namespace pellora
