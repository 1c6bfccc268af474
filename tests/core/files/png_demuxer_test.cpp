/*
 * Checks a demuxer that cuts whole PNG files out of a byte stream. The helpers build PNG layouts
 * in memory, join them with garbage or damaged files, and push the result in pieces of chosen
 * sizes. The records that have_png then hands out are compared with the pictures that went in.
 * Further tests look at header fields, at when a picture counts as complete, at recovery after
 * broken files and at how much stays buffered. A demuxer keeps its picture count and leftover
 * bytes from push to push, so every test creates its own.
 */
#include "core/files/png_demuxer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores numbers most significant byte first, so 640 is appended as 00 00 02 80.
void put_be32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// length_field is written as given and need not match data, which lets a test claim a length the
// chunk does not have. Exactly four characters of type are copied, so a zero byte inside it
// survives.
void put_chunk(Bytes& b, const char* type, const Bytes& data, uint32_t length_field) {
  put_be32(b, length_field);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  put_be32(b, 0xC0FFEE00u);  // checksums are not looked at
}

void put_chunk(Bytes& b, const char* type, const Bytes& data) {
  put_chunk(b, type, data, static_cast<uint32_t>(data.size()));
}

// A PNG file as an encoder lays it out; `fill` varies the data so that files
// differ, and may contain the signature's first byte.
Bytes make_png(uint32_t width, uint32_t height, std::vector<size_t> idat_sizes = {20}, uint8_t fill = 0x89) {
  // Signature (8) and header chunk (4 + 4 + 13 + 4 = 25) make 33 bytes, each data chunk adds 12
  // plus its size, and the closing chunk 12. Without data chunks a file is therefore 45 bytes
  // long.
  Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 1});
  put_chunk(b, "IHDR", ihdr);
  for (size_t n : idat_sizes) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(fill + i * 7);
    put_chunk(b, "IDAT", data);
  }
  put_chunk(b, "IEND", {});
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Holds false starts but no whole signature. At index 255 the 0x89 is even followed by 0x50, as
// 0x50 + 256 wraps around, but the next byte is 0x51 where a signature has 0x4E.
Bytes garbage(size_t n) {
  Bytes g(n);
  for (size_t i = 0; i < n; ++i) g[i] = static_cast<uint8_t>(i % 3 == 0 ? 0x89 : 0x50 + i);
  return g;
}

// Feeds `stream` cut at `cuts` and takes every picture out after each push.
std::vector<TPngTransportRecord> feed(IPngDemuxer& dmx, const Bytes& stream, const std::vector<size_t>& cuts) {
  std::vector<TPngTransportRecord> out;
  size_t from = 0;
  // One push may complete several pictures and have_png hands out one per call, hence the loop.
  auto push = [&](size_t to) {
    dmx.push_data(std::span<const uint8_t>(stream.data() + from, to - from));
    from = to;
    TPngTransportRecord t;
    while (dmx.have_png(t, true)) out.push_back(t);
  };
  for (size_t c : cuts) push(c);
  push(stream.size());
  return out;
}

void expect_pictures(const std::vector<TPngTransportRecord>& got, const std::vector<Bytes>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].index, static_cast<int32_t>(i + 1));
    EXPECT_EQ(got[i].data, want[i]) << "picture " << i + 1;
  }
}

TEST(PngDemuxerTest, ReadsTheHeaderOfThePicture) {
  const Bytes png = make_png(640, 360);
  // Width and height as the file stores them.
  ASSERT_EQ(Bytes(png.begin() + 16, png.begin() + 24), (Bytes{0, 0, 2, 0x80, 0, 0, 1, 0x68}));
  auto dmx = create_png_demuxer();
  EXPECT_TRUE(dmx->push_data(png));
  TPngTransportRecord t;
  ASSERT_TRUE(dmx->have_png(t, true));
  EXPECT_EQ(t.index, 1);
  EXPECT_EQ(t.width, 640u);
  EXPECT_EQ(t.height, 360u);
  EXPECT_EQ(t.bpp, 8);
  EXPECT_EQ(t.color, 6);
  EXPECT_EQ(t.compression, 0);
  EXPECT_EQ(t.filter, 0);
  EXPECT_EQ(t.interlace, 1);
  EXPECT_EQ(t.data, png);
  EXPECT_FALSE(dmx->have_png(t, true));
  EXPECT_EQ(t.width, 0u) << "nothing buffered: the record is cleared";
}

