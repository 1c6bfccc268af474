/*
 * Implements what digests have in common on top of the primitives an algorithm supplies: choosing
 * a variant, feeding text, vectors and streams, finishing into various forms, and hashing files. A
 * variant has to be chosen first, because its bit size decides how many bytes a finish yields.
 * Running use goes through Init, Update and one finishing call, while the one-shot calls do their
 * own Init and so discard a digest in progress. The hex and Base64 helpers only encode what those
 * paths return.
 */
#include "core/crypto/hash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/crypto/hash_file_source.h"
#include "core/text/encodings.h"
#include "core/text/format.h"

namespace zuv {

namespace {

constexpr int64_t kStreamChunk = 65536;
// Both the read size for small files and the length of each sample of a large one. Changing it, or
// the limit below, changes the digests of large files, whereas kStreamChunk affects no digest.
constexpr int64_t kFileChunk = 32768;
constexpr int64_t kWholeFileLimit = 1048576;

// The platform's integer conversion: optional sign, then decimal digits or
// hexadecimal ones after "$" or "0x".
bool parse_integer(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    // Checked after each digit, so the accumulator cannot overflow however long the text is.
    if (v > 0xFFFFFFFFLL) return false;
  }
  value = negative ? -v : v;
  return true;
}

[[noreturn]] void raise_unsupported(const std::string& name) {
  throw EHashException(zuv::format("The hash method \"%s\" is unsupported by this object.", name));
}

}  // namespace

std::vector<THashDescription> THash::GetHashList() const { return class_hash_support(); }

void THash::set_description(const THashDescription& description) {
  FHash_name = description.name;
  FHash_bitSize = description.BitLength;
  FHash_Tag = description.Tag;
}

void THash::choose_by_name(const std::vector<THashDescription>& list, std::string_view name) {
  const THashDescription* found = nullptr;
  int64_t bits = 0;
  if (name.empty()) {
    if (!list.empty()) found = &list.front();
  } else if (parse_integer(name, bits)) {
    for (const auto& d : list)
      if (d.BitLength == bits) {
        found = &d;
        break;
      }
  } else {
    for (const auto& d : list)
      if (d.name == name) {
        found = &d;
        break;
      }
  }
  if (!found) {
    // The requested name is kept in the object even though the choice fails; the bit size is left
    // as it was.
    FHash_name = std::string(name);
    raise_unsupported(FHash_name);
  }
  set_description(*found);
}

void THash::choose_by_oid(const std::vector<THashDescription>& list, std::span<const uint8_t> OID) {
  const THashDescription* found = nullptr;
  if (OID.empty()) {
    if (!list.empty()) found = &list.front();
  } else {
    for (const auto& d : list)
      if (std::ranges::equal(d.OID, OID)) {
        found = &d;
        break;
      }
  }
  if (!found) {
    // The identifier is turned into text here so that the error can show which one was asked for.
    FHash_name = oid_to_string(OID);
    raise_unsupported(FHash_name);
  }
  set_description(*found);
}

void THash::check_valid() const {
  if (FHash_bitSize == 0)
    throw EHashException("Can't perform any operation on a hash in invalid/unknown state.");
}

void THash::check_can_finish() const {
  // Runs first so that an object without a variant reports that, and not merely a missing Init.
  check_valid();
  if (FState != EHashState::hashstate_initialized)
    throw EHashException("Can't finish an uninitialized hash");
}

void THash::Update(std::string_view S) { Update(S.data(), static_cast<int64_t>(S.size())); }

void THash::Update(const std::vector<uint8_t>& src) {
  Update(src.data(), static_cast<int64_t>(src.size()));
}

void THash::Update(TStream& S) {
  const int64_t count = S.GetSize() - S.Position();
  // A position beyond the end gives a negative count, which is raised to 0 because the other
  // overload asserts on negative lengths.
  Update(S, std::max<int64_t>(count, 0));
}

void THash::Update(TStream& S, int64_t len) {
  ZUV_ASSERT(len >= 0, "A stream length to hash must not be negative");
  if (len == 0) return;
  // The buffer never exceeds one chunk, whatever the length. For len = 100000, full reads bring
  // 65536 and then 34464 bytes.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(len, kStreamChunk)));
  while (len > 0) {
    const int64_t n = S.Read(buffer.data(), std::min(len, kStreamChunk));
    // A failed read must not pass for the end of the data.
    if (n < 0) throw EReadError("Stream read error");
    // A stream that ends before `len` bytes is accepted, and the digest covers what was there.
    if (n == 0) break;
    Update(buffer.data(), n);
    len -= n;
  }
}

