/*
 * Keeps a list of the translations a program can use, gathered from compiled-in resources, a local
 * folder and an update server, and loads them on request. Listing and loading run on worker
 * threads, each with its own state, so one of each may run at once; both change the shared list
 * under FMrew, then tell the client. init supplies the names, address and folder the workers read,
 * so it comes before a listing. A chosen entry goes through load_entry, which fills in its
 * translation, counts and date, and store_back returns it to the list.
 */
#include "core/localisation/localisation_parser.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <shared_mutex>
#include <tuple>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/text/guarded_fields.h"
#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_json.h"
#include "core/localisation/localisation_translation.h"
#include "core/log/log_interfaces.h"
#include "core/network/network_http_client.h"
#include "core/network/network_json_request.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/process/threading_utils.h"
#include "core/platform/caught.h"

namespace zuv {

using namespace localisation_json;

namespace {

// Dates are counted in days, so a millisecond is 1/86,400,000 of one. merge_translation_list uses
// it as a tolerance between two dates, so that a rounding difference does not make an item look
// newer.
constexpr double kOneMillisecond = 1.0 / 86400000.0;
constexpr double kOneSecond = 1.0 / 86400.0;
// 8 March 1971: a revision before it is no date.
constexpr double kFirstRevisionDay = 26000.0;

// No locale's code is that long (the longest of ICU's are some twenty
// bytes): a longer code is cut without being looked up, so that a code of a
// million "_" costs one pass, not a lookup of its whole length at each cut.
constexpr size_t kLongestLocaleCode = 64;

// The locale of a code, cutting it at its last "_" until found.
bool find_locale(std::string code, std::shared_ptr<ILocale>& locale) {
  auto intl = international();
  // "fr_CA_x" is tried whole, then as "fr_CA", then as "fr", and the first one known wins. An
  // empty code, or one with no "_" left to cut, ends the loop with false.
  for (;;) {
    if (!code.empty() && code.size() <= kLongestLocaleCode && intl->find_lang(code, locale)) return true;
    const size_t cut = code.rfind('_');
    if (cut == std::string::npos) return false;
    code.resize(cut);
  }
}

// A compiled-in resource; raises when it is missing.
std::string read_resource(const std::string& name) {
  QFile file(QString::fromStdString(kTranslationResourceFolder + name));
  if (!file.open(QIODevice::ReadOnly))
    throw ETranslationError(zuv::format("Translation resource \"%s\" not found", name));
  return file.readAll().toStdString();
}

// `text` as a JSON object; `what` names it.
TJson parse_object(const std::string& text, const std::string& what) {
  TJson document;
  // Valid JSON is not enough: an array or a bare value is refused too, because the callers look up
  // members by name.
  if (read_json(text, document) != EJsonRead::jr_ok || !document.is_object())
    throw ETranslationError(zuv::format("file \"%s\" is not json formatted", what));
  return document;
}

// The JSON object of the file at `path` into `document`; false when the
// reader refused the file for its depth: it is set aside and reported
// (read_file_json_result), and nothing more is told of it. Raises for a
// file that cannot be read or holds no JSON object.
bool read_json_file(const std::string& path, TJson& document) {
  std::string text;
  if (!TFile::ReadUTF8StringFile(path, text))
    throw ETranslationError(zuv::format("Cannot open file \"%s\"", path));
  const EJsonRead read = read_file_json_result(path, text, document);
  if (read == EJsonRead::jr_too_deep) return false;
  if (read != EJsonRead::jr_ok || !document.is_object())
    throw ETranslationError(zuv::format("file \"%s\" is not json formatted", path));
  return true;
}

// An item's revision date: "revn", or "filetime" when that is no date.
TDateTime revision_date(const TJson& item) {
  // A "revn" of 0 is 1 January 1970, day 25569, which falls below the limit of 26000, so
  // "filetime" is taken instead. That second date is returned without the same check.
  TDateTime date = unix_time_to_datetime(get_int(item, "revn"), false);
  if (date < kFirstRevisionDay) date = unix_time_to_datetime(get_int(item, "filetime"), false);
  return date;
}

// FMrew guards the settings, the states and the list, and one thread cannot take it twice. The
// accessors, store() and new_translation lock it themselves, so code already holding it must read
// the fields directly or call a method meant for that, such as best_available_locked or
// store_back. The object must be owned by a shared_ptr, since the workers go through
// weak_from_this to hand it to the client.
class TTranslationParser final : public TInterfacedObjectWithLog,
                                 public ITranslationParser,
                                 public std::enable_shared_from_this<TTranslationParser> {
public:
  // A transfer still running is cancelled: the workers end at once and are
  // joined (Fthreads).
  ~TTranslationParser() override { Fcancel->cancel(); }

  std::string class_name() const override { return "TTranslationParser"; }

  int32_t count() override {
    std::shared_lock g(FMrew);
    return static_cast<int32_t>(Favailables.size());
  }
  std::string local_path() override { return get_locked(FMrew, Flocal_path); }
  std::string update_url() override { return get_locked(FMrew, Fupdate_url); }
  std::string resource_name() override { return get_locked(FMrew, Fresource_name); }
  std::string sensitive_key() override { return get_locked(FMrew, Fsensitive_key); }
  std::string soft_name() override { return get_locked(FMrew, Fsoft_name); }
  std::vector<TTranslationAvailable> availables() override { return get_locked(FMrew, Favailables); }
  ETranslationSource operation() override { return get_locked(FMrew, Foperation); }
  ETranslationParserState state() override { return get_locked(FMrew, Fstate); }
  ETranslationParserState load_state() override { return get_locked(FMrew, Fload_state); }
  std::shared_ptr<ITranslation> current() override { return get_locked(FMrew, Fcurrent); }
  void register_client(const std::shared_ptr<ITranslationParserClient>& client) override {
    set_locked(FMrew, Fclient, client);
  }
  // Refused while a listing runs, because the list worker reads these settings as it goes; a
  // running load does not prevent it. A null provider is replaced by a new one. The list is
  // emptied, while Fcurrent and both states keep their values.
  bool init(const std::shared_ptr<INakedOriginalProvider>& provider, std::string_view soft_name,
            std::string_view update_url, std::string_view local_path, std::string_view resource_name,
            std::string_view sensitive_key) override {
    std::unique_lock g(FMrew);
    if (Fstate == tps_working) return false;
    FNakedProvider = provider ? provider : new_naked_original_provider();
    Fsoft_name = soft_name;
    Fupdate_url = update_url;
    Flocal_path = local_path;
    Fresource_name = resource_name;
    Fsensitive_key = sensitive_key;
    Favailables.clear();
    return true;
  }
  std::shared_ptr<ITranslation> new_translation(const std::shared_ptr<ILocale>& locale,
                                                ETranslationSource source) override {
    auto translation = new_translation_object(store(), locale, source);
    translation->Init(locale, soft_name());
    return translation;
  }

  bool start_list_op(ETranslationSource op, std::string_view channel) override {
    // The worker runs on after this call returns, so it needs its own copy of the text; the
    // caller's view may point to nothing by then.
    const std::string chan(channel);
    {
      // The state is tested and set under one exclusive lock, so of two callers arriving together
      // only one starts a worker. list_thread_body moves the state on from tps_working when it
      // ends, which allows the next listing.
      std::unique_lock g(FMrew);
      if (Fstate == tps_working) return false;
      Foperation = op;
      Fstate = tps_working;
    }
    Fthreads.start([this, op, chan] { list_thread_body(op, chan); });
    return true;
  }
  bool start_load_op(int32_t index) override {
    TTranslationAvailable entry;
    {
      std::unique_lock g(FMrew);
      if (Fload_state == tps_working || index < 0 || index >= static_cast<int32_t>(Favailables.size())) return false;
      // The worker gets a copy, because the list may be replaced or reallocated while the load
      // runs. store_back finds the place again by what the entry is, not by this index.
      entry = Favailables[static_cast<size_t>(index)];
      Fload_state = tps_working;
    }
    start_load_thread(std::move(entry));
    return true;
  }
  // The entry need not be in the list: when store_back finds no record to replace, it appends this
  // one.
  bool start_load_op(const TTranslationAvailable& entry) override {
    {
      std::unique_lock g(FMrew);
      if (Fload_state == tps_working) return false;
      Fload_state = tps_working;
    }
    start_load_thread(entry);
    return true;
  }
  // Leaves a translation object only in the entries that hold the applied one and releases the
  // others, so that the list does not keep unused translations in memory. A null argument releases
  // them all. The result tells whether the list has entries, not whether the translation was found
  // in it.
  bool mark_applied(const std::shared_ptr<ITranslation>& translation) override {
    std::unique_lock g(FMrew);
    for (TTranslationAvailable& entry : Favailables) {
      entry.loaded = entry.tx && entry.tx == translation;
      if (!entry.loaded) entry.tx.reset();
    }
    return !Favailables.empty();
  }
  bool best_available(const std::shared_ptr<ILocale>& locale, TTranslationAvailable& entry) override {
    std::shared_lock g(FMrew);
    return best_available_locked(locale, entry);
  }
  bool is_available(int32_t index, TTranslationAvailable& entry) override {
    std::shared_lock g(FMrew);
    // A negative index asks for the most complete entry in the user's own locale. The lock is
    // already held here, hence the _locked variant.
    if (index < 0) return best_available_locked(international()->user_default(), entry);
    if (index >= static_cast<int32_t>(Favailables.size())) return false;
    entry = Favailables[static_cast<size_t>(index)];
    return true;
  }
  bool is_available(std::string_view lang_id, TTranslationAvailable& entry, bool prepare_online) override {
    // An id is a locale code, a "|" and a channel: "fr|beta" gives "fr" and "beta". The search
    // starts at position 1, so a leading "|" does not count as a separator. An id without one is a
    // plain locale code and goes to the overload that picks the latest entry.
    const size_t bar = lang_id.empty() ? std::string_view::npos : lang_id.find('|', 1);
    if (bar == std::string_view::npos) {
      std::shared_ptr<ILocale> locale;
      return international()->find_lang(lang_id, locale) && is_available(locale, entry);
    }
    {
      std::shared_lock g(FMrew);
      for (const TTranslationAvailable& e : Favailables)
        if (translation_key(e) == lang_id) {
          entry = e;
          return true;
        }
    }
    if (!prepare_online) return false;
    std::string code(lang_id.substr(0, bar));
    code.erase(0, code.find_first_not_of(" \t"));
    // For a code of blanks only, the line above has emptied the string; find_last_not_of then
    // returns npos, and npos + 1 wraps to 0, so this erase is still in range.
    code.erase(code.find_last_not_of(" \t") + 1);
    std::shared_ptr<ILocale> locale;
    // The code must be known as it stands: unlike find_locale, this does not cut it at a "_".
    if (!international()->find_lang(code, locale)) return false;
    // The shared lock of the search above has to be gone by now, since a shared_mutex cannot be
    // upgraded and this line would wait for its own thread. The entry added below has no
    // translation yet; it only gives start_load_op what it needs for a download.
    std::unique_lock g(FMrew);
    TTranslationAvailable added;
    added.index = static_cast<int32_t>(Favailables.size());
    added.source = txsrc_online;
    added.lang = locale;
    added.path = Fupdate_url;
    added.channel = std::string(lang_id.substr(bar + 1));
    Favailables.push_back(added);
    entry = added;
    return true;
  }
  // Picks the latest entry of the locale; between equal dates the one further down the list wins.
  // Entries with a negative date are passed over. Locales are compared by pointer, so the argument
  // must be the same object the entries hold.
  bool is_available(const std::shared_ptr<ILocale>& locale, TTranslationAvailable& entry) override {
    std::shared_lock g(FMrew);
    const TTranslationAvailable* best = nullptr;
    for (const TTranslationAvailable& e : Favailables)
      if (e.lang == locale && e.timestamp >= 0 && (!best || e.timestamp >= best->timestamp)) best = &e;
    if (!best) return false;
    entry = *best;
    return true;
  }
  bool get_local_available(std::vector<TTranslationAvailable>& list) override {
    return copy_if([](const TTranslationAvailable& e) { return e.source != txsrc_online; }, list);
  }
  bool get_online_available(std::vector<TTranslationAvailable>& list) override {
    return copy_if([](const TTranslationAvailable& e) { return e.source == txsrc_online; }, list);
  }

private:
  std::shared_ptr<INakedOriginalProvider> store() { return get_locked(FMrew, FNakedProvider); }
  template <class P>
  bool copy_if(P&& keep, std::vector<TTranslationAvailable>& list) {
    std::shared_lock g(FMrew);
    list.clear();
    for (const TTranslationAvailable& e : Favailables)
      if (keep(e)) list.push_back(e);
    return !list.empty();
  }
  // The caller holds FMrew. An entry must have a completion above 0 to be chosen at all, and
  // between equals the first in the list wins, because the comparison is strict.
  bool best_available_locked(const std::shared_ptr<ILocale>& locale, TTranslationAvailable& entry) {
    const TTranslationAvailable* best = nullptr;
    float best_completion = 0;
    for (const TTranslationAvailable& e : Favailables) {
      if (e.lang != locale) continue;
      const float completion = translation_completion(e);
      if (completion > best_completion) {
        best = &e;
        best_completion = completion;
      }
    }
    if (!best) return false;
    entry = *best;
    return true;
  }

  // --- list operation

  void list_thread_body(ETranslationSource op, const std::string& channel) {
    // The sign carries the outcome: negative is an error, 0 means nothing changed, positive is the
    // number of entries taken in. It starts at -1, and an exception puts it back there, so that
    // the state always leaves tps_working.
    int32_t result = -1;
    try {
      switch (op) {
        case txsrc_resource: result = resource_list(); break;
        case txsrc_local_file: result = local_scan(); break;
        case txsrc_online: result = online_list(channel); break;
        default: result = 0;
      }
    } catch (...) {
      log_caught("TTranslationParser: listing the translations");
      result = -1;
    }
    // The client is fetched under the lock but called after it is released. list_changed can then
    // use the parser's accessors, which would wait forever if this thread still held the exclusive
    // lock.
    std::shared_ptr<ITranslationParserClient> client;
    {
      std::unique_lock g(FMrew);
      Fstate = result == 0 ? tps_success_nochange : result < 0 ? tps_error : tps_success_changed;
      client = Fclient.lock();
    }
    // A parser on its way out tells nobody.
    if (auto self = weak_from_this().lock(); client && self) call_quietly([&] { client->list_changed(self); });
  }

  // Keeps a client's exception from ending the worker's job: in load_thread_body the second notice
  // is still sent when the first one throws.
  template <class F>
  static void call_quietly(F&& f) {
    try {
      f();
    } catch (...) {
      log_caught("TTranslationParser: a client notice");
    }
  }

  int32_t resource_list() {
    const std::string name = resource_name();
    if (name.empty()) return 0;
    const std::string text = read_resource(name + "_list");
    return merge_list(parse_object(text, name + "_list"), txsrc_resource);
  }

  // With no address set there is nothing to ask, which is no change rather than an error. A
  // request that fails or brings no JSON gives -1. An empty channel is asked for as "public".
  int32_t online_list(const std::string& channel) {
    const std::string url = update_url();
    if (url.empty()) return 0;
    auto request = new_json_request(url, "post", kTranslationListAnswerBound);
    request->set_cancel(Fcancel);
    request->PostParams().AddParam("soft", soft_name(), vfmt_url);
    request->PostParams().AddParam("chan", channel.empty() ? std::string("public") : channel, vfmt_url);
    request->PostParams().AddParam("op", "list", vfmt_url);
    request->set_utf8_json(true);
    if (!request->execute() || !request->JSONObject()) return -1;
    return merge_list(*request->JSONObject(), txsrc_online);
  }

  // Shared by the resource and online listings, whose answers have the same form. The soft name in
  // the answer replaces the parser's own, and later file names and requests are built from it. An
  // answer without a "list" array counts as no change.
  int32_t merge_list(const TJson& answer, ETranslationSource source) {
    const std::string soft = get_string(answer, "soft");
    if (!soft.empty() && safe_file_name_part(soft)) {
      // A name that would lead outside the language folder is refused.
      std::unique_lock g(FMrew);
      Fsoft_name = soft;
    }
    const TJson* items = get_array(answer, "list");
    if (!items) return 0;
    std::vector<TTranslationAvailable> list = availables();
    const int32_t count = merge_translation_list(list, *items, source);
    if (count > 0) {
      std::unique_lock g(FMrew);
      Favailables = std::move(list);
    }
    return count;
  }

  // Lists the translations found as pairs of files, a meta and a data file, in the local folder.
  // Dates and counts missing from a meta file are worked out and written back, so that a later
  // scan can read them directly. The files are handled without holding FMrew; the list is locked
  // only for the merge at the end.
  int32_t local_scan() {
    const std::string configured = local_path();
    if (configured.empty()) return 0;
    const std::string folder = TPath::ResolveEnvVarReferences(configured, true);
    if (!TPath::DirExists(folder) && !TPath::ForceDirectories(folder)) return -1;
    auto originals = store();
    originals->set_lookup_folder(folder);
    const std::string soft = soft_name();
    const std::string prefix = soft + "_";
    constexpr std::string_view kMetaSuffix = "_meta.json";
    std::vector<TTranslationAvailable> scanned;
    for (const std::string& meta_path : TDirectory::GetFiles(folder)) {
      const std::string file = TPath::ExtractFileName(meta_path);
      // The size test asks for at least one character between prefix and suffix, which may
      // otherwise share their "_". With the soft name "app", "app_meta.json" passes the first two
      // tests but has 13 characters where 4 + 10 + 1 = 15 are needed; "app_fr_meta.json" has 16.
      if (!file.starts_with(prefix) || !file.ends_with(kMetaSuffix) || file.size() < prefix.size() + kMetaSuffix.size() + 1)
        continue;
      std::string text;
      if (!TFile::ReadUTF8StringFile(meta_path, text)) continue;
      TJson meta;
      if (!read_file_json(meta_path, text, meta) || !meta.is_object()) continue;
      const std::string code = get_string(meta, "locale");
      // The code comes from inside the file and becomes part of a path below, so it must not be
      // able to lead out of the folder.
      if (!safe_file_name_part(code)) continue;
      const std::string data_path = TPath::Combine(folder, soft + "_" + code + "_data.json");
      if (!TPath::FileExists(data_path)) continue;
      std::shared_ptr<ILocale> locale;
      // Only the lookup may shorten the code; the data file's name above was built from the full
      // one.
      if (!find_locale(code, locale)) continue;

      TTranslationAvailable entry;
      entry.source = txsrc_local_file;
      entry.lang = locale;
      entry.channel = "local";
      entry.flag_svg = get_string(meta, "flag_svg");
      entry.path = data_path;
      bool changed = false;
      // A date of 0 stands for a missing one. The revision is tried next, then the date of the
      // file itself. A "revn" of 0 is taken as missing too, whatever day it converts to.
      TDateTime date = get_double(meta, "date");
      if (date == 0) {
        date = unix_time_to_datetime(get_int(meta, "revn"), true);
        if (get_int(meta, "revn") == 0) date = 0;
        if (date == 0) date = TPath::GetDate(meta_path);
        if (date != 0) {
          meta["date"] = date;
          changed = true;
        }
      }
      int32_t or_count = get_int32(meta, "or_count");
      if (or_count == 0) {
        or_count = originals->strings_count();
        meta["or_count"] = or_count;
        // A count of 0 is no reason to save the file: it reads as missing, and the next scan asks
        // the store again.
        if (or_count > 0) changed = true;
      }
      // The count is of translated lines, not of items: an original of 3 lines with 2 translated
      // adds 2, and surplus translated lines add nothing. Items whose original is unknown to the
      // store are left out. If the data cannot be read, the count stays 0 and the meta file is not
      // given one.
      int32_t tx_count = get_int32(meta, "tx_count");
      if (tx_count == 0) {
        std::string data_text;
        TJson data;
        if (TFile::ReadUTF8StringFile(data_path, data_text)) read_file_json(data_path, data_text, data);
        if (const TJson* tx = data.is_object() ? get_array(data, "tx") : nullptr) {
          for (const TJson& element : *tx) {
            IOriginalItemPtr original;
            if (!originals->ByID(get_string(element, "otid"), original)) continue;
            const auto lines = static_cast<int32_t>(original->as_array().size());
            const auto trad = static_cast<int32_t>(get_strings(element, "trad").size());
            tx_count += std::min(lines, trad);
          }
          meta["tx_count"] = tx_count;
          changed = true;
        }
      }
      entry.timestamp = date;
      entry.or_count = or_count;
      entry.tx_count = tx_count;
      if (changed) {
        // A failed save only costs the same work at the next scan; the entry is listed all the
        // same, with the values just worked out.
        const TResult saved = TAtomicFileWriter::try_save(meta_path, translation_json_text(meta));
        if (!saved.ok())
          AddLog(Tlog_kind::LK_WARNING, "Unable to save translation meta information in file \"%s\" (%s)", meta_path,
                 saved.reason());
      }
      scanned.push_back(std::move(entry));
    }

    // An empty list takes the scan as it is and numbers it. Otherwise each scanned entry is
    // compared with the list, including entries appended a moment before, and is appended, put in
    // its twin's place or dropped as the same. Only appended entries count in the result.
    std::unique_lock g(FMrew);
    if (Favailables.empty()) {
      Favailables = std::move(scanned);
      for (size_t i = 0; i < Favailables.size(); ++i) Favailables[i].index = static_cast<int32_t>(i);
      return static_cast<int32_t>(Favailables.size());
    }
    int32_t appended = 0;
    for (TTranslationAvailable& entry : scanned) {
      TTranslationAvailable* twin = nullptr;
      ETranslationComparisonResult outcome = txc_different;
      for (TTranslationAvailable& existing : Favailables) {
        outcome = existing.compare(entry, true);
        if (outcome != txc_different) {
          twin = &existing;
          break;
        }
      }
      if (!twin) {
        entry.index = static_cast<int32_t>(Favailables.size());
        Favailables.push_back(std::move(entry));
        ++appended;
      } else if (outcome != txc_same) {
        // The file changed since it was listed: the scanned record takes the
        // old one's place and index.
        entry.index = twin->index;
        *twin = std::move(entry);
      }
    }
    return appended;
  }

  // --- load operation

  void start_load_thread(TTranslationAvailable entry) {
    Fthreads.start([this, entry = std::move(entry)]() mutable { load_thread_body(std::move(entry)); });
  }

  void load_thread_body(TTranslationAvailable entry) {
    int32_t result;
    try {
      result = load_entry(entry);
    } catch (...) {
      log_caught("TTranslationParser: loading a translation");
      result = -1;
    }
    // A load that failed also passes through here: its entry is stored back and the client gets
    // both notices, so the client has to look at load_state. Fcurrent changes on success alone, so
    // a failed load leaves the earlier translation in place.
    std::shared_ptr<ITranslationParserClient> client;
    {
      std::unique_lock g(FMrew);
      Fload_state = result == 0 ? tps_success_nochange : result < 0 ? tps_error : tps_success_loaded;
      if (result > 0) Fcurrent = entry.tx;
      store_back(entry);
      // A result of 2 means that load_entry also saved the download to the local folder. The copy
      // gets a record of its own, pointing to the saved data file, so it is listed without a new
      // scan. Both records share one translation object.
      if (result == 2 && translation_is_public(entry)) {
        TTranslationAvailable local = entry;
        local.source = txsrc_local_file;
        local.channel = "local";
        if (auto t = std::dynamic_pointer_cast<ITranslationInternal>(entry.tx)) local.path = t->data_file_path();
        store_back(local);
      }
      client = Fclient.lock();
    }
    if (auto self = weak_from_this().lock(); client && self) {
      call_quietly([&] { client->list_changed(self); });
      call_quietly([&] { client->translation_loaded(self, entry.tx); });
    }
  }

  // The caller holds FMrew exclusively. Replaces the first record of the same source and locale,
  // or appends one; the channel has to match only when the entry is public. The index is set in
  // the caller's entry too, so that it agrees with the position in the list.
  void store_back(TTranslationAvailable& entry) {
    const bool is_public = translation_is_public(entry);
    for (size_t i = 0; i < Favailables.size(); ++i) {
      TTranslationAvailable& existing = Favailables[i];
      if (existing.source == entry.source && existing.lang == entry.lang &&
          (!is_public || existing.channel == entry.channel)) {
        entry.index = static_cast<int32_t>(i);
        existing = entry;
        return;
      }
    }
    entry.index = static_cast<int32_t>(Favailables.size());
    Favailables.push_back(entry);
  }

  // Returns a negative value for a failure, 0 when nothing was loaded, 1 for a loaded translation
  // and 2 for one also saved to the local folder. The entry is changed only for a positive result.
  // Runs without FMrew held, since store() and local_path() lock it.
  int32_t load_entry(TTranslationAvailable& entry) {
    int32_t result = 0;
    std::shared_ptr<ITranslationInternal> translation;
    switch (entry.source) {
      case txsrc_resource:
        if (entry.path.empty()) return 0;
        result = load_pair(entry, parse_object(read_resource(entry.path + "_meta"), entry.path + "_meta"),
                           parse_object(read_resource(entry.path + "_data"), entry.path + "_data"), translation);
        break;
      case txsrc_local_file: {
        if (!TPath::FileExists(entry.path)) return 0;
        // The meta file is the data file's twin: "_data." becomes "_meta."
        // in the file's name, never in a folder's.
        std::string meta_path = entry.path;
        const size_t name_at = meta_path.rfind('/');
        const size_t at = meta_path.find("_data.", name_at == std::string::npos ? 0 : name_at + 1);
        if (at != std::string::npos) meta_path.replace(at, 6, "_meta.");
        TJson meta, data;
        // A file set aside for its depth gives an error result here without an exception, as it
        // has already been reported.
        if (!read_json_file(meta_path, meta) || !read_json_file(entry.path, data)) return -1;
        result = load_pair(entry, meta, data, translation);
        break;
      }
      case txsrc_online:
        if (entry.path.empty()) return 0;
        result = download(entry, translation);
        break;
    }
    if (result <= 0) return result;
    const TTranslationStats stats = translation->internal_stats();
    entry.tx = translation;
    entry.loaded = true;
    entry.or_count = stats.original_count;
    entry.timestamp = translation->translation_date();
    if (entry.source != txsrc_online) {
      entry.tx_count = stats.available_count;
      return result;
    }
    // The larger of the announced and the loaded count is kept. If the list announced 120 lines
    // and 100 were loaded, the translation's statistics are raised to 120; if it announced 80, the
    // entry goes up to 100.
    if (entry.tx_count > stats.available_count) {
      TTranslationStats announced = stats;
      announced.available_count = entry.tx_count;
      translation->set_stats(announced);
    } else {
      entry.tx_count = stats.available_count;
    }
    // The extra second carries over to the local record made from this entry.
    // merge_translation_list then passes over a public item dated up to a second after this
    // translation, instead of offering it as newer.
    entry.timestamp += kOneSecond;
    const std::string folder = local_path();
    if (!folder.empty() && translation_is_public(entry)) {
      translation->SaveMetaFile(folder);
      translation->SaveDataFile(folder, false);
      return 2;
    }
    return result;
  }

  // The meta part has to go in first, and the data is loaded only when it leaves the translation
  // in txs_meta. If the first object already completes it, the data is not needed. Data that does
  // not complete the translation gives 0, not an error.
  int32_t load_pair(const TTranslationAvailable& entry, const TJson& meta, const TJson& data,
                    std::shared_ptr<ITranslationInternal>& translation) {
    translation = new_translation_object(store(), entry.lang, entry.source);
    const ETranslationState first = translation->load_json(meta);
    if (first == txs_loaded) return 1;
    if (first != txs_meta) return -1;
    return translation->load_json(data) == txs_loaded ? 1 : 0;
  }

  int32_t download(const TTranslationAvailable& entry, std::shared_ptr<ITranslationInternal>& translation) {
    if (!entry.lang) return -1;
    std::string url = entry.path;
    // A path starting with "/" is relative to the update server, so the origin of its address is
    // put in front; other paths are used as they are.
    if (url.starts_with("/")) url = address_origin(update_url()) + url;
    auto request = new_json_request(url, "post", kTranslationAnswerBound);
    request->set_cancel(Fcancel);
    TNameValueDictionnary& params = request->PostParams();
    params.AddParam("soft", soft_name(), vfmt_url);
    params.AddParam("lang", entry.lang->language_code(), vfmt_url);
    params.AddParam("fname", entry.fname, vfmt_url);
    params.AddParam("chan", entry.channel, vfmt_url);
    params.AddParam("merge_public", "1", vfmt_url);
    params.AddParam("op", "download", vfmt_url);
    request->set_utf8_json(true);
    // No usable answer gives 0, so the load ends as unchanged, while an answer that reports no
    // success or lacks the translation is an error.
    if (!request->execute() || !request->JSONObject()) return 0;
    const TJson& answer = *request->JSONObject();
    if (!get_bool(answer, "success")) return -1;
    // The translation sits under a member whose name the answer itself gives in "lang": with
    // "lang" set to "fr", the object is read from the member "fr".
    const TJson* object = get_object(answer, get_string(answer, "lang"));
    if (!object) return -1;
    translation = std::dynamic_pointer_cast<ITranslationInternal>(new_translation(entry.lang, txsrc_online));
    switch (translation->load_json(*object)) {
      case txs_loaded: return 1;
      case txs_meta: return 0;
      default: return -1;
    }
  }

  std::shared_mutex FMrew;
  // Held weakly, so registering does not keep the client alive; a client that is gone is simply
  // not told.
  std::weak_ptr<ITranslationParserClient> Fclient;
  std::shared_ptr<INakedOriginalProvider> FNakedProvider;
  std::string Flocal_path;
  std::string Fupdate_url;
  std::string Fresource_name;
  std::string Fsoft_name;
  std::string Fsensitive_key;
  // While this is tps_working, init and a second listing are refused. Fload_state does the same
  // for loads alone.
  ETranslationParserState Fstate = tps_idle;
  ETranslationSource Foperation = txsrc_resource;
  ETranslationParserState Fload_state = tps_idle;
  // An entry's index equals its position here, and start_load_op and is_available take such an
  // index. Code that adds or replaces an entry must keep the two equal.
  std::vector<TTranslationAvailable> Favailables;
  std::shared_ptr<ITranslation> Fcurrent;
  // Ends the workers' transfers when the parser goes.
  std::shared_ptr<THttpCancel> Fcancel = std::make_shared<THttpCancel>();
  // The list and load workers. They do not hold the parser: its destruction
  // cancels their transfers and waits for them (declared last, so joined
  // before any field goes).
  TOwnedThreads Fthreads{"TTranslationParser"};
};

}  // namespace

// Merges a list answer into `list` and returns how many items were taken in. An item that is no
// object, or whose locale is unknown, is skipped. The two maps replace a search through the list
// for each item, so they must follow each change made to it.
int32_t merge_translation_list(std::vector<TTranslationAvailable>& list, const TJson& items,
                               ETranslationSource source) {
  if (!items.is_array()) return 0;
  // What each item asks of the list, kept up to date as the items change
  // it: the first entry of a source, locale and channel, and the dates of
  // each locale's entries in the local or public channel.
  using TKey = std::tuple<ETranslationSource, const ILocale*, std::string>;
  std::map<TKey, size_t> first_of;
  std::map<const ILocale*, std::multiset<TDateTime>> kept_dates;
  const auto keeps_date = [](const std::string& channel) { return channel == "local" || channel == "public"; };
  for (size_t i = 0; i < list.size(); ++i) {
    const TTranslationAvailable& e = list[i];
    // emplace keeps the position already stored for a key, so among duplicates the first entry is
    // the one that gets updated.
    first_of.emplace(TKey{e.source, e.lang.get(), e.channel}, i);
    if (keeps_date(e.channel)) kept_dates[e.lang.get()].insert(e.timestamp);
  }
  int32_t count = 0;
  for (const TJson& item : items) {
    if (!item.is_object()) continue;
    const std::string channel = get_string(item, "channel");
    const TDateTime date = revision_date(item);
    std::shared_ptr<ILocale> locale;
    if (!find_locale(get_string(item, "locale"), locale)) continue;
    // A public item is taken only when it is newer than the latest local or public entry of its
    // locale, from whatever source. With one kept at day 45000, an item of day 45000 is skipped
    // and one of 45000.5 is taken. Items of other channels are not held to this.
    if (is_public_channel(channel)) {
      const auto dates = kept_dates.find(locale.get());
      if (dates != kept_dates.end() && !dates->second.empty() && *dates->second.rbegin() >= date - kOneMillisecond)
        continue;
    }
    // list.size() is the position a new entry is about to get, so the map is right once push_back
    // has run. An item repeated in the same answer finds that entry and updates it.
    const auto [at, added] = first_of.emplace(TKey{source, locale.get(), channel}, list.size());
    if (added) {
      TTranslationAvailable entry;
      entry.index = static_cast<int32_t>(list.size());
      entry.source = source;
      entry.lang = locale;
      entry.fname = get_string(item, "fname");
      list.push_back(std::move(entry));
    } else if (keeps_date(channel)) {
      auto& dates = kept_dates[locale.get()];
      // Erasing through the iterator removes a single date; erasing by value would also drop equal
      // dates that belong to other entries. find succeeds because the timestamp was inserted
      // unchanged, either at the start or by an earlier item.
      dates.erase(dates.find(list[at->second].timestamp));
    }
    // A new entry, or the same one as the item says it now: its loaded
    // translation, if any, is of the revision before.
    TTranslationAvailable& entry = list[at->second];
    entry.flag_svg = get_string(item, "flag_svg");
    entry.channel = channel;
    entry.path = get_string(item, "url");
    entry.timestamp = date;
    entry.tx_count = get_int32(item, "tx_count");
    entry.or_count = get_int32(item, "or_count");
    entry.tx.reset();
    entry.loaded = false;
    if (keeps_date(channel)) kept_dates[locale.get()].insert(date);
    ++count;
  }
  return count;
}

std::shared_ptr<ITranslationParser> new_translation_parser(const std::shared_ptr<INakedOriginalProvider>& provider,
                                                           std::string_view soft_name, std::string_view update_url,
                                                           std::string_view local_path,
                                                           std::string_view resource_name,
                                                           std::string_view sensitive_key) {
  auto parser = std::make_shared<TTranslationParser>();
  // The result can be ignored: init refuses only during a listing, and a new parser is idle.
  // make_shared above is needed for weak_from_this, without which the client would not be told of
  // anything.
  parser->init(provider, soft_name, update_url, local_path, resource_name, sensitive_key);
  return parser;
}

}  // namespace zuv
