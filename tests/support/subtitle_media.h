// The inputs from which Debian's FFmpeg makes streams of the subtitle codecs
// it cannot encode (made_media writes them beside its outputs):
//
//   captions.scc    Scenarist closed captions: FFmpeg's scc reader gives
//                   an eia_608 stream, which its MOV muxer writes as a
//                   "c608" track
//   teletext.raw    DVB teletext data fields, 184 bytes each (a data
//                   identifier and one page row): FFmpeg's dvbtxt reader
//                   gives a dvb_teletext stream (without times, which the
//                   setts filter gives it) for its transport stream muxer
//   picture.sup     a Blu-ray subtitle (PGS) of one 16x8 picture shown for
//                   0.6 s: a hdmv_pgs_subtitle stream, from which FFmpeg's
//                   dvdsub and dvbsub encoders draw DVD and DVB subtitles
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zuv::testing {

inline std::string scc_captions() {
  return "Scenarist_SCC V1.0\n\n00:00:00:10\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 cccc 4f80 942f 942f\n\n"
         "00:00:01:00\t942c 942c\n\n";
}

inline std::string teletext_fields(int count = 50) {
  std::string field(184, '\xFF');
  field[0] = 0x10;  // EBU data
  field[1] = 0x03;  // a subtitle data unit
  field[2] = 0x2C;  // of 44 bytes
  field[3] = static_cast<char>(0xE0 | 21);  // line 21
  field[4] = static_cast<char>(0xE4);       // the framing code
  for (int i = 5; i < 48; ++i) field[static_cast<size_t>(i)] = 0x20;
  std::string all;
  for (int i = 0; i < count; ++i) all += field;
  return all;
}

inline std::string pgs_picture() {
  std::string out;
  const auto be = [](std::string& to, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) to += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto segment = [&](uint32_t pts, int type, const std::string& data) {
    out += "PG";
    be(out, pts, 4);
    be(out, 0, 4);
    be(out, static_cast<uint64_t>(type), 1);
    be(out, data.size(), 2);
    out += data;
  };
  const int width = 16, height = 8;
  const auto display_set = [&](uint32_t pts, int number, bool shown) {
    std::string pcs;
    be(pcs, 160, 2);
    be(pcs, 120, 2);
    be(pcs, 0x10, 1);
    be(pcs, static_cast<uint64_t>(number), 2);
    be(pcs, shown ? 0x80 : 0x00, 1);  // an epoch starts / a normal case
    be(pcs, 0, 1);
    be(pcs, 0, 1);
    be(pcs, shown ? 1 : 0, 1);
    if (shown) {
      be(pcs, 0, 2);
      be(pcs, 0, 1);
      be(pcs, 0, 1);
      be(pcs, 10, 2);
      be(pcs, 10, 2);
    }
    segment(pts, 0x16, pcs);
    std::string wds;
    be(wds, 1, 1);
    be(wds, 0, 1);
    be(wds, 10, 2);
    be(wds, 10, 2);
    be(wds, width, 2);
    be(wds, height, 2);
    segment(pts, 0x17, wds);
    if (shown) {
      segment(pts, 0x14, std::string("\x00\x00\x01\xEB\x80\x80\xFF", 7));
      std::string rle;
      for (int y = 0; y < height; ++y) rle += std::string("\x00", 1) + static_cast<char>(0x80 | width) + "\x01" +
                                             std::string("\x00\x00", 2);
      std::string ods;
      be(ods, 0, 2);
      be(ods, 0, 1);
      be(ods, 0xC0, 1);
      be(ods, rle.size() + 4, 3);
      be(ods, width, 2);
      be(ods, height, 2);
      segment(pts, 0x15, ods + rle);
    }
    segment(pts, 0x80, "");
  };
  display_set(18000, 0, true);
  display_set(72000, 1, false);
  return out;
}

// The three inputs, for TMediaRecipe::inputs.
inline std::vector<std::pair<std::string, std::string>> subtitle_inputs() {
  return {{"captions.scc", scc_captions()}, {"teletext.raw", teletext_fields()}, {"picture.sup", pgs_picture()}};
}

// ffmpeg's arguments that add the teletext of "teletext.raw" as the next
// input, and give its packets times from the picture's start on (the
// transport stream muxer starts its streams 1.4 s in, and the raw reader's
// 0.56 s before that).
inline std::vector<std::string> teletext_input() {
  return {"-f", "dvbtxt", "-raw_packet_size", "184", "-i", "teletext.raw"};
}
inline std::vector<std::string> teletext_times() { return {"-bsf:s", "setts=ts=N*3600+50400"}; }

}  // namespace zuv::testing
