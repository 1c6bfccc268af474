/*
 * Keeps a set of locales that can be found by LCID, by identifier or by free text, together with
 * the user's and the system's default. load_dynamic feeds the identifiers of the text services
 * through add_locale, which settles LCID clashes, loads the item and files it in a list and in a
 * dictionary of identifiers; free-text search and the sorted lists then work from copies of that
 * list. One recursive lock guards this state. The rest compares locales and works out the default
 * identifiers from the environment and a system file.
 */
#include "core/text/iso639_core.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/text/international.h"
#include "core/platform/fs_info.h"
#include "core/text/text_services.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

using TLocales = std::vector<std::shared_ptr<ILocale>>;

// Every identifier the text services list (ICU's, when the program links
// them), in their order.
const std::vector<std::string>& available_ids() {
  static const std::vector<std::string> ids = text_services()->locale_ids();
  return ids;
}

bool is_available(const std::string& id) {
  static const std::unordered_set<std::string> ids(available_ids().begin(), available_ids().end());
  return ids.contains(id);
}

// Takes 64 bits so that callers can subtract two 32-bit values without overflow before asking for
// the sign.
int32_t sign(int64_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// The word as a decimal integer that fits in 32 bits.
bool decimal_integer(std::string_view word, int32_t& value) {
  // std::from_chars takes a minus sign but not a plus, so the plus is removed first. Comparing
  // `end` rejects a partly numeric word: "1033" passes, "1033x" does not, and a number beyond 32
  // bits fails through `error`.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return false;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

// Three-letter bibliographic codes and their terminology codes.
std::string terminology_code(const std::string& code) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"fre", "fra"}, {"ger", "deu"}, {"chi", "zho"}, {"may", "msa"}, {"dut", "nld"}, {"nor", "nob"},
  };
  for (const auto& [bibliographic, terminology] : kCodes)
    if (code == bibliographic) return terminology;
  return code;
}

class TInternational final : public IInternational {
public:
  explicit TInternational(TLocaleDefaultIds defaults) : defaults_(std::move(defaults)) {
    // The undefined locale stands in for a missing one in Getlocales and in the fallback of
    // load_dynamic. It stays out of Flocales, so count does not include it.
    Fundefined = create_locale_item("", 0, defaults_);
    Fundefined->load(false);
  }

  ~TInternational() override {
    std::lock_guard guard(Fsync);
    Flocales_dict.clear();
  }

  std::shared_ptr<ILocale> user_default() override {
    std::lock_guard guard(Fsync);
    return Fuser_default;
  }
  std::shared_ptr<ILocale> system_default() override {
    std::lock_guard guard(Fsync);
    return Fsystem_default;
  }
  std::shared_ptr<ILocale> Getlocales(int32_t lcid) override {
    std::lock_guard guard(Fsync);
    for (const auto& locale : Flocales)
      if (locale->windows_lcid() == lcid) return locale;
    return Fundefined;
  }
  int32_t count() override {
    std::lock_guard guard(Fsync);
    return static_cast<int32_t>(Flocales.size());
  }
  TLocales AsArray() override {
    std::lock_guard guard(Fsync);
    return Flocales;
  }
  std::shared_ptr<ILocale> software_locale() override {
    std::shared_ptr<ILocale> locale;
    software_is_localised(locale);
    return locale;
  }

  std::string BuildPhpTable() override {
    std::string text = "$intl_table = array(\n";
    // The limit 2047 is $07FF, which shuts out the made-up LCIDs, as those start at $1000;
    // sorted_array lets $0804 and $0816 through in spite of it.
    for (const auto& locale : sorted_array(2047, false)) {
      for (const std::string& line : locale->BuildPhpTableItem(4)) text += "    " + line + "\n";
      text += "\n";
    }
    return text + ");";
  }

  void lock() override { Fsync.lock(); }
  void unlock() override { Fsync.unlock(); }
  void load_static() override {}

