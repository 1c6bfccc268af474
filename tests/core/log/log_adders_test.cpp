/*
 * Checks the calls that add lines to a log group by three results: the returned bool, the children
 * of the group and the offers that reach a recording dispatcher. The recording is set up before
 * the adds, so it sees each commit they make. Plain forms attach the event and commit it at once,
 * while forms that hand the event back through an out parameter leave the commit to the caller.
 * The table test runs plain forms on fresh groups and expects one child and one offer for each,
 * both being the same event.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "core/files/format_args.h"
#include "core/log/log_objects_classes.h"
#include "log_test_support.h"

namespace zuv {
namespace {

using K = Tlog_kind;
using testing::TRecordingScope;

// A group made this way gets no session header, unlike one from new_log_root, so the first line
// added is child 0.
ILogGroupPtr fresh_group() { return TLogGroup::Create("g"); }

TEST(LogAdders, DiscardedKindsAreNeverAttached) {
  TRecordingScope recording;
  auto g = fresh_group();
  EXPECT_FALSE(g->AddLog(K::LK_DEBUG, "debug"));
  // LK_UNDEFINED is refused for another reason than LK_DEBUG: it stays refused below, once the
  // discard set is empty.
  EXPECT_FALSE(g->AddLog(K::LK_UNDEFINED, "undefined"));
  ILogEventPtr le;
  EXPECT_FALSE(g->AddLog(le, K::LK_DEBUG, "value %d", 1));
  ASSERT_TRUE(le);  // filled, not attached
  EXPECT_EQ("value 1", le->Gettext());
  EXPECT_EQ(nullptr, le->Getparent());
  EXPECT_EQ(0u, g->Getchild_count());
  EXPECT_TRUE(recording.dispatcher->offers().empty());

  // Setdiscard replaces the whole set, so an empty one lets LK_DEBUG through.
  g->Setdiscard({});
  EXPECT_TRUE(g->AddLog(K::LK_DEBUG, "debug"));
  EXPECT_FALSE(g->AddLog(K::LK_UNDEFINED, "undefined"));
  ASSERT_EQ(1u, recording.dispatcher->offers().size());
  EXPECT_EQ("debug", recording.dispatcher->offers()[0].text);
  EXPECT_EQ(g, g->getchild(0)->Getparent());
}

TEST(LogAdders, RepeatsMergeIntoTheFirstEvent) {
  TRecordingScope recording;
  auto g = fresh_group();
  EXPECT_TRUE(g->AddLog(K::LK_INFO, "same"));
  EXPECT_TRUE(g->AddLog(K::LK_INFO, "same"));
  ASSERT_EQ(1u, g->Getchild_count());
  // The count holds the extra occurrences only: two equal adds give 1, not 2.
  EXPECT_EQ(1u, g->getchild(0)->Getrepeat_count());
  // The plain form commits the first event a second time.
  const auto offers = recording.dispatcher->offers();
  ASSERT_EQ(2u, offers.size());
  EXPECT_EQ(offers[0].event, offers[1].event);

  auto h = fresh_group();
  ILogEventPtr first, second;
  EXPECT_TRUE(h->AddLog(first, K::LK_INFO, "n=%d", 4));
  EXPECT_TRUE(h->AddLog(second, K::LK_INFO, "n=%d", 4));
  // Both calls format to "n=4", so the second event is merged and its out parameter is pointed at
  // the first one.
  EXPECT_EQ(first, second);
  EXPECT_EQ(1u, h->Getchild_count());
  EXPECT_EQ(2u, recording.dispatcher->offers().size());  // out forms commit nothing
}

TEST(LogAdders, TheFirstAdderWritesTheGroupHeader) {
  auto root = new_log_root();
  EXPECT_TRUE(root->AddLog(K::LK_INFO, "x"));
  // One add gives two children, the header at index 0 and "x" at index 1.
  ASSERT_EQ(2u, root->Getchild_count());
  EXPECT_EQ(K::LK_DECORATION, root->getchild(0)->Getlog_type());
  EXPECT_NE(std::string::npos, root->getchild(0)->Gettext().find("Log session start"));

  auto other = new_log_root();
  EXPECT_TRUE(other->AddResultLog("Copy", true, false, {}, K::LK_INFO, K::LK_ERROR));
  EXPECT_EQ(1u, other->Getchild_count());  // outcomes never start the group
}

TEST(LogAdders, LinesOfTheForms) {
  const auto ctx = new_log_context();
  // The format case passes a span over this array, so the array has to live until the loop below
  // has run.
  const TVarRec args[] = {to_varrec(3), to_varrec(std::string_view("b"))};
  struct Case {
    const char* name;
    std::function<bool(ILogGroup&)> add;
    // Expected Gettext. An empty text still makes an event that is attached and committed, only
    // one without a line.
    std::string text;
    std::string category;
    bool with_context;
  };
  const Case cases[] = {
      {"text", [](ILogGroup& g) { return g.AddLog(K::LK_INFO, "100% plain"); }, "100% plain", "", false},
      {"empty text: no line", [](ILogGroup& g) { return g.AddLog(K::LK_INFO, ""); }, "", "", false},
      {"format", [](ILogGroup& g) { return g.AddLog(K::LK_INFO, "%d-%s", 3, "b"); }, "3-b", "", false},
      {"format with category",
       [&](ILogGroup& g) { return g.AddLog(K::LK_INFO, "%d-%s", std::span<const TVarRec>(args), {"cat"}); }, "3-b",
       "cat", false},
      {"text with context", [&](ILogGroup& g) { return g.AddLog(K::LK_INFO, "t", ctx, {"c"}); }, "t", "c", true},
      {"check box", [](ILogGroup& g) { return g.AddLog(K::LK_INFO, "ok", true); }, "\u2611ok", "", false},
      {"list",
       [](ILogGroup& g) { return g.AddLogWithArray(K::LK_INFO, "Files:", {"a", "b"}); }, "Files:\n |a\n |b", "",
       false},
      {"outcome", [](ILogGroup& g) { return g.AddResultLog("Rename", true, false, {}, K::LK_INFO, K::LK_ERROR); },
       "Rename : SUCCESS", "", false},
      {"failed outcome",
       [](ILogGroup& g) { return g.AddResultLog("Rename", false, false, {"r"}, K::LK_INFO, K::LK_ERROR); },
       "Rename : FAILED", "r", false},
      {"outcome with context",
       [&](ILogGroup& g) { return g.AddResultLog("Copy", false, ctx, false, {}, K::LK_INFO, K::LK_ERROR); },
       "Copy\nResult: FAILED", "", true},
  };
  for (const Case& c : cases) {
    // A new recording for each case keeps the offers of earlier cases out of the count.
    testing::TRecordingScope recording;
    auto g = fresh_group();
    EXPECT_TRUE(c.add(*g)) << c.name;
    // ASSERT rather than EXPECT, because getchild(0) below needs a child to be there.
    ASSERT_EQ(1u, g->Getchild_count()) << c.name;
    const ILogEventPtr e = g->getchild(0);
    EXPECT_EQ(c.text, e->Gettext()) << c.name;
    EXPECT_EQ(c.category, e->Getcategory()) << c.name;
    EXPECT_EQ(c.with_context ? ctx : nullptr, e->Getcontext()) << c.name;
    ASSERT_EQ(1u, recording.dispatcher->offers().size()) << c.name;
    EXPECT_EQ(e, recording.dispatcher->offers()[0].event) << c.name;
  }
}

TEST(LogAdders, OutcomeOfAPreparedEventAndSystemErrors) {
  testing::TRecordingScope recording;
  auto g = fresh_group();
  // Without an event there is nothing to complete, so the call reports false.
  EXPECT_FALSE(g->AddResultLog(nullptr, true, false, K::LK_INFO, K::LK_ERROR));
  ILogEventPtr le;
  g->AddLog(le, K::LK_VERBOSE, "Moving file");
  // Fails on purpose to set errno to ENOENT, which is 2. The outcome must follow directly, before
  // another call can change errno.
  EXPECT_LT(::open("/nonexistent/pellora/file", O_RDONLY), 0);
  // The failed outcome turns the prepared event from LK_VERBOSE into the second kind, LK_WARNING,
  // and appends the result and the system error to its text.
  EXPECT_TRUE(g->AddResultLog(le, false, true, K::LK_HINT, K::LK_WARNING));
  EXPECT_EQ(K::LK_WARNING, le->Getlog_type());
  EXPECT_EQ("Moving file\n\U0001F44EResult: FAILED\nOS Error 0x00000002 - \"No such file or directory\"",
            le->Gettext());
  // The single offer comes from the outcome; the AddLog with an out event made none.
  ASSERT_EQ(1u, recording.dispatcher->offers().size());

  ILogEventPtr ok;
  g->AddLog(ok, K::LK_VERBOSE, "Copy");
  EXPECT_TRUE(g->AddResultLog(ok, true, true, K::LK_HINT, K::LK_WARNING));
  EXPECT_EQ(K::LK_HINT, ok->Getlog_type());
  // A success takes the first kind and has no error line, although the same flag is passed as for
  // the failure.
  EXPECT_EQ("Copy\n\U0001F44DResult: SUCCESS", ok->Gettext());

  // The out forms of the outcome commit nothing; a discarded kind makes none.
  ILogEventPtr out;
  EXPECT_TRUE(g->AddResultLog(out, "Probe", true, false, {}, K::LK_INFO, K::LK_ERROR));
  EXPECT_EQ("Probe : SUCCESS", out->Gettext());
  EXPECT_FALSE(g->AddResultLog(out, "Probe", true, false, {}, K::LK_DEBUG, K::LK_ERROR));
  // A discarded outcome resets the out event to null, whereas AddLog with a discarded kind still
  // hands back a filled event.
  EXPECT_EQ(nullptr, out);
  // Still the two offers of the prepared events: neither "Probe" call added one.
  EXPECT_EQ(2u, recording.dispatcher->offers().size());
}

TEST(LogAdders, DeferredEventsKeepTheirTimesAndRepeats) {
  auto g = fresh_group();
  // Starting two seconds back and ending one second later keeps both times in the past, so neither
  // can be mistaken for the moment of the call.
  const int64_t start = THRTimeStamp::GetTimeStamp() - 2 * THRTimeStamp::TicksPerSecond;
  const int64_t end = start + THRTimeStamp::TicksPerSecond;
  ILogEventPtr le;
  EXPECT_TRUE(g->AddLogDefered(le, K::LK_INFO, "late", start, 77, 4, end));
  EXPECT_EQ(start, le->Getticks());
  EXPECT_EQ(end, le->Getlast_ticks());
  EXPECT_EQ(77u, le->Getthread_id());
  EXPECT_EQ(4u, le->Getrepeat_count());
  EXPECT_EQ("1 second(s)", log_duration_text(le->Getlast_when() - le->Getwhen()));
}

}  // namespace
}  // namespace zuv
