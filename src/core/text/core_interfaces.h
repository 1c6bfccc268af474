// Service interfaces shared by several parts of the program and the
// process-wide hooks behind them:
//   - the translation hook through which every user-visible text passes
//     (translate, translate_fmt, ITranslator, set_translator);
//   - the reference clock of online requests (IReferenceTimeProvider,
//     reference_unix_time);
//   - waits that keep the user interface responsive, progress, network
//     availability and the localisation crawl (declarations only);
//   - a per-class instance store (TGPStorage);
//   - the target platforms named in online requests and version files;
//   - the locale model (ILocale, IInternational, TLocaleDataStrings) and the
//     size, duration and bit-rate texts.
//
// The pass-through translator is installed while the program starts, by a
// static initialiser of this unit, or earlier at the first use of the hook if
// another unit's static initialiser translates first. The hooks live in a
// function-local static that is never destroyed, so static destructors and
// threads that run late still find a translator. Until another translator is
// installed, texts come back unchanged, and a format that does not fit its
// arguments comes back as "***Format ERROR*** " + the format.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/text/format.h"
#include "core/platform/event.h"

namespace zuv {

class ILocale;

// ===========================================================================
// Translation hook.

class ITranslator {
public:
  virtual ~ITranslator() = default;
  // The folder in which the translator looks up its files.
  virtual std::string local_path() = 0;
  // The locale of the translation.
  virtual std::shared_ptr<ILocale> software_locale() = 0;
  // Replaces `src` by its translation and answers true when there is one;
  // otherwise leaves `src` and answers false.
  virtual bool have_translation(std::string& src) = 0;
  // Replaces `src` by the formatted translation (true) or, when there is
  // none, by the formatted original (false).
  virtual bool have_formated_translation(std::string& src, std::span<const TVarRec> params) = 0;
};

// The text through the installed translator.
std::string translate(std::string_view text);
// The format through the installed translator, formatted with the arguments.
// Callers pass the untranslated English format.
std::string translate_fmt(std::string_view fmt, std::span<const TVarRec> args);
template <FormatArgument... A>
std::string translate_fmt(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return translate_fmt(fmt, std::span<const TVarRec>());
  } else {
    const TVarRec list[] = {to_varrec(args)...};
    return translate_fmt(fmt, std::span<const TVarRec>(list));
  }
}

// Installs the translator process-wide (nullptr installs a new pass-through
// translator). Calls in progress on other threads keep the one they started with.
void set_translator(std::shared_ptr<ITranslator> translator);
// The installed translator.
std::shared_ptr<ITranslator> installed_translator();
// `locale` := the installed translator's locale; false while the pass-through
// translator is installed.
bool translator_locale(std::shared_ptr<ILocale>& locale);
// The process-wide translations lookup folder (empty for the whole run).
std::string translations_lookup_folder();
// A new pass-through translator.
std::shared_ptr<ITranslator> new_bypass_translator();

// ===========================================================================
// Reference time.

class IReferenceTimeProvider {
public:
  virtual ~IReferenceTimeProvider() = default;
  // The reference time in whole seconds since 1970-01-01 UTC; false when the
  // provider has none.
  virtual bool unix_now(int64_t& unix_seconds) = 0;
  virtual bool datetime_now(std::chrono::system_clock::time_point& datetime) = 0;
  virtual void reset_reference() = 0;
};

enum EReferenceTimeErrorMode : uint8_t {
  rtem_return_localclock,
  rtem_raise_exception,
  rtem_return_zero,
};

// Installs a provider; returns the previous one (nullptr when there was none).
std::shared_ptr<IReferenceTimeProvider> set_reference_time_provider(
    std::shared_ptr<IReferenceTimeProvider> provider);
// The provider's time when it has one; otherwise, by mode, the system clock,
// EZuvException "Reference time is not available", or 0.
int64_t reference_unix_time(EReferenceTimeErrorMode mode);

// ===========================================================================
// Target platforms.