  bool load_dynamic() override {
    std::lock_guard guard(Fsync);
    const auto services = text_services();
    for (const std::string& id : available_ids()) add_locale(id, services->lcid_of(id));
    const bool loaded = Flocales.size() > 1;
    // An identifier ICU does not list: the first locale of its country, else
    // en_US, else the undefined locale.
    auto fallback = [&](const std::string& id) {
      std::shared_ptr<ILocale> locale;
      const size_t sep = id.rfind('_');
      // For "xx_FR" the part after the last underscore, "FR", is searched as a country, and the
      // first match in the order added wins. An empty identifier has no word to search and goes on
      // to en_US.
      if (find(sep == std::string::npos ? id : id.substr(sep + 1), locale, set_of<EIntlSearchCriterias>(sc_iso3166)))
        return locale;
      if (find_lang("en_US", locale)) return locale;
      return Fundefined;
    };
    if (!Fuser_default) {
      Fuser_default = fallback(defaults_.user_id);
      Flocales_dict["user"] = Fuser_default;
    }
    if (!Fsystem_default) {
      Fsystem_default = fallback(defaults_.system_id);
      Flocales_dict["system"] = Fsystem_default;
    }
    return loaded;
  }

  bool load(bool forced) override {
    std::lock_guard guard(Fsync);
    bool all = true;
    // The call to load comes first in the expression so that one failure does not short-circuit
    // the loading of the remaining locales.
    for (const auto& locale : Flocales) all = locale->load(forced) && all;
    return all;
  }

  bool add_locale(std::string_view lang_code, int32_t LCID) override {
    std::string id = TRawByteStringHelper::Trim(std::string(lang_code));
    // The whole addition holds the monitor, the made-up LCIDs included, so
    // that two threads adding locales cannot hand out the same one.
    std::lock_guard guard(Fsync);
    LCID = made_up_lcid(id, LCID);

    std::shared_ptr<ILocale> item;
    bool added = false;
    if (!id.empty()) {
      const auto it = Flocales_dict.find(id);
      if (it != Flocales_dict.end()) item = it->second;
    } else {
      find_lcid(LCID, item, true);
    }
    if (!item) {
      item = create_locale_item(id, LCID, defaults_);
      if (!item->load(false)) return false;
      if (id.empty()) id = item->language_code();
      added = true;
      Flocales.push_back(item);
      Flocales_dict[id] = item;
      // Files the item a second time with its last underscore as a dash: "zh_Hans_CN" is found as
      // "zh_Hans-CN" too. `id` keeps this form, which is the one add_synonyms compares with.
      const size_t sep = id.rfind('_');
      if (sep != std::string::npos) {
        id[sep] = '-';
        Flocales_dict[id] = item;
      }
    }
    add_synonyms(id, item);
    if (item->user_default()) {
      Fuser_default = item;
      Flocales_dict["user"] = item;
    }
    if (item->system_default()) {
      Flocales_dict["system"] = item;
      Fsystem_default = item;
    }
    return added;
  }

  bool add_winlcid(int32_t LCID) override { return add_locale("", LCID); }

  bool find_lcid(int32_t win_lcid, std::shared_ptr<ILocale>& rec, bool exact) override {
    rec.reset();
    // LCID 0 stands for the user's default, which is null until it has been set; the result is
    // false then.
    if (win_lcid == 0) {
      rec = user_default();
      return rec != nullptr;
    }
    const TLocales all = AsArray();
    for (const auto& locale : all)
      if (locale->windows_lcid() == win_lcid) {
        rec = locale;
        return true;
      }
    if (exact) return false;
    // The low ten bits of an LCID are the primary language. An unlisted $0C07 gives 7 and so falls
    // back to a language-only locale of that language.
    for (const auto& locale : all)
      if (locale->lang_only() && (locale->windows_lcid() & 0x3FF) == (win_lcid & 0x3FF)) {
        rec = locale;
        return true;
      }
    return false;
  }

  bool find_lang(std::string_view lang_code, std::shared_ptr<ILocale>& rec) override {
    std::lock_guard guard(Fsync);
    const auto it = Flocales_dict.find(std::string(lang_code));
    rec = it == Flocales_dict.end() ? nullptr : it->second;
    return rec != nullptr;
  }

