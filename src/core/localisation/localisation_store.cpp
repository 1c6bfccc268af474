/*
 * Keeps the program's original strings in memory: one list, an index by ID, an index by exact text
 * and a string count, which change together under one lock. Originals enter from JSON or from
 * captured source entities, in both cases through TryAdd. Queries use the indexes or a copy of the
 * list, so longer work on the originals can run unlocked. DoBeforeApply and DoAfterApply frame the
 * applying of a translation: both tell the registered clients, and the second records the active
 * translation. Component work is passed on to a localiser that is held weakly, and yields an empty
 * or false result once that is gone.
 */
#include <algorithm>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_json.h"
#include "core/files/stream.h"

namespace zuv {

using namespace localisation_json;

namespace {

// The originals store. One lock guards the list, the indexes and the rest:
// the GUI thread adds originals while the parser's loading thread looks
// them up; originals are called under it, never the other way round, and
// the notices go out after it is released.
class TNakedOriginalProvider final : public INakedOriginalProvider {
public:
  explicit TNakedOriginalProvider(std::shared_ptr<IComponentLocaliser> localiser)
      : FComponentLocaliser(std::move(localiser)) {}
  ~TNakedOriginalProvider() override {
    // Breaks the links between originals and their translated items.
    for (const IOriginalItemPtr& original : FAll) original->attach_translation(nullptr);
  }

  // --- forwarding to the component localiser
  std::string build_originals_qpath() override {
    // The strong pointer from localiser() keeps the object alive during the call, and FSync is
    // already released by then, so the localiser may call back into the store.
    auto l = localiser();
    return l ? l->build_originals_qpath() : "";
  }
  bool save_originals(std::string_view fqpath) override {
    auto l = localiser();
    return l && l->save_originals(fqpath);
  }
  bool localise_control(QObject* component) override {
    auto l = localiser();
    return l && l->localise_control(component);
  }
  void start_apply_translation(const std::shared_ptr<ITranslationInternal>& translation) override {
    if (auto l = localiser()) l->start_apply_translation(translation);
  }
  void crawl_comps(QObject* component, bool reconnect_only, std::string_view file_path) override {
    if (auto l = localiser()) l->crawl_comps(component, reconnect_only, file_path);
  }
  void crawl_styles(std::string_view path_prefix, QObject* style, bool reconnect_only,
                    std::string_view file_path) override {
    if (auto l = localiser()) l->crawl_styles(path_prefix, style, reconnect_only, file_path);
  }
  void begin_crawl(const std::shared_ptr<IComponentCrawlClient>& client) override {
    if (auto l = localiser()) l->begin_crawl(client);
  }
  void end_crawl() override {
    if (auto l = localiser()) l->end_crawl();
  }

  // --- the store
  int32_t strings_count() override { return get_locked(FSync, Fstrings_count); }
  int32_t reference_count() override {
    std::shared_lock g(FSync);
    int32_t n = 0;
    for (const auto& o : FAll) n += o->reference_count();
    return n;
  }
  std::string lookup_folder() override { return get_locked(FSync, FLookup_folder); }
  void set_lookup_folder(std::string_view value) override { set_locked(FSync, FLookup_folder, value); }

  // The store is emptied before the argument is checked, so a null object also clears it and
  // returns -1, while a document without the list returns 0. Only accepted originals are counted;
  // an element that gives no original adds nothing.
  int32_t load_originals_json(const TJson* object) override {
    clear();
    if (!object) return -1;
    int32_t added = 0;
    const TJson* list = get_array(*object, "originals");
    if (!list) return 0;
    SetCapacity(static_cast<int32_t>(list->size()));
    for (const TJson& element : *list)
      if (TryAdd(TOriginalItem::CreateFromJSON(&element))) ++added;
    return added;
  }
  int32_t save_originals_json(TJson* object) override {
    if (!object) return -1;
    TJson list = TJson::array();
    for (const IOriginalItemPtr& o : original_items()) list.push_back(o->build_json(true));
    const auto n = static_cast<int32_t>(list.size());
    (*object)["originals"] = std::move(list);
    return n;
  }

