/*
 * Supplies locale data built from ICU lookups plus built-in English words, and hands out one
 * process-wide database of it. The first call to international() creates the database unless
 * set_international() has already put another one in the slot. Construction reads the user's
 * locale from the environment, adds en_US and that locale, and makes the latter both defaults.
 * Searches run over a copy of the locale list, and what they return are shared pointers, so a
 * result stays valid whatever later happens to the list. A locale's data is fixed once
 * constructed, apart from its two flag ids, which have their own lock.
 */
#include "core/international.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/utils_bytestring.h"

namespace zuv {

namespace {

// Index 0 is Monday here and January in the month tables. data_string subtracts the first
// enumerator of a range to get the index, so the table order must stay that of the enumerators.
const char* const kDaysLong[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kDaysShort[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthsLong[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kMonthsShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The English display name of a locale's language or country through one of
// ICU's display-name calls; empty when ICU has none.
using TDisplayNameCall = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);
// The id is an ICU locale id and "en" is the language the name is written in. The UTF-16 result is
// converted by its returned length, so it needs no terminator.
std::string english_name(const std::string& id, TDisplayNameCall call) {
  UChar buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = call(id.c_str(), "en", buffer, ULOC_FULLNAME_CAPACITY, &status);
  // ICU warnings are not failures to U_FAILURE, so the default warning needs its own test. It
  // means ICU had no real name to offer. A result too long for the buffer arrives as a failure and
  // also gives an empty string.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || n <= 0 || n > ULOC_FULLNAME_CAPACITY)
    return std::string();
  return utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n)));
}

// Maps any integer into 0..count-1, so that the name getters can't read outside their tables. C++
// remainders keep the sign of the dividend: with count 7, 7 gives 0, while -1 gives -1 and then 6,
// which is Sunday. The count must be positive.
size_t wrap_index(int32_t value, int32_t count) {
  const int32_t r = value % count;
  return static_cast<size_t>(r < 0 ? r + count : r);
}

// A locale known by its platform identifier, with the English unit words.
class TBasicLocale final : public ILocale {
public:
  TBasicLocale(std::string id, ELocaleFlags flags) : id_(std::move(id)), flags_(flags) {
    words_.init_invariant();
    // An empty id skips every ICU lookup, which leaves the codes and names empty and the LCID 0.
    // The undefined locale is built this way.
    if (!id_.empty()) {
      char buffer[ULOC_FULLNAME_CAPACITY];
      UErrorCode status = U_ZERO_ERROR;
      int32_t n = uloc_getLanguage(id_.c_str(), buffer, sizeof buffer, &status);
      if (U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(sizeof buffer)) language_.assign(buffer, n);
      // ICU functions return at once when handed a failed status, so it has to be cleared or an
      // error on the language would also lose the country.
      status = U_ZERO_ERROR;
      n = uloc_getCountry(id_.c_str(), buffer, sizeof buffer, &status);
      if (U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(sizeof buffer)) country_.assign(buffer, n);
      const char* iso3 = uloc_getISO3Language(id_.c_str());
      if (iso3) iso639_2_ = iso3;
      lcid_ = static_cast<int32_t>(uloc_getLCID(id_.c_str()));
      lang_eng_ = english_name(id_, uloc_getDisplayLanguage);
      if (!country_.empty()) country_eng_ = english_name(id_, uloc_getDisplayCountry);
    }
  }

