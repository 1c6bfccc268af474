/*
 * Reads and writes named values, one at a time in TPostParam and as a list in TpostParams. The
 * list is kept sorted with one item per name, which the binary search behind its lookups relies
 * on. Values stay in their stored form until decode_post_value turns them into text. The two
 * directions do not mirror each other: Decode splits at line ends, while Encode joins the items
 * with "&" and writes no value markers for URL or Base64 items. Both record each item's offsets in
 * the text, which the signature check builds on.
 */
#include "core/zuv/install/zuv_online_params.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/crypto/lookup3.h"
#include "core/text/encodings.h"
#include "core/text/format.h"
#include "core/files/path_platform.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

constexpr std::string_view kInvalidEncoding = "[POST PARAMETER] Invalid encoding.";
// "[bin+" and "]" take 6 bytes, and a 64-bit count takes at most 16 hexadecimal digits.
constexpr int64_t kBinaryPrefixRoom = 22;

[[noreturn]] void raise_invalid_encoding() { throw EPostParamException(std::string(kInvalidEncoding)); }

bool is_name_byte(char c) {
  return c == ' ' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

bool is_line_end(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// Whether `s` is well-formed UTF-8.
bool is_utf8(std::string_view s) {
  char32_t cp;
  size_t length = 0;
  // The decoder reports the length of each character, which is the step to the next one.
  for (size_t i = 0; i < s.size(); i += length) {
    if (!decode_utf8_at(s, i, cp, length)) return false;
  }
  return true;
}

// The bytes as text: themselves when they are UTF-8, else each byte the
// character of the same code.
std::string bytes_as_text(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() * 2);
  // A lone byte E9, for example, becomes U+00E9, stored as the two bytes C3 A9.
  for (char c : bytes) append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

bool decode_b64(std::string_view chars, std::string& bytes) {
  std::vector<uint8_t> out;
  const bool ok = base64_decode(chars, out);
  bytes.assign(out.begin(), out.end());
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPostParam

void TPostParam::init() { *this = TPostParam(); }

int64_t TPostParam::AllocForEncoding() const {
  const auto base = static_cast<int64_t>(Key.size() + 1 + RawValue.size());
  switch (Encoding) {
    case EF_UNSPECIFIED:
    case EF_URL:
    case EF_BASE64:
      return base;
    case EF_BINARY:
      return base + kBinaryPrefixRoom;
  }
  raise_invalid_encoding();
}

int64_t TPostParam::Encode(std::string& buffer, int64_t& pos) {
  std::string piece = Key + "=";
  switch (Encoding) {
    case EF_BINARY: {
      piece += "[bin+";
      // An empty value is written as "[bin+]" without a digit; one of 26 bytes starts with
      // "[bin+1a]".
      if (!RawValue.empty()) {
        char digits[20];
        const auto r = std::to_chars(digits, digits + sizeof digits, RawValue.size(), 16);
        piece.append(digits, r.ptr);
      }
      piece += ']';
      break;
    }
    case EF_UNSPECIFIED:
    case EF_URL:
    case EF_BASE64:
      break;
    default:
      raise_invalid_encoding();
  }
  piece += RawValue;
  const auto end = pos + static_cast<int64_t>(piece.size());
  // The buffer only grows: bytes already there from `pos` on are overwritten, and those past the
  // end of the item stay.
  if (static_cast<int64_t>(buffer.size()) < end) buffer.resize(static_cast<size_t>(end));
  std::memcpy(buffer.data() + pos, piece.data(), piece.size());
  start_pos = pos;
  pos = end;
  next_pos = end;
  return end - start_pos;
}

bool TPostParam::Decode(const char* buffer, int64_t& pos, int64_t len) {
  // Everything from an earlier use is dropped first, so a caller may read line after line into the
  // same item.
  init();
  while (pos < len && !is_name_byte(buffer[pos])) ++pos;
  if (pos >= len) return false;
  start_pos = pos;
  int64_t end = pos;
  while (end < len && buffer[end] != '=' && !is_line_end(buffer[end])) ++end;
  Key.assign(buffer + pos, static_cast<size_t>(end - pos));
  pos = end;
  // A name ended by "=" has a value; one ended by a line end has none.
  if (pos < len && buffer[pos] == '=') {
    ++pos;
    // The "=" that ends the name is already skipped, so the marker's own leading "=" is the second
    // one in "title==?URL?=A%20b". Without a marker the encoding stays EF_UNSPECIFIED.
    if (len - pos >= 7 && std::memcmp(buffer + pos, "=?URL?=", 7) == 0) {
      Encoding = EF_URL;
      pos += 7;
    } else if (len - pos >= 7 && std::memcmp(buffer + pos, "=?B64?=", 7) == 0) {
      Encoding = EF_BASE64;
      pos += 7;
    }
    end = pos;
    while (end < len && !is_line_end(buffer[end])) ++end;
    RawValue.assign(buffer + pos, static_cast<size_t>(end - pos));
    pos = end;
  }
  // next_pos is taken before the line ends are skipped: in "a=1\r\nb=2" the first item has
  // next_pos 3, while `pos` goes on to 5.
  next_pos = pos;
  while (pos < len && is_line_end(buffer[pos])) ++pos;
  return true;
}

uint32_t TPostParam::KVHash() const {
  if (!CacheKey) return 0;
  // Encode sets the item's offsets, so it works on a copy and this item keeps those of its real
  // text.
  TPostParam copy = *this;
  std::string bytes;
  int64_t pos = 0;
  copy.Encode(bytes, pos);
  return hashlittle(bytes.data(), bytes.size(), 0);
}

void TPostParam::SetBinData(std::span<const uint8_t> data) {
  Encoding = EF_BINARY;
  RawValue.assign(data.begin(), data.end());
}

std::string decode_post_value(const TPostParam& item) {
  switch (item.Encoding) {
    case EF_UNSPECIFIED:
    case EF_BINARY:
      return bytes_as_text(item.RawValue);
    case EF_URL:
      return bytes_as_text(url_decode(item.RawValue));
    case EF_BASE64: {
      std::string bytes;
      // A value that is not Base64 reads as an empty text, not as an error.
      return decode_b64(item.RawValue, bytes) ? bytes_as_text(bytes) : std::string();
    }
  }
  raise_invalid_encoding();
}

void encode_post_value(TPostParam& item, std::string_view text) {
  switch (item.Encoding) {
    case EF_URL:
      item.RawValue = url_encode(text);
      return;
    case EF_BASE64: {
      std::vector<uint8_t> b64;
      base64_encode_text(text, b64);
      item.RawValue.assign(b64.begin(), b64.end());
      return;
    }
    case EF_BINARY:
      item.RawValue = text;
      return;
    // EF_UNSPECIFIED ends here too: it can be read as text but not written from one, so the
    // encoding has to be set before the call.
    default:
      raise_invalid_encoding();
  }
}

// ---------------------------------------------------------------------------
// TpostParams

int TpostParams::compare(std::string_view a, std::string_view b) const {
  return ignore_case_ ? compare_text_rbs(a, b) : compare_str_rbs(a, b);
}

size_t TpostParams::lower_bound(std::string_view key) const {
  size_t lo = 0, hi = items_.size();
  // Names before `lo` sort below `key` and those from `hi` on do not, so the loop ends at the
  // first of the latter, or at the end of the list.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (compare(items_[mid].Key, key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

const TPostParam* TpostParams::lookup(std::string_view key) const {
  const size_t i = lower_bound(key);
  // The pointer leads into the vector and holds only until the list is next changed.
  return i < items_.size() && compare(items_[i].Key, key) == 0 ? &items_[i] : nullptr;
}

bool TpostParams::HaveParam(std::string_view key) const { return lookup(key) != nullptr; }

bool TpostParams::find(std::string_view key, TPostParam& param) const {
  const TPostParam* item = lookup(key);
  if (item) param = *item;
  return item != nullptr;
}

bool TpostParams::AddOrSetParam(TPostParam& param) {
  FChanged = true;
  const size_t i = lower_bound(param.Key);
  if (i < items_.size() && compare(items_[i].Key, param.Key) == 0) {
    // The whole item is replaced, its index and offsets included, so they are the caller's and not
    // those of the item that was there.
    items_[i] = param;
    return false;
  }
  // The index is also set in the caller's item, before the copy goes into the list.
  param.index = static_cast<int64_t>(items_.size());
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(i), param);
  return true;
}

bool TpostParams::RemoveParam(std::string_view key) {
  const size_t i = lower_bound(key);
  if (i >= items_.size() || compare(items_[i].Key, key) != 0) return false;
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
  FChanged = true;
  return true;
}

bool TpostParams::ReadStrParam(std::string_view key, std::string& S) const {
  S.clear();
  const TPostParam* item = lookup(key);
  if (item) S = decode_post_value(*item);
  return item != nullptr;
}

bool TpostParams::ReadStrParam(std::string_view key, std::string& S, int32_t& position) const {
  S.clear();
  const TPostParam* item = lookup(key);
  if (!item) return false;
  // Unlike the overload without a position, this one hands out the stored bytes undecoded; the
  // signature check needs the Base64 text exactly as it was written.
  S = item->RawValue;
  position = static_cast<int32_t>(item->start_pos);
  return true;
}

bool TpostParams::ReadB64Param(std::string_view key, std::string& S) const {
  S.clear();
  const TPostParam* item = lookup(key);
  if (!item || !decode_b64(item->RawValue, S)) {
    // Bytes decoded before the failure are dropped, so a false answer comes with an empty text.
    S.clear();
    return false;
  }
  return true;
}

bool TpostParams::ReadB64Param(std::string_view key, std::string& S, int32_t& position) const {
  if (!ReadB64Param(key, S)) return false;
  position = static_cast<int32_t>(lookup(key)->start_pos);
  return true;
}

std::string TpostParams::Encode() {
  // Each item counts one separator, but n items need only n - 1, hence the start at -1. An empty
  // list leaves -1, which is raised to 0 below.
  int64_t size = -1;
  for (const TPostParam& item : items_) size += item.AllocForEncoding() + 1;
  std::string body;
  body.reserve(static_cast<size_t>(std::max<int64_t>(size, 0)));
  int64_t pos = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) {
      body.resize(static_cast<size_t>(pos + 1));
      body[static_cast<size_t>(pos++)] = '&';
    }
    items_[i].Encode(body, pos);
  }
  body.resize(static_cast<size_t>(pos));
  if (!items_.empty()) FChanged = false;
  return body;
}

int64_t TpostParams::Decode(const char* start, const char* next) {
  const int64_t len = next - start;
  int64_t pos = 0, read = 0;
  const size_t held = items_.size();
  // The item moved from below can be used again because Decode initialises it first.
  for (TPostParam item; item.Decode(start, pos, len);) {
    item.index = read++;
    items_.push_back(std::move(item));
  }
  // Sorted once (n log n) rather than each item inserted at its place; the
  // sort keeps the order of equal names, so the last of each run of a name
  // is the last read, which replaces any item of the list of that name.
  if (items_.size() > held) {
    const auto before = [this](const TPostParam& a, const TPostParam& b) { return compare(a.Key, b.Key) < 0; };
    std::stable_sort(items_.begin(), items_.end(), before);
    size_t kept = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      // An item is passed over when the next one has the same name. Lines a=1, b=2, a=3 sort to
      // a=1, a=3, b=2 and leave a=3, b=2.
      if (i + 1 < items_.size() && !before(items_[i], items_[i + 1])) continue;
      if (kept != i) items_[kept] = std::move(items_[i]);
      ++kept;
    }
    items_.resize(kept);
  }
  FChanged = false;
  // Lines read are counted, not items kept: those three lines give 3, though the list holds two.
  return read;
}

void TpostParams::Assign(const TpostParams& source) {
  items_ = source.items_;
  FChanged = true;
}

void TpostParams::Clear() {
  // Clearing a list that is already empty is no change and leaves the mark as it was.
  if (!items_.empty()) FChanged = true;
  items_.clear();
}

}  // namespace zuv
