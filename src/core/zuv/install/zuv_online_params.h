// Form parameters of the online request client: one named value
// (TPostParam), the list kept sorted by name (TpostParams), and their text
// forms in both directions: a form body "name=value&..." for requests, and
// answer lines "name=value" with the optional value markers "=?URL?=" and
// "=?B64?=" (the line "title==?URL?=A%20b" holds the field title = "A b").
//
// Values are stored in their encoded form (RawValue) with the encoding that
// tells how to read them. A text that is not valid UTF-8 never fails: it is
// read byte by byte, each byte the character of the same code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"

namespace zuv {

// How a value is stored.
enum EEncodingFormat : uint8_t {
  EF_UNSPECIFIED,  // bytes as received (answers only)
  EF_URL,          // form-URL-encoded text
  EF_BASE64,       // Base64 text
  EF_BINARY,       // raw bytes
};

// Raised for an encoding outside the four (or EF_UNSPECIFIED where a text is
// encoded): "[POST PARAMETER] Invalid encoding.".
class EPostParamException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

struct TPostParam {
  int64_t index = 0;      // the list's count when added, or the ordinal in a decoded text
  int64_t start_pos = 0;  // offset of the name's first byte in the text it came from or went to
  int64_t next_pos = 0;   // offset of the first byte after the value in that text
  EEncodingFormat Encoding = EF_UNSPECIFIED;
  bool CacheKey = false;  // takes part in the request's cache key
  bool Unsigned = false;  // reserved
  std::string Key;        // UTF-8
  std::string RawValue;   // the value in its stored form (bytes)

  void init();
  // The bytes Encode writes at most: name, "=", value, and 22 more for the
  // binary prefix.
  int64_t AllocForEncoding() const;
  // Writes "name=value" at `pos` in `buffer` (grown as needed; a binary value
  // as "[bin+<hex count>]" followed by its bytes), sets start_pos and
  // next_pos, advances `pos`; returns the bytes written.
  int64_t Encode(std::string& buffer, int64_t& pos);
  // Reads one answer line from `pos` in buffer[0, len): skips to the first
  // byte of a name (space "-" "." digits letters "_"), the name runs to "=",
  // CR, LF or NUL, an optional value marker, the value to CR, LF or NUL; the
  // line breaks after it are skipped. False (item initialised) when no name
  // byte is left.
  bool Decode(const char* buffer, int64_t& pos, int64_t len);
  // lookup3 (hashlittle, initial value 0) over the bytes Encode writes; 0
  // unless CacheKey is set.
  uint32_t KVHash() const;
  // A binary value.
  void SetBinData(std::span<const uint8_t> data);
};

// The value as text, by its encoding.
std::string decode_post_value(const TPostParam& item);
// RawValue from a text, for the item's encoding (EF_URL, EF_BASE64 or EF_BINARY).
void encode_post_value(TPostParam& item, std::string_view text);

class TpostParams {
public:
  static TpostParams CreateCaseSens() { return TpostParams(false); }
  static TpostParams CreateIgnoreCase() { return TpostParams(true); }

  bool HaveParam(std::string_view key) const;
  // Replaces the item of that name as a whole, or inserts it at its sorted
  // place with index := count. Marks the list changed; true when it was new.
  bool AddOrSetParam(TPostParam& param);
  bool RemoveParam(std::string_view key);
  // The decoded value.
  bool ReadStrParam(std::string_view key, std::string& S) const;
  // The stored bytes as they are, and the item's start_pos.
  bool ReadStrParam(std::string_view key, std::string& S, int32_t& position) const;
  // Base64 of the stored bytes, whatever the encoding; false when absent or
  // not Base64.
  bool ReadB64Param(std::string_view key, std::string& S) const;
  bool ReadB64Param(std::string_view key, std::string& S, int32_t& position) const;
  bool find(std::string_view key, TPostParam& param) const;
  // The form body, items in list order joined by "&"; clears the changed
  // mark unless the list is empty.
  std::string Encode();
  // Reads every item of [start, next) into the list (a repeated name
  // replaces the earlier item); clears the changed mark; the number of items
  // read.
  int64_t Decode(const char* start, const char* next);
  // A copy of the source's items in its order; marks the list changed.
  void Assign(const TpostParams& source);
  void Clear();

  const std::vector<TPostParam>& Items() const { return items_; }
  size_t Count() const { return items_.size(); }
  bool Changed() const { return FChanged; }
  void SetChanged(bool value) { FChanged = value; }

private:
  explicit TpostParams(bool ignore_case) : ignore_case_(ignore_case) {}
  int compare(std::string_view a, std::string_view b) const;
  // The position of `key`, or where it would be inserted.
  size_t lower_bound(std::string_view key) const;
  const TPostParam* lookup(std::string_view key) const;

  bool ignore_case_;
  std::vector<TPostParam> items_;
  bool FChanged = false;
};

}  // namespace zuv