  // Takes the words one by one and puts each through the chosen tests in a fixed order. The first
  // hit returns, apart from an English country name, which is noted while the search goes on. The
  // list is copied at the start, so the tests that walk it do not see locales added meanwhile by
  // other threads.
  bool find(std::string_view something, std::shared_ptr<ILocale>& rec, EIntlSearchCriterias criteria) override {
    rec.reset();
    constexpr EIntlSearchCriterias kStrict = set_of<EIntlSearchCriterias>(sc_strict);
    constexpr EIntlSearchCriterias kAll = (1u << (sc_country_loc + 1)) - 1;  // sc_lcid .. sc_country_loc
    if ((criteria & ~kStrict) == 0) criteria |= kAll;
    const bool strict = in_set(criteria, sc_strict);
    const TLocales all = AsArray();
    auto first = [&](auto&& matches) {
      for (const auto& locale : all)
        if (matches(*locale)) {
          rec = locale;
          return true;
        }
      return false;
    };

    bool recorded = false;  // a locale of the English country name is in rec
    size_t start = 0;
    while (start < something.size()) {
      size_t end = something.find_first_of(" \t\n\r()", start);
      if (end == std::string_view::npos) end = something.size();
      const std::string_view word = something.substr(start, end - start);
      start = end + 1;
      const std::string w = TRawByteStringHelper::Trim(std::string(word));
      const std::string l = lower_invariant(w);
      if (l.empty()) continue;
      const size_t length = utf8_char_count(l);

      if (l == "system" || l == "user") {
        rec = l == "user" ? user_default() : system_default();
        return rec != nullptr;
      }
      int32_t number = 0;
      if (in_set(criteria, sc_lcid) && decimal_integer(l, number)) {
        // find_lcid clears `rec` at its start, which discards a noted country match. The flag has
        // to go with it, or the end of the search would report success with a null `rec`.
        recorded = false;
        if (find_lcid(number, rec, strict)) return true;
      }
      // Two letters are tried as a language before they are tried as a country, so with both
      // criteria "DE" gives a German locale if one is listed, while "US", which is no language
      // code, gets to the country test.
      if (in_set(criteria, sc_iso639_1) && length == 2 &&
          first([&](ILocale& locale) { return locale.iso639_1_lang_code() == l; }))
        return true;
      if (in_set(criteria, sc_iso639_2) && length == 3) {
        const std::string code = terminology_code(l);
        std::shared_ptr<ILocale> best;
        for (const auto& locale : all) {
          if (locale->iso639_2_lang_code() != code) continue;
          // For Chinese $0804 wins at once. Otherwise the smallest LCID does, which prefers a
          // language-only locale: 7 beats $0407, and both beat the made-up numbers from $1000 up.
          if (locale->windows_lcid() == 0x0804) {
            best = locale;
            break;
          }
          if (!best || locale->windows_lcid() < best->windows_lcid()) best = locale;
        }
        if (best) {
          rec = best;
          return true;
        }
      }
      if (in_set(criteria, sc_iso3166) && length == 2) {
        const std::string country = ascii_upper(l);
        if (first([&](ILocale& locale) { return locale.iso3166_country_code() == country; })) return true;
      }
      if (in_set(criteria, sc_lang_code)) {
        // find_lang nulls its argument on a miss, so a separate variable protects a country match
        // already held in `rec`. It gets the word in its original case, as the dictionary keys are
        // case-sensitive.
        std::shared_ptr<ILocale> found;
        if (find_lang(word, found)) {
          rec = found;
          return true;
        }
        if (!strict) {
          if (first([&](ILocale& locale) { return lower_invariant(locale.language_code()) == l; })) return true;
          if (first([&](ILocale& locale) {
                const std::string id = locale.platform_langid();
                return locale.lang_only() && !id.empty() && l.starts_with(id);
              }))
            return true;
        }
      }
      if (in_set(criteria, sc_lang_eng) &&
          first([&](ILocale& locale) { return lower_invariant(locale.lang_eng()) == l; }))
        return true;
      if (in_set(criteria, sc_lang_usr) &&
          first([&](ILocale& locale) { return lower_invariant(locale.lang_usr()) == l; }))
        return true;
      if (in_set(criteria, sc_lang_loc) &&
          first([&](ILocale& locale) { return lower_invariant(locale.lang_loc()) == l; }))
        return true;
      if (in_set(criteria, sc_country_eng)) {
        // There is no break, so the last listed locale of the country is the one noted. In
        // "Austria German" the first word can note an Austrian locale, which the second replaces
        // if it matches a language name.
        for (const auto& locale : all)
          if (lower_invariant(locale->country_eng()) == l) {
            rec = locale;
            recorded = true;
          }
      }
      if (in_set(criteria, sc_country_usr) &&
          first([&](ILocale& locale) { return lower_invariant(locale.country_usr()) == l; }))
        return true;
      if (in_set(criteria, sc_country_loc) &&
          first([&](ILocale& locale) { return lower_invariant(locale.country_loc()) == l; }))
        return true;
    }
    if (!recorded) rec.reset();
    return recorded;
  }