  std::string country_emoji() override {
    std::string text;
    if (const auto converter = emoji_converter())
      if (!converter->country_emoji(ascii_lower(country_), text)) text.clear();
    return text;
  }
  bool user_default() override { return in_set(flags_, lf_user_default); }
  bool system_default() override { return in_set(flags_, lf_system_default); }
  bool installed() override { return in_set(flags_, lf_installed); }
  bool supported() override { return in_set(flags_, lf_supported); }
  std::string Getday_name_long(int32_t day_nb) override { return kDaysLong[wrap_index(day_nb, 7)]; }
  std::string Getmonth_name_long(int32_t mon_nb) override { return kMonthsLong[wrap_index(mon_nb, 12)]; }
  std::string Getday_name_short(int32_t day_nb) override { return kDaysShort[wrap_index(day_nb, 7)]; }
  std::string Getmonth_name_short(int32_t mon_nb) override { return kMonthsShort[wrap_index(mon_nb, 12)]; }
  int32_t win_codepage() override { return 0; }
  int32_t codepage() override { return 0; }
  std::string country_eng() override { return country_eng_; }
  std::string country_loc() override { return std::string(); }
  std::string country_usr() override { return std::string(); }
  std::string display_eng() override { return std::string(); }
  std::string display_loc() override { return std::string(); }
  std::string display_usr() override { return std::string(); }
  std::string iso3166_country_code() override { return country_; }
  // ISO 639-1 codes have two letters. A language known only by a three-letter code gives an empty
  // string here and is found through iso639_2_lang_code instead.
  std::string iso639_1_lang_code() override { return language_.size() == 2 ? language_ : std::string(); }
  std::string iso639_2_lang_code() override { return iso639_2_; }
  std::string lang_eng() override { return lang_eng_; }
  std::string lang_loc() override { return std::string(); }
  std::string lang_usr() override { return std::string(); }
  // Turns the underscore form of the id into the hyphenated one, so "en_US" becomes "en-US". An id
  // without an underscore comes back unchanged.
  std::string language_code() override {
    std::string code = id_;
    const size_t sep = code.find('_');
    if (sep != std::string::npos) code[sep] = '-';
    return code;
  }
  std::string platform_langid() override { return id_; }
  int32_t mac_codepage() override { return 0; }
  int32_t sort_id() override { return 0; }
  int32_t windows_lcid() override { return lcid_; }
  std::string country_flag_id() override {
    std::shared_lock guard(lock_);
    // Falls back to the language code until set_flags_id supplies a country flag. language_code
    // reads only the constant id and takes no lock, which matters because lock_ is already held
    // and is not recursive.
    return country_flag_id_.empty() ? language_code() : country_flag_id_;
  }
  std::string lang_flag_id() override {
    std::shared_lock guard(lock_);
    return lang_flag_id_;
  }
  ELocaleFlags flags() override { return flags_; }
  // The remainder keeps the index inside the six duration entries, as it does in duration_word.
  char16_t duration_char(EDurationType type) override { return words_.durations_chars[type % 6]; }
  std::string duration_word(EDurationType type, bool plural) override {
    return plural ? words_.durations_many[type % 6] : words_.durations_one[type % 6];
  }
  bool have_lcid() override { return (lcid_ & 0x3FF) != 0; }
  // A bare language id has two or three letters, as in "de", whereas one with a country, such as
  // "de_DE", has at least four characters. The undefined locale's empty id also counts as language
  // only.
  bool lang_only() override { return id_.size() < 4; }
  bool load(bool) override { return true; }
  std::string locale_format(std::string_view fmt) override { return std::string(fmt); }
  // The low ten bits of a Windows LCID hold the primary language and the bits above them the
  // regional variant. 0x0409 and 0x0809 both reduce to 0x009, so US and British English match when
  // exact is false and differ when it is true.
  bool lcid_match(int32_t alcid, bool exact) override {
    return lcid_ == alcid || (!exact && (lcid_ & 0x3FF) == (alcid & 0x3FF));
  }
  // Single values are picked by the switch, and the rest by distance from the start of their
  // enumerator range. This relies on each range being contiguous and in the order of its table, so
  // new enumerators can't be inserted in the middle of one.
  std::string data_string(EInternationalData data_type) override {
    const int d = data_type;
    switch (data_type) {
      case intldata_lcid: return std::to_string(lcid_);
      case intldata_lang_code: return language_code();
      case intldata_iso639_1: return iso639_1_lang_code();
      case intldata_iso639_2: return iso639_2_;
      case intldata_iso3166: return country_;
      case intldata_lang_english: return lang_eng_;
      case intldata_country_english: return country_eng_;
      default: break;
    }
    if (d >= intldata_second_charcode && d <= intldata_years) {
      // Duration enumerators come in threes per unit: character, singular, plural. An offset of 4
      // gives type 1 and remainder 1, the singular word of the second unit.
      const int type = (d - intldata_second_charcode) / 3;
      switch ((d - intldata_second_charcode) % 3) {
        case 0: return utf16_to_utf8(std::u16string(1, words_.durations_chars[type]));
        case 1: return words_.durations_one[type];
        default: return words_.durations_many[type];
      }
    }
    if (d >= intldata_monday_long && d <= intldata_sunday_long) return kDaysLong[d - intldata_monday_long];
    if (d >= intldata_monday_short && d <= intldata_sunday_short) return kDaysShort[d - intldata_monday_short];
    if (d >= intldata_january_long && d <= intldata_december_long) return kMonthsLong[d - intldata_january_long];
    if (d >= intldata_january_short && d <= intldata_december_short)
      return kMonthsShort[d - intldata_january_short];
    if (d >= intldata_bit_code && d <= intldata_petabit_code) return words_.size_bits[d - intldata_bit_code];
    if (d >= intldata_byte_code && d <= intldata_petabyte_code) return words_.size_bytes[d - intldata_byte_code];
    if (d >= intldata_bit_per_second_code && d <= intldata_petabit_per_second_code)
      return words_.bits_per_sec[d - intldata_bit_per_second_code];
    if (d >= intldata_byte_per_second_code && d <= intldata_petabyte_per_second_code)
      return words_.bytes_per_sec[d - intldata_byte_per_second_code];
    return std::string();  // names: left to the full database
  }
  std::vector<std::string> BuildPhpTableItem(int32_t) override { return {}; }
  std::string build_size_string(uint64_t, bool) override { return std::string(); }
  std::string build_speed_string(uint64_t, bool) override { return std::string(); }
  std::string build_duration_string(double) override { return std::string(); }
  // Replaces both ids under the exclusive lock, so a reader never sees a string half written. An
  // empty country id restores the fallback in country_flag_id.
  void set_flags_id(std::string_view acountry_id, std::string_view alang_id) override {
    std::unique_lock guard(lock_);
    country_flag_id_ = acountry_id;
    lang_flag_id_ = alang_id;
  }

private:
  const std::string id_;
  const ELocaleFlags flags_;
  std::string language_;
  std::string country_;
  std::string iso639_2_;
  std::string lang_eng_;
  std::string country_eng_;
  int32_t lcid_ = 0;
  TLocaleDataStrings words_;
  // Guards only the two flag ids below. The other fields are written in the constructor alone and
  // are therefore read without it.
  std::shared_mutex lock_;
  std::string country_flag_id_;
  std::string lang_flag_id_;
};

class TBasicInternational final : public IInternational {
public:
  // The user id must be set before the locales are added, since add_locale compares against it to
  // choose the flags. When the user's locale is itself en_US, the second add is refused as a
  // duplicate and find_lang picks up the first entry.
  TBasicInternational() : user_id_(user_default_locale_id()) {
    undefined_ = std::make_shared<TBasicLocale>(std::string(), ELocaleFlags{0});
    add_locale("en_US", 0);
    add_locale(user_id_, 0);
    find_lang(user_id_, user_default_);
    system_default_ = user_default_;
  }

