/*
 * Builds TStream's typed input and output on its basic Read, Write, Seek, Position and GetSize.
 * Apart from write_reserved_to, transfers run through read_full and write_full, which join partial
 * transfers into whole ones. On top of them, plain forms report failure as false, check_ forms
 * raise through rcheck or wcheck with the system error, and checked_ forms raise with the expected
 * and received sizes. Data of stored length goes through append_exact or append_bytes, so a
 * damaged length cannot force a huge allocation. Text is UTF-8 in memory and converted at the
 * stream's edge. The calls share the stream position and errno, so their order matters.
 */
#include "core/files/utils_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/files/atomic_file.h"
#include "core/text/format.h"
#include "core/primitives/asm_helpers.h"

namespace zuv {
namespace {

constexpr int64_t kGrowthStep = 1 << 20;      // reads of unknown length grow by this much
constexpr int64_t kZeroBlock = 1 << 16;       // zero bytes written per call
constexpr int64_t kSwapBlock = 1 << 16;       // bytes swapped per write of a big-endian array
constexpr int64_t kCompareBlock = 131072;
constexpr int64_t kSaveBlock = 1048576;
// read_reserved really reads runs up to this length and seeks over longer ones.
constexpr int64_t kReservedScratch = 256;
// Must not exceed kZeroBlock, because write_reserved_to takes its bytes straight from kZeros.
constexpr int64_t kReservedToBlock = 16384;

// Shared source for zero runs. A single Write may ask for at most kZeroBlock bytes from it, so
// longer runs have to be split.
const uint8_t kZeros[kZeroBlock] = {};

// ---- Transfers --------------------------------------------------------------

// Reads until `count` bytes arrived, the stream ends or a read fails. Returns
// the bytes read, or the failed read's negative result when nothing arrived.
int64_t read_full(TStream& s, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = s.Read(p + done, count - done);
    // An interrupted call moved nothing, so it is simply repeated. errno is only looked at after a
    // negative result, since a successful call may leave an old value in it.
    if (n < 0 && errno == EINTR) continue;
    // Bytes that already arrived take precedence over the error: a failure after 10 of 16 bytes
    // returns 10, and the caller notices it by comparing with `count`.
    if (n <= 0) return done > 0 ? done : n;
    done += n;
  }
  return done;
}

// Writes until all of `count` went out. A write that would block is retried at
// once (EAGAIN), as is an interrupted one; any other failure, or a write that
// takes nothing, stops. Returns the bytes written, or the failed write's
// negative result when nothing was written.
int64_t write_full(TStream& s, const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = s.Write(p + done, count - done);
    // The retry has no pause and no limit, so on a non-blocking stream this loop spins until the
    // other side accepts data.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return done > 0 ? done : n;
    done += n;
  }
  return done;
}

[[noreturn]] void raise_short_write(TStream& s, int64_t expected, int64_t got) {
  // Position() is asked when the error is raised, so the offset is where the partial transfer
  // stopped, not where it began. `got` can be negative when the first call failed.
  throw EWriteError(
      zuv::format("Write error at offset %d. Expected size %d, got %d", s.Position(), expected, got));
}

[[noreturn]] void raise_short_read(TStream& s, int64_t expected, int64_t got) {
  throw EReadError(
      zuv::format("Read error at offset %d. Expected size %d, got %d", s.Position(), expected, got));
}

// Bytes left after the position, or -1 when the stream cannot tell.
int64_t bytes_left(TStream& s) {
  const int64_t position = s.Position();
  if (position < 0) return -1;
  const int64_t size = s.GetSize();
  if (size < 0) return -1;
  // A position beyond the end counts as nothing left: size 100 and position 120 give 0, which
  // keeps -1 free to mean "unknown".
  return std::max<int64_t>(size - position, 0);
}

// Appends up to `count` bytes to `out` and returns how many arrived. Memory is
// never reserved beyond what the stream still holds, and when the stream cannot
// tell its size, it grows in steps as the data arrives.
int64_t append_bytes(TStream& s, std::string& out, uint64_t count) {
  const int64_t left = bytes_left(s);
  // With a known size the request is cut to what is left, so asking for 4 GB with 10 bytes
  // remaining reserves 10. With an unknown size only the conversion to int64_t is guarded here,
  // and the growth steps below limit the memory.
  const int64_t want = left >= 0 ? static_cast<int64_t>(std::min<uint64_t>(count, left))
                                 : static_cast<int64_t>(std::min<uint64_t>(
                                       count, std::numeric_limits<int64_t>::max()));
  const size_t start = out.size();
  int64_t done = 0;
  while (done < want) {
    // With an unknown size, a request for 10 MiB of which 2.5 MiB arrive grows the string to 1, 2
    // and 3 MiB; the short third step ends the loop and the final resize trims it to 2.5 MiB.
    const int64_t step = left >= 0 ? want - done : std::min(want - done, kGrowthStep);
    out.resize(start + static_cast<size_t>(done + step));
    const int64_t n = read_full(s, out.data() + start + done, step);
    if (n > 0) done += n;
    if (n < step) break;
  }
  // Drops the part of the last step that did not arrive; what `out` held before the call stays in
  // front.
  out.resize(start + static_cast<size_t>(done));
  return done;
}

