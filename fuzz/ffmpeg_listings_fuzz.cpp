// Feeds arbitrary text to the readers of FFmpeg's capability listings, every
// line of it to each of them ("-formats", "-codecs", "-encoders"), and checks
// what a reader took from a line it read: a name of the line, and coder
// lists only for an encoding codec of the supported ones, each coder a name
// of its codec's description. Anything that escapes, a broken record or a
// crash is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "tessaro_app/v1/tessaro_interfaces.h"
#include "tessaro_app/v1/tessaro_objects_engine.h"

namespace {

[[noreturn]] void broken(std::string_view line, const char* what) {
  std::fprintf(stderr, "a listing line was read wrong (%s): \"%.*s\"\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

bool has_blank(std::string_view text) { return text.find_first_of(" \t\n\v\f\r") != std::string_view::npos; }

void check_coders(std::string_view line, const pellora::Tffmpeg_codec_support& record,
                  const std::vector<pellora::Tffmpeg_codec_options>& coders, bool encoders) {
  for (const pellora::Tffmpeg_codec_options& coder : coders) {
    if (coder.codec_id.empty() || coder.codec_id.find(' ') != std::string::npos) broken(line, "a coder's name");
    if (coder.format_name != record.name || coder.is_encoder != encoders) broken(line, "a coder's codec");
    if (record.description.find(coder.codec_id) == std::string::npos) broken(line, "a coder not in the description");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::for_each_line(data, size, [](std::string_view line) {
    pellora::Tffmpeg_format_support format;
    if (pellora::read_format_line(line, format) && (format.name.empty() || has_blank(format.name)))
      broken(line, "a format's name");
    pellora::Tffmpeg_codec_support codec;
    if (pellora::read_codec_line(line, codec)) {
      if (codec.name.empty() || has_blank(codec.name)) broken(line, "a codec's name");
      if ((!codec.decoders.empty() || !codec.encoders.empty()) &&
          !(codec.encoding && pellora::is_supported_codec(codec.name)))
        broken(line, "coders of a codec whose coders are not read");
      check_coders(line, codec, codec.decoders, false);
      check_coders(line, codec, codec.encoders, true);
    }
    pellora::Tffmpeg_encoder_support encoder;
    if (pellora::read_encoder_line(line, encoder) && (encoder.name.empty() || has_blank(encoder.name)))
      broken(line, "an encoder's name");
  });
  return 0;
}
