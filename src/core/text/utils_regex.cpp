/*
 * Compiles a pattern once and runs it against many subjects through one private search, run. The
 * match data run hands back owns the capture offsets; match and for_each_match copy the captures
 * out with take_groups before it is freed by scope. A null result stands alike for no match,
 * invalid UTF-8 and a reached limit, while a failed allocation throws. Concurrent calls share just
 * the compiled state, which they only read, and the atomic refusal flag.
 */
#include "core/text/utils_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <functional>
#include <memory>

#include "core/text/format.h"
#include "core/text/refused_input.h"

namespace zuv {

void TPcreRegex::TMatchDataFree::operator()(void* data) const {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(data));
}

std::unique_ptr<void, TPcreRegex::TMatchDataFree> TPcreRegex::run(std::string_view subject, size_t start,
                                                                  bool checked) const {
  std::unique_ptr<void, TMatchDataFree> data(pcre2_match_data_create_from_pattern(code_, nullptr));
  if (!data) throw ERegexError("pcre2_match_data_create_from_pattern() failed: out of memory");
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             match_options_ | (checked ? PCRE2_NO_UTF_CHECK : 0),
                             static_cast<pcre2_match_data*>(data.get()), context_);
  if (rc >= 0) return data;
  // The && reaches the exchange only after a limit was hit. Of several threads refused at once, a
  // single one gets the old false and reports.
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
  // A constructor that throws runs no destructor, so the compiled code is freed here by hand.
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

void TPcreRegex::take_groups(const void* data, std::string_view subject, std::vector<std::string>& groups) const {
  const auto* match = static_cast<const pcre2_match_data*>(data);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(const_cast<pcre2_match_data*>(match));
  const uint32_t pairs = pcre2_get_ovector_count(const_cast<pcre2_match_data*>(match));
  // Each slot starts empty and an unset group is skipped below: "(a)|(b)" on "b" gives "b", "",
  // "b".
  groups.assign(groups_ + 1, std::string());
  for (uint32_t i = 0; i <= groups_ && i < pairs; ++i) {
    const PCRE2_SIZE start = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    if (start != PCRE2_UNSET && end >= start) groups[i] = std::string(subject.substr(start, end - start));
  }
}

bool TPcreRegex::match(std::string_view subject, std::vector<std::string>& groups) const {
  groups.clear();
  const auto data = run(subject);
  if (!data) return false;
  take_groups(data.get(), subject, groups);
  return true;
}

size_t TPcreRegex::for_each_match(std::string_view subject,
                                  const std::function<void(const std::vector<std::string>&)>& each) const {
  std::vector<std::string> groups;
  size_t count = 0;
  // A start equal to the size is still searched, for an empty match at the end. "a*" on "ba"
  // matches empty at 0, "a" at 1 and empty at 2; start is then 3 and the count 3.
  size_t start = 0;
  // The first search checks the subject's UTF-8, the whole of it; the later
  // ones start on a character that search passed and check nothing again.
  for (bool checked = false; start <= subject.size(); checked = true) {
    const auto data = run(subject, start, checked);
    if (!data) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(data.get()));
    take_groups(data.get(), subject, groups);
    ++count;
    // The vector is refilled for the next match, so `each` must copy what it wants to keep.
    each(groups);
    // After an empty match the step also skips UTF-8 continuation bytes, because later searches
    // omit the UTF-8 check and must start on a character. Before a two-byte character at 0, start
    // goes to 1, then to 2.
    if (ovector[1] > ovector[0]) {
      start = ovector[1];
    } else {
      // Past an empty match by one character.
      start = ovector[1] + 1;
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
    }
  }
  return count;
}

}  // namespace zuv