// The operating systems and processor architectures of the platform table.
enum TOSPlatform : uint8_t { pfWindows, pfMacOS, pfiOS, pfAndroid, pfWinRT, pfLinux };
enum TOSArchitecture : uint8_t { arIntelX86, arIntelX64, arARM32, arARM64 };

// The running system.
struct TOSVersion {
  static TOSPlatform Platform();
  static TOSArchitecture Architecture();
};

struct TPlatformHelper {
  // "windows", "macos", "ios", "android", "winrt", "linux"; "-" for any other value.
  static std::string ToString(TOSPlatform platform);
};
struct TArchHelper {
  // "intel_x86", "intel_x64", "arm32", "arm64"; "-" for any other value.
  static std::string ToString(TOSArchitecture architecture);
};

enum ETargetPlatform : uint8_t {
  targetplatform_unknown,
  targetplatform_win64,
  targetplatform_mac64,
  targetplatform_linux64,
  targetplatform_android64,
  targetplatform_ios64,
  targetplatform_win64arm,
  targetplatform_mac64arm,
  targetplatform_linux64arm,
  targetplatform_win32,
  targetplatform_independant,
};

struct ETartgetPlatformHelper {
  // Sets `target` from a platform and an architecture; false (target left)
  // for a pair without a target.
  static bool FromTOSVersion(ETargetPlatform& target, TOSPlatform platform, TOSArchitecture architecture);
  // The platform and architecture of a target; false (outputs left) for
  // unknown and independant.
  static bool ToTOSVersion(ETargetPlatform target, TOSPlatform& platform, TOSArchitecture& architecture);
  // The running program's target (targetplatform_linux64 on Linux x86-64).
  static ETargetPlatform Current();
  // The short name ("linux64"); empty for unknown.
  static std::string getAsString(ETargetPlatform target);
  // Case-blind: short names, aliases ("linux"), "current"; anything else unknown.
  static void setAsString(ETargetPlatform& target, std::string_view text);
  static std::string Description(ETargetPlatform target);
  // Unknown, independant and out-of-range values answer the running system's.
  static TOSPlatform Platform(ETargetPlatform target);
  static TOSArchitecture Architecture(ETargetPlatform target);
};

// ===========================================================================
// Progress, waits, network, localisation crawl.

enum EProgressState : uint8_t {
  ps_not_started,
  ps_progressing_undefined,
  ps_progressing,
  ps_paused,
  ps_stalled,
  ps_finished_success,
  ps_finished_failure,
  ps_finished_cancelled,
};

class IprogressState {
public:
  virtual ~IprogressState() = default;
  // The implementer sets `failed` when its operation ended in failure and
  // never clears it, so the caller passes false.
  virtual EProgressState progress_state(float& position, float& maximum, bool& failed) = 0;
};

class IprogressDisplay {
public:
  virtual ~IprogressDisplay() = default;
  virtual void display_progress_start(const std::shared_ptr<IprogressState>& state) = 0;
  virtual void display_progress_end(const std::shared_ptr<IprogressState>& state) = 0;
};

class IGuiMessageProcessor {
public:
  virtual ~IGuiMessageProcessor() = default;
  // Processes one pending GUI message; true when one was processed.
  virtual bool HandleMessage() = 0;
  // Blocks until a GUI message is pending.
  virtual void WaitMessage() = 0;
  // The application is ending.
  virtual bool is_terminated() = 0;
};

// Results of a wait: TWaitResult (core/platform/event.h).

class IGenericWaitClient;
// Called with the wait when it completes.
using TGenericWaitCompletionCallback = std::function<void(const std::shared_ptr<IGenericWaitClient>& wait)>;

class IGenericWaitClient {
public:
  virtual ~IGenericWaitClient() = default;
  // The completion signal is set.
  virtual bool finished() = 0;
  // The success value given to complete.
  virtual bool success() = 0;
  // Waits while letting `gmp` process GUI messages.
  virtual TWaitResult GuiReactiveWait(const std::shared_ptr<IGuiMessageProcessor>& gmp, uint32_t timeout_ms) = 0;
  // $FFFFFFFF waits without limit.
  virtual TWaitResult Wait(uint32_t timeout_ms) = 0;
  virtual void InstallCompletionCallback(TGenericWaitCompletionCallback cb, bool DoCallInMainThread) = 0;
};