int32_t THash::finalize(std::vector<uint8_t>& digest) {
  digest.clear();
  const int32_t n = FHash_bitSize >> 3;
  // Below 8 bits there is no whole byte to write, so Finish is not called, the array stays empty
  // and the result is 0.
  if (FHash_bitSize >= 8) {
    digest.resize(static_cast<size_t>(n));
    Finish(digest.data());
  }
  return n;
}

int32_t THash::finalize(void* digest, int32_t maxlen) {
  std::vector<uint8_t> full;
  const int32_t n = finalize(full);
  // The digest is finished into a full-size temporary, so Finish cannot overrun a short caller
  // buffer. A `maxlen` of zero or less copies nothing, and a result above `maxlen` tells the
  // caller that bytes were cut off.
  const int32_t copied = std::min<int32_t>(std::max(maxlen, 0), static_cast<int32_t>(full.size()));
  if (copied > 0) std::memcpy(digest, full.data(), static_cast<size_t>(copied));
  return n;
}

std::vector<uint8_t> THash::hash(std::string_view S, bool DER) {
  return hash(S.data(), static_cast<int64_t>(S.size()), DER);
}

std::vector<uint8_t> THash::hash(const std::vector<uint8_t>& src, bool DER) {
  return hash(src.data(), static_cast<int64_t>(src.size()), DER);
}

std::vector<uint8_t> THash::hash(const void* Buffer, int64_t len, bool DER) {
  Init();
  Update(Buffer, len);
  std::vector<uint8_t> digest;
  finalize(digest);
  if (!DER) return digest;
  // PKCS #1 DigestInfo: SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }
  const std::vector<uint8_t> oid = getoid();
  // Lengths are written as single bytes, a form DER allows only up to 127. For SHA-1, with a
  // 5-byte identifier and a 20-byte digest, the outer length is 33 and the inner one 9, making 35
  // bytes in all.
  const auto ld = static_cast<uint8_t>(digest.size());
  const auto lo = static_cast<uint8_t>(oid.size());
  std::vector<uint8_t> der;
  der.reserve(ld + lo + 10u);
  der.insert(der.end(), {0x30, static_cast<uint8_t>(lo + ld + 8), 0x30, static_cast<uint8_t>(lo + 4),
                         0x06, lo});
  der.insert(der.end(), oid.begin(), oid.end());
  der.insert(der.end(), {0x05, 0x00, 0x04, ld});
  der.insert(der.end(), digest.begin(), digest.end());
  return der;
}

std::vector<uint8_t> THash::hash(TStream& S) {
  Init();
  Update(S);
  std::vector<uint8_t> digest;
  finalize(digest);
  return digest;
}

int32_t THash::hash(const void* Buffer, int64_t len, void* Digest) {
  if (FHash_bitSize < 8) return 0;
  Init();
  Update(Buffer, len);
  Finish(Digest);
  return FHash_bitSize >> 3;
}

