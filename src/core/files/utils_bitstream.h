// Memory-based bit and byte readers and writers that need no stream object,
// alignment and bit-field routines, and a page-buffered reader of UTF-8 text
// over a stream that scans for stop characters.
#pragma once

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

class TStream;

// A bit reader and writer over a buffer it does not own. Bit n of the buffer
// is bit 7 - (n mod 8) of byte n div 8 (most significant first). Multi-bit
// reads and writes go byte by byte, so when the size is not a multiple of 8
// their last step may carry the index to the end of the last byte; single-bit
// operations, skips and alignment never pass the size.
struct TBitstream {
  bool initialized = false;
  uint8_t* buf = nullptr;
  uint64_t buf_bitsize = 0;
  uint64_t bit_index = 0;

  void init_bits(void* buffer, uint64_t bit_size) noexcept;
  // Attaches a buffer with a size of 0 bits; returns 0.
  int init(const void* buffer) noexcept;

  // Reads up to `count` bits (fewer at the end, in the low part) and advances;
  // get_bits keeps the low 32 bits, get_bits64 the low 64.
  uint32_t get_bits(unsigned count) noexcept;
  uint64_t get_bits64(unsigned count) noexcept;
  // One bit and advance; 0 / false at the end, without advancing.
  uint32_t get_bit() noexcept;
  bool get_bool() noexcept;

  // The same without advancing.
  uint32_t show_bits(unsigned count) const noexcept;
  uint64_t show_bits64(unsigned count) const noexcept;
  uint32_t show_bit() const noexcept;
  bool show_bool() const noexcept;
  // The same `at_offset` bits after the index.
  uint32_t show_bits_ahead(uint64_t at_offset, unsigned count) const noexcept;
  uint64_t show_bits_ahead64(uint64_t at_offset, unsigned count) const noexcept;
  uint32_t show_bit_ahead(uint64_t at_offset) const noexcept;
  bool show_bool_ahead(uint64_t at_offset) const noexcept;

  // Copies whole bytes into `buffer`: off a byte boundary, up to `byte_size`
  // 8-bit reads while bits remain; on one, min(byte_size, whole bytes left).
  // Returns the number of bytes stored.
  uint64_t get_buffer(void* buffer, uint64_t byte_size) noexcept;

  // Writes the low `count` bits of `value`, most significant first; bits that
  // do not fit before the size are dropped.
  void put_bits(unsigned count, uint32_t value) noexcept;
  void put_bits64(unsigned count, uint64_t value) noexcept;
  // Writes one bit (the low bit of `value`); nothing at the end.
  void put_bit(uint32_t value) noexcept;
  void put_bool(bool value) noexcept;

  void reset() noexcept { bit_index = 0; }
  void skip_bits(uint64_t count) noexcept;
  void skip_bit() noexcept { skip_bits(1); }
  uint64_t get_bit_index() const noexcept { return bit_index; }
  uint64_t get_bitsize() const noexcept { return buf_bitsize; }
  // Rounds the index up to a multiple of 8, never beyond the size.
  void align_byte() noexcept;

private:
  uint64_t peek(uint64_t index, unsigned count, uint64_t* end_index) const noexcept;
  void poke(unsigned count, uint64_t value) noexcept;
};

// A bounded byte reader and writer over memory it does not own. One index
// serves reads and writes. As in the stream extensions, `_le` members
// transfer big-endian data and `_be` members little-endian data.
struct TByteStream {
  bool initialized = false;  // not touched by the operations
  uint8_t* buf = nullptr;
  int64_t buf_size = 0;
  int64_t buf_index = 0;

  // Attaches `src` from `src_offset` on; true when that leaves bytes. The
  // caller keeps the memory alive.
  bool init(std::span<uint8_t> src, int64_t src_offset) noexcept;
  bool init(void* src, int64_t src_size) noexcept;

  void skip(int64_t n) noexcept;
  int64_t size_left() const noexcept { return buf_size - buf_index; }

  // Each read answers false and changes nothing when too few bytes are left.
  bool read8(uint8_t& value) noexcept;
  bool read16_be(uint16_t& value) noexcept;
  bool read16_le(uint16_t& value) noexcept;
  bool read24_be(uint32_t& value) noexcept;
  bool read24_le(uint32_t& value) noexcept;
  bool read32_be(uint32_t& value) noexcept;
  bool read32_le(uint32_t& value) noexcept;
  bool read64_be(uint64_t& value) noexcept;
  bool read64_le(uint64_t& value) noexcept;
  bool read_buffer(void* value, int64_t size) noexcept;
  // One varint.
  bool read_ebml64(uint64_t& value) noexcept;
  bool read_mp4_size64(uint64_t& value) noexcept;

