// The translation model of the user interface: originals (the English texts
// of the windows and of the code), translated items, the originals store,
// translations and the translation parser, as interfaces.
//
// Components are QObjects: a reference is bound to a live QObject and the
// property adapter (localisation_properties.h) reads and writes its
// meta-object properties. Nothing here needs Qt Widgets.
//
// Ownership: the store holds its originals; an original holds its attached
// translated item and the item holds its original (the pair is broken by
// detaching, which the store does when it is cleared or destroyed); an item
// refers to its translation and the store to its active translation without
// holding them; a translation holds its store.
//
// The signatures' key is the setting translation_sensitive_key (never logged).
#pragma once

#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/text/utils_highres_time.h"

class QObject;

namespace zuv {

using TJson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Enumerations.

enum ETranslationFlag : uint8_t {
  tf_array,
  tf_multiline,
  tf_font,
  tf_var_printf,
  tf_var_environment,
  tf_var_dollar,
  tf_html,
  tf_keep_links,
  tf_markdown,
  tf_logging,
  tf_important,
  tf_sensitive,
};
inline constexpr int kTranslationFlagCount = tf_sensitive + 1;
// A set of ETranslationFlag: bit n is value n.
using ETranslationFlags = uint16_t;
constexpr ETranslationFlags flag_bit(ETranslationFlag f) { return static_cast<ETranslationFlags>(1u << f); }
constexpr bool has_flag(ETranslationFlags set, ETranslationFlag f) { return (set & flag_bit(f)) != 0; }

enum ESourceReference : uint8_t { lss_unspecified, lss_component, lss_stylebook, lss_code };
// A set of ESourceReference: bit n is value n (kinds up to 7).
using ESourceReferences = uint8_t;

enum ETranslationSource : uint8_t { txsrc_resource, txsrc_local_file, txsrc_online };
enum ETranslationComparisonResult : uint8_t { txc_different, txc_older, txc_newer, txc_same };

enum ETranslationAvailability : uint8_t {
  translation_unavailable,
  translation_incomplete,
  translation_need_update,
  translation_need_signature,
  translation_available,
};

enum ETranslationState : uint8_t { txs_empty, txs_meta, txs_loaded };

enum ETranslationParserState : uint8_t {
  tps_idle,
  tps_working,
  tps_success_nochange,
  tps_success_changed,
  tps_success_loaded,
  tps_error,
};

// Counters of a load or an apply.
struct TTranslationStats {
  int32_t original_count = 0;
  int32_t unreferenced_original = 0;
  int32_t orphan_translation = 0;
  int32_t unavailable_count = 0;
  int32_t need_signature_count = 0;
  int32_t available_count = 0;
  int32_t failed_reference_count = 0;
  int32_t applied_reference_count = 0;
};

// A component's container size when it was captured.
struct TContainerSize {
  float cx = 0;
  float cy = 0;
};

class IOriginalItem;
class IOriginalItemInternal;
class ITranslatedItem;
class ITranslatedItemInternal;
class ITranslation;
class ITranslationInternal;
class INakedOriginalProvider;
struct TCapturedEntity;

using IOriginalItemPtr = std::shared_ptr<IOriginalItemInternal>;
using ITranslatedItemPtr = std::shared_ptr<ITranslatedItemInternal>;

// ---------------------------------------------------------------------------
// References: where an original is used.

class IOriginalReference {
public:
  virtual ~IOriginalReference() = default;
  virtual std::string comp_path() = 0;
  virtual std::string unit_name() = 0;
  virtual std::vector<std::string> infos() = 0;
  virtual QObject* instance() = 0;
  virtual std::string prop_name() = 0;
  // The last non-empty "."-separated part of comp_path.
  virtual std::string component_name() = 0;
  virtual std::string key() = 0;
  virtual TContainerSize size() = 0;
  virtual ESourceReference source() = 0;
  virtual std::string soft_id() = 0;
  virtual int64_t revision() = 0;
  virtual void set_comp_path(std::string_view value) = 0;
  virtual void set_unit_name(std::string_view value) = 0;
  virtual void set_infos(const std::vector<std::string>& value) = 0;
  virtual void set_instance(QObject* value) = 0;
  virtual void set_prop_name(std::string_view value) = 0;
  virtual void set_size(TContainerSize value) = 0;
  virtual void set_source(ESourceReference value) = 0;
  virtual void set_soft_id(std::string_view value) = 0;
  // Line and column of a code reference; true only for lss_code.
  virtual bool position_in_source(int32_t& line, int32_t& column) = 0;
};

class IOriginalReferenceInternal : public IOriginalReference {
public:
  virtual bool Same(const std::shared_ptr<IOriginalReferenceInternal>& other) = 0;
  // Every field copied but the instance.
  virtual std::shared_ptr<IOriginalReferenceInternal> clone() = 0;
  virtual void set_key(std::string_view value) = 0;
  virtual void set_revision(int64_t value) = 0;
  virtual TJson build_json(bool with_annotations) = 0;
  // Clears and reads every member; true when comp_path is not empty.
  virtual bool load_json(const TJson& object) = 0;
};
using IOriginalReferencePtr = std::shared_ptr<IOriginalReferenceInternal>;

// ---------------------------------------------------------------------------
// Originals.

class IOriginalItem {
public:
  virtual ~IOriginalItem() = default;
  virtual std::string id() = 0;
  virtual bool custom_id() = 0;
  virtual std::vector<std::shared_ptr<IOriginalReference>> references() = 0;
  virtual ETranslationFlags flags() = 0;
  virtual int64_t revision() = 0;
  virtual std::string as_string() = 0;
  virtual std::vector<std::string> as_array() = 0;
  virtual bool is_array() = 0;
  // The attached item, or a temporary untranslated one.
  virtual std::shared_ptr<ITranslatedItem> translation() = 0;
  virtual int32_t reference_count() = 0;
  virtual ESourceReferences reference_kinds() = 0;
  virtual int32_t string_count() = 0;
  virtual void set_id(std::string_view value) = 0;
  virtual void set_flags(ETranslationFlags value) = 0;
  virtual void set_revision(int64_t value) = 0;
  virtual void set_as_string(std::string_view value) = 0;
  virtual void set_as_array(const std::vector<std::string>& value) = 0;
  virtual bool have_translation() = 0;
  // Watches the component that shows this original (nullptr: none).
  virtual void set_gui(QObject* component) = 0;
  // The watched component when it still exists and inherits `class_name`.
  virtual bool have_gui(const char* class_name, QObject*& component) = 0;
};

class IOriginalItemInternal : public IOriginalItem {
public:
  virtual std::vector<IOriginalReferencePtr> internal_references() = 0;
  virtual bool find_reference(QObject* instance, std::string_view prop_path, IOriginalReferencePtr& ref) = 0;
  virtual bool bind_component_instance(QObject* instance, std::string_view qualified_name,
                                       std::vector<std::string>& prop_paths) = 0;
  virtual bool bind_reference_instance(QObject* instance, std::string_view qualified_name,
                                       std::string_view prop_path) = 0;
  virtual void clear_component_instances() = 0;
  virtual bool remove_instance_references(QObject* instance) = 0;
  virtual bool add_reference(const IOriginalReferencePtr& ref, bool replace) = 0;
  virtual void remove_references_of_kinds(ESourceReferences kinds) = 0;
  virtual bool remove_reference(const IOriginalReferencePtr& ref) = 0;
  // Keeps the value and turns it into lines; raises EAssertionFailed for a
  // kind it cannot turn into text.
  virtual bool set_value(const QVariant& value) = 0;
  virtual bool AddReferenceFromCapture(const TCapturedEntity& capture, const std::vector<std::string>& annotations,
                                       std::string_view unit_name, int64_t revision) = 0;
  virtual TJson build_json(bool with_annotations) = 0;
  virtual bool load_json(const TJson* object) = 0;
  virtual bool has_reference_since(int64_t revision) = 0;
  virtual void attach_translation(const ITranslatedItemPtr& item) = 0;
  virtual void detach_translation(const ITranslatedItemPtr& item) = 0;
  virtual ITranslatedItemPtr translation_for(const std::shared_ptr<ITranslationInternal>& translation) = 0;
  virtual void apply_translation(TTranslationStats& stats) = 0;
  virtual bool tx_avail(ITranslatedItemPtr& item) = 0;
};

// ---------------------------------------------------------------------------
// Translated items.

class ITranslatedItem {
public:
  virtual ~ITranslatedItem() = default;
  virtual bool is_up_to_date() = 0;
  virtual std::string original_id() = 0;
  virtual std::shared_ptr<ILocale> locale() = 0;
  virtual std::shared_ptr<ITranslationInternal> translation() = 0;
  virtual IOriginalItemPtr original() = 0;
  virtual int64_t revision() = 0;
  virtual std::string text() = 0;
  virtual std::vector<std::string> lines() = 0;
  virtual ETranslationAvailability availability() = 0;
  virtual int32_t quality() = 0;
  virtual void set_quality(int32_t value) = 0;
  virtual void set_revision(int64_t value) = 0;
  virtual void set_text(std::string_view value) = 0;
  virtual void set_lines(const std::vector<std::string>& value) = 0;
  // The text as a format; raises EFormatError when it does not fit.
  virtual std::string format_text(std::span<const TVarRec> args) = 0;
  virtual void apply_translation(TTranslationStats& stats) = 0;
  virtual bool apply_translation_to_instance(QObject* instance, std::string_view prop_path) = 0;
};

class ITranslatedItemInternal : public ITranslatedItem {
public:
  virtual TJson build_json(bool with_original) = 0;
  // The number of usable strings; -1 for no object.
  virtual int32_t load_json(const TJson* object) = 0;
  virtual void clear() = 0;
  // The stored signature (40 hex digits or empty).
  virtual std::string signature() = 0;
  virtual void set_signature(std::string_view value) = 0;
  // True when no signature is needed or the stored one is right.
  virtual bool check_signature() = 0;
  // Stores the right signature for a sensitive original (parser registered).
  virtual void update_signature() = 0;
  // The text handed out: the item's own, or the original's when the item is
  // not fit to be shown (unsigned sensitive text, changed link targets).
  virtual std::string effective_text() = 0;
};

// ---------------------------------------------------------------------------
// The originals store and what it tells.

class ITranslationChangeNotificationClient {
public:
  virtual ~ITranslationChangeNotificationClient() = default;
  virtual void before_apply(const std::shared_ptr<ITranslationInternal>& current,
                            const std::shared_ptr<ITranslationInternal>& next) = 0;
  virtual void after_apply(const std::shared_ptr<ITranslationInternal>& translation, bool changed) = 0;
};

// The party of a full window crawl (the translation engine's business).
class IComponentCrawlClient;

// The window crawler: the translation engine.
class IComponentLocaliser {
public:
  virtual ~IComponentLocaliser() = default;
  virtual std::string build_originals_qpath() = 0;
  virtual bool save_originals(std::string_view fqpath) = 0;
  virtual bool localise_control(QObject* component) = 0;
  virtual void start_apply_translation(const std::shared_ptr<ITranslationInternal>& translation) = 0;
  virtual void crawl_comps(QObject* component, bool reconnect_only, std::string_view file_path) = 0;
  virtual void crawl_styles(std::string_view path_prefix, QObject* style, bool reconnect_only,
                            std::string_view file_path) = 0;
  virtual void begin_crawl(const std::shared_ptr<IComponentCrawlClient>& client) = 0;
  virtual void end_crawl() = 0;
};

class INakedOriginalProvider : public IComponentLocaliser {
public:
  virtual int32_t strings_count() = 0;
  virtual int32_t reference_count() = 0;
  virtual std::string lookup_folder() = 0;
  virtual void set_lookup_folder(std::string_view value) = 0;
  virtual int32_t load_originals_json(const TJson* object) = 0;
  virtual int32_t save_originals_json(TJson* object) = 0;
  virtual IOriginalItemPtr add_source_original(const TCapturedEntity& capture,
                                               const std::vector<std::string>& annotations,
                                               std::string_view unit_name, int64_t revision) = 0;
  virtual bool TryAdd(const IOriginalItemPtr& original) = 0;
  virtual bool TryRemoveReference(const IOriginalReferencePtr& ref) = 0;
  virtual void clear() = 0;
  virtual void clear_instances() = 0;
  virtual void clear_control_localiser() = 0;
  virtual int32_t count_orphan(bool remove) = 0;
  virtual bool ByID(std::string_view id, IOriginalItemPtr& original) = 0;
  virtual bool ByString(std::string_view text, IOriginalItemPtr& original) = 0;
  virtual bool ByArray(const std::vector<std::string>& lines, IOriginalItemPtr& original) = 0;
  virtual std::vector<IOriginalItemPtr> original_items() = 0;
  virtual std::vector<ITranslatedItemPtr> translations(bool attached_only) = 0;
  virtual void SetCapacity(int32_t count) = 0;
  virtual void DoBeforeApply(const std::shared_ptr<ITranslationInternal>& translation) = 0;
  virtual void DoAfterApply(const std::shared_ptr<ITranslationInternal>& translation) = 0;
  virtual void RegisterChangeNotification(const std::shared_ptr<ITranslationChangeNotificationClient>& client) = 0;
  virtual void UnregisterChangeNotification(const std::shared_ptr<ITranslationChangeNotificationClient>& client) = 0;
};

// ---------------------------------------------------------------------------
// Translations.

// A translation memory that the database update asks (no class implements it).
class ILocaliserDBInterface {
public:
  virtual ~ILocaliserDBInterface() = default;
  // A translated text of `original` for the locale, when it knows one.
  virtual bool lookup(std::string_view original, const std::shared_ptr<ILocale>& locale, ETranslationFlags flags,
                      std::string& translated) = 0;
};
using TUpdateFromDBCallback = std::function<void(const ITranslatedItemPtr& item, bool updated)>;

class ITranslation {
public:
  virtual ~ITranslation() = default;
  virtual TDateTime translation_date() = 0;
  virtual std::map<std::string, std::string>& informations() = 0;
  virtual bool is_valid() = 0;
  virtual int64_t revision() = 0;
  virtual std::shared_ptr<ILocale> locale() = 0;
  virtual std::string line_break() = 0;
  virtual std::string soft_name() = 0;
  virtual TTranslationStats stats() = 0;
  virtual void set_line_break(std::string_view value) = 0;
  virtual void set_channel(std::string_view value) = 0;
  virtual std::string channel() = 0;
  virtual bool is_public() = 0;
  virtual std::string getdata_string(EInternationalData kind) = 0;
  virtual ETranslationSource source() = 0;
  virtual bool FindOriginal(std::string_view text, IOriginalItemPtr& original) = 0;
  virtual std::string SaveToDirectory() = 0;
  virtual std::string TargetDirectory() = 0;
  virtual int32_t UpdateFromDB(const std::shared_ptr<ILocaliserDBInterface>& database,
                               const TUpdateFromDBCallback& callback) = 0;
  virtual bool LoadFromFile(std::string_view file, int64_t revision) = 0;
  virtual bool load_data(bool online) = 0;
  virtual void Apply() = 0;
  virtual void Start_Apply() = 0;
  virtual void clear_data() = 0;
  virtual bool CheckPublicTranslationPresenceInLocal() = 0;
};

class ITranslationInternal : public ITranslation {
public:
  virtual TTranslationStats internal_stats() = 0;
  virtual void set_stats(const TTranslationStats& value) = 0;
  virtual std::string data_file_path() = 0;
  virtual std::string meta_file_path() = 0;
  virtual bool FindOriginalByID(std::string_view id, IOriginalItemPtr& original) = 0;
  virtual bool FindOriginalByText(std::string_view text, IOriginalItemPtr& original) = 0;
  virtual void Init(const std::shared_ptr<ILocale>& locale, std::string_view soft_name) = 0;
  // The state the file brings the translation to; txs_empty for a file
  // nested too deep, which is set aside and reported. Raises for a file that
  // cannot be read or is no JSON object.
  virtual ETranslationState load_file(std::string_view path) = 0;
  virtual ETranslationState load_json(const TJson& object) = 0;
  virtual bool load_online(const std::shared_ptr<ILocale>& locale, std::string_view soft_name,
                           std::string_view channel) = 0;
  virtual TJson build_meta() = 0;
  virtual TJson build_data(bool with_meta, bool with_original) = 0;
  virtual void SaveMetaFile(std::string_view folder) = 0;
  virtual void SaveDataFile(std::string_view folder, bool with_meta) = 0;
  virtual void SetOriginalsProvider(const std::shared_ptr<INakedOriginalProvider>& store) = 0;
  // The state reached by the loads so far.
  virtual ETranslationState state() = 0;
};

// ---------------------------------------------------------------------------
// Available translations and the parser.

// One translation that the parser can load.
struct TTranslationAvailable {
  int32_t index = 0;
  ETranslationSource source = txsrc_resource;
  std::shared_ptr<ILocale> lang;
  std::string path;
  std::string channel;
  std::string fname;
  std::string flag_svg;
  std::shared_ptr<ITranslation> tx;
  bool loaded = false;
  TDateTime timestamp = 0;
  int32_t tx_count = 0;
  int32_t or_count = 0;

