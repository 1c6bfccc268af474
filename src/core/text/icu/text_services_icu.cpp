// ICU's answers to the text library. Linking pellora_text_icu keeps this unit
// in the program (the library's link option names pellora_icu_text_services).
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text/text_services.h"

namespace zuv {

namespace {

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Keeps no state: each call builds the ICU objects it needs and copies their text into std::string
// before they go. Where ICU's answer is checked, a failure becomes an empty string or false.
class TIcuTextServices final : public ITextServices {
public:
  std::vector<std::string> locale_ids() override {
    int32_t count = 0;
    const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) list.emplace_back(locales[i].getName());
    return list;
  }

  int32_t lcid_of(const std::string& id) override { return static_cast<int32_t>(uloc_getLCID(id.c_str())); }

  std::string id_of_lcid(int32_t lcid) override {
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = uloc_getLocaleForLCID(static_cast<uint32_t>(lcid), buffer, sizeof buffer, &status);
    // Text that exactly fills the buffer is only a warning to ICU, which U_FAILURE lets through
    // although no terminating zero fits, so the length is tested as well.
    if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof buffer)) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
  }

  // Fills in the most probable script and region, so "en" gives "en_Latn_US".
  std::string likely_id(const std::string& id) override {
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = uloc_addLikelySubtags(id.c_str(), buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof buffer)) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
  }

  bool locale_parts(const std::string& id, std::string& language, std::string& country) override {
    const icu::Locale locale(id.c_str());
    // On false, both outputs keep the values the caller had in them.
    if (locale.isBogus()) return false;
    language = locale.getLanguage();
    country = locale.getCountry();
    return true;
  }

  void display_names(const std::string& id, const std::string& display_id, std::string& language,
                     std::string& country) override {
    const icu::Locale locale(id.c_str());
    const icu::Locale display(display_id.c_str());
    icu::UnicodeString text;
    // ICU returns a reference to `text` itself, so the language must be converted before the
    // country lookup overwrites the same buffer.
    language = to_utf8(locale.getDisplayLanguage(display, text));
    // An id without a region, such as "de", gives an empty country without asking ICU for a name.
    country = *locale.getCountry() ? to_utf8(locale.getDisplayCountry(display, text)) : std::string();
  }

  std::string date_name(const std::string& id, EDateNames list, int32_t index) override {
    const icu::Locale locale(id.c_str());
    if (locale.isBogus()) return std::string();
    UErrorCode status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) return std::string();
    int32_t count = 0;
    const icu::UnicodeString* names = nullptr;
    int32_t first = 0;  // ICU's weekday lists are 1-based, Sunday first
    int32_t modulo = 12;
    switch (list) {
      case EDateNames::weekdays: names = symbols.getWeekdays(count), first = 1, modulo = 7; break;
      case EDateNames::short_weekdays: names = symbols.getShortWeekdays(count), first = 1, modulo = 7; break;
      case EDateNames::months: names = symbols.getMonths(count); break;
      case EDateNames::short_months: names = symbols.getShortMonths(count); break;
    }
    // Any index wraps around its list. The C++ remainder keeps the sign, hence the correction:
    // weekday -1 becomes 6, then entry 7, Saturday; month 12 becomes 0, January.
    int32_t entry = index % modulo;
    if (entry < 0) entry += modulo;
    entry += first;
    if (!names || entry >= count) return std::string();
    // The names belong to `symbols`, so they are copied out before it is destroyed on return.
    return to_utf8(names[entry]);
  }

  std::string decimal_separator(const std::string& id) override {
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(icu::Locale(id.c_str()), status);
    if (U_FAILURE(status)) return std::string();
    return to_utf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  }

  std::string lower(std::string_view text) override {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language: "I" becomes "i" even
    // under a Turkish locale, where it would otherwise become a dotless i.
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
  }

  // Folds one code point at a time, one to one, so "ß" stays "ß" instead of growing to "ss".
  // Unlike lower(), which turns malformed UTF-8 into U+FFFD, this keeps such bytes as they are.
  std::string fold_case(std::string_view text) override {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
      const int32_t start = at;
      UChar32 c = 0;
      U8_NEXT(bytes, at, length, c);
      // U8_NEXT reports an ill-formed sequence as a negative value but still moves `at` past it,
      // so the loop advances and exactly the skipped bytes are copied.
      if (c < 0) {
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        continue;
      }
      const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      uint8_t encoded[U8_MAX_LENGTH];
      int32_t n = 0;
      // This macro checks no capacity; U8_MAX_LENGTH is enough for one code point.
      U8_APPEND_UNSAFE(encoded, n, folded);
      out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
    }
    return out;
  }
};

}  // namespace

}  // namespace zuv

// Each call returns the same object, which callers must not delete. C linkage keeps the symbol
// name unmangled, as the link option needs it.
extern "C" zuv::ITextServices* pellora_icu_text_services() {
  static auto* const services = new zuv::TIcuTextServices;  // never destroyed, like the text library's
  return services;
}
