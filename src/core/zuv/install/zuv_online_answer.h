// Signed answers of the maker's web services, checked without any network:
// the install engine judges the answer the program hands it with these, and
// the online request client (core/zuv/zuv_online_client.h) the answers it
// receives.
//
// An answer is a block of name/value lines (zuv_online_params.h), optionally
// between the lines "-----BEGIN ZUV RESPONSE-----" and
// "------END ZUV RESPONSE------". It carries "signts" (Unix seconds), then the
// key id "signki" and the Base64 signature "signd": a PKCS #1 v1.5 RSA
// signature with SHA-1 over the body bytes before the "signki" line. Fields
// after the "signki" line are not covered, so only "signki" and "signd" are
// taken from there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/zuv/install/zuv_online_params.h"
#include "core/zuv/install/zuv_online_keys.h"

namespace zuv {

enum ESignatureStatus : uint8_t {
  SS_UNSIGNED,  // no usable key id
  SS_INVALID,   // a known key id without a valid signature
  SS_SIGNED,    // the signature verifies
};

// A time stamp may run this far ahead of the reference clock.
inline constexpr int64_t kAnswerClockTolerance = 3600;
// A live answer stamped longer ago than this is an old one sent again.
inline constexpr int64_t kLiveAnswerAge = 3600;

// A number as the answers write it: decimal digits with an optional "-",
// the whole text and nothing else (no blanks, no "+").
bool answer_number(std::string_view text, int64_t& value);

// An answer (or cached answer) longer than this is refused before it is
// read: real answers, install lists included, take a few kilobytes.
inline constexpr size_t kMaxAnswerSize = 1024 * 1024;

// The body of `text`: what lies between the markers when the first one is
// there (false when the second is missing), else the whole text. False for
// a text longer than kMaxAnswerSize.
bool answer_body(std::string_view text, std::string_view& body);
// The fields of `body`, of which only those a signature covers are kept,
// besides "signki" and "signd" themselves: a line after "signki" neither
// adds a field nor replaces a covered one.
TpostParams signed_answer_fields(std::string_view body);
// The signature of `body` (read into `fields`) checked with the key of its
// "signki" among `keys`.
ESignatureStatus answer_signature(const TpostParams& fields, std::string_view body,
                                  const std::vector<TOnlineAnswerKey>& keys);
// Whether an answer stamped `stamp` is ahead of the clock by more than the
// tolerance (the reference clock is asked again before it is refused);
// `now` is the clock's time that was judged by.
bool answer_stamp_ahead(int64_t stamp, int64_t& now);
// Reads `text` as a live answer that arrived now: its fields and body when a
// key of `keys` signed it and its stamp is neither ahead of the clock nor
// older than kLiveAnswerAge; false otherwise.
bool read_live_signed_answer(std::string_view text, const std::vector<TOnlineAnswerKey>& keys, TpostParams& fields,
                             std::string& body);
// "signts" of `fields` as a number; false when it is missing or no number.
bool answer_stamp(const TpostParams& fields, int64_t& stamp);

}  // namespace zuv
