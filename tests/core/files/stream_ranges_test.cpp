/*
 * Exercises inclusive ranges, runs of 2048-byte sectors, and the two streams built on them. One
 * stream lies over a source and masks zones of it: reads get a fill byte or a handler's data
 * there, and writes leave the zones untouched. The other strings fragments of a source together as
 * one continuous stream. Tests of reading compare the result with slices of the known source
 * content.
 */
#include "core/files/stream_ranges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/iostream_classes.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace {

using namespace zuv;
using zuv::testing::counting_bytes;

// Makes a single Read call, so a short read gives a shorter string; a failed read, reported as a
// negative count, gives an empty one.
std::string read_all(TStream& s, int64_t count) {
  std::string out(static_cast<size_t>(count), '\0');
  const int64_t got = s.Read(out.data(), count);
  out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return out;
}

// A memory stream whose reads fail from `bad_from` on.
class TFailingStream : public TMemoryStream {
public:
  TFailingStream(std::string bytes, int64_t bad_from) : TMemoryStream(bytes), bad_from_(bad_from) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t pos = Position();
    if (pos >= bad_from_) return -1;
    return TMemoryStream::Read(buffer, std::min(count, bad_from_ - pos));
  }

private:
  int64_t bad_from_;
};

// Both ends belong to a range, and an end below the start means empty. Magnet 5 bridges the five
// free positions 20 to 24, magnet 4 does not; magnet 0 needs a shared position, so 10..19 and
// 20..30 stay apart. A refused merge leaves the range as it was, and merging with an empty range
// yields the other one.
TEST(Ranges, Merge) {
  struct Case {
    TRange a, b;
    int64_t magnet;
    bool merged;
    TRange result;
  };
  const Case cases[] = {
      {{10, 19}, {25, 30}, 5, true, {10, 30}},
      {{10, 19}, {25, 30}, 4, false, {10, 19}},
      {{25, 30}, {10, 19}, 5, true, {10, 30}},
      {{10, 19}, {20, 30}, 0, false, {10, 19}},
      {{10, 19}, {20, 30}, 1, true, {10, 30}},
      {{10, 20}, {15, 30}, 0, true, {10, 30}},
      {{10, 40}, {15, 30}, 0, true, {10, 40}},
      {{15, 30}, {10, 40}, 0, true, {10, 40}},
      {{0, -1}, {7, 9}, 0, true, {7, 9}},
      {{7, 9}, {20, 10}, 0, true, {7, 9}},
  };
  for (const Case& c : cases) {
    TRange r = c.a;
    EXPECT_EQ(r.Merge(c.b, c.magnet), c.merged) << c.a.Start_Pos << ".." << c.b.Start_Pos << " m" << c.magnet;
    EXPECT_EQ(r, c.result);
  }
  const TRange r{10, 19};
  EXPECT_TRUE(r.Before(9));
  EXPECT_FALSE(r.Before(10));
  EXPECT_TRUE(r.After(20));
  EXPECT_TRUE(r.Inside(19));
  EXPECT_FALSE(r.Inside(20));
}

// Magnet 2 joins 0..5 and 8..9 over the free positions 6 and 7. Empty zones such as 100..90 are
// removed, and the result is the number of zones left.
TEST(Ranges, SortAndMerge) {
  TRange_Array zones = {{40, 50}, {0, 5}, {45, 60}, {8, 9}, {100, 90}};
  EXPECT_EQ(sort_and_merge_zones(zones, 2), 2u);
  EXPECT_EQ(zones, (TRange_Array{{0, 9}, {40, 60}}));
  TRange_Array lone_empty = {{5, 4}, {9, 1}};
  EXPECT_EQ(sort_and_merge_zones(lone_empty, 0), 0u);
}

