// Cutting a stream of PNG files, delivered in chunks of any size, back into
// whole files.
//
// An encoder writing pictures into a pipe sends one PNG file after the other;
// the demultiplexer collects what arrives and hands out one complete file at a
// time with the picture's size and format read from its header. It neither
// decodes nor verifies checksums.
//
// Broken input never stalls it nor makes it hold on to memory: bytes before a
// signature are dropped (at most the last 45 are kept while no signature is
// seen), a signature must be followed by a 13-byte "IHDR" chunk, every chunk
// type must be four ASCII letters, the closing "IEND" chunk must be empty, and
// a file may not grow beyond the size limit. A file that breaks one of these
// rules is given up and the search goes on at the next signature after its
// start. The buffer then holds at most the file being collected and what was
// pushed after it, provided the caller takes files out as they complete.
//
// A demultiplexer has no lock: it belongs to one reader thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zuv {

// One picture handed out.
struct TPngTransportRecord {
  int32_t index = 0;  // the demultiplexer's count of pictures handed out, from 1
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bpp = 0;  // bit depth
  uint8_t color = 0;
  uint8_t compression = 0;
  uint8_t filter = 0;
  uint8_t interlace = 0;
  std::vector<uint8_t> data;  // the whole file, signature to the end of "IEND"

  void Clear();
};

class IPngDemuxer {
public:
  virtual ~IPngDemuxer() = default;
  // Adds bytes; true when the buffer now begins with a PNG signature. While it
  // does not, the signature is searched at every position p with p + 45 below
  // the buffered length (the smallest PNG file is 45 bytes).
  virtual bool push_data(std::span<const uint8_t> bin_data) = 0;
  // True when a complete file begins the buffer: `Transport` gets it with the
  // next index. With `extract` it leaves the buffer (and any garbage up to the
  // next signature with it); without, the next call hands it out again. False
  // when the file is incomplete: `Transport` then holds its header values, or
  // nothing when no signature begins the buffer.
  virtual bool have_png(TPngTransportRecord& Transport, bool extract) = 0;
  // The number of bytes held.
  virtual size_t buffered() const = 0;
};

// 128 MiB: an 8K picture of 8-bit RGBA without compression fits.
inline constexpr uint32_t PNG_DEMUX_MAX_FILE_SIZE = 128u * 1024u * 1024u;

// `max_file_size`: the largest file accepted (at least 45 bytes).
std::shared_ptr<IPngDemuxer> create_png_demuxer(uint32_t max_file_size = PNG_DEMUX_MAX_FILE_SIZE);

}  // namespace zuv
