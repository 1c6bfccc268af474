#include "core/process/os_runapp_queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "core/text/guarded_fields.h"
#include "core/platform/event.h"
#include "core/platform/monotonic_clock.h"
#include "core/process/threading_utils.h"

namespace zuv {

namespace {

std::atomic<uint32_t> job_counter{0};

enum class EAuthOutcome { allow, wait, deny };

// ---------------------------------------------------------------------------
// Run job

class TRunjob final : public IRunJob, public IAppStartStopSink, public std::enable_shared_from_this<TRunjob>,
                       private TGuardedFields {
public:
  TRunjob(std::shared_ptr<IRunApp> aRunApp, void* aOpaque, std::string aTag, TDateTime aStart_when,
          const std::shared_ptr<IRunQueueInternal>& aQueue, const TRunJobAuthorizations& aAuths, bool aAutoSchedule)
      : Fuid(job_counter.fetch_add(1, std::memory_order_relaxed) + 1),
        Fqueue(aQueue),
        FrunApp(std::move(aRunApp)),
        Fopaque(aOpaque),
        Ftag(std::move(aTag)),
        Fstart_dtime(aStart_when >= 0 ? aStart_when : platform::local_date_time_now() - aStart_when),
        Frun_state(aQueue && aAutoSchedule ? ERunJobState::rjs_scheduled : ERunJobState::rjs_idle) {
    for (const auto& a : aAuths)
      if (a) Fauths.push_back(a);
    // From here on the earliest start is a point on the monotonic clock.
    Fearliest.Start(aStart_when);
  }

  void set_queue_index(int32_t index) { set_locked(FMrew, Fqueue_index, index); }

  // --- IRunJob ---------------------------------------------------------------

  bool canceled() override { return get(Fcanceled); }
  void* opaque() override { return Fopaque; }
  int32_t queue_index() override { return get(Fqueue_index); }
  TDateTime start_dtime() override { return Fstart_dtime; }
  TDateTime end_dtime() override { return get(Fend_dtime); }
  ERunJobState run_state() override { return get(Frun_state); }
  std::string tag() override { return Ftag; }
  uint32_t uid() override { return Fuid; }
  std::shared_ptr<IRunApp> run_app() override { return FrunApp; }
  TRunJobAuthorizations auths() override { return get(Fauths); }

  bool schedule() override {
    std::unique_lock lock(FMrew);
    if (Frun_state != ERunJobState::rjs_idle && Frun_state != ERunJobState::rjs_scheduled) return false;
    Frun_state = ERunJobState::rjs_scheduled;
    return true;
  }

  bool reschedule(bool reset_runapp) override {
    std::shared_ptr<IRunQueueInternal> queue;
    {
      std::unique_lock lock(FMrew);
      if (Frun_state != ERunJobState::rjs_terminated || !FrunApp) return false;
      queue = Fqueue.lock();
      if (!queue) return false;
      if (reset_runapp) FrunApp->reset(false);
      if (FChildStartStop) {
        // The caller's sink goes back to the run in the job's place.
        FrunApp->register_startstop_sink(FChildStartStop);
        FChildStartStop.reset();
      }
      Frun_state = ERunJobState::rjs_scheduled;
    }
    // Added outside the lock: the queue tells its client, which may ask us.
    set_queue_index(queue->job_added(shared_from_this()));
    return true;
  }

  bool can_start(bool can_cancel) override {
    {
      std::unique_lock lock(FMrew);
      Fretry.Reset();
      if (Frun_state != ERunJobState::rjs_scheduled || !FrunApp) return false;
      if (!due()) {
        Fretry = Fearliest;
        return false;
      }
    }
    switch (ask_auths()) {
      case EAuthOutcome::allow:
        return true;
      case EAuthOutcome::wait:
        return false;
      case EAuthOutcome::deny:
        if (can_cancel) cancel(false);
        return false;
    }
    return false;
  }

  bool start_unconditionnal() override {
    std::shared_ptr<IRunApp> app;
    {
      std::unique_lock lock(FMrew);
      Frun_state = ERunJobState::rjs_running;
      app = FrunApp;
      if (!app) {
        Frun_state = ERunJobState::rjs_terminated;
        return false;
      }
      auto before = app->register_startstop_sink(shared_from_this());
      // Started twice: the job already stands in the caller's place.
      if (before.get() != this) FChildStartStop = std::move(before);
    }
    // Outside the lock: a run that cannot start sends its stop notice at once.
    if (app->run(true)) return true;
    std::unique_lock lock(FMrew);
    Frun_state = ERunJobState::rjs_terminated;
    // The caller's sink goes back unless the run has dropped its sinks.
    auto current = app->register_startstop_sink(FChildStartStop);
    if (current.get() != this) app->register_startstop_sink(current);
    return false;
  }

  bool start(bool forced) override {
    {
      std::shared_lock lock(FMrew);
      if (Frun_state != ERunJobState::rjs_scheduled || !FrunApp) return false;
      if (!forced && !due()) return false;
    }
    switch (ask_auths()) {
      case EAuthOutcome::allow:
        break;
      case EAuthOutcome::wait:
        return false;
      case EAuthOutcome::deny:
        cancel(false);
        return false;
    }
    return start_unconditionnal();
  }

  bool cancel(bool terminate) override {
    std::shared_ptr<IAppStartStopSink> sink;
    std::shared_ptr<IRunQueueInternal> queue;
    {
      std::unique_lock lock(FMrew);
      switch (Frun_state) {
        case ERunJobState::rjs_idle:
          return false;
        case ERunJobState::rjs_running:
        case ERunJobState::rjs_suspended:
          if (!terminate) return false;
          // A run still being set up refuses a kill; a scheduled kill waits for
          // its process.
          if (FrunApp && !FrunApp->kill(1)) FrunApp->schedule_kill(0, nullptr, 1);
          Fcanceled = true;
          return true;
        case ERunJobState::rjs_terminated:
          return Fcanceled;
        case ERunJobState::rjs_scheduled:
          break;
      }
      Frun_state = ERunJobState::rjs_terminated;
      Fcanceled = true;
      if (FrunApp) {
        sink = FrunApp->register_startstop_sink(nullptr);
        if (sink.get() == this) sink = FChildStartStop;
        FrunApp->clear_sinks();
        // Kept so that a reschedule gives the run its sink back.
        FChildStartStop = sink;
      }
      queue = Fqueue.lock();
    }
    auto self = shared_from_this();
    if (queue) queue->job_ended(self, true);
    if (sink) sink->app_stopped(FrunApp);
    return true;
  }

  bool delayed_start(double& seconds_to_wait) override {
    const THRTimeStamp left = Fearliest.Remaining();
    if (left.Ticks > 0) {
      seconds_to_wait = left.AsSeconds();
      return true;
    }
    seconds_to_wait = 0;
    return false;
  }

  void register_auth(const std::shared_ptr<IRunJobAuthorization>& aAuth) override {
    if (!aAuth) return;
    std::unique_lock lock(FMrew);
    if (std::find(Fauths.begin(), Fauths.end(), aAuth) == Fauths.end()) Fauths.push_back(aAuth);
  }

  void unregister_auth(const std::shared_ptr<IRunJobAuthorization>& aAuth) override {
    TRunJobAuthorizations dropped;  // released after the lock
    std::unique_lock lock(FMrew);
    if (!aAuth) {
      dropped.swap(Fauths);
      return;
    }
    std::erase(Fauths, aAuth);
  }

  bool have_auths(TRunJobAuthorizations& aAuths) override {
    aAuths = auths();
    return !aAuths.empty();
  }

  bool blocking_auth(std::shared_ptr<IRunJobAuthorization>& aAuth) override {
    aAuth.reset();
    for (const auto& a : auths()) {
      if (a->auth_state() != ERunJobAuthorizationState::rjas_allow) {
        aAuth = a;
        return true;
      }
    }
    return false;
  }

  // --- IAppStartStopSink: the run's notices, on its runner thread -------------

  void app_starting(const std::shared_ptr<IRunApp>& app) override {
    std::shared_ptr<IRunQueueInternal> queue;
    std::shared_ptr<IAppStartStopSink> child;
    {
      std::unique_lock lock(FMrew);
      Frun_state = ERunJobState::rjs_running;
      queue = Fqueue.lock();
      child = FChildStartStop;
    }
    if (queue) queue->job_started(shared_from_this());
    if (child) child->app_starting(app);
  }

  void app_started(const std::shared_ptr<IRunApp>& app) override {
    if (auto child = get(FChildStartStop)) child->app_started(app);
  }

  void app_stopped(const std::shared_ptr<IRunApp>& app) override {
    std::shared_ptr<IRunQueueInternal> queue;
    std::shared_ptr<IAppStartStopSink> child;
    {
      std::unique_lock lock(FMrew);
      if (FrunApp) FrunApp->clear_sinks();
      if (Frun_state != ERunJobState::rjs_terminated) {
        Frun_state = ERunJobState::rjs_terminated;
        Fend_dtime = platform::local_date_time_now();
      }
      queue = Fqueue.lock();
      child = FChildStartStop;
    }
    // The caller hears first: the job holds its place among the queue's
    // running ones until the caller has dealt with the run's end (a probe's
    // output read and checked, its results saved), so the queue's limit
    // holds for that work too.
    if (child) child->app_stopped(app);
    if (queue) queue->job_ended(shared_from_this(), false);
  }

private:
  // Under the lock or on the constant countdown.
  bool due() const { return Fearliest.Remaining().Ticks == 0; }

  EAuthOutcome ask_auths() {
    for (const auto& a : auths()) {
      if (a->auth_state() == ERunJobAuthorizationState::rjas_allow) continue;
      // The second answer decides; when it allows, the next ones are asked
      // too, so no authorisation is ever skipped.
      const ERunJobAuthorizationState again = a->auth_state();
      if (again == ERunJobAuthorizationState::rjas_allow) continue;
      if (again == ERunJobAuthorizationState::rjas_wait_time_known) {
        // The wait's end, from the answer that decided.
        const uint32_t ms = a->retry_after_ms();
        if (ms != IRunJobAuthorization::kRetryTimeUnknown) {
          std::unique_lock lock(FMrew);
          Fretry.Start(THRTimeStamp::InitMilliseconds(ms), true);
        }
      }
      return again > ERunJobAuthorizationState::rjas_allow ? EAuthOutcome::deny : EAuthOutcome::wait;
    }
    return EAuthOutcome::allow;
  }

  uint32_t retry_after_ms() override {
    std::shared_lock lock(FMrew);
    if (!Fretry.Fstarted) return IRunJobAuthorization::kRetryTimeUnknown;
    return Fretry.Remaining().AsTimeoutMs();
  }

  const uint32_t Fuid;
  const std::weak_ptr<IRunQueueInternal> Fqueue;
  TRunJobAuthorizations Fauths;
  int32_t Fqueue_index = -1;
  const std::shared_ptr<IRunApp> FrunApp;
  std::shared_ptr<IAppStartStopSink> FChildStartStop;
  void* const Fopaque;
  const std::string Ftag;
  const TDateTime Fstart_dtime;
  THRCountDown Fearliest;  // set in the constructor only
  // When the last can_start that answered false may answer otherwise: the
  // earliest start, or the known end of an authorisation's wait; not
  // started when nobody knows.
  THRCountDown Fretry;
  TDateTime Fend_dtime = 0;
  ERunJobState Frun_state;
  bool Fcanceled = false;
};

// ---------------------------------------------------------------------------
// Run queue

// What the scheduler thread shares with its queue; it outlives the queue.
struct TSchedulerSync {
  TEvent Fwake{true, false};
  TEvent Fstop{true, true};  // set while no scheduler thread runs
};

constexpr uint32_t kLongestPass = 1000;

class TRunQueue final : public IRunQueueInternal, public std::enable_shared_from_this<TRunQueue>,
                        private TGuardedFields {
public:
  TRunQueue(std::string id, int32_t running_max)
      : Frunning_max(running_max), Fid(std::move(id)), Fsync(std::make_shared<TSchedulerSync>()) {}

  ~TRunQueue() override {
    {
      std::unique_lock lock(FMrew);
      fenabled = false;
      Fstop_request = true;
    }
    Fsync->Fwake.SetEvent();
    // The jobs cannot reach the queue any more; their callers hear of the end.
    flush_jobs(true);
    bool on_scheduler;
    {
      std::shared_lock lock(FMrew);
      on_scheduler = Fthread_running && Fscheduler_thread == std::this_thread::get_id();
    }
    // Released by the scheduler's own last pass: it ends as soon as this
    // returns and must not wait for itself.
    if (!on_scheduler) Fsync->Fstop.WaitFor(WAIT_INFINITE);
  }

  // --- IRunQueue ---------------------------------------------------------------

  int32_t running_count() override { return getcount(ERunJobState::rjs_running); }
  int32_t running_max() override { return get(Frunning_max); }
  int32_t queued_count() override { return getcount(ERunJobState::rjs_scheduled); }
  int32_t queued_total() override { return get(Fqueued_total); }
  std::string id() override { return Fid; }
  bool enabled() override { return get(fenabled); }
  bool keep_finished() override { return get(fkeep_finished); }
  bool blocked() override { return get(fblocked); }

  void Setrunning_max(int32_t Value) override { set_locked(FMrew, Frunning_max, Value); }

  void Setenabled(bool Value) override {
    std::unique_lock lock(FMrew);
    if (fenabled == Value) return;
    fenabled = Value;
    Fstop_request = !Value;
    // A thread still running (even one on its way out, which has not yet
    // seen the request) simply goes on.
    if (Value && !Fthread_running) {
      Fthread_running = true;
      Fsync->Fstop.ResetEvent();
      try {
        Fthreads.start([weak = weak_from_this(), sync = Fsync] { scheduler(weak, sync); });
      } catch (const std::system_error&) {
        Fthread_running = false;
        Fsync->Fstop.SetEvent();
      }
    }
    Fsync->Fwake.SetEvent();
  }

  void Setkeep_finished(bool Value) override { set_locked(FMrew, fkeep_finished, Value); }

  void Setblocked(bool Value) override {
    bool wake;
    {
      std::unique_lock lock(FMrew);
      wake = fblocked && !Value;
      fblocked = Value;
    }
    if (wake) Fsync->Fwake.SetEvent();
  }

  int32_t getcount(ERunJobState index) override {
    int32_t n = 0;
    for (const auto& job : jobs())
      if (job->run_state() == index) ++n;
    return n;
  }

  void register_notification_client(const std::shared_ptr<IRunQueueNotificationClient>& aClient) override {
    std::shared_ptr<IRunQueueNotificationClient> previous;  // released after the lock
    std::unique_lock lock(FMrew);
    if (Fnotification_client == aClient) return;
    previous = std::move(Fnotification_client);
    Fnotification_client = aClient;
  }

  std::shared_ptr<IRunJob> queue_job(const std::shared_ptr<IRunApp>& aRunApp, void* opaque, const std::string& tag,
                                     TDateTime start_when, const TRunJobAuthorizations& auths,
                                     bool autoschedule) override {
    auto job = std::make_shared<TRunjob>(aRunApp, opaque, tag, start_when, shared_from_this(), auths, autoschedule);
    job->set_queue_index(job_added(job));
    Fsync->Fwake.SetEvent();
    return job;
  }

  bool cancel_job(const std::shared_ptr<IRunJob>& aJob, bool terminate) override {
    return aJob ? aJob->cancel(terminate) : false;
  }

  int32_t flush_jobs(bool terminate) override {
    int32_t n = 0;
    for (const auto& job : jobs())
      if (job->cancel(terminate)) ++n;
    return n;
  }

  // --- IRunQueueInternal ---------------------------------------------------------

  int32_t job_added(const std::shared_ptr<IRunJob>& job) override {
    if (!job) return -1;
    int32_t index;
    std::shared_ptr<IRunQueueNotificationClient> client;
    {
      std::unique_lock lock(FMrew);
      index = ++Fqueued_total;
      Fqueue.push_back(job);
      client = Fnotification_client;
    }
    // A rescheduled job is looked at by the next pass at once, too.
    Fsync->Fwake.SetEvent();
    if (client) client->notify_queue_action(shared_from_this(), job, ERunQueueAction::rqa_job_added);
    return index;
  }

  void job_started(const std::shared_ptr<IRunJob>& job) override {
    auto client = get(Fnotification_client);
    if (client) client->notify_queue_action(shared_from_this(), job, ERunQueueAction::rqa_job_started);
  }

  void job_ended(const std::shared_ptr<IRunJob>& job, bool cancelled) override {
    std::shared_ptr<IRunQueueNotificationClient> client;
    std::shared_ptr<IRunJob> dropped;  // released after the lock
    {
      std::unique_lock lock(FMrew);
      // Only jobs that the scheduler started count, whoever ends them.
      forget_started(job.get());
      if (!fkeep_finished) {
        auto it = std::find(Fqueue.begin(), Fqueue.end(), job);
        if (it != Fqueue.end()) {
          dropped = std::move(*it);
          Fqueue.erase(it);
        }
      }
      client = Fnotification_client;
    }
    if (client)
      client->notify_queue_action(shared_from_this(), job,
                                  cancelled ? ERunQueueAction::rqa_job_cancelled : ERunQueueAction::rqa_job_ended);
    Fsync->Fwake.SetEvent();
  }

  double start_rate() override { return get(Fstart_rate); }
  void Setstart_rate(double Value) override { set_locked(FMrew, Fstart_rate, Value); }
  void Setlongest_pass_ms(uint32_t ms) override { set_locked(FMrew, Flongest_pass, ms); }

private:
  std::vector<std::shared_ptr<IRunJob>> jobs() { return get(Fqueue); }

  // Under the lock: a spacing that was never started has run out.
  bool spacing_over() const { return !Fnext_schedule.Fstarted || Fnext_schedule.Remaining().Ticks == 0; }

  void forget_started(const IRunJob* job) {
    auto it = std::find(Fstarted.begin(), Fstarted.end(), job);
    if (it != Fstarted.end()) Fstarted.erase(it);
  }

  // Under the lock: ends the thread's run when asked to.
  bool leaving() {
    if (!Fstop_request) return false;
    Fthread_running = false;
    Fsync->Fstop.SetEvent();
    return true;
  }

  // How long the next pass waits; false when the thread must end.
  bool pass_wait(uint32_t& wait_ms) {
    std::unique_lock lock(FMrew);
    if (leaving()) return false;
    wait_ms = Flongest_pass;
    if (Fstart_rate > 0 && !spacing_over())
      wait_ms = std::min(Flongest_pass, Fnext_schedule.Remaining().AsTimeoutMs());
    // A waiting job whose wait ends sooner is asked again then, not a whole
    // pass later.
    if (Fnext_retry.Fstarted) wait_ms = std::min(wait_ms, Fnext_retry.Remaining().AsTimeoutMs());
    return true;
  }

  // One job started per pass at most; true when one was found.
  // (Kept out of line: inlined into the thread body, g++ 12 misreads the
  // list copy's release as a bad free.)
  [[gnu::noinline]] bool start_one() {
    std::vector<std::shared_ptr<IRunJob>> list;
    {
      std::unique_lock lock(FMrew);
      // A pass that asks no job leaves no time to ask again: what ends its
      // hold (unblocking, a job's end, the spacing) wakes the scheduler.
      Fnext_retry.Reset();
      if (fblocked) return false;
      if (Fstart_rate > 0 && !spacing_over()) return false;
      if (Frunning_max > 0 && static_cast<int32_t>(Fstarted.size()) >= Frunning_max) return false;
      list = Fqueue;
    }
    std::shared_ptr<IRunJob> chosen;
    uint32_t retry_ms = IRunJobAuthorization::kRetryTimeUnknown;
    for (const auto& job : list) {
      if (job->can_start(true)) {
        chosen = job;
        break;
      }
      retry_ms = std::min(retry_ms, job->retry_after_ms());
    }
    if (!chosen) {
      if (retry_ms != IRunJobAuthorization::kRetryTimeUnknown) {
        std::unique_lock lock(FMrew);
        Fnext_retry.Start(THRTimeStamp::InitMilliseconds(retry_ms), true);
      }
      return false;
    }
    {
      // Counted before it runs: its end may come before start returns.
      std::unique_lock lock(FMrew);
      Fstarted.push_back(chosen.get());
    }
    const bool ok = chosen->start_unconditionnal();
    std::unique_lock lock(FMrew);
    if (ok) {
      if (Fstart_rate > 0) Fnext_schedule.StartSeconds(Fstart_rate);
    } else {
      forget_started(chosen.get());
    }
    return true;
  }

  // The scheduler thread. It holds the queue only during a pass, so the queue
  // can go away while it waits.
  static void scheduler(std::weak_ptr<TRunQueue> weak, std::shared_ptr<TSchedulerSync> sync) {
    if (auto self = weak.lock()) {
      std::unique_lock lock(self->FMrew);
      self->Fscheduler_thread = std::this_thread::get_id();
    }
    for (;;) {
      uint32_t wait_ms = kLongestPass;
      {
        auto self = weak.lock();
        if (!self) break;
        if (!self->pass_wait(wait_ms)) return;
      }
      const TWaitResult r = sync->Fwake.WaitFor(wait_ms);
      auto self = weak.lock();
      if (!self) break;
      {
        std::unique_lock lock(self->FMrew);
        if (self->leaving()) return;
        if (r != TWaitResult::wrSignaled && r != TWaitResult::wrTimeout) {
          // A broken wait ends the thread as if stopped; enabled stays set.
          sync->Fwake.ResetEvent();
          self->Fthread_running = false;
          self->Fstop_request = false;
          sync->Fstop.SetEvent();
          return;
        }
      }
      // Reset before looking, so a wake that comes during the look is kept.
      sync->Fwake.ResetEvent();
      if (self->start_one()) sync->Fwake.SetEvent();
      // Releasing `self` here may destroy the queue on this thread.
    }
    sync->Fstop.SetEvent();
  }

  std::vector<std::shared_ptr<IRunJob>> Fqueue;
  int32_t Frunning_max;
  int32_t Fqueued_total = 0;
  std::vector<const IRunJob*> Fstarted;  // started by the scheduler, not yet ended
  const std::string Fid;
  bool fkeep_finished = false;
  bool fenabled = false;
  bool fblocked = false;
  bool Fstop_request = false;
  bool Fthread_running = false;
  std::thread::id Fscheduler_thread;
  double Fstart_rate = 0;
  uint32_t Flongest_pass = kLongestPass;
  THRCountDown Fnext_schedule;
  // The soonest known end of a waiting job's wait, from the last pass; not
  // started when none is known.
  THRCountDown Fnext_retry;
  std::shared_ptr<IRunQueueNotificationClient> Fnotification_client;
  const std::shared_ptr<TSchedulerSync> Fsync;
  // The scheduler threads, joined when the queue goes (by the process's
  // owner of such threads when a scheduler's last pass ends the queue).
  TOwnedThreads Fthreads{"TRunQueue"};
};

}  // namespace

std::shared_ptr<IRunQueue> create_run_queue(const std::string& id, int32_t running_max) {
  return std::make_shared<TRunQueue>(id, running_max);
}

}  // namespace zuv
