// Helpers of the log tests: a dispatcher that records what it is offered,
// and argument lists.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log/log_objects.h"
#include "core/files/stream.h"

namespace zuv::testing {

// Records every event and group offered to it, in order, with the kind and
// the text they had at that moment.
class TRecordingDispatcher final : public ILogDispatcher {
public:
  struct TOffer {
    ILogEventPtr event;
    bool as_group = false;
    std::string text;
  };

  Tlog_kinds Getignored_kinds() override { return {}; }
  void Setignored_kinds(Tlog_kinds) override {}
  Tlog_kinds Gettrigger_kinds() override { return {}; }
  void Settrigger_kinds(Tlog_kinds) override {}
  uint32_t Getdispatched_count() override { return 0; }
  bool push_event(const ILogEventPtr& evt) override { return record(evt, false); }
  bool push_group(const ILogGroupPtr& evt) override { return record(evt, true); }
  bool push_category(const ILogCategoryPtr&) override { return false; }
  bool push_context(const ILogContextPtr&) override { return false; }
  void shutdown(bool flush, bool async) override {
    std::lock_guard lock(mutex_);
    shutdowns.push_back({flush, async});
  }
  bool used_filelist(std::vector<std::string>& list) override {
    if (files.empty()) return false;
    list.insert(list.end(), files.begin(), files.end());
    return true;
  }

  std::vector<TOffer> offers() {
    std::lock_guard lock(mutex_);
    return offers_;
  }

  std::vector<std::string> files;
  std::vector<std::pair<bool, bool>> shutdowns;

private:
  bool record(const ILogEventPtr& evt, bool as_group) {
    std::lock_guard lock(mutex_);
    offers_.push_back({evt, as_group, evt ? evt->Gettext() : std::string()});
    return true;
  }
  std::mutex mutex_;
  std::vector<TOffer> offers_;
};

// Registers a recording dispatcher for the life of the scope; the registry
// is shut down (and so emptied) at its end.
struct TRecordingScope {
  std::shared_ptr<TRecordingDispatcher> dispatcher = std::make_shared<TRecordingDispatcher>();
  TRecordingScope() { log_dispatcher_register(dispatcher); }
  ~TRecordingScope() { log_dispatchers_shutdown(); }
};

// An object saved as one frame and read back: the frame's header and body.
struct TFramed {
  TBinLogHeader header;
  TMemoryStream blob;
  bool ok = false;
  explicit TFramed(ILogSaver& object) {
    TMemoryStream framed;
    object.save_to_stream(framed, true);
    framed.SetPosition(0);
    ok = header.load_from_stream(framed, blob);
  }
};

// An owned argument list built from C++ values.
template <FormatArgument... A>
TVarRecArray log_args(const A&... values) {
  const TVarRec list[] = {to_varrec(values)...};
  return TVarRecArray(std::span<const TVarRec>(list));
}

}  // namespace zuv::testing