  std::shared_ptr<ILocale> user_default() override {
    std::lock_guard guard(sync_);
    return user_default_;
  }
  std::shared_ptr<ILocale> system_default() override {
    std::lock_guard guard(sync_);
    return system_default_;
  }
  // Wants an exact LCID and, unlike find_lcid, answers a miss with the undefined locale instead of
  // a null pointer.
  std::shared_ptr<ILocale> Getlocales(int32_t lcid) override {
    std::lock_guard guard(sync_);
    for (const auto& l : locales_)
      if (l->lcid_match(lcid, true)) return l;
    return undefined_;
  }
  int32_t count() override {
    std::lock_guard guard(sync_);
    return static_cast<int32_t>(locales_.size());
  }
  // Returns a copy, so callers can walk it without holding the lock while other threads add
  // locales. The locales themselves are shared, not copied.
  std::vector<std::shared_ptr<ILocale>> AsArray() override {
    std::lock_guard guard(sync_);
    return locales_;
  }
  std::shared_ptr<ILocale> software_locale() override {
    std::shared_ptr<ILocale> locale;
    software_is_localised(locale);
    return locale;
  }
  std::string BuildPhpTable() override { return std::string(); }
  // Lets a caller hold the database over several calls. Each lock() needs an unlock() from the
  // same thread.
  void lock() override { sync_.lock(); }
  void unlock() override { sync_.unlock(); }
  void load_static() override {}
  bool load_dynamic() override { return count() > 1; }
  bool load(bool) override { return true; }

