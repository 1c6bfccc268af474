// Language and locale tables.
//
// - The language table: ISO 639 codes, English names, Windows language ids,
//   legacy code pages and speaker counts of 123 built-in languages, plus the
//   entries that locale items add for the languages the built-in rows lack
//   (iso639_dictionary). It takes no lock: its callers serialise their calls
//   (the locale database loads its items under its own monitor).
// - Locale items: one locale of ICU with its codes, names in English, in the
//   user's language and in its own language, sort key, flag ids, day and
//   month names and unit words (create_locale_item).
// - The locale database over every locale ICU lists (create_international);
//   the process-wide one is international() (core/text/international.h).
// ICU is asked through text_services() (core/text/text_services.h): in a
// program that does not link pellora_text_icu, the database holds en_US alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/text/core_interfaces.h"

namespace zuv {

// ===========================================================================
// Language table.

// One language.
struct tiso639_codes {
  std::string iso639_2;  // three-letter code
  std::string iso639_1;  // two-letter code
  std::string eng_name;  // English name
  int32_t win_id = 0;    // Windows language id (LANGID), e.g. $0409
  int32_t oem_cp = 0;    // OEM code page
  int32_t win_cp = 0;    // Windows ANSI code page
  int32_t mac_cp = 0;    // Mac code page (OEM/ANSI/Mac 1/0/2: no legacy code page)
  bool from_const = false;  // a row of the built-in table
  int32_t L1 = 0;        // first-language speakers in thousands (0: no figure)
  int32_t L2 = 0;        // second-language speakers in thousands (0: no figure)

  bool operator==(const tiso639_codes&) const = default;
};

// The 123 built-in rows, in table order.
std::span<const tiso639_codes> iso639_conversion_table();

class IIso639Dictionary {
public:
  virtual ~IIso639Dictionary() = default;
  // Fills the code and name keys from the built-in rows; added entries stay.
  virtual void load_static() = 0;
  // The entry of a code (2 or 3 characters) or English name (4 or more), read
  // trimmed and in lower case; false (and `res` cleared) when not found.
  virtual bool lang_code(std::string_view iso, tiso639_codes& res) = 0;
  // The three-letter (`iso639_2` true) or two-letter code of a code or English
  // name; empty when not found.
  virtual std::string lang_iso(std::string_view value, bool iso639_2) = 0;
  // Adds an entry: its two- and three-letter codes, its Windows id in decimal
  // (unless 0) and its lower-case English name then lead to it. True when at
  // least one key was mapped.
  virtual bool add_code(const tiso639_codes& code) = 0;
  // Changes the entry found by the code's two-letter code, else three-letter
  // code, else English name: an added entry is overwritten in place; a
  // built-in row loses those keys to a new added entry. False when none found.
  virtual bool update_code(const tiso639_codes& code) = 0;
  // The entry's code page; -1 when the language is not found.
  virtual int32_t oem_codepage(std::string_view value) = 0;
  virtual int32_t mac_codepage(std::string_view value) = 0;
  virtual int32_t win_codepage(std::string_view value) = 0;
  // The added entries, oldest first, as a constant declaration (CR LF line
  // ends); `strict_iso` leaves out entries without a two-letter code.
  virtual std::string gen_static_table(bool strict_iso) = 0;
};

// The process-wide table, created and loaded on first use.
std::shared_ptr<IIso639Dictionary> iso639_dictionary();
// A new table of its own, loaded with the built-in rows.
std::shared_ptr<IIso639Dictionary> create_iso639_dictionary();

// ===========================================================================
// Locale items.

// The user's and the system's locale identifiers, in ICU's form; a locale
// item whose identifier equals one of them is that default.
struct TLocaleDefaultIds {
  std::string user_id;
  std::string system_id;
};

// The unit words of a Windows LCID: the first built-in row of that LCID, else
// the first row of (lcid and $4FF), so $0C0A takes the $040A row; false, and
// the invariant English words, when none matches.
bool find_locale_data_strings(int32_t lcid, TLocaleDataStrings& words);

// A new locale item of an ICU identifier (kept as it is) and a Windows LCID,
// not yet loaded. An empty identifier with LCID 0 is the undefined locale; an
// empty identifier with an LCID takes ICU's identifier for the LCID on load.
// The item also offers IInstanceStorage (std::dynamic_pointer_cast).
std::shared_ptr<ILocale> create_locale_item(std::string_view lang_code, int32_t windows_lcid,
                                            const TLocaleDefaultIds& defaults);
// Gives an item of create_locale_item another LCID (the database renumbers a
// locale whose LCID a later one takes); false for any other ILocale.
bool set_locale_item_lcid(const std::shared_ptr<ILocale>& locale, int32_t windows_lcid);

// ===========================================================================
// Locale database.

// Orders of locales: negative, 0 or positive.
struct Tlocalesortid_comparer {
  // By sort key, then by LCID: the order of every sorted list of the database.
  int32_t Compare(const std::shared_ptr<ILocale>& Left, const std::shared_ptr<ILocale>& Right) const;
};
struct Tlocalelcid_comparer {
  // By LCID, then by the language name in the user's language (UTF-16 units).
  int32_t Compare(const std::shared_ptr<ILocale>& Left, const std::shared_ptr<ILocale>& Right) const;
};
struct Tlocalecountry_comparer {
  // Countries of "US FR DE ES PT IT RU JP CN TW SA" in that order after every
  // other country, then by LCID; by LCID alone when neither country is listed
  // or either LCID is 0.
  int32_t Compare(const std::shared_ptr<ILocale>& Left, const std::shared_ptr<ILocale>& Right) const;
};

// The file whose LANG names the system's locale.
inline constexpr std::string_view kSystemLocaleFile = "/etc/default/locale";

// An identifier in ICU's form: as it is when ICU lists it, else with the
// script ICU's likely subtags add when that form is listed ("zh_CN" →
// "zh_Hans_CN", "sr_RS" → "sr_Cyrl_RS"), else unchanged.
std::string icu_locale_id(std::string_view id);
// The system's identifier: the LANG line of `file` read as a POSIX locale
// name; the user's (user_default_locale_id) when the file or line is missing.
std::string system_default_locale_id(std::string_view file = kSystemLocaleFile);
// Both identifiers, read now, in ICU's form.
TLocaleDefaultIds read_default_locale_ids(std::string_view system_file = kSystemLocaleFile);

// A new database with its undefined locale and no other yet (load_dynamic
// adds ICU's locales).
std::shared_ptr<IInternational> create_international(const TLocaleDefaultIds& defaults);

}  // namespace zuv
