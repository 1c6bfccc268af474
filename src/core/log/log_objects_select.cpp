// Picking events out of a group's subtree, and ordering a group's children.
#include <algorithm>
#include <mutex>

#include "core/log/log_objects_classes.h"

namespace zuv {

// Direct children come first, then each sub-group's picks in turn, so the result is not in time
// order across groups. A sub-group is also listed as an event of its own. Meeting stop_at in this
// group's list returns at once, without visiting its sub-groups; a null stop_at sets no limit.
std::vector<ILogEventPtr> TLogGroup::select(Tlog_kinds sel_discard, const ILogEventPtr& stop_at,
                                            bool with_file_uri) {
  std::vector<ILogEventPtr> result;
  // Held for the whole walk, the sub-groups' locks taken inside it (a group
  // before its children).
  std::shared_lock lock(FMrew);
  for (const ILogEventPtr& child : FLogEvents) {
    if (stop_at && log_same_object(child, stop_at)) return result;
    if (sel_discard.contains(child->Getlog_type())) continue;
    if (with_file_uri && child->Getfile_uri().empty()) continue;
    result.push_back(child);
  }
  for (const ILogGroupPtr& group : FLoggroups) {
    std::vector<ILogEventPtr> sub = group->select(sel_discard, stop_at, with_file_uri);
    result.insert(result.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
  }
  return result;
}

// A depth of 0 looks at the direct children alone, and each level down passes on one less. A child
// is listed before its own contents, and a group is entered even when its kind is not wanted. An
// empty sel_include admits every kind.
std::vector<ILogEventGuiAdapterPtr> TLogGroup::select_gui(Tlog_kinds sel_include, int32_t depth) {
  std::vector<ILogEventGuiAdapterPtr> result;
  for (const ILogEventPtr& child : Getchild_list()) {
    ILogEventGuiAdapterPtr adapter;
    if ((sel_include.empty() || sel_include.contains(child->Getlog_type())) && child->have_gui_adapter(adapter))
      result.push_back(std::move(adapter));
    if (depth > 0) {
      if (auto group = std::dynamic_pointer_cast<ILogGroup>(child)) {
        std::vector<ILogEventGuiAdapterPtr> sub = group->select_gui(sel_include, depth - 1);
        result.insert(result.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
      }
    }
  }
  return result;
}

bool TLogGroup::select_next(ILogEventPtr& event, Tlog_kinds sel_include) {
  // A null event starts from 0, so the first match is a child with positive ticks. On success
  // event is replaced by the match; otherwise it keeps its value.
  const int64_t after = event ? event->Getticks() : 0;
  for (const ILogEventPtr& child : Getchild_list()) {
    if (child->Getticks() > after && (sel_include.empty() || sel_include.contains(child->Getlog_type()))) {
      event = child;
      return true;
    }
    if (auto group = std::dynamic_pointer_cast<ILogGroup>(child)) {
      if (group->select_next(event, sel_include)) return true;
    }
  }
  return false;
}

bool TLogGroup::select_last(ILogEventPtr& aevent, Tlog_kind min_kind) {
  // Cleared first, so a false return leaves the caller with a null event. Sub-groups are not
  // entered; a kind matches when its ordinal is min_kind's or lower.
  aevent.reset();
  std::shared_lock lock(FMrew);
  for (auto it = FLogEvents.rbegin(); it != FLogEvents.rend(); ++it) {
    if (static_cast<int>((*it)->Getlog_type()) <= static_cast<int>(min_kind)) {
      aevent = *it;
      return true;
    }
  }
  return false;
}

void TLogGroup::sort(bool recursive) {
  std::vector<ILogGroupPtr> groups;
  {
    std::unique_lock lock(FMrew);
    // The ticks are read once: a child whose ticks change while the sort
    // runs must not give the sort an inconsistent order.
    std::vector<std::pair<int64_t, ILogEventPtr>> keyed;
    keyed.reserve(FLogEvents.size());
    // std::move here is just a cast, so the ticks are still read through a full pointer.
    // Afterwards FLogEvents holds empty pointers until the loop below refills it, which the
    // exclusive lock hides from readers.
    for (ILogEventPtr& child : FLogEvents) keyed.emplace_back(child->Getticks(), std::move(child));
    // std::sort is not stable: children with equal ticks may change places.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) FLogEvents[i] = std::move(keyed[i].second);
    // The list is copied so that the sub-groups are sorted after this group's lock is released.
    if (recursive) groups = FLoggroups;
  }
  for (const ILogGroupPtr& group : groups) group->sort(true);
}

}  // namespace zuv
