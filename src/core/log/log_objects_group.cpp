// Log groups: children, attaching with the repeat merge, paths, start and
// stop with header and footer, clearing, commit, seal and printing.
#include <algorithm>
#include <mutex>

#include "core/text/guarded_fields.h"
#include "core/log/log_objects_classes.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_guid.h"

namespace zuv {

namespace {

// Keeps a group's children in order and finds sub-groups by name or path. A sub-group stands in
// two lists, FLogEvents with all children and FLoggroups with the groups alone, both guarded by
// FMrew. New items go through item_add, which may merge a repeat into the last child, and then
// attach_child, which lists the item, sets its parent and tells the GUI adapter. The first
// new_event or new_group that is let in starts the group, so the header comes before it; stop adds
// the footer and lets a later item start the group again. Walks that call into children mostly
// work on a copy of the list, with no lock held.
size_t kind_index(Tlog_kind kind) {
  return std::min(static_cast<size_t>(kind), static_cast<size_t>(Tlog_kind::LK_UNDEFINED));
}

}  // namespace

// The name is written without the lock, so this must run before another thread can see the group.
// Debug items are discarded until Setdiscard says otherwise.
void TLogGroup::init_group(const std::string& group_id) {
  Nmgroup_id = group_id;
  Fdiscard.store(Tlog_kinds{Tlog_kind::LK_DEBUG});
}

std::shared_ptr<TLogGroup> TLogGroup::Create(const std::string& aGroup_id) {
  auto g = std::make_shared<TLogGroup>();
  g->init_orphan(Tlog_kind::LK_GROUP, 0);
  g->init_group(aGroup_id);
  return g;
}

std::shared_ptr<TLogGroup> TLogGroup::CreateDefered(TDateTime aWhen) {
  auto g = std::make_shared<TLogGroup>();
  g->init_defered(Tlog_kind::LK_GROUP, aWhen);
  g->init_group(new_guid_text());
  return g;
}

// ---------------------------------------------------------------------------
// Members.

uint32_t TLogGroup::Getchild_count() {
  std::shared_lock lock(FMrew);
  return static_cast<uint32_t>(FLogEvents.size());
}

// A group with no time of its own takes the longest time among its children, not their sum:
// children of 40 and 70 ticks give 70, and no children give 0.
int64_t TLogGroup::Getchrono_elapsed_ticks() {
  const int64_t own = TLogEvent::Getchrono_elapsed_ticks();
  if (own != 0) return own;
  std::shared_lock lock(FMrew);  // a group before its children
  int64_t longest = 0;
  for (const ILogEventPtr& child : FLogEvents) longest = std::max(longest, child->Getchrono_elapsed_ticks());
  return longest;
}

namespace {
// The item at `index`, or EListError "Log <what> # 5 out of bound [0..2]".
template <class Items>
typename Items::value_type item_at(const Items& items, int32_t index, const char* what) {
  // The count is signed so that a negative index fails the test. An empty list throws for every
  // index, with the range shown as [0..-1].
  const auto count = static_cast<int32_t>(items.size());
  if (index < 0 || index >= count)
    throw EListError(zuv::format("Log %s # %d out of bound [%d..%d]", what, index, 0, count - 1));
  return items[static_cast<size_t>(index)];
}
}  // namespace

ILogEventPtr TLogGroup::getchild(int32_t index) {
  std::shared_lock lock(FMrew);
  return item_at(FLogEvents, index, "event");
}

std::vector<ILogEventPtr> TLogGroup::Getchild_list() {
  std::shared_lock lock(FMrew);
  return {FLogEvents.begin(), FLogEvents.end()};
}

ILogGroupPtr TLogGroup::getgroup(int32_t index) {
  std::shared_lock lock(FMrew);
  return item_at(FLoggroups, index, "group");
}

int32_t TLogGroup::Getgroup_count() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FLoggroups.size());
}

std::vector<ILogGroupPtr> TLogGroup::Getgroup_list() { return get_locked(FMrew, FLoggroups); }

// Read without the lock because can_add asks it for each new item.
Tlog_kinds TLogGroup::Getdiscard() { return Fdiscard.load(std::memory_order_relaxed); }

