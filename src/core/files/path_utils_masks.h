// File-name masks and the hashed path list of recursive walks.
//
// Masks: a wildcard mask ("*.mkv", "clip_??.ts", "[a-c]*") matches a whole
// name: "*" any run of characters, "?" exactly one character, "[...]" one
// character of a set (ranges with "-", a leading "!" negates the set). ASCII
// letters compare without regard to case, every other character exactly.
// The regular-expression matcher turns the same wildcards into an anchored,
// case-sensitive PCRE2 expression in which every other character is literal
// (bracket sets are a feature of the wildcard matcher only).
//
// The path list keeps the folders a walk has already visited, so that a tree
// reached through links is walked once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"

namespace zuv {

// A wildcard mask that cannot be compiled: "'<mask>' is an invalid mask at
// (<pos>)".
class EMaskException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

// One compiled wildcard mask.
class TMask {
public:
  // Raises EMaskException for a malformed bracket set.
  explicit TMask(std::string_view mask);
  bool Matches(std::string_view name) const;

private:
  struct TRange {
    char32_t low, high;
  };
  enum class ETokenKind : uint8_t { literal, any_char, any_run, set };
  struct TToken {
    ETokenKind kind = ETokenKind::literal;
    bool negated = false;
    char32_t ch = 0;  // literal, ASCII letters folded to lower case
    std::vector<TRange> ranges;
  };
  bool token_matches(const TToken& t, char32_t c) const;

  std::vector<TToken> tokens_;
};

class IMaskMatcher {
public:
  virtual ~IMaskMatcher() = default;
  // The mask text (several masks joined by ";").
  virtual std::string mask() const = 0;
  virtual bool match(std::string_view name) const = 0;
};

// One wildcard mask; "" and "*" match everything.
class TMaskFileMatcher : public IMaskMatcher {
public:
  explicit TMaskFileMatcher(std::string_view amask);
  // Replaces the mask (nothing changes for the same mask); always true.
  bool prepare(std::string_view amask);
  std::string mask() const override { return mask_; }
  bool match(std::string_view name) const override;

private:
  std::string mask_;
  bool match_all_ = true;
  std::unique_ptr<TMask> matcher_;
};

// Any of several wildcard masks; a list holding "" or "*" matches everything,
// an empty list nothing.
class TMaskFilesMatcher : public IMaskMatcher {
public:
  explicit TMaskFilesMatcher(const std::vector<std::string>& amasks);
  bool prepare(const std::vector<std::string>& amasks);
  std::string mask() const override;
  bool match(std::string_view name) const override;

private:
  std::vector<std::string> masks_;
  bool match_all_ = false;
  std::vector<TMask> matchers_;
};

// The wildcard mask as the anchored expression "^...$": "*" → ".*",
// "?" → ".", every other ASCII character that is no letter or digit escaped
// with "\" (bytes from 0x80 up are copied).
std::string mask_to_regex(std::string_view mask);

// The wildcard mask compiled as a case-sensitive regular expression.
class TMaskPcreFileMatcher : public IMaskMatcher {
public:
  explicit TMaskPcreFileMatcher(std::string_view amask);
  ~TMaskPcreFileMatcher() override;
  // False for an empty mask (which matches everything). A mask that is no
  // valid UTF-8 is matched byte by byte; one whose expression does not
  // compile at all matches nothing.
  bool prepare(std::string_view amask);
  std::string mask() const override { return mask_; }
  bool match(std::string_view name) const override;
  // The expression in use ("" while everything matches).
  const std::string& expression() const { return expression_; }

private:
  struct TCompiled;
  std::string mask_;
  bool match_all_ = true;
  std::string expression_;
  std::unique_ptr<TCompiled> regex_;
};

// A regular-expression matcher with use_pcre, else a wildcard one.
std::shared_ptr<IMaskMatcher> create_mask_matcher(std::string_view mask, bool use_pcre = false);
std::shared_ptr<IMaskMatcher> create_masks_matcher(const std::vector<std::string>& masks);

// ---------------------------------------------------------------------------
// Path list

class IPathList {
public:
  virtual ~IPathList() = default;
  virtual int32_t count() const = 0;
  virtual void Clear() = 0;
  // True when the path was already present; it is added otherwise.
  virtual bool find_or_add(std::string_view key) = 0;
  // Every path, bucket by bucket.
  virtual std::vector<std::string> getlist() const = 0;
};

// Paths hashed into buckets; each bucket is kept sorted by hash.
class TDupeCheckList : public IPathList {
public:
  // At least 256 buckets.
  explicit TDupeCheckList(uint32_t size = 256);
  ~TDupeCheckList() override = default;

  // True when the path was not present (it is added).
  bool add(std::string_view key);
  bool find_or_add(std::string_view key) override { return !add(key); }
  int32_t count() const override { return count_; }
  void Clear() override;
  std::vector<std::string> getlist() const override;

  // The hash of a key: murmur2_hash with seed 0.
  virtual uint32_t hash(std::string_view key) const;

private:
  struct TPathStorage {
    int32_t index;
    uint32_t hash;
    std::string key;
  };
  std::vector<std::unique_ptr<std::vector<TPathStorage>>> buckets_;
  int32_t count_ = 0;
};

}  // namespace zuv