TEST(PngDemuxerTest, EverySplitOfTheStreamGivesTheSamePictures) {
  const Bytes a = make_png(320, 180, {30, 5}, 0x11);
  const Bytes b = make_png(2, 1, {}, 0x22);  // the smallest layout: no data chunk
  const Bytes c = make_png(7, 9, {60}, 0x89);
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> pictures;
  };
  // garbage(70) ends in 0x89 (index 69), right before the real signature's own 0x89, so the search
  // has to start again on the second one.
  const Case cases[] = {
      {"one picture", a, {a}},
      {"pictures back to back", cat({a, b, c}), {a, b, c}},
      {"garbage before, between and after", cat({garbage(70), a, garbage(3), b, garbage(50), c, garbage(9)}), {a, b, c}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    {
      SCOPED_TRACE("one chunk");
      auto dmx = create_png_demuxer();
      expect_pictures(feed(*dmx, cs.stream, {}), cs.pictures);
    }
    for (size_t cut = 1; cut < cs.stream.size(); ++cut) {
      SCOPED_TRACE("two chunks cut at " + std::to_string(cut));
      auto dmx = create_png_demuxer();
      expect_pictures(feed(*dmx, cs.stream, {cut}), cs.pictures);
    }
    {
      SCOPED_TRACE("byte by byte");
      std::vector<size_t> cuts;
      for (size_t i = 1; i < cs.stream.size(); ++i) cuts.push_back(i);
      auto dmx = create_png_demuxer();
      expect_pictures(feed(*dmx, cs.stream, cuts), cs.pictures);
    }
  }
}

// The file is 33 + 22 + 12 = 67 bytes. push_data reports a find from byte 46 on, while have_png
// stays false until byte 67 and yet fills in the header values in between.
TEST(PngDemuxerTest, HandsOutAPictureOnlyWhenItsClosingChunkIsWhole) {
  const Bytes png = make_png(4, 4, {10});
  auto dmx = create_png_demuxer();
  TPngTransportRecord t;
  for (size_t n = 1; n <= png.size(); ++n) {
    const bool found = dmx->push_data(std::span<const uint8_t>(&png[n - 1], 1));
    EXPECT_EQ(found, n > 45) << n << " bytes";
    EXPECT_EQ(dmx->have_png(t, true), n == png.size()) << n << " bytes";
    if (n > 45 && n < png.size()) {
      EXPECT_EQ(t.width, 4u) << "header values of an incomplete picture";
    }
  }
  EXPECT_EQ(t.index, 1);
  EXPECT_EQ(t.data, png);
}

// Each successful have_png raises the index, extracted or not: a is seen as 1, 2 and 3, so b comes
// out as 4.
TEST(PngDemuxerTest, WithoutExtractTheSamePictureComesAgain) {
  const Bytes a = make_png(3, 3, {5}, 1), b = make_png(5, 5, {5}, 2);
  auto dmx = create_png_demuxer();
  dmx->push_data(cat({a, b}));
  TPngTransportRecord t;
  ASSERT_TRUE(dmx->have_png(t, false));
  EXPECT_EQ(t.index, 1);
  EXPECT_EQ(t.data, a);
  ASSERT_TRUE(dmx->have_png(t, false));
  EXPECT_EQ(t.index, 2);
  EXPECT_EQ(t.data, a);
  ASSERT_TRUE(dmx->have_png(t, true));
  EXPECT_EQ(t.data, a);
  ASSERT_TRUE(dmx->have_png(t, true));
  EXPECT_EQ(t.index, 4);
  EXPECT_EQ(t.data, b);
  EXPECT_FALSE(dmx->have_png(t, true));
}

