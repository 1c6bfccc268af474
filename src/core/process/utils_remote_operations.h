// Remote operations: one long job (a copy, a download, an installation, an
// outside process) carried out by a performer and followed by observers,
// often in another process.
//
// TRemoteOpRecord holds the job's whole state. The performer drives it through
// IRemoteOperationPerformer; observers read it and ask for pause, resume or
// cancel through IRemoteOperationObserver; IRemoteOperationTransport writes
// and reads the record as "RECH" bytes so that a client copy of the operation
// can follow it from another process (refreshed by uid through a refresher).
//
// One monitor (a recursive mutex) guards each operation; `lock`/`unlock`
// expose it to a performer that changes several values together. The action
// client and the refresher are called after the monitor is released. On a
// client copy the plain setters do nothing; progress, reports, pause, resume
// and cancel act on both kinds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/event.h"
#include "core/files/stream.h"
#include "core/text/type_descriptors.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

// The stopwatch travels with the record as the memory image of its fields.
ZUV_DESCRIBE_RECORD(THRTimeStamp, "utils.highres_time", Ticks)
ZUV_DESCRIBE_RECORD(THRChrono, "utils.highres_time", FStart_time, FTotal_time, FRunning)

// One named parameter.
struct TRemoteOpParam {
  std::string key;
  std::string value;
};
ZUV_DESCRIBE_RECORD(TRemoteOpParam, "utils.remote_operations", key, value)
using TRemoteOpParams = std::vector<TRemoteOpParam>;

// A log entry that travels with the record; nothing here writes any.
struct TRemoteLogEntry {
  uint64_t uid = 0;
  uint64_t timestamp = 0;
  uint64_t flags = 0;
  int32_t code = 0;
  int32_t tag = 0;
  std::string text;
  std::vector<std::string> values;
};
ZUV_DESCRIBE_RECORD(TRemoteLogEntry, "utils.remote_operations", uid, timestamp, flags, code, tag, text, values)

// The error of an operation that runs.
inline constexpr uint32_t REMOTE_OP_RUNNING_ERROR = 11;

struct TRemoteOpRecord {
  std::string uid;  // a braced GUID text on the performer side
  std::string op_name;
  std::string source;  // for an outside process: its command line
  std::string target;  // for an outside process: its application name
  std::vector<std::string> reports;
  TRemoteOpParams parameters;  // keys unique, in insertion order
  int64_t tag = 0;
  uint32_t error = 0;  // REMOTE_OP_RUNNING_ERROR while running, then stop_op's code
  int64_t min_value = 0;
  int64_t cur_value = 0;
  int64_t max_value = 0;
  THRChrono Chrono;
  int32_t user_cancelled = 0;  // all bits set when true
  bool pausable = false;
  bool cancelable = false;
  bool started = false;
  bool paused = false;
  bool completed = false;
  std::vector<TRemoteLogEntry> log;

  // One compact JSON object (see the .cpp for its keys). JSONdecode clears
  // the record first and is false for text that is not JSON.
  std::string JSONencode() const;
  bool JSONdecode(const std::string& text);
};
ZUV_DESCRIBE_RECORD(TRemoteOpRecord, "utils.remote_operations", uid, op_name, source, target, reports, parameters,
                    tag, error, min_value, cur_value, max_value, Chrono, user_cancelled, pausable, cancelable,
                    started, paused, completed, log)

class IRemoteOperationObserver;
class IRemoteOperationTransport;

// Fetches the current state of operation `uid` into `transport`.
class IRemoteOperationRefresher {
public:
  virtual ~IRemoteOperationRefresher() = default;
  virtual void refresh(const std::string& uid, const std::shared_ptr<IRemoteOperationTransport>& transport) = 0;
};

// Told when an observer pauses, resumes or cancels an operation.
class IRemoteActionClient {
public:
  virtual ~IRemoteActionClient() = default;
  virtual void cancel(const std::shared_ptr<IRemoteOperationObserver>& op) = 0;
  virtual void pause(const std::shared_ptr<IRemoteOperationObserver>& op) = 0;
  virtual void resume(const std::shared_ptr<IRemoteOperationObserver>& op) = 0;
};

class IRemoteOperationTransport {
public:
  virtual ~IRemoteOperationTransport() = default;
  virtual void RegisterRefresher(std::shared_ptr<IRemoteOperationRefresher> aRefresher) = 0;
  // The record as "RECH" bytes (UTF-8 strings, body digest).
  virtual void SaveToStream(TStream& S) = 0;
  // Reads the record; a client copy then mirrors completion, pause and cancel
  // into its events. Bytes that cannot be read raise nothing: the record
  // keeps what was read.
  virtual void LoadFromStream(TStream& S) = 0;
};

