/*
 * Runs a command under sudo by wrapping a plain run object, Finner, and answering the password
 * prompt in its output. start rewrites the arguments with sudo_argv and registers a TRelay,
 * through which the reads of the inner run reach on_output. There dialogue looks for this run's
 * random prompt and drops or holds reads until the asking is over; what passes goes to deliver,
 * which cuts, records and hands it to the caller's sinks. FMrew guards the settings shared with
 * callers, while the two TPipe objects belong to the runner thread during a run. A finished run
 * needs reset before the next start.
 */
#include "core/os_runapp_sudo.h"

#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/macapi_binaryplist.h"
#include "core/os_runapp_finder.h"
#include "core/platform/process_launch.h"

namespace zuv {

namespace {

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
  // explicit_bzero is not optimised away as a plain fill before release could be. It needs the
  // size, so clear comes after it.
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// A secret that is wiped when it goes out of scope.
struct TSecret {
  // Copying is deleted so that no second, unwiped buffer arises by accident; the destructor also
  // runs when a callback throws.
  std::string text;
  TSecret() = default;
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { wipe(text); }
};

// Makes the text that sudo prints as its prompt: a new random GUID, so that a plain search can
// tell the prompt from other output.
std::string new_prompt() {
  TGUID g{};
  size_t got = 0;
  while (got < g.size()) {
    const ssize_t n = ::getrandom(g.data() + got, g.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_os_error("getrandom");
    }
    got += static_cast<size_t>(n);
  }
  // Marks the bytes as a random (version 4) GUID: a byte 7 of 0xAB becomes 0x4B, and a byte 8 of
  // 0xFF becomes 0xBF.
  g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
  return guid_to_string(g);
}

// The process-wide finder of sudo, made by the first Setsudo(true).
std::mutex sudo_finder_lock;
std::shared_ptr<IBinary> sudo_finder;

// The path of sudo for a launch: the finder's, else a search of the absolute
// search-path folders, else the system's place (which fails to run when it
// is not there): never a bare name that the current folder could supply.
std::string sudo_path() {
  std::shared_ptr<IBinary> finder;
  {
    std::lock_guard lock(sudo_finder_lock);
    finder = sudo_finder;
  }
  std::string path = finder ? finder->fq_path() : std::string();
  if (path.empty()) path = platform::find_program("sudo");
  return path.empty() ? std::string("/usr/bin/sudo") : path;
}

// The longest end of `text` that begins `prompt` without being all of it.
bool ends_with_prompt_start(std::string_view text, std::string_view prompt) {
  // With prompt "{A1B2}" and text "ok{A1", n runs from 5 down to 3, where "{A1" matches. The
  // prompt must not be empty, or size() - 1 would wrap around.
  for (size_t n = std::min(text.size(), prompt.size() - 1); n > 0; --n)
    if (text.substr(text.size() - n) == prompt.substr(0, n)) return true;
  return false;
}

class TSudoRunApp;

// Stands between the runner and the sudo run: the runner's sinks during one
// launch. Holds the run alive until the runner drops it at the end.
class TRelay final : public IAppStartStopSink, public IAppStdHandleSink {
public:
  explicit TRelay(std::shared_ptr<TSudoRunApp> owner) : owner_(std::move(owner)) {}
  void app_starting(const std::shared_ptr<IRunApp>&) override;
  void app_started(const std::shared_ptr<IRunApp>&) override;
  void app_stopped(const std::shared_ptr<IRunApp>&) override;
  void stdout_lines(const std::shared_ptr<IRunApp>&, const TLineViews& lines) override;
  void stderr_lines(const std::shared_ptr<IRunApp>&, const TLineViews& lines) override;

private:
  // The owner holds Finner, which holds this relay, so the pointer closes a cycle that lasts until
  // the runner lets the relay go.
  std::shared_ptr<TSudoRunApp> owner_;
};

class TSudoRunApp final : public ISudoRunApp, public std::enable_shared_from_this<TSudoRunApp> {
public:
  TSudoRunApp(const std::vector<std::string>& argv, const std::string& app_name, const std::string& current_dir)
      : Finner(create_run_app(argv, app_name, current_dir)), FArgs(argv) {
    // The inner run hands out every read as it is; this object cuts, records
    // and delivers after the password dialogue has seen it.
    Finner->Setline_split(false);
    // The streams stay apart inside, so that on_output knows where a read came from; deliver
    // merges them if Fstderr_to_stdout is set.
    Finner->Setstderr_to_stdout(false);
    Finner->Setrecord_stdout(false);
    Finner->Setrecord_stderr(false);
  }
  ~TSudoRunApp() override { wipe(Fsudo_pwd); }

