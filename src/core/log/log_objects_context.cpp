// Log contexts and categories, with their dictionaries.
#include <algorithm>
#include <mutex>

#include "core/text/guarded_fields.h"
#include "core/log/log_objects_classes.h"
#include "core/files/stream.h"

namespace zuv {

namespace {

using json = nlohmann::ordered_json;

// Widens the uid through uint32_t, so the signed value handed to the stream stays non-negative:
// 0xFFFFFFFF is written as 4294967295, not -1.
void put_signed_uid(TStream& S, uint32_t uid) { S.write_ebml(static_cast<int64_t>(uid)); }

}  // namespace

// ---------------------------------------------------------------------------
// Contexts.

std::string TLogContext::Getcategory() { return get_locked(FMrew, Fcategory); }
std::string TLogContext::Getname() { return get_locked(FMrew, Fname); }
std::string TLogContext::Getprefix() { return get_locked(FMrew, Fprefix); }
void TLogContext::Setcategory(const std::string& value) { set_locked(FMrew, Fcategory, value); }
void TLogContext::Setname(const std::string& value) { set_locked(FMrew, Fname, value); }
void TLogContext::Setprefix(const std::string& value) { set_locked(FMrew, Fprefix, value); }

// Digest of the content, used by TLogContextDictionary::find to recognise an equal context held in
// another object. The uid is left out, so two contexts with the same strings and lists match
// although their uids differ. The order of the lists counts: threads 1, 2 and threads 2, 1 feed
// different byte sequences.
int32_t TLogContext::state_hash() {
  std::shared_lock lock(FMrew);
  TLogFnv1a h;
  h.add_utf16le(Fcategory);
  h.add_utf16le(Fname);
  h.add_utf16le(Fprefix);
  for (uint64_t opaque : Fopaques) {
    uint8_t bytes[8];
    // Shifting takes the low byte first whatever the byte order of the host, so the digest does
    // not depend on the platform.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(opaque >> (8 * i));
    h.add_bytes(bytes, 8);
  }
  for (uint32_t id : FthreadIds) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(id >> (8 * i));
    h.add_bytes(bytes, 4);
  }
  return static_cast<int32_t>(h.hash);
}

// The pointer is kept as a plain number and gives no ownership of what it points to. Lookup and
// insertion share one write lock, so two threads adding the same value cannot both append it; the
// second gets false.
bool TLogContext::add_opaque(const void* opaque) {
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(opaque));
  std::unique_lock lock(FMrew);
  if (std::find(Fopaques.begin(), Fopaques.end(), value) != Fopaques.end()) return false;
  Fopaques.push_back(value);
  return true;
}

bool TLogContext::add_thread(uint32_t thread_id) {
  std::unique_lock lock(FMrew);
  if (std::find(FthreadIds.begin(), FthreadIds.end(), thread_id) != FthreadIds.end()) return false;
  FthreadIds.push_back(thread_id);
  return true;
}

// Empties the two lists but keeps category, name, prefix and uid. With no thread ids left,
// allowed_thread accepts every thread again.
void TLogContext::clear() {
  std::unique_lock lock(FMrew);
  Fopaques.clear();
  FthreadIds.clear();
}

bool TLogContext::find_opaque(const void* opaque) {
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(opaque));
  std::shared_lock lock(FMrew);
  return std::find(Fopaques.begin(), Fopaques.end(), value) != Fopaques.end();
}

bool TLogContext::find_thread_id(uint32_t thread_id) {
  std::shared_lock lock(FMrew);
  return std::find(FthreadIds.begin(), FthreadIds.end(), thread_id) != FthreadIds.end();
}

// An empty thread list means no restriction, so the answer is true without asking for the current
// thread id.
bool TLogContext::allowed_thread() {
  {
    // The block ends this lock before find_thread_id takes FMrew itself. Holding it across that
    // call would lock the same mutex twice on one thread, which can deadlock when a writer is
    // waiting.
    std::shared_lock lock(FMrew);
    if (FthreadIds.empty()) return true;
  }
  return find_thread_id(static_cast<uint32_t>(log_current_thread_id()));
}

