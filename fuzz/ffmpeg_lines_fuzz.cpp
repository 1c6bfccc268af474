// Feeds arbitrary text to the readers of FFmpeg's output lines as a
// conversion meets them: every line of the input as a progress line (with
// and without a known duration), as a leveled log line and as FFmpeg's
// account of a stream it decoded. Anything that escapes or crashes is a
// finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "tessaro_app/v1/ffmpeg_executable_progress.h"
#include "tessaro_app/v1/tessaro_objects_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::for_each_line(data, size, [](std::string_view line) {
    for (const double duration : {0.0, 5025.5}) {
      pellora::Tffmpeg_conversion_progress progress;
      (void)pellora::parse_ffmpeg_progress(line, progress, duration);
    }
    pellora::Tffmpeg_log record;
    zuv::Tlog_kind kind{};
    (void)pellora::parse_ffmpeg_log_line(line, record, kind);
    int32_t input = 0, stream = 0;
    pellora::TDecodedStream decoded;
    (void)pellora::parse_decoded_stream(record.message, input, stream, decoded);
    (void)pellora::parse_decoded_stream(line, input, stream, decoded);
  });
  return 0;
}
