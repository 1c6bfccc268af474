// The load sampler: the processor average takes part from its sixth sample,
// the memory load at once, both against "convert_pressure_max".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "conversion_test_support.h"
#include "support/thread_state.h"
#include "tessaro_app/v1/tessaro_load_sampler.h"
#include "tessaro_app/v1/tessaro_objects_repo.h"

namespace pellora {
namespace {

using namespace pellora::testing;

class LoadSampler : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    repo_ = new_conversion_repo(store_);
  }
  void TearDown() override {
    repo_.reset();
    ConversionTest::TearDown();
  }

  std::unique_ptr<TConversionLoadSampler> sampler() {
    return std::make_unique<TConversionLoadSampler>(
        repo_, store_, [this] { return cpu_; }, [this] { return memory_; },
        zuv::new_average_sampler([this] { return ticks_ += 250; }));
  }

  std::shared_ptr<Iffmpeg_conversion_repo> repo_;
  double cpu_ = 0;
  uint32_t memory_ = 0;
  int64_t ticks_ = 0;
};

TEST_F(LoadSampler, TheAverageCountsFromItsSixthSample) {
  struct Case {
    const char* name;
    double limit, cpu;
    uint32_t memory;
    std::vector<bool> blocked;  // after each tick
  };
  const Case cases[] = {
      {"busy processor", 90, 0.95, 50, {false, false, false, false, false, true, true}},
      {"below the limit", 90, 0.85, 50, {false, false, false, false, false, false, false}},
      {"full memory", 90, 0.10, 95, {true, true, true, true, true, true, true}},
      {"a lower limit", 50, 0.60, 40, {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("convert_pressure_max", c.limit);
    cpu_ = c.cpu;
    memory_ = c.memory;
    auto s = sampler();
    for (size_t i = 0; i < c.blocked.size(); ++i) {
      EXPECT_EQ(s->tick(), c.blocked[i]) << "tick " << i + 1;
      EXPECT_EQ(repo_->block_convert_queue(), c.blocked[i]);
    }
    EXPECT_DOUBLE_EQ(s->cpu(), c.cpu);
    EXPECT_EQ(s->memory(), c.memory);
    EXPECT_DOUBLE_EQ(s->limit(), c.limit);
  }
}

// A conversion the load holds says which load, how high it is, the limit and
// that the slider sets it, at the slider's lowest value too; once the load
// is back under the limit nothing of it stays.
TEST_F(LoadSampler, AHeldConversionSaysTheLoadTheLimitAndTheSlider) {
  repo_->engine()->Setprepare_state(EFFmpegPrepareState::ffprepare_ok);
  struct Case {
    const char* name;
    double limit, cpu;
    uint32_t memory;
    const char* reason;
  };
  const Case cases[] = {
      {"busy processor", 90, 0.952, 50,
       "Please wait: the average processor load, 95.2%, is over the limit of 90% set by the slider under the load "
       "gauges"},
      {"full memory", 90, 0.10, 95,
       "Please wait: the memory load, 95%, is over the limit of 90% set by the slider under the load gauges"},
      {"the slider at its lowest", 0, 0.03, 20,
       "Please wait: the average processor load, 3.0%, is over the limit of 0% set by the slider under the load "
       "gauges"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("convert_pressure_max", c.limit);
    cpu_ = c.cpu;
    memory_ = c.memory;
    auto s = sampler();
    for (uint32_t i = 0; i < TConversionLoadSampler::kLeastAverageSamples; ++i) s->tick();
    EXPECT_EQ(repo_->auth_state(), zuv::ERunJobAuthorizationState::rjas_wait_time_unknown);
    EXPECT_EQ(repo_->wait_description(), c.reason);
    // The load falls under the limit.
    set("convert_pressure_max", 100.0);
    s->tick();
    EXPECT_EQ(repo_->auth_state(), zuv::ERunJobAuthorizationState::rjas_allow);
    EXPECT_EQ(repo_->wait_description(), "");
  }
}

TEST_F(LoadSampler, TheInstantLoadAndTheAverageDiffer) {
  auto s = sampler();
  for (double cpu : {0.2, 0.4, 0.6, 0.8, 1.0, 1.0}) {
    cpu_ = cpu;
    s->tick();
  }
  uint32_t samples = 0;
  EXPECT_NEAR(s->cpu_average(samples), 0.6666666, 1e-6);
  EXPECT_EQ(samples, 6u);
  EXPECT_DOUBLE_EQ(s->cpu(), 1.0);
  EXPECT_FALSE(s->blocked());  // 66.7 % on average, under the default 90
}

TEST_F(LoadSampler, ItsOwnThreadTicksUntilStopped) {
  memory_ = 100;
  std::atomic<int> ticks{0};
  std::atomic<pid_t> sampler{0};
  auto s = std::make_unique<TConversionLoadSampler>(
      repo_, store_,
      [&] {
        sampler = zuv::testing::current_thread_id();
        ++ticks;
        return 0.0;
      },
      [this] { return memory_; });
  s->start(10);
  EXPECT_TRUE(zuv::testing::eventually([&] { return repo_->block_convert_queue(); }));
  ASSERT_NE(sampler.load(), 0);
  s->stop();
  // A tick under way may still end; then the thread ends, and with it the ticks.
  const int at_stop = ticks.load();
  ASSERT_TRUE(zuv::testing::eventually([&] { return zuv::testing::thread_gone(sampler); }));
  EXPECT_LE(ticks.load(), at_stop + 1);
  s.reset();  // joins the thread
}

}  // namespace
}  // namespace pellora
