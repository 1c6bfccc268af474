// Objects that own a log group, and events of the global root.
#include "core/log/log_objects.h"
#include "core/log/log_objects_classes.h"

namespace zuv {

// Ties an object to one log group and forwards its events there, while the free functions at the
// end write to the global root instead. An object gets its group from log_group_init, Setlog_group
// or log_group_assign; until then AddLog returns false and the report is empty. The destructor
// seals whatever group is still held, so a group taken from another object is sealed too.
TInterfacedObjectWithLog::~TInterfacedObjectWithLog() {
  const ILogGroupPtr group = std::move(Flog_group);
  if (!group) return;
  try {
    group->seal();
  } catch (const std::exception&) {
    // a destructor never raises
  }
}

void TInterfacedObjectWithLog::Setlog_group(const ILogGroupPtr& value) {
  // The first group stays: a later value is ignored, unlike in log_group_assign, which replaces
  // the group even with null.
  if (!Flog_group) Flog_group = value;
}

bool TInterfacedObjectWithLog::log_group_init(ILogGroupPtr& lg, const ILogGroupPtr& aParent) {
  return log_group_init(lg, class_name(), aParent);
}

bool TInterfacedObjectWithLog::log_group_init(ILogGroupPtr& lg, const std::string& group_id,
                                              const ILogGroupPtr& aParent) {
  // lg receives the group already held, so a false result can still come with a usable group.
  lg = Flog_group;
  if (Flog_group) return false;
  // Without a parent the group goes under the global root, which is null once log_objects_done has
  // run.
  const ILogGroupPtr parent = aParent ? aParent : std::static_pointer_cast<ILogGroup>(log_root());
  if (!parent) return false;
  ILogGroupPtr group;
  // The id is looked up with a leading dot: "Job" becomes ".Job".
  const bool existed = parent->find_group("." + group_id, group, true);
  Flog_group = group;
  lg = group;
  // True tells the caller that the group is new and still needs its title; a group found under the
  // parent is kept but not committed again.
  if (existed || !group) return false;
  // The caller titles a group it made: the group goes out with its title.
  if (auto* made = dynamic_cast<TLogGroup*>(group.get()))
    made->commit_when_titled();
  else
    group->commit();
  return true;
}

bool TInterfacedObjectWithLog::have_log_group(ILogGroupPtr& lg) {
  lg = Flog_group;
  return lg != nullptr;
}

bool TInterfacedObjectWithLog::log_group_assign(const std::shared_ptr<IObjectWithLog>& source) {
  if (!source) return false;
  Flog_group = source->Getlog_group();
  return true;
}

bool TInterfacedObjectWithLog::AddLog(Tlog_kind Kind, std::string_view text, TLogCategoryName aCategory) {
  return Flog_group && Flog_group->AddLog(Kind, text, aCategory);
}

bool TInterfacedObjectWithLog::AddLog(Tlog_kind Kind, std::string_view text, std::span<const TVarRec> Params,
                                      TLogCategoryName aCategory) {
  return Flog_group && Flog_group->AddLog(Kind, text, Params, aCategory);
}

bool TInterfacedObjectWithLog::AddLog(ILogEventPtr& le, Tlog_kind Kind, std::string_view text,
                                      TLogCategoryName aCategory) {
  // Cleared first, so that without a group the caller is not left with an event from an earlier
  // call.
  le.reset();
  return Flog_group && Flog_group->AddLog(le, Kind, text, aCategory);
}

bool TInterfacedObjectWithLog::AddLog(ILogEventPtr& le, Tlog_kind Kind, std::string_view text,
                                      std::span<const TVarRec> Params, TLogCategoryName aCategory) {
  le.reset();
  return Flog_group && Flog_group->AddLog(le, Kind, text, Params, aCategory);
}

std::string TInterfacedObjectWithLog::log_generate_report(bool HTML) {
  if (!Flog_group) return {};
  std::string text = Flog_group->print(nullptr, 0, "", true, true);
  if (!HTML) return text;
  std::string html;
  html.reserve(text.size());
  for (char c : text) {
    // Only line feeds change: "a\nb" becomes "a<br>b".
    if (c == '\n')
      html += "<br>";
    else
      html += c;
  }
  return html;
}

// ---------------------------------------------------------------------------

bool log_root_add(ILogEventPtr& le, Tlog_kind kind, std::string_view fmt, std::span<const TVarRec> Params,
                  TLogCategoryName aCategory) {
  le.reset();
  // The local pointer keeps the root alive through the call, even if log_objects_done runs on
  // another thread.
  const ILogRootPtr root = log_root();
  if (!root) return false;
  if (Params.empty()) return root->AddLog(le, kind, fmt, aCategory);
  return root->AddLog(le, kind, fmt, Params, aCategory);
}

bool log_root_add_commit(Tlog_kind kind, std::string_view fmt, std::span<const TVarRec> Params,
                         TLogCategoryName aCategory) {
  ILogEventPtr le;
  if (!log_root_add(le, kind, fmt, Params, aCategory)) return false;
  // Relies on AddLog having set le whenever it returns true.
  le->commit();
  return true;
}

}  // namespace zuv