// With embed_classname the fields go into a nested object under "TLogContext"; without it they are
// put straight into O, beside whatever O already holds. load_from_json looks for its keys directly
// in the object it is given, so it takes the flat form or the nested object itself.
void TLogContext::save_to_json(json& O, bool embed_classname) {
  json inner = json::object();
  json& target = embed_classname ? inner : O;
  {
    std::shared_lock lock(FMrew);
    target["category"] = Fcategory;
    target["name"] = Fname;
    target["prefix"] = Fprefix;
    target["uid"] = NMuid.load();
    target["opaques"] = Fopaques;
    target["threads"] = FthreadIds;
  }
  if (embed_classname) O["TLogContext"] = std::move(inner);
}

// The two lists are built in locals before the lock is taken, then moved in. Array entries that
// are not integers are skipped rather than rejected, and the old lists are replaced, not merged.
void TLogContext::load_from_json(const json& O) {
  std::vector<uint64_t> opaques;
  if (const json* a = log_json_array(O, "opaques"))
    for (const json& v : *a)
      if (v.is_number_integer()) opaques.push_back(v.get<uint64_t>());
  std::vector<uint32_t> threads;
  // Thread ids are cut to their low 32 bits: 4294967297 in the input becomes 1.
  if (const json* a = log_json_array(O, "threads"))
    for (const json& v : *a)
      if (v.is_number_integer()) threads.push_back(static_cast<uint32_t>(v.get<uint64_t>()));
  std::unique_lock lock(FMrew);
  NMuid.store(static_cast<uint32_t>(log_json_uint(O, "uid")));
  Fcategory = log_json_string(O, "category");
  Fname = log_json_string(O, "name");
  Fprefix = log_json_string(O, "prefix");
  Fopaques = std::move(opaques);
  FthreadIds = std::move(threads);
}

// The order of the fields is the format: load_inner reads them back in this same sequence, so a
// change here needs the matching change there. The shared lock spans all the writes, which keeps
// the strings and both lists from the same moment.
void TLogContext::save_inner(TStream& S) {
  std::shared_lock lock(FMrew);
  put_signed_uid(S, NMuid.load());
  S.write_ebml_str(Fcategory);
  S.write_ebml_str(Fname);
  S.write_ebml_str(Fprefix);
  // Width in bytes of each opaque that follows; load_inner reads it as pointer_size.
  S.check_write8(8);
  S.write_ebml(static_cast<uint64_t>(Fopaques.size()));
  for (uint64_t opaque : Fopaques) S.check_write64_be(opaque);
  S.write_ebml(static_cast<uint64_t>(FthreadIds.size()));
  for (uint32_t id : FthreadIds) S.check_write32_be(id);
}

// Everything is read into locals first and the members are assigned at the end under the write
// lock. An exception on the way, such as the one for a bad pointer size, therefore leaves the
// context as it was, and the lock is not held during stream reads.
void TLogContext::load_inner(TStream& S) {
  uint32_t uid = 0;
  S.read_ebml(uid);
  std::string category, name, prefix;
  S.read_ebml_str(category);
  S.read_ebml_str(name);
  S.read_ebml_str(prefix);
  const uint8_t pointer_size = S.read8();
  // Each opaque is gathered in an 8-byte buffer, so widths 1 to 8 are accepted. The size byte has
  // already been consumed when the message is built, hence Position() - 1 to give its own offset.
  if (pointer_size == 0 || pointer_size > 8)
    throw EReadError("Damaged log context: pointer size " + std::to_string(pointer_size) + " at offset " +
                     std::to_string(S.Position() - 1));
  uint64_t count = 0;
  S.read_ebml(count);
  // The count comes from the stream, so it is checked against the element width before it decides
  // how much memory the vector takes.
  log_check_count(S, count, pointer_size);
  std::vector<uint64_t> opaques(static_cast<size_t>(count));
  for (uint64_t& opaque : opaques) {
    uint8_t bytes[8] = {};
    S.check_read(bytes, pointer_size);
    opaque = 0;
    for (int i = 0; i < pointer_size; ++i) opaque |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  }
  S.read_ebml(count);
  log_check_count(S, count, 4);
  std::vector<uint32_t> threads(static_cast<size_t>(count));
  for (uint32_t& id : threads) id = S.read32_be();
  std::unique_lock lock(FMrew);
  NMuid.store(uid);
  Fcategory = std::move(category);
  Fname = std::move(name);
  Fprefix = std::move(prefix);
  Fopaques = std::move(opaques);
  FthreadIds = std::move(threads);
}