// Appends exactly `count` bytes or raises the short-read error; a count beyond
// the bytes left raises before anything is allocated.
void append_exact(TStream& s, std::string& out, uint64_t count) {
  const int64_t left = bytes_left(s);
  // Only possible when the stream knows its size. Otherwise the shortage shows after reading, and
  // `out` then holds the partial data when the error is raised, which is why callers pass a local
  // string and move it out on success.
  if (left >= 0 && count > static_cast<uint64_t>(left)) {
    raise_short_read(s, static_cast<int64_t>(std::min<uint64_t>(
                            count, std::numeric_limits<int64_t>::max())),
                     left);
  }
  const int64_t got = append_bytes(s, out, count);
  if (static_cast<uint64_t>(got) != count) raise_short_read(s, static_cast<int64_t>(count), got);
}

// ---- Text conversions -------------------------------------------------------

// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string bytes) {
  // Pure ASCII cannot be malformed, so it skips the two conversions. Anything else makes the round
  // trip through UTF-16, which is where bad sequences are replaced.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? bytes : utf16_to_utf8(utf8_to_utf16(bytes));
}

// Each byte becomes the character of the same code.
std::string latin1_to_utf8(std::string_view bytes) {
  std::u16string units(bytes.size(), u'\0');
  // The cast to unsigned char matters where char is signed: byte 0xE9 must become U+00E9, not the
  // sign-extended 0xFFE9.
  for (size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<unsigned char>(bytes[i]);
  return utf16_to_utf8(units);
}

// UTF-16 code units from bytes in the given order; an odd last byte becomes
// U+FFFD.
std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order. Surrogate
    // pairs pass through as two units and are joined by utf16_to_utf8.
    units[i] = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  }
  std::string out = utf16_to_utf8(units);
  if (bytes.size() % 2 != 0) out += "\xEF\xBF\xBD";  // U+FFFD for the odd byte
  return out;
}

// Splits each unit by value, not by copying memory, so the low byte comes first whatever the
// host's byte order: U+20AC becomes AC 20.
std::string utf16le_bytes(std::u16string_view units) {
  std::string out(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return out;
}

// ---- Fixed-size values ------------------------------------------------------

// Reads `n` bytes into the low `n` bytes of `value`, most significant first
// when `big_endian`; bytes that do not arrive leave those of `value` as they
// were.
template <typename T>
bool read_value(TStream& s, T& value, int n, bool big_endian) {
  uint8_t bytes[8];
  // The buffer is filled with the current bytes of `value` in stream order first, so that a short
  // read overwrites just the leading ones. With value 0x1234, big-endian, and the single byte AB
  // arriving, the result is 0xAB34 and the call returns false.
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (big_endian ? n - 1 - i : i);
    bytes[i] = static_cast<uint8_t>(v >> shift);
  }
  const int64_t got = read_full(s, bytes, n);
  // Keeps the bytes above the low `n`: a 3-byte read into a uint32_t leaves its top byte alone.
  // Eight bytes need their own case because shifting a 64-bit value by 64 is undefined.
  uint64_t result = n == 8 ? 0 : v & ~((uint64_t{1} << (8 * n)) - 1);
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (big_endian ? n - 1 - i : i);
    result |= static_cast<uint64_t>(bytes[i]) << shift;
  }
  value = static_cast<T>(result);
  return got == n;
}

// Sends the low `n` bytes and drops the rest without a check, so 0x12345678 written with n = 3 in
// big-endian order goes out as 34 56 78.
bool write_value(TStream& s, uint64_t value, int n, bool big_endian) {
  uint8_t bytes[8];
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (big_endian ? n - 1 - i : i);
    bytes[i] = static_cast<uint8_t>(value >> shift);
  }
  return write_full(s, bytes, n) == n;
}

// ---- Arrays -----------------------------------------------------------------

// Byte-reverses `count` elements from `source` into `destination`.
template <typename T>
void swap_array(const T* source, T* destination, size_t count) {
  // Picks the helper by element size at compile time; an element of any other size would be left
  // unswapped. read_array passes the same pointer as source and destination, so the helpers have
  // to work in place.
  if constexpr (sizeof(T) == 2) bswap16_array(source, destination, count);
  if constexpr (sizeof(T) == 4) bswap32_array(source, destination, count);
  if constexpr (sizeof(T) == 8) bswap64_array(source, destination, count);
}

template <typename T>
bool read_array(TStream& s, T* first, int64_t count, bool big_endian) {
  // A negative count is an error, while zero succeeds without touching the stream or the pointer.
  if (count < 0) return false;
  if (count == 0) return true;
  const int64_t size = count * static_cast<int64_t>(sizeof(T));
  const int64_t got = read_full(s, first, size);
  if (big_endian && got > 0) {
    // After a short read only whole elements are swapped: 7 bytes of uint16_t values give 3
    // swapped elements, and the seventh byte stays as it arrived.
    const int64_t whole = got / static_cast<int64_t>(sizeof(T));
    swap_array(first, first, static_cast<size_t>(whole));
  }
  return got == size;
}

template <typename T>
bool write_array(TStream& s, const T* first, int64_t count, bool big_endian) {
  if (count < 0) return false;
  if (count == 0) return true;
  // Little-endian data goes out directly from the caller's memory, which gives the right order on
  // a little-endian host.
  if (!big_endian) {
    const int64_t size = count * static_cast<int64_t>(sizeof(T));
    return write_full(s, first, size) == size;
  }
  // The source is const, so swapping happens in a 64 KiB stack block, which holds 32768, 16384 or
  // 8192 elements of 2, 4 or 8 bytes. A failure in a later block leaves the earlier ones written.
  constexpr int64_t kPerBlock = kSwapBlock / sizeof(T);
  T block[kPerBlock];
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(kPerBlock, count - done);
    swap_array(first + done, block, static_cast<size_t>(n));
    const int64_t size = n * static_cast<int64_t>(sizeof(T));
    if (write_full(s, block, size) != size) return false;
    done += n;
  }
  return true;
}

}  // namespace

