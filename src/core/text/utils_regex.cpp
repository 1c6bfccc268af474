#include "core/text/utils_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "core/text/format.h"

namespace zuv {

namespace {

struct TMatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using TMatchData = std::unique_ptr<pcre2_match_data, TMatchDataFree>;

// The match data of one call, or nullptr when the subject does not match.
TMatchData run_match(const pcre2_code* code, std::string_view subject, uint32_t options) {
  TMatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) throw ERegexError("pcre2_match_data_create_from_pattern() failed: out of memory");
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options,
                             data.get(), nullptr);
  if (rc < 0) return nullptr;
  return data;
}

}  // namespace

TPcreRegex::TPcreRegex(std::string_view pattern, uint32_t options, uint32_t match_options)
    : match_options_(match_options) {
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
}

TPcreRegex::~TPcreRegex() { pcre2_code_free(code_); }

bool TPcreRegex::matches(std::string_view subject) const { return run_match(code_, subject, match_options_) != nullptr; }

bool TPcreRegex::match(std::string_view subject, std::vector<std::string>& groups) const {
  groups.clear();
  const TMatchData data = run_match(code_, subject, match_options_);
  if (!data) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const uint32_t pairs = pcre2_get_ovector_count(data.get());
  groups.resize(groups_ + 1);
  for (uint32_t i = 0; i <= groups_ && i < pairs; ++i) {
    const PCRE2_SIZE start = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    if (start != PCRE2_UNSET && end >= start) groups[i] = std::string(subject.substr(start, end - start));
  }
  return true;
}

}  // namespace zuv
