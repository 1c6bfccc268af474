/*
 * Checks that events and groups written as a binary body or as JSON read back with the same
 * members, and that damaged or extreme input is refused or held in range. full_event() makes a
 * well-filled source under a root, body_of() takes its bytes, and expect_same_members() compares
 * it with what a reader returns. Both forms store the context and the parent group as uids, so the
 * objects themselves come back only when the loaded event can reach a tree that knows them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log/log_objects_classes.h"
#include "log_test_support.h"

namespace zuv {
namespace {

using json = nlohmann::ordered_json;
using K = Tlog_kind;
using testing::log_args;

// Passing false leaves out the frame, so the bytes begin with the uid and can go straight to
// load_inner.
std::string body_of(const std::shared_ptr<TLogEvent>& e) {
  TMemoryStream s;
  e->save_to_stream(s, false);
  return s.AsBytes();
}

// An event with every member set.
std::shared_ptr<TLogEvent> full_event(const ILogRootPtr& root) {
  ILogGroupPtr g;
  // The last argument lets the call create the group when the root has none; the JSON test later
  // finds the same path with false.
  root->find_group(".g", g, true);
  ILogContextPtr context;
  root->Getcontext_dictionary()->find(std::string("ctx"), context, true);
  auto e = TLogEvent::Create(g, K::LK_WARNING, context, "");
  e->AddLogText("%s: %d", log_args(std::string("frames"), 25).args());
  e->AddLogText("checked", true);
  // The last ticks lie 5000 after the creation ticks, so a reader that mixed up the two members
  // would be noticed.
  e->set_repeat(2, e->Getticks() + 5000);
  // A number in the form of a pointer, not the address of an object: it may be compared but not
  // followed.
  e->Setopaque(reinterpret_cast<void*>(uintptr_t{0xABCDEF}));
  e->Setfile_uri("/tmp/clip.mkv");
  // The zero byte shows that the data is not cut like a C string, and 255 that the full byte range
  // survives.
  e->Setextra_data({1, 2, 3, 0, 255});
  e->chrono_start();
  e->chrono_stop();
  return e;
}

// The JSON form has no file reference.
void expect_same_members(const std::shared_ptr<TLogEvent>& a, const std::shared_ptr<TLogEvent>& b,
                         bool with_file_uri = true) {
  EXPECT_EQ(a->Getuid(), b->Getuid());
  EXPECT_EQ(a->Getlog_type(), b->Getlog_type());
  EXPECT_EQ(a->Getwhen(), b->Getwhen());
  EXPECT_EQ(a->Getticks(), b->Getticks());
  EXPECT_EQ(a->Getlast_ticks(), b->Getlast_ticks());
  EXPECT_EQ(a->Getparent_group_uid(), b->Getparent_group_uid());
  EXPECT_EQ(a->Getcategory(), b->Getcategory());
  EXPECT_EQ(a->Getrepeat_count(), b->Getrepeat_count());
  EXPECT_EQ(a->Getthread_id(), b->Getthread_id());
  EXPECT_EQ(a->Getopaque(), b->Getopaque());
  EXPECT_EQ(a->Getchrono_elapsed_ticks(), b->Getchrono_elapsed_ticks());
  EXPECT_EQ(a->Getchrono().FStart_time, b->Getchrono().FStart_time);
  EXPECT_EQ(a->Getextra_data(), b->Getextra_data());
  EXPECT_EQ(a->Gettext(), b->Gettext());
  if (with_file_uri) {
    EXPECT_EQ(a->Getfile_uri(), b->Getfile_uri());
  }
}

TEST(LogEventBody, EmptyEvent) {
  auto e = TLogEvent::CreateEmpty();
  TMemoryStream uid;
  uid.write_ebml(static_cast<int64_t>(e->Getuid()));
  // After the uid come the kind, 16 flag bits and two reserved bytes, the layout huge_count writes
  // by hand below. All are zero here, so no optional member follows. The length 5 is given because
  // a literal starting with a zero byte would otherwise count as empty.
  EXPECT_EQ(uid.AsBytes() + std::string("\0\0\0\0\0", 5), body_of(e));
}

TEST(LogEventBody, RoundTripKeepsEveryMember) {
  auto root = new_log_root();
  auto e = full_event(root);
  TMemoryStream body;
  e->save_to_stream(body, false);
  // Writing leaves the position at the end, so the stream must be rewound before it is read.
  body.SetPosition(0);
  auto loaded = TLogEvent::CreateEmpty();
  loaded->load_inner(body);
  // The reader must stop exactly at the end; a byte left over would mean that writer and reader
  // disagree on the layout.
  EXPECT_EQ(body.GetSize(), body.Position());
  expect_same_members(e, loaded);
  EXPECT_EQ(e->Getcontext()->Getuid(), loaded->Getcontext_uid());
  // Not kept: the references (restored by group_connect), the commit count.
  EXPECT_EQ(nullptr, loaded->Getparent());
  EXPECT_EQ(nullptr, loaded->Getcontext());
  EXPECT_FALSE(loaded->Getis_sealed());

  // Framed, through the class's reader.
  e->commit();
  testing::TFramed frame(*e);
  ASSERT_TRUE(frame.ok);
  ILogEventPtr inst;
  ASSERT_TRUE(TLogEvent::Load(frame.header, &frame.blob, inst));
  expect_same_members(e, std::dynamic_pointer_cast<TLogEvent>(inst));
  EXPECT_FALSE(inst->Getis_sealed());
}

TEST(LogEventBody, DamagedBodiesFail) {
  auto root = new_log_root();
  const auto e = full_event(root);
  const std::string bytes = body_of(e);
  // Runs from the empty body up to one byte short of the full one. Each cut must throw, so a
  // truncated body can never pass for a shorter event.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TMemoryStream s(bytes.substr(0, cut));
    EXPECT_THROW(TLogEvent::CreateEmpty()->load_inner(s), EReadError) << "cut at " << cut;
  }
  // A kind beyond the table.
  TMemoryStream uid;
  uid.write_ebml(static_cast<int64_t>(e->Getuid()));
  std::string kind = bytes;
  // The kind byte follows the uid directly, and the uid's encoded length depends on its value, so
  // the offset is measured rather than fixed.
  kind[static_cast<size_t>(uid.GetSize())] = 14;
  TMemoryStream k(kind);
  EXPECT_THROW(TLogEvent::CreateEmpty()->load_inner(k), EReadError);

  // Counts far beyond the bytes left: refused before anything is allocated.
  const auto huge_count = [](uint16_t flag) {
    TMemoryStream s;
    s.write_ebml(int64_t{1});
    s.write8(9);
    s.write16_be(flag);
    s.write_reserved(2);
    s.write_ebml(uint64_t{1} << 50);
    s.write_reserved(16);
    return std::make_unique<TMemoryStream>(s.Bytes());
  };
  for (uint16_t flag : {uint16_t(1u << 10), uint16_t(1u << 11)}) {
    auto s = huge_count(flag);
    EXPECT_THROW(TLogEvent::CreateEmpty()->load_inner(*s), EReadError) << flag;
  }
}

TEST(LogGroupBody, DiscardAndStrings) {
  auto g = TLogGroup::Create("grp");
  g->Setheader("h");
  TMemoryStream s;
  g->save_to_stream(s, false);
  const std::string bytes = s.AsBytes();
  // The discard set is a 16-bit mask, here 0x0010 for LK_DEBUG alone. Then come three strings with
  // their length in front, marked by the high bit: 0x83 for the three bytes of "grp", 0x81 for "h"
  // and 0x80 for an empty one. Only the tail is compared because the event members before it vary
  // from run to run.
  const std::string tail = std::string("\x00\x10", 2) + "\x83grp" + "\x81h" + "\x80";
  EXPECT_EQ(tail, bytes.substr(bytes.size() - tail.size()));

  s.SetPosition(0);
  ILogGroupPtr loaded;
  TBinLogHeader header;
  // An unframed body has no header of its own, so one with the group's type id is made for Load.
  header.init(kTypeId_TLogGroup);
  ASSERT_TRUE(TLogGroup::Load(header, &s, loaded));
  EXPECT_EQ("grp", loaded->Getgroup_id());
  EXPECT_EQ("h", loaded->Getheader());
  EXPECT_EQ(Tlog_kinds{K::LK_DEBUG}, loaded->Getdiscard());
  EXPECT_EQ(g->Getuid(), loaded->Getuid());
}

TEST(LogEventJson, KeysAndRoundTrip) {
  auto root = new_log_root();
  auto e = full_event(root);
  json o = json::object();
  // With true the members go into an object named after the class; with false, as for the bare
  // event below, they are written directly into the given object.
  e->save_to_json(o, true);
  ASSERT_TRUE(o.contains("TLogEvent"));
  const json& m = o["TLogEvent"];
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  // ordered_json keeps the order of insertion, so this list fixes the order of the keys as well as
  // their names.
  EXPECT_EQ((std::vector<std::string>{"uid", "log_type", "when", "when_ticks", "last_ticks", "context_uid",
                                      "category", "texts", "repeat_count", "thread_id", "opaque", "chrono",
                                      "extra_data", "group_uid"}),
            keys);
  // The bytes 1, 2, 3 become "AQID", and 0, 255 become "AP8=" with one padding sign.
  EXPECT_EQ("AQIDAP8=", m["extra_data"]);

  // Read into an event of the same tree: the context and the parent come back
  // from their uids.
  ILogGroupPtr g;
  root->find_group(".g", g, false);
  auto loaded = TLogEvent::CreateEmpty();
  // Attaching comes before loading: the uids are looked up through the root, which an event
  // outside the tree cannot reach.
  g->item_add(loaded, true);
  loaded->load_from_json(json::parse(m.dump()));
  expect_same_members(e, loaded, false);
  EXPECT_EQ(e->Getcontext(), loaded->Getcontext());
  EXPECT_EQ(g, loaded->Getparent());

  // Without a root nothing is looked up; a stopwatch that is not 24 bytes is
  // ignored; extra data that is no Base64 is dropped.
  json odd = m;
  // "AAAA" is valid Base64 but decodes to 3 bytes, so it tests the length rule, while "***" is
  // outside the alphabet altogether.
  odd["chrono"] = "AAAA";
  odd["extra_data"] = "***";
  auto orphan = TLogEvent::CreateEmpty();
  orphan->load_from_json(odd);
  EXPECT_EQ(nullptr, orphan->Getcontext());
  EXPECT_EQ(0, orphan->Getchrono_elapsed_ticks());
  EXPECT_TRUE(orphan->Getextra_data().empty());

  // An event without parent, context or stopwatch leaves those keys out, yet "texts" is written as
  // an array even when there is no line.
  json bare = json::object();
  TLogEvent::CreateEmpty()->save_to_json(bare, false);
  EXPECT_FALSE(bare.contains("group_uid"));
  EXPECT_FALSE(bare.contains("chrono"));
  EXPECT_FALSE(bare.contains("context_uid"));
  EXPECT_TRUE(bare["texts"].is_array());
}

TEST(LogEventJson, ContextByName) {
  auto root = new_log_root();
  auto e = root->new_event(K::LK_INFO);
  // A context may be given by name instead of uid. The name is unknown to the new root, so loading
  // has to add it to the dictionary, and the lookup with false below proves that it did.
  e->load_from_json(json{{"context", "by name"}, {"group_uid", root->Getuid()}});
  ASSERT_TRUE(e->Getcontext());
  EXPECT_EQ("by name", e->Getcontext()->Getname());
  ILogContextPtr same;
  EXPECT_TRUE(root->Getcontext_dictionary()->find(std::string("by name"), same, false));
  EXPECT_EQ(same, e->Getcontext());
}

// Tick counts come from the file as they stand: extreme ones are held within
// range when they are read, and every span between them stays ordered.
TEST(LogLoadedTicks, ExtremeTicksAreHeldInRange) {
  struct TCase {
    const char* name;
    int64_t when_ticks, last_ticks;
  };
  const TCase cases[] = {
      {"last at the top, creation at the bottom", INT64_MIN, INT64_MAX},
      {"last at the bottom, creation at the top", INT64_MAX, INT64_MIN},
      {"creation just above the bottom", INT64_MIN + 1, 0},
  };
  const auto check = [](const ILogEventPtr& e, const TCase& c, const char* how) {
    SCOPED_TRACE(std::string(c.name) + ", " + how);
    EXPECT_LE(std::abs(e->Getticks()), kLogLoadedTicksLimit);
    EXPECT_LE(std::abs(e->Getlast_ticks()), kLogLoadedTicksLimit);
    const double span = e->Getlast_when() - e->Getwhen();
    // The sign of the span must match the order of the raw values even after both were held:
    // INT64_MIN and INT64_MAX still give a positive span, and the reversed pair a negative one.
    EXPECT_EQ(c.last_ticks > c.when_ticks, span > 0) << span;
    EXPECT_EQ(c.last_ticks < c.when_ticks, span < 0) << span;
    EXPECT_FALSE(e->preprocess("{ticks_relative} {last_time} {duration}", true, "\r\n").empty());
  };
  for (const TCase& c : cases) {
    // The JSON form, the smallest log that shows it.
    const std::string text = "{\"TLogEvent\":{\"when_ticks\":" + std::to_string(c.when_ticks) +
                             ",\"last_ticks\":" + std::to_string(c.last_ticks) + "}}";
    auto from_json = TLogEvent::CreateEmpty();
    from_json->load_from_json(json::parse(text)["TLogEvent"]);
    check(from_json, c, "JSON");

    // A binary body with the same members.
    auto e = TLogEvent::CreateEmpty();
    e->Setticks(c.when_ticks);
    e->Setlast_ticks(c.last_ticks);
    TMemoryStream body;
    e->save_to_stream(body, false);
    body.SetPosition(0);
    auto from_body = TLogEvent::CreateEmpty();
    from_body->load_inner(body);
    check(from_body, c, "binary");
  }

  // Under a parent read from a file too: the relative ticks are held at the
  // ends of the range instead of wrapping round.
  auto parent = TLogGroup::CreateEmpty();
  parent->load_from_json(json{{"when_ticks", INT64_MIN}});
  auto child = TLogEvent::CreateEmpty();
  child->load_from_json(json{{"when_ticks", INT64_MAX}});
  parent->item_add(child, true);
  // Taken as they stand, INT64_MAX minus INT64_MIN is 2^64 - 1, which wraps round to -1 in 64
  // bits; a value above 0 shows that this did not happen.
  EXPECT_GT(child->Getticks_relative(), 0);
  EXPECT_EQ(std::to_string(child->Getticks_relative()), child->preprocess("{ticks_relative}", false, ""));
}

}  // namespace
}  // namespace zuv