// ---- Checks -----------------------------------------------------------------

namespace {
// "<Read|Write> error at position N(0xHHHHHHHH)[ - msg][ syserror: 0xEEEEEEEE [text]]"
std::string check_text(std::string text, int64_t position, std::string_view msg, int error_code) {
  text += zuv::format("%d(0x%.8X)", position, position);
  if (!msg.empty()) {
    text += " - ";
    text += msg;
  }
  if (error_code != 0) {
    text += zuv::format(" syserror: 0x%.8X [%s]", static_cast<uint32_t>(error_code),
                        errno_text(error_code));
  }
  return text;
}
}  // namespace

void TStream::rcheck(bool res, std::string_view msg) {
  if (res) return;
  // Saved before Position() is called, because that call may itself reach the system and change
  // errno.
  const int error_code = errno;
  throw EReadError(check_text("Read error at position ", Position(), msg, error_code));
}

void TStream::wcheck(bool res, std::string_view msg) {
  if (res) return;
  const int error_code = errno;
  throw EWriteError(check_text("Write error at position ", Position(), msg, error_code));
}

int64_t TStream::checked_read(void* buffer, int64_t size) {
  // A size of zero or less is a successful no-op here, unlike read_buffer, which reports a
  // negative count as failure. Callers rely on it for empty strings.
  if (size <= 0) return 0;
  const int64_t got = read_full(*this, buffer, size);
  if (got != size) raise_short_read(*this, size, got);
  return got;
}

// Raises with the sizes and does not look at errno, so it needs no clearing beforehand. The bytes
// that went out before the failure stay in the stream.
int64_t TStream::checked_write(const void* buffer, int64_t size) {
  if (size <= 0) return 0;
  const int64_t done = write_full(*this, buffer, size);
  if (done != size) raise_short_write(*this, size, done);
  return done;
}

// ---- Bytes and Booleans -----------------------------------------------------

// The check_ forms clear errno first, so that the error text carries the
// system error of this transfer only.

bool TStream::read8(uint8_t& value) { return read_full(*this, &value, 1) == 1; }
// The forms that return the value have no way to report failure, so they go through the check_
// form and raise.
uint8_t TStream::read8() {
  uint8_t value = 0;
  check_read8(value);
  return value;
}
void TStream::check_read8(uint8_t& value) {
  errno = 0;
  rcheck(read8(value));
}
bool TStream::write8(uint8_t value) { return write_full(*this, &value, 1) == 1; }
void TStream::check_write8(uint8_t value) {
  errno = 0;
  wcheck(write8(value));
}

bool TStream::read_bool(bool& value) {
  uint8_t byte = 0;
  const bool ok = read8(byte);
  // Any non-zero byte reads as true, though write_bool only stores 0 or 1. On failure `value`
  // keeps what it held.
  if (ok) value = byte != 0;
  return ok;
}
bool TStream::read_bool() {
  bool value = false;
  check_read_bool(value);
  return value;
}
void TStream::check_read_bool(bool& value) {
  errno = 0;
  rcheck(read_bool(value));
}
bool TStream::write_bool(bool value) { return write8(value ? 1 : 0); }
void TStream::check_write_bool(bool value) {
  errno = 0;
  wcheck(write_bool(value));
}

bool TStream::read_buffer(void* buffer, int64_t count) {
  // Zero bytes succeed even with a null buffer, and a negative count fails without reaching the
  // stream.
  if (count <= 0) return count == 0;
  return read_full(*this, buffer, count) == count;
}
bool TStream::write_buffer(const void* buffer, int64_t count) {
  if (count <= 0) return count == 0;
  return write_full(*this, buffer, count) == count;
}
void TStream::check_read(void* buffer, int64_t count) {
  errno = 0;
  rcheck(read_buffer(buffer, count));
}
void TStream::check_write(const void* buffer, int64_t count) {
  errno = 0;
  wcheck(write_buffer(buffer, count));
}
void TStream::check_read(std::span<uint8_t> bytes) {
  check_read(bytes.data(), static_cast<int64_t>(bytes.size()));
}
void TStream::check_write(std::span<const uint8_t> bytes) {
  check_write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- Single values ----------------------------------------------------------
// _le: big-endian on the stream; _be: little-endian. See stream.h.

#define ZUV_STREAM_VALUE(NAME, TYPE, BYTES, BIG)                                          \
  bool TStream::read##NAME(TYPE& value) { return read_value(*this, value, BYTES, BIG); } \
  TYPE TStream::read##NAME() {                                                           \
    TYPE value = 0;                                                                      \
    check_read##NAME(value);                                                             \
    return value;                                                                        \
  }                                                                                      \
  void TStream::check_read##NAME(TYPE& value) {                                          \
    errno = 0;                                                                           \
    rcheck(read##NAME(value));                                                           \
  }                                                                                      \
  bool TStream::write##NAME(TYPE value) { return write_value(*this, value, BYTES, BIG); } \
  void TStream::check_write##NAME(TYPE value) {                                          \
    errno = 0;                                                                           \
    wcheck(write##NAME(value));                                                          \
  }

// The last argument selects most significant byte first: write16_le(0x1234) puts 12 34 on the
// stream and write16_be puts 34 12. The forms returning a value start from 0, so a 24-bit read
// gives a clear top byte, while the reference forms keep the caller's top byte.
ZUV_STREAM_VALUE(16_le, uint16_t, 2, true)
ZUV_STREAM_VALUE(24_le, uint32_t, 3, true)
ZUV_STREAM_VALUE(32_le, uint32_t, 4, true)
ZUV_STREAM_VALUE(64_le, uint64_t, 8, true)
ZUV_STREAM_VALUE(16_be, uint16_t, 2, false)
ZUV_STREAM_VALUE(24_be, uint32_t, 3, false)
ZUV_STREAM_VALUE(32_be, uint32_t, 4, false)
ZUV_STREAM_VALUE(64_be, uint64_t, 8, false)
#undef ZUV_STREAM_VALUE

