// One compiled PCRE2 expression, for parsers that read tool output line by
// line (the engine's capability listings, translation flags).
//
//   const TPcreRegex rx(R"(^\s*([D ])([E ])\s+(\S+)\s+(.+)$)");
//   std::vector<std::string> groups;
//   if (rx.match(line, groups)) use(groups[3]);
//
// The expression is compiled once, in the constructor; an expression that
// does not compile is a programming error and raises ERegexError with
// PCRE2's message and offset. A match searches anywhere in the subject unless
// the expression is anchored itself. Matching is const and may run on several
// threads at once (each call has its own match data).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"

struct pcre2_real_code_8;

namespace zuv {

class ERegexError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

class TPcreRegex {
public:
  // `options` are PCRE2 compile options (PCRE2_CASELESS, ...); UTF-8 is
  // always on, and subjects that are no valid UTF-8 simply do not match.
  // `match_options` are given to every match (PCRE2_NOTEMPTY, ...).
  explicit TPcreRegex(std::string_view pattern, uint32_t options = 0, uint32_t match_options = 0);
  ~TPcreRegex();
  TPcreRegex(const TPcreRegex&) = delete;
  TPcreRegex& operator=(const TPcreRegex&) = delete;

  // The number of capture groups of the expression.
  uint32_t group_count() const { return groups_; }
  bool matches(std::string_view subject) const;
  // On a match `groups` holds the whole match, then every group in order
  // (empty for a group that took no part); on no match it is emptied.
  bool match(std::string_view subject, std::vector<std::string>& groups) const;

private:
  pcre2_real_code_8* code_ = nullptr;
  uint32_t groups_ = 0;
  uint32_t match_options_ = 0;
};

}  // namespace zuv
