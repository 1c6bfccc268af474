/*
 * Reads and writes packed data in memory and reads text from a stream. TBitstream takes bits from
 * the highest of each byte down, with peek and poke doing the work behind its other methods;
 * TByteStream moves whole values through take and put. The text reader pulls pages through fill
 * into buffer_ as UTF-8, converting with ICU where the encoding needs it, and PeekText searches
 * that buffer for stop characters. Both memory cursors work on a buffer they do not own, which
 * must outlive their use.
 */
#include "core/files/utils_bitstream.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>

#include "core/text/exceptions.h"
#include "core/primitives/asm_helpers.h"
#include "core/files/stream.h"

namespace zuv {

// --- TBitstream

void TBitstream::init_bits(void* buffer, uint64_t bit_size) noexcept {
  buf = static_cast<uint8_t*>(buffer);
  buf_bitsize = bit_size;
  bit_index = 0;
  initialized = buffer != nullptr;
}

int TBitstream::init(const void* buffer) noexcept {
  // With size 0, reads give 0 and poke changes nothing as long as buf_bitsize stays 0.
  init_bits(const_cast<void*>(buffer), 0);
  return 0;
}

// Collects bits byte by byte, highest first, without moving the stream's own index. For bytes A5
// 3C, index 6 and count 5, it takes 01 from the first byte and 001 from the second, giving 01001 =
// 9. When the data runs out, the result holds just the bits found, right-aligned and not padded to
// count.
uint64_t TBitstream::peek(uint64_t index, unsigned count, uint64_t* end_index) const noexcept {
  uint64_t result = 0;
  while (count > 0 && index < buf_bitsize) {
    const unsigned avail = 8 - static_cast<unsigned>(index & 7);
    const unsigned take = std::min(avail, count);
    const unsigned bits = (buf[index >> 3] >> (avail - take)) & ((1u << take) - 1);
    result = (result << take) | bits;
    index += take;
    count -= take;
  }
  if (end_index != nullptr) *end_index = index;
  return result;
}

uint32_t TBitstream::get_bits(unsigned count) noexcept {
  // Passing bit_index as the end index is what makes this a consuming read; the show_ methods pass
  // null and leave it alone. For a count above 32 the cast keeps the last 32 bits.
  return static_cast<uint32_t>(peek(bit_index, count, &bit_index));
}

uint64_t TBitstream::get_bits64(unsigned count) noexcept { return peek(bit_index, count, &bit_index); }

uint32_t TBitstream::get_bit() noexcept {
  if (bit_index >= buf_bitsize) return 0;
  return static_cast<uint32_t>(peek(bit_index, 1, &bit_index));
}

bool TBitstream::get_bool() noexcept { return get_bit() != 0; }

uint32_t TBitstream::show_bits(unsigned count) const noexcept {
  return static_cast<uint32_t>(peek(bit_index, count, nullptr));
}

uint64_t TBitstream::show_bits64(unsigned count) const noexcept { return peek(bit_index, count, nullptr); }

uint32_t TBitstream::show_bit() const noexcept { return show_bit_ahead(0); }

bool TBitstream::show_bool() const noexcept { return show_bit() != 0; }

uint32_t TBitstream::show_bits_ahead(uint64_t at_offset, unsigned count) const noexcept {
  return static_cast<uint32_t>(peek(bit_index + at_offset, count, nullptr));
}

uint64_t TBitstream::show_bits_ahead64(uint64_t at_offset, unsigned count) const noexcept {
  return peek(bit_index + at_offset, count, nullptr);
}

uint32_t TBitstream::show_bit_ahead(uint64_t at_offset) const noexcept {
  const uint64_t index = bit_index + at_offset;
  if (index >= buf_bitsize) return 0;
  return static_cast<uint32_t>(peek(index, 1, nullptr));
}

bool TBitstream::show_bool_ahead(uint64_t at_offset) const noexcept { return show_bit_ahead(at_offset) != 0; }

uint64_t TBitstream::get_buffer(void* buffer, uint64_t byte_size) noexcept {
  auto* out = static_cast<uint8_t*>(buffer);
  // Off a byte boundary, each output byte is put together from two source bytes. A last piece
  // shorter than 8 bits still counts as a byte, right-aligned: from index 4 of 16 bits, the second
  // byte holds bits 12 to 15 in its low half.
  if ((bit_index & 7) != 0) {
    uint64_t n = 0;
    while (n < byte_size && bit_index < buf_bitsize) out[n++] = static_cast<uint8_t>(get_bits(8));
    return n;
  }
  // On a boundary just the whole bytes are copied: 12 bits left give 1 byte, and the index stops
  // before the other 4.
  const uint64_t whole = bit_index < buf_bitsize ? (buf_bitsize - bit_index) / 8 : 0;
  const uint64_t n = std::min(byte_size, whole);
  // memcpy must not get a null pointer even for 0 bytes, and buf may be null when the size is 0.
  if (n != 0) std::memcpy(out, buf + (bit_index >> 3), n);
  bit_index += 8 * n;
  return n;
}

// Writes the low `count` bits of the value, highest first. Putting 10110 at index 6 sets the last
// two bits of that byte to 10, then the top three of the next to 110. Bits that do not fit before
// the size are dropped from the low end of the value.
void TBitstream::poke(unsigned count, uint64_t value) noexcept {
  while (count > 0 && bit_index < buf_bitsize) {
    const unsigned avail = 8 - static_cast<unsigned>(bit_index & 7);
    // Writes never touch bits at or beyond the size.
    const unsigned take = static_cast<unsigned>(std::min<uint64_t>(std::min(avail, count), buf_bitsize - bit_index));
    const unsigned rest = count - take;  // bits of the value still to come after these
    // Shifting a 64-bit value by 64 or more is undefined, so for counts above 64 the leading bits
    // are written as 0.
    const unsigned bits = rest >= 64 ? 0u : static_cast<unsigned>(value >> rest) & ((1u << take) - 1);
    const unsigned shift = avail - take;
    const unsigned mask = ((1u << take) - 1) << shift;
    uint8_t& byte = buf[bit_index >> 3];
    // The mask clears just the bits being replaced; the neighbours in the byte keep their values.
    byte = static_cast<uint8_t>((byte & ~mask) | (bits << shift));
    bit_index += take;
    count -= take;
  }
}

void TBitstream::put_bits(unsigned count, uint32_t value) noexcept { poke(count, value); }

void TBitstream::put_bits64(unsigned count, uint64_t value) noexcept { poke(count, value); }

void TBitstream::put_bit(uint32_t value) noexcept { poke(1, value & 1u); }

void TBitstream::put_bool(bool value) noexcept { poke(1, value ? 1u : 0u); }

void TBitstream::skip_bits(uint64_t count) noexcept {
  // peek finishes the byte it is in, so the index may lie past a size that is not a multiple of 8.
  // The subtraction below would then wrap around.
  if (bit_index >= buf_bitsize) return;
  // Comparing with the distance left avoids adding first, which could overflow for a huge count.
  bit_index = count > buf_bitsize - bit_index ? buf_bitsize : bit_index + count;
}

void TBitstream::align_byte() noexcept {
  if (bit_index >= buf_bitsize) return;
  // Rounding up can pass the size: index 13 of 14 bits goes to 14, not 16.
  bit_index = std::min(align_up64(bit_index, 8), buf_bitsize);
}

// --- TByteStream

bool TByteStream::init(std::span<uint8_t> src, int64_t src_offset) noexcept {
  const int64_t length = static_cast<int64_t>(src.size());
  // An offset that is negative or at or past the end gives an empty stream and false. From 10
  // bytes, offset 4 leaves 6.
  const int64_t size = src_offset >= 0 && src_offset < length ? length - src_offset : 0;
  buf = size != 0 ? src.data() + src_offset : nullptr;
  buf_size = size;
  buf_index = 0;
  return size != 0;
}

bool TByteStream::init(void* src, int64_t src_size) noexcept {
  buf = static_cast<uint8_t*>(src);
  // A negative size becomes 0. Unlike the span form, this one reports success for an empty buffer
  // too.
  buf_size = std::max<int64_t>(src_size, 0);
  buf_index = 0;
  return true;
}

// A negative n moves back; either way the index stays within 0 .. buf_size.
void TByteStream::skip(int64_t n) noexcept { buf_index = std::clamp<int64_t>(buf_index + n, 0, buf_size); }

// Takes all the bytes or none: the room is checked first, so a failure leaves both the value and
// the index unchanged. With swap the bytes come out in reverse order.
bool TByteStream::take(void* value, int64_t size, bool swap) noexcept {
  if (size < 0 || size_left() < size) return false;
  auto* out = static_cast<uint8_t*>(value);
  if (swap) {
    for (int64_t i = 0; i < size; ++i) out[i] = buf[buf_index + size - 1 - i];
  } else if (size != 0) {
    std::memcpy(out, buf + buf_index, static_cast<std::size_t>(size));
  }
  buf_index += size;
  return true;
}

// The mirror of take, with the same rule: without room for the whole value nothing is written and
// the index stays.
bool TByteStream::put(const void* value, int64_t size, bool swap) noexcept {
  if (size < 0 || size_left() < size) return false;
  const auto* in = static_cast<const uint8_t*>(value);
  if (swap) {
    for (int64_t i = 0; i < size; ++i) buf[buf_index + i] = in[size - 1 - i];
  } else if (size != 0) {
    std::memcpy(buf + buf_index, in, static_cast<std::size_t>(size));
  }
  buf_index += size;
  return true;
}

// In this family the _be forms copy bytes in stream order and the _le forms reverse them, so the
// number depends on the host. On a little-endian host the bytes 12 34 read as 0x3412 through
// read16_be and as 0x1234 through read16_le. The write methods follow the same scheme.
bool TByteStream::read8(uint8_t& value) noexcept { return take(&value, 1, false); }
bool TByteStream::read16_be(uint16_t& value) noexcept { return take(&value, 2, false); }
bool TByteStream::read16_le(uint16_t& value) noexcept { return take(&value, 2, true); }
bool TByteStream::read32_be(uint32_t& value) noexcept { return take(&value, 4, false); }
bool TByteStream::read32_le(uint32_t& value) noexcept { return take(&value, 4, true); }
bool TByteStream::read64_be(uint64_t& value) noexcept { return take(&value, 8, false); }
bool TByteStream::read64_le(uint64_t& value) noexcept { return take(&value, 8, true); }

bool TByteStream::read24_be(uint32_t& value) noexcept {
  // Three of the four bytes get filled, so the fourth must start at zero. On a little-endian host
  // the bytes 01 02 03 give 0x030201.
  uint32_t v = 0;
  if (!take(&v, 3, false)) return false;
  value = v;
  return true;
}

bool TByteStream::read24_le(uint32_t& value) noexcept {
  uint8_t b[3];
  if (!take(b, 3, false)) return false;
  // Built by shifts, so the result is the same on any host: the bytes 01 02 03 give 0x010203.
  value = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
  return true;
}

bool TByteStream::read_buffer(void* value, int64_t size) noexcept { return take(value, size, false); }

bool TByteStream::read_ebml64(uint64_t& value) noexcept {
  if (size_left() < 1) return false;
  const uint8_t* first = buf + buf_index;
  const uint32_t length = ebml_length(first);
  // ebml_read gets no limit, so the whole length must be known to be there before it runs. The
  // index moves after that, which leaves the stream in place on failure.
  if (size_left() < length) return false;
  value = ebml_read(first, nullptr);
  buf_index += length;
  return true;
}

bool TByteStream::read_mp4_size64(uint64_t& value) noexcept { return read_ebml64(value); }

bool TByteStream::write8(uint8_t value) noexcept { return put(&value, 1, false); }
bool TByteStream::write16_be(uint16_t value) noexcept { return put(&value, 2, false); }
bool TByteStream::write16_le(uint16_t value) noexcept { return put(&value, 2, true); }
bool TByteStream::write32_be(uint32_t value) noexcept { return put(&value, 4, false); }
bool TByteStream::write32_le(uint32_t value) noexcept { return put(&value, 4, true); }
bool TByteStream::write64_be(uint64_t value) noexcept { return put(&value, 8, false); }
bool TByteStream::write64_le(uint64_t value) noexcept { return put(&value, 8, true); }
// Copies the first three bytes of the value in memory; on a little-endian host these are the low
// three, and the top byte is dropped.
bool TByteStream::write24_be(uint32_t value) noexcept { return put(&value, 3, false); }

bool TByteStream::write24_le(uint32_t value) noexcept {
  // Highest of the three bytes first, matching what read24_le puts together; bits 24 to 31 are
  // dropped.
  const uint8_t b[3] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value)};
  return put(b, 3, false);
}

