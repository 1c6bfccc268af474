// Feeds arbitrary text to the log's JSON readers: the objects of a JSON log
// file, each read into a new object of the class it names, in one tree, then
// rendered with every placeholder of the header template and saved again.
// Raising the readers' exceptions is fine; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log/log_objects_classes.h"
#include "core/text/json_limits.h"
#include "log_fuzz_support.h"

namespace {

using namespace zuv;
using json = nlohmann::ordered_json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Read as the program reads every document: within the reader's depth.
  json doc;
  if (read_json(std::string_view(reinterpret_cast<const char*>(data), size), doc) != EJsonRead::jr_ok) return 0;
  // One object, or several in an array: each holds one member named after
  // its class.
  const json objects = doc.is_array() ? doc : json::array({doc});
  auto root = new_log_root();
  try {
    for (const json& object : objects) {
      if (!object.is_object() || object.size() != 1) continue;
      const std::string name = object.begin().key();
      const json& members = object.begin().value();
      if (name == "TLogEvent" || name == "TLogGroup") {
        ILogEventPtr item = name == "TLogEvent" ? std::static_pointer_cast<ILogEvent>(TLogEvent::CreateEmpty())
                                                : std::static_pointer_cast<ILogEvent>(TLogGroup::CreateEmpty());
        root->item_add(item, true);
        item->load_from_json(members);
      } else if (name == "TLogTextFormatEntry") {
        auto line = new_log_text_entry();
        line->load_from_json(members);
        (void)line->Gettext();
      }
    }
    for (const ILogEventPtr& event : root->select({}, nullptr, false)) {
      (void)event->preprocess(log_fuzz::full_template(), true, "\r\n");
      (void)event->Getlast_when_relative();
      (void)event->Getchrono_percent();
      json again = json::object();
      event->save_to_json(again, true);
      TMemoryStream body;
      event->save_to_stream(body, true);
    }
    (void)root->print(nullptr, 4, log_fuzz::full_template(), false, true);
  } catch (const EZuvException&) {
  }
  root->clear();
  return 0;
}
