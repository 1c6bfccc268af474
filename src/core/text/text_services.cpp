/*
 * Supplies locale names, date names and case folding, either from a built-in plain implementation
 * or from an ICU-backed one when the program is linked with it. The choice is made once, at the
 * first call of text_services(), and then holds for the whole run. The plain implementation knows
 * en_US only; its naming methods rest on locale_parts, which judges an id by the form of its words
 * and not by a list of locales.
 */
#include "core/text/text_services.h"

#include <array>

#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// Both bounds are inclusive. The explicit ranges keep the answer independent of the C locale,
// which isalpha would follow.
bool ascii_letters(std::string_view word, size_t min, size_t max) {
  if (word.size() < min || word.size() > max) return false;
  for (const char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool ascii_digits(std::string_view word, size_t count) {
  if (word.size() != count) return false;
  for (const char c : word)
    if (c < '0' || c > '9') return false;
  return true;
}

// It adds no fields, so its methods share no changing state of their own.
class TPlainTextServices final : public ITextServices {
public:
  std::vector<std::string> locale_ids() override { return {"en_US"}; }
  // The match is exact: "en-US" gives 0, the answer for an unknown id.
  int32_t lcid_of(const std::string& id) override { return id == "en_US" ? 0x0409 : 0; }
  std::string id_of_lcid(int32_t lcid) override { return lcid == 0x0409 ? "en_US" : std::string(); }
  std::string likely_id(const std::string&) override { return std::string(); }

  // "ll[_Script][_CC|_999][_VARIANT]", split by the form of its words.
  bool locale_parts(const std::string& id, std::string& language, std::string& country) override {
    // Cleared before the id is read, so a refused id leaves both empty, and neither output may be
    // the same string as id.
    language.clear();
    country.clear();
    const std::string_view text(id);
    const size_t first = text.find_first_of("_-");
    const std::string_view lang = text.substr(0, first);
    if (!ascii_letters(lang, 2, 3)) return false;
    language = ascii_lower(lang);
    // The test for npos is needed because npos + 1 wraps to 0, and the whole id would be read
    // again as the rest.
    std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
    // Two words are enough for a script and a country. "zh-Hant_TW" passes over "Hant" and finds
    // "TW"; "es_419" finds its country at the first word; "en_POSIX" stops there with the country
    // empty.
    for (int word = 0; word < 2 && !rest.empty(); ++word) {
      const size_t end = rest.find_first_of("_-");
      const std::string_view part = rest.substr(0, end);
      if (ascii_letters(part, 2, 2) || ascii_digits(part, 3)) {
        country = ascii_upper(part);
        break;
      }
      if (!ascii_letters(part, 4, 4)) break;  // a script comes before the country
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return true;
  }

  void display_names(const std::string& id, const std::string&, std::string& language,
                     std::string& country) override {
    std::string lang, land;
    // An id that cannot be split is shown as it is, in place of a language name.
    if (!locale_parts(id, lang, land)) {
      language = id;
      country.clear();
      return;
    }
    language = lang == "en" ? "English" : lang;
    country = land == "US" ? "United States" : land;
  }

  std::string date_name(const std::string& id, EDateNames list, int32_t index) override {
    std::string lang, land;
    if (!locale_parts(id, lang, land)) return std::string();  // as ICU: no names for what names no locale
    static constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                             "Thursday", "Friday", "Saturday"};
    static constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",
                                                            "May",     "June",     "July",      "August",
                                                            "September", "October", "November", "December"};
    const bool days = list == EDateNames::weekdays || list == EDateNames::short_weekdays;
    const int32_t modulo = days ? 7 : 12;
    // The remainder takes the sign of the index, so a negative one is moved up: weekday -1 becomes
    // 6, Saturday, and month 12 becomes 0, January.
    int32_t entry = index % modulo;
    if (entry < 0) entry += modulo;
    const std::string name = days ? kWeekdays[static_cast<size_t>(entry)] : kMonths[static_cast<size_t>(entry)];
    const bool short_form = list == EDateNames::short_weekdays || list == EDateNames::short_months;
    return short_form ? name.substr(0, 3) : name;
  }

  std::string decimal_separator(const std::string&) override { return "."; }
  std::string lower(std::string_view text) override { return ascii_lower(text); }
  std::string fold_case(std::string_view text) override { return ascii_lower(text); }
};

}  // namespace

// Both are never destroyed: a thread still running at exit may fold a name.
std::shared_ptr<ITextServices> plain_text_services() {
  // The pointer held here keeps one reference for good, so the count cannot reach zero when
  // callers drop their copies.
  static const auto* const services = new std::shared_ptr<ITextServices>(std::make_shared<TPlainTextServices>());
  return *services;
}

}  // namespace zuv

// A weak symbol without a definition has a null address, so the program links without the ICU part
// and can test for it while running.
extern "C" [[gnu::weak]] zuv::ITextServices* pellora_icu_text_services();

namespace zuv {

std::shared_ptr<ITextServices> text_services() {
  static const auto* const services = new std::shared_ptr<ITextServices>([] {
    // This compares the function's address and does not call it; calling it when it is null would
    // crash.
    if (pellora_icu_text_services == nullptr) return plain_text_services();
    // The library's object lives as long as the process: nothing to delete.
    return std::shared_ptr<ITextServices>(pellora_icu_text_services(), [](ITextServices*) {});
  }());
  return *services;
}

}  // namespace zuv
