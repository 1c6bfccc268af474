/*
 * Keeps the process-wide translator, reference clock and emoji converter in one structure behind a
 * shared mutex, and adds a platform table, an instance store and short quantity texts. A getter
 * copies a shared pointer under the lock and the call on the service runs after the lock is
 * released, so a slow service does not hold up the others and may itself use the hooks. The
 * platform functions are lookups in one constant table whose row numbers are the enum values. The
 * instance store follows the same pattern as the hooks: it changes its list under its own lock and
 * calls events afterwards. The quantity texts fetch their words through the translator, so they
 * follow whichever one is installed at the time of the call.
 */
#include "core/text/core_interfaces.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "core/text/international.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

// The pass-through translator: texts unchanged, formats formatted.
class Tbypass_translator final : public ITranslator {
public:
  std::string local_path() override { return translations_lookup_folder(); }

  // The untranslated texts are English, so the search asks for "en-US" first, by language codes
  // and language names; the user's default locale is only the fallback.
  std::shared_ptr<ILocale> software_locale() override {
    const std::shared_ptr<IInternational> db = international();
    std::shared_ptr<ILocale> locale;
    if (db->find("en-US", locale,
                 set_of<EIntlSearchCriterias>(sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_lang_usr, sc_lang_loc)))
      return locale;
    return db->user_default();
  }

  bool have_translation(std::string&) override { return false; }

  bool have_formated_translation(std::string& src, std::span<const TVarRec> params) override {
    try {
      // The assignment happens only after format has returned, so when it raises, src still holds
      // the untouched format and the handler can put its marker in front of it.
      src = zuv::format(src, params);
    } catch (const EFormatError&) {
      src.insert(0, "***Format ERROR*** ");
    }
    return false;
  }
};

// The hooks. Created on first use and never destroyed, so that threads and
// static destructors that run late still find a translator.
struct THooks {
  std::shared_mutex lock;
  std::shared_ptr<ITranslator> translator = std::make_shared<Tbypass_translator>();
  std::shared_ptr<IReferenceTimeProvider> reference_time;
  std::shared_ptr<IEmojiConverter> emoji;
};

// The function-local static makes the first call create the hooks, with concurrent first calls
// waiting for it, so static initialisers of other units may call this in any order.
THooks& hooks() {
  static THooks* const instance = new THooks;
  return *instance;
}

// Installs the pass-through translator while the program starts.
const bool hooks_installed = (hooks(), true);

}  // namespace

// ---------------------------------------------------------------------------
// Translation hook.

std::shared_ptr<ITranslator> installed_translator() {
  // The returned copy keeps the translator alive for the caller even if set_translator replaces it
  // a moment later.
  THooks& h = hooks();
  std::shared_lock guard(h.lock);
  return h.translator;
}

std::string translate(std::string_view text) {
  std::string result(text);
  // The answer can be ignored because the translator leaves result as it was when it has no
  // translation.
  if (const auto translator = installed_translator()) translator->have_translation(result);
  return result;
}

std::string translate_fmt(std::string_view fmt, std::span<const TVarRec> args) {
  std::string result(fmt);
  if (const auto translator = installed_translator()) translator->have_formated_translation(result, args);
  return result;
}

void set_translator(std::shared_ptr<ITranslator> translator) {
  // Replacing null here, before the lock is taken, keeps the hook filled at all times.
  if (!translator) translator = new_bypass_translator();
  THooks& h = hooks();
  // Declared outside the locked block so that it outlives the guard. If this is the last
  // reference, the old translator's destructor runs unlocked and may translate without blocking on
  // the mutex held by its own thread.
  std::shared_ptr<ITranslator> previous;
  {
    std::unique_lock guard(h.lock);
    previous = std::exchange(h.translator, std::move(translator));
  }
  // `previous` is released here, outside the lock.
}

// A false answer does not mean an empty locale: with the pass-through translator installed, locale
// still receives its English or user default locale. The type of the translator decides the
// answer, not the locale found.
bool translator_locale(std::shared_ptr<ILocale>& locale) {
  locale.reset();
  const auto translator = installed_translator();
  if (!translator) return false;
  locale = translator->software_locale();
  return dynamic_cast<Tbypass_translator*>(translator.get()) == nullptr;
}

std::string translations_lookup_folder() { return std::string(); }

std::shared_ptr<ITranslator> new_bypass_translator() { return std::make_shared<Tbypass_translator>(); }

// ---------------------------------------------------------------------------
// Reference time.

