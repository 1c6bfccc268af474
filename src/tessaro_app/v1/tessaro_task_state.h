// A conversion task's state (ETaskState), named without its type in code
// (ts_ready). The task itself is in tessaro_objects_task.h.
#pragma once

#include <cstdint>

namespace pellora {

// A conversion task's state. The numbers are the task state's stored and
// shown values; 8 is never a task's. Code names the states without their
// type (ts_ready); a switch that sorts every state lists each one without a
// default, so that a new state is a compile error there (-Wswitch).
enum class ETaskState : uint8_t {
  ts_new = 0,              // valid source, not probed yet
  ts_probe_queued = 1,
  ts_probing = 2,
  ts_probe_failed = 3,     // ffprobe's output was incomplete
  ts_no_content = 4,       // no audio or video found
  ts_ready = 5,            // probe result and settings present
  ts_convert_queued = 6,
  ts_converting = 7,
  ts_stopped = 9,          // the conversion failed or was stopped
  ts_converted = 10,       // the output still has its working name
  ts_finalising = 11,
  ts_completed = 12,       // the target file exists
  ts_finalise_failed = 13,
  ts_invalid = 255,        // bad source, unreadable cache, or cleared
};
using enum ETaskState;

}  // namespace pellora
