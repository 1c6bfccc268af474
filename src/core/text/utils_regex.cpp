#include "core/text/utils_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "core/text/format.h"
#include "core/text/refused_input.h"

namespace zuv {

void TPcreRegex::TMatchDataFree::operator()(void* data) const {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(data));
}

std::unique_ptr<void, TPcreRegex::TMatchDataFree> TPcreRegex::run(std::string_view subject) const {
  std::unique_ptr<void, TMatchDataFree> data(pcre2_match_data_create_from_pattern(code_, nullptr));
  if (!data) throw ERegexError("pcre2_match_data_create_from_pattern() failed: out of memory");
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, match_options_,
                             static_cast<pcre2_match_data*>(data.get()), context_);
  if (rc >= 0) return data;
  if ((rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) &&
      !refusal_told_.exchange(true))
    report_refused_input(zuv::format(
        "A line of %d bytes is refused: the expression \"%s\" would take more than %d steps to read it (later "
        "lines it refuses so are not told)",
        static_cast<int64_t>(subject.size()), pattern_, static_cast<int64_t>(kRegexMatchLimit)));
  return nullptr;
}

TPcreRegex::TPcreRegex(std::string_view pattern, uint32_t options, uint32_t match_options)
    : pattern_(pattern), match_options_(match_options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options | PCRE2_UTF,
                        &error, &offset, nullptr);
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw ERegexError(zuv::format("Invalid regular expression \"%s\" at offset %d: %s", std::string(pattern),
                                  static_cast<int64_t>(offset), reinterpret_cast<const char*>(message)));
  }
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups_);
  context_ = pcre2_match_context_create(nullptr);
  if (!context_) {
    pcre2_code_free(code_);
    throw ERegexError("pcre2_match_context_create() failed: out of memory");
  }
  pcre2_set_match_limit(context_, kRegexMatchLimit);
}

TPcreRegex::~TPcreRegex() {
  pcre2_match_context_free(context_);
  pcre2_code_free(code_);
}

bool TPcreRegex::matches(std::string_view subject) const { return run(subject) != nullptr; }

bool TPcreRegex::match(std::string_view subject, std::vector<std::string>& groups) const {
  groups.clear();
  const auto data = run(subject);
  if (!data) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(data.get()));
  const uint32_t pairs = pcre2_get_ovector_count(static_cast<pcre2_match_data*>(data.get()));
  groups.resize(groups_ + 1);
  for (uint32_t i = 0; i <= groups_ && i < pairs; ++i) {
    const PCRE2_SIZE start = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    if (start != PCRE2_UNSET && end >= start) groups[i] = std::string(subject.substr(start, end - start));
  }
  return true;
}

}  // namespace zuv