// A fragment is given as first sector, sector count and byte size. a covers sectors 16 to 19 and b
// 18 to 27, so they share 18 and 19.
TEST(Fragments, OverlapAndExclude) {
  const Tfile_fragment a{16, 4, 4 * 2048};
  const Tfile_fragment b{18, 10, 10 * 2048};
  EXPECT_TRUE(a.IsOverlaping(b));
  EXPECT_FALSE(a.IsOverlaping(a));
  EXPECT_EQ(a.GetOverlapSize(b), 2u);
  TFragment_Array rest;
  ASSERT_TRUE(a.exclude(b, rest));
  EXPECT_EQ(rest, (TFragment_Array{{16, 2, 4096}}));

  // Cut from the middle: the parts before and after remain.
  ASSERT_TRUE((Tfile_fragment{10, 10, 0}.exclude(Tfile_fragment{13, 2, 0}, rest)));
  // The parts get sizes of count * 2048 although the cut fragment carries size 0, and the earlier
  // content of rest is replaced.
  EXPECT_EQ(rest, (TFragment_Array{{10, 3, 3 * 2048}, {15, 5, 5 * 2048}}));
  EXPECT_FALSE(a.exclude(Tfile_fragment{20, 5, 0}, rest)) << "adjacent runs share nothing";
  EXPECT_TRUE(rest.empty());

  const TFragment_Array list = {a, b, {100, 1, 2048}};
  // A list against itself gives false, even though a and b within it overlap.
  EXPECT_FALSE(IsOverlaping(list, list));
  EXPECT_TRUE(IsOverlaping(list, list[0])) << "the second element overlaps the first";
  EXPECT_FALSE(IsOverlaping(list, list[2]));
  const TFragment_Array other = {{17, 2, 0}, {99, 5, 0}};
  // Sectors 17 and 18 lie in a, 18 again in b, and 100 in the last element: sector 18 counts twice
  // because two elements hold it.
  EXPECT_EQ(GetOverlapSize(list, other), 2u + 1u + 1u);
  TFragment_Array overlaps;
  EXPECT_TRUE(GetOverlaping(list, other, overlaps));
  EXPECT_EQ(overlaps.size(), 3u);
}

TEST(SkippedZones, ReadHidesZones) {
  TMemoryStream source(counting_bytes(100));
  TSkipped_zones_Stream s(source, {{10, 19}});
  s.SetFillValue(0x1FF);
  const std::string got = read_all(s, 40);
  const std::string plain = counting_bytes(40);
  EXPECT_EQ(got, plain.substr(0, 10) + std::string(10, '\xFF') + plain.substr(20, 20));
  EXPECT_EQ(s.Position(), 40);

  // With a handler the zone's bytes come from it, with their source position.
  std::vector<std::pair<int64_t, int64_t>> asked;
  s.SetOnGetData([&](TSkipped_zones_Stream&, int64_t pos, void* buffer, int64_t size) {
    asked.emplace_back(pos, size);
    std::memset(buffer, 'z', static_cast<size_t>(size));
  });
  s.Seek(15, TSeekOrigin::soBeginning);
  EXPECT_EQ(read_all(s, 10), std::string(5, 'z') + plain.substr(20, 5));
  // Reading 15 to 24 crosses the zone's end, so the handler is asked once, for the 5 bytes from 15
  // to 19.
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{15, 5}}));
  s.Seek(95, TSeekOrigin::soBeginning);
  EXPECT_EQ(read_all(s, 10).size(), 5u) << "reads stop at the source's end";
}

TEST(SkippedZones, UnreadableSourceBytesAreFilled) {
  TFailingStream source(counting_bytes(100), 50);
  TSkipped_zones_Stream s(source, {});
  s.SetFillValue(0xEE);
  s.Seek(40, TSeekOrigin::soBeginning);
  // Bytes 40 to 49 are read. From 50 on the source fails, and those ten bytes become the fill
  // value while the position still advances by 20.
  EXPECT_EQ(read_all(s, 20), counting_bytes(50).substr(40) + std::string(10, '\xEE'));
  EXPECT_EQ(s.Position(), 60);
}

TEST(SkippedZones, WritesLeaveZonesAndEndAlone) {
  TMemoryStream source(std::string(30, '.'));
  TSkipped_zones_Stream s(source, {{5, 9}, {20, 24}});
  EXPECT_EQ(s.Write(std::string(30, 'w').data(), 40), 30);
  // The 30 returned above includes the ten zone bytes, which count as written but keep their dots.
  EXPECT_EQ(source.AsBytes(), "wwwww.....wwwwwwwwww.....wwwww");
  EXPECT_EQ(source.GetSize(), 30);
}