class IGenericWaitInitiator : public virtual IGenericWaitClient {
public:
  // Records the success value, marks the wait completed and sets the signal.
  virtual void complete(bool asuccess) = 0;
};

template <class T>
class IGenericWaitClientWithResult;
// Called with the wait and its result when it completes.
template <class T>
using TGenericWaitWithResultCompletionCallback =
    std::function<void(const std::shared_ptr<IGenericWaitClientWithResult<T>>& wait, T result)>;

// A wait that also carries a result of the worker.
template <class T>
class IGenericWaitClientWithResult : public virtual IGenericWaitClient {
public:
  using IGenericWaitClient::InstallCompletionCallback;
  virtual void InstallCompletionCallback(TGenericWaitWithResultCompletionCallback<T> cb, bool DoCallInMainThread) = 0;
  // The stored result (T{} until one is stored).
  virtual T result() = 0;
};

template <class T>
class IGenericWaitInitiatorWithResult : public IGenericWaitClientWithResult<T>, public virtual IGenericWaitInitiator {
public:
  using IGenericWaitClientWithResult<T>::InstallCompletionCallback;
  // Stores the result without completing the wait.
  virtual void set_result(T value) = 0;
  using IGenericWaitInitiator::complete;
  // Stores the result and the success value, then completes the wait.
  virtual void complete(bool asuccess, T value) = 0;
};

class INetAvailabilityChecker;
// Receives the checker whose check has ended.
using INetAvailabilityCallback = std::function<void(const std::shared_ptr<INetAvailabilityChecker>& checker)>;

class INetAvailabilityChecker {
public:
  virtual ~INetAvailabilityChecker() = default;
  virtual void set_Callback(INetAvailabilityCallback callback) = 0;
  virtual INetAvailabilityCallback Callback() = 0;
  // Result of the last check.
  virtual bool available() = 0;
  // Error of the last check.
  virtual std::string error() = 0;
  // The address that the check requests.
  virtual void set_testing_url(std::string_view url) = 0;
  virtual std::string testing_url() = 0;
  // The result code of the last check.
  virtual int32_t ResultCode() = 0;
  // Starts an asynchronous check and reports to `cb`.
  virtual void CheckConnection(INetAvailabilityCallback cb) = 0;
};

class IlocalisationTrigger {
public:
  virtual ~IlocalisationTrigger() = default;
  // False keeps the translation engine from capturing the object's texts.
  virtual bool localisable() = 0;
};

// Turns a lower-case country code into a text (its flag).
class IEmojiConverter {
public:
  virtual ~IEmojiConverter() = default;
  virtual bool country_emoji(std::string_view code, std::string& text) = 0;
};
// The process-wide converter (none is installed by default).
std::shared_ptr<IEmojiConverter> emoji_converter();
void set_emoji_converter(std::shared_ptr<IEmojiConverter> converter);

// ===========================================================================
// Per-class instance store.

enum EStorageOperation : uint8_t { op_add, op_replace, op_remove };

// An instance stored under a class. The store keeps a counted reference and
// never frees an instance itself.
using TInstanceRef = std::shared_ptr<void>;
using TInstanceStorageEvent =
    std::function<void(EStorageOperation op, const TInstanceRef& old_value, const TInstanceRef& new_value)>;

class IInstanceStorage {
public:
  virtual ~IInstanceStorage() = default;
  virtual void add_instance(std::type_index aClass, TInstanceRef aInstance, TInstanceStorageEvent notif) = 0;
  virtual bool find_instance(std::type_index aClass, TInstanceRef& aInstance) = 0;
  virtual bool remove_instance(std::type_index aClass) = 0;
};

// At most one instance per class. Events are called after the store's lock is
// released, with the store already changed: an entry's own event when set,
// else the store-wide OnStorageEvent.
class TGPStorage {
public:
  TGPStorage() = default;
  ~TGPStorage();  // clears the store (op_remove events); exceptions of events are dropped
  TGPStorage(const TGPStorage&) = delete;
  TGPStorage& operator=(const TGPStorage&) = delete;

