// Feeds arbitrary bytes to the PNG frame demultiplexer as FFmpeg's preview
// and thumbnail pipes deliver them: in pieces whose sizes the first byte
// chooses, every complete picture taken out as it comes, and what is left
// looked at once more. Anything that crashes, and a buffer that outgrows
// what was pushed, are findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/files/png_demuxer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] * 16;
  std::span<const uint8_t> rest(data + 1, size - 1);
  // A small limit, so that the fuzzer reaches the refusal of large files.
  auto demuxer = zuv::create_png_demuxer(1 << 16);
  while (!rest.empty()) {
    const size_t n = rest.size() < piece ? rest.size() : piece;
    (void)demuxer->push_data(rest.subspan(0, n));
    rest = rest.subspan(n);
    for (zuv::TPngTransportRecord png; demuxer->have_png(png, true);) {
    }
    if (demuxer->buffered() > size) std::abort();
  }
  zuv::TPngTransportRecord png;
  (void)demuxer->have_png(png, false);
  return 0;
}
