// The abstract byte stream of the library and the memory stream.
//
// Every stream of the library (memory, file, cached file, windows, clusters…)
// derives from TStream. The binary extensions (integers of both byte orders,
// varints, strings, length marks, whole-stream text, saving, copying) are
// members of TStream declared below the virtual core, so every stream has
// them; they are implemented in utils_streams.cpp.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/text/exceptions.h"
#include "core/platform/result.h"

namespace zuv {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class EStreamError : public EZuvException {
public:
  using EZuvException::EZuvException;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// Raised to end an operation quietly, for example by a progress callback that
// cancels a copy; the operation that catches it stops without an error.
class EAbort : public EZuvException {
public:
  EAbort() : EZuvException("Operation aborted") {}
  using EZuvException::EZuvException;
};

class TStream;

// Called before each block of a copy with (source, destination, bytes copied
// so far, total). Raise EAbort inside to stop the copy.
using TCopyProgressCallback =
    std::function<void(TStream& source, TStream& destination, int64_t copied, int64_t total)>;

// Text encodings that AsString can decode. esDetect picks the encoding from a
// byte-order mark (UTF-8, UTF-16 little-endian or big-endian) and takes UTF-8
// when there is none.
enum class EStreamEncoding { esDetect, esUTF8, esUTF16LE, esUTF16BE };

class TStream {
public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes; returns the count read (0 at the end), or a
  // negative value on failure with errno telling why.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes; returns the count written, or a negative value
  // on failure with errno telling why.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, or a negative value on failure.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  // The size in bytes; the default seeks to the end and back.
  virtual int64_t GetSize();
  // Changes the size; the default raises EStreamError (the stream cannot).
  virtual void SetSize(int64_t new_size);

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Transfer exactly `count` bytes or raise EReadError "Stream read error" /
  // EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies `count` bytes from `source` at its position; a count of 0 copies the
  // whole source from its start. Returns the count copied; raises on a short
  // transfer.
  int64_t CopyFrom(TStream& source, int64_t count);

  // ---------------------------------------------------------------------------
  // Binary extensions.
  //
  // BYTE ORDER — read this before using any member whose name ends in _le or
  // _be. The names are the reverse of what they say:
  //   * members ending in _le put values on the stream BIG-endian
  //     (most significant byte first): write16_le(0x1234) writes 12 34;
  //   * members ending in _be put values on the stream LITTLE-endian
  //     (the host's order, copied as is): write16_be(0x1234) writes 34 12.
  // Every stored file and every reader of them depends on exactly these bytes.
  // Never "correct" the names or the byte order.
  //
  // Most operations come in three forms: a plain one answering true when the
  // whole size was transferred (false otherwise, never raising for a short
  // transfer, partial data left in the variable), a check_ one that raises
  // EReadError/EWriteError with the position and the system error, and for
  // reads a function form that returns the value and raises.
  // ---------------------------------------------------------------------------

  // Raise EReadError/EWriteError "Read error at position N(0xHHHHHHHH)
  // [ - msg][ syserror: 0xEEEEEEEE [text]]" when `res` is false.
  void rcheck(bool res, std::string_view msg = {});
  void wcheck(bool res, std::string_view msg = {});
  // Transfer exactly `size` bytes (looping over partial transfers) and return
  // `size`, or raise "Read error at offset %d. Expected size %d, got %d" /
  // "Write error at offset %d. Expected size %d, got %d".
  int64_t checked_read(void* buffer, int64_t size);
  int64_t checked_write(const void* buffer, int64_t size);

  // Bytes and Booleans (a Boolean is one byte, 1 or 0; any non-zero reads true).
  bool read8(uint8_t& value);
  uint8_t read8();
  void check_read8(uint8_t& value);
  bool write8(uint8_t value);
  void check_write8(uint8_t value);
  bool read_bool(bool& value);
  bool read_bool();
  void check_read_bool(bool& value);
  bool write_bool(bool value);
  void check_write_bool(bool value);
  bool read_buffer(void* buffer, int64_t count);
  bool write_buffer(const void* buffer, int64_t count);
  void check_read(void* buffer, int64_t count);
  void check_write(const void* buffer, int64_t count);
  void check_read(std::span<uint8_t> bytes);
  void check_write(std::span<const uint8_t> bytes);

  // Single values. _le = BIG-endian on the stream, _be = little-endian (see
  // above). The 24-bit reads into a variable fill only its low three bytes; the
  // 24-bit function forms return the value zero-extended.
  bool read16_le(uint16_t& value);
  bool read24_le(uint32_t& value);
  bool read32_le(uint32_t& value);
  bool read64_le(uint64_t& value);
  uint16_t read16_le();
  uint32_t read24_le();
  uint32_t read32_le();
  uint64_t read64_le();
  void check_read16_le(uint16_t& value);
  void check_read24_le(uint32_t& value);
  void check_read32_le(uint32_t& value);
  void check_read64_le(uint64_t& value);
  bool write16_le(uint16_t value);
  bool write24_le(uint32_t value);
  bool write32_le(uint32_t value);
  bool write64_le(uint64_t value);
  void check_write16_le(uint16_t value);
  void check_write24_le(uint32_t value);
  void check_write32_le(uint32_t value);
  void check_write64_le(uint64_t value);

