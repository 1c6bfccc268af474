// The machine's load against the user's limit: every tick samples the
// processor load since the previous tick and the memory load, keeps a moving
// average of the processor load, and blocks new conversions in the
// repository while the average (once it holds 6 samples) or the memory load
// exceeds the setting "convert_pressure_max" (percent).
//
//   TConversionLoadSampler sampler(repo, settings);
//   sampler.start();           // a tick every 250 ms on a thread of its own
//   ...
//   sampler.stop();
//
// The conversion session owns one; the main window ticks it from its own
// timer instead of its thread. Tests give their own samples.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "core/process/os_sysinfo.h"
#include "core/platform/event.h"
#include "core/settings/appsettings_core.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_highres_time.h"

namespace pellora {

class Iffmpeg_conversion_repo;

class TConversionLoadSampler {
public:
  // The processor load since the previous call, 0..1, and the memory load
  // in percent; by default read from the system.
  using TCpuSource = std::function<double()>;
  using TMemorySource = std::function<uint32_t()>;
  // The average takes part (in the block, in the gauge) once it holds this
  // many samples (1.5 s of ticks).
  static constexpr uint32_t kLeastAverageSamples = 6;

  // The average keeps at most 100 samples, none older than 10 s.
  TConversionLoadSampler(std::shared_ptr<Iffmpeg_conversion_repo> repo, std::shared_ptr<zuv::IAppSettings> settings,
                         TCpuSource cpu = nullptr, TMemorySource memory = nullptr,
                         std::shared_ptr<zuv::IAverageSampler> average = nullptr);
  ~TConversionLoadSampler();
  TConversionLoadSampler(const TConversionLoadSampler&) = delete;
  TConversionLoadSampler& operator=(const TConversionLoadSampler&) = delete;

  // One sample; sets the repository's block flag and answers it.
  bool tick();
  // Ticks every `period_ms` on a thread of its own until stop (or the end
  // of the sampler). Once only: later starts change nothing.
  void start(uint32_t period_ms = 250);
  void stop();

  // Of the last tick: the instant processor load (0..1), its average (0..1,
  // with the number of samples it holds), the memory load and the limit
  // (percent), and whether new conversions were blocked.
  double cpu();
  double cpu_average(uint32_t& samples);
  uint32_t memory();
  double limit();
  bool blocked();

private:
  std::shared_ptr<Iffmpeg_conversion_repo> repo_;
  std::shared_ptr<zuv::IAppSettings> settings_;
  TCpuSource cpu_source_;
  TMemorySource memory_source_;
  std::shared_ptr<zuv::IAverageSampler> average_;
  std::shared_mutex mutex_;
  zuv::TSystemTimes last_times_{};
  double cpu_ = 0;
  uint32_t memory_ = 0;
  double limit_ = 0;
  bool blocked_ = false;
  bool started_ = false;
  zuv::TEvent stop_event_{true};
  zuv::TOwnedThreads threads_{"TConversionLoadSampler"};
};

}  // namespace pellora