// A broken file is given up at once and the next good one comes out, whether
// the bytes arrive together or one by one.
TEST(PngDemuxerTest, BrokenFilesAreSkippedUpToTheNextSignature) {
  const Bytes good = make_png(16, 9, {40}, 0x33);
  // Replaces the top and bottom bytes of the length. 0x0100000D keeps 13 in the low byte, so a
  // check of that byte alone would accept it.
  auto with_header_length = [](uint32_t len) {
    Bytes b = make_png(8, 8);
    b[8] = static_cast<uint8_t>(len >> 24);
    b[11] = static_cast<uint8_t>(len);
    return b;
  };
  // The bad type comes with length 3000, below the 4096 limit, so the type alone has to condemn
  // the file. Waiting for 3000 bytes would swallow the 97-byte good picture.
  auto with_chunk = [](const char* type, uint32_t length_field, size_t data_size) {
    Bytes b = make_png(8, 8);
    b.resize(33);  // signature and header chunk
    put_chunk(b, type, Bytes(data_size, 0x89), length_field);
    return b;
  };
  // 19 of the 50 data bytes are present. Taken at its stated length, the chunk would run 35 bytes
  // into the good file, checksum included, so the good signature lies among bytes that look like
  // data and must still be found.
  auto truncated = [] {
    Bytes b = make_png(8, 8, {50});
    b.resize(60);  // cut inside its data chunk
    return b;
  };
  struct Case {
    const char* name;
    Bytes broken;
  };
  const Case cases[] = {
      {"header chunk not 13 bytes", with_header_length(14)},
      {"header length with high bits", with_header_length(0x0100000Du)},
      {"chunk type not letters", with_chunk("ID\x00T", 3000, 4)},
      {"chunk length beyond the PNG limit", with_chunk("IDAT", 0x80000000u, 4)},
      {"chunk length beyond the size limit", with_chunk("IDAT", 5000, 4)},
      {"closing chunk with data", with_chunk("IEND", 4, 4)},
      {"file cut short", truncated()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = cat({c.broken, good});
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(bytewise ? "byte by byte" : "one chunk");
      std::vector<size_t> cuts;
      if (bytewise)
        for (size_t i = 1; i < stream.size(); ++i) cuts.push_back(i);
      auto dmx = create_png_demuxer(4096);
      expect_pictures(feed(*dmx, stream, cuts), {good});
    }
  }
}

TEST(PngDemuxerTest, HoldsNoMoreThanTheFileItCollects) {
  const Bytes png = make_png(10, 10, {100});
  auto dmx = create_png_demuxer(4096);
  TPngTransportRecord t;
  // Garbage without a signature: only bytes that may still begin one are kept.
  const Bytes junk = garbage(32768);
  for (int i = 0; i < 64; ++i) {
    EXPECT_FALSE(dmx->push_data(junk));
    EXPECT_FALSE(dmx->have_png(t, true));
    EXPECT_LE(dmx->buffered(), 45u);
  }
  // A file that claims more than the limit is dropped without waiting for it.
  Bytes claims_much = make_png(10, 10);
  claims_much.resize(33);
  // PNG itself allows a length of 1 << 30, so it is the 4096 limit that rejects this one.
  put_chunk(claims_much, "IDAT", Bytes(100, 0), 1u << 30);
  for (int i = 0; i < 4; ++i) {
    dmx->push_data(claims_much);
    EXPECT_FALSE(dmx->have_png(t, true));
    EXPECT_LE(dmx->buffered(), 45u);
  }
  dmx->push_data(png);
  ASSERT_TRUE(dmx->have_png(t, true));
  EXPECT_EQ(t.data, png);
  EXPECT_EQ(dmx->buffered(), 0u);
}

// big is 33 + 2 * 3012 + 12 = 6069 bytes. Each data chunk fits into 4096 by itself, so the limit
// has to count the file as a whole.
TEST(PngDemuxerTest, AFileAboveTheSizeLimitIsGivenUp) {
  const Bytes big = make_png(100, 100, {3000, 3000}, 5);
  const Bytes small = make_png(1, 1, {10}, 6);
  auto limited = create_png_demuxer(4096);
  expect_pictures(feed(*limited, cat({big, small}), {}), {small});
  auto roomy = create_png_demuxer(8192);
  expect_pictures(feed(*roomy, cat({big, small}), {}), {big, small});
}

}  // namespace
}  // namespace zuv
