// Whole-log files: the binary log (".binlog"), the JSON log, the list of the
// files that events refer to (".ext_fileset.json"), and reading a log file
// back.
//
// A file without the binary signature is read as a text log
// (log_text_file.h).
//
// A binary log is the 16-byte signature, then one frame per object: the
// object saved, its children, each sub-group's children and sub-groups depth
// first (a group always before its children), then, for a root, its contexts
// and the global categories. Reading reconnects the tree in one pass.
#include <climits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/files/atomic_file.h"
#include "core/log/log_objects_classes.h"
#include "core/log/log_text_file.h"
#include "core/files/path_types.h"
#include "core/files/path_types_info.h"
#include "core/files/path_utils.h"

namespace zuv {

namespace {

using json = nlohmann::ordered_json;

// The class name that a failed write of `saver` reports.
std::string saver_class_name(const std::shared_ptr<ILogSaver>& saver) {
  if (const auto* event = dynamic_cast<const TLogEvent*>(saver.get())) return event->ClassName();
  if (dynamic_cast<const ILogContext*>(saver.get())) return "TLogContext";
  if (dynamic_cast<const ILogCategory*>(saver.get())) return "TLogCategory";
  return "TLogTextFormatEntry";
}

// One object's bytes into the file; a write that fails is the object's
// failed save.
void write_object(TAtomicFileWriter& writer, const std::shared_ptr<ILogSaver>& saver, const std::string& bytes) {
  try {
    writer.write(bytes);
  } catch (const EOSError& e) {
    throw ELogEngineException(saver, saver_class_name(saver) + ".save_to_stream failed: " + e.what());
  }
}

// Log texts may hold bytes that are no UTF-8 (a tool's output): they are
// written as U+FFFD rather than failing the whole file.
std::string json_text(const json& O, bool ensure_ascii) {
  return O.dump(-1, ' ', ensure_ascii, json::error_handler_t::replace);
}

}  // namespace

// ---------------------------------------------------------------------------
// Saving.

std::vector<std::shared_ptr<ILogSaver>> TLogGroup::list_savers(int32_t depth) {
  std::vector<ILogEventPtr> children;
  std::vector<ILogGroupPtr> groups;
  {
    std::shared_lock lock(FMrew);
    children.assign(FLogEvents.begin(), FLogEvents.end());
    if (depth > 0) groups = FLoggroups;
  }
  std::vector<std::shared_ptr<ILogSaver>> savers(children.begin(), children.end());
  for (const ILogGroupPtr& group : groups) {
    auto* sub = dynamic_cast<TLogGroup*>(group.get());
    if (!sub) continue;
    std::vector<std::shared_ptr<ILogSaver>> more = sub->list_savers(depth - 1);
    savers.insert(savers.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return savers;
}

std::vector<std::shared_ptr<ILogSaver>> TLogRoot::list_savers(int32_t depth) {
  std::vector<std::shared_ptr<ILogSaver>> savers = TLogGroup::list_savers(depth);
  if (Fcontexts)
    for (const ILogContextPtr& context : Fcontexts->GetToArray()) savers.push_back(context);
  if (const auto categories = log_category_dictionary())
    for (const ILogCategoryPtr& category : categories->GetToArray()) savers.push_back(category);
  return savers;
}

TResult TLogGroup::SaveToFile(const std::string& target_path, bool binary_format) {
  std::vector<std::shared_ptr<ILogSaver>> savers{self_event()};
  {
    std::vector<std::shared_ptr<ILogSaver>> rest = list_savers(INT32_MAX);
    savers.insert(savers.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  }
  // The file is replaced whole when the last object is in: a shorter log
  // never leaves the tail of an older one behind it.
  std::optional<TAtomicFileWriter> writer;
  try {
    writer.emplace(target_path, true);
  } catch (const EOSError& e) {
    return TResult::from_exception(e);
  }
  if (binary_format) {
    writer->write(kBinLogSignature);
    for (const auto& saver : savers) {
      TMemoryStream frame;
      saver->save_to_stream(frame, true);
      write_object(*writer, saver, frame.AsBytes());
    }
  } else {
    for (const auto& saver : savers) {
      json O = json::object();
      saver->save_to_json(O, true);
      TMemoryStream text;
      text.write_as_string(json_text(O, false));  // UTF-16LE, no byte-order mark
      write_object(*writer, saver, text.AsBytes());
    }
  }
  try {
    writer->commit();
  } catch (const EOSError& e) {
    return TResult::from_exception(e);
  }
  return TResult::success();
}

int32_t TLogGroup::build_external_filelist(const std::string& target_path) {
  using enum ENodeInfo;
  const std::vector<ILogEventPtr> events = select({}, nullptr, true);
  if (events.empty()) return 0;
  json entries = json::array();
  for (const ILogEventPtr& event : events) {
    json entry = json::object();
    entry["entry_uid"] = event->Getuid();
    const std::string uri = event->Getfile_uri();
    entry["uri"] = uri;
    TPathInformation info;
    const bool available = TPath::GetInfos(uri, info,
                                           ENodeInfos{ninf_path, ninf_name, ninf_size, ninf_attribs,
                                                      ninf_creationtime, ninf_lastwritetime, ninf_lastchangetime},
                                           true);
    entry["available"] = available;
    if (available) {
      entry["size"] = info.Size;
      entry["path"] = info.Path;
      entry["attr"] = attributes_to_string(info.Attributes);
      entry["creation_time"] = info.CreationTime;
      entry["last_write_time"] = info.LastWriteTime;
      entry["last_change_time"] = info.LastChangeTime;
    }
    entries.push_back(std::move(entry));
  }
  json document = json::object();
  document["fileset_size"] = static_cast<double>(events.size());
  document["fileset"] = std::move(entries);
  try {
    TAtomicFileWriter::save(target_path, json_text(document, true));
  } catch (const std::exception&) {
    return -1;
  }
  return static_cast<int32_t>(events.size());
}

// ---------------------------------------------------------------------------
// Loading.

bool load_binary_log(TStream& src, ILogRootPtr& root) {
  root.reset();
  const int64_t start = src.Position();
  char signature[kBinLogSignature.size()];
  if (src.Read(signature, sizeof signature) != static_cast<int64_t>(sizeof signature) ||
      std::string_view(signature, sizeof signature) != kBinLogSignature) {
    src.SetPosition(start);
    return false;
  }

  TMemoryStream body;
  std::unordered_map<uint32_t, std::shared_ptr<TLogEvent>> loaded;
  std::vector<ILogContextPtr> contexts;
  // A new object joins the tree under its parent; a later copy of one
  // already read brings it up to date and stays where the first one is.
  const auto take = [&](const ILogEventPtr& object) {
    auto event = std::dynamic_pointer_cast<TLogEvent>(object);
    if (!event) return;
    const auto [it, added] = loaded.emplace(event->Getuid(), event);
    if (added) {
      event->group_connect(root);
      return;
    }
    const ILogGroupPtr parent = it->second->Getparent();
    it->second->event_update(event);
    if (parent) it->second->Setparent(parent);
  };

  TBinLogHeader header;
  while (header.load_from_stream(src, body)) {
    try {
      if (header.block_id == kTypeId_TLogEvent) {
        ILogEventPtr event;
        if (TLogEvent::Load(header, &body, event)) take(event);
      } else if (header.block_id == kTypeId_TLogGroup) {
        ILogGroupPtr group;
        if (TLogGroup::Load(header, &body, group)) take(group);
      } else if (header.block_id == kTypeId_TLogRoot) {
        ILogRootPtr next;
        if (TLogRoot::Load(header, &body, next)) root = next;
      } else if (header.block_id == kTypeId_TLogContext) {
        ILogContextPtr context;
        if (TLogContext::Load(header, &body, context)) contexts.push_back(context);
      }
      // Categories and text lines are accepted and skipped: the categories
      // are the running program's, lines travel inside their events.
    } catch (const EZuvException&) {
      // A body that passed its hash but cannot be read ends the log here.
      src.SetPosition(header._header_offset);
      break;
    }
  }

  if (!root) {
    src.SetPosition(start);
    return false;
  }
  if (const auto dictionary = root->Getcontext_dictionary()) {
    for (const ILogContextPtr& context : contexts) dictionary->add(context);
    for (const auto& [uid, event] : loaded) {
      ILogContextPtr context;
      if (const uint32_t context_uid = event->Getcontext_uid(); context_uid != 0 && dictionary->find(context_uid, context))
        event->Setcontext(context);
    }
  }
  return true;
}

void TLogGroup::take_tree(const std::shared_ptr<TLogGroup>& src) {
  std::deque<ILogEventPtr> children;
  std::string group_id, header, footer;
  Tlog_kinds discard;
  {
    std::unique_lock lock(src->FMrew);
    children.swap(src->FLogEvents);
    src->FLoggroups.clear();
    src->group_index_stale();
    group_id = src->Nmgroup_id;
    header = src->Fheader;
    footer = src->Ffooter;
    discard = src->Fdiscard.load();
  }
  {
    std::unique_lock lock(FMrew);
    Nmgroup_id = std::move(group_id);
    Fheader = std::move(header);
    Ffooter = std::move(footer);
    Fdiscard.store(discard);
  }
  renamed();
  for (const ILogEventPtr& child : children) item_attach(child);
}

bool TLogGroup::LoadFromFile(const std::string& filename) {
  using enum ENodeInfo;
  std::unique_ptr<TStream> stream;
  if (!TFile::ROStream(filename, stream, ESharePolicy::SHARE_ACCEPT_WRITERS, false) || !stream) return false;
  TPathInformation info;
  if (TPath::GetInfos(filename, info, ENodeInfos{ninf_creationtime, ninf_lastwritetime, ninf_lastchangetime}, true)) {
    Setwhen(info.CreationTime);
    Setlast_when(info.LastChangeTime);
  }
  ILogRootPtr loaded;
  // Without the signature the stream is back at its start: a text log.
  if (!load_binary_log(*stream, loaded)) return log_load_from_text(self_group(), *stream, filename);

  // This group keeps its own place in its tree whatever the file's root says.
  const ILogGroupPtr parent = Getparent();
  Assign(loaded);
  Setparent(parent);
  if (auto root = std::dynamic_pointer_cast<TLogRoot>(loaded)) {
    if (auto self_root = std::dynamic_pointer_cast<ILogRoot>(self_event())) {
      const auto into = self_root->Getcontext_dictionary();
      const auto from = root->Getcontext_dictionary();
      if (into && from)
        for (const ILogContextPtr& context : from->GetToArray()) into->add(context);
    }
    take_tree(root);
  }
  return true;
}

}  // namespace zuv