bool TByteStream::write_buffer(const void* value, int64_t size) noexcept { return put(value, size, false); }

bool TByteStream::write_ebml64(uint64_t value) noexcept {
  uint8_t bytes[kEbmlMaxLength];
  // Encoding into a local array first lets put store the whole number or nothing. A length of 0 is
  // treated as a value that cannot be written.
  const uint32_t length = ebml_write(value, bytes, 0);
  if (length == 0) return false;
  return put(bytes, length, false);
}

bool TByteStream::write_mp4_size64(uint64_t value) noexcept { return write_ebml64(value); }

// --- Bit fields

uint32_t get_bits_lsb(const void* data, uint64_t bit_offset, unsigned count) noexcept {
  if (count == 0) return 0;
  // The result has 32 bits, so a larger count is cut to that.
  if (count > 32) count = 32;
  const uint8_t* p = static_cast<const uint8_t*>(data) + (bit_offset >> 3);
  const unsigned shift = static_cast<unsigned>(bit_offset & 7);
  // Loads just the bytes the field touches, at most 5 (shift 7 plus 32 bits), hence the 64-bit
  // accumulator. There is no size to check against, so the caller's data must cover the field. For
  // bytes F0 05, offset 4 and count 6, v is 0x05F0; shifted by 4 and masked with 0x3F it gives
  // 0x1F.
  const unsigned bytes = (shift + count + 7) / 8;
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return static_cast<uint32_t>((v >> shift) & ((uint64_t{1} << count) - 1));
}