  TLocales sorted_array(int32_t lcid_max, bool include_undefined) override {
    TLocales list = AsArray();
    // A limit of 0 or less means no limit. From $0404 up, $0816 and $0804 pass whatever the limit;
    // the language table has them as Portuguese (Portugal) and Chinese (Simplified).
    if (lcid_max > 0) {
      std::erase_if(list, [&](const std::shared_ptr<ILocale>& locale) {
        const int32_t lcid = locale->windows_lcid();
        if (lcid_max >= 0x404 && (lcid == 0x0816 || lcid == 0x0804)) return false;
        return lcid > lcid_max;
      });
    }
    if (include_undefined) list.insert(list.begin(), Fundefined);
    sort(list);
    return list;
  }

  TLocales select_locales(EIntlSelectCriteria criteria, bool include_default) override {
    TLocales list = AsArray();
    if (criteria == select_all) {
      if (!include_default && !list.empty()) list.erase(list.begin());
    } else {
      std::erase_if(list, [](const std::shared_ptr<ILocale>& locale) {
        return !(locale->lang_only() && locale->have_lcid());
      });
    }
    sort(list);
    return list;
  }

  bool software_is_localised(std::shared_ptr<ILocale>& aLocale) override { return translator_locale(aLocale); }

private:
  static void sort(TLocales& list) {
    const Tlocalesortid_comparer comparer;
    std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return comparer.Compare(a, b) < 0; });
  }

  // The LCID a new identifier gets. A region without an LCID of its own, or
  // whose LCID another locale holds, gets a made-up one of $1000 or more,
  // counted per low LCID byte; an identifier without a region keeps only its
  // primary language.
  int32_t made_up_lcid(const std::string& id, int32_t LCID) {
    const int32_t k = LCID & 0xFF;
    int32_t& counter = Flcid_builder[static_cast<size_t>(k)];
    const size_t sep = id.find('_');
    if (sep != std::string::npos && sep >= 2) {
      // An LCID under $0400 has no region part. With LCID 9 and a count of 1 the result is 9 +
      // 1024 + 3072 = $1009, and the next one is $1409.
      if (LCID < 0x400) {
        ++counter;
        return LCID + counter * 1024 + 0xC00;
      }
      std::shared_ptr<ILocale> other;
      if (find_lcid(LCID, other, true)) {
        ++counter;
        static constexpr std::string_view kKept[] = {"en-US", "fr-FR", "es-ES", "ru-RU", "pt-BR"};
        // These five locales do not give up their LCID: a newcomer that clashes with "en-US" on
        // $0409 is numbered itself, from the low byte 9, for example as $1009.
        if (std::find(std::begin(kKept), std::end(kKept), other->language_code()) != std::end(kKept))
          return k + counter * 1024 + 0xC00;
        // Otherwise the newcomer gets the LCID and its holder moves. The mask clears bits 10 to
        // 19, the sublanguage and sort parts, and the made-up part goes in their place: at a count
        // of 1 a holder of $0C04 becomes $0004 + $1000 = $1004.
        set_locale_item_lcid(other, static_cast<int32_t>((static_cast<uint32_t>(other->windows_lcid()) & 0xFFF003FFu) +
                                                         static_cast<uint32_t>(counter * 1024 + 0xC00)));
      }
      return LCID;
    }
    // Reducing "de" with $0407 to 7 leaves $0407 free for "de_DE".
    return LCID >= 0x400 ? (LCID & 0x3FF) : LCID;
  }

  // The Chinese identifiers that people write without the script.
  void add_synonyms(const std::string& id, const std::shared_ptr<ILocale>& item) {
    static const std::pair<const char*, std::array<const char*, 2>> kSynonyms[] = {
        {"zh_Hans-CN", {"zh-CN", "zh_CN"}}, {"zh_Hans-HK", {"zh-HK", "zh_HK"}},
        {"zh_Hans-MO", {"zh-MO", "zh_MO"}}, {"zh_Hans-SG", {"zh-SG", "zh_SG"}},
        {"zh_Hant-TW", {"zh-TW", "zh_TW"}},
    };
    // A synonym that is already a key keeps its item, as try_emplace does not overwrite. The match
    // needs the dash form of `id` that add_locale produces when it files a new item.
    for (const auto& [key, synonyms] : kSynonyms)
      if (id == key)
        for (const char* synonym : synonyms) Flocales_dict.try_emplace(synonym, item);
  }

  const TLocaleDefaultIds defaults_;
  // Recursive because load_dynamic calls add_locale, which can call find_lcid and through it
  // AsArray, and these lock again on the same thread.
  std::recursive_mutex Fsync;
  TLocales Flocales;  // in the order added
  std::unordered_map<std::string, std::shared_ptr<ILocale>> Flocales_dict;
  std::shared_ptr<ILocale> Fundefined;  // in neither list
  std::shared_ptr<ILocale> Fuser_default;
  std::shared_ptr<ILocale> Fsystem_default;
  std::array<int32_t, 256> Flcid_builder{};  // made-up LCIDs handed out per (LCID and $FF)
};

}  // namespace

