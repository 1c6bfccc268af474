/*
 * Tracks a long-running operation, with its progress, parameters, log and its pause, cancel and
 * completion signals, and turns it into JSON or a stream record so another side can follow it. One
 * class plays both roles: the performer's operation is driven by start_op(), the setters and
 * stop_op(), while a client copy is filled by LoadFromStream() and ignores the plain setters.
 * Pause, resume and cancel requests also go to an action client when one is set. A recursive lock
 * guards the record, and the cancel flag is atomic so it can be polled without that lock.
 */
#include "core/process/utils_remote_operations.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/text/core_interfaces.h"
#include "core/text/encodings.h"
#include "core/text/json_limits.h"
#include "core/text/utils_guid.h"
#include "core/files/utils_rtti_storage.h"
#include "core/text/utils_text_numbers.h"

namespace zuv {

namespace {

// The largest 32-bit value stands for "no estimate", so a real estimate has to stay below it.
constexpr uint32_t kNoEstimate = 0xFFFFFFFFu;
constexpr uint32_t kRefreshStepMs = 250;
// Used for both saving and loading, which have to agree on the layout.
const TRTTISaveOptions kRecordOptions{ERTTISaveOption::rso_utf8_strings, ERTTISaveOption::rso_add_hash};

// The stopwatch as 24 bytes: start and total ticks as 64-bit little-endian
// values, the running flag as 32 bits, four zero bytes.
std::string chrono_hex(const THRChrono& chrono) {
  std::vector<uint8_t> bytes(24, 0);
  const auto put = [&](size_t at, uint64_t value, int size) {
    // Low byte first: 258, which is 0x0102, is stored as 02 01 and then zeros.
    for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, static_cast<uint64_t>(chrono.FStart_time.Ticks), 8);
  put(8, static_cast<uint64_t>(chrono.FTotal_time.Ticks), 8);
  // Going through uint32_t keeps a negative flag to its own four bytes: -1 fills bytes 16 to 19
  // with FF and leaves the last four zero.
  put(16, static_cast<uint32_t>(chrono.FRunning), 4);
  return bytes_to_hex(bytes, true);
}

// Reverses chrono_hex(). Text that is not exactly 48 hex digits gives false and leaves `chrono`
// untouched; the last four bytes are not looked at.
bool chrono_from_hex(const std::string& text, THRChrono& chrono) {
  std::vector<uint8_t> bytes;
  if (text.size() != 48 || !hex_to_bytes(text, bytes) || bytes.size() != 24) return false;
  const auto get = [&](size_t at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
    return value;
  };
  chrono.FStart_time.Ticks = static_cast<int64_t>(get(0, 8));
  chrono.FTotal_time.Ticks = static_cast<int64_t>(get(8, 8));
  // Narrowing to 32 bits before the signed cast brings a stored FFFFFFFF back as -1.
  chrono.FRunning = static_cast<int32_t>(static_cast<uint32_t>(get(16, 4)));
  return true;
}

// Reads `key` into `value` when it is there with a fitting type.
template <class T>
void read_key(const nlohmann::ordered_json& o, const char* key, T& value) {
  const auto it = o.find(key);
  if (it == o.end()) return;
  try {
    // A value of the wrong type throws here and is dropped, so one bad key costs its own field and
    // not the whole record.
    value = it->get<T>();
  } catch (const nlohmann::json::exception&) {
  }
}

// A missing key or one that is not an array gives an empty list, and items that are not strings
// are skipped.
std::vector<std::string> read_strings(const nlohmann::ordered_json& o, const char* key) {
  std::vector<std::string> result;
  const auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return result;
  for (const auto& item : *it)
    if (item.is_string()) result.push_back(item.get<std::string>());
  return result;
}

}  // namespace

// The ordered JSON type keeps the keys in the order written here. The strings must be valid UTF-8,
// because dump() throws on anything else.
std::string TRemoteOpRecord::JSONencode() const {
  nlohmann::ordered_json o;
  o["uid"] = uid;
  o["op_name"] = op_name;
  o["source"] = source;
  o["target"] = target;
  o["reports"] = reports;
  // Keys and values alternate in one flat array: a=1 and b=2 become "a", "1", "b", "2".
  // JSONdecode() relies on this order.
  auto params = nlohmann::ordered_json::array();
  for (const TRemoteOpParam& p : parameters) {
    params.push_back(p.key);
    params.push_back(p.value);
  }
  o["parameters"] = std::move(params);
  o["tag"] = tag;
  o["error"] = error;
  o["min_value"] = min_value;
  o["cur_value"] = cur_value;
  o["max_value"] = max_value;
  o["chrono"] = chrono_hex(Chrono);
  o["user_cancelled"] = user_cancelled != 0;
  o["pausable"] = pausable;
  o["cancelable"] = cancelable;
  o["started"] = started;
  o["paused"] = paused;
  o["completed"] = completed;
  auto entries = nlohmann::ordered_json::array();
  for (const TRemoteLogEntry& e : log) {
    nlohmann::ordered_json j;
    j["uid"] = e.uid;
    j["timestamp"] = e.timestamp;
    j["flags"] = e.flags;
    j["code"] = e.code;
    j["tag"] = e.tag;
    j["text"] = e.text;
    j["values"] = e.values;
    entries.push_back(std::move(j));
  }
  o["log"] = std::move(entries);
  return o.dump();
}

// Starts from a default record, so nothing of the old content survives, even on failure. False
// means the text could not be read as JSON; valid JSON that is not an object gives true and the
// defaults.
bool TRemoteOpRecord::JSONdecode(const std::string& text) {
  *this = TRemoteOpRecord{};
  nlohmann::ordered_json o;
  if (read_json(text, o) != EJsonRead::jr_ok) return false;
  if (!o.is_object()) return true;
  read_key(o, "uid", uid);
  read_key(o, "op_name", op_name);
  read_key(o, "source", source);
  read_key(o, "target", target);
  reports = read_strings(o, "reports");
  const std::vector<std::string> flat = read_strings(o, "parameters");
  // Takes the strings two at a time; with five of them, two pairs are made and the last is
  // ignored.
  for (size_t i = 0; i + 1 < flat.size(); i += 2) parameters.push_back({flat[i], flat[i + 1]});
  read_key(o, "tag", tag);
  read_key(o, "error", error);
  read_key(o, "min_value", min_value);
  read_key(o, "cur_value", cur_value);
  read_key(o, "max_value", max_value);
  std::string chrono;
  read_key(o, "chrono", chrono);
  // A missing or malformed stopwatch becomes a fresh one and does not fail the decoding.
  if (!chrono_from_hex(chrono, Chrono)) Chrono = THRChrono{};
  bool cancelled = false;
  read_key(o, "user_cancelled", cancelled);
  // JSON carries a plain boolean, while the record marks a cancel with -1.
  user_cancelled = cancelled ? -1 : 0;
  read_key(o, "pausable", pausable);
  read_key(o, "cancelable", cancelable);
  read_key(o, "started", started);
  read_key(o, "paused", paused);
  read_key(o, "completed", completed);
  const auto it = o.find("log");
  if (it != o.end() && it->is_array()) {
    for (const auto& j : *it) {
      if (!j.is_object()) continue;
      TRemoteLogEntry e;
      read_key(j, "uid", e.uid);
      read_key(j, "timestamp", e.timestamp);
      read_key(j, "flags", e.flags);
      read_key(j, "code", e.code);
      read_key(j, "tag", e.tag);
      read_key(j, "text", e.text);
      e.values = read_strings(j, "values");
      log.push_back(std::move(e));
    }
  }
  return true;
}

namespace {

class TRemoteOperation final : public IRemoteOperationPerformer,
                               public IRemoteOperationTransport,
                               public std::enable_shared_from_this<TRemoteOperation> {
public:
  // A performer-side operation.
  TRemoteOperation(bool aPausable, bool acancelable) {
    FOp.uid = new_guid_text();
    FOp.pausable = aPausable;
    FOp.cancelable = acancelable;
  }
  // A client copy.
  TRemoteOperation() : FReadOnly(true) {}

  // --- transport ---------------------------------------------------------
  void RegisterRefresher(std::shared_ptr<IRemoteOperationRefresher> aRefresher) override {
    Guard g(Flock);
    FRefresher = std::move(aRefresher);
  }
  void SaveToStream(TStream& S) override {
    Guard g(Flock);
    // Saves a copy with the live cancel flag, because code holding get_cancel_flag() can change
    // the flag without touching the record.
    TRemoteOpRecord copy = FOp;
    copy.user_cancelled = Fcancel_flag.load();
    rtti_save_record(copy, S, kRecordOptions);
  }
  // Replaces the record and then brings the flag in line with it. On a client copy the events are
  // set to match too, which is what releases threads waiting there.
  void LoadFromStream(TStream& S) override {
    Guard g(Flock);
    try {
      rtti_load_record(FOp, S, kRecordOptions);
    } catch (const std::exception&) {
      // The record keeps what could be read.
    }
    Fcancel_flag.store(FOp.user_cancelled);
    if (!FReadOnly) return;
    if (FOp.completed)
      Fcomplete_evt.SetEvent();
    else
      Fcomplete_evt.ResetEvent();
    // The pause event works the other way round: set means running, reset means paused.
    if (FOp.paused)
      Fpause_evt.ResetEvent();
    else
      Fpause_evt.SetEvent();
    if (Fcancel_evt) {
      if (FOp.user_cancelled != 0)
        Fcancel_evt->SetEvent();
      else
        Fcancel_evt->ResetEvent();
    }
  }

  // --- observer ----------------------------------------------------------
  std::string get_source() override { return read(&TRemoteOpRecord::source); }
  std::string get_target() override { return read(&TRemoteOpRecord::target); }
  uint32_t get_error() override { return read(&TRemoteOpRecord::error); }
  bool is_completed() override { return Fcomplete_evt.IsSet(); }
  int64_t get_min_value() override { return read(&TRemoteOpRecord::min_value); }
  int64_t get_max_value() override { return read(&TRemoteOpRecord::max_value); }
  int64_t get_cur_value() override { return read(&TRemoteOpRecord::cur_value); }
  std::string get_op_name() override { return read(&TRemoteOpRecord::op_name); }
  // The order of the tests matters, since a completed operation also counts as started. With a
  // range of 0 to 200 and a current value of 50 the text shows 25.00%.
  std::string get_description() override {
    Guard g(Flock);
    if (!FOp.started) return translate_fmt("%s waiting to start", FOp.op_name);
    if (FOp.completed)
      return translate_fmt("%s completed with error code %d", FOp.op_name, static_cast<int64_t>(FOp.error));
    if (FOp.max_value - FOp.min_value <= 0) return translate_fmt("%s in progress...", FOp.op_name);
    return translate_fmt("%s: working %.2f%%", FOp.op_name, static_cast<double>(ratio_locked()) * 100.0);
  }
  bool is_started() override { return read(&TRemoteOpRecord::started); }
  std::string get_uid() override { return read(&TRemoteOpRecord::uid); }
  int64_t get_tag() override { return read(&TRemoteOpRecord::tag); }
  // Gives 0 whenever the stopwatch is not running.
  uint32_t elapsed_ms() override {
    Guard g(Flock);
    return elapsed_locked();
  }
  uint32_t estimated_total_ms() override {
    Guard g(Flock);
    const float ratio = ratio_locked();
    if (!FOp.Chrono.running() || ratio == 0.0f) return kNoEstimate;
    // Projects the time so far over the whole range: 3000 ms at a ratio of 0.25 gives 12000 ms.
    // The zero check above avoids a division by zero.
    const float total = static_cast<float>(elapsed_locked()) / ratio;
    // Filters out totals that do not fit in 32 bits, for which the cast below would be undefined.
    if (total >= static_cast<float>(kNoEstimate)) return kNoEstimate;
    return static_cast<uint32_t>(total);
  }
  float get_progress_ratio() override {
    Guard g(Flock);
    return ratio_locked();
  }
  std::string get_reports() override {
    Guard g(Flock);
    std::string text;
    for (const std::string& line : FOp.reports) text += line + "\r\n";
    return text;
  }
  bool is_paused() override {
    Guard g(Flock);
    return FOp.pausable && !Fpause_evt.IsSet();
  }
  bool is_user_cancelled() override { return Fcancel_flag.load() != 0; }
  // A missing parameter and an empty one look the same to the caller: both give an empty string.
  std::string Getparams(const std::string& name) override {
    Guard g(Flock);
    const TRemoteOpParam* p = find_locked(name);
    return p ? p->value : std::string();
  }
  bool has_progress_range() override {
    Guard g(Flock);
    return FOp.min_value < FOp.max_value;
  }
  bool is_pausable() override { return read(&TRemoteOpRecord::pausable); }
  bool is_cancelable() override { return read(&TRemoteOpRecord::cancelable); }
  // The reference is valid only as long as the operation lives. A write through it shows in
  // is_user_cancelled() and in saved records but signals no event.
  std::atomic<int32_t>& get_cancel_flag() override { return Fcancel_flag; }
  bool Getparams_asbool(const std::string& name) override {
    bool value = false;
    return text_to_boolean(Getparams(name), value) && value;
  }
  std::vector<uint8_t> get_blob() override {
    Guard g(Flock);
    return FBlob;
  }
  int64_t get_observer_tag() override { return Fobserver_tag.load(); }
  void set_observer_tag(int64_t value) override { Fobserver_tag.store(value); }
  bool get_progress(int64_t& progress, int64_t& min, int64_t& max) override {
    Guard g(Flock);
    progress = FOp.cur_value;
    min = FOp.min_value;
    max = FOp.max_value;
    return FOp.min_value > FOp.max_value;
  }
  int64_t get_progress_normalized(int64_t max_val) override {
    // In the default rounding mode halves go to the even number: 100 at a ratio of 0.125 is 12.5
    // and gives 12.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(max_val) * get_progress_ratio()));
  }
  double get_progress_normalized(double max_val) override { return get_progress_ratio() * max_val; }

  // A client copy with a refresher polls in steps, because its completion event changes only when
  // a new record is loaded. Otherwise this is a plain wait on the event.
  bool wait_completed(uint32_t TimeoutMS) override {
    std::shared_ptr<IRemoteOperationRefresher> refresher;
    std::string uid;
    {
      Guard g(Flock);
      if (FReadOnly) refresher = FRefresher;
      uid = FOp.uid;
    }
    if (!refresher) return Fcomplete_evt.WaitFor(TimeoutMS) == TWaitResult::wrSignaled;
    const uint32_t step = std::min(TimeoutMS, kRefreshStepMs);
    uint32_t remaining = TimeoutMS;
    const auto self = shared_from_this();
    for (;;) {
      // Called without the lock, so that other threads can use the operation during a slow
      // refresh.
      refresher->refresh(uid, self);
      const TWaitResult r = Fcomplete_evt.WaitFor(step);
      if (r == TWaitResult::wrSignaled) return true;
      if (r != TWaitResult::wrTimeout) return false;
      // An endless wait is never counted down; it ends only by completion or a failed wait.
      if (remaining == WAIT_INFINITE) continue;
      // A zero time-out makes one pass.
      if (step == 0 || remaining < step) return false;
      // Time is counted in whole steps and the refresh itself is not counted. With 600 the
      // remainder goes 600, 350, 100, and the third pass is the last.
      remaining -= step;
    }
  }
  bool wait_paused(uint32_t TimeoutMS) override {
    if (!is_pausable()) return false;
    // The event is set while running, so a time-out means the operation stayed paused for the
    // whole time. False means it was not paused or has been resumed.
    return Fpause_evt.WaitFor(TimeoutMS) == TWaitResult::wrTimeout;
  }
  // Gives false when nothing changes: not pausable, already paused or completed. The event and the
  // record change together under the lock, and the action client is told after it is released.
  bool pause() override {
    std::shared_ptr<IRemoteActionClient> client;
    {
      Guard g(Flock);
      if (!FOp.pausable || FOp.paused || FOp.completed) return false;
      Fpause_evt.ResetEvent();
      FOp.paused = true;
      client = FActionClient;
    }
    if (client) client->pause(shared_from_this());
    return true;
  }
  bool resume() override {
    std::shared_ptr<IRemoteActionClient> client;
    {
      Guard g(Flock);
      if (!FOp.pausable || !FOp.paused || FOp.completed) return false;
      Fpause_evt.SetEvent();
      FOp.paused = false;
      client = FActionClient;
    }
    if (client) client->resume(shared_from_this());
    return true;
  }
  bool user_cancel() override {
    std::shared_ptr<IRemoteActionClient> client;
    {
      Guard g(Flock);
      if (!FOp.started || FOp.completed) return false;
      FOp.user_cancelled = -1;
      Fcancel_flag.store(-1);
      if (Fcancel_evt) Fcancel_evt->SetEvent();
      // Releases a performer held in wait_paused(), which would otherwise not get to see the
      // cancel while paused.
      Fpause_evt.SetEvent();
      client = FActionClient;
    }
    if (client) client->cancel(shared_from_this());
    return true;
  }

  // --- performer ---------------------------------------------------------
  void set_source(const std::string& value) override { write(&TRemoteOpRecord::source, value); }
  void set_target(const std::string& value) override { write(&TRemoteOpRecord::target, value); }
  void set_error(uint32_t value) override { write(&TRemoteOpRecord::error, value); }
  void set_min_value(int64_t value) override { write(&TRemoteOpRecord::min_value, value); }
  void set_max_value(int64_t value) override { write(&TRemoteOpRecord::max_value, value); }
  void set_cur_value(int64_t value) override { write(&TRemoteOpRecord::cur_value, value); }
  void set_op_name(const std::string& value) override { write(&TRemoteOpRecord::op_name, value); }
  void set_uid(const std::string& value) override { write(&TRemoteOpRecord::uid, value); }
  void set_tag(int64_t value) override { write(&TRemoteOpRecord::tag, value); }
  void set_progress_ratio(float x) override {
    Guard g(Flock);
    if (FReadOnly) return;
    // Ratios outside 0 to 1 are pulled to the nearer end. With a range of 100 to 300, 0.25 sets
    // the current value to 150.
    const double r = std::clamp(static_cast<double>(x), 0.0, 1.0);
    const double span = static_cast<double>(FOp.max_value) - static_cast<double>(FOp.min_value);
    FOp.cur_value = FOp.min_value + static_cast<int64_t>(std::nearbyint(span * r));
  }
  void Setparams(const std::string& name, const std::string& Value) override {
    Guard g(Flock);
    if (!FReadOnly) set_param_locked(name, Value);
  }
  void set_paused(bool value) override {
    if (value)
      pause();
    else
      resume();
  }
  void set_pausable(bool value) override { write(&TRemoteOpRecord::pausable, value); }
  void set_cancelable(bool value) override { write(&TRemoteOpRecord::cancelable, value); }
  void Setparams_asbool(const std::string& name, bool Value) override { Setparams(name, Value ? "-1" : "0"); }
  void set_blob(const std::vector<uint8_t>& value) override {
    Guard g(Flock);
    if (!FReadOnly) FBlob = value;
  }
  // Lets a performer group several calls into one step that others cannot see half done. The lock
  // is recursive, so the setters still work in between; each lock() needs an unlock() on the same
  // thread.
  void lock() override { Flock.lock(); }
  void unlock() override { Flock.unlock(); }
  // All three values change under one lock, so a reader never pairs the new position with the old
  // range.
  void set_progress(int64_t progress, int64_t min, int64_t max) override {
    Guard g(Flock);
    FOp.cur_value = progress;
    FOp.min_value = min;
    FOp.max_value = max;
  }
  void add_report(const std::string& S) override {
    Guard g(Flock);
    FOp.reports.push_back(S);
  }
  // Merges into the present parameters: matching keys are overwritten and those not in `params`
  // stay.
  void SetParamlist(const TRemoteOpParams& params) override {
    Guard g(Flock);
    for (const TRemoteOpParam& p : params) set_param_locked(p.key, p.value);
  }
  // Replaces the content of `params`. With a prefix only matching keys are returned, with the
  // prefix cut off: "in." turns "in.path" into "path".
  void GetParamList(TRemoteOpParams& params, const std::string& KeyPrefix) override {
    Guard g(Flock);
    params.clear();
    for (const TRemoteOpParam& p : FOp.parameters) {
      if (KeyPrefix.empty())
        params.push_back(p);
      else if (p.key.starts_with(KeyPrefix))
        params.push_back({p.key.substr(KeyPrefix.size()), p.value});
    }
  }
  void SetCancelEvent(std::shared_ptr<TEvent> Evt) override {
    Guard g(Flock);
    Fcancel_evt = std::move(Evt);
  }
  // Wakes the same waiters as a user's cancel but leaves the cancel flag alone, so
  // is_user_cancelled() does not report it as the user's doing.
  void error_cancel() override {
    Guard g(Flock);
    if (!FOp.started || FOp.completed) return;
    if (Fcancel_evt) Fcancel_evt->SetEvent();
    Fpause_evt.SetEvent();
  }
  // An operation can be started only once, as nothing here sets `started` back. Old cancel marks
  // are cleared, and the error field holds the running code until stop_op() replaces it.
  bool start_op(int64_t min, int64_t max) override {
    Guard g(Flock);
    if (FOp.started) return false;
    FOp.min_value = min;
    FOp.max_value = max;
    FOp.cur_value = min;
    FOp.error = REMOTE_OP_RUNNING_ERROR;
    FOp.user_cancelled = 0;
    Fcancel_flag.store(0);
    FOp.started = true;
    FOp.Chrono.start();
    return true;
  }
  bool stop_op(uint32_t err_code) override {
    Guard g(Flock);
    // An operation ended before it began still counts as started, so it is described as completed
    // and can no longer be started.
    FOp.started = true;
    if (FOp.completed) return false;
    FOp.Chrono.stop();
    FOp.error = err_code;
    // A thread woken here that then reads the record has to wait for the lock, and so finds
    // `completed` already set.
    Fcomplete_evt.SetEvent();
    FOp.completed = true;
    return true;
  }
  void SetActionClient(std::shared_ptr<IRemoteActionClient> aClient) override {
    Guard g(Flock);
    FActionClient = std::move(aClient);
  }

private:
  using Guard = std::lock_guard<std::recursive_mutex>;

  template <class T>
  T read(T TRemoteOpRecord::*field) {
    Guard g(Flock);
    return FOp.*field;
  }
  // The plain setters: nothing on a client copy.
  template <class T, class V>
  void write(T TRemoteOpRecord::*field, const V& value) {
    Guard g(Flock);
    if (!FReadOnly) FOp.*field = value;
  }
  float ratio_locked() const {
    // An empty or reversed range gives 0, which also keeps the division below from dividing by
    // zero.
    if (FOp.min_value >= FOp.max_value) return 0.0f;
    // Both differences are taken as doubles, because subtracting two distant 64-bit integers could
    // overflow.
    const double r = (static_cast<double>(FOp.cur_value) - static_cast<double>(FOp.min_value)) /
                     (static_cast<double>(FOp.max_value) - static_cast<double>(FOp.min_value));
    return static_cast<float>(std::clamp(r, 0.0, 1.0));
  }
  uint32_t elapsed_locked() const { return FOp.Chrono.running() ? FOp.Chrono.Elapsed().AsTimeoutMs() : 0; }
  // The pointer goes into the parameter list, so it holds only under the lock and until the list
  // changes.
  const TRemoteOpParam* find_locked(const std::string& name) const {
    for (const TRemoteOpParam& p : FOp.parameters)
      if (p.key == name) return &p;
    return nullptr;
  }
  // Overwrites the first entry with this name or appends a new one, so repeated calls do not
  // create duplicates.
  void set_param_locked(const std::string& name, const std::string& value) {
    for (TRemoteOpParam& p : FOp.parameters) {
      if (p.key == name) {
        p.value = value;
        return;
      }
    }
    FOp.parameters.push_back({name, value});
  }

  std::recursive_mutex Flock;
  // Fixed at construction: true marks a client copy, whose record comes from the performer and not
  // from the plain setters.
  const bool FReadOnly = false;
  TEvent Fpause_evt{true, true};
  TEvent Fcomplete_evt{true, false};
  std::shared_ptr<TEvent> Fcancel_evt;
  TRemoteOpRecord FOp;
  // The authority on the cancel flag: performers poll it without the monitor.
  std::atomic<int32_t> Fcancel_flag{0};
  // Not part of the record, so saving and loading do not carry it; the same goes for the observer
  // tag.
  std::vector<uint8_t> FBlob;
  // Told of pause, resume and cancel after the change is made here; without one the change stays
  // local.
  std::shared_ptr<IRemoteActionClient> FActionClient;
  std::shared_ptr<IRemoteOperationRefresher> FRefresher;
  std::atomic<int64_t> Fobserver_tag{0};
};

}  // namespace

// Has to be built with make_shared, since waiting and the action client calls use
// shared_from_this().
std::shared_ptr<IRemoteOperationPerformer> new_remote_operation(bool aPausable, bool acancelable) {
  return std::make_shared<TRemoteOperation>(aPausable, acancelable);
}

std::shared_ptr<IRemoteOperationTransport> new_remote_operation_client() {
  return std::make_shared<TRemoteOperation>();
}

}  // namespace zuv