// ---- Arrays -----------------------------------------------------------------

#define ZUV_STREAM_ARRAY(NAME, TYPE, BIG)                                         \
  bool TStream::read_buffer##NAME(TYPE* first, int64_t count) {                   \
    return read_array(*this, first, count, BIG);                                  \
  }                                                                               \
  bool TStream::write_buffer##NAME(const TYPE* first, int64_t count) {            \
    return write_array(*this, first, count, BIG);                                 \
  }                                                                               \
  void TStream::check_read_buffer##NAME(TYPE* first, int64_t count) {             \
    errno = 0;                                                                    \
    rcheck(read_buffer##NAME(first, count));                                      \
  }                                                                               \
  void TStream::check_write_buffer##NAME(const TYPE* first, int64_t count) {      \
    errno = 0;                                                                    \
    wcheck(write_buffer##NAME(first, count));                                     \
  }

ZUV_STREAM_ARRAY(16_le, uint16_t, true)
ZUV_STREAM_ARRAY(32_le, uint32_t, true)
ZUV_STREAM_ARRAY(64_le, uint64_t, true)
ZUV_STREAM_ARRAY(16_be, uint16_t, false)
ZUV_STREAM_ARRAY(32_be, uint32_t, false)
ZUV_STREAM_ARRAY(64_be, uint64_t, false)
#undef ZUV_STREAM_ARRAY

// ---- Varints -----------------------------------------------------------------

namespace {

// Reads one varint into `bytes` (nine at most) and returns its length; 0 when
// the stream has no first byte and `lenient_start`, else that raises too.
uint32_t read_varint(TStream& s, uint8_t (&bytes)[kEbmlMaxLength], bool lenient_start) {
  if (lenient_start) {
    if (read_full(s, bytes, 1) != 1) return 0;
  } else {
    s.checked_read(bytes, 1);
  }
  // Only the first byte has been read at this point, so the length has to follow from it alone.
  // The rest is read with checked_read, so a varint cut off after its first byte raises even with
  // `lenient_start`.
  const uint32_t length = ebml_length(bytes);
  if (length > 1) s.checked_read(bytes + 1, length - 1);
  return length;
}

}  // namespace

int TStream::read_ebml(uint64_t& value) {
  uint8_t bytes[kEbmlMaxLength];
  const uint32_t length = read_varint(*this, bytes, false);
  value = ebml_read(bytes, nullptr);
  return static_cast<int>(length);
}

int TStream::read_ebml(uint32_t& value) {
  uint64_t wide = 0;
  const int length = read_ebml(wide);
  // Keeps the low 32 bits of a larger number, so 0x100000001 arrives as 1. The result is still the
  // full number of bytes taken from the stream.
  value = static_cast<uint32_t>(wide);
  return length;
}

int TStream::read_ebml_signed(int64_t& value) {
  uint8_t bytes[kEbmlMaxLength];
  const uint32_t length = read_varint(*this, bytes, false);
  value = ebml_read_signed(bytes, nullptr);
  return static_cast<int>(length);
}

int TStream::read_ebml_signed(int32_t& value) {
  int64_t wide = 0;
  const int length = read_ebml_signed(wide);
  // Narrowed like the unsigned form: a number outside the int32_t range loses its upper bits
  // without an error.
  value = static_cast<int32_t>(wide);
  return length;
}

int TStream::write_ebml(uint64_t value) {
  uint8_t bytes[kEbmlMaxLength];
  const uint32_t length = ebml_write(value, bytes, 0);
  if (length > 0) checked_write(bytes, length);
  return static_cast<int>(length);
}

// The argument's type selects the encoding: int64_t takes this signed form and uint64_t the
// unsigned one. Casts at the call sites therefore decide the stored format and must not be changed
// casually.
int TStream::write_ebml(int64_t value) {
  uint8_t bytes[kEbmlMaxLength];
  const uint32_t length = ebml_write_signed(value, bytes, 0);
  if (length > 0) checked_write(bytes, length);
  return static_cast<int>(length);
}

int64_t TStream::write_ebml_rbs(std::string_view bytes) {
  int64_t done = write_ebml(static_cast<int64_t>(bytes.size()));
  if (!bytes.empty()) done += checked_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return done;
}

int64_t TStream::write_ebml_str(std::string_view text) { return write_ebml_rbs(text); }

int64_t TStream::read_ebml_rbs(std::string& bytes) {
  uint8_t head[kEbmlMaxLength];
  const uint32_t length_size = read_varint(*this, head, true);
  // The lenient start lets a stream that ends right before the length raise this shorter message;
  // a cut later on raises the one with sizes.
  if (length_size == 0) throw EReadError(zuv::format("Read error at offset %d.", Position()));
  const uint64_t length = ebml_read(head, nullptr);
  std::string result;
  append_exact(*this, result, length);
  // Assigned only after everything arrived, so the caller's string is unchanged when the read
  // raises.
  bytes = std::move(result);
  return static_cast<int64_t>(length_size + length);
}

int64_t TStream::read_ebml_str(std::string& text) {
  std::string bytes;
  const int64_t done = read_ebml_rbs(bytes);
  text = valid_utf8(std::move(bytes));
  return done;
}