void TLogContext::save_to_stream(TStream& S, bool write_header) {
  log_save_object(*this, S, write_header, kTypeId_TLogContext, "TLogContext");
}

// Uses the same type id as save_to_stream, and the lambda supplies the empty context for the
// loader to work with.
bool TLogContext::Load(const TBinLogHeader& header, TStream* src, ILogContextPtr& inst) {
  return log_load_object(header, src, kTypeId_TLogContext, inst, [] { return std::make_shared<TLogContext>(); });
}

ILogContextPtr new_log_context() { return std::make_shared<TLogContext>(); }

// ---------------------------------------------------------------------------
// The context dictionary: searches run over a snapshot taken under the lock
// and ask the contexts outside it; an insertion looks again under the write
// lock, so that two threads adding the same name make one context.

int32_t TLogContextDictionary::GetCount() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FDict.size());
}

// Copies the shared pointers, so the contexts stay alive for the caller even if another thread
// removes them from the dictionary meanwhile. The order is that of an unordered map and should not
// be relied on.
std::vector<ILogContextPtr> TLogContextDictionary::GetToArray() {
  std::shared_lock lock(FMrew);
  std::vector<ILogContextPtr> result;
  result.reserve(FDict.size());
  for (const auto& entry : FDict) result.push_back(entry.second);
  return result;
}

// The uid is the key. If it is already taken, emplace leaves the existing entry in place and the
// result is false, even when item is a different object.
bool TLogContextDictionary::add(const ILogContextPtr& item) {
  if (!item) return false;
  const uint32_t uid = item->Getuid();
  std::unique_lock lock(FMrew);
  return FDict.emplace(uid, item).second;
}

// Removes by uid, not by identity: the entry that goes may be another object carrying the same uid
// as item.
bool TLogContextDictionary::Delete(const ILogContextPtr& item) {
  if (!item) return false;
  const uint32_t uid = item->Getuid();
  // Declared before the lock so that it is destroyed after the lock is released. If this was the
  // last reference, the context's destructor runs outside the dictionary lock.
  ILogContextPtr removed;
  std::unique_lock lock(FMrew);
  const auto it = FDict.find(uid);
  if (it == FDict.end()) return false;
  removed = std::move(it->second);
  FDict.erase(it);
  return true;
}

void TLogContextDictionary::clear() {
  // Receives the whole map and, being declared before the lock, frees the contexts once the lock
  // has gone.
  std::unordered_map<uint32_t, ILogContextPtr> dropped;
  std::unique_lock lock(FMrew);
  dropped.swap(FDict);
}

bool TLogContextDictionary::find(const void* opaque, ILogContextPtr& context) {
  context.reset();
  if (!opaque) return false;
  for (const ILogContextPtr& c : GetToArray()) {
    if (c->find_opaque(opaque)) {
      context = c;
      return true;
    }
  }
  return false;
}

// True means the name existed. When the context is created here the result is false yet context is
// set, so callers passing or_add must look at context, not at the result, to know whether they
// have one. An empty name gives false and null even with or_add.
bool TLogContextDictionary::find(const std::string& name, ILogContextPtr& context, bool or_add) {
  context.reset();
  if (name.empty()) return false;
  const auto named = [&name](const std::vector<ILogContextPtr>& list) -> ILogContextPtr {
    for (const ILogContextPtr& c : list)
      if (c->Getname() == name) return c;
    return nullptr;
  };
  context = named(GetToArray());
  if (context) return true;
  if (!or_add) return false;
  bool created = false;
  {
    std::unique_lock lock(FMrew);
    // The list is gathered by hand because GetToArray would lock FMrew again while this thread
    // holds it for writing. Getname then takes each context's own lock inside the dictionary lock,
    // so code holding a context's lock must not go on to lock the dictionary.
    std::vector<ILogContextPtr> all;
    all.reserve(FDict.size());
    for (const auto& entry : FDict) all.push_back(entry.second);
    context = named(all);
    if (!context) {
      auto fresh = std::make_shared<TLogContext>();
      fresh->Setname(name);
      FDict.emplace(fresh->Getuid(), fresh);
      context = fresh;
      created = true;
    }
  }
  // Announced after the block has released the dictionary lock, and just by the thread that made
  // the context.
  if (created) log_dispatch_context(context);
  return !created;
}

