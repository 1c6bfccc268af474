/*
 * Exercises the root of a log and what hangs on it: dispatchers, process-wide globals, contexts
 * and categories. Most tests build their own root or dictionary, change it, and send it through
 * the binary or JSON form into a second object to compare. Dispatchers and globals are shared by
 * the whole process, so the dispatch test starts with none registered and ends by shutting them
 * down, while the test that releases the globals runs in a forked child. Several bodies are
 * written by hand to reach input the normal save would not produce.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/log/log_objects_classes.h"
#include "log_test_support.h"
#include "support/child_process.h"

namespace zuv {
namespace {

using json = nlohmann::ordered_json;
using K = Tlog_kind;

TEST(LogRoot, Defaults) {
  auto root = new_log_root();
  EXPECT_NE(log_root(), root);  // a separate root
  EXPECT_EQ("root", root->Getgroup_id());
  EXPECT_EQ("root", root->Getpath());
  EXPECT_EQ("{module}:{pid} Log session start {date_short} at {time_short}", root->Getheader());
  EXPECT_EQ("{module}:{pid} Log session stop after {duration}", root->Getfooter());
  EXPECT_EQ(4, root->Getgroup_indent());
  const TLogFormatSettings fs = root->Getformat_settings();
  EXPECT_EQ("yyyy-mm-dd", fs.LongDateFormat);
  EXPECT_EQ("dd mmm", fs.ShortDateFormat);
  EXPECT_EQ("hh:nn:ss.zzz", fs.LongTimeFormat);
  EXPECT_EQ("hh:nn:ss", fs.ShortTimeFormat);
  EXPECT_EQ("", root->Getcheck_string(ECheckValue::cv_nothing));
  EXPECT_EQ(utf8_of(0x26A0), root->Getcheck_string(ECheckValue::cv_warning));
  EXPECT_EQ(K::LK_GROUP, root->Getlog_type());
  EXPECT_EQ(0, root->Getcontext_dictionary()->GetCount());

  // The setter clamps to 0..16: -3 is stored as 0, 40 as 16, and 7 stays. Loading a body does not
  // clamp, as the next test shows.
  const std::pair<int32_t, int32_t> indents[] = {{-3, 0}, {40, 16}, {7, 7}};
  for (const auto& [set, stored] : indents) {
    root->Setgroup_indent(set);
    EXPECT_EQ(stored, root->Getgroup_indent()) << set;
  }
  // A root has its own copy of the glyphs, so replacing one must leave the shared table, and with
  // it other roots, unchanged.
  root->Setcheck_string(ECheckValue::cv_warning, "!");
  EXPECT_EQ(utf8_of(0x26A0), log_check_glyphs()[static_cast<size_t>(ECheckValue::cv_warning)]);

  // The first event makes the session start line.
  root->new_event(K::LK_INFO);
  const std::string start = root->getchild(0)->Gettext();
  // Only the file name is expected in the line. For a name without a slash find_last_of gives
  // npos, and npos + 1 wraps to 0, which keeps the whole name.
  const std::string module = log_module_name().substr(log_module_name().find_last_of('/') + 1);
  EXPECT_EQ(0u, start.find(module + ":" + std::to_string(log_process_id()) + " Log session start "));
}

TEST(LogRoot, BodyRestoresIndentAndGlyphs) {
  auto root = new_log_root();
  root->Setgroup_indent(2);
  root->Setcheck_string(ECheckValue::cv_eye, "<eye>");
  root->Setcheck_string(ECheckValue::cv_nothing, "-");
  TLogFormatSettings fs;
  fs.LongDateFormat = "yy";
  root->Setformat_settings(fs);
  testing::TFramed frame(*root);
  ASSERT_TRUE(frame.ok);
  ILogRootPtr loaded;
  ILogGroupPtr not_a_group;
  // The frame carries the root's type, so the loader for plain groups must refuse it although a
  // root is a group.
  EXPECT_FALSE(TLogGroup::Load(frame.header, &frame.blob, not_a_group));
  ASSERT_TRUE(TLogRoot::Load(frame.header, &frame.blob, loaded));
  EXPECT_EQ(2, loaded->Getgroup_indent());
  for (int i = 0; i < kCheckValueCount; ++i) {
    const auto v = static_cast<ECheckValue>(i);
    EXPECT_EQ(root->Getcheck_string(v), loaded->Getcheck_string(v)) << i;
  }
  EXPECT_EQ(root->Getuid(), loaded->Getuid());
  EXPECT_EQ("yyyy-mm-dd", loaded->Getformat_settings().LongDateFormat);  // not stored

  // A stored indentation is taken as it is; unknown glyph indexes are dropped.
  TMemoryStream body;
  // The qualified call writes only the group's part of the body. The root's own part follows by
  // hand: the indentation, the number of glyphs, then an index and a string for each.
  std::dynamic_pointer_cast<TLogGroup>(new_log_root())->TLogGroup::save_inner(body);
  body.write_ebml(int64_t{20});
  body.write_ebml(uint64_t{2});
  body.write_ebml(uint64_t{48});
  // Index 48 lies outside the glyph table, but its string must still be read, or the pair after it
  // (19, the warning sign) would be read from the wrong place.
  body.write_ebml_str("dropped");
  body.write_ebml(uint64_t{19});
  body.write_ebml_str("W");
  body.SetPosition(0);
  auto odd = TLogRoot::Create();
  odd->load_inner(body);
  EXPECT_EQ(20, odd->Getgroup_indent());
  EXPECT_EQ("W", odd->Getcheck_string(ECheckValue::cv_warning));
  // A glyph the body does not mention keeps its default.
  EXPECT_EQ(log_check_glyphs()[1], odd->Getcheck_string(ECheckValue::cv_black_square));
}

TEST(LogRoot, JsonIsTheGroupsForm) {
  auto root = new_log_root();
  root->Setfooter("bye");
  json o = json::object();
  root->save_to_json(o, true);  // no "ToDo": the application log can be saved
  ASSERT_TRUE(o.contains("TLogRoot"));
  EXPECT_EQ("root", o["TLogRoot"]["group_id"]);
  EXPECT_EQ("[LK_DEBUG]", o["TLogRoot"]["discard"]);
  auto copy = new_log_root();
  json m = o["TLogRoot"];
  // Log type 5 is the ordinal of LK_ERROR, which the child loaded below must report.
  m["events"] = json::array({json{{"class", "TLogEvent"}, {"log_type", 5}}});
  copy->load_from_json(m);
  EXPECT_EQ("bye", copy->Getfooter());
  EXPECT_EQ(root->Getuid(), copy->Getuid());
  EXPECT_EQ(K::LK_ERROR, copy->getchild(0)->Getlog_type());
}

TEST(LogDispatch, RegisteredDispatchersSeeCommitsInOrder) {
  std::vector<std::string> files;
  // Holds only while no dispatcher is registered, so a test that leaves one behind would break
  // this one.
  EXPECT_FALSE(log_used_filelist(files));
  EXPECT_TRUE(files.empty());

  auto recorder = std::make_shared<testing::TRecordingDispatcher>();
  recorder->files = {"/tmp/a.log"};
  log_dispatcher_register(recorder);
  log_dispatcher_register(recorder);  // once
  log_dispatcher_register(nullptr);

  auto root = new_log_root();
  auto g = root->new_group("g");
  auto e = g->new_event(K::LK_INFO);
  e->AddLogText("x");
  // The result counts the dispatchers that took the event. This direct call does not use up the
  // event's own commit, which still brings the fourth offer below.
  EXPECT_EQ(1, log_dispatch_event(e));
  g->commit();
  e->commit();
  ILogContextPtr context;
  root->Getcontext_dictionary()->find(std::string("announced"), context, true);
  EXPECT_EQ(0, log_dispatch_context(context));  // answered false

  const auto offers = recorder->offers();
  ASSERT_EQ(4u, offers.size());  // root header, the direct dispatch, the group, the event
  EXPECT_EQ(K::LK_DECORATION, offers[0].event->Getlog_type());
  EXPECT_EQ(e, offers[1].event);
  EXPECT_EQ(g, offers[2].event);
  EXPECT_TRUE(offers[2].as_group);
  EXPECT_EQ(e, offers[3].event);
  EXPECT_TRUE(log_used_filelist(files));
  EXPECT_EQ((std::vector<std::string>{"/tmp/a.log"}), files);

  log_dispatchers_shutdown();
  ASSERT_EQ(1u, recorder->shutdowns.size());
  EXPECT_EQ(std::make_pair(true, false), recorder->shutdowns[0]);
  // Commits after the shutdown must reach nobody; the recorder lives on through this test's
  // pointer, so its unchanged count of 4 can be checked.
  e->commit();
  EXPECT_EQ(0, log_dispatch_event(e));
  EXPECT_EQ(4u, recorder->offers().size());
  log_dispatchers_shutdown();  // nothing registered: nothing happens
  EXPECT_EQ(1u, recorder->shutdowns.size());
}

TEST(LogGlobals, RootAndCategoriesAreMadeOnFirstUse) {
  ASSERT_TRUE(log_root());
  EXPECT_EQ(log_root(), log_root());
  ASSERT_TRUE(log_category_dictionary());
  EXPECT_EQ(35u, log_placeholder_tokens().size());
  EXPECT_EQ("{index}", log_placeholder_tokens().front());
  EXPECT_EQ("{text_indent}", log_placeholder_tokens()[24]);
  EXPECT_EQ("{chrono_percent}", log_placeholder_tokens().back());
  EXPECT_FALSE(log_module_name().empty());
  EXPECT_GT(log_process_id(), 0);
}

TEST(LogGlobals, DoneStopsTheRootAndReleasesBoth) {
  // In a child: the globals of this process stay.
  const int code = testing::wait_child(testing::fork_child([] {
    // A failed expectation in the child would not reach the parent's test result, so each check
    // returns its own exit code and 0 means success.
    testing::TRecordingScope scope;
    // Keeps the root alive past log_objects_done(), so that its emptied child list can still be
    // looked at.
    const ILogRootPtr root = log_root();
    root->new_event(Tlog_kind::LK_INFO)->commit();
    log_objects_done();
    if (log_root() || log_category_dictionary()) return 1;
    if (root->Getchild_count() != 0) return 2;
    const auto offers = scope.dispatcher->offers();
    if (offers.empty() || offers.back().text.find("Log session stop after") == std::string::npos) return 3;
    log_objects_done();  // once only
    // After the release the root is not made again on demand, unlike on first use.
    return log_root() ? 4 : 0;
  }));
  EXPECT_EQ(0, code);
}

// ---------------------------------------------------------------------------

TEST(LogContext, ListsAndFingerprint) {
  auto a = new_log_context();
  auto b = new_log_context();
  EXPECT_NE(a->Getuid(), b->Getuid());
  int x = 0;
  EXPECT_TRUE(a->add_opaque(&x));
  EXPECT_FALSE(a->add_opaque(&x));
  EXPECT_TRUE(a->find_opaque(&x));
  for (const auto& c : {a, b}) {
    c->Setname("n");
    c->Setprefix("p");
    c->Setcategory("c");
  }
  // The names are equal by now, so only the opaque pointer tells the two apart. Once b has it too
  // the hashes agree although the uids differ: the uid is not part of the fingerprint.
  EXPECT_NE(a->state_hash(), b->state_hash());
  b->add_opaque(&x);
  EXPECT_EQ(a->state_hash(), b->state_hash());

  // An empty thread list admits the caller; from the first entry on, only listed threads are
  // admitted.
  EXPECT_TRUE(a->allowed_thread());
  EXPECT_TRUE(a->add_thread(static_cast<uint32_t>(log_current_thread_id())));
  EXPECT_TRUE(a->allowed_thread());
  bool elsewhere = true;
  // The join comes before the result is read, so the two threads never touch the variable at once.
  std::thread([&] { elsewhere = a->allowed_thread(); }).join();
  EXPECT_FALSE(elsewhere);
  a->clear();
  EXPECT_TRUE(a->allowed_thread());
  EXPECT_EQ("n", a->Getname());
}

TEST(LogContext, DictionaryFindOrAdd) {
  auto contexts = new_log_context_dictionary();
  ILogContextPtr made;
  // False means the name was not there before, even though a context was made and handed back. The
  // name is passed as std::string because a bare literal also converts to const void*, the type
  // the lookup by opaque takes.
  EXPECT_FALSE(contexts->find(std::string("job"), made, true));
  ASSERT_TRUE(made);
  ILogContextPtr again;
  EXPECT_TRUE(contexts->find(std::string("job"), again, true));
  EXPECT_EQ(made, again);
  // An empty name is never added, and the output is reset to null rather than left at the earlier
  // context.
  EXPECT_FALSE(contexts->find(std::string(""), again, true));
  EXPECT_EQ(nullptr, again);

  auto twin = new_log_context();
  twin->Setname("job");
  // Looked up by content, not by identity: the twin equals the stored "job" and is not added. Its
  // changed prefix makes it a new entry further down.
  EXPECT_TRUE(contexts->find(twin, true));  // the same content is there
  EXPECT_EQ(1, contexts->GetCount());
  twin->Setprefix("other");
  EXPECT_FALSE(contexts->find(twin, true));
  EXPECT_EQ(2, contexts->GetCount());
  EXPECT_TRUE(contexts->find(twin->Getuid(), again));
  EXPECT_EQ(twin, again);
  int x = 0;
  // Added after the twin entered the dictionary, so the lookup by opaque must see later changes to
  // a stored context.
  twin->add_opaque(&x);
  EXPECT_TRUE(contexts->find(static_cast<const void*>(&x), again));
  EXPECT_EQ(twin, again);
  EXPECT_TRUE(contexts->Delete(twin));
  EXPECT_FALSE(contexts->Delete(twin));

  // Eight threads asking for one new name make one context.
  auto many = new_log_context_dictionary();
  std::vector<ILogContextPtr> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector sized beforehand, so the results need no
  // lock; i is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { many->find(std::string("same"), got[i], true); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, many->GetCount());
  for (const auto& c : got) EXPECT_EQ(got[0], c);
}

TEST(LogContext, BodiesAndJson) {
  auto c = new_log_context();
  c->Setname("name");
  c->Setprefix("[p] ");
  c->Setcategory("cat");
  // The value needs five bytes, so storing only four would lose the leading 0x11 and change the
  // fingerprint.
  c->add_opaque(reinterpret_cast<const void*>(uintptr_t{0x1122334455}));
  c->add_thread(77);
  testing::TFramed frame(*c);
  ASSERT_TRUE(frame.ok);
  ILogContextPtr loaded;
  ASSERT_TRUE(TLogContext::Load(frame.header, &frame.blob, loaded));
  EXPECT_EQ(c->Getuid(), loaded->Getuid());
  EXPECT_EQ(c->state_hash(), loaded->state_hash());

  // Opaques stored with 4 bytes each; a pointer size beyond 8 and counts
  // beyond the bytes left are refused.
  const auto body = [](uint8_t pointer_size, uint64_t opaques, std::string_view rest) {
    auto m = std::make_unique<TMemoryStream>();
    m->write_ebml(int64_t{5});
    m->write_ebml_str("");
    m->write_ebml_str("n");
    m->write_ebml_str("");
    m->write8(pointer_size);
    m->write_ebml(opaques);
    m->check_write(rest.data(), static_cast<int64_t>(rest.size()));
    m->SetPosition(0);
    return m;
  };
  // Four bytes, lowest first, give 0x12345678; the closing 0x80 is an EBML zero, the count of
  // threads.
  auto four = body(4, 1, std::string("\x78\x56\x34\x12\x80", 5));
  auto narrow = std::make_shared<TLogContext>();
  narrow->load_inner(*four);
  EXPECT_TRUE(narrow->find_opaque(reinterpret_cast<const void*>(uintptr_t{0x12345678})));
  EXPECT_THROW(std::make_shared<TLogContext>()->load_inner(*body(9, 0, std::string("\x80", 1))), EReadError);
  // A million opaques of 8 bytes would need 8,000,000 bytes where one is left, so the count itself
  // must be refused.
  EXPECT_THROW(std::make_shared<TLogContext>()->load_inner(*body(8, 1000000, "x")), EReadError);
  EXPECT_THROW(std::make_shared<TLogContext>()->load_inner(*body(8, 0, "\x81")), EReadError);  // a thread id missing

  json o = json::object();
  c->save_to_json(o, false);
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  // ordered_json keeps insertion order, so this pins the order in which the members are written as
  // well as their names.
  EXPECT_EQ((std::vector<std::string>{"category", "name", "prefix", "uid", "opaques", "threads"}), keys);
  auto from_json = new_log_context();
  from_json->load_from_json(o);
  EXPECT_EQ(c->Getuid(), from_json->Getuid());
  EXPECT_EQ(c->state_hash(), from_json->state_hash());

  auto dictionary = new_log_context_dictionary();
  dictionary->add(c);
  json d = json::object();
  dictionary->save_to_json(d);
  ASSERT_TRUE(d["TLogContextDictionary"].is_array());
  auto copy = new_log_context_dictionary();
  copy->load_from_json(d);
  ILogContextPtr found;
  EXPECT_TRUE(copy->find(c->Getuid(), found));
  EXPECT_EQ("name", found->Getname());
  // Loading adds to what the dictionary already holds instead of replacing it, hence the clash on
  // a second load.
  EXPECT_THROW(copy->load_from_json(d), ELogEngineException);  // the same uid twice
}

TEST(LogCategory, DictionaryAndForms) {
  auto categories = new_log_category_dictionary();
  auto e1 = TLogEvent::CreateEmpty();
  auto e2 = TLogEvent::CreateEmpty();
  ILogCategoryPtr cat;
  // The two names are the old and the new category; equal ones mean no change and answer false. An
  // empty old name adds the event, an empty new one takes it out.
  EXPECT_FALSE(categories->update_event(e1, "x", "x", cat));
  EXPECT_TRUE(categories->update_event(e1, "", "codec", cat));
  ASSERT_TRUE(cat);
  // The uid follows from the name: each character is XORed in, then the hash is multiplied twice,
  // modulo 2^32. For 'c' (0x63) the first step turns 0x811C9DC5 into 0x811C9DA6.
  uint32_t fnv = 0x811C9DC5u;
  for (char c : std::string("codec")) fnv = ((fnv ^ static_cast<uint8_t>(c)) * 0x01000193u) * 0x01000193u;
  EXPECT_EQ(fnv, cat->Getuid());
  EXPECT_EQ(cat, categories->add_category("codec", 5));  // the existing one; the id is ignored
  EXPECT_EQ(5u, categories->add_category("other", 5)->Getuid());
  categories->add_event("codec", e2);
  EXPECT_EQ((std::vector<ILogEventPtr>{e1, e2}), categories->Getevents("codec"));
  EXPECT_TRUE(categories->update_event(e1, "codec", "", cat));
  EXPECT_EQ(nullptr, cat);
  EXPECT_EQ((std::vector<ILogEventPtr>{e2}), categories->Getevents("codec"));
  // A null event empties the category, but the category itself stays, which is why the copy below
  // counts 2.
  EXPECT_TRUE(categories->remove_event("codec", nullptr));
  EXPECT_TRUE(categories->Getevents("codec").empty());
  EXPECT_TRUE(categories->Getevents("unknown").empty());
  EXPECT_FALSE(categories->remove_event("", e1));
  ILogCategoryPtr by_uid;
  EXPECT_TRUE(categories->find(uint32_t{5}, by_uid));
  EXPECT_EQ("other", by_uid->Getname());

  json d = json::object();
  categories->save_to_json(d);
  auto copy = new_log_category_dictionary();
  copy->load_from_json(d);
  EXPECT_EQ(2, copy->Getcount());
  EXPECT_THROW(copy->load_from_json(d), ELogEngineException);

  TMemoryStream s;
  by_uid->save_to_stream(s, false);
  s.SetPosition(0);
  // Load takes the header apart from the stream, so one is set up by hand with the category's type
  // id.
  TBinLogHeader header;
  header.init(kTypeId_TLogCategory);
  ILogCategoryPtr loaded;
  ASSERT_TRUE(TLogCategory::Load(header, &s, loaded));
  EXPECT_EQ(5u, loaded->Getuid());
  EXPECT_EQ("other", loaded->Getname());
}

}  // namespace
}  // namespace zuv