  bool read16_be(uint16_t& value);
  bool read24_be(uint32_t& value);
  bool read32_be(uint32_t& value);
  bool read64_be(uint64_t& value);
  uint16_t read16_be();
  uint32_t read24_be();
  uint32_t read32_be();
  uint64_t read64_be();
  void check_read16_be(uint16_t& value);
  void check_read24_be(uint32_t& value);
  void check_read32_be(uint32_t& value);
  void check_read64_be(uint64_t& value);
  bool write16_be(uint16_t value);
  bool write24_be(uint32_t value);
  bool write32_be(uint32_t value);
  bool write64_be(uint64_t value);
  void check_write16_be(uint16_t value);
  void check_write24_be(uint32_t value);
  void check_write32_be(uint32_t value);
  void check_write64_be(uint64_t value);

  // Arrays of `count` elements. _le = BIG-endian on the stream, _be =
  // little-endian (see above).
  bool read_buffer16_le(uint16_t* first, int64_t count);
  bool read_buffer32_le(uint32_t* first, int64_t count);
  bool read_buffer64_le(uint64_t* first, int64_t count);
  bool write_buffer16_le(const uint16_t* first, int64_t count);
  bool write_buffer32_le(const uint32_t* first, int64_t count);
  bool write_buffer64_le(const uint64_t* first, int64_t count);
  void check_read_buffer16_le(uint16_t* first, int64_t count);
  void check_read_buffer32_le(uint32_t* first, int64_t count);
  void check_read_buffer64_le(uint64_t* first, int64_t count);
  void check_write_buffer16_le(const uint16_t* first, int64_t count);
  void check_write_buffer32_le(const uint32_t* first, int64_t count);
  void check_write_buffer64_le(const uint64_t* first, int64_t count);

  bool read_buffer16_be(uint16_t* first, int64_t count);
  bool read_buffer32_be(uint32_t* first, int64_t count);
  bool read_buffer64_be(uint64_t* first, int64_t count);
  bool write_buffer16_be(const uint16_t* first, int64_t count);
  bool write_buffer32_be(const uint32_t* first, int64_t count);
  bool write_buffer64_be(const uint64_t* first, int64_t count);
  void check_read_buffer16_be(uint16_t* first, int64_t count);
  void check_read_buffer32_be(uint32_t* first, int64_t count);
  void check_read_buffer64_be(uint64_t* first, int64_t count);
  void check_write_buffer16_be(const uint16_t* first, int64_t count);
  void check_write_buffer32_be(const uint32_t* first, int64_t count);
  void check_write_buffer64_be(const uint64_t* first, int64_t count);

  // Varints (1..9 bytes, see core/primitives/asm_helpers.h). Reads raise
  // through checked_read and return the bytes read; the 32-bit forms keep the
  // low 32 bits. Writes return the bytes written, 0 (nothing written) for a
  // value that cannot be encoded. Signed C++ integers take the signed form,
  // unsigned ones the unsigned form.
  int read_ebml(uint32_t& value);
  int read_ebml(uint64_t& value);
  int read_ebml_signed(int32_t& value);
  int read_ebml_signed(int64_t& value);
  int write_ebml(uint64_t value);
  int write_ebml(int64_t value);
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, uint64_t> && !std::same_as<T, int64_t>)
  int write_ebml(T value) {
    if constexpr (std::is_signed_v<T>) {
      return write_ebml(static_cast<int64_t>(value));
    } else {
      return write_ebml(static_cast<uint64_t>(value));
    }
  }

