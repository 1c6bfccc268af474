// Run jobs and run queues.
//
// A run queue holds run jobs and starts them from a scheduler thread of its
// own, one per pass, in the order in which they were added, while the queue is
// enabled and not blocked, fewer than `running_max` of the jobs it started are
// running, an optional spacing since its previous start has passed, and the
// job itself may start: it is scheduled, due, and all its start authorisations
// allow. A pass waits at most 1000 ms and is woken at once by `queue_job`, by
// the end of any of its jobs and by `blocked` turning false.
//
// A run job wraps one IRunApp while it waits, runs and ends. While the process
// runs the job stands in the caller's place as the run's start/stop sink: it
// hears the notices first, tells its queue, then passes them on; the stop
// notice goes to the caller before the queue, so a job counts as running
// until its caller has dealt with its end.
//
// Earliest starts are kept on the monotonic clock: an absolute date-time is
// turned into a delay when the job is created, so changes of the wall clock
// (summer time, a clock set by hand) move no start.
//
// Ownership: a queue holds its jobs until they end (or for good with
// `keep_finished`); a job does not keep its queue alive. Releasing the last
// reference to a queue stops its scheduler, cancels its scheduled jobs (their
// callers get the stop notice) and kills its running ones.
//
// Locks: authorisations, sinks and the notification client are always called
// outside the job's and the queue's locks, so they may call back; a job takes
// its own lock before the run app's, never the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/process/os_runapp.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

enum class ERunJobState : uint8_t {
  rjs_idle,
  rjs_scheduled,
  rjs_running,
  rjs_suspended,  // set by no operation; cancel treats it like rjs_running
  rjs_terminated,
};

enum class ERunJobAuthorizationState : uint8_t {
  rjas_wait_time_unknown,
  rjas_wait_time_known,
  rjas_allow,
  rjas_deny,  // and anything above rjas_allow
};

enum class ERunQueueAction : uint8_t {
  rqa_job_added,
  rqa_job_started,
  rqa_job_ended,
  rqa_job_cancelled,
};

// A caller's decision whether a queued job may start. Asked outside every lock
// of the queue and the job, on the scheduler's thread or the caller's.
class IRunJobAuthorization {
public:
  virtual ~IRunJobAuthorization() = default;
  // Decides now; may have side effects (reserving what the job needs). Stores
  // the text that wait_description gives afterwards.
  virtual ERunJobAuthorizationState auth_state() = 0;
  virtual bool auth_query() = 0;
  // Why the job waits or was refused, as stored by the last auth_state.
  virtual std::string wait_description() = 0;
  // auth_state asked anew gives rjas_allow.
  virtual bool allowed() = 0;
  virtual bool show_wait_style() = 0;
  // After an answer rjas_wait_time_known: in how many milliseconds asking
  // again may give another answer (the wait's known time); the scheduler
  // asks again no later than that. kRetryTimeUnknown: no such time.
  virtual uint32_t retry_after_ms() { return kRetryTimeUnknown; }
  static constexpr uint32_t kRetryTimeUnknown = UINT32_MAX;
};

using TRunJobAuthorizations = std::vector<std::shared_ptr<IRunJobAuthorization>>;

class IRunJob {
public:
  virtual ~IRunJob() = default;

  virtual bool canceled() = 0;
  // The caller's value, never dereferenced.
  virtual void* opaque() = 0;
  // The number the queue gave the job when it was last added; -1 without one.
  virtual int32_t queue_index() = 0;
  // The earliest start as a local date-time.
  virtual TDateTime start_dtime() = 0;
  // When the process stopped; 0 until then.
  virtual TDateTime end_dtime() = 0;
  virtual ERunJobState run_state() = 0;
  virtual std::string tag() = 0;
  // Unique in the process, from 1.
  virtual uint32_t uid() = 0;
  virtual std::shared_ptr<IRunApp> run_app() = 0;
  virtual TRunJobAuthorizations auths() = 0;

