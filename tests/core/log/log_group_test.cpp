#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <thread>

#include "core/log/log_objects_classes.h"
#include "core/platform/event.h"
#include "support/raised.h"
#include "log_test_support.h"

namespace zuv {
namespace {

using json = nlohmann::ordered_json;
using K = Tlog_kind;

size_t decorations_of(const ILogGroupPtr& g) {
  size_t n = 0;
  for (const ILogEventPtr& child : g->Getchild_list()) n += child->Getlog_type() == K::LK_DECORATION;
  return n;
}

TEST(LogGroup, FindByPath) {
  auto root = new_log_root();
  ILogGroupPtr b;
  EXPECT_FALSE(root->find_group(".a.b", b, true));  // made: a below the root, b below a
  ASSERT_TRUE(b);
  EXPECT_EQ("root.a.b", b->Getpath());
  ILogGroupPtr again;
  EXPECT_TRUE(root->find_group(".a.b", again, true));
  EXPECT_EQ(b, again);

  struct Case {
    const char* path;
    bool found;
    std::string where;  // the path of the group found, "" for none
  };
  const Case cases[] = {
      {"", true, "root"},         {".", true, "root"},           {"root", true, "root"},
      {"root.a.b", true, "root.a.b"}, {"root.a", true, "root.a"}, {".a..b", true, "root.a.b"},
      {".A", false, ""},          {"root.ab", false, ""},        {"roots.a", false, ""},
      {"a.b", false, ""},         {"root.a.c", false, ""},
  };
  for (const Case& c : cases) {
    ILogGroupPtr g;
    EXPECT_EQ(c.found, root->find_group(c.path, g, false)) << c.path;
    EXPECT_EQ(c.where, g ? g->Getpath() : "") << c.path;
  }
  // Below a: its own path must be followed by "." ("root.ab" is not below
  // "root.a"); a path neither relative nor below the group names nothing,
  // also with or_add.
  ILogGroupPtr a0;
  ASSERT_TRUE(root->find_group(".a", a0, false));
  ILogGroupPtr none;
  EXPECT_TRUE(a0->find_group("root.a", none, false));
  EXPECT_EQ(a0, none);
  EXPECT_FALSE(a0->find_group("root.ab", none, false));
  EXPECT_EQ(nullptr, none);
  EXPECT_FALSE(a0->find_group("root.ab", none, true));
  EXPECT_EQ(nullptr, none);
  EXPECT_FALSE(root->find_group("elsewhere", none, true));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(1, root->Getgroup_count());
  EXPECT_EQ(1, a0->Getgroup_count());

  ILogGroupPtr c;
  EXPECT_FALSE(root->find_group(".a.c", c, true));
  EXPECT_EQ("root.a.c", c->Getpath());
  ILogGroupPtr a;
  root->find_group(".a", a, false);
  EXPECT_EQ(2, a->Getgroup_count());

  // By uid, at any depth, the group itself included.
  ILogGroupPtr by_uid;
  EXPECT_TRUE(root->find_group(c->Getuid(), by_uid));
  EXPECT_EQ(c, by_uid);
  EXPECT_TRUE(a->find_group(a->Getuid(), by_uid));
  EXPECT_EQ(a, by_uid);
  EXPECT_FALSE(a->find_group(root->Getuid(), by_uid));
  EXPECT_EQ(nullptr, by_uid);
}

// A group found by name once is found, or not, as its sub-groups are now:
// after more were added, one was moved away, renamed or cleared, and of two
// of one name the first is found.
TEST(LogGroup, FindByNameFollowsEveryChangeOfTheSubGroups) {
  struct TCase {
    const char* name;
    std::function<void(const std::shared_ptr<TLogGroup>& root, const ILogGroupPtr& two)> change;
    std::vector<std::pair<std::string, std::string>> found;  // name -> header of the group found ("" none)
  };
  const std::vector<TCase> cases = {
      {"more added", [](const auto& root, const auto&) { root->new_group("three")->Setheader("3"); },
       {{"one", "1"}, {"two", "2"}, {"three", "3"}}},
      {"one moved to another group",
       [](const auto&, const auto& two) { two->Setparent(TLogGroup::Create("elsewhere")); },
       {{"one", "1"}, {"two", ""}}},
      {"one renamed",
       [](const auto&, const auto& two) { std::dynamic_pointer_cast<TLogGroup>(two)->Setgroup_id("deux"); },
       {{"two", ""}, {"deux", "2"}, {"one", "1"}}},
      {"cleared", [](const auto& root, const auto&) { root->clear(); }, {{"one", ""}, {"two", ""}}},
      {"a second of the same name, then the first moved away",
       [](const auto& root, const auto& two) {
         root->new_group("two")->Setheader("2b");
         two->Setparent(TLogGroup::Create("elsewhere"));
       },
       {{"two", "2b"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = TLogGroup::Create("root");
    root->new_group("one")->Setheader("1");
    const ILogGroupPtr two = root->new_group("two");
    two->Setheader("2");
    // Some looked up first, so that what was found before is known.
    for (const char* name : {"one", "two", "none"}) {
      ILogGroupPtr g;
      root->find_group(std::string(".") + name, g, false);
    }
    c.change(root, two);
    for (const auto& [name, header] : c.found) {
      ILogGroupPtr g;
      EXPECT_EQ(!header.empty(), root->find_group("." + name, g, false)) << name;
      EXPECT_EQ(header, g ? g->Getheader() : "") << name;
    }
  }
}

TEST(LogGroup, IndexOutOfBounds) {
  auto g = TLogGroup::Create("g");
  g->Setdiscard({});
  for (K k : {K::LK_INFO, K::LK_WARNING, K::LK_ERROR}) g->new_event(k);
  EXPECT_EQ("Log event # -1 out of bound [0..2]", testing::raised<EListError>([&] { g->getchild(-1); }));
  EXPECT_EQ("Log event # 3 out of bound [0..2]", testing::raised<EListError>([&] { g->getchild(3); }));
  EXPECT_EQ("Log group # 0 out of bound [0..-1]", testing::raised<EListError>([&] { g->getgroup(0); }));
  EXPECT_EQ(K::LK_ERROR, g->getchild(2)->Getlog_type());
  g->getchild(0);  // the lock was let go after the error
}

TEST(LogGroup, ClearEntriesKeepsTheSubGroups) {
  auto root = new_log_root();
  ILogGroupPtr a;
  root->find_group(".a", a, true);
  root->new_event(K::LK_INFO);
  auto b = root->new_group("b");
  EXPECT_EQ(4u, root->Getchild_count());  // header, a, event, b
  root->clear_entries();
  EXPECT_TRUE(root->Getchild_list().empty());
  EXPECT_EQ(2u, root->Getgroup_list().size());
  EXPECT_EQ(nullptr, a->Getparent());
  ILogGroupPtr found;
  EXPECT_TRUE(root->find_group(".b", found, false));

  a->new_event(K::LK_INFO);
  root->clear();
  EXPECT_TRUE(root->Getgroup_list().empty());
  EXPECT_TRUE(root->Getchild_list().empty());
  EXPECT_TRUE(a->Getchild_list().empty());  // sub-groups are cleared too
}

TEST(LogGroup, RemoveAndIndexCompareObjects) {
  auto g = TLogGroup::Create("g");
  auto other = TLogGroup::Create("other");
  auto e = g->new_event(K::LK_INFO);
  auto sub = g->new_group("sub");
  EXPECT_EQ(-1, other->event_index(e));
  EXPECT_EQ(0, g->event_index(e));
  EXPECT_EQ(1, g->event_index(sub));
  EXPECT_EQ(0, g->group_index(sub));
  EXPECT_FALSE(g->event_remove(sub));
  EXPECT_EQ(-1, g->event_index(sub));
  EXPECT_EQ(-1, g->group_index(sub));
  // Moving an event to another group takes it out of the first.
  other->item_add(e, true);
  EXPECT_EQ(-1, g->event_index(e));
  EXPECT_EQ(other, e->Getparent());
  // Attaching an event twice without allow_duplicate keeps one entry.
  other->item_add(e, false);
  EXPECT_EQ(1u, other->Getchild_count());
}

TEST(LogGroup, DiscardAndNewItems) {
  auto g = TLogGroup::Create("g");
  EXPECT_EQ(Tlog_kinds{K::LK_DEBUG}, g->Getdiscard());
  auto debug = g->new_event(K::LK_DEBUG);
  EXPECT_EQ(nullptr, debug->Getparent());
  EXPECT_EQ(0u, g->Getchild_count());
  EXPECT_FALSE(g->can_add(K::LK_UNDEFINED));
  g->Setdiscard({});
  EXPECT_TRUE(g->can_add(K::LK_DEBUG));
  EXPECT_EQ(g, g->new_event(K::LK_DEBUG)->Getparent());
  auto unnamed = g->new_event(K::LK_GROUP);
  auto as_group = std::dynamic_pointer_cast<ILogGroup>(unnamed);
  ASSERT_TRUE(as_group);
  EXPECT_EQ(38u, as_group->Getgroup_id().size());
  EXPECT_EQ('{', as_group->Getgroup_id().front());
  EXPECT_EQ(1, g->Getkind_count(K::LK_GROUP));
}

TEST(LogGroup, StartWritesTheHeaderOnce) {
  auto g = TLogGroup::Create("g");
  g->Setheader("start of {group}");
  g->Setfooter("stop");
  g->stop();  // never started: no footer
  EXPECT_EQ(0u, g->Getchild_count());
  g->start();
  g->start();
  EXPECT_EQ(1u, decorations_of(g));
  g->stop();
  g->start();
  EXPECT_EQ(3u, decorations_of(g));
  EXPECT_EQ("stop", g->getchild(1)->Gettext());

  // Eight threads add at once to a group that is not started: one header.
  auto h = TLogGroup::Create("h");
  h->Setheader("header");
  TEvent go(true, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      go.WaitFor(10000);
      h->new_event(K::LK_INFO)->AddLogText("work");
    });
  go.SetEvent();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(1u, decorations_of(h));
  EXPECT_EQ(9u, h->Getchild_count());  // the events differ by thread
}

TEST(LogGroup, StartAndStopReachTheSubGroups) {
  testing::TRecordingScope scope;
  auto root = new_log_root();
  auto sub = root->new_group("sub");  // starts the root: its header
  sub->Setheader("sub starts");
  root->stop();  // the root's footer
  root->start();
  const auto offers = scope.dispatcher->offers();
  ASSERT_EQ(4u, offers.size());  // root header, root footer, root header, sub header
  EXPECT_NE(std::string::npos, offers[0].text.find("Log session start"));
  EXPECT_NE(std::string::npos, offers[1].text.find("Log session stop after"));
  EXPECT_EQ("sub starts", offers[3].text);
}

TEST(LogGroup, CommitSealAndDispatchOrder) {
  testing::TRecordingScope scope;
  auto g = TLogGroup::Create("g");
  auto a = g->new_event(K::LK_INFO);
  auto b = g->new_event(K::LK_WARNING);
  a->commit();
  EXPECT_TRUE(g->seal());  // seals b (a is sealed already), then commits the group
  EXPECT_FALSE(g->seal());
  EXPECT_EQ(2, g->commit());
  const auto offers = scope.dispatcher->offers();
  ASSERT_EQ(4u, offers.size());
  EXPECT_EQ(a, offers[0].event);
  EXPECT_EQ(b, offers[1].event);
  EXPECT_EQ(g, offers[2].event);
  EXPECT_TRUE(offers[2].as_group);
  EXPECT_TRUE(offers[3].as_group);
  EXPECT_TRUE(b->Getis_sealed());
}

TEST(LogGroup, PrintsEachObjectOnce) {
  auto g = TLogGroup::Create("g");
  g->AddLogText("group line");
  g->new_event(K::LK_INFO)->AddLogText("child line");
  const std::string once = g->print(nullptr, 0, "", false, true);
  EXPECT_EQ("group line\nchild line\n", once);
  auto dupes = new_log_dupe_check();
  EXPECT_EQ(once, g->print(dupes, 0, "", false, true));
  EXPECT_EQ("", g->print(dupes, 0, "", false, true));
  EXPECT_EQ("group line\n", g->print(nullptr, 0, "", false, false));

  // A child printed first, then its group: the child once.
  auto child = g->getchild(0);
  auto more = new_log_dupe_check();
  const std::string first = child->print(more, 0, "", false, true);
  const std::string second = g->print(more, 0, "", false, true);
  EXPECT_EQ("child line\n", first);
  EXPECT_EQ("group line\n", second);
}

TEST(LogGroup, JsonMembers) {
  auto g = TLogGroup::Create("g");
  g->Setheader("h");
  json o = json::object();
  g->save_to_json(o, true);
  ASSERT_TRUE(o.contains("TLogGroup"));
  const json& m = o["TLogGroup"];
  EXPECT_EQ("[LK_DEBUG]", m["discard"]);
  EXPECT_EQ("g", m["group_id"]);
  EXPECT_EQ("h", m["header"]);
  EXPECT_EQ("", m["footer"]);
  EXPECT_FALSE(m.contains("events"));  // children are objects of their own in a file

  // Children come from "events": "TLogEvent" makes events, any other class groups.
  json loaded_form = m;
  loaded_form["discard"] = "[LK_DEBUG,LK_VERBOSE]";
  loaded_form["events"] = json::array({json{{"class", "TLogEvent"}, {"log_type", 9}},
                                       json{{"class", "TLogRoot"}, {"group_id", "x"}},
                                       json{{"class", "TLogGroup"}, {"group_id", "y"}}});
  auto copy = TLogGroup::CreateEmpty();
  copy->load_from_json(loaded_form);
  EXPECT_EQ((Tlog_kinds{K::LK_DEBUG, K::LK_VERBOSE}), copy->Getdiscard());
  EXPECT_EQ("g", copy->Getgroup_id());
  EXPECT_EQ(3u, copy->Getchild_count());
  ASSERT_EQ(2, copy->Getgroup_count());
  EXPECT_EQ("x", copy->getgroup(0)->Getgroup_id());
  EXPECT_EQ(K::LK_INFO, copy->getchild(0)->Getlog_type());

  copy->load_from_json(m);  // no "events": no children
  EXPECT_EQ(0u, copy->Getchild_count());
  EXPECT_EQ(0, copy->Getgroup_count());
}

}  // namespace
}  // namespace zuv
