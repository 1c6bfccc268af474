// The probe run through its host contract: handed a source and the files
// held of it, it runs ffprobe (the fake engine, its answers per test) and
// answers the probe result or a refusal with its reason; a host that goes
// ends the probe and hears nothing of it afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "conversion_test_support.h"
#include "core/log/log_objects.h"
#include "support/fake_engine.h"
#include "support/thread_state.h"
#include "tessaro_app/v1/tessaro_probe_run.h"

namespace pellora {
namespace {

using namespace pellora::testing;

// A task as the probe run sees it: what it is told, kept.
class TProbeHost final : public zuv::TInterfacedObjectWithLog,
                         public Iprobe_run_host,
                         public std::enable_shared_from_this<TProbeHost> {
public:
  std::string class_name() const override { return "TProbeHost"; }
  zuv::IObjectWithLog& task_log() override { return *this; }
  std::shared_ptr<void> hold_task() override {
    if (going_) {
      ++asked_after_going_;
      return nullptr;
    }
    return shared_from_this();
  }
  bool probe_wanted() override { return wanted_; }
  void probe_started() override { ++started_; }
  void probe_ended(std::optional<TProbeOutcome> outcome) override {
    {
      std::lock_guard lock(mutex_);
      ended_.push_back(std::move(outcome));
    }
    changed_.notify_all();
  }

  // The first outcome, once told.
  std::optional<TProbeOutcome> outcome() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !ended_.empty(); }));
    return ended_.empty() ? std::nullopt : ended_.front();
  }
  size_t ends() {
    std::lock_guard lock(mutex_);
    return ended_.size();
  }

  std::atomic<bool> wanted_{true};
  std::atomic<bool> going_{false};
  std::atomic<int32_t> started_{0};
  std::atomic<int32_t> asked_after_going_{0};

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<TProbeOutcome>> ended_;
};

class ProbeRun : public ConversionTest {
protected:
  void SetUp() override {
    ConversionTest::SetUp();
    source_path_ = tmp_.write("film.mkv", "a film");
    std::vector<std::string> errors;
    ASSERT_TRUE(files_->open(file_source({source_path_}), errors));
  }
  void TearDown() override {
    run_->close();
    ConversionTest::TearDown();
  }

  // The inputs of a probe of the film with the fake engine's ffprobe.
  TProbeInputs inputs() {
    TProbeInputs inputs;
    inputs.id = "id";
    inputs.source = file_source({source_path_});
    inputs.files = files_;
    inputs.ffprobe = fake_.ffprobe();
    inputs.queue = queue_;
    return inputs;
  }
  // Probes with ffprobe answering `json` on its output; the outcome.
  std::optional<TProbeOutcome> probe(const std::string& json) {
    fake_.rules({"ffprobe: -show_programs\tout:" + json + "\\n"});
    run_->start(inputs());
    return host_->outcome();
  }

  zuv::testing::TFakeEngine fake_;
  std::shared_ptr<zuv::IRunQueue> queue_ = zuv::create_run_queue("probe", 2);
  std::shared_ptr<TSourceFiles> files_ = std::make_shared<TSourceFiles>();
  std::string source_path_;
  std::shared_ptr<TProbeHost> host_ = std::make_shared<TProbeHost>();
  std::shared_ptr<IProbeRun> run_ = new_probe_run(*host_);
};

TEST_F(ProbeRun, AnswersTheResultOrARefusalWithItsReason) {
  const std::string video = R"({"index":0,"codec_type":"video","codec_name":"h264","width":320,"height":240})";
  struct Case {
    const char* name;
    std::string json;  // ffprobe's output; "{input}" the name it read the file by
    ETaskState state;
    std::string reason;  // of a failure
  };
  const Case cases[] = {
      {"content", R"({"streams":[)" + video + R"(],"format":{"filename":"{input}","format_name":"matroska,webm",)"
                  R"("duration":"2.0"}})",
       ts_ready, ""},
      {"a playlist", R"({"streams":[)" + video + R"(],"format":{"filename":"{input}","format_name":"hls"}})",
       ts_no_content, source_path_ + " is not a video file: it is an HLS playlist"},
      {"nothing found", "{}", ts_no_content, "Source analysis finished, no audio/video content found"},
      {"an output cut short", R"({"streams":[)", ts_probe_failed,
       "Source analysis failed: incomplete result provided (engine issue?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_->close();
    host_ = std::make_shared<TProbeHost>();
    run_ = new_probe_run(*host_);
    const std::optional<TProbeOutcome> outcome = probe(c.json);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->state, c.state);
    EXPECT_EQ(host_->started_, 1);
    EXPECT_EQ(outcome->failure.reason.text(), c.reason);
    if (c.state != ts_ready) continue;
    EXPECT_TRUE(outcome->info.have_infos);
    EXPECT_EQ(outcome->info.source_hash, "id");
    ASSERT_EQ(outcome->info.streams.size(), 1u);
    EXPECT_EQ(outcome->info.streams[0].width, 320);
    // ffprobe read the file through a descriptor; the result names it as
    // the user does.
    EXPECT_EQ(outcome->info.format.filename, source_path_);
    EXPECT_FALSE(outcome->part_list);
  }
}

TEST_F(ProbeRun, AProbeThatCannotReadWhatWasAddedNeverLaunches) {
  const struct {
    const char* name;
    std::function<void(TProbeInputs&)> change;
    std::string reason;
  } cases[] = {
      {"no ffprobe", [](TProbeInputs& inputs) { inputs.ffprobe.clear(); },
       "Source analysis failed: incomplete result provided (engine issue?)"},
      {"the file replaced",
       [this](TProbeInputs&) {
         files_->let_go();
         std::filesystem::rename(tmp_.write("other.mkv", "another film"), source_path_);
       },
       "Source analysis failed: " + source_path_ + " was replaced since it was added: add it again"},
  };
  fake_.rules({"ffprobe: -show_programs\tout:{}\\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProbeInputs changed = inputs();
    c.change(changed);
    run_->start(changed);
    const std::optional<TProbeOutcome> outcome = host_->outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->state, ts_probe_failed);
    EXPECT_EQ(outcome->failure.reason.text(), c.reason);
    EXPECT_EQ(host_->started_, 0);
    run_->close();
    host_ = std::make_shared<TProbeHost>();
    run_ = new_probe_run(*host_);
  }
}

// A probe that ends after its task went on only says so.
TEST_F(ProbeRun, AProbeNoLongerWantedAnswersNothing) {
  host_->wanted_ = false;
  EXPECT_FALSE(probe("{}").has_value());
  EXPECT_EQ(host_->ends(), 1u);
}

// The host that goes ends its probe and waits for its stop: once close
// answers, the probe's process has ended and been waited for, and nothing
// of it reaches the host.
TEST_F(ProbeRun, AHostThatGoesEndsItsProbeAndWaitsForItsEnd) {
  fake_.rules({"ffprobe: -show_programs\tout:{\\n\tsleep:30000"});
  run_->start(inputs());
  ASSERT_TRUE(zuv::testing::eventually([&] { return host_->started_ == 1; }));
  ASSERT_FALSE(zuv::testing::child_processes("ffprobe").empty());
  host_->going_ = true;
  run_->close();
  EXPECT_TRUE(zuv::testing::child_processes("ffprobe").empty());
  EXPECT_EQ(host_->ends(), 0u);
  EXPECT_EQ(host_->asked_after_going_, 0);
}

}  // namespace
}  // namespace pellora