class IRemoteOperationObserver {
public:
  virtual ~IRemoteOperationObserver() = default;
  virtual std::string get_source() = 0;
  virtual std::string get_target() = 0;
  virtual uint32_t get_error() = 0;
  virtual bool is_completed() = 0;
  virtual int64_t get_min_value() = 0;
  virtual int64_t get_max_value() = 0;
  virtual int64_t get_cur_value() = 0;
  virtual std::string get_op_name() = 0;
  // "%s waiting to start", "%s completed with error code %d", "%s in
  // progress..." (no range) or "%s: working %.2f%%", translated.
  virtual std::string get_description() = 0;
  virtual bool is_started() = 0;
  virtual std::string get_uid() = 0;
  virtual int64_t get_tag() = 0;
  // While the stopwatch runs, its time in ms (at most $FFFFFFFE); else 0.
  virtual uint32_t elapsed_ms() = 0;
  // elapsed_ms / ratio; $FFFFFFFF when the stopwatch stands or the ratio is 0.
  virtual uint32_t estimated_total_ms() = 0;
  // (cur - min) / (max - min) within 0..1 when min < max, else 0.
  virtual float get_progress_ratio() = 0;
  // Every report line followed by "\r\n".
  virtual std::string get_reports() = 0;
  virtual bool is_paused() = 0;
  virtual bool is_user_cancelled() = 0;
  virtual std::string Getparams(const std::string& name) = 0;
  virtual bool has_progress_range() = 0;
  virtual bool is_pausable() = 0;
  virtual bool is_cancelable() = 0;
  // The cancellation flag (0: no cancel asked), for a performer that polls
  // it without the monitor.
  virtual std::atomic<int32_t>& get_cancel_flag() = 0;
  // A number (0 false) or "true"/"false"; false when missing or unreadable.
  virtual bool Getparams_asbool(const std::string& name) = 0;
  virtual std::vector<uint8_t> get_blob() = 0;
  virtual int64_t get_observer_tag() = 0;
  virtual void set_observer_tag(int64_t value) = 0;
  // Fills the three values; true when min is greater than max.
  virtual bool get_progress(int64_t& progress, int64_t& min, int64_t& max) = 0;
  virtual int64_t get_progress_normalized(int64_t max_val) = 0;
  virtual double get_progress_normalized(double max_val) = 0;
  // True once completed within `TimeoutMS`. A client copy with a refresher
  // refreshes before each step of at most 250 ms.
  virtual bool wait_completed(uint32_t TimeoutMS) = 0;
  // False when not pausable; else waits up to `TimeoutMS` for the pause to
  // end and is true when it is still paused.
  virtual bool wait_paused(uint32_t TimeoutMS) = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual bool user_cancel() = 0;
};

class IRemoteOperationPerformer : public IRemoteOperationObserver {
public:
  virtual void set_source(const std::string& value) = 0;
  virtual void set_target(const std::string& value) = 0;
  virtual void set_error(uint32_t value) = 0;
  virtual void set_min_value(int64_t value) = 0;
  virtual void set_max_value(int64_t value) = 0;
  virtual void set_cur_value(int64_t value) = 0;
  virtual void set_op_name(const std::string& value) = 0;
  virtual void set_uid(const std::string& value) = 0;
  virtual void set_tag(int64_t value) = 0;
  virtual void set_progress_ratio(float x) = 0;
  virtual void Setparams(const std::string& name, const std::string& Value) = 0;
  virtual void set_paused(bool value) = 0;
  virtual void set_pausable(bool value) = 0;
  virtual void set_cancelable(bool value) = 0;
  // "-1" for true, "0" for false.
  virtual void Setparams_asbool(const std::string& name, bool Value) = 0;
  virtual void set_blob(const std::vector<uint8_t>& value) = 0;
  virtual void SaveToStream(TStream& S) = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void set_progress(int64_t progress, int64_t min, int64_t max) = 0;
  virtual void add_report(const std::string& S) = 0;
  virtual void SetParamlist(const TRemoteOpParams& params) = 0;
  // Every pair with an empty prefix; else those whose key starts with the
  // prefix, the prefix cut off, in stored order.
  virtual void GetParamList(TRemoteOpParams& params, const std::string& KeyPrefix) = 0;
  // The event signalled on a cancel (not owned; may be absent).
  virtual void SetCancelEvent(std::shared_ptr<TEvent> Evt) = 0;
  // Signals the cancel and pause events without marking a user cancel.
  virtual void error_cancel() = 0;
  // When not started: the range, cur = min, error 11, no cancel, started,
  // stopwatch running; true. Otherwise false.
  virtual bool start_op(int64_t min, int64_t max) = 0;
  // When not completed: stopwatch stopped, the error, completion signalled;
  // true. Otherwise false. Marks the operation started in any case.
  virtual bool stop_op(uint32_t err_code) = 0;
  virtual void SetActionClient(std::shared_ptr<IRemoteActionClient> aClient) = 0;
};

// A performer-side operation with a new GUID as uid.
std::shared_ptr<IRemoteOperationPerformer> new_remote_operation(bool aPausable, bool acancelable);
// A client copy: read-only, empty until its first load.
std::shared_ptr<IRemoteOperationTransport> new_remote_operation_client();

}  // namespace zuv