  // Refuses an empty id or one already listed. The comparison is exact, so ids differing in case
  // or separator count as different.
  bool add_locale(std::string_view lang_code, int32_t) override {
    const std::string id(lang_code);
    if (id.empty()) return false;
    // Held from the duplicate check to the insertion, so two threads can't both add the same id.
    std::lock_guard guard(sync_);
    for (const auto& l : locales_)
      if (l->platform_langid() == id) return false;
    ELocaleFlags flags = 0;
    if (id == user_id_) flags |= set_of<ELocaleFlags>(lf_user_default, lf_system_default);
    locales_.push_back(std::make_shared<TBasicLocale>(id, flags));
    return true;
  }

  bool add_winlcid(int32_t) override { return false; }

  bool find_lcid(int32_t win_lcid, std::shared_ptr<ILocale>& rec, bool exact) override {
    rec.reset();
    for (const auto& l : AsArray()) {
      if (l->lcid_match(win_lcid, exact)) {
        rec = l;
        return true;
      }
    }
    return false;
  }

  // Accepts the words "user" and "system" as well as either spelling of an id, "de_DE" or "de-DE",
  // with case significant. The result is reset first, so it is null after a miss.
  bool find_lang(std::string_view lang_code, std::shared_ptr<ILocale>& rec) override {
    rec.reset();
    if (lang_code == "user") {
      rec = user_default();
      return rec != nullptr;
    }
    if (lang_code == "system") {
      rec = system_default();
      return rec != nullptr;
    }
    for (const auto& l : AsArray()) {
      if (l->platform_langid() == lang_code || l->language_code() == lang_code) {
        rec = l;
        return true;
      }
    }
    return false;
  }

  // Splits the text at blanks and parentheses and returns the first locale that a word leads to.
  // With "German (de_DE)" and no criteria given, "German" matches no code, the gap before the
  // parenthesis is an empty word and is skipped, and "de_DE" then finds its locale if listed.
  bool find(std::string_view something, std::shared_ptr<ILocale>& rec, EIntlSearchCriterias criteria) override {
    rec.reset();
    constexpr EIntlSearchCriterias strict = set_of<EIntlSearchCriterias>(sc_strict);
    // With no criterion besides strictness, every bit from 0 up to sc_country_loc is switched on.
    // If that position were 3, the mask would be 16 - 1, or binary 1111.
    if ((criteria & ~strict) == 0) criteria |= static_cast<EIntlSearchCriterias>((1u << (sc_country_loc + 1)) - 1);
    const bool is_strict = in_set(criteria, sc_strict);
    const auto all = AsArray();
    size_t start = 0;
    while (start <= something.size()) {
      size_t end = something.find_first_of(" \t\n\r()", start);
      if (end == std::string_view::npos) end = something.size();
      const std::string_view word = something.substr(start, end - start);
      start = end + 1;
      const std::string l = ascii_lower(word);
      if (l.empty()) continue;
      // Either keyword ends the search on the spot, even when words follow it.
      if (l == "system" || l == "user") {
        rec = l == "user" ? user_default() : system_default();
        return rec != nullptr;
      }
      // At most nine digits are accepted, so the largest value, 999999999, still fits an int and
      // atoi can't overflow.
      if (in_set(criteria, sc_lcid) && std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          l.size() < 10 && find_lcid(std::atoi(l.c_str()), rec, is_strict))
        return true;
      // Takes the earliest match in list order, so en_US, added first, wins among locales that
      // share a language code.
      auto first = [&](auto predicate) {
        for (const auto& loc : all)
          if (predicate(*loc)) {
            rec = loc;
            return true;
          }
        return false;
      };
      // Language codes are tried before country codes, so a two-letter word that is both, such as
      // "ca", finds a Catalan locale before a Canadian one.
      if (in_set(criteria, sc_iso639_1) && l.size() == 2 &&
          first([&](ILocale& loc) { return loc.iso639_1_lang_code() == l; }))
        return true;
      if (in_set(criteria, sc_iso639_2) && l.size() == 3 &&
          first([&](ILocale& loc) { return loc.iso639_2_lang_code() == l; }))
        return true;
      if (in_set(criteria, sc_iso3166) && l.size() == 2 &&
          first([&](ILocale& loc) { return loc.iso3166_country_code() == ascii_upper(l); }))
        return true;
      if (in_set(criteria, sc_lang_code)) {
        // Uses the word as typed, because find_lang respects case. Folding case is left to the
        // looser test below, which strict searches skip.
        if (find_lang(word, rec)) return true;
        if (!is_strict && first([&](ILocale& loc) { return ascii_lower(loc.language_code()) == l; })) return true;
      }
    }
    return false;
  }