// Layout: a tag byte, an unsigned varint count and the characters. Tag 1 counts bytes and tag 2
// counts UTF-16 units, so "é" is stored as tag 1, count 2, C3 A9 or as tag 2, count 1, E9 00. An
// empty text is just the tag and a zero count.
void TStream::string_write(std::string_view text, bool in_utf) {
  if (in_utf) {
    check_write8(1);
    write_ebml(static_cast<uint64_t>(text.size()));
    checked_write(text.data(), static_cast<int64_t>(text.size()));
  } else {
    const std::u16string units = utf8_to_utf16(text);
    check_write8(2);
    write_ebml(static_cast<uint64_t>(units.size()));
    const std::string bytes = utf16le_bytes(units);
    checked_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

std::string TStream::string_read() {
  // The tag alone decides how the text is decoded, so the reader does not need to know which form
  // was written. An absent tag byte raises here.
  const uint8_t tag = read8();
  uint64_t count = 0;
  std::string bytes;
  switch (tag) {
    case 1:
      read_ebml(count);
      append_exact(*this, bytes, count);
      return valid_utf8(std::move(bytes));
    case 2:
      read_ebml(count);
      // A count whose byte size overflows cannot be in any stream.
      append_exact(*this, bytes, count > (UINT64_MAX >> 1) ? UINT64_MAX : count * 2);
      return utf16_bytes_to_utf8(bytes, false);
    default:
      throw EReadError("Unexpected data encountered while trying to read a string");
  }
}

// ---- Strings ----------------------------------------------------------------

int64_t TStream::write_rbs(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    // No system call failed here, so errno is cleared to keep an old system error out of the
    // message. Nothing has been written yet.
    errno = 0;
    wcheck(false, "a 32-bit string holds at most 4 GB");
  }
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  // The mark is the byte count, least significant byte first: 300 bytes give 2C 01 00 00. The
  // returned total includes these 4 bytes.
  const uint8_t mark[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  int64_t done = checked_write(mark, 4);
  if (length > 0) done += checked_write(bytes.data(), length);
  return done;
}

int64_t TStream::write_str(std::string_view text) { return write_rbs(text); }

int64_t TStream::read_rbs(std::string& bytes) {
  uint8_t mark[4];
  checked_read(mark, 4);
  // The top byte is widened to unsigned before the shift, because as an int a value of 0x80 or
  // more shifted by 24 would run into the sign bit.
  const uint32_t length = mark[0] | (mark[1] << 8) | (mark[2] << 16) | (uint32_t{mark[3]} << 24);
  std::string result;
  append_exact(*this, result, length);
  bytes = std::move(result);
  return 4 + static_cast<int64_t>(length);
}

int64_t TStream::read_str(std::string& text) {
  std::string bytes;
  const int64_t done = read_rbs(bytes);
  text = valid_utf8(std::move(bytes));
  return done;
}

bool TStream::write_string(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  if (units.size() > std::numeric_limits<uint32_t>::max()) return false;
  const bool count_ok = write32_be(static_cast<uint32_t>(units.size()));
  const std::string bytes = utf16le_bytes(units);
  // The characters are written even when the count failed, and the two results are combined
  // afterwards. A false result therefore does not tell how much reached the stream.
  const bool units_ok = write_buffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return count_ok && units_ok;
}

// Same layout as write_string, a 32-bit unit count and UTF-16LE units, but it stops and raises at
// the first failed part.
void TStream::check_write_string(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  if (units.size() > std::numeric_limits<uint32_t>::max()) {
    errno = 0;
    wcheck(false, "a UTF-16 string holds at most 4 G characters");
  }
  const uint32_t count = static_cast<uint32_t>(units.size());
  const uint8_t mark[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  checked_write(mark, 4);
  const std::string bytes = utf16le_bytes(units);
  checked_write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string TStream::read_string() {
  uint8_t mark[4];
  checked_read(mark, 4);
  // Widened to 64 bits because the count is doubled below: 0xFFFFFFFF units are almost 8 GiB,
  // which would wrap in 32 bits.
  const uint64_t count = mark[0] | (mark[1] << 8) | (mark[2] << 16) | (uint64_t{mark[3]} << 24);
  std::string bytes;
  // Tolerates a text that ends early: with a count of 5 and 7 bytes left, 7 are read, the odd one
  // is dropped and 3 characters are returned. Only an incomplete count raises.
  append_bytes(*this, bytes, count * 2);
  bytes.resize(bytes.size() & ~size_t{1});  // whole characters only
  return utf16_bytes_to_utf8(bytes, false);
}

std::string TStream::check_read_string() {
  uint8_t mark[4];
  checked_read(mark, 4);
  const uint64_t count = mark[0] | (mark[1] << 8) | (mark[2] << 16) | (uint64_t{mark[3]} << 24);
  std::string bytes;
  // The strict counterpart of read_string: a text shorter than its count raises instead of being
  // returned in part.
  append_exact(*this, bytes, count * 2);
  return utf16_bytes_to_utf8(bytes, false);
}

int64_t TStream::write_string_array(const std::vector<std::string>& table, bool ebml_size) {
  if (ebml_size) {
    // `ebml_size` switches both the count and the length of each element to varints, so reading
    // needs the same flag; nothing in the stream records which form was used.
    int64_t done = write_ebml(static_cast<int64_t>(table.size()));
    for (const std::string& element : table) done += write_ebml_str(element);
    return done;
  }
  if (table.size() > std::numeric_limits<uint32_t>::max()) {
    errno = 0;
    wcheck(false, "a string array holds at most 4 G elements");
  }
  const uint32_t count = static_cast<uint32_t>(table.size());
  const uint8_t mark[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  int64_t done = checked_write(mark, 4);
  for (const std::string& element : table) done += write_str(element);
  return done;
}

int64_t TStream::read_string_array(std::vector<std::string>& table, bool ebml_size) {
  int64_t done;
  uint64_t count;
  if (ebml_size) {
    int64_t signed_count = 0;
    done = read_ebml_signed(signed_count);
    // The varint form stores a signed count, so a negative one can be decoded and has to be
    // refused before the conversion to unsigned turns it into a huge number.
    if (signed_count < 0) {
      errno = 0;
      rcheck(false, "negative string array count");
    }
    count = static_cast<uint64_t>(signed_count);
  } else {
    uint8_t mark[4];
    done = checked_read(mark, 4);
    count = mark[0] | (mark[1] << 8) | (mark[2] << 16) | (uint32_t{mark[3]} << 24);
  }
  // Every element takes at least one byte (a varint length) or four (a 32-bit
  // length): a count beyond that is corrupt and raises before the table is
  // sized.
  const uint64_t least = ebml_size ? 1 : 4;
  const int64_t left = bytes_left(*this);
  // With 32-bit lengths and 10 bytes left, at most 10 / 4 = 2 elements fit, so a count of 3 raises
  // with 12 bytes expected. The minimum is taken before multiplying by `least` so that the product
  // stays within int64_t.
  if (left >= 0 && count > static_cast<uint64_t>(left) / least) {
    raise_short_read(*this, static_cast<int64_t>(std::min<uint64_t>(
                                count, std::numeric_limits<int64_t>::max() / least)) * least,
                     left);
  }
  std::vector<std::string> result;
  // Safe to reserve only because the count was just held against the bytes left. With an unknown
  // size the table grows as elements arrive.
  if (left >= 0) result.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string element;
    done += ebml_size ? read_ebml_str(element) : read_str(element);
    result.push_back(std::move(element));
  }
  // The caller's table is replaced only when every element was read.
  table = std::move(result);
  return done;
}

std::string TStream::read_as_string(int64_t len) { return latin1_to_utf8(read_as_bytestring(len)); }

std::string TStream::read_as_bytestring(int64_t len) {
  std::string bytes;
  // A length of zero or less returns an empty string and leaves the position alone.
  if (len > 0) append_exact(*this, bytes, static_cast<uint64_t>(len));
  return bytes;
}

std::string TStream::read_cstring() {
  std::string bytes;
  // The result is ignored on purpose of leniency: a text that runs to the end of the stream
  // without a terminator is returned as it is.
  iread_zbstring(bytes);
  return latin1_to_utf8(bytes);
}

// Appends to `bytes` without clearing it. The terminator is consumed but not added, and false
// means the stream ended or failed first, with the characters read so far kept. Reading one byte
// at a time leaves the position exactly behind the terminator.
bool TStream::iread_zbstring(std::string& bytes) {
  char c;
  while (read_full(*this, &c, 1) == 1) {
    if (c == '\0') return true;
    bytes += c;
  }
  return false;
}

// Writes bare UTF-16LE units with neither count nor terminator, so a reader has to know the length
// from elsewhere.
bool TStream::write_as_string(std::string_view text) {
  const std::string bytes = utf16le_bytes(utf8_to_utf16(text));
  return write_buffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool TStream::write_as_string_rbs(std::string_view bytes) {
  std::string units(bytes.size() * 2, '\0');
  // Widens each byte to a two-byte unit: 41 becomes 41 00. The upper bytes are the zeros the
  // string was filled with.
  for (size_t i = 0; i < bytes.size(); ++i) units[2 * i] = bytes[i];
  return write_buffer(units.data(), static_cast<int64_t>(units.size()));
}

bool TStream::write_as_bytestring(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  std::string bytes(units.size(), '\0');
  // Keeps the low byte of each UTF-16 unit, so only characters up to U+00FF survive: U+0141 is
  // written as 41. A character outside the basic plane gives two bytes, one per surrogate.
  for (size_t i = 0; i < units.size(); ++i) bytes[i] = static_cast<char>(units[i] & 0xFF);
  return write_buffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool TStream::write_as_bytestring_rbs(std::string_view bytes) {
  return write_buffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int32_t TStream::read_line(std::string& bytes) {
  bytes.clear();
  char c;
  while (read_full(*this, &c, 1) == 1) {
    // A zero byte ends the line like a break does, but it is dropped, whereas a break stays in
    // `bytes`. An empty result can thus mean a zero byte at once or the end of the stream.
    if (c == '\0') break;
    bytes += c;
    if (c == '\r' || c == '\n') {
      // CR LF and LF CR each count as one break, while two equal characters are two breaks:
      // "ab\r\ncd" yields "ab\r\n" and returns 4, and "\n\n" yields two lines of one character.
      const char other = c == '\r' ? '\n' : '\r';
      if (read_full(*this, &c, 1) == 1) {
        if (c == other) {
          bytes += c;
        } else {
          // The character belongs to the next line, so it is given back. This needs a stream that
          // can seek backwards.
          Seek(-1, TSeekOrigin::soCurrent);
        }
      }
      break;
    }
  }
  return static_cast<int32_t>(std::min<size_t>(bytes.size(), std::numeric_limits<int32_t>::max()));
}

// ---- Reserved bytes and padding ---------------------------------------------

bool TStream::read_reserved(int64_t count) {
  if (count == 0) return true;
  if (count < 0) return false;
  if (count > kReservedScratch) return skip(count);
  uint8_t scratch[kReservedScratch];
  return read_full(*this, scratch, count) == count;
}

void TStream::check_read_reserved(int64_t count) {
  errno = 0;
  rcheck(read_reserved(count));
}

bool TStream::skip(int64_t count) {
  if (count < 0) return false;
  const int64_t before = Position();
  if (before < 0) return false;
  // Succeeds only when the position moved by exactly `count`, so a Seek that stops earlier counts
  // as failure. A negative error result cannot match either, since `before` and `count` are not
  // negative.
  return Seek(count, TSeekOrigin::soCurrent) - before == count;
}

bool TStream::write_reserved(int64_t count) {
  if (count < 0) return false;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(count - done, kZeroBlock);
    if (write_full(*this, kZeros, n) != n) return false;
    done += n;
  }
  return true;
}

void TStream::check_write_reserved(int64_t count) {
  errno = 0;
  wcheck(write_reserved(count));
}

int64_t TStream::write_padding(int64_t granularity) {
  ZUV_ASSERT(granularity > 0, "padding granularity must be positive");
  const int64_t position = Position();
  // The outer remainder turns a full step into none. With granularity 16, position 20 gives (16 -
  // 4) % 16 = 12 bytes, and position 32 gives 16 % 16 = 0.
  const int64_t count = (granularity - position % granularity) % granularity;
  errno = 0;
  wcheck(write_reserved(count));
  return count;
}

int64_t TStream::write_reserved_to(int64_t position) {
  int64_t done = 0;
  // The position is asked again each round, so a partial write is continued from where it really
  // stopped. A stream already at or past the target gets nothing.
  for (int64_t here = Position(); here >= 0 && here < position; here = Position()) {
    const int64_t n = Write(kZeros, std::min(position - here, kReservedToBlock));
    // A failed write ends the loop without raising; the caller compares the returned count or the
    // position to notice it.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// ---- Length marks -----------------------------------------------------------

namespace {

int64_t mark_start(TStream& s, int width) {
  // Leaves room for the mark by seeking over it and returns the position just behind it, where the
  // body begins. That value has to be kept and handed to the mark_end of the same width.
  const int64_t position = s.Seek(width, TSeekOrigin::soCurrent);
  errno = 0;
  s.wcheck(position >= 0);
  return position;
}

void mark_end(TStream& s, int64_t start_pos, int width) {
  // The current position is taken as the end of the body, so this must be called right after the
  // body's last byte. With a 4-byte mark at 100, `start_pos` is 104; ending at 124 stores 20 at
  // 100 and returns to 124. Restoring the position lets marks be nested, the inner one closed
  // first.
  const int64_t end = s.Position();
  ZUV_ASSERT(start_pos >= width && end >= start_pos, "length mark closed before its start");
  const uint64_t distance = static_cast<uint64_t>(end - start_pos);
  // A distance of 0xFFFFFFFF still fits; one byte more raises before the mark is touched.
  if (width == 4 && distance > 0xFFFFFFFFull) {
    throw EWriteError(
        zuv::format("Write error at offset %d. Distance exceed 4 Gb. Use 64 bits values", start_pos));
  }
  uint8_t bytes[8];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(distance >> (8 * i));
  s.Seek(start_pos - width, TSeekOrigin::soBeginning);
  s.checked_write(bytes, width);
  s.Seek(end, TSeekOrigin::soBeginning);
}

int64_t mark_read(TStream& s, int width) {
  uint8_t bytes[8];
  s.checked_read(bytes, width);
  uint64_t distance = 0;
  for (int i = 0; i < width; ++i) distance |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  const int64_t position = s.Position();
  if (position < 0 ||
      distance > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - position)) {
    errno = 0;
    s.rcheck(false, "length mark beyond any stream");
  }
  // Returns the absolute position behind the body, not its length: a mark at 100 holding 20 gives
  // 124. Passing that to mark_goto skips whatever part of the body was not read.
  return position + static_cast<int64_t>(distance);
}

}  // namespace

int64_t TStream::mark_start32() { return mark_start(*this, 4); }
void TStream::mark_end32(int64_t start_pos) { mark_end(*this, start_pos, 4); }
int64_t TStream::mark_read32() { return mark_read(*this, 4); }
int64_t TStream::mark_start64() { return mark_start(*this, 8); }
void TStream::mark_end64(int64_t start_pos) { mark_end(*this, start_pos, 8); }
int64_t TStream::mark_read64() { return mark_read(*this, 8); }

bool TStream::mark_goto(int64_t jump_pos) {
  // The result tells whether a jump was needed, that is, whether the reader had stopped somewhere
  // other than the body's end.
  if (Position() == jump_pos) return false;
  Seek(jump_pos, TSeekOrigin::soBeginning);
  return true;
}

// ---- Whole stream -----------------------------------------------------------

bool TStream::Compare(std::string_view bytes, bool MatchSize) {
  const auto length = static_cast<int64_t>(bytes.size());
  // With MatchSize the whole stream must equal `bytes`. Without it the comparison starts at the
  // current position and more data may follow. The position is not restored in either case; it
  // stays behind the last block read.
  if (MatchSize) {
    if (GetSize() != length) return false;
    if (Seek(0, TSeekOrigin::soBeginning) != 0) return false;
  } else {
    const int64_t left = bytes_left(*this);
    if (left >= 0 && left < length) return false;
  }
  std::string block(static_cast<size_t>(std::min(length, kCompareBlock)), '\0');
  for (int64_t done = 0; done < length;) {
    const int64_t n = std::min(length - done, kCompareBlock);
    if (read_full(*this, block.data(), n) != n) return false;
    if (std::memcmp(block.data(), bytes.data() + done, static_cast<size_t>(n)) != 0) return false;
    done += n;
  }
  return true;
}

std::string TStream::AsRawByteString(bool preserve_position, int64_t size_max) {
  const int64_t here = Position();
  const int64_t size = GetSize();
  std::string bytes;
  // A negative `size_max` means all or nothing: with -100, a stream of 101 bytes gives an empty
  // string and one of 100 is returned whole. A positive value cuts the result to that many bytes,
  // and 0 sets no limit. This early return happens before any seek.
  if (size_max < 0 && size > -size_max) return bytes;
  if (Seek(0, TSeekOrigin::soBeginning) == 0) {
    uint64_t limit = std::numeric_limits<int64_t>::max();
    if (size_max > 0) limit = static_cast<uint64_t>(size_max);
    append_bytes(*this, bytes, limit);
    // A stream that could not tell its size may hold more than a negative
    // size_max allows.
    if (size_max < 0 && static_cast<int64_t>(bytes.size()) > -size_max) bytes.clear();
  }
  if (preserve_position && here >= 0) Seek(here, TSeekOrigin::soBeginning);
  return bytes;
}

std::string TStream::AsString(EStreamEncoding encoding, bool preserve_position, int64_t size_max) {
  const std::string bytes = AsRawByteString(preserve_position, size_max);
  const std::string_view view(bytes);
  static constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);
  static constexpr std::string_view kUtf16LeBom("\xFF\xFE", 2);
  static constexpr std::string_view kUtf16BeBom("\xFE\xFF", 2);
  // The byte order mark decides, and without one the text is taken as UTF-8. The mark is removed
  // below only when it fits the chosen encoding.
  if (encoding == EStreamEncoding::esDetect) {
    encoding = view.starts_with(kUtf8Bom)       ? EStreamEncoding::esUTF8
               : view.starts_with(kUtf16LeBom) ? EStreamEncoding::esUTF16LE
               : view.starts_with(kUtf16BeBom) ? EStreamEncoding::esUTF16BE
                                               : EStreamEncoding::esUTF8;
  }
  switch (encoding) {
    case EStreamEncoding::esUTF16LE:
      return utf16_bytes_to_utf8(view.substr(view.starts_with(kUtf16LeBom) ? 2 : 0), false);
    case EStreamEncoding::esUTF16BE:
      return utf16_bytes_to_utf8(view.substr(view.starts_with(kUtf16BeBom) ? 2 : 0), true);
    default:
      return valid_utf8(std::string(view.substr(view.starts_with(kUtf8Bom) ? 3 : 0)));
  }
}

// Saving goes through a temporary file in the target's folder that is renamed
// over the target once every byte is written and synced, rather than opening
// the target for reading and writing in place: a failed save then leaves the
// old file whole, and a failed write is never reported as success.
TResult TStream::SaveToFile(const std::string& filename) {
  const int64_t here = Position();
  // The work runs in a lambda so that its early returns and caught exceptions all pass the line
  // that restores the position.
  const TResult saved = [&] {
    try {
      TAtomicFileWriter writer(filename, /*force_directories=*/true);
      if (Seek(0, TSeekOrigin::soBeginning) != 0)
        return TResult::failure(zuv::format("The stream cannot be read from its start for \"%s\"", filename));
      std::string block(kSaveBlock, '\0');
      int64_t n;
      while ((n = read_full(*this, block.data(), kSaveBlock)) > 0) {
        writer.write(block.data(), static_cast<size_t>(n));
        // A block that is not full marks the end, which saves another read. A stream whose size is
        // an exact multiple of the block ends with a read of 0 instead.
        if (n < kSaveBlock) break;
      }
      if (n < 0) return TResult::failure(zuv::format("The stream cannot be read for \"%s\"", filename));
      writer.commit();
      return TResult::success();
    } catch (const EZuvException& e) {
      return TResult::from_exception(e);
    }
  }();
  if (here >= 0) Seek(here, TSeekOrigin::soBeginning);
  return saved;
}

int64_t TStream::CopyFromWithProgress(TStream& source, const TCopyProgressCallback& progress,
                                      int64_t count, int64_t buffer_size) {
  if (buffer_size < 1) buffer_size = 4096;
  bool to_end = false;
  // A count below 1 means the whole source from its start, so its position is reset. A positive
  // count copies from the source's current position.
  if (count < 1) {
    source.Seek(0, TSeekOrigin::soBeginning);
    count = source.GetSize();
    // A source that cannot tell its size is copied until it ends.
    if (count < 0) to_end = true;
  }
  const int64_t block_size = to_end ? buffer_size : std::min(buffer_size, count);
  std::string block(static_cast<size_t>(std::max<int64_t>(block_size, 0)), '\0');
  int64_t copied = 0;
  try {
    while (to_end || copied < count) {
      // Called before each block, so the last call comes before the final bytes are copied and a
      // completed copy is not announced. The total passed is negative when the source's size is
      // unknown.
      if (progress) progress(source, *this, copied, count);
      // The last block is cut to the rest: 10000 bytes with a 4096-byte buffer go as 4096, 4096
      // and 1808. A source that ends before `count` raises through checked_read.
      int64_t n = to_end ? block_size : std::min(block_size, count - copied);
      if (to_end) {
        n = read_full(source, block.data(), n);
        if (n < 0) source.rcheck(false);
        if (n == 0) break;
      } else {
        source.checked_read(block.data(), n);
      }
      checked_write(block.data(), n);
      copied += n;
    }
  } catch (const EAbort&) {
    // Cancelled: the bytes copied so far stay.
  }
  return copied;
}

int64_t TStream::CopyFromNoProgress(TStream& source, int64_t count, int64_t buffer_size) {
  return CopyFromWithProgress(source, nullptr, count, buffer_size);
}

}  // namespace zuv
