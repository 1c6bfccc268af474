#pragma once
// What the text library asks of a Unicode and locale library: the locales it
// knows, their names in other languages, their day and month names, their
// decimal separator, and case mapping and folding beyond ASCII.
//
// Two implementations exist:
// - ICU's, in the library pellora_text_icu (core/text/icu/). Linking that
//   library is enough: it makes the linker keep pellora_icu_text_services,
//   and text_services() then answers ICU's.
// - The plain one below, built in, for a program that does not link ICU (the
//   install engine, which runs with administrator rights and loads as little
//   as it can). It knows one locale, en_US, with English names, and folds the
//   case of ASCII letters only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

enum class EDateNames { weekdays, short_weekdays, months, short_months };

class ITextServices {
public:
  virtual ~ITextServices() = default;
  // Every locale identifier the library knows ("de_DE", "zh_Hans_CN"), in its order.
  virtual std::vector<std::string> locale_ids() = 0;
  // The Windows LCID of an identifier; 0 when it has none.
  virtual int32_t lcid_of(const std::string& id) = 0;
  // The identifier of a Windows LCID; empty when there is none.
  virtual std::string id_of_lcid(int32_t lcid) = 0;
  // The identifier with the subtags it most likely stands for ("zh_CN" →
  // "zh_Hans_CN"); empty when the library cannot tell.
  virtual std::string likely_id(const std::string& id) = 0;
  // The language and country codes of an identifier ("de", "DE"; the country
  // is empty for a language alone); false when it names no locale.
  virtual bool locale_parts(const std::string& id, std::string& language, std::string& country) = 0;
  // The names of the language and of the country of `id` in the language of
  // `display_id`; the country's name is empty when `id` names no country.
  virtual void display_names(const std::string& id, const std::string& display_id, std::string& language,
                             std::string& country) = 0;
  // Entry `index` of a list of names of locale `id`: weekdays from Sunday (0),
  // months from January (0), taken modulo the list's length; empty when the
  // library has none.
  virtual std::string date_name(const std::string& id, EDateNames list, int32_t index) = 0;
  // The decimal separator of locale `id`; empty when the library has none.
  virtual std::string decimal_separator(const std::string& id) = 0;
  // UTF-8 text in lower case, by the root locale's rules.
  virtual std::string lower(std::string_view text) = 0;
  // UTF-8 text with the case of each character folded on its own (Unicode's
  // simple folding: one character for one, "ß" stays "ß"), as file systems
  // that ignore case compare names; bytes that are no UTF-8 stay.
  virtual std::string fold_case(std::string_view text) = 0;
};

// ICU's when pellora_text_icu is linked, else the plain one; both live as
// long as the process.
std::shared_ptr<ITextServices> text_services();
// The built-in services without ICU.
std::shared_ptr<ITextServices> plain_text_services();

}  // namespace zuv

// Defined by pellora_text_icu (a services object that lives as long as the
// process); text_services() refers to it weakly, so that the plain services
// answer when the library is not linked.
extern "C" zuv::ITextServices* pellora_icu_text_services();
