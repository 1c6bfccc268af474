// Byte ranges and disc fragments, and two streams built on them:
// TSkipped_zones_Stream hides byte ranges of a source behind generated data,
// TFragmented_stream presents scattered sector runs of a source as one
// contiguous stream. Sectors are 2048 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/files/stream.h"

namespace zuv {

inline constexpr int64_t kSectorSize = 2048;

// Byte positions, both inclusive; empty when End_Pos < Start_Pos.
struct TRange {
  int64_t Start_Pos = 0;
  int64_t End_Pos = -1;

  bool Before(int64_t pos) const { return pos < Start_Pos; }
  bool After(int64_t pos) const { return End_Pos < pos; }
  bool Inside(int64_t pos) const { return Start_Pos <= pos && pos <= End_Pos; }
  bool Empty() const { return End_Pos < Start_Pos; }
  // Joins `other` into this range when they overlap or, with a magnet size
  // above 0, when the gap between them is at most `magnet_size` bytes. An
  // empty range takes the other's bounds; an empty other changes nothing.
  // False when the ranges stay apart.
  bool Merge(const TRange& other, int64_t magnet_size);
  bool operator==(const TRange&) const = default;
};
using TRange_Array = std::vector<TRange>;
using PRange = TRange*;

// A run of the source (Org) and where the same bytes lie in the presented
// stream (Dst).
struct TRange_Shift {
  TRange Org;
  TRange Dst;
};
using TRange_Shift_Array = std::vector<TRange_Shift>;

struct Tfile_fragment;
using TFragment_Array = std::vector<Tfile_fragment>;

// A run of sectors; its end sector (LBA + alloc_len) is exclusive.
struct Tfile_fragment {
  uint32_t LBA = 0;
  uint32_t alloc_len = 0;
  int64_t Len = 0;  // bytes

  uint64_t end() const { return static_cast<uint64_t>(LBA) + alloc_len; }
  // Sets the end sector: alloc_len and Len (alloc_len × 2048) follow.
  void set_end(uint64_t end_sector);

  // False for this very record; else whether the two runs share a sector.
  bool IsOverlaping(const Tfile_fragment& other) const;
  // The shared sectors into `overlap`; false when there are none.
  bool GetOverlaping(const Tfile_fragment& other, Tfile_fragment& overlap) const;
  // The number of shared sectors.
  uint32_t GetOverlapSize(const Tfile_fragment& other) const;
  // The parts of this run that `other` does not cover (before it, then after
  // it) into `list` (cleared first); false when the two do not overlap.
  bool exclude(const Tfile_fragment& other, TFragment_Array& list) const;
  bool operator==(const Tfile_fragment&) const = default;
};

// Over arrays of fragments (records are told apart by address: an element
// never overlaps itself, and an array against itself gives false).
bool IsOverlaping(const TFragment_Array& fragments, const TFragment_Array& value);
bool IsOverlaping(const TFragment_Array& fragments, const Tfile_fragment& value);
// Every pairwise overlap appended to `overlap` (cleared first).
bool GetOverlaping(const TFragment_Array& fragments, const TFragment_Array& value, TFragment_Array& overlap);
uint32_t GetOverlapSize(const TFragment_Array& fragments, const TFragment_Array& value);
uint32_t GetOverlapSize(const TFragment_Array& fragments, const Tfile_fragment& value);

// Sorts by start and merges what Merge allows; returns the new count.
size_t sort_and_merge_zones(TRange_Array& zones, int64_t magnet_size);

// Edits the zones of a skipped-zones stream.
class IZones {
public:
  virtual ~IZones() = default;
  virtual int32_t GetMagnetSize() = 0;
  virtual void SetMagnetSize(int32_t magnet_size) = 0;
  virtual int32_t GetZoneCount() = 0;
  // False for an index outside 0 .. count - 1.
  virtual bool GetZone(int32_t index, TRange& zone) = 0;
  // Up to `count` zones from `first` into `zones`; returns how many.
  virtual int32_t CopyZones(int32_t first, int32_t count, TRange_Array& zones) = 0;
  virtual void AddZone(const TRange& zone) = 0;
  virtual void AddZones(const TRange* zones, int32_t count) = 0;
};

class TSkipped_zones_Stream;

// Called for skipped bytes: fill `size` bytes at `buffer` for the source
// position `data_pos`.
using TGetSkippedDataEvent =
    std::function<void(TSkipped_zones_Stream& sender, int64_t data_pos, void* buffer, int64_t size)>;

// The source's bytes, except inside the zones: there reads produce the fill
// byte (or what OnGetData gives) and writes leave the source unchanged. Size
// and position are the source's; writes never go past its end.
class TSkipped_zones_Stream : public TStream {
public:
  TSkipped_zones_Stream(TStream& source, const TRange_Array& skipped_zones);
  TSkipped_zones_Stream(std::unique_ptr<TStream> source, const TRange_Array& skipped_zones);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return source_->GetSize(); }
  void SetSize(int64_t new_size) override { source_->SetSize(new_size); }