  // --- sudo ------------------------------------------------------------------

  bool Getsudo() override { return get(FSudo); }
  // Switching on needs a working sudo and throws ESudoNotAvailable without one, leaving FSudo
  // false. Locks are taken in the order FMrew, then sudo_finder_lock.
  void Setsudo(bool Value) override {
    std::unique_lock lock(FMrew);
    if (Value == FSudo) return;
    if (!Value) {
      FSudo = false;
      return;
    }
    std::unique_lock finder_lock(sudo_finder_lock);
    if (!sudo_finder) {
      auto finder = create_binary("sudo");
      finder->add_search(Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
      // sudo takes "-version" for -v -e ...; -V prints its version.
      finder->Setversion_cmdline("-V");
      if (!finder->available()) {
        finder_lock.unlock();
        lock.unlock();
        throw ESudoNotAvailable("sudo not available");
      }
      // Stored only after it proved available, so a failed search is tried again by the next call.
      sudo_finder = finder;
    }
    FSudo = true;
  }
  std::string Getsudo_password() override { return get(Fsudo_pwd); }
  void Setsudo_password(const std::string& Value) override {
    std::unique_lock lock(FMrew);
    // The old password is overwritten first, since assignment could free its buffer or leave its
    // tail in memory.
    wipe(Fsudo_pwd);
    Fsudo_pwd = Value;
  }
  std::string Getsudo_username() override { return get(Fsudo_usr); }
  void Setsudo_username(const std::string& Value) override { set(Fsudo_usr, Value); }
  esudo_step Getsudo_step() override { return get(Fsudo_step); }
  int32_t Getsudo_try() override { return get(Fsudo_try); }
  std::string Getsudo_prompt() override { return get(Fsudo_prompt); }
  int32_t register_root_callback(std::shared_ptr<IRootCallback> callback) override {
    std::unique_lock lock(FMrew);
    if (Finner->getstate() != ERunAppState::runapp_ready) return -1;
    FSudoCB = std::move(callback);
    return 1;
  }

  // --- handed to the inner run ---------------------------------------------

  int64_t Getid() override { return Finner->Getid(); }
  void Setid(int64_t Value) override { Finner->Setid(Value); }
  int64_t Gettag() override { return Finner->Gettag(); }
  void Settag(int64_t Value) override { Finner->Settag(Value); }
  std::string Getdefault_dir() override { return Finner->Getdefault_dir(); }
  void Setdefault_dir(const std::string& Value) override { Finner->Setdefault_dir(Value); }
  bool Gethidden() override { return Finner->Gethidden(); }
  void Sethidden(bool Value) override { Finner->Sethidden(Value); }
  std::string Getapplication_name() override { return Finner->Getapplication_name(); }
  void Setapplication_name(const std::string& Value) override { Finner->Setapplication_name(Value); }
  uint32_t getexit_code() override { return Finner->getexit_code(); }
  bool Getstderr_is_stdout() override { return Finner->Getstderr_is_stdout(); }
  void Setstderr_is_stdout(bool Value) override { Finner->Setstderr_is_stdout(Value); }
  uint32_t Getrun_timeout() override { return Finner->Getrun_timeout(); }
  void Setrun_timeout(uint32_t Value) override { Finner->Setrun_timeout(Value); }
  TRunAppEnvironment getenv() override { return Finner->getenv(); }
  bool Getmerge_env() override { return Finner->Getmerge_env(); }
  void Setmerge_env(bool Value) override { Finner->Setmerge_env(Value); }
  std::any Gettag_value() override { return Finner->Gettag_value(); }
  void Settag_value(const std::any& Value) override { Finner->Settag_value(Value); }
  ERunAppTerminationReason Getterm_reason() override { return Finner->Getterm_reason(); }
  bool write_stdin(std::string_view data) override { return Finner->write_stdin(data); }
  bool GenerateCtrlBreak() override { return Finner->GenerateCtrlBreak(); }
  bool GenerateCtrlC() override { return Finner->GenerateCtrlC(); }
  bool suspend_process() override { return Finner->suspend_process(); }
  bool resume_process() override { return Finner->resume_process(); }
  bool kill(uint32_t aExit_code) override { return Finner->kill(aExit_code); }
  bool getkilled() override { return Finner->getkilled(); }
  bool Gethave_progress() override { return Finner->Gethave_progress(); }
  float Getprogress() override { return Finner->Getprogress(); }
  int32_t add_environment(const std::string& key, const std::string& value) override {
    return Finner->add_environment(key, value);
  }
  // The inner run would pass itself to the completion; the wrapper passes this object instead. It
  // holds a weak reference, so a pending kill does not keep the object alive, and falls back to
  // the inner run once it is gone.
  bool schedule_kill(uint32_t aDelay, TAppShutdownProc acompletion, uint32_t aExit_code) override {
    std::weak_ptr<TSudoRunApp> weak = weak_from_this();
    TAppShutdownProc relay;
    if (acompletion) {
      relay = [weak, acompletion](const std::shared_ptr<IRunApp>& inner, uint8_t outcome) {
        auto self = weak.lock();
        acompletion(self ? std::static_pointer_cast<IRunApp>(self) : inner, outcome);
      };
    }
    return Finner->schedule_kill(aDelay, relay, aExit_code);
  }

  // --- kept here -------------------------------------------------------------

  std::string Getcommand_line() override {
    std::shared_lock lock(FMrew);
    return join_command_line(FArgs);
  }
  void Setcommand_line(const std::string& Value) override {
    auto args = split_command_line(Value);
    std::unique_lock lock(FMrew);
    if (Finner->getstate() == ERunAppState::runapp_ready) FArgs = std::move(args);
  }
  std::vector<std::string> Getargs() override { return get(FArgs); }
  void Setargs(const std::vector<std::string>& Value) override { set(FArgs, Value); }
  bool Getstderr_to_stdout() override { return get(Fstderr_to_stdout); }
  void Setstderr_to_stdout(bool Value) override { set_ready(Fstderr_to_stdout, Value); }
  bool Getrecord_stdout() override { return get(Frecord_stdout); }
  void Setrecord_stdout(bool Value) override { set(Frecord_stdout, Value); }
  bool Getrecord_stderr() override { return get(Frecord_stderr); }
  void Setrecord_stderr(bool Value) override { set(Frecord_stderr, Value); }
  std::vector<std::string> getstdout_rec() override { return get(FStdoutRec); }
  std::vector<std::string> getstderr_rec() override { return get(FStderrRec); }
  void clear_stdout_rec() override {
    std::unique_lock lock(FMrew);
    FStdoutRec.clear();
  }
  void clear_stderr_rec() override {
    std::unique_lock lock(FMrew);
    FStderrRec.clear();
  }
  bool Getline_split() override { return get(Fline_split); }
  void Setline_split(bool Value) override { set_ready(Fline_split, Value); }

  // Until this object has delivered the last output of a run, the run counts
  // as still running.
  ERunAppState getstate() override {
    const ERunAppState state = Finner->getstate();
    if (state == ERunAppState::runapp_terminated && !FFinished.IsSet()) return ERunAppState::runapp_running;
    return state;
  }
  bool getis_running() override { return getstate() == ERunAppState::runapp_running; }
  bool getis_finished() override { return getstate() == ERunAppState::runapp_terminated; }

  // Must not be called from app_stopped: FAppStop is set only after that callback has returned, on
  // the same thread.
  void WaitAppStop(int64_t& senderid, int64_t& sendertag, ERunAppTerminationReason& reason,
                   uint32_t& exit_code) override {
    FAppStop.WaitFor(WAIT_INFINITE);
    senderid = Finner->Getid();
    sendertag = Finner->Gettag();
    reason = Finner->Getterm_reason();
    exit_code = Finner->getexit_code();
  }

  // The inner run is always started asynchronously. For a synchronous call start does the waiting
  // itself, on FFinished, because the inner run can end before this object has delivered its last
  // output.
  bool run(bool Async) override { return start(Async, [this](bool) { return Finner->run(true); }); }
  // Attaches to a process that runs already, so there is no command to put sudo in front of and
  // the dialogue stays off.
  bool glue(uint32_t aPID, bool Async) override {
    return start(Async, [this, aPID](bool) { return Finner->glue(aPID, true); }, false);
  }

  // Clears the results only if the inner run agrees to be reset. The sinks and the password went
  // when the run stopped and must be given again.
  bool reset(bool reset_env) override {
    if (!Finner->reset(reset_env)) return false;
    std::unique_lock lock(FMrew);
    FFinished.ResetEvent();
    FAppStop.ResetEvent();
    FStdoutRec.clear();
    FStderrRec.clear();
    Fsudo_step = esudo_step::ss_none;
    Fsudo_try = 0;
    return true;
  }

  // Returns how many of the three were given, so a line sink with a remote operation gives 2, or
  // -1 when refused. A null argument leaves the present sink in place.
  int32_t register_sinks(std::shared_ptr<IAppStdHandleSink> line_sink,
                         std::shared_ptr<IAppStartStopSink> start_stop_sink,
                         std::shared_ptr<IRemoteOperationPerformer> remote_op) override {
    if (Finner->getstate() != ERunAppState::runapp_ready) return -1;
    if (remote_op) {
      // The remote operation stays with the inner run, which starts, stops
      // and cancels it; arguments it supplies become this run's.
      if (Finner->register_sinks(nullptr, nullptr, remote_op) < 0) return -1;
      std::unique_lock lock(FMrew);
      if (FArgs.empty()) FArgs = Finner->Getargs();
    }
    std::unique_lock lock(FMrew);
    if (line_sink) FStdHandleSink = line_sink;
    if (start_stop_sink) FStartStopSink = start_stop_sink;
    return (line_sink ? 1 : 0) + (start_stop_sink ? 1 : 0) + (remote_op ? 1 : 0);
  }
  std::shared_ptr<IAppStartStopSink> register_startstop_sink(std::shared_ptr<IAppStartStopSink> asink) override {
    std::unique_lock lock(FMrew);
    std::swap(FStartStopSink, asink);
    return asink;
  }
  bool clear_sinks() override {
    // The sinks are moved out to locals declared before the lock, so that a destructor run by the
    // last release may call this object without blocking on FMrew.
    std::shared_ptr<IAppStdHandleSink> line;
    std::shared_ptr<IAppStartStopSink> start_stop;
    {
      std::unique_lock lock(FMrew);
      line.swap(FStdHandleSink);
      start_stop.swap(FStartStopSink);
    }
    return Finner->getstate() != ERunAppState::runapp_terminated;
  }

  // --- from the relay, on the runner thread ----------------------------------

  void on_starting() {
    auto sink = get(FStartStopSink);
    auto self = shared_from_this();
    if (sink) sink->app_starting(self);
  }
  void on_started() {
    auto sink = get(FStartStopSink);
    auto self = shared_from_this();
    if (sink) sink->app_started(self);
  }

  void on_output(std::string_view chunk, bool is_stderr) {
    TPipe& pipe = is_stderr ? Ferr : Fout;
    std::string text;
    if (!dialogue(pipe, chunk, text)) return;
    deliver(pipe, text, is_stderr);
  }

  void on_stopped() {
    for (TPipe* pipe : {&Fout, &Ferr}) {
      std::string held;
      held.swap(pipe->held);
      // Held text never grew into a whole prompt, so it is ordinary output. It has to go out
      // before the flush, which closes the last unfinished line.
      if (!held.empty()) deliver(*pipe, held, pipe == &Ferr);
      pipe->state.flush = true;
      deliver(*pipe, std::string(), pipe == &Ferr);
    }
    std::shared_ptr<IAppStdHandleSink> line;
    std::shared_ptr<IAppStartStopSink> start_stop;
    {
      std::unique_lock lock(FMrew);
      wipe(Fsudo_pwd);
      line.swap(FStdHandleSink);
      start_stop.swap(FStartStopSink);
    }
    // Set before app_stopped, so that getstate no longer masks the end inside the callback and a
    // waiting run can return without it. FAppStop follows after the callback, even if that throws.
    FFinished.SetEvent();
    auto self = shared_from_this();
    if (start_stop) {
      try {
        start_stop->app_stopped(self);
      } catch (...) {
      }
    }
    FAppStop.SetEvent();
  }

private:
  struct TPipe {
    TOutputState state;
    std::string held;  // output that ends with the beginning of the prompt
  };

  // Returns a copy made under the shared lock. FMrew is not recursive, so get, set and set_ready
  // must not be called while it is held.
  template <class T>
  T get(const T& field) {
    std::shared_lock lock(FMrew);
    return field;
  }
  template <class T, class V>
  void set(T& field, const V& value) {
    std::unique_lock lock(FMrew);
    field = value;
  }
  template <class T, class V>
  void set_ready(T& field, const V& value) {
    std::unique_lock lock(FMrew);
    if (Finner->getstate() == ERunAppState::runapp_ready) field = value;
  }

  // Common path of run and glue. A run under way counts as started and gives true; a finished one
  // gives false until reset.
  template <class Launch>
  bool start(bool Async, Launch launch, bool with_sudo = true) {
    {
      const ERunAppState state = Finner->getstate();
      if (state == ERunAppState::runapp_initrun || state == ERunAppState::runapp_running) return true;
      if (state != ERunAppState::runapp_ready) return false;
    }
    std::vector<std::string> args;
    {
      std::unique_lock lock(FMrew);
      const bool sudo = with_sudo && FSudo;
      Fsudo_step = sudo ? esudo_step::ss_enter_password : esudo_step::ss_none;
      Fsudo_try = 0;
      if (sudo) Fsudo_prompt = new_prompt();
      args = FArgs;
      // The pipe states have no lock; they can be renewed here because the runner has not been
      // launched yet.
      for (TPipe* pipe : {&Fout, &Ferr}) {
        pipe->state = TOutputState{};
        pipe->state.split = Fline_split;
        pipe->held.clear();
      }
      FFinished.ResetEvent();
      FAppStop.ResetEvent();
    }
    if (get(Fsudo_step) == esudo_step::ss_enter_password)
      args = sudo_argv(args, sudo_path(), get(Fsudo_usr), get(Fsudo_prompt));
    // Only the inner run gets the sudo form. FArgs stays as the caller gave it, so Getcommand_line
    // shows the plain command and the next start does not wrap twice.
    Finner->Setargs(args);
    auto relay = std::make_shared<TRelay>(shared_from_this());
    if (Finner->register_sinks(relay, relay, nullptr) < 0) return false;
    if (!launch(Async)) return false;
    if (Async) return true;
    FFinished.WaitFor(WAIT_INFINITE);
    return Finner->Getterm_reason() == ERunAppTerminationReason::termreason_exited && Finner->getexit_code() == 0;
  }

  // The password dialogue over one read; false when the read is dropped (or
  // held back), otherwise `text` is what goes on.
  bool dialogue(TPipe& pipe, std::string_view chunk, std::string& text) {
    std::string prompt;
    {
      std::shared_lock lock(FMrew);
      if (Fsudo_step != esudo_step::ss_enter_password) {
        text.assign(chunk);
        return true;
      }
      prompt = Fsudo_prompt;
    }
    // A prompt can be split between reads: "{A1" is held, then "B2}" arrives and the joined text
    // contains "{A1B2}".
    text = pipe.held + std::string(chunk);
    pipe.held.clear();
    // The first read without the prompt, or the start of one at its end, closes the dialogue: text
    // with "sudo" in it sets ss_sudo_failed, other text ss_sudo_success. It is passed on in both
    // cases, and later reads go through unexamined.
    if (text.find(prompt) == std::string::npos) {
      if (ends_with_prompt_start(text, prompt)) {
        pipe.held.swap(text);
        return false;
      }
      set(Fsudo_step, text.find("sudo") != std::string::npos ? esudo_step::ss_sudo_failed : esudo_step::ss_sudo_success);
      return true;
    }
    text.clear();
    answer_prompt();
    return false;
  }

  // Runs on the runner thread for each read that contains the prompt. The callback is called
  // without FMrew, as it may take long or use this object.
  void answer_prompt() {
    std::shared_ptr<IRootCallback> callback;
    int32_t attempt;
    TSecret password;
    {
      std::unique_lock lock(FMrew);
      // Attempts count from 1. Without a callback only the stored password can be tried, so a
      // second prompt means that it was refused.
      attempt = ++Fsudo_try;
      callback = FSudoCB;
      password.text = Fsudo_pwd;
    }
    try {
      if (callback) {
        callback->ask_password(attempt, password.text);
      } else if (attempt >= 2) {
        fail(attempt);
        return;
      }
      TSecret line;
      line.text = password.text + "\r";
      {
        // Only what was written is wiped: a source may answer anew next time.
        std::unique_lock lock(FMrew);
        wipe(Fsudo_pwd);
      }
      if (!Finner->write_stdin(line.text)) throw EZuvException("the password could not be written");
    } catch (...) {
      // INT32_MAX in Fsudo_try separates a password that could not be obtained or written from a
      // refused one, which leaves 2.
      fail(INT32_MAX);
    }
  }

  // The step is set before the break is sent, so that what sudo still prints passes through as
  // ordinary output.
  void fail(int32_t attempt) {
    {
      std::unique_lock lock(FMrew);
      Fsudo_try = attempt;
      Fsudo_step = esudo_step::ss_sudo_failed;
    }
    Finner->GenerateCtrlBreak();
  }

  void deliver(TPipe& pipe, const std::string& chunk, bool is_stderr) {
    TLineViews views;
    // An empty chunk matters only at the end of a run with line splitting, where an unfinished
    // line may still be waiting.
    if (!chunk.empty() || (pipe.state.flush && pipe.state.split)) cut_output(pipe.state, chunk, views);
    if (views.empty()) return;
    std::vector<std::string> lines(views.begin(), views.end());
    std::shared_ptr<IAppStdHandleSink> sink;
    bool as_stdout = !is_stderr;
    {
      std::unique_lock lock(FMrew);
      sink = FStdHandleSink;
      if (is_stderr) {
        if (Frecord_stderr) FStderrRec.insert(FStderrRec.end(), lines.begin(), lines.end());
        // A stderr line can enter both records: with the defaults it goes to FStderrRec and
        // FStdoutRec, and the sink gets it once, as stdout.
        if (Fstderr_to_stdout) {
          if (Frecord_stdout) FStdoutRec.insert(FStdoutRec.end(), lines.begin(), lines.end());
          as_stdout = true;
        }
      } else if (Frecord_stdout) {
        FStdoutRec.insert(FStdoutRec.end(), lines.begin(), lines.end());
      }
    }
    if (!sink) return;
    try {
      auto self = shared_from_this();
      if (as_stdout)
        sink->stdout_lines(self, views);
      else
        sink->stderr_lines(self, views);
    } catch (...) {
    }
  }

  const std::shared_ptr<IRunApp> Finner;
  std::shared_mutex FMrew;
  std::vector<std::string> FArgs;
  bool Fstderr_to_stdout = true;
  bool Frecord_stdout = true;
  bool Frecord_stderr = true;
  bool Fline_split = false;
  std::vector<std::string> FStdoutRec;
  std::vector<std::string> FStderrRec;
  std::shared_ptr<IAppStdHandleSink> FStdHandleSink;
  std::shared_ptr<IAppStartStopSink> FStartStopSink;
  // FFinished means that the last output is delivered, FAppStop that the stop callback has
  // returned too.
  TEvent FFinished{true};
  TEvent FAppStop{true};

  bool FSudo = false;
  std::shared_ptr<IRootCallback> FSudoCB;
  std::string Fsudo_prompt;
  std::string Fsudo_usr;
  std::string Fsudo_pwd;
  esudo_step Fsudo_step = esudo_step::ss_none;
  int32_t Fsudo_try = 0;

  // Runner-thread state.
  TPipe Fout;
  TPipe Ferr;
};

void TRelay::app_starting(const std::shared_ptr<IRunApp>&) { owner_->on_starting(); }
void TRelay::app_started(const std::shared_ptr<IRunApp>&) { owner_->on_started(); }
void TRelay::app_stopped(const std::shared_ptr<IRunApp>&) { owner_->on_stopped(); }
void TRelay::stdout_lines(const std::shared_ptr<IRunApp>&, const TLineViews& lines) {
  // Line splitting is off in the inner run, so each view is a raw read and can end in the middle
  // of a line.
  for (std::string_view chunk : lines) owner_->on_output(chunk, false);
}
void TRelay::stderr_lines(const std::shared_ptr<IRunApp>&, const TLineViews& lines) {
  for (std::string_view chunk : lines) owner_->on_output(chunk, true);
}

}  // namespace

std::shared_ptr<ISudoRunApp> create_sudo_run_app(const std::vector<std::string>& argv, const std::string& app_name,
                                                 const std::string& current_dir) {
  return std::make_shared<TSudoRunApp>(argv, app_name, current_dir);
}

// {"ls"} becomes {path, "-k", "-S", "-p", prompt, "ls"}. A command that already names sudo keeps
// its place: {"env", "sudo", "ls"} for user "admin" gives {"env", path, "-u", "admin", "-k", "-S",
// "-p", prompt, "ls"}.
std::vector<std::string> sudo_argv(const std::vector<std::string>& args, const std::string& sudo_path,
                                   const std::string& user, const std::string& prompt) {
  std::vector<std::string> out = args;
  size_t at = 0;
  while (at < out.size() && out[at] != "sudo") ++at;
  if (at < out.size()) {
    out[at] = sudo_path;
  } else {
    out.insert(out.begin(), sudo_path);
    at = 0;
  }
  std::vector<std::string> options;
  if (!user.empty()) options = {"-u", user};
  // -k makes sudo ignore cached credentials, -S makes it read the password from standard input and
  // write the prompt to standard error, and -p sets the prompt that dialogue searches for.
  options.insert(options.end(), {"-k", "-S", "-p", prompt});
  // Directly after sudo, since anything behind the command would be taken as its arguments.
  out.insert(out.begin() + static_cast<ptrdiff_t>(at + 1), options.begin(), options.end());
  return out;
}

}  // namespace zuv