// Matches the same object or an equal state_hash, so a context with another uid but the same
// content counts as present. The result tells whether it was there before: it is false when or_add
// has just added it.
bool TLogContextDictionary::find(const ILogContextPtr& context, bool or_add) {
  if (!context) return false;
  const int32_t hash = context->state_hash();
  for (const ILogContextPtr& c : GetToArray())
    if (c == context || c->state_hash() == hash) return true;
  if (or_add) add(context);
  return false;
}

bool TLogContextDictionary::find(uint32_t aid, ILogContextPtr& context) {
  std::shared_lock lock(FMrew);
  const auto it = FDict.find(aid);
  context = it == FDict.end() ? nullptr : it->second;
  return context != nullptr;
}

void TLogContextDictionary::save_to_json(json& O) {
  json list = json::array();
  for (const ILogContextPtr& c : GetToArray()) {
    json item = json::object();
    // The flat form is needed, since load_from_json passes each array item directly to the
    // context's loader.
    c->save_to_json(item, false);
    list.push_back(std::move(item));
  }
  O["TLogContextDictionary"] = std::move(list);
}

// Adds to what the dictionary already holds; nothing is cleared first. A uid clash with an earlier
// item or an existing entry throws, and the items added up to then remain. Without the array the
// call changes nothing.
void TLogContextDictionary::load_from_json(const json& O) {
  const json* list = log_json_array(O, "TLogContextDictionary");
  if (!list) return;
  for (const json& item : *list) {
    auto c = std::make_shared<TLogContext>();
    c->load_from_json(item);
    if (!add(c))
      throw ELogEngineException(c, zuv::format("TLogContextDictionary: duplicate context uid %u", c->Getuid()));
  }
}

std::shared_ptr<ILogContextDictionary> new_log_context_dictionary() {
  return std::make_shared<TLogContextDictionary>();
}

// ---------------------------------------------------------------------------
// Categories.

namespace {
uint32_t name_hash(const std::string& name) {
  TLogFnv1a h;
  h.add_utf16le(name);
  return h.hash;
}
}  // namespace

// Derives the uid from the name, so equal names give equal uids in separate objects. The
// constructor taking a uid is used where the number is set by the caller.
TLogCategory::TLogCategory(const std::string& aName) : NMuid(name_hash(aName)), Fname(aName) {}

uint32_t TLogCategory::Getuid() { return get_locked(FMrew, NMuid); }

std::string TLogCategory::Getname() { return get_locked(FMrew, Fname); }

// Returns a copy of the list, so callers can walk it while other threads add or remove events.
std::vector<ILogEventPtr> TLogCategory::Getevents() { return get_locked(FMrew, FEvents); }