// Any standard exception, from opening the file to finishing, becomes false. `Digest` is written
// only by the final Finish, so a short read or failed seek leaves it untouched.
bool THash::hash_file(const std::string& src, void* Digest) {
  try {
    Burn();
    Init();
    std::unique_ptr<TStream> file = open_file_to_hash(src);
    std::vector<uint8_t> buffer(kFileChunk);
    const int64_t size = file->GetSize();
    if (size < 0) return false;
    if (size <= kWholeFileLimit) {
      for (int64_t remaining = size; remaining > 0;) {
        const int64_t n = std::min(remaining, kFileChunk);
        // A short read counts as failure, since the file may have shrunk after its size was taken.
        if (file->Read(buffer.data(), n) != n) return false;
        Update(buffer.data(), n);
        remaining -= n;
      }
    } else {
      // Three samples; nothing else (no size, no offsets) enters the digest.
      for (const int64_t offset : {int64_t{0}, size / 2, size - kFileChunk}) {
        if (file->Seek(offset, TSeekOrigin::soBeginning) != offset) return false;
        if (file->Read(buffer.data(), kFileChunk) != kFileChunk) return false;
        Update(buffer.data(), kFileChunk);
      }
    }
    Finish(Digest);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool THash::hash_file(const std::string& src, std::vector<uint8_t>& Digest) {
  Digest.clear();
  if (FHash_bitSize < 1) return false;
  // Sized before the call because the pointer overload writes straight into it; emptied again on
  // failure.
  Digest.resize(static_cast<size_t>(FHash_bitSize >> 3));
  if (hash_file(src, Digest.data())) return true;
  Digest.clear();
  return false;
}

std::string THash::hash_AsHex(std::string_view src, bool upcase) {
  return bytes_to_hex(hash(src, false), upcase);
}

std::string THash::hash_AsHex(const std::vector<uint8_t>& src, bool upcase) {
  return bytes_to_hex(hash(src, false), upcase);
}

std::string THash::hash_AsB64(std::string_view src, bool safe_charset) {
  return base64_encode(hash(src, false), safe_charset);
}

std::string THash::hash_AsB64(const std::vector<uint8_t>& src, bool safe_charset) {
  return base64_encode(hash(src, false), safe_charset);
}

std::string THash::hash_AsHex_rbs(const std::vector<uint8_t>& src, bool upcase) {
  return hash_AsHex(src, upcase);
}

std::string THash::hash_AsHex_rbs(std::string_view src, bool upcase) {
  return hash_AsHex(src, upcase);
}

std::string THash::hash_AsB64_rbs(const std::vector<uint8_t>& src, bool safe_charset) {
  return hash_AsB64(src, safe_charset);
}

// Ends the running digest, unlike hash_AsB64, which starts one of its own.
std::string THash::digest_string() {
  std::vector<uint8_t> digest;
  finalize(digest);
  return base64_encode(digest, false);
}

std::string THash::hex_string() {
  std::vector<uint8_t> digest;
  finalize(digest);
  return bytes_to_hex(digest, false);
}

template <class W, int N>
W THash::fold() {
  constexpr uint64_t k = N == 64 ? 0x9DDFEA08EB382D69ull : N == 32 ? 0xCC9E2D51u : N == 16 ? 0xE2D5u : 0x6Cu;
  constexpr int s = N == 64 ? 47 : N == 32 ? 15 : N == 16 ? 12 : 5;
  constexpr uint64_t mask = N == 64 ? ~uint64_t{0} : (uint64_t{1} << N) - 1;
  constexpr size_t kWord = N / 8;
  W result = 0;
  // A digest already of the wanted size is returned as it is, without mixing.
  if (FHash_bitSize == N) {
    Finish(&result);
    return result;
  }
  // Shorter digests are widened with zeros; bytes after the last whole word
  // do not take part.
  const size_t n = static_cast<size_t>(FHash_bitSize >> 3);
  // At least one whole word is allocated, so reading word 0 stays in bounds for short digests.
  std::vector<uint8_t> digest(std::max(n, kWord), 0);
  Finish(digest.data());
  const auto word = [&](size_t i) {
    W w;
    // Words are taken in the machine's byte order, so the folded value depends on it.
    std::memcpy(&w, digest.data() + i * kWord, kWord);
    return uint64_t{w};
  };
  // Arithmetic modulo 2^N.
  uint64_t f = word(0);
  // The first word seeds f and each later one is mixed in; a 160-bit digest folded to 32 bits
  // takes four rounds. For N = 8 with f = 1 and w = 2, a becomes 68 and then 70, b becomes 176 and
  // then 181, and f ends as 92.
  for (size_t i = 1; i < digest.size() / kWord; ++i) {
    const uint64_t w = word(i);
    uint64_t a = ((f ^ w) * k) & mask;
    a ^= a >> s;
    uint64_t b = ((w ^ a) * k) & mask;
    b ^= b >> s;
    f = (b * k) & mask;
  }
  return static_cast<W>(f);
}

void THash::Finish64(uint64_t& Digest64) { Digest64 = fold<uint64_t, 64>(); }
void THash::Finish32(uint32_t& Digest32) { Digest32 = fold<uint32_t, 32>(); }
void THash::Finish16(uint16_t& Digest16) { Digest16 = fold<uint16_t, 16>(); }
void THash::Finish08(uint8_t& Digest08) { Digest08 = fold<uint8_t, 8>(); }

}  // namespace zuv
