/*
 * Checks single log events: times, hash, merging of repeats, printed form, place in the tree,
 * categories, GUI adapters and the streamed body. Many events are made as orphans with a fixed
 * thread number, so the results depend on the event alone; groups and roots come in where a parent
 * changes the outcome. Rules tried on an event by itself, such as what counts as a repeat, are
 * then checked through the group that holds it. The category dictionary is shared between tests,
 * so tests that set a category clear it again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log/log_objects_classes.h"
#include "log_test_support.h"

namespace zuv {
namespace {

using K = Tlog_kind;
using testing::log_args;

// FNV-1a 32 over the UTF-16LE bytes of ASCII text, written out here.
uint32_t fnv_of_ascii(const std::string& text) {
  // The standard FNV-1a offset basis; the multiplier below is the 32-bit FNV prime.
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : text) {
    h = (h ^ c) * 0x01000193u;
    // The high byte of an ASCII character in UTF-16 is 0. The xor with it changes nothing, so only
    // the multiplication is left of that round.
    h = h * 0x01000193u;
  }
  return h;
}

// A fixed thread number keeps hashes and comparisons independent of the thread that runs the test.
// An empty list gives an event without lines.
std::shared_ptr<TLogEvent> event_on(int32_t thread, K kind, std::initializer_list<const char*> lines) {
  auto e = TLogEvent::CreateOrphan(kind, thread);
  for (const char* line : lines) e->AddLogText(line);
  return e;
}

std::shared_ptr<TLogEvent> info_on_thread_7(std::initializer_list<const char*> lines) {
  return event_on(7, K::LK_INFO, lines);
}

TEST(LogEvent, TimesAndValuesWithoutParent) {
  const int64_t before = THRTimeStamp::GetTimeStamp();
  // Thread 0 stands for the calling thread.
  auto e = TLogEvent::CreateOrphan(K::LK_INFO, 0);
  EXPECT_EQ(log_current_thread_id(), e->Getthread_id());
  EXPECT_EQ(0, e->Getdepth());
  // Without a parent there is nothing to be relative to, so the relative values equal the absolute
  // ones and the share of time is 100 percent.
  EXPECT_EQ(e->Getticks(), e->Getticks_relative());
  EXPECT_EQ(e->Getwhen(), e->Getwhen_relative());
  EXPECT_EQ(e->Getlast_when(), e->Getwhen());
  EXPECT_EQ(e->Getlast_when(), e->Getlast_when_relative());
  EXPECT_EQ(100.0, e->Getchrono_percent());
  EXPECT_GE(e->Getticks(), before);

  const int64_t before_add = THRTimeStamp::GetTimeStamp();
  e->AddLogText("added");
  const int64_t last = e->Getlast_ticks();
  EXPECT_GE(last, before_add);
  // Ticks are nanoseconds and the when values are days, hence the division by 86400e9.
  EXPECT_NEAR(e->Getwhen() + static_cast<double>(last - e->Getticks()) / 86400e9, e->Getlast_when(), 1e-12);
  e->InsertLogText("inserted");
  // Inserting a line at the front leaves the last time alone, while adding one moves it.
  EXPECT_EQ(last, e->Getlast_ticks());
  EXPECT_EQ("inserted\nadded", e->Gettext());

  auto parent = TLogGroup::Create("p");
  parent->item_add(e, true);
  EXPECT_EQ(0.0, e->Getchrono_percent());  // the parent's stopwatch shows nothing
  EXPECT_EQ(1, e->Getdepth());

  // With a single number the argument is the thread, and the kind stays undefined.
  EXPECT_EQ(uint64_t{7}, TLogEvent::CreateOrphan(7)->Getthread_id());
  EXPECT_EQ(K::LK_UNDEFINED, TLogEvent::CreateOrphan(7)->Getlog_type());
  // A deferred event made without a thread keeps 0; it does not take the calling thread as
  // CreateOrphan does.
  EXPECT_EQ(0u, TLogEvent::CreateDefered(K::LK_INFO, 45000.5)->Getthread_id());
}

TEST(LogEvent, SortedByCreationTicks) {
  auto late = TLogEvent::CreateEmpty();
  late->Setticks(20);
  auto early = TLogEvent::CreateEmpty();
  early->Setticks(10);
  // The same event stands in twice because std::sort needs a comparer that does not call equal
  // items less than each other.
  std::vector<ILogEventPtr> events = {late, early, late};
  std::sort(events.begin(), events.end(), TLogEventComparerByTicks());
  EXPECT_EQ((std::vector<ILogEventPtr>{early, late, late}), events);
  EXPECT_EQ(0, TLogEventComparerByTicks::Compare(late, late));
  EXPECT_EQ(1, TLogEventComparerByTicks::Compare(late, early));
}

TEST(LogEvent, DeferredEventsSpanUntilNow) {
  const int64_t before = THRTimeStamp::GetTimeStamp();
  const int64_t start = before - 2 * THRTimeStamp::TicksPerSecond;
  auto e = TLogEvent::CreateDefered(K::LK_INFO, start, 0);
  // The two clock readings enclose the creation, which bounds the end time the event chose for
  // itself.
  const int64_t after = THRTimeStamp::GetTimeStamp();
  EXPECT_EQ(start, e->Getticks());
  // From the given start until the moment of creation, whenever that was.
  const double ms = 1.0 / 86400000;
  const double span = e->Getlast_when() - e->Getwhen();
  EXPECT_GE(span, 2000 * ms - ms);
  // If 3 ms pass between the readings, the span may reach 2003 ms, plus 1 ms for rounding. A slow
  // machine widens the limit instead of failing the test.
  EXPECT_LE(span, (2000 + double(after - before) * 1000 / THRTimeStamp::TicksPerSecond) * ms + ms);
}

TEST(LogEvent, HashOfTheIdentifyingMembers) {
  auto e = info_on_thread_7({"a", "b"});
  e->Setcategory("cat1");
  // The kind enters the hash as a number, 9 for LK_INFO, and the lines are joined by a line feed.
  // Renumbering the kinds would change the hashes.
  EXPECT_EQ(static_cast<int32_t>(fnv_of_ascii("cln|TLogEvent|typ|9|tid|7|txt|a\nb|cat|cat1|")), e->event_hash());
  auto context = new_log_context();
  e->Setcontext(context);
  // The context part appears only once a context is set, and it holds the uid rather than the
  // name.
  EXPECT_EQ(static_cast<int32_t>(fnv_of_ascii("cln|TLogEvent|typ|9|tid|7|txt|a\nb|cat|cat1|ctx|" +
                                              std::to_string(context->Getuid()) + "|")),
            e->event_hash());
  e->Setcategory("");
}

TEST(LogEvent, RepeatsAreEqualEventsOnly) {
  auto base = info_on_thread_7({"same"});
  auto glyph = info_on_thread_7({});
  // Same text, kind and thread as base, so only the check glyph tells the two apart.
  glyph->AddLogText("same")->Setchecked(ECheckValue::cv_gear);
  auto group = TLogGroup::Create("same");
  // Gives an event the kind of a group, so that the comparison with a real group cannot be settled
  // by the kind.
  auto group_kind_event = TLogEvent::CreateOrphan(K::LK_GROUP, 0);
  auto collision_a = info_on_thread_7({"aaejdjsb"});
  auto collision_b = info_on_thread_7({"mpoppdes"});
  // These two differ but their hashes collide: they must not merge.
  ASSERT_EQ(collision_a->event_hash(), collision_b->event_hash());

  struct Case {
    const char* what;
    ILogEventPtr a, b;
    bool repeats;
  };
  const Case cases[] = {
      {"equal", base, info_on_thread_7({"same"}), true},
      {"itself", base, base, false},
      {"nothing", base, nullptr, false},
      {"other thread", base, event_on(8, K::LK_INFO, {"same"}), false},
      {"other kind", base, event_on(7, K::LK_WARNING, {"same"}), false},
      {"other glyph", base, glyph, false},
      {"event and group", group_kind_event, group, false},
      {"hash collision", collision_a, collision_b, false},
  };
  for (const Case& c : cases) {
    // Read anew for each case because base is shared: the first case raises its count to 1, and
    // the later ones must leave it there.
    const uint32_t before = c.a->Getrepeat_count();
    // With false the call only compares; with true, below, it also counts the repeat.
    EXPECT_EQ(c.repeats, c.a->check_repeat(c.b, false)) << c.what;
    EXPECT_EQ(before, c.a->Getrepeat_count()) << c.what;
    EXPECT_EQ(c.repeats, c.a->check_repeat(c.b, true)) << c.what;
    EXPECT_EQ(before + (c.repeats ? 1 : 0), c.a->Getrepeat_count()) << c.what;
  }

  // In a group: the collision keeps both events, an equal one is merged.
  auto g = TLogGroup::Create("g");
  // item_add returns the event that now stands for the added one: the event itself, or the earlier
  // one it was merged into.
  EXPECT_EQ(collision_a, g->item_add(collision_a, true));
  EXPECT_EQ(collision_b, g->item_add(collision_b, true));
  auto again = info_on_thread_7({"mpoppdes"});
  EXPECT_EQ(collision_b, g->item_add(again, true));
  EXPECT_EQ(2u, g->Getchild_count());
  EXPECT_EQ(1u, collision_b->Getrepeat_count());
  // A merged event is not attached, so it has no parent.
  EXPECT_EQ(nullptr, again->Getparent());
}

TEST(LogEvent, SetRepeat) {
  auto e = TLogEvent::CreateOrphan(K::LK_INFO, 0);
  // An integer is a point in time in ticks. One before the creation is raised to the creation
  // time.
  e->set_repeat(3, e->Getticks() - 1000);
  EXPECT_EQ(3u, e->Getrepeat_count());
  EXPECT_EQ(e->Getticks(), e->Getlast_ticks());  // never before creation
  e->set_repeat(3, 1.0 / 86400);                 // same count: nothing changes
  EXPECT_EQ(e->Getticks(), e->Getlast_ticks());
  // A floating value is a span in days counted from the creation, here 1.5 seconds or 1.5e9 ticks.
  e->set_repeat(4, 1.5 / 86400);
  EXPECT_EQ(4u, e->Getrepeat_count());
  EXPECT_NEAR(1.5e9, static_cast<double>(e->Getlast_ticks() - e->Getticks()), 1e3);
}

TEST(LogEvent, CommitAndSealDispatch) {
  testing::TRecordingScope scope;
  auto e = info_on_thread_7({"x"});
  EXPECT_FALSE(e->Getis_sealed());
  EXPECT_TRUE(e->seal());
  // Only the first seal takes effect; another returns false and dispatches nothing.
  EXPECT_FALSE(e->seal());
  EXPECT_TRUE(e->Getis_sealed());
  // The first seal was already a dispatch, so the first commit returns 2. One seal and two commits
  // make the three offers below.
  EXPECT_EQ(2, e->commit());
  EXPECT_EQ(3, e->commit());
  EXPECT_EQ(3u, scope.dispatcher->offers().size());
}

TEST(LogEvent, PrintIndentsContinuationLines) {
  auto root = new_log_root();
  ILogGroupPtr g;
  // Creates the group below the root, which puts its events at depth 2.
  root->find_group(".g", g, true);
  auto e = std::dynamic_pointer_cast<TLogEvent>(g->new_event(K::LK_INFO));
  // Lets the event build its own header, so the expected lines do not depend on the clock.
  const std::string header = e->preprocess("{time} {type}", true, "\r\n");
  // An event without lines prints its header alone, with no indent behind it.
  EXPECT_EQ(header + "\n", e->print(nullptr, 4, "{time} {type}", false, false));
  e->AddLogText("one");
  const std::string pad(8, ' ');  // depth 2, group indent 4
  EXPECT_EQ(header + pad + "one\n", e->print(nullptr, 4, "{time} {type}", false, false));
  e->AddLogText("two");
  e->AddLogText("three");
  // Continuation lines have blanks in place of the header, so their text starts in the same column
  // as the first line.
  const std::string under(header.size() + pad.size(), ' ');
  EXPECT_EQ(header + pad + "one\n" + under + "two\n" + under + "three\n",
            e->print(nullptr, 4, "{time} {type}", false, false));

  auto dupes = new_log_dupe_check();
  EXPECT_FALSE(e->print(dupes, 0, "", false, false).empty());
  // The dupe check remembers what was printed through it, so a second print gives nothing; a new
  // one starts empty.
  EXPECT_EQ("", e->print(dupes, 0, "", false, false));
  EXPECT_FALSE(e->print(new_log_dupe_check(), 0, "", false, false).empty());

  e->Setcategory("Codec");
  // Categories are matched with regard to case, and an event of another category prints as
  // nothing.
  EXPECT_EQ("", e->print_category("codec", 0, "", false, false));
  EXPECT_EQ("one\ntwo\nthree\n", e->print_category("Codec", 0, "", false, false));
  // The indent is per level: 2 at depth 2 gives four blanks.
  EXPECT_EQ("    one\n    two\n    three\n", e->print_category("Codec", 2, "", false, false));
  e->Setcategory("");
}

TEST(LogEvent, LinesWithGlyphs) {
  auto orphan = TLogEvent::CreateOrphan(K::LK_INFO, 0);
  orphan->AddLogText("ok", true);
  orphan->AddLogText("plain");
  orphan->AddLogText("bad", false);
  // The indent applies from the second line on and stands before the glyph. true gives glyph 11,
  // false gives glyph 7, and a plain line gets none.
  EXPECT_EQ((std::vector<std::string>{log_check_glyphs()[11] + "ok", "  plain", "  " + log_check_glyphs()[7] + "bad"}),
            orphan->gettextArrayWithIndent(2));

  auto root = new_log_root();
  // The replacement belongs to this root and reaches events below it; the new root at the end
  // still has the default glyph.
  root->Setcheck_string(ECheckValue::cv_checkbox_with_check, "[x]");
  auto e = root->new_event(K::LK_INFO);
  e->AddLogText("done", true);
  EXPECT_EQ("[x]done", e->Gettext());
  EXPECT_EQ(log_check_glyphs()[11], new_log_root()->Getcheck_string(ECheckValue::cv_checkbox_with_check));
}

TEST(LogEvent, TextHelpers) {
  auto e = TLogEvent::CreateOrphan(K::LK_INFO, 0);
  // The title and two items make three lines. The prefix goes on the items only.
  EXPECT_EQ(3u, e->AddLogTextArray("title", {"a", "b"}, "- ").size());
  EXPECT_EQ("title\n- a\n- b", e->Gettext());
  auto f = TLogEvent::CreateOrphan(K::LK_INFO, 0);
  // An empty title makes no line of its own.
  EXPECT_EQ(2u, f->AddLogTextArray("", {"a", "b"}, "- ").size());
  EXPECT_EQ("- a\n- b", f->Gettext());

  // Replaces the old text, strips leading blanks and tabs and drops empty lines.
  f->setTextRemoveIndent("  first\r\n\r\n\tsecond\n");
  EXPECT_EQ("first\nsecond", f->Gettext());
  // The count starts over with the replacement: 2, not 4 with the two earlier lines.
  EXPECT_EQ(2, f->Getadd_count());

  // The temporary that holds the arguments lives until the end of this statement, which covers the
  // call that reads them.
  const auto line = e->AddLogText("%s of %d", log_args(std::string("part"), 2).args());
  EXPECT_EQ("part of 2", line->Gettext());
}

TEST(LogEvent, TreePosition) {
  auto root = new_log_root();
  ILogGroupPtr a, b;
  // Creates both levels, so the lookup of ".a" below finds its group without being allowed to
  // create it.
  root->find_group(".a.b", b, true);
  root->find_group(".a", a, false);
  auto e = b->new_event(K::LK_INFO);
  EXPECT_TRUE(e->is_child_of(a));
  EXPECT_TRUE(e->is_child_of(root));
  // A root counts as its own child, an ordinary group does not.
  EXPECT_TRUE(root->is_child_of(root));
  EXPECT_FALSE(a->is_child_of(a));
  EXPECT_FALSE(a->is_child_of(b));
  EXPECT_FALSE(e->is_child_of(nullptr));
  ILogRootPtr found;
  EXPECT_TRUE(e->have_root(found));
  EXPECT_EQ(root, found);
  EXPECT_FALSE(TLogEvent::CreateEmpty()->have_root(found));
}

TEST(LogEvent, CategoryMovesTheEventBetweenCategories) {
  const auto categories = log_category_dictionary();
  auto e = TLogEvent::Create(nullptr, K::LK_INFO, nullptr, "test.first");
  EXPECT_EQ("test.first", e->Getcategory());
  // Exactly one event is expected, which holds only while no other test uses this category name.
  ASSERT_EQ(1u, categories->Getevents("test.first").size());
  e->Setcategory("test.second");
  EXPECT_TRUE(categories->Getevents("test.first").empty());
  EXPECT_EQ(e, categories->Getevents("test.second").at(0));
  // An empty category takes the event out of the dictionary.
  e->Setcategory("");
  EXPECT_TRUE(categories->Getevents("test.second").empty());
}

// An adapter that, when asked to sync, may give the event an adapter.
class TFakeAdapter final : public ILogEventGuiAdapter {
public:
  // Lets a test decide what a sync does, such as registering an adapter for an event.
  std::function<void()> on_sync;
  int syncs = 0;
  std::vector<std::pair<uint32_t, bool>> updates;  // uids: holding the events would make a cycle
  void* gui_object() override { return this; }
  ILogEventPtr log_event() override { return nullptr; }
  std::shared_ptr<ILogGuiGlobalSetting> global_setting() override { return nullptr; }
  std::string GetStyleLookup() override { return {}; }
  void SetStyleLookup(const std::string&) override {}
  void update_events(const ILogEventPtr& e, bool is_added) override { updates.emplace_back(e->Getuid(), is_added); }
  void delete_events() override {}
  void sync_events() override {
    ++syncs;
    if (on_sync) on_sync();
  }
  void update_gui() override {}
};

TEST(LogEvent, GuiAdapterIsMadeThroughTheAncestors) {
  auto g = TLogGroup::Create("g");
  auto e = TLogEvent::CreateOrphan(K::LK_INFO, 0);
  g->item_add(e, true);
  ILogEventGuiAdapterPtr adapter;
  EXPECT_FALSE(e->load_gui_adapter(adapter));  // nobody shows anything

  auto tree = std::make_shared<TFakeAdapter>();
  // Only the group is shown, so the event has to ask its ancestor.
  g->register_gui_adapter(tree);
  EXPECT_FALSE(e->load_gui_adapter(adapter));  // the tree does not show the event: no endless walk
  EXPECT_EQ(1, tree->syncs);

  auto row = std::make_shared<TFakeAdapter>();
  // Acts like a tree that makes the missing row during the sync. The event then finds its own
  // adapter when it looks again.
  tree->on_sync = [&] { e->register_gui_adapter(row); };
  EXPECT_TRUE(e->load_gui_adapter(adapter));
  EXPECT_EQ(row, adapter);

  e->Setlog_type(K::LK_ERROR);  // a change is told
  e->Setlog_type(K::LK_ERROR);  // no change, nothing told
  e->commit();
  // One update for the changed kind and one for the commit.
  EXPECT_EQ(2u, row->updates.size());
  g->item_add(TLogEvent::CreateOrphan(K::LK_HINT, 0), true);
  // The group's adapter hears of the new child, with the flag that marks an addition.
  ASSERT_EQ(1u, tree->updates.size());
  EXPECT_TRUE(tree->updates[0].second);
}

TEST(LogEvent, AssignAndReconnect) {
  auto root = new_log_root();
  ILogGroupPtr g;
  root->find_group(".g", g, true);
  ILogContextPtr context;
  // The context must come from this root's dictionary, because that is where group_connect looks
  // up its uid later.
  root->Getcontext_dictionary()->find(std::string("ctx"), context, true);
  auto e = TLogEvent::Create(g, K::LK_HINT, context, "");
  e->AddLogText("hello");

  auto copy = TLogEvent::CreateEmpty();
  // An update is taken only from an event with the same uid. Assign copies the content from any
  // event and leaves the uid alone.
  EXPECT_FALSE(copy->event_update(e));  // other uid
  copy->Assign(e);
  EXPECT_NE(e->Getuid(), copy->Getuid());
  EXPECT_EQ("hello", copy->Gettext());
  EXPECT_EQ(context, copy->Getcontext());
  EXPECT_EQ(e->Getwhen(), copy->Getwhen());

  // A body read back knows the uids only; group_connect finds both again.
  TMemoryStream body;
  e->save_to_stream(body, false);
  // Writing left the position at the end, so it has to go back before the body can be read.
  body.SetPosition(0);
  auto loaded = TLogEvent::CreateEmpty();
  loaded->load_inner(body);
  EXPECT_EQ(nullptr, loaded->Getparent());
  EXPECT_EQ(nullptr, loaded->Getcontext());
  // Without a root there is nowhere to look up the uids.
  EXPECT_FALSE(loaded->group_connect(nullptr));
  EXPECT_TRUE(loaded->group_connect(root));
  EXPECT_EQ(g, loaded->Getparent());
  EXPECT_EQ(context, loaded->Getcontext());
  // Connecting also gives the event its place among the children of the group.
  EXPECT_EQ(0, g->event_index(loaded));

  // A parent that another root does not know: false, and no parent.
  auto stranger = TLogEvent::CreateEmpty();
  body.SetPosition(0);
  stranger->load_inner(body);
  EXPECT_FALSE(stranger->group_connect(new_log_root()));
  EXPECT_EQ(nullptr, stranger->Getparent());
}

}  // namespace
}  // namespace zuv
