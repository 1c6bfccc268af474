// A program that logs, for the log's tests; it starts with a fresh global log
// as the program does.
//   log_probe write FILE     logs into the text log FILE without end: "value
//                            N" infos, every 7th a two-line warning
//   log_probe runner PROGRAM runs PROGRAM ("out:line") with a line sink that
//                            raises, then prints every committed error event's
//                            text, one per line
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "core/os_runapp.h"

namespace {

using namespace zuv;

int write_forever(const std::string& file) {
  log_dispatcher_register(new_legacy_log_file(file, "{time} {type}", false));
  const ILogRootPtr root = log_root();
  for (int i = 0;; ++i) {
    if (i % 7 == 0) {
      ILogEventPtr le;
      root->AddLog(le, Tlog_kind::LK_WARNING, "multi %d", i);
      le->AddLogText("second line");
      le->commit();
    } else {
      root->AddLog(Tlog_kind::LK_INFO, "value %d", i);
    }
    if (i % 64 == 0) ::usleep(50);  // the writer keeps up, memory stays small
  }
}

// Keeps the texts of the committed error events.
class TErrors final : public ILogDispatcher {
public:
  Tlog_kinds Getignored_kinds() override { return {}; }
  void Setignored_kinds(Tlog_kinds) override {}
  Tlog_kinds Gettrigger_kinds() override { return {}; }
  void Settrigger_kinds(Tlog_kinds) override {}
  uint32_t Getdispatched_count() override { return 0; }
  bool push_event(const ILogEventPtr& evt) override {
    if (evt && evt->Getlog_type() == Tlog_kind::LK_ERROR) {
      std::lock_guard lock(mutex_);
      texts_.push_back(evt->Gettext());
    }
    return false;
  }
  bool push_group(const ILogGroupPtr&) override { return false; }
  bool push_category(const ILogCategoryPtr&) override { return false; }
  bool push_context(const ILogContextPtr&) override { return false; }
  void shutdown(bool, bool) override {}
  bool used_filelist(std::vector<std::string>&) override { return false; }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

class TRaisingSink final : public IAppStdHandleSink {
public:
  void stdout_lines(const std::shared_ptr<IRunApp>&, const TLineViews&) override {
    throw std::runtime_error("sink failed");
  }
  void stderr_lines(const std::shared_ptr<IRunApp>&, const TLineViews&) override {}
};

int run_with_raising_sink(const std::string& program) {
  auto errors = std::make_shared<TErrors>();
  log_root();  // the global log exists from the start
  log_dispatcher_register(errors);
  auto app = create_run_app({program, "out:line\\n"}, "fake_child", "");
  app->register_sink(std::make_shared<TRaisingSink>());
  app->run(false);
  int64_t id = 0, tag = 0;
  ERunAppTerminationReason reason{};
  uint32_t code = 0;
  app->WaitAppStop(id, tag, reason, code);
  for (const std::string& text : errors->texts()) std::printf("%s\n", text.c_str());
  log_dispatchers_shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "write") return write_forever(argv[2]);
  if (mode == "runner") return run_with_raising_sink(argv[2]);
  std::fprintf(stderr, "usage: log_probe write FILE | runner PROGRAM\n");
  return 2;
}
