/*
 * Turns processor and memory readings into a hold on new conversions. Each tick() takes both
 * readings, compares them with the limit, stores the results under mutex_ and passes the verdict
 * to the repository. A caller can drive tick() itself or let start() repeat it on a thread until
 * stop() signals the event. The getters read what the last tick stored.
 */
#include "tessaro_app/v1/tessaro_load_sampler.h"

#include <mutex>
#include <utility>

#include "core/text/core_interfaces.h"
#include "core/text/guarded_fields.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora {


TConversionLoadSampler::TConversionLoadSampler(std::shared_ptr<Iffmpeg_conversion_repo> repo,
                                               std::shared_ptr<zuv::IAppSettings> settings, TCpuSource cpu,
                                               TMemorySource memory, std::shared_ptr<zuv::IAverageSampler> average)
    : repo_(std::move(repo)),
      settings_(std::move(settings)),
      cpu_source_(std::move(cpu)),
      memory_source_(std::move(memory)),
      average_(average ? std::move(average) : zuv::new_average_sampler()) {
  // Capturing this is sound because the class can be neither copied nor moved.
  if (!cpu_source_) cpu_source_ = [this] { return static_cast<double>(zuv::get_cpu_usage(last_times_)); };
  if (!memory_source_) memory_source_ = [] { return zuv::get_memory_status().MemoryLoad; };
  // The first reading measures from the system's start: take it now.
  zuv::get_cpu_usage(last_times_);
}

TConversionLoadSampler::~TConversionLoadSampler() { stop(); }

bool TConversionLoadSampler::tick() {
  // Read anew on every tick, so a moved slider counts from the next one.
  const double limit = settings_ ? settings_->setting_double_value("convert_pressure_max", 90.0) : 90.0;
  std::unique_lock lock(mutex_);
  const double cpu = cpu_source_();
  average_->add_sample(cpu);
  bool blocked = false;
  double average = 0;
  // The average is a fraction and the limit a percentage: 0.93 becomes 93 and blocks at a limit of
  // 90, while exactly 90 does not.
  if (average_->get_average(average) >= kLeastAverageSamples) blocked = average * 100.0 > limit;
  const bool by_processor = blocked;
  const uint32_t memory = memory_source_();
  if (!blocked) blocked = memory > limit;
  cpu_ = cpu;
  memory_ = memory;
  limit_ = limit;
  blocked_ = blocked;
  // Released before the repository is called, since a getter called back from there would deadlock
  // on mutex_.
  lock.unlock();
  // What a held conversion says: which load, how high, the limit and what
  // sets it (the slider under the main window's gauges).
  std::string reason;
  if (by_processor)
    reason = zuv::translate_fmt(
        "Please wait: the average processor load, %.1f%%, is over the limit of %.0f%% set by the slider under "
        "the load gauges",
        average * 100.0, limit);
  else if (blocked)
    reason = zuv::translate_fmt(
        "Please wait: the memory load, %d%%, is over the limit of %.0f%% set by the slider under the load gauges",
        static_cast<int32_t>(memory), limit);
  // Sent on every tick, so a false with an empty reason lifts an earlier hold.
  if (repo_) repo_->Setblock_convert_queue(blocked, reason);
  return blocked;
}

void TConversionLoadSampler::start(uint32_t period_ms) {
  {
    std::unique_lock lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  // The wait comes first, so the first tick falls one period after the start.
  threads_.start([this, period_ms] {
    while (stop_event_.WaitFor(period_ms) != zuv::TWaitResult::wrSignaled) tick();
  });
}

// Only signals: a tick already running still finishes and reports to the repository.
void TConversionLoadSampler::stop() { stop_event_.SetEvent(); }

double TConversionLoadSampler::cpu() { return zuv::get_locked(mutex_, cpu_); }

double TConversionLoadSampler::cpu_average(uint32_t& samples) {
  double average = 0;
  samples = average_->get_average(average);
  return average;
}

uint32_t TConversionLoadSampler::memory() { return zuv::get_locked(mutex_, memory_); }
double TConversionLoadSampler::limit() { return zuv::get_locked(mutex_, limit_); }
bool TConversionLoadSampler::blocked() { return zuv::get_locked(mutex_, blocked_); }

}  // namespace pellora
