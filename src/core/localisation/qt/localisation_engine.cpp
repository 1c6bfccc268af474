/*
 * Collects the texts of Qt objects as originals in a store, loads and applies their translations,
 * and reads and writes the settings and the originals as JSON. Loading form data ends by creating
 * the parser, which lists the enabled sources in turn, one finished list starting the next. A
 * crawl walks an object tree, ties captured properties to originals and records the components
 * until Qt frees them. The store and the parser reach the engine through a link object that is cut
 * on destruction. FMrew guards the settings and the parser pointer, not the component records.
 */
#include "core/localisation/qt/localisation_engine.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "core/files/atomic_file.h"
#include "core/files/file_set_aside.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_parser.h"
#include "core/localisation/localisation_translation.h"
#include "core/log/log_objects.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/files/path_utils.h"
#include "core/qt/utils_object_reference.h"

namespace zuv {

namespace {

// Indexed by the value of ETxRevision, in the order of the enum: saving picks the name by index,
// and reading casts the index back. The names are part of the saved documents, so a changed name
// makes old documents unreadable at that member.
constexpr const char* kRevisionNames[] = {"txrev_manual", "txrev_autoinc", "txrev_unixtime"};
// Indexed by ETranslationSource in the same way. These names fill the autoload_sources array of
// the form data.
constexpr const char* kSourceNames[] = {"txsrc_resource", "txsrc_local_file", "txsrc_online"};

// Folds ASCII letters only. The bytes of other UTF-8 characters pass unchanged, so "É" and "é"
// stay different.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts the number or the name, so 1 and "txrev_autoinc" give the same result. On false the
// argument is left untouched; the loaders rely on this when they ignore the result and so keep the
// former value.
bool revision_from_json(const TJson& value, ETxRevision& revision) {
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    // The range is checked on the 64-bit number before the cast, so a large value cannot be
    // narrowed into a valid one.
    if (n < txrev_manual || n > txrev_unixtime) return false;
    revision = static_cast<ETxRevision>(n);
    return true;
  }
  if (!value.is_string()) return false;
  for (uint8_t i = 0; i <= txrev_unixtime; ++i)
    if (value.get<std::string>() == kRevisionNames[i]) return revision = static_cast<ETxRevision>(i), true;
  return false;
}

// A missing member and one that is not a string both give an empty string. Callers that want to
// keep a setting when the member is absent must therefore test contains() first, as the loaders
// do.
std::string str_member(const TJson& o, const char* name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Any JSON number is taken, and a fraction is cut off: 12.7 gives 12. Everything else gives the
// fallback.
int64_t int_member(const TJson& o, const char* name, int64_t fallback) {
  auto it = o.find(name);
  return it != o.end() && it->is_number() ? it->get<int64_t>() : fallback;
}

// Only '/' separates: "src/a.cpp" has its slash at 3, so the text from 4 on, "a.cpp", is returned.
// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string file_name_part(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// --- the forms-created message

TFormsCreatedMessage* TFormsCreatedMessage::instance() {
  // Made at the first call and never deleted, so engines can still disconnect from it while the
  // program shuts down.
  static TFormsCreatedMessage* message = new TFormsCreatedMessage();
  return message;
}

// Engines connect to this signal in loaded() and answer it by crawling the application's windows.
void TFormsCreatedMessage::send() { emit instance()->forms_created(); }

// --- the link: what the store and the parser hold of the engine. The engine
// belongs to its owner window; when it goes, the link forgets it (waiting for
// a call in flight) and answers nothing more.

class TTranslationEngine::TLink final : public IComponentLocaliser,
                                        public ITranslationParserClient,
                                        public ITranslationChangeNotificationClient {
public:
  explicit TLink(TTranslationEngine* engine) : Fengine(engine) {}

  // The exclusive lock is granted only when no with() call holds the shared one, so after the
  // return nobody is inside the engine through this link. It must not be called from within such a
  // call, since that thread would wait for itself.
  void cut_link() {
    std::unique_lock g(Flock);
    Fengine = nullptr;
  }

  std::string build_originals_qpath() override {
    return with([](TTranslationEngine& e) { return e.build_originals_qpath(); }, std::string());
  }
  bool save_originals(std::string_view fqpath) override {
    return with([&](TTranslationEngine& e) { return e.save_originals(fqpath); }, false);
  }
  bool localise_control(QObject* component) override {
    return with([&](TTranslationEngine& e) { return e.localise_control(component); }, false);
  }
  void start_apply_translation(const std::shared_ptr<ITranslationInternal>& translation) override {
    // The engine's method returns nothing, so the comma expression supplies a bool for with() to
    // return. The other void methods below do the same and drop the result.
    with([&](TTranslationEngine& e) { return e.start_apply_translation(translation), true; }, false);
  }
  void crawl_comps(QObject* component, bool reconnect_only, std::string_view file_path) override {
    with([&](TTranslationEngine& e) { return e.crawl_comps(component, reconnect_only, file_path), true; }, false);
  }
  void crawl_styles(std::string_view prefix, QObject* style, bool reconnect_only, std::string_view file_path) override {
    with([&](TTranslationEngine& e) { return e.crawl_styles(prefix, style, reconnect_only, file_path), true; },
         false);
  }
  void begin_crawl(const std::shared_ptr<IComponentCrawlClient>& client) override {
    with([&](TTranslationEngine& e) { return e.begin_crawl(client), true; }, false);
  }
  void end_crawl() override {
    with([](TTranslationEngine& e) { return e.end_crawl(), true; }, false);
  }
  void list_changed(const std::shared_ptr<ITranslationParser>& parser) override {
    with([&](TTranslationEngine& e) { return e.list_changed(parser), true; }, false);
  }
  // The translation goes to the store, which comes back through this link.
  void translation_loaded(const std::shared_ptr<ITranslationParser>&,
                          const std::shared_ptr<ITranslation>& translation) override {
    // Runs without Flock, because the call that comes back through this link takes the lock
    // itself.
    if (translation) translation->Start_Apply();
  }
  void before_apply(const std::shared_ptr<ITranslationInternal>& current,
                    const std::shared_ptr<ITranslationInternal>& next) override {
    with([&](TTranslationEngine& e) { return e.before_apply(current, next), true; }, false);
  }
  void after_apply(const std::shared_ptr<ITranslationInternal>& translation, bool changed) override {
    with([&](TTranslationEngine& e) { return e.after_apply(translation, changed), true; }, false);
  }

private:
  // Calls f with the engine under the shared lock, so several threads may be inside at once while
  // cut_link waits for all of them. Once the link is cut, f is not run and the caller gets the
  // value of none. The type of none also fixes the return type.
  template <class F, class R>
  R with(F&& f, R none) {
    std::shared_lock g(Flock);
    if (!Fengine) return none;
    return f(*Fengine);
  }

  std::shared_mutex Flock;
  // Not owned. Null once the link is cut, and to be read only under Flock.
  TTranslationEngine* Fengine;
};

// Orders the not-localised names without regard to ASCII case, so "Form1.Edit1" and "form1.edit1"
// are one entry in the set and either spelling finds it.
bool TTranslationEngine::TCaseLess::operator()(const std::string& a, const std::string& b) const {
  return lower(a) < lower(b);
}

// --- life

TTranslationEngine::TTranslationEngine(QObject* owner) : QObject(owner) {
  setObjectName("translation_engine");
  Fcapture.SetDefault();
  // Must exist before the store, which receives it as its localiser. The link can be held by
  // shared pointer, which the engine cannot, as its QObject parent owns it.
  FLink = std::make_shared<TLink>(this);
  // The store tells its localiser (the link) before and after every apply.
  FNakedProvider = new_naked_original_provider(FLink);
}

// The order matters: first the parser loses its client, then the link is cut, and only then are
// the members taken apart, when no call can enter through the link any more.
TTranslationEngine::~TTranslationEngine() {
  // The parser's threads may still report: they find nobody.
  std::shared_ptr<ITranslationParser> parser;
  {
    std::unique_lock g(FMrew);
    parser = Fparser;
  }
  if (parser) parser->register_client(nullptr);
  FLink->cut_link();
  std::shared_ptr<ITranslationParser> global;
  // The global slot is emptied only if it still holds this engine's parser; one set later by
  // another engine stays.
  if (parser && global_translation_parser(global) && global == parser) set_global_translation_parser(nullptr);
  FNakedProvider->clear_control_localiser();
  QObject::disconnect(Fforms_created);
  // Besides the originals this drops the free notifiers, whose callbacks hold a pointer to this
  // engine.
  do_clear();
  std::unique_lock g(FMrew);
  Fparser.reset();
}

// --- stored properties

ETxRevision TTranslationEngine::revision_update() const {
  std::shared_lock g(FMrew);
  return Frevision_update;
}
void TTranslationEngine::set_revision_update(ETxRevision value) {
  std::unique_lock g(FMrew);
  Frevision_update = value;
}
void TTranslationEngine::set_capture(const Tcaptured_properties& value) { Fcapture = value; }
std::vector<std::string> TTranslationEngine::not_localised() const {
  return std::vector<std::string>(Fnot_localised.begin(), Fnot_localised.end());
}
void TTranslationEngine::set_not_localised(const std::vector<std::string>& value) {
  Fnot_localised = std::set<std::string, TCaseLess>(value.begin(), value.end());
}
ETranslationSources TTranslationEngine::autoload_sources() const {
  std::shared_lock g(FMrew);
  return Fautoload_sources;
}
// An unchanged value starts nothing. The lock is released before start_next_list, which takes
// FMrew itself. Sources already listed stay marked as done and are not listed again by this call.
void TTranslationEngine::set_autoload_sources(ETranslationSources value) {
  {
    std::unique_lock g(FMrew);
    if (Fautoload_sources == value) return;
    Fautoload_sources = value;
  }
  start_next_list();
}
int64_t TTranslationEngine::revision() const {
  std::shared_lock g(FMrew);
  return Frevision;
}
void TTranslationEngine::set_revision(int64_t value) {
  std::unique_lock g(FMrew);
  Frevision = value;
}
int64_t TTranslationEngine::save_timestamp() const {
  std::shared_lock g(FMrew);
  return Fsave_timestamp;
}
// Returns the path with forward slashes, "C:\tx" as "C:/tx". The stored text keeps its own
// slashes, and that text is what the save methods write.
std::string TTranslationEngine::folder_path() const {
  std::shared_lock g(FMrew);
  std::string path = Ffolder_path;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
void TTranslationEngine::set_folder_path(std::string_view value) {
  std::unique_lock g(FMrew);
  Ffolder_path = value;
}
std::string TTranslationEngine::update_url() const {
  std::shared_lock g(FMrew);
  return Fupdate_url;
}
void TTranslationEngine::set_update_url(std::string_view value) {
  std::unique_lock g(FMrew);
  Fupdate_url = value;
}
std::string TTranslationEngine::soft_name() const {
  std::shared_lock g(FMrew);
  return Fsoft_name;
}
void TTranslationEngine::set_soft_name(std::string_view value) {
  std::unique_lock g(FMrew);
  Fsoft_name = value;
}
std::string TTranslationEngine::sensitive_key() const {
  std::shared_lock g(FMrew);
  return Fsensitive_key;
}
void TTranslationEngine::set_sensitive_key(std::string_view value) {
  std::unique_lock g(FMrew);
  Fsensitive_key = value;
}

// Hands out a shared pointer, so the caller's parser lives on even if loaded() replaces the member
// meanwhile. It is null until form data has been loaded, and callers must test for that.
std::shared_ptr<ITranslationParser> TTranslationEngine::parser() const {
  std::shared_lock g(FMrew);
  return Fparser;
}
std::vector<TTranslationAvailable> TTranslationEngine::availables() const {
  auto p = parser();
  return p ? p->availables() : std::vector<TTranslationAvailable>();
}
int32_t TTranslationEngine::available_count() const {
  auto p = parser();
  return p ? p->count() : 0;
}
// References to environment variables are resolved at each call; the setting itself keeps them
// unresolved, so a saved document does not carry the values of this machine.
std::string TTranslationEngine::resolved_folder_path() const {
  return TPath::ResolveEnvVarReferences(folder_path(), true);
}
std::string TTranslationEngine::tx_path() const {
  std::shared_lock g(FMrew);
  return Ftx_path;
}

// --- form data

void TTranslationEngine::load_form_data(std::string_view json_text) {
  TJson doc;
  // Both refusals come before the first assignment, so text that is not JSON, or not an object,
  // leaves the engine as it was.
  if (const EJsonRead read = read_json(json_text, doc); read != EJsonRead::jr_ok)
    throw EZuvException("Broken form data of the translation engine: " + json_refusal_text(read));
  if (!doc.is_object()) throw EZuvException("Broken form data of the translation engine: not an object");
  {
    std::unique_lock g(FMrew);
    // While this is set, next_listable_source refuses, so a parser from an earlier load cannot
    // start listing with half of the new settings.
    Floading = true;
    if (auto it = doc.find("revision_update"); it != doc.end()) revision_from_json(*it, Frevision_update);
    if (doc.contains("revision")) Frevision = int_member(doc, "revision", Frevision);
    Fsave_timestamp = int_member(doc, "save_timestamp", Fsave_timestamp);
    if (doc.contains("folder_path")) Ffolder_path = str_member(doc, "folder_path");
    if (doc.contains("update_url")) Fupdate_url = str_member(doc, "update_url");
    if (doc.contains("soft_name")) Fsoft_name = str_member(doc, "soft_name");
    if (doc.contains("sensitive_key")) Fsensitive_key = str_member(doc, "sensitive_key");
    if (auto it = doc.find("autoload_sources"); it != doc.end() && it->is_array()) {
      // The array replaces the former set instead of adding to it. Unknown names are skipped:
      // "txsrc_resource" and "txsrc_online" together set the bits of sources 0 and 2, and an empty
      // array switches automatic listing off.
      Fautoload_sources = 0;
      for (const TJson& s : *it)
        for (uint8_t i = 0; i <= txsrc_online; ++i)
          if (s.is_string() && s.get<std::string>() == kSourceNames[i])
            Fautoload_sources |= source_bit(static_cast<ETranslationSource>(i));
    }
  }
  if (auto it = doc.find("capture"); it != doc.end() && it->is_object()) Fcapture.from_json(*it);
  if (auto it = doc.find("not_localised"); it != doc.end() && it->is_array())
    set_not_localised(it->get<std::vector<std::string>>());
  // The originals are a JSON document held as a string inside the form data, so they need a second
  // parse. save_form_data is the counterpart.
  if (auto it = doc.find("OriginalsJSON"); it != doc.end() && it->is_string()) {
    TJson originals;
    if (const EJsonRead read = read_json(it->get_ref<const std::string&>(), originals); read != EJsonRead::jr_ok)
      throw EZuvException("Broken originals in the form data: " + json_refusal_text(read));
    FNakedProvider->load_originals_json(&originals);
  }
  {
    std::unique_lock g(FMrew);
    // Must be reset before loaded(), whose start_next_list would otherwise find no source to list.
    Floading = false;
  }
  loaded();
}

void TTranslationEngine::load_form_data_file(std::string_view path) {
  // The length goes along because a string view need not end in a null character.
  QFile file(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  if (!file.open(QIODevice::ReadOnly))
    throw EZuvException("Cannot read the form data \"" + std::string(path) + "\"");
  const QByteArray bytes = file.readAll();
  load_form_data(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string TTranslationEngine::save_form_data() {
  TJson doc = TJson::object();
  // Held until the end. The members are read directly, since the getters would take the shared
  // lock a second time on this thread.
  std::shared_lock g(FMrew);
  doc["revision_update"] = kRevisionNames[Frevision_update];
  doc["capture"] = Fcapture.to_json();
  doc["not_localised"] = std::vector<std::string>(Fnot_localised.begin(), Fnot_localised.end());
  TJson sources = TJson::array();
  for (uint8_t i = 0; i <= txsrc_online; ++i)
    if (Fautoload_sources & source_bit(static_cast<ETranslationSource>(i))) sources.push_back(kSourceNames[i]);
  doc["autoload_sources"] = std::move(sources);
  // Written in manual mode only. In the other modes the member is absent, and loading then leaves
  // the revision the engine already has.
  if (Frevision_update == txrev_manual) doc["revision"] = Frevision;
  doc["save_timestamp"] = Fsave_timestamp;
  doc["folder_path"] = Ffolder_path;
  doc["update_url"] = Fupdate_url;
  doc["soft_name"] = Fsoft_name;
  doc["sensitive_key"] = Fsensitive_key;
  if (FNakedProvider->original_items().size() > 0) {
    TJson originals = TJson::object();
    FNakedProvider->save_originals_json(&originals);
    // Compact, with everything beyond ASCII escaped, as this text becomes a string within the
    // outer document. The outer dump is indented by one and keeps UTF-8 as it is.
    doc["OriginalsJSON"] = originals.dump(-1, ' ', true);
  }
  return doc.dump(1, ' ', false);
}

void TTranslationEngine::loaded() {
  // Called before the parser is made, so that the handler can still change the name, address,
  // folder or key that the next statement passes on.
  if (OnInitializeTranslationLoader) OnInitializeTranslationLoader(this);
  auto parser = new_translation_parser(FNakedProvider, soft_name(), update_url(), folder_path(), "", sensitive_key());
  {
    std::unique_lock g(FMrew);
    Fparser = parser;
  }
  set_global_translation_parser(parser);
  // Registered before the first listing starts, so that its result reaches list_changed, which the
  // chain of sources depends on.
  parser->register_client(FLink);
  start_next_list();
  if (OnOriginalLoaded) OnOriginalLoaded(this);
  // Without this, loading form data a second time would leave two connections, and each signal
  // would crawl the application twice.
  QObject::disconnect(Fforms_created);
  Fforms_created = connect(TFormsCreatedMessage::instance(), &TFormsCreatedMessage::forms_created, this,
                           [this] { crawl_application(); });
}

// Picks the lowest source that is enabled, has a setting in the parser and has not been listed
// yet. With local file and online enabled but an empty local path, the answer is online. The
// members are copied under the lock, and the parser is asked after it is released. On false the
// argument is not written.
bool TTranslationEngine::next_listable_source(ETranslationSource& source) {
  std::shared_ptr<ITranslationParser> parser;
  ETranslationSources sources;
  std::array<bool, 3> done;
  {
    std::shared_lock g(FMrew);
    if (!Fparser || Floading) return false;
    parser = Fparser;
    sources = Fautoload_sources;
    done = Fsources_loaded;
  }
  // In the order of ETranslationSource, because the loop indexes this array, the bits and the done
  // flags with the same i.
  const std::string settings[] = {parser->resource_name(), parser->local_path(), parser->update_url()};
  for (uint8_t i = 0; i <= txsrc_online; ++i) {
    const auto s = static_cast<ETranslationSource>(i);
    if ((sources & source_bit(s)) && !settings[i].empty() && !done[i]) {
      source = s;
      return true;
    }
  }
  return false;
}

// Starts at most one listing. list_changed calls it again when that one reports, so the sources
// are worked off in turn until none is left.
void TTranslationEngine::start_next_list() {
  ETranslationSource source;
  if (!next_listable_source(source)) return;
  if (auto p = parser()) p->start_list_op(source, "");
}

void TTranslationEngine::list_changed(const std::shared_ptr<ITranslationParser>& parser) {
  if (!parser) return;
  const ETranslationSource op = parser->operation();
  {
    std::unique_lock g(FMrew);
    // Marked whatever the outcome, a failure included; otherwise start_next_list would choose the
    // same source again without end. The comparison keeps the index inside the array.
    if (op <= txsrc_online) Fsources_loaded[op] = true;
  }
  // The handler hears only of a listing that succeeded and brought a change, whereas the next
  // source is started in either case.
  if (parser->state() == tps_success_changed && OnTranslationListChanged)
    OnTranslationListChanged(this, parser->availables());
  start_next_list();
}

void TTranslationEngine::translation_loaded(const std::shared_ptr<ITranslationParser>&,
                                            const std::shared_ptr<ITranslation>& translation) {
  if (translation) translation->Start_Apply();
}

// Hands the apply over as a task, to the main thread dispatcher if there is one and otherwise to
// the event queue of the engine's own thread. The task keeps the translation and the parser alive
// through shared pointers but holds the engine only weakly.
void TTranslationEngine::start_apply_translation(const std::shared_ptr<ITranslationInternal>& translation) {
  if (!translation) return;
  QPointer<TTranslationEngine> self(this);
  std::shared_ptr<ITranslationParser> parser = this->parser();
  auto task = [self, translation, parser] {
    // An engine gone before the post arrived applies nothing.
    if (!self) return;
    translation->Apply();
    // Reached only when Apply has returned, so an apply that throws is not marked.
    if (parser) parser->mark_applied(translation);
  };
  if (auto dispatcher = main_thread_dispatcher())
    dispatcher->post(std::move(task));
  else
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void TTranslationEngine::before_apply(const std::shared_ptr<ITranslationInternal>& current,
                                      const std::shared_ptr<ITranslationInternal>& next) {
  if (OnTranslationBeforeApply) OnTranslationBeforeApply(this, current, next);
}

void TTranslationEngine::after_apply(const std::shared_ptr<ITranslationInternal>& translation, bool changed) {
  if (OnTranslationAfterApply) OnTranslationAfterApply(this, translation, changed);
}

// --- revisions

bool TTranslationEngine::start_revision_update() {
  // Opens an update, with Fold_revision at -1 meaning that none is open. A second start returns
  // false and leaves the first saved number alone. Example in txrev_autoinc: revision 4 is saved
  // as old and becomes 5; end_revision_update then keeps 5 or goes back to 4.
  std::unique_lock g(FMrew);
  if (Fold_revision != -1) return false;
  // At least 1, so an update that begins at revision 0 and finds nothing ends at 1.
  Fold_revision = std::max<int64_t>(Frevision, 1);
  switch (Frevision_update) {
    case txrev_autoinc: ++Frevision; break;
    case txrev_unixtime: Frevision = static_cast<int64_t>(std::time(nullptr)); break;
    case txrev_manual: break;
  }
  return true;
}

int64_t TTranslationEngine::new_revision() {
  std::shared_lock g(FMrew);
  ZUV_ASSERT(Fold_revision != -1, "Asked new revision while not updating");
  return Frevision;
}

// Closes the update. The new revision stays only if some original has a reference since that
// revision; otherwise the old number returns, so a crawl that found nothing uses up no revision.
// True means the new one was kept; false also answers a call with no update open.
bool TTranslationEngine::end_revision_update() {
  int64_t revision;
  {
    std::shared_lock g(FMrew);
    if (Fold_revision == -1) return false;
    revision = Frevision;
  }
  // The store is searched without FMrew, which is taken again only to write the result.
  bool kept = false;
  if (FNakedProvider)
    for (const IOriginalItemPtr& o : FNakedProvider->original_items())
      if (o->has_reference_since(revision)) {
        kept = true;
        break;
      }
  std::unique_lock g(FMrew);
  if (!kept) Frevision = Fold_revision;
  Fold_revision = -1;
  return kept;
}

// Calls may nest. While the count is above zero, DoOriginalModified holds its notice back, and the
// last EndUpdate sends a single one for all the changes.
void TTranslationEngine::BeginUpdate() { ++FUpdating; }

void TTranslationEngine::EndUpdate() {
  // A surplus call does not take the count below zero, which would upset the next pair.
  if (FUpdating > 0) --FUpdating;
  if (FUpdating == 0 && FModified) DoOriginalModified();
}

void TTranslationEngine::DoOriginalModified() {
  if (FUpdating > 0 || !FModified) return;
  // Reset before the listeners run, so that a change they make counts as a new one instead of
  // being wiped out afterwards.
  FModified = false;
  if (ForiginalNotif) ForiginalNotif->originals_loaded(this);
  if (OnOriginalLoaded) OnOriginalLoaded(this);
}

void TTranslationEngine::RegisterOriginalNotif(const std::shared_ptr<IOriginalLoadedNotificationClient>& client) {
  // There is one client at a time: a new one replaces the former, and null removes it. It is
  // called at once, so it also learns of originals loaded before it registered.
  ForiginalNotif = client;
  if (client) client->originals_loaded(this);
}

// --- originals file

TJson TTranslationEngine::originals_document(bool all, bool with_type) {
  TJson doc = TJson::object();
  if (with_type) doc["zuv_type"] = "translation_originals";
  FNakedProvider->save_originals_json(&doc);
  if (all) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::shared_lock g(FMrew);
    // This document has its own names for some settings: software_name and timestamp where the
    // form data says soft_name and save_timestamp. load_originals_document reads the names used
    // here, so the two must change together.
    doc["revision"] = Frevision;
    doc["software_name"] = Fsoft_name;
    doc["timestamp"] = now;
    doc["folder_path"] = Ffolder_path;
    doc["update_url"] = Fupdate_url;
    doc["revision_update"] = kRevisionNames[Frevision_update];
    doc["sensitive_key"] = Fsensitive_key;
  }
  return doc;
}

// With the folder "/tx" and the name "app" this is "/tx/app_originals.json". save_originals and
// load_originals both fall back on it when given an empty path.
std::string TTranslationEngine::build_originals_qpath() {
  return TPath::Combine(resolved_folder_path(), soft_name() + "_originals.json");
}

// An empty path means the default file, whose folder is created if needed; for a path that is
// given, no folder is created here. The result tells whether the document holds originals, not
// whether a file was written: an empty store still writes its file and returns false.
bool TTranslationEngine::save_originals(std::string_view fqpath) {
  std::string path(fqpath);
  if (path.empty()) {
    path = build_originals_qpath();
    if (!TPath::ForceFilePath(path))
      throw EZuvException(zuv::format("Impossible de créer le dossier cible pour \"%s\"", path));
  }
  TJson doc = originals_document(true, false);
  // If the store wrote no such member, the index adds it as null, and the test gives false instead
  // of failing.
  const bool written = doc["originals"].is_array() && !doc["originals"].empty();
  TAtomicFileWriter::save(path, translation_json_text(doc));
  std::unique_lock g(FMrew);
  // Set after the save, so an exception there leaves the former stamp. The member exists because
  // the document was built with all set to true.
  Fsave_timestamp = doc["timestamp"].get<int64_t>();
  return written;
}

std::string TTranslationEngine::save_originals_json(bool all) {
  return translation_json_text(originals_document(all, true));
}

bool TTranslationEngine::load_originals_document(const TJson& doc, bool all) {
  // Without all, the settings of the document are ignored and only its originals are taken in.
  // With it, a setting that is absent keeps its current value.
  if (all) {
    std::unique_lock g(FMrew);
    if (doc.contains("folder_path")) Ffolder_path = str_member(doc, "folder_path");
    Frevision = int_member(doc, "revision", Frevision);
    if (doc.contains("sensitive_key")) Fsensitive_key = str_member(doc, "sensitive_key");
    if (auto it = doc.find("revision_update"); it != doc.end()) revision_from_json(*it, Frevision_update);
    if (doc.contains("software_name")) Fsoft_name = str_member(doc, "software_name");
    Fsave_timestamp = int_member(doc, "timestamp", Fsave_timestamp);
    if (doc.contains("update_url")) Fupdate_url = str_member(doc, "update_url");
  }
  if (auto it = doc.find("originals"); it != doc.end() && it->is_array())
    for (const TJson& element : *it) FNakedProvider->TryAdd(TOriginalItem::CreateFromJSON(&element));
  // Tells whether the store holds anything now. Both callers clear it first, so a missing or empty
  // originals array gives false.
  return !FNakedProvider->original_items().empty();
}

bool TTranslationEngine::load_originals(std::string_view fqpath) {
  // Comes before the checks, so each false return below leaves the engine without originals rather
  // than with the former ones.
  do_clear();
  std::string path(fqpath);
  if (path.empty()) path = build_originals_qpath();
  if (!TPath::FileExists(path)) return false;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  TJson doc;
  if (!read_file_json(path, file.readAll().toStdString(), doc)) return false;
  // A document without a software name is not accepted as an originals file.
  if (!doc.is_object() || str_member(doc, "software_name").empty()) return false;
  // Recorded only once the file has passed the checks; do_clear emptied the former path above.
  const std::string folder = TPath::ExtractDirectory(path, false);
  {
    std::unique_lock g(FMrew);
    Ftx_path = folder;
  }
  FNakedProvider->set_lookup_folder(folder);
  return load_originals_document(doc, true);
}

bool TTranslationEngine::load_originals_json(std::string_view js, bool all) {
  // The former originals are gone even when the text is then refused. Unlike load_originals, no
  // software name is required and no folder is recorded.
  do_clear();
  TJson doc;
  if (read_json(js, doc) != EJsonRead::jr_ok || !doc.is_object()) return false;
  return load_originals_document(doc, all);
}

IOriginalItemPtr TTranslationEngine::add_source_original(const TCapturedEntity& captured,
                                                         const std::vector<std::string>& comments,
                                                         std::string_view file_path) {
  // Passes the current revision, which during an update is the new one that end_revision_update
  // looks for.
  return FNakedProvider->add_source_original(captured, comments, file_path, revision());
}

// --- translations

std::string TTranslationEngine::build_localisation_qpath(const std::shared_ptr<ILocale>& locale, bool meta,
                                                         std::string_view salt) {
  // Example: name "app", language "fr" and salt "_x" give "app_fr_x_meta.json" for meta and
  // "app_fr_x_data.json" otherwise. Without a locale the code is empty and both underscores
  // remain, as in "app__data.json".
  const std::string code = locale ? locale->language_code() : "";
  return TPath::Combine(resolved_folder_path(),
                        soft_name() + "_" + code + std::string(salt) + (meta ? "_meta.json" : "_data.json"));
}

bool TTranslationEngine::load_translation_json(const TJson* json, ETranslationSource source,
                                               std::shared_ptr<ITranslationInternal>& tx) {
  // Emptied first, so after a failure the caller does not go on with an older translation. Only
  // the states txs_meta and txs_loaded count as success.
  tx.reset();
  if (!json) return false;
  auto translation = new_translation_object(FNakedProvider, nullptr, source);
  const ETranslationState state = translation->load_json(*json);
  if (state != txs_meta && state != txs_loaded) return false;
  tx = translation;
  return true;
}

bool TTranslationEngine::start_load_translation(int32_t index, TTranslationAvailable& available) {
  auto p = parser();
  if (!p) return false;
  bool found = false;
  // A negative index asks for the user's default locale instead of an entry of the list. The entry
  // found is handed back through the argument even if the load then fails to start.
  if (index < 0) {
    auto intl = international();
    found = intl && p->is_available(intl->user_default(), available);
  } else {
    found = p->is_available(index, available);
  }
  return found && p->start_load_op(available);
}

bool TTranslationEngine::start_load_translation(std::string_view lang_id, std::string_view translator_id) {
  auto p = parser();
  TTranslationAvailable entry;
  if (!p || !p->is_available(lang_id, entry, false)) return false;
  // The caller's translator replaces the channel of the entry found, also when it is empty.
  entry.channel = translator_id;
  return p->start_load_op(entry);
}

bool TTranslationEngine::start_load_translation(const std::shared_ptr<ILocale>& locale,
                                                std::string_view translator_id) {
  auto p = parser();
  TTranslationAvailable entry;
  if (!p || !p->is_available(locale, entry)) return false;
  entry.channel = translator_id;
  return p->start_load_op(entry);
}

std::shared_ptr<ITranslationInternal> TTranslationEngine::new_translation(const std::shared_ptr<ILocale>& locale,
                                                                          ETranslationSource source) {
  // Null without a parser, and also when the new object does not offer the internal interface.
  auto p = parser();
  return p ? std::dynamic_pointer_cast<ITranslationInternal>(p->new_translation(locale, source)) : nullptr;
}

// --- crawl

bool TTranslationEngine::in_not_localised(const std::string& name) const { return Fnot_localised.contains(name); }

void TTranslationEngine::crawl_application() {
  try {
    // Guarded pointers, because a handler called during the crawl may destroy a window that is
    // still waiting in the list.
    std::vector<QPointer<QWidget>> windows;
    // A dialog with a parent is a top-level widget too. It is left out here because the crawl of
    // its parent reaches it among the children.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->parentWidget() == nullptr) windows.emplace_back(w);
    for (const QPointer<QWidget>& w : windows)
      if (w) crawl_comps(w.data(), true, "");
  } catch (const EZuvException& e) {
    // The crawl runs from the event loop: its error is reported, not thrown.
    log_root_add_commit(Tlog_kind::LK_ERROR, "The translation crawl stopped: %s", std::string(e.what()));
    // After an error the windows that follow are not crawled, and the handler for a finished crawl
    // is not called.
    return;
  }
  if (OnApplicationCrawled) OnApplicationCrawled(this);
}

// Goes depth first, handling a component before its children. Each refusal at the top returns
// before the descent, so a component that is excluded, or has no qualified name, takes its whole
// subtree out of the crawl. With reconnect_only, known references are bound again and no new ones
// are made.
void TTranslationEngine::crawl_comps(QObject* component, bool reconnect_only, std::string_view file_path) {
  if (!component || component == this) return;
  if (auto* trigger = dynamic_cast<IlocalisationTrigger*>(component); trigger && !trigger->localisable()) return;
  const std::string qname = qualified_name(component, false);
  if (qname.empty() || in_not_localised(qname)) return;
  // A style book is not captured itself. Its children stand for platforms and their children are
  // the styles, so a style "button" for the platform "Windows" in "Form1.Book" is named
  // "Form1.Book(Windows).button".
  if (component->property(kStyleBookProperty).toBool()) {
    for (QObject* item : component->children()) {
      const QObjectList styles = item->children();
      if (styles.isEmpty()) continue;
      const std::string prefix =
          qname + "(" + item->property(kStylePlatformProperty).toString().toStdString() + ").";
      for (QObject* style : styles) crawl_styles(prefix, style, reconnect_only, file_path);
    }
    return;
  }
  crawl_one(component, qname, reconnect_only, file_path, false);
  // A copy of the list, so the loop stays valid if a handler adds a child to this component.
  const QObjectList children = component->children();
  for (QObject* child : children) crawl_comps(child, reconnect_only, file_path);
}

void TTranslationEngine::crawl_styles(std::string_view path_prefix, QObject* style, bool reconnect_only,
                                      std::string_view file_path) {
  if (!style || style == this) return;
  if (auto* trigger = dynamic_cast<IlocalisationTrigger*>(style); trigger && !trigger->localisable()) return;
  const std::string name = style->objectName().toStdString();
  if (name.empty()) return;
  // Styles are named from the prefix and their object name, not by qualified_name. The prefix
  // already ends in a dot, and the recursion below adds the next one:
  // "Form1.Book(Windows).button.text".
  const std::string qname = std::string(path_prefix) + name;
  if (in_not_localised(qname)) return;
  crawl_one(style, qname, reconnect_only, file_path, true);
  const QObjectList children = style->children();
  for (QObject* child : children) crawl_styles(qname + ".", child, reconnect_only, file_path);
}

void TTranslationEngine::crawl_one(QObject* component, const std::string& qname, bool reconnect_only,
                                   std::string_view file_path, bool is_style) {
  // A component met before keeps its record; this pass works on a copy.
  auto known = FInstanceDict.find(component);
  const bool is_new = known == FInstanceDict.end();
  TComponentRec rec;
  if (is_new) {
    rec.file_name = file_path;
    rec.path = qname;
    rec.comp = component;
  } else {
    rec = known->second;
  }
  // Read once, so all references made for this component carry the same revision.
  const int64_t rev = revision();
  for (const Tcaptured_propertyPtr& entry : Fcapture.items()) {
    QVariant value;
    if (!entry->is_captured(component, value)) continue;
    // A single property can be excluded under its full name, such as "Form1.Edit1.text".
    // dont_localise enters names of this form.
    if (in_not_localised(qname + "." + entry->property_name)) continue;
    IOriginalItemPtr original = TOriginalItem::CreateFromValue(value, entry->content_flags, rev);
    IOriginalItemPtr stored;
    // Equal texts share one original: two buttons that say "OK" lead to one item with two
    // references. A new item enters the store only if none is found.
    if (find_original(original, stored)) {
      original = stored;
    } else {
      FNakedProvider->TryAdd(original);
      FModified = true;
    }
    // A component bound before (a second crawl) keeps its one binding.
    IOriginalReferencePtr bound;
    // The path must match too, so a component that was renamed or moved is not taken as bound and
    // gets its reference under the new name.
    const bool was_bound = original->find_reference(component, entry->property_name, bound) && bound &&
                           bound->comp_path() == qname;
    if (!was_bound && !original->bind_reference_instance(component, qname, entry->property_name)) {
      // When reconnecting, a property that cannot be bound is left out of the record; a full crawl
      // adds a reference for it instead.
      if (reconnect_only) continue;
      original->add_reference(TOriginalReference::CreateFromComponent(component, file_name_part(file_path), qname,
                                                                      entry->property_name, rev, is_style),
                              false);
      FModified = true;
    }
    rec.props.push_back({entry, original});
  }
  DoComponentParsed(rec);
  // A component without captured properties gets no record and therefore no watch. One already
  // known keeps the record it has.
  if (is_new && !rec.props.empty()) add_component(rec);
}

bool TTranslationEngine::find_original(const IOriginalItemPtr& captured, IOriginalItemPtr& found) {
  // The direct lookup comes first; only a text that is no original pays for the search through the
  // whole store below.
  if (FNakedProvider->ByString(captured->as_string(), found)) return true;
  // A window made while a translation is in use shows its texts already
  // translated (through the translate hook): the text is an original's
  // translation, and the widget belongs to that original.
  const std::vector<std::string> lines = captured->as_array();
  for (const IOriginalItemPtr& o : FNakedProvider->original_items()) {
    ITranslatedItemPtr item;
    if (!o->tx_avail(item) || !item || item->availability() != translation_available) continue;
    // Matches the whole list of lines, or a single captured line against the effective text: a
    // captured "Abbrechen" finds the original "Cancel". If two originals have the same
    // translation, the first one in the store is taken.
    if (item->lines() == lines || (lines.size() == 1 && item->effective_text() == lines[0])) {
      found = o;
      return true;
    }
  }
  return false;
}

void TTranslationEngine::DoComponentParsed(const TComponentRec& rec) {
  // Also called for a component with no captured properties, so the client must expect an empty
  // list. The client is told before the handler.
  if (FCrawlNotifClient) {
    std::vector<IOriginalItemPtr> originals;
    for (const TcomponentProp& p : rec.props) originals.push_back(p.orig);
    FCrawlNotifClient->component_parsed(rec.comp, originals);
  }
  if (OnComponentParsed) OnComponentParsed(this, rec);
}

// The revision is opened before the first component is crawled, because crawl_one stamps its
// references with it. Each begin needs its end_crawl, or the next start_revision_update finds an
// update still open and refuses.
void TTranslationEngine::begin_crawl(const std::shared_ptr<IComponentCrawlClient>& client) {
  FCrawlNotifClient = client;
  prepare_component_crawler();
  start_revision_update();
}

void TTranslationEngine::end_crawl() { end_revision_update(); }

// The notifier lives in FWatches as long as the component is watched. Its callback holds this
// engine, so the map must be emptied before the engine goes.
void TTranslationEngine::watch(QObject* component) {
  FWatches[component] =
      TComponentFreeNotifier::CreateFromComponent(component, [this](QObject* freed) { component_freed(freed); });
}

void TTranslationEngine::unwatch(QObject* component) { FWatches.erase(component); }

void TTranslationEngine::component_freed(QObject* component) {
  auto it = FInstanceDict.find(component);
  if (it == FInstanceDict.end()) return;
  // The properties are moved out first, so the record can leave the dictionary before the
  // originals are told, and no lookup finds a component that is being destroyed.
  const std::vector<TcomponentProp> props = std::move(it->second.props);
  FInstanceDict.erase(it);
  for (const TcomponentProp& p : props)
    if (p.orig) p.orig->remove_instance_references(component);
  // Last: this releases the notifier that is calling.
  unwatch(component);
}

// True only for a component not recorded before. For a known one the record is replaced and the
// existing watch stays.
bool TTranslationEngine::add_component(const TComponentRec& rec) {
  auto it = FInstanceDict.find(rec.comp);
  if (it != FInstanceDict.end()) {
    it->second = rec;
    return false;
  }
  FInstanceDict.emplace(rec.comp, rec);
  watch(rec.comp);
  return true;
}

// With glue, a component without a record is matched by its path against the references of the
// originals, bound to them and recorded. Without glue, only existing records count, and on false
// the caller's record is not written.
bool TTranslationEngine::find_component(QObject* component, TComponentRec& rec, bool glue) {
  if (auto it = FInstanceDict.find(component); it != FInstanceDict.end()) {
    rec = it->second;
    return true;
  }
  if (!glue || !component) return false;
  TComponentRec fresh;
  fresh.path = qualified_name(component, false);
  fresh.comp = component;
  if (fresh.path.empty()) return false;
  for (const IOriginalItemPtr& o : FNakedProvider->original_items()) {
    std::vector<std::string> props;
    if (!o->bind_component_instance(component, fresh.path, props)) continue;
    for (const std::string& name : props)
      if (Tcaptured_propertyPtr entry = Fcapture.FindByPropname(name)) fresh.props.push_back({entry, o});
  }
  // Nothing in the capture list answers to the bound names, so no record is made and the component
  // is not watched.
  if (fresh.props.empty()) return false;
  add_component(fresh);
  rec = fresh;
  return true;
}

std::vector<Tcaptured_propertyPtr> TTranslationEngine::list_capturable_properties(QObject* component) {
  std::vector<Tcaptured_propertyPtr> out;
  for (const Tcaptured_propertyPtr& entry : Fcapture.items()) {
    QVariant value;
    if (entry->is_captured(component, value)) out.push_back(entry);
  }
  return out;
}

// Translates a component and its children at once. Unlike the crawl, it makes no records and adds
// nothing to the store: a text that matches no original is passed over.
bool TTranslationEngine::localise_control(QObject* component) {
  if (!component || component == this) return false;
  const std::string qname = qualified_name(component, false);
  for (const Tcaptured_propertyPtr& entry : Fcapture.items()) {
    QVariant value;
    if (!entry->is_captured(component, value)) continue;
    IOriginalItemPtr original = TOriginalItem::CreateFromValue(value, entry->content_flags, revision());
    IOriginalItemPtr stored;
    if (!find_original(original, stored)) continue;
    // Done even if there is no translation yet. The instance bound here is what
    // apply_connected_string later looks for in the references.
    stored->bind_reference_instance(component, qname, entry->property_name);
    if (stored->have_translation())
      if (auto item = stored->translation()) item->apply_translation_to_instance(component, entry->property_name);
  }
  const QObjectList children = component->children();
  for (QObject* child : children) localise_control(child);
  return false;
}

// Gives -1 for a text that is no original, 0 if it has no translation available, and otherwise the
// number of properties set. With three component references of which one has no live instance, the
// result is at most 2.
int32_t TTranslationEngine::apply_connected_string(std::string_view original_str) {
  IOriginalItemPtr original;
  if (!FNakedProvider->ByString(original_str, original)) return -1;
  ITranslatedItemPtr item;
  if (!original->tx_avail(item) || !item || item->availability() != translation_available) return 0;
  int32_t applied = 0;
  for (const IOriginalReferencePtr& ref : original->internal_references()) {
    // Other references, such as those to source code, have no property that could be set.
    if (ref->source() != lss_component && ref->source() != lss_stylebook) continue;
    if (QObject* instance = ref->instance())
      if (item->apply_translation_to_instance(instance, ref->prop_name())) ++applied;
  }
  return applied;
}

void TTranslationEngine::do_clear() {
  // The records are swapped out first, so a lookup made while the originals release their
  // instances finds an empty dictionary.
  std::map<QObject*, TComponentRec> dict;
  dict.swap(FInstanceDict);
  for (auto& [component, rec] : dict)
    for (const TcomponentProp& p : rec.props)
      if (p.orig) p.orig->remove_instance_references(component);
  FWatches.clear();
  FNakedProvider->clear();
  std::unique_lock g(FMrew);
  Ftx_path.clear();
}

void TTranslationEngine::clear() { do_clear(); }

void TTranslationEngine::prepare_component_crawler() {
  // Forgets which components were seen but, unlike do_clear, keeps the originals and their
  // translations, so the next crawl can bind the new instances to them.
  FWatches.clear();
  FInstanceDict.clear();
  FNakedProvider->clear_instances();
}

bool TTranslationEngine::is_localisable(QObject* component) {
  if (!component || component == this) return false;
  // A component with its own trigger decides for itself and the list is not asked, whereas
  // crawl_comps lets either of them exclude it. The parents are not considered here, though an
  // excluded parent keeps the crawl away.
  if (auto* trigger = dynamic_cast<IlocalisationTrigger*>(component)) return trigger->localisable();
  return !in_not_localised(qualified_name(component, false));
}

bool TTranslationEngine::set_localisable(QObject* component, bool value) {
  // The result tells whether the list changed: excluding a component already in it, or admitting
  // one that is not, gives false.
  const std::string qname = qualified_name(component, false);
  if (value) return Fnot_localised.erase(qname) > 0;
  return Fnot_localised.insert(qname).second;
}

bool TTranslationEngine::dont_localise(const IOriginalReferencePtr& ref) {
  if (!ref || !FNakedProvider->TryRemoveReference(ref)) return false;
  // Written in the form that crawl_one checks, so the next crawl does not bring the removed
  // reference back. Nothing is entered if the store did not remove it.
  Fnot_localised.insert(ref->comp_path() + "." + ref->prop_name());
  return true;
}

}  // namespace zuv