void TLogGroup::Setdiscard(Tlog_kinds value) {
  std::unique_lock lock(FMrew);
  Fdiscard.store(value, std::memory_order_relaxed);
}

std::string TLogGroup::Getheader() { return get_locked(FMrew, Fheader); }

void TLogGroup::Setheader(const std::string& value) { set_locked(FMrew, Fheader, value); }

std::string TLogGroup::Getfooter() { return get_locked(FMrew, Ffooter); }

void TLogGroup::Setfooter(const std::string& value) { set_locked(FMrew, Ffooter, value); }

std::string TLogGroup::Getgroup_id() { return get_locked(FMrew, Nmgroup_id); }

void TLogGroup::Setgroup_id(const std::string& value) {
  set_locked(FMrew, Nmgroup_id, value);
  renamed();
}

// The parent's index still holds the old name, so it is marked for rebuilding. This takes the
// parent's lock, which the caller must not hold.
void TLogGroup::renamed() {
  const auto parent = std::dynamic_pointer_cast<TLogGroup>(Getparent());
  if (!parent) return;
  std::unique_lock lock(parent->FMrew);
  parent->group_index_stale();
}

ILogGroupPtr TLogGroup::child_group(const std::string& id) {
  for (;;) {
    // The sub-groups appended since the index was last brought up to date;
    // their names are read without this group's lock.
    std::vector<ILogGroupPtr> added;
    uint64_t generation = 0;
    {
      std::unique_lock lock(FMrew);
      if (Findex_stale || Findexed > FLoggroups.size()) {
        Fgroup_index.clear();
        Findexed = 0;
        Findex_stale = false;
      }
      // Appends leave the index valid, so only the tail is read: with 3 of 5 sub-groups indexed,
      // two names are fetched.
      added.assign(FLoggroups.begin() + static_cast<std::ptrdiff_t>(Findexed), FLoggroups.end());
      generation = Findex_generation;
    }
    std::vector<std::string> names;
    names.reserve(added.size());
    for (const ILogGroupPtr& g : added) names.push_back(g->Getgroup_id());
    ILogGroupPtr found;
    {
      std::unique_lock lock(FMrew);
      // Changed meanwhile otherwise than by appends: read again.
      if (generation != Findex_generation) continue;
      // The first group of a name keeps it: of the sub-groups a, b, a, a search for "a" gives the
      // first, and the third cannot be reached by path.
      for (size_t i = 0; i < added.size(); ++i) Fgroup_index.try_emplace(names[i], added[i]);
      Findexed += added.size();
      // The index holds weak references and keeps no group alive; one that is gone comes back as
      // null.
      if (const auto it = Fgroup_index.find(id); it != Fgroup_index.end()) found = it->second.lock();
    }
    return found;
  }
}

// Built from the top down through the parents: group b in group a under root gives "root.a.b".
// Each name is read under its own group's lock, so a rename during the walk may show in part.
std::string TLogGroup::Getpath() {
  const ILogGroupPtr parent = Getparent();
  return parent ? parent->Getpath() + "." + Getgroup_id() : Getgroup_id();
}

// This is the tally attach_child keeps. A repeat merged into the last child does not raise it, and
// removing or clearing children does not lower it.
int32_t TLogGroup::Getkind_count(Tlog_kind kind) {
  std::shared_lock lock(FMrew);
  return FKindNb[kind_index(kind)];
}

// An undefined kind is refused whatever the discard set holds. item_add and item_attach do not ask
// this; new_event and new_group do.
bool TLogGroup::can_add(Tlog_kind alog_type) {
  return alog_type != Tlog_kind::LK_UNDEFINED && !Getdiscard().contains(alog_type);
}

ILogEventPtr TLogGroup::item_last() {
  std::shared_lock lock(FMrew);
  return FLogEvents.empty() ? nullptr : FLogEvents.back();
}

// ---------------------------------------------------------------------------
// Children.