TEST(SkippedZones, ZonesInterface) {
  TMemoryStream source(counting_bytes(100));
  TSkipped_zones_Stream s(source, {});
  auto zones = s.ZonesInterface();
  zones->SetMagnetSize(3);
  zones->AddZone({10, 19});
  // Positions 20 to 22 are free, so magnet 3 joins 10..19 and 23..30 into one zone.
  const TRange more[] = {{23, 30}, {60, 61}};
  zones->AddZones(more, 2);
  EXPECT_EQ(zones->GetZoneCount(), 2);
  TRange zone;
  ASSERT_TRUE(zones->GetZone(0, zone));
  EXPECT_EQ(zone, (TRange{10, 30}));
  EXPECT_FALSE(zones->GetZone(2, zone));
  EXPECT_FALSE(zones->GetZone(-1, zone));
  TRange_Array copy;
  EXPECT_EQ(zones->CopyZones(1, 5, copy), 1);
  EXPECT_EQ(copy, (TRange_Array{{60, 61}}));
  // Clearing through the stream shows in the interface obtained earlier: both work on the same
  // zones.
  s.ClearZones();
  EXPECT_EQ(zones->GetZoneCount(), 0);
}

TEST(FragmentedStream, FragmentsLaidEndToEnd) {
  TMemoryStream source(counting_bytes(110 * 2048));
  const std::string src = source.AsBytes();
  TFragmented_stream s(source, {{100, 2, 4096}, {50, 1, 2048}}, 0);
  EXPECT_EQ(s.GetSize(), 6144);
  EXPECT_TRUE(read_all(s, 10000) == src.substr(204800, 4096) + src.substr(102400, 2048));
  EXPECT_EQ(s.Seek(4096, TSeekOrigin::soBeginning), 4096);
  EXPECT_EQ(read_all(s, 1), src.substr(102400, 1)) << "byte 4096 is source byte 102400";
  EXPECT_EQ(s.Seek(-10, TSeekOrigin::soEnd), 6134);
  EXPECT_EQ(read_all(s, 100).size(), 10u);
  EXPECT_EQ(s.Seek(50, TSeekOrigin::soEnd), 6144);

  // Source sector numbers count from src_lba.
  TFragmented_stream shifted(source, {{110, 1, 100}}, 10);
  // Sector 110 minus the base 10 is source sector 100, and the fragment's byte size of 100 ends
  // the read.
  EXPECT_EQ(read_all(shifted, 200), src.substr(100 * 2048, 100));
}

// The last fragment takes the difference: 7000 leaves it 7000 - 4096 = 2904 bytes, running on past
// its one sector, and 5000 leaves it 904. At 3000 the first fragment alone covers the size, so the
// second is removed and the first cut.
TEST(FragmentedStream, SetSizeChangesTheLastFragment) {
  TMemoryStream source(counting_bytes(110 * 2048));
  const std::string src = source.AsBytes();
  const TFragment_Array fragments = {{100, 2, 4096}, {50, 1, 2048}};

  TFragmented_stream grown(source, fragments, 0);
  grown.SetSize(7000);
  EXPECT_TRUE(read_all(grown, 8000) == src.substr(204800, 4096) + src.substr(102400, 2904));

  TFragmented_stream cut(source, fragments, 0);
  cut.SetSize(5000);
  EXPECT_TRUE(read_all(cut, 8000) == src.substr(204800, 4096) + src.substr(102400, 904));

  TFragmented_stream dropped(source, fragments, 0);
  dropped.SetSize(3000);
  EXPECT_EQ(dropped.Fragments().size(), 1u);
  EXPECT_TRUE(read_all(dropped, 8000) == src.substr(204800, 3000));
}

TEST(FragmentedStream, WorksOnACloneOfAFileStream) {
  zuv::testing::TempDir dir;
  const std::string path = dir / "image.bin";
  ASSERT_TRUE(zuv::testing::write_file(path, counting_bytes(4 * 2048)));
  auto file = TZuvFileStream::CreateToRead(path);
  ASSERT_TRUE(file->opened());
  // s keeps a position of its own: moving file to 0 afterwards does not change that s reads from
  // source byte 2 * 2048 = 4096.
  TFragmented_stream s(*file, {{2, 1, 2048}}, 0);
  file->Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(read_all(s, 4), counting_bytes(2 * 2048 + 4).substr(2 * 2048));
  EXPECT_EQ(file->Position(), 0) << "the clone moves, not the original";
}

}  // namespace