  // Stores the instance (and the entry's event) under the class; raises
  // op_add or op_replace when the stored instance changes.
  void Add_instance(std::type_index aClass, TInstanceRef aInstance, TInstanceStorageEvent event);
  // True and the instance when the class has an entry; `aInstance` untouched otherwise.
  bool find_instance(std::type_index aClass, TInstanceRef& aInstance);
  // Removes the class's entry without event; true when there was one.
  bool remove_instance(std::type_index aClass);
  // Empties the store, then raises op_remove for every entry, newest first.
  void clear();

  TInstanceStorageEvent OnStorageEvent();
  void set_OnStorageEvent(TInstanceStorageEvent event);

private:
  struct TStorageRec {
    std::type_index aClass;
    TInstanceRef aObject;
    TInstanceStorageEvent aEvent;
  };
  std::shared_mutex Fsync_;
  std::vector<TStorageRec> Froot_;  // newest entry first
  TInstanceStorageEvent FOnStorageEvent_;
};

// ===========================================================================
// Locale model. ILocale and IInternational are implemented by the locale
// items and the locale database of core/text/iso639_core.h; core/text/international.h
// holds the accessor of the database.

enum ELocaleflag : uint8_t {
  lf_supported,
  lf_installed,
  lf_user_default,
  lf_system_default,
  lf_flag_available,
  lf_flag_loaded,
  lf_updated,
  lf_dialect_not_found,
};
// A set of ELocaleflag: bit n is value n.
using ELocaleFlags = uint8_t;

enum ELocale_list_option : uint8_t {
  sort_list,
  add_undefined,
  add_available,
  add_unavailable,
  intl_record_in_object,
};
using ELocale_list_option_set = uint8_t;

enum EIntlSearchCriteria : uint8_t {
  sc_lcid,
  sc_lang_code,
  sc_iso639_1,
  sc_iso639_2,
  sc_iso3166,
  sc_lang_eng,
  sc_lang_usr,
  sc_lang_loc,
  sc_country_eng,
  sc_country_usr,
  sc_country_loc,
  sc_strict,
  sc_youtube,
};
// A set of EIntlSearchCriteria: bit n is value n.
using EIntlSearchCriterias = uint16_t;

// The set of the given values (`set_of<EIntlSearchCriterias>(sc_iso639_1, sc_lang_eng)`).
template <class Set, class... E>
constexpr Set set_of(E... values) {
  return static_cast<Set>((Set{0} | ... | static_cast<Set>(Set{1} << static_cast<unsigned>(values))));
}
template <class Set, class E>
constexpr bool in_set(Set set, E value) {
  return (set >> static_cast<unsigned>(value)) & 1u;
}

enum EIntlSelectCriteria : uint8_t { select_all, select_distinct_lang };
enum EDurationType : uint8_t { dt_sec, dt_min, dt_hour, dt_day, dt_month, dt_year };
enum EComputerSizeType : uint8_t { cst_unit, cst_kilo, cst_mega, cst_giga, cst_tera, cst_peta };
enum EDisplayLang : uint8_t { displaylang_user, displaylang_locale, displaylang_english };
enum ElanguageGroup : uint8_t {
  indo_european,
  sino_tibetan,
  afro_asiatic,
  austronesian,
  japonic,
  english_creole,
  dravidian,
  koreanic,
  kra_dai,
  niger_congo,
};

