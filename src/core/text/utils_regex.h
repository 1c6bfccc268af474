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
// the expression is anchored itself: an expression for outside text is
// anchored, or a subject of n bytes may cost it n starts. Every match is
// bounded (kRegexMatchLimit backtracking steps from one start): a subject
// that would take more does not match, and the first such refusal of an
// expression is reported (report_refused_input) with the subject's length.
// The bound starts again at every start, so it does not bound a search whose
// starts each scan the rest of the subject ("x.+y" unanchored, "\s*" before
// a run of blanks): a line far below the bound costs the square of its
// length. A line of outside text goes to an expression that one start reads
// in one pass, or is read plainly.
// Matching is const and may run on several threads at once (each call has
// its own match data).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

namespace zuv {

class ERegexError : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// The most backtracking steps one match may take from one start (some ten
// milliseconds): far more than any line of a tool's output needs.
inline constexpr uint32_t kRegexMatchLimit = 1000000;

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
  // Every match in `subject`, left to right, each search going on where the
  // one before ended (one character on after an empty match): `each` gets
  // the groups as `match` gives them. The subject's UTF-8 is checked once,
  // by the first search (a subject that is no valid UTF-8 has no match), so
  // that the whole costs one pass over the subject and not one per match.
  // Answers the number of matches. An expression that starts with a caseless
  // letter is compiled with PCRE2_NO_START_OPTIMIZE for this: PCRE2 looks
  // for each case of that letter with memchr, to the end of the subject
  // when one case is not there, once per search.
  size_t for_each_match(std::string_view subject,
                        const std::function<void(const std::vector<std::string>&)>& each) const;

private:
  // The match data of one call, or nullptr when the subject does not match.
  struct TMatchDataFree {
    void operator()(void* data) const;
  };
  // From `start`, a character boundary; `checked`: the subject's UTF-8 was
  // checked already.
  std::unique_ptr<void, TMatchDataFree> run(std::string_view subject, size_t start = 0, bool checked = false) const;
  void take_groups(const void* data, std::string_view subject, std::vector<std::string>& groups) const;

  std::string pattern_;
  pcre2_real_code_8* code_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  mutable std::atomic<bool> refusal_told_{false};
  uint32_t groups_ = 0;
  uint32_t match_options_ = 0;
};

}  // namespace zuv
