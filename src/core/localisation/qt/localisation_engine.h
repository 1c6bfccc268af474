// The translation engine: the QObject that a window (the splash window) owns
// to tie the translation model to the windows. It keeps the originals of
// every window text, creates and registers the translation parser when its
// form data has been read, chains the automatic list operations, crawls the
// windows for their texts (binding each widget to its originals), applies a
// loaded translation on the GUI thread and tells its owner through events.
//
// Form data: one JSON document (shipped as a Qt resource) with the stored
// property values and "OriginalsJSON", the originals document as a string.
//
// Windows are the application's top-level widgets; owned components are
// children() in order. A style book is an object marked with the dynamic
// property "styleBook" set to true; its children are its style items, each
// with its platform name in "stylePlatform", and their children are style
// objects named by their objectName.
//
// Threads: the list event is raised on the parser's worker threads; crawls,
// the instance dictionary and the not-localised names belong to the GUI
// thread; applying a translation is posted there through
// main_thread_dispatcher() (or queued on the engine when none is installed).
//
// The engine belongs to the splash window. Its data (capture rules, names never
// translated, every window's originals) is
// tessaro_app/v1/forms/data/translation_engine.json, written by
// "build/tests/tools/collect_window_texts <out> [<in>]": re-run it when a
// window's texts change. Windows that follow translations implement
// ITranslationAwareForm (splash_form.h); a rich-text label's text is HTMLText.
// A window composes again, on handle_translation_changed, the texts it set in
// code (the engine puts its captured ones back to their design texts). Settings
// rows are rebuilt only while the window's edit runs, else at its next opening:
// a row built outside an edit starts an edit of that moment's value, which a
// later Ok would write back.
#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/localisation/localisation_interfaces.h"
#include "core/localisation/qt/localisation_capture.h"