// ---------------------------------------------------------------------------
// Comparers.

int32_t Tlocalesortid_comparer::Compare(const std::shared_ptr<ILocale>& Left,
                                        const std::shared_ptr<ILocale>& Right) const {
  const int32_t by_key = sign(int64_t{Left->sort_id()} - Right->sort_id());
  return by_key != 0 ? by_key : sign(int64_t{Left->windows_lcid()} - Right->windows_lcid());
}

int32_t Tlocalelcid_comparer::Compare(const std::shared_ptr<ILocale>& Left,
                                      const std::shared_ptr<ILocale>& Right) const {
  const int32_t by_lcid = sign(int64_t{Left->windows_lcid()} - Right->windows_lcid());
  if (by_lcid != 0) return by_lcid;
  // UTF-16 order differs from UTF-8 byte order for characters beyond $FFFF, so the names are
  // converted before they are compared.
  const std::u16string a = utf8_to_utf16(Left->lang_usr());
  const std::u16string b = utf8_to_utf16(Right->lang_usr());
  return a < b ? -1 : a > b ? 1 : 0;
}

int32_t Tlocalecountry_comparer::Compare(const std::shared_ptr<ILocale>& Left,
                                         const std::shared_ptr<ILocale>& Right) const {
  const int32_t by_lcid = sign(int64_t{Left->windows_lcid()} - Right->windows_lcid());
  if (Left->windows_lcid() == 0 || Right->windows_lcid() == 0) return by_lcid;
  static constexpr std::string_view kCountries = "US FR DE ES PT IT RU JP CN TW SA ";
  auto position = [](const std::string& code) -> int64_t {
    // An empty code is caught first because find would report it at 0, the place of "US". Listed
    // positions start at 1, which leaves 0 for the other countries and puts those first: "AT" is
    // 0, "US" 1 and "FR" 4.
    const size_t at = code.empty() ? std::string_view::npos : kCountries.find(code);
    return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
  };
  const int64_t pl = position(Left->iso3166_country_code());
  const int64_t pr = position(Right->iso3166_country_code());
  if ((pl > 0 || pr > 0) && pl != pr) return sign(pl - pr);
  return by_lcid;
}

// ---------------------------------------------------------------------------
// Default identifiers.

std::string icu_locale_id(std::string_view id) {
  const std::string text(id);
  if (text.empty() || is_available(text)) return text;
  const std::string likely = text_services()->likely_id(text);
  return !likely.empty() && is_available(likely) ? likely : text;
}

std::string system_default_locale_id(std::string_view file) {
  std::string content;
  if (platform::read_small_file(std::string(file), content)) {
    size_t start = 0;
    while (start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      std::string line = TRawByteStringHelper::Trim(content.substr(start, end - start));
      start = end + 1;
      // The equals sign in the prefix keeps out "LANGUAGE=" lines. A LANG without a value is
      // passed over and the search continues with the next line.
      if (!line.starts_with("LANG=")) continue;
      std::string value = line.substr(5);
      // The length test keeps a lone quote mark, which is both first and last, from being cut.
      // LANG="de_DE.UTF-8" leaves de_DE.UTF-8 to be read as a POSIX name.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (!value.empty()) return locale_id_from_posix(value);
    }
  }
  return user_default_locale_id();
}

TLocaleDefaultIds read_default_locale_ids(std::string_view system_file) {
  return {icu_locale_id(user_default_locale_id()), icu_locale_id(system_default_locale_id(system_file))};
}

// The identifiers are copied into the database and stay fixed there, so a later change of the
// environment takes a new database to show.
std::shared_ptr<IInternational> create_international(const TLocaleDefaultIds& defaults) {
  return std::make_shared<TInternational>(defaults);
}

}  // namespace zuv