  std::vector<std::shared_ptr<ILocale>> sorted_array(int32_t, bool include_undefined) override {
    auto list = AsArray();
    // Inserted into the copy only, so the undefined locale never becomes part of the shared list
    // or its count.
    if (include_undefined) list.insert(list.begin(), undefined_);
    return list;
  }
  std::vector<std::shared_ptr<ILocale>> select_locales(EIntlSelectCriteria, bool) override { return AsArray(); }
  bool software_is_localised(std::shared_ptr<ILocale>& aLocale) override { return translator_locale(aLocale); }

private:
  const std::string user_id_;
  // Recursive so that a thread which has called lock() can go on using methods that take the same
  // mutex.
  std::recursive_mutex sync_;
  std::vector<std::shared_ptr<ILocale>> locales_;
  std::shared_ptr<ILocale> undefined_;
  std::shared_ptr<ILocale> user_default_;
  std::shared_ptr<ILocale> system_default_;
};

struct TDatabaseSlot {
  std::mutex lock;
  std::shared_ptr<IInternational> database;
};

TDatabaseSlot& slot() {
  // Allocated once and never deleted, so the slot still exists for code that runs during static
  // destruction.
  static TDatabaseSlot* const instance = new TDatabaseSlot;
  return *instance;
}

}  // namespace

// Cuts a POSIX locale name at its encoding or modifier: "de_DE.UTF-8" gives "de_DE". The neutral
// names "C" and "POSIX", and an empty remainder, become en_US, so the result is never empty.
std::string locale_id_from_posix(std::string_view name) {
  std::string_view id = name.substr(0, name.find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") return "en_US";
  return std::string(id);
}

// Follows the POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable set
// to an empty string counts as unset.
std::string user_default_locale_id() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return locale_id_from_posix(value);
  }
  return "en_US";
}

std::shared_ptr<IInternational> international() {
  TDatabaseSlot& s = slot();
  std::lock_guard guard(s.lock);
  // Built while the slot's lock is held, so only one thread creates it. That mutex is not
  // recursive, so nothing run by the constructor may call international().
  if (!s.database) s.database = std::make_shared<TBasicInternational>();
  return s.database;
}

// Hands back the previous database, or null if there was none, so the caller can restore it.
// Passing null empties the slot, and the next international() call builds a fresh default. Holders
// of the old pointer keep using the old database.
std::shared_ptr<IInternational> set_international(std::shared_ptr<IInternational> database) {
  TDatabaseSlot& s = slot();
  std::lock_guard guard(s.lock);
  return std::exchange(s.database, std::move(database));
}

}  // namespace zuv
