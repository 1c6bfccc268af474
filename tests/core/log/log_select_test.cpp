/*
 * Builds small trees of log events and groups by hand and checks what a group's queries return:
 * filtered selection, GUI adapters, the next event of a kind, the last severe child and the order
 * after sorting. The helpers fill an item first and attach it with item_add, and the order of
 * those calls is the child order the expected lists rely on. Results are turned into names or
 * ticks so that an order can be compared as a plain list.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/log/log_objects_classes.h"

namespace zuv {
namespace {

using K = Tlog_kind;

// An event of `kind` with one line `text` attached to `g`, created at `ticks`
// (0: now).
ILogEventPtr add(const ILogGroupPtr& g, K kind, const std::string& text, int64_t ticks = 0,
                 const std::string& file_uri = "") {
  // The event starts without a parent and is attached last, so the group receives it with its
  // text, ticks and file already set.
  auto e = TLogEvent::CreateOrphan(kind, 0);
  e->AddLogText(text);
  if (ticks) e->Setticks(ticks);
  e->Setfile_uri(file_uri);
  g->item_add(e, true);
  return e;
}

ILogGroupPtr add_group(const ILogGroupPtr& g, const std::string& id, int64_t ticks = 0) {
  auto sub = TLogGroup::Create(id);
  if (ticks) sub->Setticks(ticks);
  g->item_add(sub, true);
  return sub;
}

// The first line of each event, a group by its id.
std::vector<std::string> names(const std::vector<ILogEventPtr>& events) {
  std::vector<std::string> out;
  for (const ILogEventPtr& e : events) {
    // Groups are events too, so the cast tells them apart; a null result means a plain event.
    auto g = std::dynamic_pointer_cast<ILogGroup>(e);
    out.push_back(g ? g->Getgroup_id() : e->Gettext());
  }
  return out;
}

// top: e1, g1, e2 (file), g3        g1: e3, g2        g2: e4 (file)        g3: e5
struct TTree {
  ILogGroupPtr top = TLogGroup::Create("top");
  ILogEventPtr e1, e2, e3, e4, e5;
  ILogGroupPtr g1, g2, g3;
  TTree() {
    e1 = add(top, K::LK_INFO, "e1");
    g1 = add_group(top, "g1");
    e2 = add(top, K::LK_WARNING, "e2", 0, "/tmp/e2.mkv");
    g3 = add_group(top, "g3");
    e3 = add(g1, K::LK_ERROR, "e3");
    g2 = add_group(g1, "g2");
    e4 = add(g2, K::LK_INFO, "e4", 0, "/tmp/e4.mkv");
    e5 = add(g3, K::LK_DEBUG, "e5");
  }
};

// select lists all direct children of a group before it enters the sub-groups, so g3 comes ahead
// of e3 although e3 sits in the earlier g1. stop_at ends the walk of the group that holds it and
// is itself left out: with e3, nothing of g1 is taken, g2 is not entered, but g3 still yields e5.
// Discarding LK_GROUP hides the groups from the result without closing them to the search.
TEST(LogSelect, SubtreeInOrderWithFilters) {
  TTree t;
  struct Case {
    const char* what;
    Tlog_kinds discard;
    ILogEventPtr stop_at;
    bool with_file_uri;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"everything", {}, nullptr, false, {"e1", "g1", "e2", "g3", "e3", "g2", "e4", "e5"}},
      {"stop at the first child", {}, t.e1, false, {}},
      {"stop inside a sub-group ends only that group", {}, t.e3, false, {"e1", "g1", "e2", "g3", "e5"}},
      {"groups discarded", Tlog_kinds{K::LK_GROUP}, nullptr, false, {"e1", "e2", "e3", "e4", "e5"}},
      {"with a file reference", {}, nullptr, true, {"e2", "e4"}},
      {"kinds discarded and files", Tlog_kinds{K::LK_WARNING}, nullptr, true, {"e4"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, names(t.top->select(c.discard, c.stop_at, c.with_file_uri))) << c.what;
}

// Carries a name and otherwise gives empty answers, so a test can tell which event an adapter was
// registered with.
class TNamedAdapter final : public ILogEventGuiAdapter {
public:
  explicit TNamedAdapter(std::string n) : name(std::move(n)) {}
  std::string name;
  void* gui_object() override { return this; }
  ILogEventPtr log_event() override { return nullptr; }
  std::shared_ptr<ILogGuiGlobalSetting> global_setting() override { return nullptr; }
  std::string GetStyleLookup() override { return {}; }
  void SetStyleLookup(const std::string&) override {}
  void update_events(const ILogEventPtr&, bool) override {}
  void delete_events() override {}
  void sync_events() override {}
  void update_gui() override {}
};

// Unlike select, select_gui puts a group's contents straight after the group. Depth 0 covers the
// direct children, 1 adds what g1 and g3 hold, and e4 inside g2 needs depth 2, which INT32_MAX
// includes. The kinds given here are the ones to keep, not to discard, and an empty set keeps all;
// with LK_INFO, e4 is still reached through groups that are not in the set themselves.
TEST(LogSelect, GuiAdaptersInPreOrderToADepth) {
  TTree t;
  // Every item but e2 has an adapter.
  for (const auto& [event, name] : std::vector<std::pair<ILogEventPtr, std::string>>{
           {t.e1, "e1"}, {t.g1, "g1"}, {t.g3, "g3"}, {t.e3, "e3"}, {t.g2, "g2"}, {t.e4, "e4"}, {t.e5, "e5"}})
    event->register_gui_adapter(std::make_shared<TNamedAdapter>(name));
  const auto adapter_names = [](const std::vector<ILogEventGuiAdapterPtr>& adapters) {
    std::vector<std::string> out;
    // The cast is valid because this test registers no other adapter type in the tree.
    for (const auto& a : adapters) out.push_back(static_cast<TNamedAdapter*>(a.get())->name);
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"e1", "g1", "g3"}), adapter_names(t.top->select_gui({}, 0)));
  EXPECT_EQ((std::vector<std::string>{"e1", "g1", "e3", "g2", "g3", "e5"}), adapter_names(t.top->select_gui({}, 1)));
  EXPECT_EQ((std::vector<std::string>{"e1", "g1", "e3", "g2", "e4", "g3", "e5"}),
            adapter_names(t.top->select_gui({}, INT32_MAX)));
  EXPECT_EQ((std::vector<std::string>{"e1", "e4"}), adapter_names(t.top->select_gui({K::LK_INFO}, INT32_MAX)));
}

// The walk takes the first item in tree order whose ticks are greater than those of the given
// event. After b (15), c (30) is met inside G before d (25), so c wins although d is earlier in
// time. After c no error has ticks above 30, so the call returns false and leaves the event as it
// was.
TEST(LogSelect, NextOfAKindInPreOrderAfterTheGivenTicks) {
  // top: a (info, 10), G (group, 20): [b (error, 15), c (error, 30)], d (error, 25)
  auto top = TLogGroup::Create("top");
  const ILogEventPtr a = add(top, K::LK_INFO, "a", 10);
  const ILogGroupPtr G = add_group(top, "G", 20);
  const ILogEventPtr b = add(G, K::LK_ERROR, "b", 15);
  const ILogEventPtr c = add(G, K::LK_ERROR, "c", 30);
  const ILogEventPtr d = add(top, K::LK_ERROR, "d", 25);
  const Tlog_kinds errors{K::LK_SHOWSTOPPER, K::LK_CRITICAL, K::LK_EXCEPTION, K::LK_ERROR};
  struct Case {
    const char* what;
    ILogEventPtr from;
    Tlog_kinds include;
    bool found;
    ILogEventPtr expected;
  };
  const Case cases[] = {
      {"from nothing, any kind", nullptr, {}, true, a},
      {"from nothing, errors: the group is searched before d", nullptr, errors, true, b},
      {"after b: the first later one in pre-order, not the earliest", b, errors, true, c},
      {"after a, any kind: the group itself", a, {}, true, G},
      {"after the last error", c, errors, false, c},
  };
  for (const Case& k : cases) {
    // select_next reads its start from this variable and writes its result there, so each case
    // needs a copy of its own.
    ILogEventPtr event = k.from;
    EXPECT_EQ(k.found, top->select_next(event, k.include)) << k.what;
    EXPECT_EQ(k.expected, event) << k.what;
  }
}

// select_last looks at the direct children and takes the last one that reaches min_kind. With
// LK_ERROR as the minimum, critical, error, warning gives index 1, and a group counts as well.
// With LK_DECORATION neither the info event nor the group is enough, and the decoration inside the
// group is not reported.
TEST(LogSelect, LastAtLeastAsSevere) {
  struct Case {
    const char* what;
    std::vector<K> kinds;  // the children, in order; LK_GROUP makes a group holding a decoration
    K min_kind;
    int expected;  // index of the child found, -1 for none
  };
  const Case cases[] = {
      {"error then info", {K::LK_ERROR, K::LK_INFO}, K::LK_ERROR, 0},
      {"the last of two", {K::LK_CRITICAL, K::LK_ERROR, K::LK_WARNING}, K::LK_ERROR, 1},
      {"nothing severe enough", {K::LK_WARNING, K::LK_INFO}, K::LK_ERROR, -1},
      {"a group always qualifies", {K::LK_ERROR, K::LK_GROUP, K::LK_INFO}, K::LK_ERROR, 1},
      {"what a group holds is not searched", {K::LK_INFO, K::LK_GROUP}, K::LK_DECORATION, -1},
      {"empty", {}, K::LK_ERROR, -1},
  };
  for (const Case& c : cases) {
    auto top = TLogGroup::Create("top");
    std::vector<ILogEventPtr> children;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      if (c.kinds[i] != K::LK_GROUP) {
        children.push_back(add(top, c.kinds[i], "line " + std::to_string(i)));
        continue;
      }
      const ILogGroupPtr g = add_group(top, "g");
      add(g, K::LK_DECORATION, "inside");
      children.push_back(g);
    }
    // A leftover value goes in on purpose: when nothing is found select_last must set it to null,
    // whereas select_next keeps its argument.
    ILogEventPtr found = add(TLogGroup::Create("x"), K::LK_INFO, "stale");
    EXPECT_EQ(c.expected >= 0, top->select_last(found, c.min_kind)) << c.what;
    EXPECT_EQ(c.expected >= 0 ? children[static_cast<size_t>(c.expected)] : nullptr, found) << c.what;
  }
}

// Without recursion the children of top are ordered but sub keeps 50, 40; with it sub becomes 40,
// 50. Two items share 200 ticks, and since ticks alone are compared, their order between
// themselves is not fixed here.
TEST(LogSelect, SortByTicks) {
  const auto ticks_of = [](const ILogGroupPtr& g) {
    std::vector<int64_t> out;
    for (const ILogEventPtr& e : g->Getchild_list()) out.push_back(e->Getticks());
    return out;
  };
  for (bool recursive : {false, true}) {
    auto top = TLogGroup::Create("top");
    add(top, K::LK_INFO, "late", 300);
    const ILogGroupPtr sub = add_group(top, "sub", 200);
    add(top, K::LK_INFO, "early", 100);
    add(top, K::LK_INFO, "same", 200);
    add(sub, K::LK_INFO, "b", 50);
    add(sub, K::LK_INFO, "a", 40);
    top->sort(recursive);
    const std::vector<int64_t> outer = ticks_of(top);
    EXPECT_EQ((std::vector<int64_t>{100, 200, 200, 300}), outer) << recursive;
    EXPECT_EQ(recursive ? (std::vector<int64_t>{40, 50}) : (std::vector<int64_t>{50, 40}), ticks_of(sub))
        << recursive;
    EXPECT_EQ(1, top->Getgroup_count());
  }
}

}  // namespace
}  // namespace zuv
