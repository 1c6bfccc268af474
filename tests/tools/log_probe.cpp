// A program that logs, for the log's tests; it starts with a fresh global log
// as the program does.
//   log_probe crash FILE N   logs N events for the text log FILE as fast as
//                            it can ("value I" infos, every 7th a two-line
//                            warning), then an error that starts the writer;
//                            once half of them are written prints "N W" with
//                            W the events the text log had written, and aborts
//   log_probe runner PROGRAM runs PROGRAM ("out:line") with a line sink that
//                            raises, then prints every committed error event's
//                            text, one per line
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log_objects.h"
#include "core/log/log_text_file.h"
#include "core/process/os_runapp.h"

namespace {

using namespace zuv;

int log_then_abort(const std::string& file, int count) {
  // The text log waits for the first error, so that its worker starts on
  // all the events at once and is writing them when the program aborts.
  const auto text_log = new_legacy_log_file(file, "{time} {type}", false);
  text_log->Settrigger_kinds({Tlog_kind::LK_ERROR});
  log_dispatcher_register(text_log);
  const ILogRootPtr root = log_root();
  for (int i = 0; i < count; ++i) {
    if (i % 7 == 0) {
      ILogEventPtr le;
      root->AddLog(le, Tlog_kind::LK_WARNING, "multi %d", i);
      le->AddLogText("second line");
      le->commit();
    } else {
      root->AddLog(Tlog_kind::LK_INFO, "value %d", i);
    }
  }
  root->AddLog(Tlog_kind::LK_ERROR, "write");
  // Aborted halfway through the writing. The writer goes on meanwhile: the
  // file holds at least what it counted.
  while (text_log->Getdispatched_count() < static_cast<uint32_t>(count / 2)) std::this_thread::yield();
  const std::string line = std::to_string(count) + " " + std::to_string(text_log->Getdispatched_count()) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::abort();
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
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (mode == "crash" && argc == 4) return log_then_abort(argv[2], std::atoi(argv[3]));
  if (mode == "runner" && argc == 3) return run_with_raising_sink(argv[2]);
  std::fprintf(stderr, "usage: log_probe crash FILE N | runner PROGRAM\n");
  return 2;
}