// The 91 texts of ILocale::data_string.
enum EInternationalData : uint8_t {
  intldata_lcid,
  intldata_lang_code,
  intldata_iso639_1,
  intldata_iso639_2,
  intldata_iso3166,
  intldata_lang_english,
  intldata_lang_userlocale,
  intldata_lang_localised,
  intldata_country_english,
  intldata_country_userlocale,
  intldata_country_localised,
  intldata_second_charcode,
  intldata_second,
  intldata_seconds,
  intldata_minute_charcode,
  intldata_minute,
  intldata_minutes,
  intldata_hour_charcode,
  intldata_hour,
  intldata_hours,
  intldata_day_charcode,
  intldata_day,
  intldata_days,
  intldata_month_charcode,
  intldata_month,
  intldata_months,
  intldata_year_charcode,
  intldata_year,
  intldata_years,
  intldata_monday_long,
  intldata_tuesday_long,
  intldata_wednesday_long,
  intldata_thursday_long,
  intldata_friday_long,
  intldata_saturday_long,
  intldata_sunday_long,
  intldata_monday_short,
  intldata_tuesday_short,
  intldata_wednesday_short,
  intldata_thursday_short,
  intldata_friday_short,
  intldata_saturday_short,
  intldata_sunday_short,
  intldata_january_long,
  intldata_february_long,
  intldata_march_long,
  intldata_april_long,
  intldata_may_long,
  intldata_june_long,
  intldata_july_long,
  intldata_august_long,
  intldata_september_long,
  intldata_october_long,
  intldata_november_long,
  intldata_december_long,
  intldata_january_short,
  intldata_february_short,
  intldata_march_short,
  intldata_april_short,
  intldata_may_short,
  intldata_june_short,
  intldata_july_short,
  intldata_august_short,
  intldata_september_short,
  intldata_october_short,
  intldata_november_short,
  intldata_december_short,
  intldata_bit_code,
  intldata_kilobit_code,
  intldata_megabit_code,
  intldata_gigabit_code,
  intldata_terabit_code,
  intldata_petabit_code,
  intldata_byte_code,
  intldata_kilobyte_code,
  intldata_megabyte_code,
  intldata_gigabyte_code,
  intldata_terabyte_code,
  intldata_petabyte_code,
  intldata_bit_per_second_code,
  intldata_kilobit_per_second_code,
  intldata_megabit_per_second_code,
  intldata_gigabit_per_second_code,
  intldata_terabit_per_second_code,
  intldata_petabit_per_second_code,
  intldata_byte_per_second_code,
  intldata_kilobyte_per_second_code,
  intldata_megabyte_per_second_code,
  intldata_gigabyte_per_second_code,
  intldata_terabyte_per_second_code,
  intldata_petabyte_per_second_code,
};

// The unit words of one locale.
struct TLocaleDataStrings {
  int32_t lcid = 0;
  std::array<char16_t, 6> durations_chars{};      // by EDurationType
  std::array<std::string, 6> durations_one;       // by EDurationType
  std::array<std::string, 6> durations_many;      // by EDurationType
  std::array<std::string, 6> size_bits;           // by EComputerSizeType
  std::array<std::string, 6> size_bytes;          // by EComputerSizeType
  std::array<std::string, 6> bits_per_sec;        // by EComputerSizeType
  std::array<std::string, 6> bytes_per_sec;       // by EComputerSizeType

  // Overwrites every field with the English words (LCID 1033, "s m h d M y",
  // "second".."years", "b".."pb", "B".."pB", and the speeds with "/s").
  void init_invariant();
};