// --- UTF-8

namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Length of the character announced by a lead byte; 0 when it cannot start one.
unsigned utf8_lead_length(uint8_t b) noexcept {
  if (b < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 0;
}

// Decodes the character of `n` bytes (from utf8_lead_length) at `p`.
char32_t utf8_assemble(const uint8_t* p, unsigned n) noexcept {
  // Indexed by the character's length. Callers deal with length 0 before coming here, so entry 0
  // just fills the place. E2 82 AC gives 2, then 0x82, then 0x20AC.
  static constexpr uint8_t lead_mask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = p[0] & lead_mask[n];
  for (unsigned i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
  return cp;
}

UCharCategory category_of(char32_t cp) noexcept { return static_cast<UCharCategory>(u_charType(static_cast<UChar32>(cp))); }

bool is_separator(char32_t cp) noexcept {
  // Goes by Unicode category, so no-break and ideographic spaces count, while tab, CR and LF are
  // control characters and do not.
  const UCharCategory c = category_of(cp);
  return c == U_SPACE_SEPARATOR || c == U_LINE_SEPARATOR || c == U_PARAGRAPH_SEPARATOR;
}

// The page with every byte that does not belong to a complete character
// (a stray continuation byte, a byte that cannot start one, a lead byte
// without its continuation bytes) replaced by U+FFFD.
std::string sanitize_utf8(std::string page) {
  std::size_t i = 0;
  const std::size_t n = page.size();
  while (i < n && static_cast<uint8_t>(page[i]) < 0x80) ++i;
  // Pure ASCII needs no second string and is returned as it came.
  if (i == n) return page;
  std::string out = page.substr(0, i);
  while (i < n) {
    const auto* p = reinterpret_cast<const uint8_t*>(page.data()) + i;
    const unsigned length = utf8_lead_length(*p);
    // The length is compared with the bytes left before the continuation bytes are looked at,
    // which keeps the loop inside the page.
    bool complete = length != 0 && length <= n - i;
    for (unsigned k = 1; complete && k < length; ++k) complete = (p[k] & 0xC0) == 0x80;
    if (complete) {
      out.append(page, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, not by the announced length, so that what follows is judged by
      // itself: E2 41 becomes U+FFFD and "A".
      i += 1;
    }
  }
  return out;
}

bool is_utf8_name(std::string_view name) noexcept {
  std::string folded;
  for (char c : name) {
    // Case, "-" and "_" are ignored, so "UTF-8", "utf_8" and "Utf8" are all recognised.
    if (c != '-' && c != '_') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return folded == "utf8";
}

}  // namespace

UCharCategory utf8_char_category(const uint8_t* data, std::size_t& offset) noexcept {
  // No length is passed in: the caller must make sure that a whole character lies at the offset. A
  // byte that cannot start one moves the offset by 1 and is classed as U+FFFD.
  const uint8_t* p = data + offset;
  const unsigned n = utf8_lead_length(*p);
  if (n == 0) {
    offset += 1;
    return category_of(replacement_char);
  }
  offset += n;
  return category_of(utf8_assemble(p, n));
}

// Converts pages of another encoding to UTF-8, keeping characters that a page
// boundary splits for the next page.
class TUTF8StreamReader::TDecoder {
public:
  explicit TDecoder(const std::string& encoding) {
    UErrorCode err = U_ZERO_ERROR;
    source_ = ucnv_open(encoding.c_str(), &err);
    if (U_FAILURE(err)) {
      source_ = nullptr;
      throw EZuvException("Unknown text encoding \"" + encoding + "\"");
    }
    err = U_ZERO_ERROR;
    target_ = ucnv_open("UTF-8", &err);
    if (U_FAILURE(err)) {
      // A destructor does not run for an object whose constructor throws, so the first converter
      // is closed here.
      ucnv_close(source_);
      throw EZuvException("UTF-8 converter unavailable");
    }
  }
  ~TDecoder() {
    ucnv_close(source_);
    ucnv_close(target_);
  }
  // A copy would close the same two converters a second time.
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  void decode(const char* bytes, std::size_t n, bool flush, std::string& out) {
    const char* source = bytes;
    const char* const source_limit = bytes + n;
    char chunk[4096];
    // A full chunk is not a failure: it is emptied into `out` and the conversion goes on from
    // where `source` stopped. Success or a different error ends the loop.
    for (;;) {
      char* target = chunk;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_convertEx(target_, source_, &target, chunk + sizeof chunk, &source, source_limit, pivot_,
                     &pivot_source_, &pivot_target_, pivot_ + std::size(pivot_), first_, flush, &err);
      // The converters are reset on the first call alone. Later calls carry on with their state
      // and the pivot pointers, so a UTF-16 character split between two pages is completed by the
      // next one.
      first_ = false;
      out.append(chunk, static_cast<std::size_t>(target - chunk));
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
  }

private:
  UConverter* source_ = nullptr;
  UConverter* target_ = nullptr;
  UChar pivot_[1024];
  UChar* pivot_source_ = pivot_;
  UChar* pivot_target_ = pivot_;
  bool first_ = true;
};

// The page size is at least 128 and a multiple of 4: 1001 becomes 1004, and 0 or a negative size
// becomes 128. Negative sizes are raised to 0 before the unsigned cast, which would turn them into
// huge ones.
TUTF8StreamReader::TUTF8StreamReader(TStream& stream, std::string encoding, int32_t buffer_size, bool skip_bom)
    : stream_(&stream),
      encoding_(std::move(encoding)),
      page_size_(std::max<int32_t>(128, static_cast<int32_t>(align_up32(static_cast<uint32_t>(std::max(buffer_size, 0)), 4)))),
      detect_bom_(encoding_.empty()),
      skip_bom_(skip_bom) {
  // An encoding given by name gets its decoder here, without probing the stream. An empty name
  // waits for detect_encoding in the first fill.
  if (!encoding_.empty() && !is_utf8_name(encoding_)) decoder_ = std::make_unique<TDecoder>(encoding_);
}

TUTF8StreamReader::~TUTF8StreamReader() { close(); }

void TUTF8StreamReader::close() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  buffer_pos_ = 0;
  // Unread text is dropped and fill refuses from now on; the stream itself is not touched.
  closed_ = true;
}

void TUTF8StreamReader::detect_encoding() {
  // Set before anything else: fill calls this method while the name is empty, so it runs once.
  encoding_ = "UTF-8";
  // A byte order mark has its meaning at the start of the data alone; from further on the text is
  // taken as UTF-8.
  if (stream_->Position() != 0) return;
  uint8_t probe[4] = {};
  const int64_t got = stream_->Read(probe, 4);
  int64_t start = 0;
  if (got >= 3 && probe[0] == 0xEF && probe[1] == 0xBB && probe[2] == 0xBF) {
    start = 3;
  } else if (got >= 2 && probe[0] == 0xFF && probe[1] == 0xFE) {
    encoding_ = "UTF-16LE";
    start = 2;
  } else if (got >= 2 && probe[0] == 0xFE && probe[1] == 0xFF) {
    encoding_ = "UTF-16BE";
    start = 2;
  }
  // The probe has consumed up to 4 bytes of text, so the stream goes back. It lands after the mark
  // when that is to be skipped, otherwise at 0, and a kept mark then becomes part of the text.
  stream_->Seek(skip_bom_ ? start : 0, TSeekOrigin::soBeginning);
  if (!is_utf8_name(encoding_)) decoder_ = std::make_unique<TDecoder>(encoding_);
}

bool TUTF8StreamReader::fill() {
  if (closed_ || eos_) return false;
  if (encoding_.empty()) detect_encoding();
  std::string page(static_cast<std::size_t>(page_size_), '\0');
  int64_t got = stream_->Read(page.data(), page_size_);
  if (got < 0) got = 0;
  // A short page, or a failed read counted as 0 bytes, is taken as the end. What did arrive is
  // still added below.
  if (got < page_size_) eos_ = true;
  page.resize(static_cast<std::size_t>(got));
  if (decoder_ == nullptr) {
    // A page never ends inside a character: read on to the next ASCII byte.
    while (!page.empty() && (static_cast<uint8_t>(page.back()) & 0x80) != 0) {
      char c;
      if (stream_->Read(&c, 1) != 1) {
        eos_ = true;
        break;
      }
      page += c;
    }
    // The page ends in an ASCII byte or at the end of the data, so a character is not mistaken for
    // a broken one just because a page boundary cut it.
    buffer_ += sanitize_utf8(std::move(page));
  } else {
    // On the last page eos_ serves as the flush flag, which makes the decoder finish what it still
    // holds.
    decoder_->decode(page.data(), page.size(), eos_, buffer_);
  }
  // Tells whether bytes were read, not whether buffer_ grew: the decoder may hold them back as
  // half a character.
  return got > 0;
}

// Searches from scan_pos for the first stop character, filling the buffer as needed. For "key=val"
// with "=" and scan_pos 0, it returns "key" and moves scan_pos to 4. If the text ends first, the
// result is empty, stop_char is 0 and scan_pos stays, so the remaining text is still in buffer_.
std::string TUTF8StreamReader::PeekText(std::span<const char32_t> stop_chars, std::size_t& scan_pos,
                                        char32_t& stop_char, bool include_stop_char, bool trim) {
  stop_char = 0;
  std::size_t pos = scan_pos;
  for (;;) {
    if (pos >= buffer_.size()) {
      // The size is tested again because a last fill that read no bytes can still add text flushed
      // from the decoder.
      if (!fill() && pos >= buffer_.size()) return {};
      continue;
    }
    // Taken anew on each round, since fill may move the buffer's storage; pos is an offset for the
    // same reason.
    const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data()) + pos;
    const std::size_t avail = buffer_.size() - pos;
    unsigned n = utf8_lead_length(*p);
    if (n > avail) {
      if (!eos_ && !closed_) {
        fill();
        continue;
      }
      n = 0;  // cut short by the end of the text
    }
    const char32_t cp = n == 0 ? replacement_char : utf8_assemble(p, n);
    const std::size_t length = n == 0 ? 1 : n;
    if (std::find(stop_chars.begin(), stop_chars.end(), cp) != stop_chars.end()) {
      std::size_t begin = scan_pos;
      if (trim) {
        // Trims the front alone, and not beyond the stop character.
        while (begin < pos) {
          const auto* q = reinterpret_cast<const uint8_t*>(buffer_.data()) + begin;
          const unsigned m = utf8_lead_length(*q);
          if (m == 0 || begin + m > pos || !is_separator(utf8_assemble(q, m))) break;
          begin += m;
        }
      }
      const std::size_t end = include_stop_char ? pos + length : pos;
      stop_char = cp;
      // The stop character is consumed whether or not it is part of the result.
      scan_pos = pos + length;
      return buffer_.substr(begin, end - begin);
    }
    pos += length;
  }
}

std::string TUTF8StreamReader::ReadText(std::span<const char32_t> stop_chars, char32_t& stop_char,
                                        bool include_stop_char) {
  std::size_t pos = buffer_pos_;
  const std::size_t before = pos;
  std::string text = PeekText(stop_chars, pos, stop_char, include_stop_char, false);
  // The position moves just when a stop character was found. Text already read stays in buffer_,
  // so offsets used with PeekText remain valid until close.
  if (pos != before) buffer_pos_ = pos;
  return text;
}

std::string TUTF8StreamReader::ReadText(std::string_view stop_chars, bool include_stop_char) {
  std::vector<char32_t> stops;
  std::size_t i = 0;
  while (i < stop_chars.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(stop_chars.data()) + i;
    unsigned n = utf8_lead_length(*p);
    if (n == 0 || n > stop_chars.size() - i) {
      // A malformed byte among the stops becomes U+FFFD, which also matches the places where
      // sanitize_utf8 replaced bytes in the text.
      stops.push_back(replacement_char);
      i += 1;
    } else {
      stops.push_back(utf8_assemble(p, n));
      i += n;
    }
  }
  char32_t stop_char;
  return ReadText(stops, stop_char, include_stop_char);
}

}  // namespace zuv