  // Each write answers false and writes nothing when the value does not fit.
  bool write8(uint8_t value) noexcept;
  bool write16_be(uint16_t value) noexcept;
  bool write16_le(uint16_t value) noexcept;
  bool write24_be(uint32_t value) noexcept;
  bool write24_le(uint32_t value) noexcept;
  bool write32_be(uint32_t value) noexcept;
  bool write32_le(uint32_t value) noexcept;
  bool write64_be(uint64_t value) noexcept;
  bool write64_le(uint64_t value) noexcept;
  bool write_buffer(const void* value, int64_t size) noexcept;
  // One varint in its shortest form; false when it does not fit or cannot be
  // encoded.
  bool write_ebml64(uint64_t value) noexcept;
  bool write_mp4_size64(uint64_t value) noexcept;

private:
  bool take(void* value, int64_t size, bool swap) noexcept;
  bool put(const void* value, int64_t size, bool swap) noexcept;
};

// `value` rounded up to a multiple of `alignment` (a power of two).
inline uint64_t align_up64(uint64_t value, uint64_t alignment) noexcept {
  return (value + alignment - 1) & ~(alignment - 1);
}
inline uint32_t align_up32(uint32_t value, uint32_t alignment) noexcept {
  return (value + alignment - 1) & ~(alignment - 1);
}
// Bytes to add to `position` to reach the next multiple of `alignment` (a
// power of two); 0 when already aligned.
inline uint64_t padding_to(uint64_t position, uint64_t alignment) noexcept {
  const uint64_t rest = position & (alignment - 1);
  return rest == 0 ? 0 : alignment - rest;
}

// The `count` (1..32) bits from `bit_offset` on, least significant first
// (bit n is bit n mod 8 of byte n div 8). Reads only the bytes that hold them.
uint32_t get_bits_lsb(const void* data, uint64_t bit_offset, unsigned count) noexcept;

// Decodes the UTF-8 character at data + offset, advances `offset` past it and
// returns its general category. A byte that cannot start a character is
// stepped over alone and taken as U+FFFD.
UCharCategory utf8_char_category(const uint8_t* data, std::size_t& offset) noexcept;

// Reads UTF-8 text from a stream page by page and scans it for stop
// characters. Without an encoding the stream's byte-order mark decides
// (UTF-8, UTF-16LE, UTF-16BE; UTF-8 without one). With an encoding (an ICU
// converter name such as "UTF-16LE" or "ISO-8859-1") pages are decoded from it.
// The reader does not own its stream.
class TUTF8StreamReader {
public:
  TUTF8StreamReader(TStream& stream, std::string encoding, int32_t buffer_size, bool skip_bom);
  ~TUTF8StreamReader();
  TUTF8StreamReader(const TUTF8StreamReader&) = delete;
  TUTF8StreamReader& operator=(const TUTF8StreamReader&) = delete;

  // Clears the buffer; the reader reads nothing more.
  void close();

  // Scans from the byte offset `scan_pos` of the text read so far (reading
  // more pages as needed) for the first character in `stop_chars`. Returns the
  // text from `scan_pos` to it (with it when `include_stop_char`; without
  // leading space, line and paragraph separators when `trim`), stores it in
  // `stop_char` and leaves `scan_pos` after it. When the stream ends first the
  // result is empty, `stop_char` 0 and `scan_pos` unchanged.
  std::string PeekText(std::span<const char32_t> stop_chars, std::size_t& scan_pos, char32_t& stop_char,
                       bool include_stop_char, bool trim);
  // The same from the reader's own position, which moves past the stop
  // character when one is found.
  std::string ReadText(std::span<const char32_t> stop_chars, char32_t& stop_char, bool include_stop_char);
  // The stop characters given as UTF-8 text.
  std::string ReadText(std::string_view stop_chars, bool include_stop_char);

  int32_t page_size() const noexcept { return page_size_; }
  bool eos() const noexcept { return eos_; }
  // The text read so far.
  const std::string& buffer() const noexcept { return buffer_; }
  std::size_t position() const noexcept { return buffer_pos_; }

private:
  class TDecoder;

  // Appends one page of text; false when nothing more came.
  bool fill();
  void detect_encoding();

  TStream* stream_;
  std::string encoding_;
  std::string buffer_;
  std::size_t buffer_pos_ = 0;
  int32_t page_size_;
  bool detect_bom_;
  bool skip_bom_;
  bool eos_ = false;
  bool closed_ = false;
  std::unique_ptr<TDecoder> decoder_;
};

}  // namespace zuv