// One locale's names and formatting.
class ILocale {
public:
  virtual ~ILocale() = default;
  virtual std::string country_emoji() = 0;
  virtual bool user_default() = 0;
  virtual bool system_default() = 0;
  virtual bool installed() = 0;
  virtual bool supported() = 0;
  virtual std::string Getday_name_long(int32_t day_nb) = 0;
  virtual std::string Getmonth_name_long(int32_t mon_nb) = 0;
  virtual std::string Getday_name_short(int32_t day_nb) = 0;
  virtual std::string Getmonth_name_short(int32_t mon_nb) = 0;
  virtual int32_t win_codepage() = 0;
  virtual int32_t codepage() = 0;
  virtual std::string country_eng() = 0;
  virtual std::string country_loc() = 0;
  virtual std::string country_usr() = 0;
  virtual std::string display_eng() = 0;
  virtual std::string display_loc() = 0;
  virtual std::string display_usr() = 0;
  virtual std::string iso3166_country_code() = 0;
  virtual std::string iso639_1_lang_code() = 0;
  virtual std::string iso639_2_lang_code() = 0;
  virtual std::string lang_eng() = 0;
  virtual std::string lang_loc() = 0;
  virtual std::string lang_usr() = 0;
  // The platform identifier with its last "_" replaced by "-" ("en-US",
  // "zh_Hans-CN").
  virtual std::string language_code() = 0;
  // The platform identifier as stored ("en_US").
  virtual std::string platform_langid() = 0;
  virtual int32_t mac_codepage() = 0;
  virtual int32_t sort_id() = 0;
  // Windows locale identifier (0 for none).
  virtual int32_t windows_lcid() = 0;
  virtual std::string country_flag_id() = 0;
  virtual std::string lang_flag_id() = 0;
  virtual ELocaleFlags flags() = 0;
  virtual char16_t duration_char(EDurationType type) = 0;
  virtual std::string duration_word(EDurationType type, bool plural) = 0;
  virtual bool have_lcid() = 0;
  virtual bool lang_only() = 0;
  virtual bool load(bool forced) = 0;
  virtual std::string locale_format(std::string_view fmt) = 0;
  virtual bool lcid_match(int32_t alcid, bool exact) = 0;
  virtual std::string data_string(EInternationalData data_type) = 0;
  virtual std::vector<std::string> BuildPhpTableItem(int32_t indent) = 0;
  virtual std::string build_size_string(uint64_t asize, bool is_bit) = 0;
  virtual std::string build_speed_string(uint64_t asize, bool is_bit) = 0;
  virtual std::string build_duration_string(double nb_seconds) = 0;
  virtual void set_flags_id(std::string_view acountry_id, std::string_view alang_id) = 0;
};

// The locale database.
class IInternational {
public:
  virtual ~IInternational() = default;
  virtual std::shared_ptr<ILocale> user_default() = 0;
  virtual std::shared_ptr<ILocale> system_default() = 0;
  virtual std::shared_ptr<ILocale> Getlocales(int32_t lcid) = 0;
  virtual int32_t count() = 0;
  virtual std::vector<std::shared_ptr<ILocale>> AsArray() = 0;
  virtual std::shared_ptr<ILocale> software_locale() = 0;
  virtual std::string BuildPhpTable() = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void load_static() = 0;
  virtual bool load_dynamic() = 0;
  virtual bool load(bool forced) = 0;
  virtual bool add_locale(std::string_view lang_code, int32_t LCID) = 0;
  virtual bool add_winlcid(int32_t LCID) = 0;
  virtual bool find_lcid(int32_t win_lcid, std::shared_ptr<ILocale>& rec, bool exact) = 0;
  virtual bool find_lang(std::string_view lang_code, std::shared_ptr<ILocale>& rec) = 0;
  virtual bool find(std::string_view something, std::shared_ptr<ILocale>& rec, EIntlSearchCriterias criteria) = 0;
  virtual std::vector<std::shared_ptr<ILocale>> sorted_array(int32_t lcid_max, bool include_undefined) = 0;
  virtual std::vector<std::shared_ptr<ILocale>> select_locales(EIntlSelectCriteria criteria, bool include_default) = 0;
  virtual bool software_is_localised(std::shared_ptr<ILocale>& aLocale) = 0;
};

// ===========================================================================
// Quantity texts; their words pass through the translation hook.

// Megabytes: "1 MB." from 1,048,576 bytes up (truncated), "0.50 MB." below.
std::string size_to_mb_text(int64_t bytes);
// One whole number with a unit word: "89 Second(s)", "1 Minute(s)", ... "-"
// for a negative count.
std::string duration_to_text(int64_t seconds);
// "9999 bps", "1199.99 kbps", "1.20  mbps" (two blanks before mbps).
std::string bitrate_to_text(int64_t bits_per_second);

// The list row that shows a conversion task. The repository detaches it when
// it deletes the task; detaching must not call back into the repository.
class ITaskGuiAdapter {
public:
  virtual ~ITaskGuiAdapter() = default;
  virtual void remove_from_gui() = 0;
};

}  // namespace zuv