  // The content hash is tried as an ID first, and a hit just adds a reference to the known
  // original. Otherwise a new original is built. If its custom ID is already taken, the texts
  // decide: equal text adds a reference to the existing original, different text throws. Capturing
  // one text twice under one custom ID therefore leaves a single original.
  IOriginalItemPtr add_source_original(const TCapturedEntity& capture, const std::vector<std::string>& annotations,
                                       std::string_view unit_name, int64_t revision) override {
    // A negative revision means that none was given, and the current time takes its place.
    if (revision < 0) revision = static_cast<int64_t>(std::time(nullptr));
    IOriginalItemPtr found;
    if (ByID(capture.content_MD5(), found)) {
      found->AddReferenceFromCapture(capture, annotations, unit_name, revision);
      return found;
    }
    IOriginalItemPtr original = TOriginalItem::CreateFromCapture(capture, annotations, unit_name, revision);
    if (original->custom_id() && ByID(original->id(), found)) {
      if (found->as_string() != original->as_string())
        throw ETranslationError(zuv::format("Conflicting ID \"%s\" in %s (%d:%d)", found->id(), unit_name,
                                            capture.line, capture.col));
      found->AddReferenceFromCapture(capture, annotations, unit_name, revision);
      return found;
    }
    if (!TryAdd(original))
      throw ETranslationError(zuv::format("Unable to add original with ID \"%s\" in %s (%d:%d)", original->id(),
                                          unit_name, capture.line, capture.col));
    return original;
  }

  // Refuses null and an object that is already in the list. A different object with an equal ID or
  // text is accepted, and the index entry then points to the one added last. ID, text and count
  // are read before the lock, so these calls into the original stay out of the exclusive section.
  bool TryAdd(const IOriginalItemPtr& original) override {
    if (!original) return false;
    const std::string id = original->id();
    const std::string text = original->as_string();
    const int32_t strings = original->string_count();
    std::unique_lock g(FSync);
    for (const auto& o : FAll)
      if (o == original) return false;
    FAll.push_back(original);
    Fstrings_count += strings;
    FByID[id] = original;
    FByText[text] = original;
    return true;
  }
  bool TryRemoveReference(const IOriginalReferencePtr& ref) override {
    for (const IOriginalItemPtr& o : original_items())
      if (o->remove_reference(ref)) return true;
    return false;
  }
  // The list is swapped out under the lock and the items are detached after it, so originals are
  // not called while FSync is held exclusively. The lookup folder, the clients and the localiser
  // stay as they are.
  void clear() override {
    std::vector<IOriginalItemPtr> all;
    {
      std::unique_lock g(FSync);
      all.swap(FAll);
      FByID.clear();
      FByText.clear();
      Fstrings_count = 0;
      Factive_translation.reset();
    }
    for (const auto& o : all) o->attach_translation(nullptr);
  }
  void clear_instances() override {
    for (const auto& o : original_items()) o->clear_component_instances();
  }
  void clear_control_localiser() override {
    std::unique_lock g(FSync);
    FComponentLocaliser.reset();
  }
  // Counts the originals without references and, if asked, drops them. With five originals of
  // which two are orphans the result is 2 either way; the list then holds three with remove set
  // and still all five without it. The order of those that stay is unchanged.
  int32_t count_orphan(bool remove) override {
    std::unique_lock g(FSync);
    int32_t count = 0;
    std::vector<IOriginalItemPtr> kept;
    for (const IOriginalItemPtr& o : FAll) {
      if (o->reference_count() != 0) {
        kept.push_back(o);
        continue;
      }
      ++count;
      if (!remove) {
        kept.push_back(o);
        continue;
      }
      // The list, both indexes and the count must shrink together, with the same keys and the same
      // string count that TryAdd used.
      erase_index(FByID, o->id(), o);
      erase_index(FByText, o->as_string(), o);
      Fstrings_count -= o->string_count();
    }
    FAll.swap(kept);
    return count;
  }
  // The match is exact, and on a miss the caller's pointer is left untouched.
  bool ByID(std::string_view id, IOriginalItemPtr& original) override {
    std::shared_lock g(FSync);
    return lookup(FByID, id, original);
  }
  bool ByString(std::string_view text, IOriginalItemPtr& original) override {
    std::shared_lock g(FSync);
    return lookup(FByText, text, original);
  }
  bool ByArray(const std::vector<std::string>&, IOriginalItemPtr&) override {
    ZUV_ASSERT(false, "ToDo");
    return false;
  }
  std::vector<IOriginalItemPtr> original_items() override { return get_locked(FSync, FAll); }
  // With attached_only, originals without an available item are skipped. Without it each original
  // yields one entry, in list order, which the assertion at the end checks.
  std::vector<ITranslatedItemPtr> translations(bool attached_only) override {
    std::shared_ptr<ITranslationInternal> active;
    {
      // The lock ends with this block because original_items() takes FSync again, and one thread
      // must not lock a std::shared_mutex twice.
      std::shared_lock g(FSync);
      active = Factive_translation.lock();
    }
    const std::vector<IOriginalItemPtr> all = original_items();
    std::vector<ITranslatedItemPtr> items;
    for (const IOriginalItemPtr& o : all) {
      ITranslatedItemPtr item;
      if (o->tx_avail(item))
        items.push_back(item);
      else if (!attached_only)
        items.push_back(o->translation_for(active));
    }
    if (!attached_only) ZUV_ASSERT(items.size() == all.size(), "Translated items do not match the originals");
    return items;
  }
  // Zero and negative counts are ignored; a negative one would turn into a huge size in the casts
  // below.
  void SetCapacity(int32_t count) override {
    if (count <= 0) return;
    std::unique_lock g(FSync);
    FAll.reserve(static_cast<size_t>(count));
    FByID.reserve(static_cast<size_t>(count));
    FByText.reserve(static_cast<size_t>(count));
  }

