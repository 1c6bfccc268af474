/*
 * Holds one translation of the program's texts: its language, revision, statistics and file
 * locations, and the loading, saving and applying of its items. A translation starts empty, gains
 * its language and other header data in a first stage, and counts as loaded once at least one item
 * has found its original; the input may be a local file or an online answer. The texts themselves
 * hang on the originals of a store, which this code asks by text or ID. Applying walks over those
 * originals between two notices to the store's clients. The free functions at the end build the
 * JSON text and check names and addresses.
 */
#include "core/localisation/localisation_translation.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/text/format.h"
#include "core/files/format_args.h"
#include "core/text/guarded_fields.h"
#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_json.h"
#include "core/localisation/localisation_parser.h"
#include "core/network/network_json_request.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/caught.h"

namespace zuv {

using namespace localisation_json;

namespace {

// Takes the place of the language code in file names while no locale is set, so a soft name "Tool"
// gives "Tool_0000_meta.json".
constexpr const char* kNoLocaleCode = "0000";

TDateTime now_datetime() { return unix_time_to_datetime(static_cast<int64_t>(std::time(nullptr)), true); }

// An empty folder stays empty, which lets the callers tell an unset folder and choose their own
// fallback.
std::string resolved_folder(std::string_view folder) {
  return folder.empty() ? std::string() : TPath::ResolveEnvVarReferences(folder, true);
}

// Reads "infos" pair by pair (a last element without partner is ignored).
void read_infos(const TJson& object, std::map<std::string, std::string>& infos) {
  // Keys already in the map are overwritten and others stay. With the list a, 1, b only a=1 is
  // stored, as the loop stops where i + 1 reaches the size.
  const std::vector<std::string> list = get_strings(object, "infos");
  for (size_t i = 0; i + 1 < list.size(); i += 2) infos[list[i]] = list[i + 1];
}

// A document without a usable value gets a plain newline, so the line break read here is not
// empty.
std::string read_line_break(const TJson& object) {
  const std::string lb = get_string(object, "lb");
  return lb.empty() ? std::string("\n") : lb;
}

// The state decides what a load does: txs_empty accepts header data, txs_meta accepts items, and
// txs_loaded accepts neither in load_json. Objects have to be owned by a shared_ptr, as both
// factories below ensure, because shared_from_this() throws otherwise.
class TTranslation final : public ITranslationInternal,
                           public ITranslator,
                           public std::enable_shared_from_this<TTranslation> {
public:
  TTranslation(std::shared_ptr<INakedOriginalProvider> store, std::shared_ptr<ILocale> locale,
               ETranslationSource source)
      : FOriginalsProvider(std::move(store)), Flocale(std::move(locale)), Fsource(source) {}

  // --- ITranslation
  TDateTime translation_date() override { return get_locked(Flock, Ftranslation_date); }
  std::map<std::string, std::string>& informations() override { return Finformations; }
  bool is_valid() override { return true; }
  int64_t revision() override { return get_locked(Flock, Frevision); }
  std::shared_ptr<ILocale> locale() override { return get_locked(Flock, Flocale); }
  std::string line_break() override { return get_locked(Flock, Fline_break); }
  std::string soft_name() override { return get_locked(Flock, Fsoft_name); }
  TTranslationStats stats() override { return internal_stats(); }
  void set_line_break(std::string_view value) override { set_locked(Flock, Fline_break, value); }
  void set_channel(std::string_view value) override { set_locked(Flock, Fchannel, value); }
  std::string channel() override { return get_locked(Flock, Fchannel); }
  bool is_public() override { return is_public_channel(channel()); }
  std::string getdata_string(EInternationalData kind) override {
    auto l = locale();
    return l ? l->data_string(kind) : "";
  }
  ETranslationSource source() override { return Fsource; }
  // Text comes before ID, so a string that is the text of one original and the ID of another
  // resolves to the text.
  bool FindOriginal(std::string_view text, IOriginalItemPtr& original) override {
    auto store = provider();
    if (text.empty() || !store) return false;
    return store->ByString(text, original) || store->ByID(text, original);
  }
  // Either save throws on failure, so a data file that cannot be written leaves the new meta file
  // in place. Without a lookup folder both files go to the current folder and the returned string
  // is empty.
  std::string SaveToDirectory() override {
    const std::string folder = TargetDirectory();
    SaveMetaFile(folder);
    SaveDataFile(folder, false);
    return folder;
  }
  std::string TargetDirectory() override {
    auto store = provider();
    return store ? resolved_folder(store->lookup_folder()) : "";
  }
  // Fills the gaps from the database: items that are already available are skipped without a
  // callback, and for the others the callback learns whether a text was found. A filled item takes
  // over the revision of its original. The result is the number of filled items, -1 without a
  // database and 0 without a store.
  int32_t UpdateFromDB(const std::shared_ptr<ILocaliserDBInterface>& database,
                       const TUpdateFromDBCallback& callback) override {
    if (!database) return -1;
    auto store = provider();
    if (!store) return 0;
    int32_t updated = 0;
    for (const ITranslatedItemPtr& item : store->translations(false)) {
      if (item->availability() == translation_available) continue;
      IOriginalItemPtr original = item->original();
      bool done = false;
      if (original) {
        const std::string text = original->as_string();
        std::string translated;
        if (database->lookup(text, locale(), TOriginalItem::AnalyseFlags(text, original->flags()), translated)) {
          item->set_text(translated);
          item->set_revision(original->revision());
          ++updated;
          done = true;
        }
      }
      if (callback) callback(item, done);
    }
    return updated;
  }
  // Takes a file whose revision is equal to or newer than the present one. Errors are logged and
  // turned into false, so no exception leaves this method, unlike load_file.
  bool LoadFromFile(std::string_view file, int64_t revision) override {
    try {
      {
        std::lock_guard g(Flock);
        if (revision < Frevision) return false;
        // load_json reads items only in txs_meta; left at txs_loaded, the new file's items would
        // be passed over.
        if (Fstate == txs_loaded) Fstate = txs_meta;
        Frevision = revision;
      }
      // This points both paths to the default names in the lookup folder. load_file fills only
      // empty paths, so they do not move to the file given here.
      SaveMetaFile(TargetDirectory());
      const ETranslationState reached = load_file(file);
      return reached == txs_meta || reached == txs_loaded;
    } catch (...) {
      log_caught("TTranslation: loading the translation file");
      return false;
    }
  }
  // From the empty state the meta file has to be read first, since it brings the language and the
  // state that the items need. Errors from load_file pass through to the caller.
  bool load_data(bool online) override {
    switch (state()) {
      case txs_empty: {
        const ETranslationState reached = load_file(meta_file_path());
        if (reached == txs_empty) return false;
        return load_file(data_file_path()) == txs_loaded;
      }
      case txs_meta: return load_file(data_file_path()) == txs_loaded;
      case txs_loaded:
        if (!online) return true;
        if (!channel().empty()) return load_online(locale(), soft_name(), channel());
        return load_file(data_file_path()) == txs_loaded;
    }
    return false;
  }
  // The order matters: clients hear of the change while the old translation is still the recorded
  // one, then the originals are applied, and the statistics are stored before the closing notice
  // so that its receivers read the new counts. If an original throws, the store keeps its previous
  // active translation. An EAbort from a client ends only the round of notices, not the applying.
  void Apply() override {
    auto store = provider();
    if (!store) return;
    auto self = shared_from_this();
    store->DoBeforeApply(self);
    set_translator(self);
    TTranslationStats stats;
    for (const IOriginalItemPtr& original : store->original_items()) original->apply_translation(stats);
    set_stats(stats);
    store->DoAfterApply(self);
  }
  void Start_Apply() override {
    if (auto store = provider()) store->start_apply_translation(shared_from_this());
  }
  void clear_data() override { detach_all(); }
  bool CheckPublicTranslationPresenceInLocal() override {
    const std::string folder = TargetDirectory();
    return TPath::FileExists(TPath::Combine(folder, default_name("_meta.json"))) &&
           TPath::FileExists(TPath::Combine(folder, default_name("_data.json")));
  }

  // --- ITranslationInternal
  TTranslationStats internal_stats() override { return get_locked(Flock, FStats); }
  void set_stats(const TTranslationStats& value) override { set_locked(Flock, FStats, value); }
  // The lock must end before default_path(), which locks Flock again through provider() and
  // default_name().
  std::string data_file_path() override {
    {
      std::lock_guard g(Flock);
      if (!Fdata_file_path.empty()) return Fdata_file_path;
    }
    return default_path("_data.json");
  }
  std::string meta_file_path() override {
    {
      std::lock_guard g(Flock);
      if (!Fmeta_file_path.empty()) return Fmeta_file_path;
    }
    return default_path("_meta.json");
  }
  bool FindOriginalByID(std::string_view id, IOriginalItemPtr& original) override {
    auto store = provider();
    return store && store->ByID(id, original);
  }
  bool FindOriginalByText(std::string_view text, IOriginalItemPtr& original) override {
    auto store = provider();
    return store && store->ByString(text, original);
  }
  // Starts over: clear() wipes the old data first, then the new language and name are set, and
  // each original gets a fresh item of this translation. The state stays txs_empty. Without a
  // store only the fields are set.
  void Init(const std::shared_ptr<ILocale>& locale, std::string_view soft_name) override {
    clear();
    {
      std::lock_guard g(Flock);
      Fsoft_name = soft_name;
      Flocale = locale;
      Ftranslation_date = 0;
      Frevision = 0;
    }
    auto store = provider();
    if (!store) return;
    auto self = shared_from_this();
    for (const IOriginalItemPtr& original : store->original_items())
      original->attach_translation(new_localised_item(self, original));
  }

  // Throws if the file cannot be read or is not a JSON object; otherwise returns the state that
  // load_json reached. Names and paths that are still empty are then derived from the path.
  ETranslationState load_file(std::string_view path) override {
    std::string text;
    if (!TFile::ReadUTF8StringFile(path, text))
      throw EFOpenError(zuv::format("Cannot open file \"%s\". %s", path, errno_text(errno)), errno);
    TJson document;
    const EJsonRead read = read_file_json_result(std::string(path), text, document);
    // A file nested too deep is set aside and reported, once: nothing is
    // read of it.
    if (read == EJsonRead::jr_too_deep) return txs_empty;
    if (read != EJsonRead::jr_ok || !document.is_object())
      throw ETranslationError(zuv::format("file \"%s\" is not json formatted", path));
    const ETranslationState reached = load_json(document);
    if (reached == txs_meta) {
      if (soft_name().empty()) {
        const std::string file = TPath::ExtractFileName(path);
        // The soft name is what remains of the file name after cutting a fixed length, which fits
        // both endings because "_meta.json" and "_data.json" have ten characters each. With the
        // code en-US, "Tool_en-US_meta.json" has 20 characters, the suffix takes 1 + 5 + 10 = 16,
        // and "Tool" is left.
        const size_t suffix = std::string("_").size() + code().size() + std::string("_data.json").size();
        if (file.size() > suffix) {
          const std::string name = file.substr(0, file.size() - suffix);
          if (safe_file_name_part(name)) {
            std::lock_guard g(Flock);
            Fsoft_name = name;
          }
        }
      }
      // The data file is expected beside the meta file. Its name uses Fsoft_name, so this has to
      // follow the step above.
      const std::string folder = TPath::ExtractDirectory(path, false);
      std::lock_guard g(Flock);
      if (Fmeta_file_path.empty()) Fmeta_file_path = path;
      if (Fdata_file_path.empty()) Fdata_file_path = TPath::Combine(folder, default_name_locked("_data.json"));
    } else if (reached == txs_loaded) {
      // A single file that brought both header and items serves as meta and data file. Paths known
      // from an earlier meta file are kept.
      std::lock_guard g(Flock);
      if (Fmeta_file_path.empty()) Fmeta_file_path = path;
      if (Fdata_file_path.empty()) Fdata_file_path = path;
    }
    return reached;
  }

  // Runs up to two stages in one call: the header while the state is txs_empty, then the items if
  // the state is txs_meta and a store is set. A document with both therefore goes from empty to
  // loaded at once, and without a store it stops at txs_meta.
  ETranslationState load_json(const TJson& object) override {
    if (state() == txs_empty) {
      std::shared_ptr<ILocale> found = locale();
      if (!found) {
        const std::string code = get_string(object, "locale");
        auto intl = international();
        if (!code.empty() && !intl->find_lang(code, found)) {
          // For an unknown code the part before the underscore is searched as a language: "de_XY"
          // falls back to "de". A code that starts with the underscore gets no second search.
          found.reset();
          const size_t sep = code.find('_');
          if (sep != std::string::npos && sep > 0)
            intl->find(code.substr(0, sep), found, set_of<EIntlSearchCriterias>(sc_lang_code));
        }
      }
      // Without a language nothing has been changed yet, and the translation stays empty.
      if (!found) return txs_empty;
      TTranslationStats stats;
      stats.available_count = get_int32(object, "tx_count");
      stats.original_count = get_int32(object, "or_count");
      std::map<std::string, std::string> infos;
      read_infos(object, infos);
      const std::string sname = get_string(object, "sname");
      std::lock_guard g(Flock);
      Flocale = found;
      FStats = stats;
      Ftranslation_date = get_double(object, "date");
      Frevision = get_int(object, "revn");
      Fline_break = read_line_break(object);
      // A name that would lead outside the language folder is refused.
      if (!sname.empty() && safe_file_name_part(sname)) Fsoft_name = sname;
      FFlag_svg = get_string(object, "flag_svg");
      for (auto& [k, v] : infos) Finformations[k] = v;
      Fstate = txs_meta;
    }
    auto store = provider();
    if (state() == txs_meta && store) {
      set_channel(get_string(object, "chan"));
      // The counts from the header are replaced only when the first non-empty list turns up, so a
      // pure meta document keeps its tx_count and or_count.
      bool started = false;
      TTranslationStats stats = internal_stats();
      auto self = shared_from_this();
      bool loaded = false;
      for (const char* name : {"public_tx", "tx"}) {
        const TJson* list = get_array(object, name);
        if (!list || list->empty()) continue;
        if (!started) {
          started = true;
          stats.original_count = store->strings_count();
          stats.available_count = 0;
        }
        for (const TJson& element : *list) {
          ITranslatedItemPtr item = new_localised_item(self, nullptr);
          // The result is added up as a number of strings, and below 1 the item counts as an
          // orphan. Results of 1, 0 and 2 give an available_count of 3 and one orphan.
          const int32_t n = item->load_json(&element);
          if (n < 1) {
            ++stats.orphan_translation;
            item->clear();
          } else {
            stats.available_count += n;
            loaded = true;
          }
        }
      }
      std::lock_guard g(Flock);
      FStats = stats;
      // A document whose items were all orphans leaves the state at txs_meta.
      if (loaded) Fstate = txs_loaded;
    }
    return state();
  }

  // Fetches the translation of the stored channel. The language and name arguments are taken over
  // only in the empty state; later the stored ones apply. A missing channel, language or answer
  // changes no loaded data, and the result then tells whether a translation was already loaded.
  bool load_online(const std::shared_ptr<ILocale>& locale_arg, std::string_view soft_name_arg,
                   std::string_view channel_arg) override {
    if (!locale_arg) {
      std::lock_guard g(Flock);
      Fstate = txs_empty;
      return false;
    }
    if (state() == txs_empty) {
      std::lock_guard g(Flock);
      Flocale = locale_arg;
      if (safe_file_name_part(soft_name_arg)) Fsoft_name = soft_name_arg;
      Fchannel = channel_arg;
    }
    if (channel().empty() || !locale()) return state() == txs_loaded;
    std::shared_ptr<const TJson> answer = get_online_json();
    if (!answer || !answer->is_object()) return state() == txs_loaded;
    if (const TJson* locales = get_object(*answer, "Locales")) {
      // Language and software name are compared before any header field is replaced, so a mismatch
      // throws and leaves the previous data as it was.
      const std::string expected = locale()->language_code();
      const std::string got = get_string(*locales, "lang_code");
      if (got != expected)
        throw ETranslationError(zuv::format(
            "Translation : Language code mismatch: expected: \"%s\" got: \"%s\"", expected, got));
      const std::string expected_name = soft_name();
      const std::string got_name = get_string(*locales, "softname");
      if (got_name != expected_name)
        throw ETranslationError(zuv::format(
            "Translation : Software name mismatch: expected: \"%s\" got: \"%s\"", expected_name, got_name));
    }
    {
      std::map<std::string, std::string> infos;
      read_infos(*answer, infos);
      std::lock_guard g(Flock);
      Fline_break = read_line_break(*answer);
      for (auto& [k, v] : infos) Finformations[k] = v;
      Fstate = txs_meta;
      Ftranslation_date = now_datetime();
      // The revision is built up again from the items: accepted items with revisions 5, 9 and 7
      // give 9. Orphans do not count towards it.
      Frevision = 0;
      FStats = TTranslationStats();
    }
    auto store = provider();
    if (store) {
      set_channel(!channel_arg.empty() ? std::string(channel_arg) : get_string(*answer, "chan"));
      auto self = shared_from_this();
      TTranslationStats stats;
      int64_t revision = 0;
      bool loaded = false;
      if (const TJson* list = get_array(*answer, "tx"))
        for (const TJson& element : *list) {
          ITranslatedItemPtr item = new_localised_item(self, nullptr);
          if (item->load_json(&element) <= 0) {
            ++stats.orphan_translation;
            item->clear();
          } else {
            revision = std::max(revision, item->revision());
            loaded = true;
            ++stats.available_count;
          }
        }
      std::lock_guard g(Flock);
      FStats = stats;
      Frevision = std::max(Frevision, revision);
      if (loaded) Fstate = txs_loaded;
    }
    return state() == txs_loaded;
  }

  // Fields that are empty or zero are left out, except or_count, which is written whenever there
  // is a store. The infos become a flat list of key and value in turn, the form read_infos
  // expects.
  TJson build_meta() override {
    auto store = provider();
    // The store is asked before Flock is taken, so the two objects' locks are not held at the same
    // time.
    const int32_t strings = store ? store->strings_count() : 0;
    std::lock_guard g(Flock);
    TJson o = TJson::object();
    o["zuv_type"] = "translation_meta";
    if (Ftranslation_date != 0) o["date"] = Ftranslation_date;
    if (Frevision != 0) o["revn"] = Frevision;
    if (Flocale) o["locale"] = Flocale->language_code();
    if (!Fline_break.empty()) o["lb"] = Fline_break;
    if (!Fdata_file_path.empty()) o["dp"] = Fdata_file_path;
    if (!Fsoft_name.empty()) o["sname"] = Fsoft_name;
    if (!FFlag_svg.empty()) o["flag_svg"] = FFlag_svg;
    if (FStats.available_count != 0) o["tx_count"] = FStats.available_count;
    if (store) o["or_count"] = strings;
    if (!Finformations.empty()) {
      TJson infos = TJson::array();
      for (const auto& [k, v] : Finformations) {
        infos.push_back(k);
        infos.push_back(v);
      }
      o["infos"] = std::move(infos);
    }
    return o;
  }
  // The type is set after the header, because build_meta() puts its own type there. The store
  // gives an entry for each original, so the file also covers those without an available
  // translation.
  TJson build_data(bool with_meta, bool with_original) override {
    TJson o = with_meta ? build_meta() : TJson::object();
    o["zuv_type"] = "translation_data";
    TJson tx = TJson::array();
    if (auto store = provider())
      for (const ITranslatedItemPtr& item : store->translations(false)) tx.push_back(item->build_json(with_original));
    o["tx"] = std::move(tx);
    o["chan"] = channel();
    return o;
  }
  void SaveMetaFile(std::string_view folder_arg) override {
    const std::string folder = target_folder(folder_arg);
    {
      std::lock_guard g(Flock);
      // Both paths are set before the text is built, since build_meta() writes the data path into
      // the file.
      Fmeta_file_path = TPath::Combine(folder, default_name_locked("_meta.json"));
      Fdata_file_path = TPath::Combine(folder, default_name_locked("_data.json"));
    }
    const std::string path = meta_file_path();
    // The new file replaces the old one whole, or the old one stays.
    const TResult saved = TAtomicFileWriter::try_save(path, translation_json_text(build_meta()));
    if (!saved.ok())
      throw ETranslationError(zuv::format("Unable to update Meta info file: \"%s\" (%s)", path, saved.reason()));
  }
  void SaveDataFile(std::string_view folder_arg, bool with_meta) override {
    const std::string folder = target_folder(folder_arg);
    {
      std::lock_guard g(Flock);
      Fdata_file_path = TPath::Combine(folder, default_name_locked("_data.json"));
    }
    const std::string path = data_file_path();
    // As the meta file: the new file replaces the old one whole, or the old
    // one stays and the caller learns why.
    const TResult saved = TAtomicFileWriter::try_save(path, translation_json_text(build_data(with_meta, false)));
    if (!saved.ok())
      throw ETranslationError(zuv::format("Unable to write the translation file: \"%s\" (%s)", path, saved.reason()));
  }
  // Items already attached to the previous store's originals are not touched. Until a store is
  // set, load_json stops at the header.
  void SetOriginalsProvider(const std::shared_ptr<INakedOriginalProvider>& store) override {
    set_locked(Flock, FOriginalsProvider, store);
  }
  ETranslationState state() override { return get_locked(Flock, Fstate); }

  // --- ITranslator
  std::string local_path() override {
    // Returns the folder as it was set; TargetDirectory() is the one that expands environment
    // variables.
    auto store = provider();
    return store ? store->lookup_folder() : "";
  }
  std::shared_ptr<ILocale> software_locale() override {
    if (auto l = locale()) return l;
    std::shared_ptr<ILocale> english;
    international()->find_lang("en-US", english);
    return english;
  }
  // The text is replaced only when a translation was found; on false it is unchanged.
  bool have_translation(std::string& src) override {
    ITranslatedItemPtr item;
    if (!FindTranslation(src, item)) return false;
    src = item->effective_text();
    return true;
  }
  // The text is formatted in either case, so on false it holds the formatted original, not the
  // pattern passed in.
  bool have_formated_translation(std::string& src, std::span<const TVarRec> params) override {
    ITranslatedItemPtr item;
    const bool found = FindTranslation(src, item);
    // Downloaded formats only meet the checking formatter, which falls back
    // to a placeholder where an argument does not fit.
    src = safe_format(found ? item->effective_text() : src, params);
    return found;
  }

  // The retrieve operation: a translator's own translation. The service's
  // host is that of the registered parser's address (the web services host
  // the program gives it), so the request goes to the same service.
  std::shared_ptr<const TJson> get_online_json() {
    // The result is null without a registered parser, a usable host or a language, and also when
    // the request fails.
    std::shared_ptr<ITranslationParser> parser;
    if (!global_translation_parser(parser)) return nullptr;
    const std::string host = address_origin(parser->update_url());
    auto l = locale();
    if (host.empty() || !l) return nullptr;
    auto request = new_json_request(host + kRetrieveTranslationPath, "post", kTranslationAnswerBound);
    request->PostParams().AddParam("TranslatorID", channel(), vfmt_url);
    request->PostParams().AddParam("Lang", l->language_code(), vfmt_url);
    request->PostParams().AddParam("Softid", soft_name(), vfmt_url);
    request->set_utf8_json(true);
    return request->execute() ? request->JSONObject() : nullptr;
  }

  // The originals are detached before the lock is taken, because detach_all() locks Flock itself.
  // The store and the source remain, so Init can fill the object again.
  void clear() {
    detach_all();
    std::lock_guard g(Flock);
    Finformations.clear();
    Ftranslation_date = 0;
    Frevision = 0;
    FStats = TTranslationStats();
    Flocale.reset();
    Fmeta_file_path.clear();
    Fdata_file_path.clear();
    Fsoft_name.clear();
    Fline_break = "\n";
    Fstate = txs_empty;
  }

private:
  std::shared_ptr<INakedOriginalProvider> provider() {
    std::lock_guard g(Flock);
    return FOriginalsProvider;
  }
  // Acts on all originals of the store, whichever translation their items came from.
  void detach_all() {
    if (auto store = provider())
      for (const IOriginalItemPtr& original : store->original_items()) original->attach_translation(nullptr);
  }
  std::string code() {
    std::lock_guard g(Flock);
    return code_locked();
  }
  // Methods ending in _locked expect the caller to hold Flock; their plain counterparts take it.
  // Mixing them up means either a second lock in the same thread or an unguarded read.
  std::string code_locked() { return Flocale ? Flocale->language_code() : kNoLocaleCode; }
  std::string default_name_locked(std::string_view suffix) { return Fsoft_name + "_" + code_locked() + std::string(suffix); }
  std::string default_name(std::string_view suffix) {
    std::lock_guard g(Flock);
    return default_name_locked(suffix);
  }
  // Unlike target_folder(), this creates no directory, so asking for a path leaves the disk
  // unchanged.
  std::string default_path(std::string_view suffix) {
    std::string folder = TargetDirectory();
    if (folder.empty()) folder = TPath::GetSpecialFolderName(Tknown_folder::KF_CURRENT);
    return TPath::Combine(folder, default_name(suffix));
  }
  // An empty argument means the lookup folder, and if that is empty too, the current folder. Any
  // other folder is created when missing, and a failure throws before the stored paths change.
  std::string target_folder(std::string_view folder_arg) {
    std::string folder = folder_arg.empty() ? TargetDirectory() : resolved_folder(folder_arg);
    if (folder.empty()) return TPath::GetSpecialFolderName(Tknown_folder::KF_CURRENT);
    if (!TPath::ForceDirectories(folder))
      throw ETranslationError(zuv::format("Unable to touch directory \"%s\"", folder));
    return folder;
  }
  // Also false when the original is known but has no item attached.
  bool FindTranslation(std::string_view text, ITranslatedItemPtr& item) {
    IOriginalItemPtr original;
    if (!FindOriginal(text, original)) return false;
    item = std::dynamic_pointer_cast<ITranslatedItemInternal>(original->translation());
    return item != nullptr;
  }

  // Not recursive, and not held during calls into the store: methods copy the store pointer
  // through provider() first and call it afterwards.
  std::shared_mutex Flock;
  std::shared_ptr<INakedOriginalProvider> FOriginalsProvider;
  std::map<std::string, std::string> Finformations;
  TDateTime Ftranslation_date = 0;
  // Lower bound for LoadFromFile, which refuses anything older.
  int64_t Frevision = 0;
  std::shared_ptr<ILocale> Flocale;
  ETranslationSource Fsource;
  std::string Fchannel;
  std::string Fline_break = "\n";
  // Empty means not fixed yet; the getters then derive a default path on each call without storing
  // it.
  std::string Fmeta_file_path;
  std::string Fdata_file_path;
  std::string Fsoft_name;
  TTranslationStats FStats;
  ETranslationState Fstate = txs_empty;
  std::string FFlag_svg;
};

}  // namespace

std::shared_ptr<ITranslationInternal> new_translation_object(const std::shared_ptr<INakedOriginalProvider>& store,
                                                             const std::shared_ptr<ILocale>& locale,
                                                             ETranslationSource source) {
  return std::make_shared<TTranslation>(store, locale, source);
}

// There is no store here, so just the header is read and the items in the file are ignored. On
// false the caller's pointer is unchanged; an unreadable or malformed file throws from load_file.
bool parse_translation_file(std::string_view path, std::shared_ptr<ITranslationInternal>& translation) {
  auto t = std::make_shared<TTranslation>(nullptr, nullptr, txsrc_local_file);
  const ETranslationState reached = t->load_file(path);
  if (reached != txs_meta && reached != txs_loaded) return false;
  translation = t;
  return true;
}

// The dump is compact and pure ASCII, and invalid UTF-8 is replaced instead of throwing. Each
// slash gets a backslash, so a/b becomes a\/b; this stays valid JSON because slashes occur only
// inside strings there.
std::string translation_json_text(const TJson& document) {
  const std::string compact = document.dump(-1, ' ', true, TJson::error_handler_t::replace);
  std::string out;
  out.reserve(compact.size());
  for (const char c : compact) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// Accepts a text as part of a file name only if it cannot change the folder: no separators and no
// double dot, not even inside as in "a..b". Empty text and control characters are refused too.
bool safe_file_name_part(std::string_view text) {
  if (text.empty() || text.find("..") != std::string_view::npos) return false;
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the test against
    // 0x20; the cast keeps such letters allowed.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string address_origin(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  const size_t path = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, path));
}

}  // namespace zuv