std::shared_ptr<IReferenceTimeProvider> set_reference_time_provider(
    std::shared_ptr<IReferenceTimeProvider> provider) {
  THooks& h = hooks();
  std::unique_lock guard(h.lock);
  // Handing the old provider back also means that its last reference is never dropped while the
  // lock is held.
  return std::exchange(h.reference_time, std::move(provider));
}

int64_t reference_unix_time(EReferenceTimeErrorMode mode) {
  std::shared_ptr<IReferenceTimeProvider> provider;
  {
    THooks& h = hooks();
    std::shared_lock guard(h.lock);
    provider = h.reference_time;
  }
  int64_t now = 0;
  // A provider that answers false may have written to now; the value is then ignored and the mode
  // decides.
  if (provider && provider->unix_now(now)) return now;
  switch (mode) {
    case rtem_return_localclock:
      return static_cast<int64_t>(std::time(nullptr));
    case rtem_raise_exception:
      throw EZuvException("Reference time is not available");
    // Covers rtem_return_zero and any value outside the enum.
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Emoji converter.

std::shared_ptr<IEmojiConverter> emoji_converter() {
  THooks& h = hooks();
  std::shared_lock guard(h.lock);
  return h.emoji;
}

void set_emoji_converter(std::shared_ptr<IEmojiConverter> converter) {
  THooks& h = hooks();
  std::unique_lock guard(h.lock);
  h.emoji = std::move(converter);
}

// ---------------------------------------------------------------------------
// Target platforms.

namespace {

// One row per target; a null alias means that the target has only its short name.
struct TTargetRow {
  const char* name;
  const char* alias;
  const char* description;
  bool has_os;  // false: the running system's platform and architecture
  TOSPlatform platform;
  TOSArchitecture architecture;
};

// Indexed directly by ETargetPlatform, so the rows must stay in the order of the enum:
// targetplatform_win32 is 9 and its row is the tenth. A new target needs its enumerator and its
// row at the same place. In the first and last rows has_os is false, and the platform and
// architecture given there are only fillers that no lookup returns.
constexpr TTargetRow kTargets[] = {
    {"", nullptr, "", false, pfLinux, arIntelX64},
    {"win64", "win", "Microsoft Windows (Intel 64 bits)", true, pfWindows, arIntelX64},
    {"mac64", "mac", "Apple Macintosh (Intel 64 bits)", true, pfMacOS, arIntelX64},
    {"linux64", "linux", "Linux (Intel 64 bits)", true, pfLinux, arIntelX64},
    {"android64", "android", "Android (ARM 64 bits)", true, pfAndroid, arARM64},
    {"ios64", "ios", "Apple iOS (ARM 64 bits)", true, pfiOS, arARM64},
    {"win64arm", nullptr, "Microsoft Windows (ARM 64 bits)", true, pfWindows, arARM64},
    {"mac64arm", nullptr, "Apple Macintosh (ARM 64 bits)", true, pfMacOS, arARM64},
    {"linux64arm", nullptr, "Linux (ARM 64 bits)", true, pfLinux, arARM64},
    {"win32", nullptr, "Microsoft Windows (Intel 32 bits)", true, pfWindows, arIntelX86},
    {"independant", nullptr, "OS Platform / Architecture Independant", false, pfLinux, arIntelX64},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

// The enum can carry any byte, for example from a cast, so values from 11 up give nullptr instead
// of a read past the table.
const TTargetRow* target_row(ETargetPlatform target) {
  return static_cast<size_t>(target) < kTargetCount ? &kTargets[target] : nullptr;
}

}  // namespace

// Fixed to Linux, so Current() can only give linux64, linux64arm or unknown.
TOSPlatform TOSVersion::Platform() { return pfLinux; }

TOSArchitecture TOSVersion::Architecture() {
#if defined(__x86_64__)
  return arIntelX64;
#elif defined(__aarch64__)
  return arARM64;
#elif defined(__i386__)
  return arIntelX86;
#else
  return arARM32;
#endif
}

std::string TPlatformHelper::ToString(TOSPlatform platform) {
  switch (platform) {
    case pfWindows: return "windows";
    case pfMacOS: return "macos";
    case pfiOS: return "ios";
    case pfAndroid: return "android";
    case pfWinRT: return "winrt";
    case pfLinux: return "linux";
  }
  return "-";
}

std::string TArchHelper::ToString(TOSArchitecture architecture) {
  switch (architecture) {
    case arIntelX86: return "intel_x86";
    case arIntelX64: return "intel_x64";
    case arARM32: return "arm32";
    case arARM64: return "arm64";
  }
  return "-";
}

bool ETartgetPlatformHelper::FromTOSVersion(ETargetPlatform& target, TOSPlatform platform,
                                            TOSArchitecture architecture) {
  // Rows without a system are skipped; otherwise the filler values of row 0 would match Linux on
  // Intel 64 bits first and give unknown instead of linux64. Pairs such as pfWinRT with any
  // architecture, or Linux on 32-bit Intel, have no row.
  for (size_t i = 0; i < kTargetCount; ++i) {
    const TTargetRow& row = kTargets[i];
    if (row.has_os && row.platform == platform && row.architecture == architecture) {
      target = static_cast<ETargetPlatform>(i);
      return true;
    }
  }
  return false;
}

bool ETartgetPlatformHelper::ToTOSVersion(ETargetPlatform target, TOSPlatform& platform,
                                          TOSArchitecture& architecture) {
  const TTargetRow* row = target_row(target);
  if (!row || !row->has_os) return false;
  platform = row->platform;
  architecture = row->architecture;
  return true;
}

ETargetPlatform ETartgetPlatformHelper::Current() {
  ETargetPlatform target = targetplatform_unknown;
  if (!FromTOSVersion(target, TOSVersion::Platform(), TOSVersion::Architecture()))
    return targetplatform_unknown;
  return target;
}

std::string ETartgetPlatformHelper::getAsString(ETargetPlatform target) {
  const TTargetRow* row = target_row(target);
  return row ? row->name : "";
}

// Aliases do not survive a round trip: "Linux" is lowered to "linux", matches the alias of row 3
// and gives targetplatform_linux64, which getAsString writes as "linux64".
void ETartgetPlatformHelper::setAsString(ETargetPlatform& target, std::string_view text) {
  std::string lower(text);
  // Lowers ASCII letters only, independent of the C locale; the bytes of other UTF-8 characters
  // pass through unchanged.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  for (size_t i = 1; i < kTargetCount; ++i) {
    const TTargetRow& row = kTargets[i];
    if (lower == row.name || (row.alias && lower == row.alias)) {
      target = static_cast<ETargetPlatform>(i);
      return;
    }
  }
  target = lower == "current" ? Current() : targetplatform_unknown;
}

std::string ETartgetPlatformHelper::Description(ETargetPlatform target) {
  const TTargetRow* row = target_row(target);
  return row ? row->description : "";
}

TOSPlatform ETartgetPlatformHelper::Platform(ETargetPlatform target) {
  const TTargetRow* row = target_row(target);
  return row && row->has_os ? row->platform : TOSVersion::Platform();
}

TOSArchitecture ETartgetPlatformHelper::Architecture(ETargetPlatform target) {
  const TTargetRow* row = target_row(target);
  return row && row->has_os ? row->architecture : TOSVersion::Architecture();
}

// ---------------------------------------------------------------------------
// Instance store.

TGPStorage::~TGPStorage() {
  // An exception that left a destructor would end the program. When an event raises, clear() stops
  // there: the remaining entries are still released, but get no event.
  try {
    clear();
  } catch (...) {
    // An event that raises while the store goes away is only told.
    log_caught("TGPStorage: the destructor's clear()");
  }
}

// A new class goes to the front of the list, while a replaced instance keeps its entry's place. A
// null instance for a new class leaves an entry that find_instance reports as found, with a null
// value.
void TGPStorage::Add_instance(std::type_index aClass, TInstanceRef aInstance, TInstanceStorageEvent event) {
  TInstanceStorageEvent callee;
  EStorageOperation op = op_add;
  TInstanceRef old_value;
  {
    std::unique_lock guard(Fsync_);
    auto it = std::find_if(Froot_.begin(), Froot_.end(), [&](const TStorageRec& r) { return r.aClass == aClass; });
    if (it == Froot_.end()) it = Froot_.insert(Froot_.begin(), TStorageRec{aClass, nullptr, nullptr});
    // Stored before the comparison, so adding the same instance again still updates the entry's
    // event, although nothing is raised.
    it->aEvent = std::move(event);
    if (it->aObject == aInstance) return;
    op = it->aObject ? op_replace : op_add;
    // old_value holds the replaced instance until the function ends, so the event can still use it
    // and its destructor runs outside the lock.
    old_value = std::exchange(it->aObject, aInstance);
    callee = it->aEvent ? it->aEvent : FOnStorageEvent_;
  }
  if (callee) callee(op, old_value, aInstance);
}

bool TGPStorage::find_instance(std::type_index aClass, TInstanceRef& aInstance) {
  std::shared_lock guard(Fsync_);
  for (const TStorageRec& r : Froot_) {
    if (r.aClass == aClass) {
      aInstance = r.aObject;
      return true;
    }
  }
  return false;
}

bool TGPStorage::remove_instance(std::type_index aClass) {
  std::unique_lock guard(Fsync_);
  auto it = std::find_if(Froot_.begin(), Froot_.end(), [&](const TStorageRec& r) { return r.aClass == aClass; });
  if (it == Froot_.end()) return false;
  Froot_.erase(it);
  return true;
}

void TGPStorage::clear() {
  std::vector<TStorageRec> detached;
  TInstanceStorageEvent store_event;
  {
    std::unique_lock guard(Fsync_);
    // After the swap the store is empty for everyone, and an event may add entries again without
    // disturbing the loop below. The detached instances are released only when the function
    // returns, after the last event.
    detached.swap(Froot_);
    store_event = FOnStorageEvent_;
  }
  for (TStorageRec& r : detached) {
    const TInstanceStorageEvent& callee = r.aEvent ? r.aEvent : store_event;
    if (callee) callee(op_remove, r.aObject, nullptr);
  }
}

TInstanceStorageEvent TGPStorage::OnStorageEvent() {
  std::shared_lock guard(Fsync_);
  return FOnStorageEvent_;
}

void TGPStorage::set_OnStorageEvent(TInstanceStorageEvent event) {
  std::unique_lock guard(Fsync_);
  FOnStorageEvent_ = std::move(event);
}

// ---------------------------------------------------------------------------
// Locale words.

void TLocaleDataStrings::init_invariant() {
  lcid = 1033;
  // Case matters: u'm' is the minute and u'M' the month. The position in each list is the enum
  // value, so the order must follow EDurationType here and EComputerSizeType below.
  durations_chars = {u's', u'm', u'h', u'd', u'M', u'y'};
  durations_one = {"second", "minute", "hour", "day", "month", "year"};
  durations_many = {"seconds", "minutes", "hours", "days", "months", "years"};
  size_bits = {"b", "kb", "mb", "gb", "tb", "pb"};
  size_bytes = {"B", "kB", "mB", "gB", "tB", "pB"};
  bits_per_sec = {"b/s", "kb/s", "mb/s", "gb/s", "tb/s", "pb/s"};
  bytes_per_sec = {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"};
}

// ---------------------------------------------------------------------------
// Quantity texts.

std::string size_to_mb_text(int64_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1048576.0;
  // Whole division drops the fraction: 1,572,864 bytes give "1 MB.". Just below the limit the
  // other branch rounds, so 1,048,575 bytes give "1.00 MB.".
  if (bytes >= 1048576) return zuv::format("%u %s", bytes / 1048576, translate("MB."));
  return zuv::format("%.2f %s", megabytes, translate("MB."));
}

std::string duration_to_text(int64_t seconds) {
  if (seconds < 0) return "-";
  // Each unit runs on past one of the next, so small counts stay precise: 89 s are seconds and 90
  // s are "1 Minute(s)"; 5,399 s are 89 minutes and 5,400 s "1 Hour(s)"; 107,999 s are 29 hours
  // and 108,000 s "1 Day(s)". Divisions truncate.
  if (seconds < 90) return translate_fmt("%d Second(s)", seconds);
  if (seconds < 5400) return translate_fmt("%d Minute(s)", seconds / 60);
  if (seconds < 108000) return translate_fmt("%d Hour(s)", seconds / 3600);
  if (seconds < 2592000) return translate_fmt("%d Day(s)", seconds / 86400);
  // From 30 days on; a month counts 2,628,000 s, so the first 36,000 s of
  // the row would read "0 Month(s)".
  if (seconds < 47304000) return translate_fmt("%d Month(s)", std::max<int64_t>(1, seconds / 2628000));
  // Starts at 18 months of 2,628,000 s: 47,303,999 s still read "17 Month(s)" and 47,304,000 s
  // read "1 Year(s)".
  return translate_fmt("%d Year(s)", seconds / 31536000);
}

std::string bitrate_to_text(int64_t bits_per_second) {
  // The limits apply before rounding: 10,000 gives "10.00 kbps", while 1,199,999 is still in the
  // kbps range and rounds to "1200.00 kbps". Negative rates also take this first branch.
  if (bits_per_second <= 9999) return zuv::format("%d %s", bits_per_second, translate("bps"));
  if (bits_per_second <= 1199999)
    return zuv::format("%.2f %s", static_cast<double>(bits_per_second) / 1000.0, translate("kbps"));
  return zuv::format("%.2f  %s", static_cast<double>(bits_per_second) / 1000000.0, translate("mbps"));
}

}  // namespace zuv