  ETranslationComparisonResult compare(const TTranslationAvailable& other, bool same_source) const;
};

class ITranslationParser;

// The parser's one client (the translation engine); called on the worker
// threads, without the parser's lock.
class ITranslationParserClient {
public:
  virtual ~ITranslationParserClient() = default;
  virtual void list_changed(const std::shared_ptr<ITranslationParser>& parser) = 0;
  virtual void translation_loaded(const std::shared_ptr<ITranslationParser>& parser,
                                  const std::shared_ptr<ITranslation>& translation) = 0;
};

class ITranslationParser {
public:
  virtual ~ITranslationParser() = default;
  virtual int32_t count() = 0;
  virtual std::string local_path() = 0;
  virtual std::string update_url() = 0;
  virtual std::string resource_name() = 0;
  virtual std::string sensitive_key() = 0;
  virtual std::string soft_name() = 0;
  virtual std::vector<TTranslationAvailable> availables() = 0;
  virtual ETranslationSource operation() = 0;
  virtual ETranslationParserState state() = 0;
  virtual ETranslationParserState load_state() = 0;
  virtual std::shared_ptr<ITranslation> current() = 0;
  virtual void register_client(const std::shared_ptr<ITranslationParserClient>& client) = 0;
  virtual bool init(const std::shared_ptr<INakedOriginalProvider>& provider, std::string_view soft_name,
                    std::string_view update_url, std::string_view local_path, std::string_view resource_name,
                    std::string_view sensitive_key) = 0;
  virtual std::shared_ptr<ITranslation> new_translation(const std::shared_ptr<ILocale>& locale,
                                                        ETranslationSource source) = 0;
  virtual bool start_list_op(ETranslationSource operation, std::string_view channel) = 0;
  virtual bool start_load_op(int32_t index) = 0;
  virtual bool start_load_op(const TTranslationAvailable& entry) = 0;
  virtual bool mark_applied(const std::shared_ptr<ITranslation>& translation) = 0;
  virtual bool best_available(const std::shared_ptr<ILocale>& locale, TTranslationAvailable& entry) = 0;
  virtual bool is_available(int32_t index, TTranslationAvailable& entry) = 0;
  virtual bool is_available(std::string_view lang_id, TTranslationAvailable& entry, bool prepare_online) = 0;
  virtual bool is_available(const std::shared_ptr<ILocale>& locale, TTranslationAvailable& entry) = 0;
  virtual bool get_local_available(std::vector<TTranslationAvailable>& list) = 0;
  virtual bool get_online_available(std::vector<TTranslationAvailable>& list) = 0;
};

}  // namespace zuv
