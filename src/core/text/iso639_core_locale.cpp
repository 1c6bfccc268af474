/*
 * Describes a locale to the rest of the program: its codes, its names in three languages, its
 * words for durations and sizes, and texts built from them. An item starts with little more than
 * an identifier, an LCID and invariant words, and load derives the rest from the text services and
 * the tables here. Once loaded it is left alone unless load is forced. One shared mutex per item
 * guards its fields: readers take it shared and mostly work on copies, while load holds it
 * exclusively and takes the process-wide lock of the language table inside it.
 */
#include "core/text/iso639_core.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/text/text_services.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_replace.h"

namespace zuv {

namespace {

// ---------------------------------------------------------------------------
// Built-in data.

// The unit words of a language.
struct TWordsRow {
  // The key that find_locale_data_strings compares, first with the full LCID and then with a
  // masked one.
  int32_t lcid;
  // One UTF-16 unit per duration, so a character outside the basic plane cannot be stored. In the
  // Latin-script rows minute is "m" and month "M", which keeps the two apart.
  char16_t chars[6];       // by EDurationType
  // Singular words. Choosing between this list and the next is left to the caller of
  // duration_word; no plural rule is applied here.
  const char* one[6];      // by EDurationType
  const char* many[6];     // by EDurationType
  // From the bare unit up to peta. quantity_text stops at tera, so the sixth word of the size and
  // speed lists is only handed out by data_string.
  const char* bits[6];     // by EComputerSizeType
  const char* bytes[6];
  const char* bits_per_sec[6];
  const char* bytes_per_sec[6];
};

// Each list must have all six entries. A shorter one would still compile, with null pointers at
// its end, and find_locale_data_strings assigns every entry to a string, which is undefined for
// null.
const TWordsRow kWordsTable[] = {
    // Arabic
    {0x0401, {u'ث', u'د', u'س', u'ي', u'ش', u'ع'},
     {"ثانية", "دقيقة", "ساعة", "يوم", "شهر", "عام"},
     {"ثوان", "دقائق", "ساعات", "ايام", "شهور", "سنوات"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Chinese (Traditional)
    {0x0404, {u'秒', u'分', u'小', u'天', u'個', u'年'},
     {"秒", "分鐘", "小時", "天", "個月", "年"},
     {"秒", "分鐘", "小時", "天", "個月", "年"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Czech
    {0x0405, {u's', u'm', u'h', u'd', u'M', u'r'},
     {"sekunda", "minuta", "hodina", "den", "měsíc", "rok"},
     {"sekund", "minut", "hodin", "dní", "měsíců", "let"},
     {"bit", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // German
    {0x0407, {u'z', u'm', u's', u't', u'M', u'j'},
     {"sekunde", "minute", "stunde", "tag", "monat", "jahr"},
     {"sekunden", "minuten", "stunden", "tage", "monate", "jahre"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Greek
    {0x0408, {u'δ', u'λ', u'ώ', u'μ', u'μ', u'χ'},
     {"δευτερόλεπτο", "λεπτό", "ώρα", "μέρα", "μήνα", "χρόνος"},
     {"δευτερόλεπτα", "λεπτά", "ώρες", "μέρες", "μήνες", "χρόνια"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // English
    {0x0409, {u's', u'm', u'h', u'd', u'M', u'y'},
     {"second", "minute", "hour", "day", "month", "year"},
     {"seconds", "minutes", "hours", "days", "months", "years"},
     {"b", "kb", "mb", "gb", "tb", "pb"},
     {"B", "kB", "mB", "gB", "tB", "pB"},
     {"b/s", "kb/s", "mb/s", "gb/s", "tb/s", "pb/s"},
     {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"}},
    // Spanish
    {0x040A, {u's', u'm', u'h', u'd', u'M', u'a'},
     {"segundo", "minuto", "hora", "día", "mes", "año"},
     {"segundos", "minutos", "horas", "dias", "meses", "años"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // French
    {0x040C, {u's', u'm', u'h', u'j', u'M', u'a'},
     {"seconde", "minute", "heure", "jour", "mois", "an"},
     {"secondes", "minutes", "heures", "jours", "mois", "années"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"o", "ko", "Mo", "Go", "To", "Po"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"o/s", "ko/s", "Mo/s", "Go/s", "To/s", "Po/s"}},
    // Hebrew
    {0x040D, {u'ה', u'ד', u'ש', u'י', u'ח', u'ש'},
     {"השני", "דקה", "שעה", "יום", "חודש", "שנה"},
     {"שניות", "דקות", "שעות", "ימים", "חודשים", "שנים"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "KB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "KB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Italian
    {0x0410, {u's', u'm', u'o', u'g', u'M', u'a'},
     {"secondo", "minuto", "ora", "giorno", "mese", "anno"},
     {"secondi", "minuti", "ore", "giorni", "mesi", "anni"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Japanese
    {0x0411, {u'秒', u'分', u'時', u'日', u'ヶ', u'年'},
     {"秒", "分", "時間", "日", "ヶ月", "年"},
     {"秒", "分", "時間", "日間", "ヶ月", "年"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Korean
    {0x0412, {u'초', u'분', u'시', u'일', u'개', u'년'},
     {"초", "분", "시간", "일", "개월", "년"},
     {"초", "분", "시간", "일", "개월", "년"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "mB", "gB", "tB", "pB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"}},
    // Dutch
    {0x0413, {u's', u'm', u'u', u'd', u'M', u'j'},
     {"seconde", "minuut", "uur", "dag", "maand", "jaar"},
     {"seconden", "minuten", "uren", "dagen", "maanden", "jaar"},
     {"b", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Polish
    {0x0415, {u's', u'm', u'g', u'd', u'M', u'r'},
     {"sekunda", "minuta", "godzina", "dzień", "miesiąc", "rok"},
     {"sekund", "minut", "godzin", "dni", "miesięcy", "lat"},
     {"b", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Portuguese (Brazil)
    {0x0416, {u's', u'm', u'h', u'd', u'M', u'a'},
     {"segundo", "minuto", "hora", "dia", "mês", "ano"},
     {"segundos", "minutos", "horas", "dias", "meses", "anos"},
     {"b", "kb", "Mb", "Gb", "Tb", "Pb"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"b/s", "kb/s", "Mb/s", "Gb/s", "Tb/s", "Pb/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
    // Russian
    {0x0419, {u'с', u'м', u'ч', u'д', u'м', u'г'},
     {"секунда", "минута", "час", "день", "месяц", "год"},
     {"секунд", "минут", "часов", "дней", "месяцев", "лет"},
     {"бит", "кбит", "Мбит", "Гбит", "Тбит", "Пбит"},
     {"Б", "кб", "Мб", "Гб", "Тб", "Пб"},
     {"бит/с", "кбит/с", "Мбит/с", "Гбит/с", "Тбит/с", "Пбит/с"},
     {"Б/с", "кб/с", "Мб/с", "Гб/с", "Тб/с", "Пб/с"}},
    // Chinese (Simplified)
    {0x0804, {u'秒', u'分', u'小', u'天', u'个', u'年'},
     {"秒", "分钟", "小时", "天", "个月", "年"},
     {"秒", "分钟", "个小时", "天", "个月", "年"},
     {"bit", "kbit", "Mbit", "Gbit", "Tbit", "Pbit"},
     {"B", "kB", "MB", "GB", "TB", "PB"},
     {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s"},
     {"B/s", "kB/s", "MB/s", "GB/s", "TB/s", "PB/s"}},
};

// The country of a language without one, by primary language id (LCID and $3FF).
constexpr const char* kDefaultCountryTable[] = {
    "UN", "SA", "BG", "ES", "TW", "CZ", "DK", "DE", "GR", "US", "ES", "FI", "FR", "IL", "HU", "IS",
    "IT", "JP", "KR", "NL", "NO", "PL", "BR", "CH", "RO", "RU", "HR", "SK", "AL", "SE", "TH", "TR",
    "PK", "ID", "UA", "BY", "SI", "EE", "LV", "LT", "TJ", "IR", "VN", "AM", "AZ", "ES", "DE", "MK",
    "ZA", "ZA", "ZA", "ZA", "ZA", "ZA", "ZA", "GE", "FO", "IN", "MT", "NO", "GB", "RU", "MY", "KZ",
    "KG", "KE", "TM", "UZ", "RU", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN", "IN",
    "MN", "CN", "GB", "KH", "LA", "MM", "ES", "IN", "IN", "IN", "SY", "LK", "US", "CA", "ET", "MA",
    "IN", "NP", "NL", "AF", "PH", "MV", "NG", "NG", "NG", "NG", "NG", "BO", "ZA", "RU", "LU", "GL",
    "NG", "NG", "ET", "ER", "PY", "US", "VA", "SO", "CN", "AN", "CL", "UN", "US", "UN", "FR", "UN",
    "ZH", "NZ", "FR", "FR", "CH", "RU", "UN", "RW", "SN", "UN", "UN", "UN", "UN", "UN", "UN", "UN",
    "UN", "GB", "IQ",
};
// load tests an index against this count before reading the table, as a primary language id can go
// up to 0x3FF.
constexpr int32_t kDefaultCountryCount = static_cast<int32_t>(std::size(kDefaultCountryTable));
// The table is positional, so a lost or added entry would move every later country to another
// language. This stops the build when the length changes; it cannot notice two entries swapped.
static_assert(kDefaultCountryCount == 147);

// Language flag ids other than the country code, by (LCID and $FBFF).
struct TFlagRow {
  // The LCID is masked with 0xFBFF before the comparison, which clears bit 0x400: 0x042D and 0x2D
  // both find "basque", while 0x082D keeps bit 0x800 and finds nothing.
  int32_t key;
  const char* flag_id;
};
// A language missing here keeps the lower-case country code as its flag.
constexpr TFlagRow kLanguageFlags[] = {
    {0x2D, "basque"},    {0x2E, "sorbian"},          {0x30, "lesotho"},   {0x45, "bd"},
    {0x46, "punjab"},    {0x47, "gujarat"},          {0x48, "odisha"},    {0x49, "tamil_nadu"},
    {0x4A, "andhra_pradesh"}, {0x4B, "karnataka"},   {0x4C, "kerala"},    {0x4D, "assam"},
    {0x4E, "maharashtra"}, {0x4F, "himachal_pradesh"}, {0x5D, "nunavut"}, {0x7A, "mapuche"},
    {0x7C, "mohawk"},    {0x7E, "breton"},           {0x81, "maori"},     {0x82, "occitan"},
    {0x83, "corse"},     {0x84, "alsacien"},
};

// The template placeholders of locale_format, by index.
const std::vector<std::string>& format_keys() {
  // The position of a key is the case number in locale_format's switch. Add new keys at the end
  // together with a new case; one inserted earlier would shift all the values after it.
  static const std::vector<std::string> keys = {
      "{lcid}",         "{lcode}",       "{iso3166}",     "{iso639-1}",    "{iso639-2}",
      "{codepage}",     "{win_codepage}", "{mac_codepage}", "{sort_order}",  "{lang_eng}",
      "{country_eng}",  "{display_eng}", "{lang_usr}",    "{country_usr}", "{display_usr}",
      "{lang_loc}",     "{country_loc}", "{display_loc}", "{country_emoji}",
  };
  return keys;
}

// Languages that sort first, in this order.
constexpr std::string_view kPreferredLanguages = "en fr de es pt it ru ja zh ar ";

// The language table has no lock of its own; items loading at the same time
// (several databases) take turns.
std::mutex& language_table_lock() {
  // Created on first use, and thread-safely, so it does not depend on the order in which static
  // objects are set up.
  static std::mutex lock;
  return lock;
}

// ---------------------------------------------------------------------------
// Names from the text services (ICU's, when the program links them).

// The platform identifier of an item: its identifier, else the identifier
// of its LCID; empty when there is none.
std::string platform_id_of(const std::string& id, int32_t lcid) {
  // The identifier wins over the LCID whenever both are present, so the LCID matters here only for
  // items that have no identifier.
  if (!id.empty()) return id;
  return lcid == 0 ? std::string() : text_services()->id_of_lcid(lcid);
}

// The platform identifier of an item, its language and its country; false
// when it has no identifier or that names no locale.
bool platform_locale_of(const std::string& id, int32_t lcid, std::string& platform_id, std::string& language,
                        std::string& country) {
  // platform_id is written even when the result is false; language and country are meaningful only
  // when it is true.
  platform_id = platform_id_of(id, lcid);
  return !platform_id.empty() && text_services()->locale_parts(platform_id, language, country);
}

// Language name, country name and their display name ("language (country)",
// or the language alone without a country) of locale `id` in `display_id`.
void names_in(const std::string& id, const std::string& display_id, std::string& language, std::string& country,
              std::string& display_name) {
  text_services()->display_names(id, display_id, language, country);
  // For example, "French" and "France" give "French (France)"; with an empty country the result is
  // just "French".
  display_name = country.empty() ? language : language + " (" + country + ")";
}

// Entry `index` of a name list of the locale; empty when there is none.
std::string name_of(const std::string& id, int32_t lcid, EDateNames list, int32_t index) {
  // The index goes to the text services as the caller gave it, with no range check here. Weekday
  // lists count from Sunday as 0.
  const std::string platform_id = platform_id_of(id, lcid);
  return platform_id.empty() ? std::string() : text_services()->date_name(platform_id, list, index);
}

// ---------------------------------------------------------------------------
// Formatting helpers.

// x to the nearest integer, halves to even, held in 64 bits.
int64_t nearest(double x) {
  // With ties to even, 2.5 becomes 2 and 3.5 becomes 4.
  const double r = std::nearbyint(x);  // the default rounding mode: to nearest, ties to even
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
  // settled before the cast. The limits of 9.2e18 lie slightly inside the 64-bit range, which ends
  // near 9.223e18, so whatever passes them fits.
  if (std::isnan(r)) return 0;
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// The view points at the parameter itself, which lives long enough because the conversion finishes
// before the function returns.
std::string char_text(char16_t c) { return utf16_to_utf8(std::u16string_view(&c, 1)); }

// A size or speed: the count with the unit word below 1000 (bits) or 1024
// (bytes), else two decimals of the kilo ... tera multiple.
std::string quantity_text(uint64_t asize, bool is_bit, const std::array<std::string, 6>& words) {
  // Converted once so that the divisions below keep their fraction; integer division would turn
  // 1536 / 1024 into 1.
  const long double value = static_cast<long double>(asize);
  // Bits step by powers of 1000: 1500 divided by 1e3 gives "1.50" and the kilo word. The step is
  // chosen before rounding, so 999999 still counts as kilo and prints as "1000.00".
  if (is_bit) {
    if (asize <= 999ULL) return zuv::format("%d%s", asize, words[cst_unit]);
    if (asize <= 999999ULL) return zuv::format("%.2f%s", value / 1e3L, words[cst_kilo]);
    if (asize <= 999999999ULL) return zuv::format("%.2f%s", value / 1e6L, words[cst_mega]);
    if (asize <= 999999999999ULL) return zuv::format("%.2f%s", value / 1e9L, words[cst_giga]);
    // The last step has no upper bound: 5e15 bits print as "5000.00" with the tera word.
    return zuv::format("%.2f%s", value / 1e12L, words[cst_tera]);
  }
  // Bytes step by powers of 1024, whatever the unit word says: 1023 prints whole, 1536 gives
  // "1.50" with the kilo word, and 1 << 20 is the first mega value.
  if (asize <= 1023ULL) return zuv::format("%d%s", asize, words[cst_unit]);
  if (asize < (1ULL << 20)) return zuv::format("%.2f%s", value / 1024.0L, words[cst_kilo]);
  if (asize < (1ULL << 30)) return zuv::format("%.2f%s", value / 1048576.0L, words[cst_mega]);
  if (asize < (1ULL << 40)) return zuv::format("%.2f%s", value / 1073741824.0L, words[cst_giga]);
  return zuv::format("%.2f%s", value / 1099511627776.0L, words[cst_tera]);
}

// A PHP array line: the quoted name padded to 16 characters, then the value.
std::string php_int_line(std::string_view name, int64_t value) {
  // The quotes count towards the 16 characters, so 'lcid' takes six and is followed by ten spaces
  // before the arrow.
  return zuv::format("%-16s=> %d,", "'" + std::string(name) + "'", value);
}
std::string php_text_line(std::string_view name, std::string_view value) {
  // A single quote in the value gets a backslash in front, since it would otherwise end the PHP
  // string early.
  std::string escaped;
  for (const char c : value) {
    if (c == '\'') escaped += '\\';
    escaped += c;
  }
  return zuv::format("%-16s=> '%s',", "'" + std::string(name) + "'", escaped);
}

// ---------------------------------------------------------------------------
// The locale item.

struct TLocaleFields {
  int32_t Flcid = 0;
  // May be empty when the item is created from an LCID alone; load then fills it in from the text
  // services.
  std::string FPlatform_LangID;
  std::string Fiso639_1;
  // load writes this only for the undefined locale, as "und"; for other locales it stays empty.
  std::string Fiso639_2;
  std::string Fiso3166;
  int32_t Foem_codepage = 0;  // nothing fills the code pages
  int32_t Fwin_codepage = 0;
  int32_t Fmac_codepage = 0;
  // Zero means not computed yet. load keeps any other value, so a forced reload does not move the
  // item in the order.
  int32_t Fsort_id = 0;
  std::string Flanguage_in_english, Fcountry_in_english, Fdisplay_in_english;
  std::string Flanguage_in_user_locale, Fcountry_in_user_locale, Fdisplay_in_user_locale;
  std::string Flanguage_localised, Fcountry_localised, Fdisplay_localised;
  // Set to the invariant words by the constructor, so durations and sizes can be formatted before
  // the first load.
  TLocaleDataStrings Fdatas;
  // Written only by set_flags_id. While it is empty, country_flag_id answers with the language
  // code instead.
  std::string Fcountry_flag_id;
  // load assigns this anew each time it runs in full, so a value given through set_flags_id lasts
  // only if it is set afterwards.
  std::string Flang_flag_id;
  ELocaleFlags FFlags = 0;

  // The identifier with its last "_" replaced by "-".
  std::string lang_code() const {
    // Only the last separator changes: "fr_FR" gives "fr-FR", but "zh_Hans_CN" gives "zh_Hans-CN".
    // An identifier without "_" comes back unchanged.
    std::string code = FPlatform_LangID;
    const size_t sep = code.rfind('_');
    if (sep != std::string::npos) code[sep] = '-';
    return code;
  }
  // The low ten bits of an LCID are its primary language id, and zero there means no language is
  // named.
  bool has_language() const { return (Flcid & 0x3FF) != 0; }
};

// lock_ guards the fields and storage_lock_ only the creation and reading of the storage pointer,
// and no method holds both. Neither mutex is recursive, so code that holds lock_ must use f_
// directly and never the public getters. defaults_ is const and is read without regard to either.
class TLocaleItem final : public ILocale, public IInstanceStorage {
public:
  // Stores its arguments without looking anything up, so names, country and sort key stay empty or
  // zero until load.
  TLocaleItem(std::string_view lang_code, int32_t lcid, TLocaleDefaultIds defaults)
      : defaults_(std::move(defaults)) {
    f_.FPlatform_LangID = lang_code;
    f_.Flcid = lcid;
    f_.Fdatas.init_invariant();
  }

  // Changes the number alone; lf_updated and everything derived from the old LCID stay as they
  // are.
  void set_lcid(int32_t lcid) {
    std::unique_lock guard(lock_);
    f_.Flcid = lcid;
  }

  // --- ILocale

  std::string country_emoji() override {
    // get returns a copy and releases the lock, so the converter runs without it. With no
    // converter, or when the conversion fails, the result is empty.
    const std::string code = lower_invariant(get(&TLocaleFields::Fiso3166));
    std::string text;
    if (const auto converter = emoji_converter())
      if (!converter->country_emoji(code, text)) text.clear();
    return text;
  }
  bool user_default() override { return in_set(flags(), lf_user_default); }
  bool system_default() override { return in_set(flags(), lf_system_default); }
  bool installed() override { return in_set(flags(), lf_installed); }
  bool supported() override { return in_set(flags(), lf_supported); }

  std::string Getday_name_long(int32_t day_nb) override { return names(EDateNames::weekdays, day_nb); }
  std::string Getmonth_name_long(int32_t mon_nb) override { return names(EDateNames::months, mon_nb); }
  std::string Getday_name_short(int32_t day_nb) override { return names(EDateNames::short_weekdays, day_nb); }
  std::string Getmonth_name_short(int32_t mon_nb) override { return names(EDateNames::short_months, mon_nb); }

  int32_t win_codepage() override { return get(&TLocaleFields::Fwin_codepage); }
  int32_t codepage() override { return get(&TLocaleFields::Foem_codepage); }
  std::string country_eng() override { return get(&TLocaleFields::Fcountry_in_english); }
  std::string country_loc() override { return get(&TLocaleFields::Fcountry_localised); }
  std::string country_usr() override { return get(&TLocaleFields::Fcountry_in_user_locale); }
  std::string display_eng() override { return get(&TLocaleFields::Fdisplay_in_english); }
  std::string display_loc() override { return get(&TLocaleFields::Fdisplay_localised); }
  std::string display_usr() override { return get(&TLocaleFields::Fdisplay_in_user_locale); }
  std::string iso3166_country_code() override { return get(&TLocaleFields::Fiso3166); }
  std::string iso639_1_lang_code() override { return get(&TLocaleFields::Fiso639_1); }
  std::string iso639_2_lang_code() override { return get(&TLocaleFields::Fiso639_2); }
  std::string lang_eng() override { return get(&TLocaleFields::Flanguage_in_english); }
  std::string lang_loc() override { return get(&TLocaleFields::Flanguage_localised); }
  std::string lang_usr() override { return get(&TLocaleFields::Flanguage_in_user_locale); }
  std::string language_code() override {
    std::shared_lock guard(lock_);
    return f_.lang_code();
  }
  std::string platform_langid() override { return get(&TLocaleFields::FPlatform_LangID); }
  int32_t mac_codepage() override { return get(&TLocaleFields::Fmac_codepage); }
  int32_t sort_id() override { return get(&TLocaleFields::Fsort_id); }
  int32_t windows_lcid() override { return get(&TLocaleFields::Flcid); }
  std::string country_flag_id() override {
    std::shared_lock guard(lock_);
    return f_.Fcountry_flag_id.empty() ? f_.lang_code() : f_.Fcountry_flag_id;
  }
  std::string lang_flag_id() override { return get(&TLocaleFields::Flang_flag_id); }
  ELocaleFlags flags() override { return get(&TLocaleFields::FFlags); }
  char16_t duration_char(EDurationType type) override {
    std::shared_lock guard(lock_);
    // The modulo keeps a value past the last duration inside the array: 6 reads entry 0.
    return f_.Fdatas.durations_chars[type % 6];
  }
  std::string duration_word(EDurationType type, bool plural) override {
    std::shared_lock guard(lock_);
    return plural ? f_.Fdatas.durations_many[type % 6] : f_.Fdatas.durations_one[type % 6];
  }
  bool have_lcid() override {
    std::shared_lock guard(lock_);
    return f_.has_language();
  }
  bool lang_only() override {
    std::shared_lock guard(lock_);
    // Codes of two or three letters such as "en" or "agq" pass, while a language with a country
    // such as "fr_FR" does not. An empty identifier passes too.
    return f_.FPlatform_LangID.size() < 4;
  }

  // The order of the steps matters: the sort key reads the user default flag and the two-letter
  // code, and the language flag is made from the country. The lock is held to the end, calls to
  // the text services included, so readers of this item wait and never see it half filled. Every
  // path returns true, even when the text services do not know the locale.
  bool load(bool forced) override {
    std::unique_lock guard(lock_);
    TLocaleFields& f = f_;
    if (in_set(f.FFlags, lf_updated) && !forced) return true;
    // The undefined locale has neither an LCID nor an identifier; a locale
    // ICU lists without an LCID ("ia", "agq") keeps its own names and codes.
    if (f.Flcid <= 0 && f.FPlatform_LangID.empty()) {
      f.Flanguage_in_english = "Undefined";
      f.Fdisplay_localised = "No language or country set";
      f.Fiso639_1 = "un";
      f.Fiso639_2 = "und";
      // Being non-zero, this skips sort_key below. It places the undefined locale ahead of the
      // user's default at 255.
      f.Fsort_id = 1;
    } else {
      std::string platform_id, language, country;
      if (platform_locale_of(f.FPlatform_LangID, f.Flcid, platform_id, language, country)) {
        // An item known only by its LCID takes on the identifier here. From then on platform_id_of
        // prefers that identifier, also when the LCID changes later.
        if (f.FPlatform_LangID.empty()) f.FPlatform_LangID = platform_id;
        f.Fiso3166 = country;
        f.Fiso639_1 = language;
        // The same locale is named three times: in its own language, in English and in the user's
        // language. When the lookup above fails, all three sets keep what they had.
        names_in(platform_id, platform_id, f.Flanguage_localised, f.Fcountry_localised, f.Fdisplay_localised);
        names_in(platform_id, "en_US", f.Flanguage_in_english, f.Fcountry_in_english,
                 f.Fdisplay_in_english);
        names_in(platform_id, defaults_.user_id, f.Flanguage_in_user_locale,
                 f.Fcountry_in_user_locale, f.Fdisplay_in_user_locale);
      }
      if (!f.FPlatform_LangID.empty()) {
        // The defaults are recognised by exact text comparison with the identifier, so "fr-FR"
        // would not match "fr_FR". Flags are only added here, never removed, and the caller's
        // other flags survive.
        if (f.FPlatform_LangID == defaults_.user_id) f.FFlags |= set_of<ELocaleFlags>(lf_user_default);
        if (f.FPlatform_LangID == defaults_.system_id) f.FFlags |= set_of<ELocaleFlags>(lf_system_default);
      }
    }
    // Has to follow the flag step above, because the user's default gets a key of its own.
    if (f.Fsort_id == 0) f.Fsort_id = sort_key(f);
    if (f.Fiso3166.empty()) {
      // The mask makes the index non-negative even for a negative LCID. For example, 0x0C07 &
      // 0x3FF is 7, which selects "DE". An id past the end of the table falls through to "UN".
      const int32_t index = f.Flcid & 0x3FF;
      if (index < kDefaultCountryCount) f.Fiso3166 = kDefaultCountryTable[index];
      if (f.Fiso3166.empty()) f.Fiso3166 = "UN";
    }
    f.Flang_flag_id = lower_invariant(f.Fiso3166);
    // A hit replaces the country flag set just above: 0x047E masked with 0xFBFF is 0x7E, which
    // gives "breton".
    for (const TFlagRow& row : kLanguageFlags)
      if (row.key == (f.Flcid & 0xFBFF)) f.Flang_flag_id = row.flag_id;
    // Comes after the codes and the English name are final, as they are copied into the table
    // entry.
    add_to_language_table(f);
    // The result can be ignored, because without a matching row the words are reset to the
    // invariant ones and remain usable.
    find_locale_data_strings(f.Flcid, f.Fdatas);
    f.FFlags |= set_of<ELocaleFlags>(lf_updated);
    return true;
  }

  std::string locale_format(std::string_view fmt) override {
    // Works on a copy so that lock_ is free while the template is filled in; country_emoji on the
    // next line takes that lock itself.
    const TLocaleFields f = snapshot();
    const std::string emoji = country_emoji();
    return replace_keys(std::string(fmt), format_keys(), [&](int32_t ordinal, std::string_view, std::string& value) {
      switch (ordinal) {
        // At least four hexadecimal digits after a dollar sign: 0x409 becomes "$0409".
        case 0: value = zuv::format("$%.4x", f.Flcid); break;
        case 1: value = f.lang_code(); break;
        case 2: value = f.Fiso3166; break;
        case 3: value = f.Fiso639_1; break;
        case 4: value = f.Fiso639_2; break;
        case 5: value = std::to_string(f.Foem_codepage); break;
        case 6: value = std::to_string(f.Fwin_codepage); break;
        case 7: value = std::to_string(f.Fmac_codepage); break;
        case 8: value = std::to_string(f.Fsort_id); break;
        case 9: value = f.Flanguage_in_english; break;
        case 10: value = f.Fcountry_in_english; break;
        case 11: value = f.Fdisplay_in_english; break;
        case 12: value = f.Flanguage_in_user_locale; break;
        case 13: value = f.Fcountry_in_user_locale; break;
        case 14: value = f.Fdisplay_in_user_locale; break;
        case 15: value = f.Flanguage_localised; break;
        case 16: value = f.Fcountry_localised; break;
        case 17: value = f.Fdisplay_localised; break;
        case 18: value = emoji; break;
        default: break;
      }
    });
  }

  bool lcid_match(int32_t alcid, bool exact) override {
    const int32_t lcid = windows_lcid();
    // A loose match compares primary language ids only: 0x0409 and 0x0809 both reduce to 9 and
    // match, but not when exact is set.
    return lcid == alcid || (!exact && (lcid & 0x3FF) == (alcid & 0x3FF));
  }

  std::string data_string(EInternationalData data_type) override {
    const TLocaleFields f = snapshot();
    // The ranges below do arithmetic on the enumerator, which relies on each group of
    // EInternationalData being consecutive and in the order of the arrays it reads.
    const int d = data_type;
    switch (data_type) {
      case intldata_lcid: return std::to_string(f.Flcid);
      case intldata_lang_code: return f.lang_code();
      case intldata_iso639_1: return f.Fiso639_1;
      case intldata_iso639_2: return f.Fiso639_2;
      case intldata_iso3166: return f.Fiso3166;
      case intldata_lang_english: return f.Flanguage_in_english;
      case intldata_lang_userlocale: return f.Flanguage_in_user_locale;
      case intldata_lang_localised: return f.Flanguage_localised;
      case intldata_country_english: return f.Fcountry_in_english;
      case intldata_country_userlocale: return f.Fcountry_in_user_locale;
      case intldata_country_localised: return f.Fcountry_localised;
      default: break;
    }
    const TLocaleDataStrings& w = f.Fdatas;
    // Each duration takes three consecutive items: letter, singular, plural. Offset 4 gives type 4
    // / 3 = 1 and remainder 1, which is the singular word for minute.
    if (d >= intldata_second_charcode && d <= intldata_years) {
      const int type = (d - intldata_second_charcode) / 3;
      switch ((d - intldata_second_charcode) % 3) {
        case 0: return char_text(w.durations_chars[type]);
        case 1: return w.durations_one[type];
        default: return w.durations_many[type];
      }
    }
    // The weekday items run Monday to Sunday; the name lists run Sunday (0)
    // to Saturday (6).
    if (d >= intldata_monday_long && d <= intldata_sunday_long)
      return name_of(f.FPlatform_LangID, f.Flcid, EDateNames::weekdays, (d - intldata_monday_long + 1) % 7);
    if (d >= intldata_monday_short && d <= intldata_sunday_short)
      return name_of(f.FPlatform_LangID, f.Flcid, EDateNames::short_weekdays, (d - intldata_monday_short + 1) % 7);
    // Months need no rotation: January is 0 both as an offset and in the name list.
    if (d >= intldata_january_long && d <= intldata_december_long)
      return name_of(f.FPlatform_LangID, f.Flcid, EDateNames::months, d - intldata_january_long);
    if (d >= intldata_january_short && d <= intldata_december_short)
      return name_of(f.FPlatform_LangID, f.Flcid, EDateNames::short_months, d - intldata_january_short);
    if (d >= intldata_bit_code && d <= intldata_petabit_code) return w.size_bits[d - intldata_bit_code];
    if (d >= intldata_byte_code && d <= intldata_petabyte_code) return w.size_bytes[d - intldata_byte_code];
    if (d >= intldata_bit_per_second_code && d <= intldata_petabit_per_second_code)
      return w.bits_per_sec[d - intldata_bit_per_second_code];
    if (d >= intldata_byte_per_second_code && d <= intldata_petabyte_per_second_code)
      return w.bytes_per_sec[d - intldata_byte_per_second_code];
    // An item outside every range yields an empty string.
    return std::string();
  }

  std::vector<std::string> BuildPhpTableItem(int32_t indent) override {
    const TLocaleFields f = snapshot();
    const std::string emoji = country_emoji();
    int32_t native = 0, second = 0;
    // The first row with this LCID supplies the two values; when no row matches, both are written
    // as 0.
    for (const tiso639_codes& row : iso639_conversion_table()) {
      if (row.win_id == f.Flcid) {
        native = row.L1;
        second = row.L2;
        break;
      }
    }
    // A negative indent is raised to 0 first, as converting it to size_t would ask for an enormous
    // string.
    const std::string pad(static_cast<size_t>(std::max(indent, 0)), ' ');
    return {
        quoted_str(f.lang_code()) + " => array (",
        pad + php_int_line("lcid", f.Flcid),
        pad + php_text_line("lang_code", f.lang_code()),
        pad + php_text_line("platform_id", f.FPlatform_LangID),
        pad + php_int_line("cp", f.Foem_codepage),
        pad + php_int_line("win_cp", f.Fwin_codepage),
        pad + php_int_line("mac_cp", f.Fmac_codepage),
        pad + php_int_line("sort_id", f.Fsort_id),
        pad + php_text_line("iso3166", f.Fiso3166),
        pad + php_text_line("iso639_1", f.Fiso639_1),
        pad + php_text_line("iso639_2", f.Fiso639_2),
        pad + php_text_line("lang_en", f.Flanguage_in_english),
        pad + php_text_line("country_en", f.Fcountry_in_english),
        pad + php_text_line("display_en", f.Fdisplay_in_english),
        pad + php_text_line("lang", f.Flanguage_localised),
        pad + php_text_line("country", f.Fcountry_localised),
        pad + php_text_line("display", f.Fdisplay_localised),
        pad + php_text_line("country_flag", f.Fcountry_flag_id),
        pad + php_text_line("lang_flag", f.Flang_flag_id),
        pad + php_text_line("country_emoji", emoji),
        pad + php_int_line("loc_native", native),
        pad + php_int_line("loc_second", second),
        "),",
    };
  }

  std::string build_size_string(uint64_t asize, bool is_bit) override {
    std::shared_lock guard(lock_);
    // The shared lock stays held while formatting, since the word list is passed by reference and
    // not copied.
    return quantity_text(asize, is_bit, is_bit ? f_.Fdatas.size_bits : f_.Fdatas.size_bytes);
  }
  std::string build_speed_string(uint64_t asize, bool is_bit) override {
    std::shared_lock guard(lock_);
    return quantity_text(asize, is_bit, is_bit ? f_.Fdatas.bits_per_sec : f_.Fdatas.bytes_per_sec);
  }

  std::string build_duration_string(double nb_seconds) override {
    std::array<std::string, 6> letters;
    {
      std::shared_lock guard(lock_);
      // The letters are copied so that the formatting below needs no lock.
      for (size_t i = 0; i < letters.size(); ++i) letters[i] = char_text(f_.Fdatas.durations_chars[i]);
    }
    // Splits n into a larger and a smaller unit: n = 61 with base 60 gives 1 and 1, so "1m 1s"
    // with the English letters. Rounding is done by the caller, before the split, so the smaller
    // part cannot reach the base.
    auto two = [&](int64_t n, int64_t base, EDurationType big, EDurationType small) {
      return zuv::format("%d%s %d%s", n / base, letters[big], n % base, letters[small]);
    };
    // Each limit lies one smaller unit past the larger one, so 60 seconds is still "60s" and 61
    // becomes "1m 1s". In the same way 3660 gives "1h 1m", 90000 gives "1d 1h" and 31622400, which
    // is 366 days, gives "1y 1d". Negative input ends here as negative seconds.
    if (nb_seconds < 61) return zuv::format("%d%s", nearest(nb_seconds), letters[dt_sec]);
    if (nb_seconds < 3660) return two(nearest(nb_seconds), 60, dt_min, dt_sec);
    if (nb_seconds < 90000) return two(nearest(nb_seconds / 60), 60, dt_hour, dt_min);
    if (nb_seconds < 31622400) return two(nearest(nb_seconds / 3600), 24, dt_day, dt_hour);
    // Years count 365 days, and months are not used. NaN fails all the comparisons above and
    // arrives here, where nearest turns it into 0.
    return two(nearest(nb_seconds / 86400), 365, dt_year, dt_day);
  }

  void set_flags_id(std::string_view acountry_id, std::string_view alang_id) override {
    std::unique_lock guard(lock_);
    // An empty argument means keep the present value, so a flag can be replaced through this
    // method but not cleared.
    if (!acountry_id.empty()) f_.Fcountry_flag_id = acountry_id;
    if (!alang_id.empty()) f_.Flang_flag_id = alang_id;
  }

  // --- IInstanceStorage

  void add_instance(std::type_index aClass, TInstanceRef aInstance, TInstanceStorageEvent notif) override {
    // The raw pointer may be used after the lock is released because the storage, once created, is
    // neither replaced nor freed before the item itself.
    TGPStorage* store;
    {
      std::lock_guard guard(storage_lock_);
      if (!FStorage) FStorage = std::make_unique<TGPStorage>();
      store = FStorage.get();
    }
    store->Add_instance(aClass, std::move(aInstance), std::move(notif));
  }
  bool find_instance(std::type_index aClass, TInstanceRef& aInstance) override {
    // Null until the first add_instance; a search then answers false without creating a storage.
    TGPStorage* store = storage();
    return store && store->find_instance(aClass, aInstance);
  }
  bool remove_instance(std::type_index aClass) override {
    TGPStorage* store = storage();
    return store && store->remove_instance(aClass);
  }

private:
  // Hands out a copy made under a shared lock. Two calls in a row may see the item before and
  // after a load, so code that needs fields belonging together uses snapshot.
  template <class T>
  T get(T TLocaleFields::*field) const {
    std::shared_lock guard(lock_);
    return f_.*field;
  }
  TLocaleFields snapshot() const {
    std::shared_lock guard(lock_);
    return f_;
  }
  TGPStorage* storage() {
    std::lock_guard guard(storage_lock_);
    return FStorage.get();
  }

  std::string names(EDateNames list, int32_t index) {
    std::string id;
    int32_t lcid;
    {
      // Identifier and LCID are copied under one lock so that they belong together; the text
      // services are then called without it.
      std::shared_lock guard(lock_);
      id = f_.FPlatform_LangID;
      lcid = f_.Flcid;
    }
    return name_of(id, lcid, list, index);
  }

  // Preferred languages first (by their place, then their region), the user's
  // default at 255, every other language at $FF0000.
  static int32_t sort_key(const TLocaleFields& f) {
    // Tested before the language is looked at, so a user default in English also gets 255. That
    // lies after 0, the key of 0x0409, and before 256, the key of 0x040C.
    if (in_set(f.FFlags, lf_user_default)) return 255;
    // The space added to the code makes it match a whole list entry, and the list ends in a space
    // so that its last entry matches too.
    const size_t at = f.Fiso639_1.empty() ? std::string_view::npos : kPreferredLanguages.find(f.Fiso639_1 + " ");
    if (at == std::string_view::npos) return 0xFF0000;
    // Entries are three characters apart: "en" at 0 gives place 0, "fr" at 3 gives 4 / 3 = 1 and
    // "de" at 6 gives 7 / 3 = 2.
    const int32_t place = static_cast<int32_t>((at + 1) / 3);
    // The shift by 11 drops the lowest sublanguage bit, so 0x0809 and 0x0C09 share region 1, while
    // 0x0409 has region 0.
    int32_t region = (f.Flcid >> 11) & 0xFF;
    // Swaps the first two regions for Chinese: 0x0804 goes from 1 to 0 and 0x0404 from 0 to 1,
    // which puts Simplified ahead of Traditional.
    if (f.Fiso639_1 == "zh" && region <= 1) region = 1 - region;
    // The region weighs more than the place: 0x040C gives 256 and 0x0407 gives 512, but 0x080C
    // gives 65536 + 256 = 65792 and follows both. An item without a language id is moved far back
    // by the last term.
    return place * 256 + region * 65536 + (f.has_language() ? 0 : 0xFE0000);
  }

  // Adds the item's language to the language table unless both its codes
  // are already there (a platform locale has no three-letter code, so it
  // always adds its entry).
  static void add_to_language_table(const TLocaleFields& f) {
    // Taken while load already holds the item's own lock. Code that holds this mutex must
    // therefore not wait for an item's lock, or the two could block each other.
    std::lock_guard guard(language_table_lock());
    const auto table = iso639_dictionary();
    tiso639_codes found;
    // found only receives the lookup results; what counts is whether both codes are known.
    if (table->lang_code(f.Fiso639_1, found) && table->lang_code(f.Fiso639_2, found)) return;
    tiso639_codes entry;
    entry.iso639_2 = f.Fiso639_2;
    entry.iso639_1 = f.Fiso639_1;
    entry.eng_name = f.Flanguage_in_english;
    entry.win_id = f.Flcid;
    entry.oem_cp = f.Foem_codepage;
    entry.win_cp = f.Fwin_codepage;
    entry.mac_cp = f.Fmac_codepage;
    table->add_code(entry);
  }

  const TLocaleDefaultIds defaults_;
  mutable std::shared_mutex lock_;
  TLocaleFields f_;
  std::mutex storage_lock_;
  std::unique_ptr<TGPStorage> FStorage;  // created on first add_instance
};

}  // namespace

bool find_locale_data_strings(int32_t lcid, TLocaleDataStrings& words) {
  // The exact pass comes first so that an LCID with its own row, such as 0x0804, is not given to
  // another row by the mask.
  const TWordsRow* found = nullptr;
  for (const TWordsRow& row : kWordsTable)
    if (row.lcid == lcid) {
      found = &row;
      break;
    }
  // The mask keeps the low eight bits and bit 0x400, so a regional LCID can land on its language's
  // main row: 0x0C0C & 0x4FF is 0x040C, which is French.
  if (!found)
    for (const TWordsRow& row : kWordsTable)
      if (row.lcid == (lcid & 0x4FF)) {
        found = &row;
        break;
      }
  if (!found) {
    // The words are overwritten on failure as well, so nothing from an earlier call remains in
    // them.
    words.init_invariant();
    return false;
  }
  // Records the LCID of the row that was used, which differs from the argument after a masked
  // match: 0x0C0C is stored as 0x040C.
  words.lcid = found->lcid;
  for (size_t i = 0; i < 6; ++i) {
    words.durations_chars[i] = found->chars[i];
    words.durations_one[i] = found->one[i];
    words.durations_many[i] = found->many[i];
    words.size_bits[i] = found->bits[i];
    words.size_bytes[i] = found->bytes[i];
    words.bits_per_sec[i] = found->bits_per_sec[i];
    words.bytes_per_sec[i] = found->bytes_per_sec[i];
  }
  return true;
}

std::shared_ptr<ILocale> create_locale_item(std::string_view lang_code, int32_t windows_lcid,
                                            const TLocaleDefaultIds& defaults) {
  // The item comes back unloaded; the caller has to call load before its names and codes mean
  // anything.
  return std::make_shared<TLocaleItem>(lang_code, windows_lcid, defaults);
}

bool set_locale_item_lcid(const std::shared_ptr<ILocale>& locale, int32_t windows_lcid) {
  // The class is local to this source, so this function is the way for others to reach set_lcid. A
  // null pointer or another implementation of ILocale makes the cast yield null, and the answer is
  // false with nothing changed.
  auto* item = dynamic_cast<TLocaleItem*>(locale.get());
  if (!item) return false;
  item->set_lcid(windows_lcid);
  return true;
}

}  // namespace zuv