namespace zuv {

class TComponentFreeNotifier;
class TTranslationEngine;

// The shell's message that its windows exist: every engine crawls the
// application when it is emitted.
class TFormsCreatedMessage : public QObject {
  Q_OBJECT
public:
  static TFormsCreatedMessage* instance();
  // Emits forms_created on the calling (GUI) thread.
  static void send();
signals:
  void forms_created();
};

// The party of a full crawl, told of every crawled component.
class IComponentCrawlClient {
public:
  virtual ~IComponentCrawlClient() = default;
  virtual void component_parsed(QObject* component, const std::vector<IOriginalItemPtr>& originals) = 0;
};

// Told when the originals change.
class IOriginalLoadedNotificationClient {
public:
  virtual ~IOriginalLoadedNotificationClient() = default;
  virtual void originals_loaded(TTranslationEngine* engine) = 0;
};

class ITxRevisionProvider {
public:
  virtual ~ITxRevisionProvider() = default;
  virtual bool start_revision_update() = 0;
  virtual int64_t new_revision() = 0;
  virtual bool end_revision_update() = 0;
};

enum ETxRevision : uint8_t { txrev_manual, txrev_autoinc, txrev_unixtime };
// A set of ETranslationSource: bit n is value n.
using ETranslationSources = uint8_t;
constexpr ETranslationSources source_bit(ETranslationSource s) { return static_cast<ETranslationSources>(1u << s); }

struct TcomponentProp {
  Tcaptured_propertyPtr prop;
  IOriginalItemPtr orig;
};

// One captured component.
struct TComponentRec {
  std::string file_name;
  std::string path;
  QObject* comp = nullptr;
  bool creation = false;
  std::vector<TcomponentProp> props;
};

// The property name of a style book mark and of a style item's platform.
inline constexpr const char* kStyleBookProperty = "styleBook";
inline constexpr const char* kStylePlatformProperty = "stylePlatform";

class TTranslationEngine : public QObject,
                           public IComponentLocaliser,
                           public ITranslationParserClient,
                           public ITranslationChangeNotificationClient,
                           public ITxRevisionProvider {
public:
  explicit TTranslationEngine(QObject* owner = nullptr);
  ~TTranslationEngine() override;

  // --- events (std::function members, raised where the engine raises them)
  std::function<void(TTranslationEngine*)> OnInitializeTranslationLoader;
  std::function<void(TTranslationEngine*)> OnOriginalLoaded;
  std::function<void(TTranslationEngine*)> OnApplicationCrawled;
  // Raised on the parser's worker threads.
  std::function<void(TTranslationEngine*, const std::vector<TTranslationAvailable>&)> OnTranslationListChanged;
  std::function<void(TTranslationEngine*, const TComponentRec&)> OnComponentParsed;
  std::function<void(TTranslationEngine*, const std::shared_ptr<ITranslation>&, const std::shared_ptr<ITranslation>&)>
      OnTranslationBeforeApply;
  std::function<void(TTranslationEngine*, const std::shared_ptr<ITranslation>&, bool)> OnTranslationAfterApply;

  // --- stored properties
  ETxRevision revision_update() const;
  void set_revision_update(ETxRevision value);
  const Tcaptured_properties& capture() const { return Fcapture; }
  void set_capture(const Tcaptured_properties& value);
  std::vector<std::string> not_localised() const;
  void set_not_localised(const std::vector<std::string>& value);
  ETranslationSources autoload_sources() const;
  // A different value starts the list operation of the next listable source.
  void set_autoload_sources(ETranslationSources value);
  int64_t revision() const;
  void set_revision(int64_t value);
  int64_t save_timestamp() const;
  // Read back with every "\" turned into "/".
  std::string folder_path() const;
  void set_folder_path(std::string_view value);
  std::string update_url() const;
  void set_update_url(std::string_view value);
  std::string soft_name() const;
  void set_soft_name(std::string_view value);
  std::string sensitive_key() const;
  void set_sensitive_key(std::string_view value);

  // --- form data
  // Reads the stored values and "OriginalsJSON" of a form-data document, then
  // loads the engine (initialize event, parser, first list, originals event,
  // forms-created subscription). Raises EZuvException for a document that
  // does not parse.
  void load_form_data(std::string_view json_text);
  // As load_form_data from a file or a Qt resource (":/...").
  void load_form_data_file(std::string_view path);
  // The form-data document; "OriginalsJSON" only when the store holds an original.
  std::string save_form_data();

  // --- IComponentLocaliser
  std::string build_originals_qpath() override;
  bool save_originals(std::string_view fqpath) override;
  bool localise_control(QObject* component) override;
  void start_apply_translation(const std::shared_ptr<ITranslationInternal>& translation) override;
  void crawl_comps(QObject* component, bool reconnect_only, std::string_view file_path) override;
  void crawl_styles(std::string_view path_prefix, QObject* style, bool reconnect_only,
                    std::string_view file_path) override;
  void begin_crawl(const std::shared_ptr<IComponentCrawlClient>& client) override;
  void end_crawl() override;

  // --- ITranslationParserClient (worker threads)
  void list_changed(const std::shared_ptr<ITranslationParser>& parser) override;
  void translation_loaded(const std::shared_ptr<ITranslationParser>& parser,
                          const std::shared_ptr<ITranslation>& translation) override;

  // --- ITranslationChangeNotificationClient
  void before_apply(const std::shared_ptr<ITranslationInternal>& current,
                    const std::shared_ptr<ITranslationInternal>& next) override;
  void after_apply(const std::shared_ptr<ITranslationInternal>& translation, bool changed) override;

  // --- ITxRevisionProvider
  bool start_revision_update() override;
  // Raises EAssertionFailed while no update runs.
  int64_t new_revision() override;
  bool end_revision_update() override;

  // --- crawl and instances
  // Crawls every window with reconnect_only; an error of a capture entry is
  // logged and ends that crawl.
  void crawl_application();
  void clear();
  void RegisterOriginalNotif(const std::shared_ptr<IOriginalLoadedNotificationClient>& client);
  bool is_localisable(QObject* component);
  bool set_localisable(QObject* component, bool value);
  bool dont_localise(const IOriginalReferencePtr& ref);
  void BeginUpdate();
  void EndUpdate();
  void prepare_component_crawler();
  IOriginalItemPtr add_source_original(const TCapturedEntity& captured, const std::vector<std::string>& comments,
                                       std::string_view file_path);
  bool find_component(QObject* component, TComponentRec& rec, bool glue);
  bool add_component(const TComponentRec& rec);
  std::vector<Tcaptured_propertyPtr> list_capturable_properties(QObject* component);
  int32_t apply_connected_string(std::string_view original_str);
  // The number of captured components.
  int32_t instance_count() const { return static_cast<int32_t>(FInstanceDict.size()); }

  // --- translations
  std::string build_localisation_qpath(const std::shared_ptr<ILocale>& locale, bool meta, std::string_view salt);
  bool load_translation_json(const TJson* json, ETranslationSource source, std::shared_ptr<ITranslationInternal>& tx);
  bool start_load_translation(int32_t index, TTranslationAvailable& available);
  bool start_load_translation(std::string_view lang_id, std::string_view translator_id);
  bool start_load_translation(const std::shared_ptr<ILocale>& locale, std::string_view translator_id);
  std::shared_ptr<ITranslationInternal> new_translation(const std::shared_ptr<ILocale>& locale,
                                                        ETranslationSource source);

  // --- originals
  std::string save_originals_json(bool all);
  bool load_originals(std::string_view fqpath);
  bool load_originals_json(std::string_view js, bool all);

  // --- views
  std::shared_ptr<INakedOriginalProvider> store() const { return FNakedProvider; }
  std::shared_ptr<ITranslationParser> parser() const;
  std::vector<TTranslationAvailable> availables() const;
  int32_t available_count() const;
  // The folder path with "~" and known folders resolved.
  std::string resolved_folder_path() const;
  std::string tx_path() const;

private:
  class TLink;

  void loaded();
  bool next_listable_source(ETranslationSource& source);
  void start_next_list();
  void component_freed(QObject* component);
  void watch(QObject* component);
  void unwatch(QObject* component);
  void DoComponentParsed(const TComponentRec& rec);
  void DoOriginalModified();
  void crawl_one(QObject* component, const std::string& qname, bool reconnect_only, std::string_view file_path,
                 bool is_style);
  bool in_not_localised(const std::string& name) const;
  // The stored original of a captured text, or the one whose translation it is.
  bool find_original(const IOriginalItemPtr& captured, IOriginalItemPtr& found);
  bool load_originals_document(const TJson& document, bool all);
  TJson originals_document(bool all, bool with_type);
  void do_clear();

  struct TCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  // Guards the values the parser's threads read (sources, parser, names,
  // revisions); the crawl's state belongs to the GUI thread.
  mutable std::shared_mutex FMrew;
  Tcaptured_properties Fcapture;
  std::set<std::string, TCaseLess> Fnot_localised;
  std::map<QObject*, TComponentRec> FInstanceDict;
  std::map<QObject*, std::unique_ptr<TComponentFreeNotifier>> FWatches;
  std::shared_ptr<TLink> FLink;
  std::shared_ptr<INakedOriginalProvider> FNakedProvider;
  int64_t Frevision = 0;
  int64_t Fsave_timestamp = 0;
  std::string Ffolder_path = "~/.ZUV/localisation/lang";
  std::string Fupdate_url;
  ETxRevision Frevision_update = txrev_unixtime;
  std::string Fsoft_name = "localisation";
  int64_t Fold_revision = -1;
  std::string Ftx_path;
  std::shared_ptr<ITranslationParser> Fparser;
  std::shared_ptr<IOriginalLoadedNotificationClient> ForiginalNotif;
  std::shared_ptr<IComponentCrawlClient> FCrawlNotifClient;
  int32_t FUpdating = 0;
  bool FModified = false;
  std::string Fsensitive_key;
  std::array<bool, 3> Fsources_loaded{};
  ETranslationSources Fautoload_sources = source_bit(txsrc_local_file) | source_bit(txsrc_online);
  bool Floading = false;
  QMetaObject::Connection Fforms_created;
};

}  // namespace zuv