// The caller must hold FMrew, shared or exclusive; add and remove call it under their write lock,
// where indexof would lock a second time. The scan runs from the end, and testing i before
// decrementing makes an empty list yield -1 without the unsigned index wrapping into use.
int32_t TLogCategory::locked_indexof(const ILogEventPtr& event) {
  for (size_t i = FEvents.size(); i-- > 0;)
    if (log_same_object(FEvents[i], event)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TLogCategory::indexof(const ILogEventPtr& event) {
  std::shared_lock lock(FMrew);
  return locked_indexof(event);
}

bool TLogCategory::add(const ILogEventPtr& event) {
  if (!event) return false;
  std::unique_lock lock(FMrew);
  if (locked_indexof(event) >= 0) return false;
  FEvents.push_back(event);
  return true;
}

bool TLogCategory::remove(const ILogEventPtr& event) {
  // Outlives the lock declared below it, so a last reference to the event is dropped outside the
  // lock.
  ILogEventPtr removed;
  std::unique_lock lock(FMrew);
  const int32_t i = locked_indexof(event);
  if (i < 0) return false;
  removed = std::move(FEvents[static_cast<size_t>(i)]);
  FEvents.erase(FEvents.begin() + i);
  return true;
}

void TLogCategory::clear() {
  std::vector<ILogEventPtr> dropped;
  std::unique_lock lock(FMrew);
  dropped.swap(FEvents);
}

// Writes uid and name; the events are not part of the saved state, and load_from_json leaves the
// current event list untouched.
void TLogCategory::save_to_json(json& O, bool embed_classname) {
  json inner = json::object();
  json& target = embed_classname ? inner : O;
  {
    std::shared_lock lock(FMrew);
    target["uid"] = NMuid;
    target["name"] = Fname;
  }
  if (embed_classname) O["TLogCategory"] = std::move(inner);
}

void TLogCategory::load_from_json(const json& O) {
  std::unique_lock lock(FMrew);
  // The stored uid is taken as it is and not recomputed from the name, which preserves uids chosen
  // by the caller.
  NMuid = static_cast<uint32_t>(log_json_uint(O, "uid"));
  Fname = log_json_string(O, "name");
}

void TLogCategory::save_inner(TStream& S) {
  std::shared_lock lock(FMrew);
  put_signed_uid(S, NMuid);
  S.write_ebml_str(Fname);
}

// Reads both fields before locking, in the order save_inner writes them, so members change
// together and not until the reads are done.
void TLogCategory::load_inner(TStream& S) {
  uint32_t uid = 0;
  S.read_ebml(uid);
  std::string name;
  S.read_ebml_str(name);
  std::unique_lock lock(FMrew);
  NMuid = uid;
  Fname = std::move(name);
}

void TLogCategory::save_to_stream(TStream& S, bool write_header) {
  log_save_object(*this, S, write_header, kTypeId_TLogCategory, "TLogCategory");
}

bool TLogCategory::Load(const TBinLogHeader& header, TStream* src, ILogCategoryPtr& inst) {
  return log_load_object(header, src, kTypeId_TLogCategory, inst, [] { return std::make_shared<TLogCategory>(); });
}

ILogCategoryPtr new_log_category(const std::string& name) { return std::make_shared<TLogCategory>(name); }
ILogCategoryPtr new_log_category(const std::string& name, uint32_t uid) {
  return std::make_shared<TLogCategory>(name, uid);
}

// ---------------------------------------------------------------------------
// The category dictionary.

int32_t TLogCategoryDictionary::Getcount() {
  std::shared_lock lock(FMrew);
  return static_cast<int32_t>(FCategories.size());
}

// An unknown or empty name gives an empty list, and the lookup does not create the category.
std::vector<ILogEventPtr> TLogCategoryDictionary::Getevents(const std::string& category_name) {
  ILogCategoryPtr category;
  return find(category_name, category, false) ? category->Getevents() : std::vector<ILogEventPtr>();
}

std::vector<ILogCategoryPtr> TLogCategoryDictionary::GetToArray() {
  std::shared_lock lock(FMrew);
  std::vector<ILogCategoryPtr> result;
  result.reserve(FCategories.size());
  for (const auto& entry : FCategories) result.push_back(entry.second);
  return result;
}

std::vector<std::string> TLogCategoryDictionary::GetToStringArray() {
  std::shared_lock lock(FMrew);
  std::vector<std::string> result;
  result.reserve(FCategories.size());
  for (const auto& entry : FCategories) result.push_back(entry.first);
  return result;
}

// The result of find can be ignored: for a non-empty name with or_add it sets c whether the
// category was found or made. The category is returned even if the event was null or already
// listed.
ILogCategoryPtr TLogCategoryDictionary::add_event(const std::string& category, const ILogEventPtr& event) {
  if (category.empty()) return nullptr;
  ILogCategoryPtr c;
  find(category, c, true);
  c->add(event);
  return c;
}

// A null event means every event of the category. The result says that the category exists, not
// that the event was in it, and an emptied category stays in the dictionary.
bool TLogCategoryDictionary::remove_event(const std::string& category, const ILogEventPtr& event) {
  ILogCategoryPtr c;
  if (category.empty() || !find(category, c, false)) return false;
  if (event)
    c->remove(event);
  else
    c->clear();
  return true;
}

// Moves an event between categories; an empty name stands for no category on that side. Moving
// from "net" to "" removes the event from "net" and returns true with cat null. True means the
// names differ, even if old_cat was not found. The map is searched directly because find would
// lock FMrew again.
bool TLogCategoryDictionary::update_event(const ILogEventPtr& event, const std::string& old_cat,
                                          const std::string& new_cat, ILogCategoryPtr& cat) {
  cat.reset();
  if (old_cat == new_cat) return false;
  std::unique_lock lock(FMrew);  // held for the whole move, the announcement included
  if (!old_cat.empty()) {
    if (auto it = FCategories.find(old_cat); it != FCategories.end()) it->second->remove(event);
  }
  if (!new_cat.empty()) {
    if (auto it = FCategories.find(new_cat); it != FCategories.end()) {
      it->second->add(event);
      cat = it->second;
    } else {
      cat = std::make_shared<TLogCategory>(new_cat);
      FCategories.emplace(new_cat, cat);
      cat->add(event);
      // Whatever runs synchronously inside this call must not take this dictionary's FMrew, which
      // is still held for writing.
      log_dispatch_category(cat);
    }
  }
  return true;
}

// An existing category is returned unchanged, so aID counts just for a new one. Asking for a known
// name with uid 7 gives back the category with the uid it already had.
ILogCategoryPtr TLogCategoryDictionary::add_category(const std::string& name, uint32_t aID) {
  std::unique_lock lock(FMrew);
  auto [it, inserted] = FCategories.try_emplace(name);
  if (inserted) it->second = std::make_shared<TLogCategory>(name, aID);
  return it->second;
}

void TLogCategoryDictionary::clear() {
  std::unordered_map<std::string, ILogCategoryPtr> dropped;
  std::unique_lock lock(FMrew);
  dropped.swap(FCategories);
}

// Known names are served under a shared lock. That lock must end before the write lock is taken,
// as it cannot be upgraded, and another thread may insert the name in between; try_emplace settles
// this by keeping the entry it finds. The result is then true, while a category created here gives
// false with category set.
bool TLogCategoryDictionary::find(const std::string& name, ILogCategoryPtr& category, bool or_add) {
  category.reset();
  if (name.empty()) return false;
  {
    std::shared_lock lock(FMrew);
    if (auto it = FCategories.find(name); it != FCategories.end()) {
      category = it->second;
      return true;
    }
  }
  if (!or_add) return false;
  std::unique_lock lock(FMrew);
  auto [it, inserted] = FCategories.try_emplace(name);
  if (inserted) it->second = std::make_shared<TLogCategory>(name);
  category = it->second;
  return !inserted;
}

// The map is keyed by name, so a uid needs a linear walk over a snapshot. If several categories
// share the uid, the one met first is returned.
bool TLogCategoryDictionary::find(uint32_t aid, ILogCategoryPtr& category) {
  category.reset();
  for (const ILogCategoryPtr& c : GetToArray()) {
    if (c->Getuid() == aid) {
      category = c;
      return true;
    }
  }
  return false;
}

void TLogCategoryDictionary::save_to_json(json& O) {
  json list = json::array();
  for (const ILogCategoryPtr& c : GetToArray()) {
    json item = json::object();
    c->save_to_json(item, false);
    list.push_back(std::move(item));
  }
  O["TLogCategoryDictionary"] = std::move(list);
}

void TLogCategoryDictionary::load_from_json(const json& O) {
  const json* list = log_json_array(O, "TLogCategoryDictionary");
  if (!list) return;
  for (const json& item : *list) {
    auto c = std::make_shared<TLogCategory>();
    c->load_from_json(item);
    const std::string name = c->Getname();
    // Taken per item, after the category is filled in, so parsing happens outside the lock. A name
    // already present throws, and the categories inserted before it stay.
    std::unique_lock lock(FMrew);
    if (!FCategories.emplace(name, c).second)
      throw ELogEngineException(c, "TLogCategoryDictionary: duplicate category \"" + name + "\"");
  }
}

std::shared_ptr<IlogCategoryDictionary> new_log_category_dictionary() {
  return std::make_shared<TLogCategoryDictionary>();
}

}  // namespace zuv