  // Idle or scheduled: becomes scheduled (the scheduler finds it on its next
  // pass). False in any other state.
  virtual bool schedule() = 0;
  // Only a terminated job with a queue and a run app: scheduled again and
  // added to its queue under a new queue_index, the caller's start/stop sink
  // registered on the run app again; `reset_runapp` resets the run app first
  // (keeping its environment).
  virtual bool reschedule(bool reset_runapp) = 0;
  // The scheduler's test: scheduled, has a run app, due, and every
  // authorisation allows. An authorisation that does not allow is asked a
  // second time and that answer decides; when it then allows, the ones after
  // it are asked in turn. A denial gives false, and with `can_cancel` gives
  // the job up as cancel(false) does.
  virtual bool can_start(bool can_cancel) = 0;
  // After can_start answered false: in how many milliseconds asking again
  // may change the answer, when that is known (the earliest start, or the
  // known time of the authorisation that waits); otherwise
  // IRunJobAuthorization::kRetryTimeUnknown.
  virtual uint32_t retry_after_ms() { return IRunJobAuthorization::kRetryTimeUnknown; }
  // Starts the run whatever the state (the scheduler calls it after
  // can_start); false when the run app refuses, and the job is terminated.
  virtual bool start_unconditionnal() = 0;
  // can_start's tests (due only unless `forced`), a denial always giving the
  // job up, then start_unconditionnal.
  virtual bool start(bool forced) = 0;
  // Idle: false. Scheduled: terminated and canceled; the queue is told and
  // the caller's sink receives app_stopped without app_starting. Running:
  // with `terminate` the process is killed (exit code 1), true at once, the
  // state turns terminated when it has stopped; without, false. Terminated:
  // whether the job had been given up.
  virtual bool cancel(bool terminate) = 0;
  // True with the seconds left while the earliest start lies ahead; else 0.
  virtual bool delayed_start(double& seconds_to_wait) = 0;
  // Appends unless nil or already registered.
  virtual void register_auth(const std::shared_ptr<IRunJobAuthorization>& aAuth) = 0;
  // nil removes all.
  virtual void unregister_auth(const std::shared_ptr<IRunJobAuthorization>& aAuth) = 0;
  virtual bool have_auths(TRunJobAuthorizations& aAuths) = 0;
  // Asks each authorisation once, in order; the first that does not allow is
  // returned with true, the ones after it are not asked. False when all allow.
  virtual bool blocking_auth(std::shared_ptr<IRunJobAuthorization>& aAuth) = 0;
};

class IRunQueue;

class IRunQueueNotificationClient {
public:
  virtual ~IRunQueueNotificationClient() = default;
  virtual void notify_queue_action(const std::shared_ptr<IRunQueue>& queue, const std::shared_ptr<IRunJob>& job,
                                   ERunQueueAction action) = 0;
};

class IRunQueue {
public:
  virtual ~IRunQueue() = default;

  // Jobs in the list that are running, however they were started.
  virtual int32_t running_count() = 0;
  // The most jobs started by the scheduler that may run at once; 0 or less:
  // no limit. Jobs started by their callers are not counted.
  virtual int32_t running_max() = 0;
  // Jobs in the list that are scheduled.
  virtual int32_t queued_count() = 0;
  // Additions so far (each reschedule counts again).
  virtual int32_t queued_total() = 0;
  virtual std::string id() = 0;
  virtual bool enabled() = 0;
  virtual bool keep_finished() = 0;
  virtual bool blocked() = 0;
  // Stored; the scheduler is not woken.
  virtual void Setrunning_max(int32_t Value) = 0;
  // Starts or stops the scheduler thread; the caller does not wait. At most
  // one scheduler thread runs per queue.
  virtual void Setenabled(bool Value) = 0;
  virtual void Setkeep_finished(bool Value) = 0;
  // True stops new starts (running jobs go on); false wakes the scheduler.
  virtual void Setblocked(bool Value) = 0;
  // Jobs in the list in that state.
  virtual int32_t getcount(ERunJobState index) = 0;
  // One client; nil unregisters.
  virtual void register_notification_client(const std::shared_ptr<IRunQueueNotificationClient>& aClient) = 0;
  // Creates the job (in the list from now on) and wakes the scheduler.
  // `start_when`: a local date-time of 0 or more (0: at once), or a negative
  // delay in days (-2/86400: two seconds from now). Without `autoschedule` the
  // job stays idle until its `schedule`.
  virtual std::shared_ptr<IRunJob> queue_job(const std::shared_ptr<IRunApp>& aRunApp, void* opaque,
                                             const std::string& tag, TDateTime start_when,
                                             const TRunJobAuthorizations& auths, bool autoschedule) = 0;
  // cancel of the job (of any queue); false for nil.
  virtual bool cancel_job(const std::shared_ptr<IRunJob>& aJob, bool terminate) = 0;
  // cancel on every job in the list; how many answered true.
  virtual int32_t flush_jobs(bool terminate) = 0;
};

// The side of a queue that its jobs report to, and its start spacing.
class IRunQueueInternal : public IRunQueue {
public:
  // Appends the job; answers its queue_index (1 for the first addition).
  virtual int32_t job_added(const std::shared_ptr<IRunJob>& job) = 0;
  virtual void job_started(const std::shared_ptr<IRunJob>& job) = 0;
  // `cancelled`: a job that never started was given up.
  virtual void job_ended(const std::shared_ptr<IRunJob>& job, bool cancelled) = 0;
  // The least time between two starts of the scheduler, in seconds; 0: none.
  virtual double start_rate() = 0;
  virtual void Setstart_rate(double Value) = 0;
  // The longest a scheduler pass waits, in milliseconds (1000). Tests make
  // it longer to see that what must wake the scheduler does.
  virtual void Setlongest_pass_ms(uint32_t ms) = 0;
};

// A disabled queue named `id` with `running_max`.
std::shared_ptr<IRunQueue> create_run_queue(const std::string& id, int32_t running_max);

}  // namespace zuv