  // The zones are kept sorted and merged with the magnet size.
  void AddZone(const TRange& zone);
  void AddZones(const TRange* zones, int32_t count);
  void ClearZones();
  const TRange_Array& Zones() const { return zones_; }
  // An IZones over this stream (which must outlive it).
  std::shared_ptr<IZones> ZonesInterface();

  TStream& Source_stream() { return *source_; }
  int32_t Zone_Count() const { return static_cast<int32_t>(zones_.size()); }
  uint32_t FillValue() const { return fill_value_; }
  void SetFillValue(uint32_t value) { fill_value_ = value; }
  void SetOnGetData(TGetSkippedDataEvent handler) { on_get_data_ = std::move(handler); }
  int32_t Magnet_size() const { return magnet_size_; }
  void SetMagnet_size(int32_t value) { magnet_size_ = value; }

private:
  // The next piece at `pos` of at most `wanted` bytes: its length and
  // whether it lies in a zone.
  int64_t next_piece(int64_t pos, int64_t wanted, bool& skipped);
  void produce(int64_t pos, uint8_t* buffer, int64_t size);
  // Goes through `count` bytes from the source's position piece by piece,
  // calling step(pos, piece, skipped, done) with `done` the bytes before the
  // piece; a step that returns a value ends the walk with it. Returns the
  // bytes gone through, or the source's failure when none were.
  template <class Step>
  int64_t walk_pieces(int64_t count, Step step);

  std::unique_ptr<TStream> owned_;
  TStream* source_;
  TRange_Array zones_;
  TGetSkippedDataEvent on_get_data_;
  uint32_t fill_value_ = 0;
  size_t cur_zone_ = 0;
  int32_t magnet_size_ = 0;
};

// Fragments of a source laid end to end. A source that can clone itself
// (IStreamClone) is cloned and the clone owned; otherwise the source is used
// as it is and must outlive the stream.
class TFragmented_stream : public TStream {
public:
  // Fragment i covers source bytes from (LBA - src_lba) × 2048 for Len bytes.
  TFragmented_stream(TStream& source, const TFragment_Array& fragments, uint32_t src_lba);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  // Grows or cuts the last fragment; fragments beyond a smaller size go.
  void SetSize(int64_t new_size) override;

  TStream& Source_stream() { return *source_; }
  const TRange_Shift_Array& Fragments() const { return fragments_; }

private:
  // Makes the fragment that holds the position current and places the source.
  bool find_fragment();
  template <class Transfer>
  int64_t transfer(int64_t count, Transfer&& step, bool is_read);

  std::unique_ptr<TStream> owned_;
  TStream* source_;
  TRange_Shift_Array fragments_;
  size_t current_ = SIZE_MAX;  // index of the current fragment
  int64_t pos_ = 0;
  int64_t size_ = 0;
};

}  // namespace zuv