ILogEventPtr TLogGroup::item_add(const ILogEventPtr& aEventOrGroup, bool allow_duplicate) {
  if (!aEventOrGroup) return nullptr;
  if (!allow_duplicate && event_index(aEventOrGroup) >= 0) return aEventOrGroup;
  // An event that repeats the last child is merged into it; groups never are.
  // A plain event (most items) is told by its type, without a cast's search.
  ILogEvent& item = *aEventOrGroup;
  ILogGroup* const as_group = typeid(item) == typeid(TLogEvent) ? nullptr : dynamic_cast<ILogGroup*>(&item);
  if (!as_group) {
    const ILogEventPtr last = item_last();
    // A merged event is not listed here and gets no parent from this call, so callers must go on
    // with the returned event, not the one they passed in.
    if (last && last->check_repeat(aEventOrGroup, true)) {
      ILogEventGuiAdapterPtr gui;
      if (have_gui_adapter(gui)) gui->update_events(aEventOrGroup, false);
      return last;
    }
  }
  attach_child(aEventOrGroup, as_group);
  return aEventOrGroup;
}

// Attaches without the duplicate test or the repeat merge, so a tree taken over from a loaded file
// keeps each child as it was stored.
void TLogGroup::item_attach(const ILogEventPtr& aEventOrGroup) {
  if (aEventOrGroup) attach_child(aEventOrGroup, dynamic_cast<ILogGroup*>(aEventOrGroup.get()));
}

void TLogGroup::attach_child(const ILogEventPtr& aEventOrGroup, ILogGroup* as_group) {
  // A group waiting for its title goes out before its first child.
  if (Fcommit_on_title.load(std::memory_order_relaxed) && Fcommit_on_title.exchange(false)) commit();
  const Tlog_kind kind = aEventOrGroup->Getlog_type();
  {
    // Both lists and the tally change under one lock, so no reader finds a sub-group in one list
    // and misses it in the other.
    std::unique_lock lock(FMrew);
    // The new pointer shares ownership with the event pointer and uses the group address already
    // found, which saves a second cast.
    if (as_group) FLoggroups.emplace_back(aEventOrGroup, as_group);
    FLogEvents.push_back(aEventOrGroup);
    ++FKindNb[kind_index(kind)];
  }
  // The lock is released by now: Setparent can call back into a group's event_remove, which takes
  // that group's lock.
  aEventOrGroup->Setparent(self_group());
  ILogEventGuiAdapterPtr gui;
  if (have_gui_adapter(gui)) gui->update_events(aEventOrGroup, true);
}

// A discarded kind still yields an event, so the caller can fill it as usual; it just stays
// outside the tree. Otherwise the group is started first, to put its header ahead of the event.
ILogEventPtr TLogGroup::new_event(Tlog_kind aLog_type) {
  if (aLog_type == Tlog_kind::LK_GROUP) return new_group(new_guid_text());
  auto e = TLogEvent::CreateOrphan(aLog_type, 0);
  if (!can_add(aLog_type)) return e;
  start();
  return item_add(e, true);
}

// An empty name is replaced by a new guid. When groups are discarded the result is an orphan: it
// can be used, but what is added to it does not reach this tree.
ILogGroupPtr TLogGroup::new_group(const std::string& aName) {
  auto g = TLogGroup::Create(aName.empty() ? new_guid_text() : aName);
  if (can_add(Tlog_kind::LK_GROUP)) {
    start();
    item_add(g, true);
  }
  return g;
}

