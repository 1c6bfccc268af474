/*
 * Checks the store that holds the original texts: its indexes by id and by text, its JSON form,
 * the merging of scanned source texts, its change notices and the translated items it hands out.
 * Each test makes its own store, so no state passes from one to the next. Originals enter by
 * TryAdd, by a loaded document or by add_source_original, and the lookups and counts are then
 * compared with what went in.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_translation.h"
#include "core/files/stream.h"

namespace zuv {
namespace {

// Sets neither flags nor an id, so two results with the same text cannot be told apart by these; a
// test that needs that calls set_id itself.
IOriginalItemPtr original_of(const std::string& text) {
  auto original = TOriginalItem::Create();
  original->set_as_string(text);
  return original;
}

TJson fixture(const std::string& name) {
  std::ifstream in(std::string(PELLORA_TEST_DATA_DIR) + "/translations/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return TJson::parse(text.str());
}

TEST(OriginalsStore, AddsEachOriginalOnceAndIndexesIt) {
  auto store = new_naked_original_provider();
  auto list = TOriginalItem::Create();
  list->set_flags(flag_bit(tf_array));
  list->set_as_string("a\nb\nc");
  EXPECT_TRUE(store->TryAdd(list));
  EXPECT_FALSE(store->TryAdd(list));
  // The count is of lines, not of originals: the single array original "a\nb\nc" adds 3.
  EXPECT_EQ(store->strings_count(), 3);
  IOriginalItemPtr found;
  EXPECT_TRUE(store->ByID(list->id(), found));
  EXPECT_TRUE(store->ByString("a\nb\nc", found));
  EXPECT_THROW(store->ByArray({"a"}, found), EAssertionFailed);
}

TEST(OriginalsStore, OrphansLeaveTheIndexes) {
  auto store = new_naked_original_provider();
  auto first = original_of("Same");
  // This reference is what keeps the first original from being an orphan; the second and third get
  // none.
  first->add_reference(TOriginalReference::CreateFromSourceCode("Same", "u.cpp", 1, 1, 0), false);
  auto second = TOriginalItem::Create();
  second->set_as_string("Same");
  // The id of its own lets a second original with the same text be added beside the first.
  second->set_id("other.same");
  auto third = original_of("Alone");
  for (const auto& o : {first, second, third}) ASSERT_TRUE(store->TryAdd(o));
  IOriginalItemPtr found;
  ASSERT_TRUE(store->ByString("Same", found));
  EXPECT_EQ(found, second);  // the one added last

  // With false the orphans are counted and left in place, so the size is still 3; with true the
  // same two are also removed.
  EXPECT_EQ(store->count_orphan(false), 2);
  EXPECT_EQ(store->original_items().size(), 3u);
  EXPECT_EQ(store->count_orphan(true), 2);
  EXPECT_EQ(store->original_items(), (std::vector<IOriginalItemPtr>{first}));
  EXPECT_FALSE(store->ByString("Same", found));  // the index held the removed one
  EXPECT_TRUE(store->ByID(first->id(), found));
  EXPECT_EQ(store->strings_count(), 1);
}

TEST(OriginalsStore, LoadsTheOriginalsDocument) {
  auto store = new_naked_original_provider();
  const TJson document = fixture("originals.json");
  EXPECT_EQ(store->load_originals_json(&document), 4);
  EXPECT_EQ(store->strings_count(), 4);
  EXPECT_EQ(store->reference_count(), 3);
  TJson saved = TJson::object();
  EXPECT_EQ(store->save_originals_json(&saved), 4);
  EXPECT_EQ(saved["originals"][0]["id"], "d3d2e617335f08df83599665eef8a418");

  const TJson without = TJson::parse(R"({"other":1})");
  // A document without "originals" is a valid empty one: the answer is 0 and the earlier content
  // is gone. A null document also empties the store but answers -1, so the store is filled again
  // in between to make that visible.
  EXPECT_EQ(store->load_originals_json(&without), 0);
  EXPECT_EQ(store->strings_count(), 0);
  EXPECT_EQ(store->load_originals_json(&document), 4);
  EXPECT_EQ(store->load_originals_json(nullptr), -1);
  EXPECT_TRUE(store->original_items().empty());

  // The bare 7 stops the load. "a" was added before it and stays, and "b" is never reached, which
  // leaves one original.
  const TJson broken = TJson::parse(R"({"originals":[{"text":["a"]}, 7, {"text":["b"]}]})");
  EXPECT_THROW(store->load_originals_json(&broken), ETranslationError);
  EXPECT_EQ(store->original_items().size(), 1u);  // what came before stays
}

TEST(OriginalsStore, ScannedOriginalsShareTheirText) {
  auto store = new_naked_original_provider();
  const TCapturedEntity capture{"Quit", 0, 0, 3, 9};
  // Taken before the call, so the comparison holds even if the clock moves on to the next second
  // meanwhile. Passing -1 as the revision makes the store use the current time.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  auto added = store->add_source_original(capture, {}, "a/unit.cpp", -1);
  EXPECT_GE(added->internal_references()[0]->revision(), before);
  const TCapturedEntity again{"Quit", 0, 0, 8, 1};
  // The same text gives back the item already stored, which now carries one reference for each
  // place it was found.
  EXPECT_EQ(store->add_source_original(again, {}, "b.cpp", 2), added);
  EXPECT_EQ(added->reference_count(), 2);

  const TCapturedEntity conflicting{"Leave", 0, 0, 4, 2};
  // "Exit" claims the id first. "Leave" then asks for the same id with another text, and the error
  // names the file and position of the later one, 4:2.
  store->add_source_original(TCapturedEntity{"Exit", 0, 0, 1, 1}, {"id=app.exit"}, "c.cpp", 1);
  try {
    store->add_source_original(conflicting, {"id=app.exit"}, "d.cpp", 1);
    FAIL();
  } catch (const ETranslationError& e) {
    EXPECT_STREQ(e.what(), "Conflicting ID \"app.exit\" in d.cpp (4:2)");
  }
}

// Counts the notices before an apply and keeps the changed flag of those after it, in order. With
// abort set it raises EAbort, but only after counting the call.
class RecordingClient : public ITranslationChangeNotificationClient {
public:
  void before_apply(const std::shared_ptr<ITranslationInternal>&, const std::shared_ptr<ITranslationInternal>&) override {
    ++before;
    if (abort) throw EAbort();
  }
  void after_apply(const std::shared_ptr<ITranslationInternal>&, bool c) override { changed.push_back(c); }
  int before = 0;
  bool abort = false;
  std::vector<bool> changed;
};

TEST(OriginalsStore, NoticesGoToEveryClientUntilOneAborts) {
  auto store = new_naked_original_provider();
  auto first = std::make_shared<RecordingClient>();
  auto second = std::make_shared<RecordingClient>();
  store->RegisterChangeNotification(first);
  // Registering a client twice must not double its notices: two applies below leave two flags, not
  // four.
  store->RegisterChangeNotification(first);
  store->RegisterChangeNotification(second);
  auto translation = new_translation_object(store, nullptr, txsrc_local_file);
  store->DoAfterApply(translation);
  store->DoAfterApply(translation);
  // The first apply brings in a new translation and reports true; applying the same one again
  // reports false.
  EXPECT_EQ(first->changed, (std::vector<bool>{true, false}));
  EXPECT_EQ(second->changed, (std::vector<bool>{true, false}));

  first->abort = true;
  // The EAbort ends the round without reaching the caller, and the second client, registered
  // later, is not asked.
  EXPECT_NO_THROW(store->DoBeforeApply(translation));
  EXPECT_EQ(first->before, 1);
  EXPECT_EQ(second->before, 0);
  // Null removes all clients at once, so the count of the first stays at 1.
  store->UnregisterChangeNotification(nullptr);
  store->DoBeforeApply(translation);
  EXPECT_EQ(first->before, 1);
}

TEST(OriginalsStore, TranslationsGiveOneItemPerOriginal) {
  auto store = new_naked_original_provider();
  for (const char* text : {"A", "B", "C"}) store->TryAdd(original_of(text));
  // With true only items already attached to their originals are returned, and there are none yet.
  // The call with false creates the missing ones for the applied translation, in the order of the
  // originals.
  EXPECT_TRUE(store->translations(true).empty());
  auto translation = new_translation_object(store, nullptr, txsrc_local_file);
  store->DoAfterApply(translation);
  const auto items = store->translations(false);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]->translation(), translation);
  EXPECT_EQ(store->translations(true).size(), 3u);  // now attached
  store->clear();
  EXPECT_TRUE(store->original_items().empty());
}

}  // namespace
}  // namespace zuv
