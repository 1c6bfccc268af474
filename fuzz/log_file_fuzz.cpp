// Feeds arbitrary bytes to the log's readers as the log viewer and the report
// tool meet them: a whole log file (binary frames, else a text log), or the
// body of one stored object. Whatever was read is then rendered with every
// placeholder of the header template, printed and saved again. Raising the
// readers' exceptions is fine; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log/log_objects_classes.h"
#include "core/log/log_text_file.h"
#include "log_fuzz_support.h"

namespace {

using namespace zuv;

void render(const ILogEventPtr& event) {
  if (!event) return;
  (void)event->preprocess(log_fuzz::full_template(), true, "\r\n");
  (void)event->Getlast_when_relative();
  (void)event->Getticks_relative();
  (void)event->Getchrono_percent();
  (void)event->gettranslatedtextWithIndent(2, "\n");
  TMemoryStream again;
  event->save_to_stream(again, true);
}

void render_tree(const ILogGroupPtr& group) {
  render(group);
  (void)group->print(nullptr, 4, log_fuzz::full_template(), false, true);
  for (const ILogEventPtr& event : group->select({}, nullptr, false)) render(event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte chooses the reader; the rest is the data.
  const uint8_t choice = data[0] % 4;
  try {
    if (choice == 0) {
      // A whole file: the binary log, else the text log, as LoadFromFile reads it.
      TMemoryStream file{std::string(bytes)};
      ILogRootPtr root;
      if (load_binary_log(file, root)) {
        render_tree(root);
        root->clear();
      } else {
        auto into = new_log_root();
        log_load_from_text(into, file, "fuzz.log");
        render_tree(into);
        into->clear();
      }
    } else {
      // One body, as a frame that passed its checks hands it over.
      TMemoryStream body{std::string(bytes)};
      TBinLogHeader header;
      if (choice == 1) {
        header.init(kTypeId_TLogEvent);
        ILogEventPtr event;
        if (TLogEvent::Load(header, &body, event)) render(event);
      } else if (choice == 2) {
        header.init(kTypeId_TLogGroup);
        ILogGroupPtr group;
        if (TLogGroup::Load(header, &body, group)) render_tree(group);
      } else {
        header.init(kTypeId_TLogRoot);
        ILogRootPtr root;
        if (TLogRoot::Load(header, &body, root)) render_tree(root);
      }
    }
  } catch (const EZuvException&) {
  }
  return 0;
}