// Searches from the newest child back, so an event listed twice gives its later position. The
// index holds only until children are next removed; null or an unknown event gives -1.
int32_t TLogGroup::event_index(const ILogEventPtr& evt) {
  if (!evt) return -1;
  std::shared_lock lock(FMrew);
  for (size_t i = FLogEvents.size(); i-- > 0;)
    if (log_same_object(FLogEvents[i], evt)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TLogGroup::group_index(const ILogGroupPtr& grp) {
  if (!grp) return -1;
  std::shared_lock lock(FMrew);
  for (size_t i = FLoggroups.size(); i-- > 0;)
    if (log_same_object(FLoggroups[i], grp)) return static_cast<int32_t>(i);
  return -1;
}

bool TLogGroup::event_remove(const ILogEventPtr& evt) {
  // While clearing, this group holds its own lock and detaches the children
  // itself; their Setparent(nullptr) lands here and must not wait for it.
  if (FClearing.load() || !evt) return false;
  std::unique_lock lock(FMrew);
  const auto same = [&evt](const auto& item) { return log_same_object(item, evt); };
  if (dynamic_cast<ILogGroup*>(evt.get())) {
    if (auto it = std::find_if(FLoggroups.begin(), FLoggroups.end(), same); it != FLoggroups.end()) {
      FLoggroups.erase(it);
      // The index counts how many entries of FLoggroups it has taken in, and an erase shifts the
      // entries behind it, so it has to be rebuilt.
      group_index_stale();
    }
  }
  if (auto it = std::find_if(FLogEvents.begin(), FLogEvents.end(), same); it != FLogEvents.end())
    FLogEvents.erase(it);
  return false;
}

// Empties FLogEvents but leaves FLoggroups as it is, unlike clear.
void TLogGroup::clear_entries() {
  std::deque<ILogEventPtr> dropped;
  {
    std::unique_lock lock(FMrew);
    FClearing.store(true);
    for (const ILogEventPtr& child : FLogEvents) child->Setparent(nullptr);
    dropped.swap(FLogEvents);
    FClearing.store(false);
  }
  // `dropped` releases the children here, outside the lock.
}

void TLogGroup::clear() {
  std::deque<ILogEventPtr> dropped;
  std::vector<ILogGroupPtr> dropped_groups;
  {
    std::unique_lock lock(FMrew);
    FClearing.store(true);
    for (const ILogEventPtr& child : FLogEvents) child->Setparent(nullptr);
    // Sub-groups are cleared with this group's lock still held, so locks are taken from parent to
    // child; code that holds a child's lock must not wait for its parent's.
    for (const ILogGroupPtr& group : FLoggroups) group->clear();
    dropped.swap(FLogEvents);
    dropped_groups.swap(FLoggroups);
    group_index_stale();
    FClearing.store(false);
  }
}

// ---------------------------------------------------------------------------
// Paths.

bool TLogGroup::find_group(const std::string& group_path, ILogGroupPtr& group, bool or_add) {
  // True means that the whole path was there already. With or_add, false is also returned after
  // the missing groups were made and `group` was set, so a caller that adds must look at `group`,
  // not at the result.
  group.reset();
  const ILogGroupPtr self = self_group();
  if (group_path.empty()) {
    group = self;
    return true;
  }
  std::string_view rest;
  // A leading dot makes the path relative to this group. For a group at "root.x", both ".a.b" and
  // "root.x.a.b" leave "a.b" to walk.
  if (group_path.front() == '.') {
    rest = std::string_view(group_path).substr(1);
  } else {
    const std::string own = Getpath();
    if (group_path == own) {
      group = self;
      return true;
    }
    // An absolute path names this group only when its own path is followed by
    // a "." ("root.ab" is no path below "root.a").
    if (group_path.size() > own.size() && group_path.compare(0, own.size(), own) == 0 &&
        group_path[own.size()] == '.') {
      rest = std::string_view(group_path).substr(own.size() + 1);
    } else {
      // An absolute path outside this group is not created even with or_add, and `group` stays
      // null.
      return false;
    }
  }
  const std::vector<std::string> parts = TRawByteStringHelper::Split(std::string(rest), ".");  // empty parts dropped
  ILogGroupPtr cur = self;
  size_t found = 0;
  for (; found < parts.size(); ++found) {
    ILogGroupPtr next;
    // The name index belongs to TLogGroup; any other kind of group is searched one sub-group at a
    // time.
    if (auto* indexed = dynamic_cast<TLogGroup*>(cur.get())) {
      next = indexed->child_group(parts[found]);
      // Renamed since it was indexed: the index is made again.
      if (next && next->Getgroup_id() != parts[found]) {
        {
          std::unique_lock lock(indexed->FMrew);
          indexed->group_index_stale();
        }
        next = indexed->child_group(parts[found]);
      }
    } else {
      for (const ILogGroupPtr& g : cur->Getgroup_list()) {
        if (g->Getgroup_id() == parts[found]) {
          next = g;
          break;
        }
      }
    }
    if (!next) break;
    cur = next;
  }
  if (found == parts.size()) {
    group = cur;
    return true;
  }
  if (!or_add) return false;
  // `found` is the number of parts that matched and `cur` the last group reached. For ".a.b.c"
  // with only a present, the walk stops at 1 and b and c are made below a.
  for (; found < parts.size(); ++found) cur = cur->new_group(parts[found]);
  group = cur;
  return false;
}

bool TLogGroup::find_group(uint32_t uid, ILogGroupPtr& group) {
  group.reset();
  if (Getuid() == uid) {
    group = self_group();
    return true;
  }
  // Depth first, and groups only: the uid of a plain event is not found here.
  for (const ILogGroupPtr& g : Getgroup_list())
    if (g->find_group(uid, group)) return true;
  group.reset();
  return false;
}

// ---------------------------------------------------------------------------
// Start and stop.

void TLogGroup::add_decoration(const std::string& template_text) {
  const std::string text = preprocess(template_text, false, "\r\n");
  if (text.empty()) return;
  // The event goes straight to item_add, not through new_event, so the discard set does not apply
  // and a footer cannot start the group again.
  auto e = TLogEvent::CreateOrphan(Tlog_kind::LK_DECORATION, 0);
  e->AddLogText(text);
  item_add(e, true)->commit();
}

void TLogGroup::start() {
  if (FStarted.load() != 0) return;  // started long ago, as at most calls
  int32_t expected = 0;
  // Of several threads adding the first item at once, one wins the exchange and writes the header.
  // The flag is set before the header goes in, so a nested start returns at once.
  if (!FStarted.compare_exchange_strong(expected, 1)) return;
  add_decoration(Getheader());
  // Sub-groups present now are started too; those added later start with their own first item.
  for (const ILogGroupPtr& g : Getgroup_list()) g->start();
}

void TLogGroup::stop() {
  int32_t expected = 1;
  // A group that is not started has nothing to stop and writes no footer. Going back to 0 means
  // the next new item starts the group again, with another header.
  if (!FStarted.compare_exchange_strong(expected, 0)) return;
  {
    std::unique_lock lock(FMrew);
    Flast_ticks = THRTimeStamp::GetTimeStamp();
  }
  add_decoration(Getfooter());
  for (const ILogGroupPtr& g : Getgroup_list()) g->stop();
}

// ---------------------------------------------------------------------------
// Commit, seal and printing.

void TLogGroup::dispatch() {
  // This dispatch also serves a commit that was waiting for the title, so neither the title nor
  // the first child sets off a second one.
  Fcommit_on_title.store(false);
  log_dispatch_group(self_group());
}

void TLogGroup::text_added() {
  // The plain read keeps the usual case cheap; the exchange then lets a single thread do the
  // waiting commit.
  if (Fcommit_on_title.load(std::memory_order_relaxed) && Fcommit_on_title.exchange(false)) commit();
}

void TLogGroup::seal_children() {
  for (const ILogEventPtr& child : Getchild_list()) child->seal();
}

std::string TLogGroup::print(const ILogDupeCheckPtr& dupe_check, int32_t group_indent, const std::string& aheader,
                             bool localised, bool children) {
  // A group met before prints nothing, its children included. It is recorded before its children
  // are printed, so meeting it again below itself ends there.
  if (dupe_check) {
    const ILogEventPtr self = self_event();
    if (dupe_check->value_exist(self)) return {};
    dupe_check->add(self);
  }
  std::string result = print_body(group_indent, aheader, localised);
  if (children) {
    for (const ILogEventPtr& child : Getchild_list())
      result += child->print(dupe_check, group_indent, aheader, localised, children);
  }
  return result;
}

std::string TLogGroup::print_category(const std::string& aCategory, int32_t group_indent,
                                      const std::string& aheader, bool localised, bool children) {
  // No record of printed items is kept here, unlike in print, so a child listed twice is asked
  // twice.
  std::string result = TLogEvent::print_category(aCategory, group_indent, aheader, localised, children);
  if (children) {
    for (const ILogEventPtr& child : Getchild_list())
      result += child->print_category(aCategory, group_indent, aheader, localised, children);
  }
  return result;
}

}  // namespace zuv