  // Strings. Text is UTF-8; "bytes" are raw byte strings. Every length read
  // from the stream is checked against the bytes left before anything is
  // allocated: a length beyond them raises EReadError.
  //
  // Varint string: byte count as a signed varint, then the bytes. Returns the
  // bytes transferred; a read at the end of the stream raises
  // "Read error at offset %d.".
  int64_t write_ebml_str(std::string_view text);
  int64_t write_ebml_rbs(std::string_view bytes);
  int64_t read_ebml_str(std::string& text);
  int64_t read_ebml_rbs(std::string& bytes);
  // Tagged string: tag 1 (with `in_utf`), the UTF-8 byte count as an unsigned
  // varint and the bytes; tag 2, the UTF-16 code-unit count as an unsigned
  // varint and the units little-endian. string_read raises
  // "Unexpected data encountered while trying to read a string" for any other
  // tag.
  void string_write(std::string_view text, bool in_utf);
  std::string string_read();
  // 32-bit string: byte count (4 bytes little-endian), then the bytes.
  int64_t write_str(std::string_view text);
  int64_t write_rbs(std::string_view bytes);
  int64_t read_str(std::string& text);
  int64_t read_rbs(std::string& bytes);
  // UTF-16 string: count of UTF-16 code units (4 bytes little-endian), then
  // the code units little-endian. read_string keeps the whole characters that
  // arrived when the stream ends early; check_read_string raises instead.
  bool write_string(std::string_view text);
  void check_write_string(std::string_view text);
  std::string read_string();
  std::string check_read_string();
  // String arrays: with `ebml_size`, the count as a signed varint and each
  // element as a varint string; without, the count as 4 bytes little-endian and
  // each element as a 32-bit string. Return the bytes transferred.
  int64_t write_string_array(const std::vector<std::string>& table, bool ebml_size);
  int64_t read_string_array(std::vector<std::string>& table, bool ebml_size);
  // `len` bytes, each byte becoming the character of the same code (0..255).
  std::string read_as_string(int64_t len);
  // `len` raw bytes.
  std::string read_as_bytestring(int64_t len);
  // Bytes up to a zero byte (consumed, not stored) or the end, each byte
  // becoming the character of the same code.
  std::string read_cstring();
  // Appends bytes up to a zero byte to `bytes`; true only when a zero byte
  // ended them.
  bool iread_zbstring(std::string& bytes);
  // The text's UTF-16 code units, little-endian.
  bool write_as_string(std::string_view text);
  // Each byte as one 16-bit little-endian code unit.
  bool write_as_string_rbs(std::string_view bytes);
  // The low byte of each of the text's UTF-16 code units.
  bool write_as_bytestring(std::string_view text);
  // The bytes as they are.
  bool write_as_bytestring_rbs(std::string_view bytes);
  // One line into `bytes`, line end (CR, LF, CR LF or LF CR) included; a zero
  // byte or the end of the stream also ends it (the zero byte is not stored).
  // Returns the length of `bytes`.
  int32_t read_line(std::string& bytes);

  // Reserved bytes and padding.
  bool read_reserved(int64_t count);
  void check_read_reserved(int64_t count);
  bool skip(int64_t count);
  bool write_reserved(int64_t count);
  void check_write_reserved(int64_t count);
  // Zero bytes up to the next multiple of `granularity` (a power of two);
  // returns their number.
  int64_t write_padding(int64_t granularity);
  // Zero bytes until the position reaches `position`; returns their number.
  int64_t write_reserved_to(int64_t position);

  // Length marks: the writer calls mark_start (room for the mark, returns the
  // start of the payload), writes the payload, then mark_end with what
  // mark_start returned. The reader calls mark_read before the payload (returns
  // the position after it) and mark_goto after it (true when it had to move).
  int64_t mark_start32();
  void mark_end32(int64_t start_pos);
  int64_t mark_read32();
  int64_t mark_start64();
  void mark_end64(int64_t start_pos);
  int64_t mark_read64();
  bool mark_goto(int64_t jump_pos);

  // Whole stream.
  // With `MatchSize` the stream is rewound and must hold exactly `bytes`;
  // without, the bytes after the position must start with `bytes`.
  bool Compare(std::string_view bytes, bool MatchSize);
  // The stream's content from its start as text (at most `size_max` bytes when
  // positive; empty when `size_max` is negative and the stream is longer than
  // -`size_max`). A byte-order mark is skipped; see EStreamEncoding.
  std::string AsString(EStreamEncoding encoding = EStreamEncoding::esDetect,
                       bool preserve_position = true, int64_t size_max = 0);
  std::string AsRawByteString(bool preserve_position = true, int64_t size_max = 0);
  // Writes the whole stream to `filename` (missing folders are created) through
  // a temporary file in the same folder renamed over the target; a failure
  // says why, the old file then left as it was. The position is kept.
  TResult SaveToFile(const std::string& filename);
  // Copies `count` bytes from `source` at its position (`count` below 1: the
  // whole source from its start) in blocks of `buffer_size` (below 1: 4096).
  // EAbort raised inside ends the copy quietly. Returns the bytes copied.
  int64_t CopyFromWithProgress(TStream& source, const TCopyProgressCallback& progress,
                               int64_t count = 0, int64_t buffer_size = 0);
  int64_t CopyFromNoProgress(TStream& source, int64_t count = 0, int64_t buffer_size = 0);

protected:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  explicit TMemoryStream(std::string_view bytes) : data_(bytes.begin(), bytes.end()) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t new_size) override;

  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::string AsBytes() const { return std::string(data_.begin(), data_.end()); }
  void Clear();

private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace zuv
