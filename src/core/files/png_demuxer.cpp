#include "core/files/png_demuxer.h"

#include <algorithm>
#include <cstring>

namespace zuv {

void TPngTransportRecord::Clear() {
  index = 0;
  width = height = 0;
  bpp = color = compression = filter = interlace = 0;
  data.clear();
}

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kMinFile = 45;         // signature, header chunk, closing chunk
constexpr size_t kFirstChunkAfterHdr = 33;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_chunk_type(const uint8_t* p) {
  return is_letter(p[0]) && is_letter(p[1]) && is_letter(p[2]) && is_letter(p[3]);
}

// A signature followed by the header chunk's length (13) and type.
bool is_file_start(const uint8_t* p) {
  return std::memcmp(p, kSignature, 8) == 0 && be32(p + 8) == 13 && std::memcmp(p + 12, "IHDR", 4) == 0;
}

class TSimplePngDemuxer final : public IPngDemuxer {
public:
  explicit TSimplePngDemuxer(uint32_t max_file_size) : Fmax_size(std::max<size_t>(max_file_size, kMinFile)) {}

  bool push_data(std::span<const uint8_t> bin_data) override {
    append(bin_data);
    if (Fhdr_available) return true;
    return search();
  }

  bool have_png(TPngTransportRecord& Transport, bool extract) override {
    Transport.Clear();
    while (Fhdr_available) {
      const uint8_t* b = begin();
      const size_t len = length();
      Transport.width = be32(b + 16);
      Transport.height = be32(b + 20);
      Transport.bpp = b[24];
      Transport.color = b[25];
      Transport.compression = b[26];
      Transport.filter = b[27];
      Transport.interlace = b[28];

      // The walk goes on where the previous call stopped.
      size_t pos = Fnext_chunk;
      for (;;) {
        if (pos + 8 > len) {
          Fnext_chunk = pos;
          return false;
        }
        const uint32_t chunk_len = be32(b + pos);
        const uint8_t* type = b + pos + 4;
        const bool closing = std::memcmp(type, "IEND", 4) == 0;
        if (chunk_len > kMaxChunkLength || !is_chunk_type(type) || (closing && chunk_len != 0) ||
            pos + 12 + chunk_len > Fmax_size) {
          resync();
          break;
        }
        const size_t end = pos + 12 + chunk_len;
        if (!closing) {
          pos = end;
          continue;
        }
        if (end > len) {
          Fnext_chunk = pos;
          return false;
        }
        ++Findex;
        Transport.index = Findex;
        Transport.data.assign(b, b + end);
        if (extract) {
          drop(end);
          Fhdr_available = false;
          Fnext_chunk = kFirstChunkAfterHdr;
          search();
        } else {
          Fnext_chunk = pos;
        }
        return true;
      }
      Transport.Clear();
    }
    return false;
  }

  size_t buffered() const override { return length(); }

private:
  const uint8_t* begin() const { return FData.data() + Fstart; }
  size_t length() const { return FData.size() - Fstart; }

  void append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    const size_t held = length();
    // Taken-out bytes are reclaimed once they outweigh what is still held, so
    // each byte is moved at most about once.
    if (Fstart > 0 && Fstart >= held) {
      if (held > 0) std::memmove(FData.data(), FData.data() + Fstart, held);
      FData.resize(held);
      Fstart = 0;
    }
    FData.insert(FData.end(), bytes.begin(), bytes.end());
  }

  void drop(size_t n) {
    Fstart += n;
    if (Fstart == FData.size()) {
      FData.clear();
      Fstart = 0;
    }
  }

  // Looks for the start of a file; drops what lies before it. Without one,
  // keeps only the bytes that may still begin one.
  bool search() {
    const uint8_t* b = begin();
    const size_t len = length();
    if (len <= kMinFile) return false;
    const size_t last = len - kMinFile;  // positions 0 .. last-1 are searched
    size_t p = 0;
    while (p < last) {
      const void* hit = std::memchr(b + p, kSignature[0], last - p);
      if (!hit) break;
      p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b);
      if (is_file_start(b + p)) {
        drop(p);
        Fhdr_available = true;
        Fnext_chunk = kFirstChunkAfterHdr;
        return true;
      }
      ++p;
    }
    drop(last);
    return false;
  }

  // The file at the front is broken: look again after its first byte.
  void resync() {
    drop(1);
    Fhdr_available = false;
    Fnext_chunk = kFirstChunkAfterHdr;
    search();
  }

  const size_t Fmax_size;
  int32_t Findex = 0;
  bool Fhdr_available = false;
  std::vector<uint8_t> FData;
  size_t Fstart = 0;                         // FData[Fstart..] is the buffer
  size_t Fnext_chunk = kFirstChunkAfterHdr;  // next chunk of the file at the front to look at
};

}  // namespace

std::shared_ptr<IPngDemuxer> create_png_demuxer(uint32_t max_file_size) {
  return std::make_shared<TSimplePngDemuxer>(max_file_size);
}

}  // namespace zuv