  // Clients get the translation active so far and the coming one. The old one stays recorded until
  // DoAfterApply, so this call has to come first.
  void DoBeforeApply(const std::shared_ptr<ITranslationInternal>& translation) override {
    std::shared_ptr<ITranslationInternal> active;
    {
      std::shared_lock g(FSync);
      active = Factive_translation.lock();
    }
    notify([&](ITranslationChangeNotificationClient& c) { c.before_apply(active, translation); });
  }
  void DoAfterApply(const std::shared_ptr<ITranslationInternal>& translation) override {
    bool changed;
    {
      std::unique_lock g(FSync);
      // Applying the same translation again gives false. A previous translation that no longer
      // exists locks to null and so counts as a change.
      changed = Factive_translation.lock() != translation;
      Factive_translation = translation;
    }
    notify([&](ITranslationChangeNotificationClient& c) { c.after_apply(translation, changed); });
  }
  // A client is listed once however often it registers, and the store shares ownership of it until
  // it is unregistered.
  void RegisterChangeNotification(const std::shared_ptr<ITranslationChangeNotificationClient>& client) override {
    if (!client) return;
    std::unique_lock g(FSync);
    for (const auto& c : FOnChange)
      if (c == client) return;
    FOnChange.push_back(client);
  }
  // A null client removes all registrations, not just one.
  void UnregisterChangeNotification(const std::shared_ptr<ITranslationChangeNotificationClient>& client) override {
    std::unique_lock g(FSync);
    if (!client) {
      FOnChange.clear();
      return;
    }
    const auto it = std::find(FOnChange.begin(), FOnChange.end(), client);
    if (it != FOnChange.end()) FOnChange.erase(it);
  }

private:
  using TIndex = std::unordered_map<std::string, IOriginalItemPtr>;

  static bool lookup(const TIndex& index, std::string_view key, IOriginalItemPtr& original) {
    const auto it = index.find(std::string(key));
    if (it == index.end()) return false;
    original = it->second;
    return true;
  }
  // The entry goes only if it still points to this original; another original with the same key
  // may have taken it over in TryAdd.
  static void erase_index(TIndex& index, const std::string& key, const IOriginalItemPtr& original) {
    const auto it = index.find(key);
    if (it != index.end() && it->second == original) index.erase(it);
  }

  std::shared_ptr<IComponentLocaliser> localiser() {
    std::shared_lock g(FSync);
    return FComponentLocaliser.lock();
  }

  // The localiser first (when it takes notices), then the clients in order;
  // an abort ends the round quietly.
  template <class F>
  void notify(F&& tell) {
    // The receivers are copied so that they can register or unregister from inside a notice
    // without a deadlock. A client removed during the round can therefore still get that notice.
    // Exceptions other than EAbort reach the caller.
    std::vector<std::shared_ptr<ITranslationChangeNotificationClient>> receivers;
    {
      std::shared_lock g(FSync);
      if (auto c = std::dynamic_pointer_cast<ITranslationChangeNotificationClient>(FComponentLocaliser.lock()))
        receivers.push_back(c);
      receivers.insert(receivers.end(), FOnChange.begin(), FOnChange.end());
    }
    try {
      for (const auto& r : receivers) tell(*r);
    } catch (const EAbort&) {
    }
  }

  std::shared_mutex FSync;
  std::vector<IOriginalItemPtr> FAll;
  // Sum of string_count() as read when each listed original was added; it changes only together
  // with FAll.
  int32_t Fstrings_count = 0;
  TIndex FByID;
  TIndex FByText;
  // Held weakly, so the store does not keep a translation alive; an expired one reads as no active
  // translation.
  std::weak_ptr<ITranslationInternal> Factive_translation;
  std::string FLookup_folder;
  std::vector<std::shared_ptr<ITranslationChangeNotificationClient>> FOnChange;
  // The engine owns the store, not the other way round.
  std::weak_ptr<IComponentLocaliser> FComponentLocaliser;
};

}  // namespace

// The store does not own the localiser, so the caller has to keep it alive for as long as the
// forwarding calls should have an effect.
std::shared_ptr<INakedOriginalProvider> new_naked_original_provider(std::shared_ptr<IComponentLocaliser> localiser) {
  return std::make_shared<TNakedOriginalProvider>(std::move(localiser));
}

}  // namespace zuv
