// The binary frame of stored log objects.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/crypto/strings_hash.h"
#include "core/text/format.h"
#include "core/log/log_objects_classes.h"
#include "core/files/stream.h"

namespace zuv {

namespace {

// Stores one log object as a frame of a 16-byte header and a body, and reads it back. The header
// is four little-endian 32-bit words: type, header hash, body size, body hash. Saving hashes the
// body first, because the header hash covers the body's size and hash; loading checks the header
// hash, then the size against what the stream has left, then the body hash. A load that fails a
// check puts the source back at the frame's start and returns false, and so does the plain end of
// a file.
constexpr int64_t kCopyBuffer = 1048576;

// The low byte goes first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01,
// and get32 reads it back the same way.
void put32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

void header_bytes(const TBinLogHeader& h, uint8_t (&out)[16]) {
  put32(out, h.block_id);
  put32(out + 4, h.hdr_hash);
  put32(out + 8, h.data_size);
  put32(out + 12, h.data_hash);
}

// The body hash: the prefix, then the body (a memory stream whole; any other
// stream from its position to its end).
uint32_t body_hash(TStream& body) {
  THashSeaHash s = THashSeaHash::Create();
  s.Update(std::string_view("zuv_log_data"));
  s.Update(body);
  return s.HashAsCardinal();
}

// Copies `count` bytes; the number copied.
int64_t copy_bytes(TStream& from, TStream& to, int64_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kCopyBuffer)));
  int64_t done = 0;
  while (done < count) {
    const int64_t want = std::min(count - done, kCopyBuffer);
    const int64_t got = from.Read(buffer.data(), want);
    if (got <= 0) break;
    int64_t written = 0;
    // A stream may take less than it is given, so the rest is offered again; a write that takes
    // nothing ends the copy with a count below `count`, which the callers treat as failure.
    while (written < got) {
      const int64_t w = to.Write(buffer.data() + written, got - written);
      if (w <= 0) return done + written;
      written += w;
    }
    done += got;
    if (got < want) break;
  }
  return done;
}

}  // namespace

void TBinLogHeader::init(uint32_t key) {
  block_id = key;
  hdr_hash = 0;
  data_size = 0;
  data_hash = 0;
  _header_offset = -1;
}

uint32_t TBinLogHeader::hash_key(std::string_view cn) {
  TLogFnv1a h;
  h.add_utf16le("zuv_log");
  h.add_utf16le(cn);
  return h.hash;
}

// The hash cannot cover itself, so its field counts as zero while the 16 bytes are hashed. The
// call overwrites hdr_hash, which is why loading runs it on a copy of the header.
void TBinLogHeader::compute_header_hash() {
  hdr_hash = 0;
  uint8_t bytes[16];
  header_bytes(*this, bytes);
  THashSeaHash s = THashSeaHash::Create();
  s.Update(std::string_view("zuv_log_header"));
  s.Update(bytes, sizeof bytes);
  hdr_hash = s.HashAsCardinal();
}

void TBinLogHeader::clear() {
  block_id = 0;
  hdr_hash = 0;
  data_size = 0;
  data_hash = 0;
  _header_offset = 0;
}

bool TBinLogHeader::save_to_stream(TStream& dst, TStream& data_blob) {
  _header_offset = dst.Position();
  // Only the bytes from here to the end are stored. body_hash takes a memory stream whole, so such
  // a body must arrive at position 0 for size and hash to cover the same bytes. Hashing may move
  // the position, hence the reset before the copy.
  const int64_t p = data_blob.Position();
  data_size = static_cast<uint32_t>(data_blob.GetSize() - p);
  data_hash = body_hash(data_blob);
  compute_header_hash();
  data_blob.SetPosition(p);
  uint8_t bytes[16];
  header_bytes(*this, bytes);
  if (dst.Write(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes) ||
      copy_bytes(data_blob, dst, data_size) != static_cast<int64_t>(data_size)) {
    dst.SetPosition(_header_offset);
    return false;
  }
  return true;
}

bool TBinLogHeader::load_from_stream(TStream& src, TStream& data_blob) {
  _header_offset = src.Position();
  const auto fail = [&] {
    src.SetPosition(_header_offset);
    return false;
  };
  uint8_t bytes[16];
  if (src.Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return fail();
  block_id = get32(bytes);
  hdr_hash = get32(bytes + 4);
  data_size = get32(bytes + 8);
  data_hash = get32(bytes + 12);
  TBinLogHeader check = *this;
  check.compute_header_hash();
  if (check.hdr_hash != hdr_hash) return fail();
  if (static_cast<int64_t>(data_size) > src.GetSize() - src.Position()) return fail();
  data_blob.SetPosition(0);
  if (copy_bytes(src, data_blob, data_size) != static_cast<int64_t>(data_size)) return fail();
  // The caller reuses one body stream for many frames. After a body of 500 bytes, one of 120 would
  // leave 380 old bytes behind it, and the hash of the whole stream would not match.
  data_blob.SetSize(data_size);
  data_blob.SetPosition(0);
  if (body_hash(data_blob) != data_hash) return fail();
  data_blob.SetPosition(0);
  return true;
}

void log_write_frame(TStream& S, uint32_t type_id, TMemoryStream& body, const std::shared_ptr<ILogSaver>& object,
                     const char* class_name) {
  // The body's position marks its end: the object must leave it just after its last byte, as
  // anything beyond is cut off.
  body.SetSize(body.Position());
  body.SetPosition(0);
  TBinLogHeader header;
  header.init(type_id);
  if (!header.save_to_stream(S, body))
    throw ELogEngineException(object, std::string(class_name) + ".save_to_stream failed");
}

void log_check_count(TStream& S, uint64_t count, uint64_t min_item_size) {
  // Dividing the bytes left avoids the overflow that count times item size could bring. With 100
  // bytes left and items of at least 8, 12 pass and 13 throw; a minimum size of 0 counts as 1.
  const int64_t left = std::max<int64_t>(0, S.GetSize() - S.Position());
  if (count > static_cast<uint64_t>(left) / std::max<uint64_t>(min_item_size, 1))
    throw EReadError(zuv::format("Damaged log body at offset %d: %d items announced, %d bytes left",
                                 S.Position(), static_cast<int64_t>(count), left));
}

void TLogFnv1a::add_bytes(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 0x01000193u;
}

void TLogFnv1a::add_utf16le(std::string_view text) {
  for (char16_t unit : utf8_to_utf16(text)) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
    add_bytes(bytes, 2);
  }
}

}  // namespace zuv
