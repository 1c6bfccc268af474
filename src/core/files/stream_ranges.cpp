#include "core/files/stream_ranges.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/files/iostream_classes.h"

namespace zuv {

// ---------------------------------------------------------------------------
// TRange

bool TRange::Merge(const TRange& other, int64_t magnet_size) {
  if (Empty()) {
    *this = other;
    return true;
  }
  if (other.Empty()) return true;
  bool join = Inside(other.Start_Pos) || other.Inside(Start_Pos);
  if (!join && magnet_size > 0) {
    if (End_Pos < other.Start_Pos) {
      join = End_Pos + magnet_size + 1 >= other.Start_Pos;
    } else {
      join = other.End_Pos + magnet_size + 1 >= Start_Pos;
    }
  }
  if (!join) return false;
  Start_Pos = std::min(Start_Pos, other.Start_Pos);
  End_Pos = std::max(End_Pos, other.End_Pos);
  return true;
}

size_t sort_and_merge_zones(TRange_Array& zones, int64_t magnet_size) {
  if (zones.size() < 2) return zones.size();
  std::sort(zones.begin(), zones.end(),
            [](const TRange& a, const TRange& b) { return a.Start_Pos < b.Start_Pos; });
  TRange_Array merged;
  merged.reserve(zones.size());
  merged.push_back(zones.front());
  for (size_t i = 1; i < zones.size(); ++i) {
    if (!merged.back().Merge(zones[i], magnet_size)) merged.push_back(zones[i]);
  }
  if (merged.size() == 1 && merged.front().Empty()) merged.clear();
  zones = std::move(merged);
  return zones.size();
}

// ---------------------------------------------------------------------------
// Tfile_fragment

void Tfile_fragment::set_end(uint64_t end_sector) {
  alloc_len = end_sector > LBA ? static_cast<uint32_t>(end_sector - LBA) : 0;
  Len = static_cast<int64_t>(alloc_len) * kSectorSize;
}

bool Tfile_fragment::IsOverlaping(const Tfile_fragment& other) const {
  if (&other == this) return false;
  return std::max<uint64_t>(LBA, other.LBA) < std::min(end(), other.end());
}

bool Tfile_fragment::GetOverlaping(const Tfile_fragment& other, Tfile_fragment& overlap) const {
  const uint64_t s = std::max<uint64_t>(LBA, other.LBA);
  const uint64_t e = std::min(end(), other.end());
  if (s >= e) return false;
  overlap.LBA = static_cast<uint32_t>(s);
  overlap.alloc_len = static_cast<uint32_t>(e - s);
  overlap.Len = static_cast<int64_t>(e - s) * kSectorSize;
  return true;
}

uint32_t Tfile_fragment::GetOverlapSize(const Tfile_fragment& other) const {
  Tfile_fragment overlap;
  return GetOverlaping(other, overlap) ? overlap.alloc_len : 0;
}

bool Tfile_fragment::exclude(const Tfile_fragment& other, TFragment_Array& list) const {
  list.clear();
  Tfile_fragment overlap;
  if (!GetOverlaping(other, overlap)) return false;
  if (LBA < other.LBA) {
    Tfile_fragment before{LBA, 0, 0};
    before.set_end(other.LBA);
    list.push_back(before);
  }
  if (other.end() < end()) {
    Tfile_fragment after{static_cast<uint32_t>(other.end()), 0, 0};
    after.set_end(end());
    list.push_back(after);
  }
  return true;
}

bool IsOverlaping(const TFragment_Array& fragments, const TFragment_Array& value) {
  if (&fragments == &value) return false;
  for (const Tfile_fragment& a : fragments)
    for (const Tfile_fragment& b : value)
      if (a.IsOverlaping(b)) return true;
  return false;
}

bool IsOverlaping(const TFragment_Array& fragments, const Tfile_fragment& value) {
  for (const Tfile_fragment& a : fragments)
    if (a.IsOverlaping(value)) return true;
  return false;
}

bool GetOverlaping(const TFragment_Array& fragments, const TFragment_Array& value, TFragment_Array& overlap) {
  overlap.clear();
  for (const Tfile_fragment& a : fragments) {
    for (const Tfile_fragment& b : value) {
      Tfile_fragment o;
      if (&a != &b && a.GetOverlaping(b, o)) overlap.push_back(o);
    }
  }
  return !overlap.empty();
}

uint32_t GetOverlapSize(const TFragment_Array& fragments, const TFragment_Array& value) {
  uint32_t total = 0;
  for (const Tfile_fragment& a : fragments)
    for (const Tfile_fragment& b : value)
      if (&a != &b) total += a.GetOverlapSize(b);
  return total;
}

uint32_t GetOverlapSize(const TFragment_Array& fragments, const Tfile_fragment& value) {
  uint32_t total = 0;
  for (const Tfile_fragment& a : fragments)
    if (&a != &value) total += a.GetOverlapSize(value);
  return total;
}

// ---------------------------------------------------------------------------
// TSkipped_zones_Stream

namespace {

class TZones : public IZones {
public:
  explicit TZones(TSkipped_zones_Stream& stream) : stream_(stream) {}
  int32_t GetMagnetSize() override { return stream_.Magnet_size(); }
  void SetMagnetSize(int32_t magnet_size) override { stream_.SetMagnet_size(magnet_size); }
  int32_t GetZoneCount() override { return stream_.Zone_Count(); }
  bool GetZone(int32_t index, TRange& zone) override {
    if (index < 0 || index >= stream_.Zone_Count()) return false;
    zone = stream_.Zones()[static_cast<size_t>(index)];
    return true;
  }
  int32_t CopyZones(int32_t first, int32_t count, TRange_Array& zones) override {
    zones.clear();
    const int32_t total = stream_.Zone_Count();
    for (int32_t i = std::max(first, 0); i < total && static_cast<int32_t>(zones.size()) < count; ++i)
      zones.push_back(stream_.Zones()[static_cast<size_t>(i)]);
    return static_cast<int32_t>(zones.size());
  }
  void AddZone(const TRange& zone) override { stream_.AddZone(zone); }
  void AddZones(const TRange* zones, int32_t count) override { stream_.AddZones(zones, count); }

private:
  TSkipped_zones_Stream& stream_;
};

}  // namespace

TSkipped_zones_Stream::TSkipped_zones_Stream(TStream& source, const TRange_Array& skipped_zones)
    : source_(&source), zones_(skipped_zones) {
  sort_and_merge_zones(zones_, 0);
}

TSkipped_zones_Stream::TSkipped_zones_Stream(std::unique_ptr<TStream> source, const TRange_Array& skipped_zones)
    : owned_(std::move(source)), source_(owned_.get()), zones_(skipped_zones) {
  sort_and_merge_zones(zones_, 0);
}

std::shared_ptr<IZones> TSkipped_zones_Stream::ZonesInterface() { return std::make_shared<TZones>(*this); }

void TSkipped_zones_Stream::AddZone(const TRange& zone) { AddZones(&zone, 1); }

void TSkipped_zones_Stream::AddZones(const TRange* zones, int32_t count) {
  for (int32_t i = 0; i < count; ++i) zones_.push_back(zones[i]);
  sort_and_merge_zones(zones_, magnet_size_);
  cur_zone_ = 0;
}

void TSkipped_zones_Stream::ClearZones() {
  zones_.clear();
  cur_zone_ = 0;
}

int64_t TSkipped_zones_Stream::Seek(int64_t offset, TSeekOrigin origin) {
  cur_zone_ = 0;
  return source_->Seek(offset, origin);
}

int64_t TSkipped_zones_Stream::next_piece(int64_t pos, int64_t wanted, bool& skipped) {
  skipped = false;
  if (zones_.empty()) return wanted;
  if (cur_zone_ >= zones_.size() || (cur_zone_ > 0 && zones_[cur_zone_ - 1].End_Pos >= pos)) cur_zone_ = 0;
  while (cur_zone_ < zones_.size() && zones_[cur_zone_].After(pos)) ++cur_zone_;
  if (cur_zone_ >= zones_.size()) return wanted;
  const TRange& zone = zones_[cur_zone_];
  if (zone.Before(pos)) return std::min(wanted, zone.Start_Pos - pos);
  skipped = true;
  return std::min(wanted, zone.End_Pos - pos + 1);
}

void TSkipped_zones_Stream::produce(int64_t pos, uint8_t* buffer, int64_t size) {
  if (size <= 0) return;
  if (on_get_data_) {
    on_get_data_(*this, pos, buffer, size);
  } else {
    std::memset(buffer, static_cast<int>(fill_value_ & 0xFF), static_cast<size_t>(size));
  }
}

template <class Step>
int64_t TSkipped_zones_Stream::walk_pieces(int64_t count, Step step) {
  const int64_t size = source_->GetSize();
  int64_t total = 0;
  while (count > 0) {
    const int64_t pos = source_->Position();
    if (pos < 0) return total > 0 ? total : pos;
    const int64_t wanted = std::min(count, size - pos);
    if (wanted <= 0) break;
    bool skipped = false;
    const int64_t piece = next_piece(pos, wanted, skipped);
    if (piece <= 0) break;
    if (const std::optional<int64_t> result = step(pos, piece, skipped, total)) return *result;
    total += piece;
    count -= piece;
  }
  return total;
}

int64_t TSkipped_zones_Stream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  return walk_pieces(count, [&](int64_t pos, int64_t piece, bool skipped, int64_t done) -> std::optional<int64_t> {
    uint8_t* at = out + done;
    if (skipped) {
      produce(pos, at, piece);
      source_->Seek(piece, TSeekOrigin::soCurrent);
    } else {
      int64_t got = source_->Read(at, piece);
      if (got < 0) got = 0;
      if (got < piece) {
        // What the source could not deliver is made up like skipped bytes.
        produce(pos + got, at + got, piece - got);
        source_->Seek(pos + piece, TSeekOrigin::soBeginning);
      }
    }
    return std::nullopt;
  });
}

int64_t TSkipped_zones_Stream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  return walk_pieces(count, [&](int64_t, int64_t piece, bool skipped, int64_t done) -> std::optional<int64_t> {
    if (skipped) {
      source_->Seek(piece, TSeekOrigin::soCurrent);
      return std::nullopt;
    }
    const int64_t written = source_->Write(in + done, piece);
    if (written >= piece) return std::nullopt;
    return written > 0 ? done + written : (done > 0 ? done : written);
  });
}

// ---------------------------------------------------------------------------
// TFragmented_stream

TFragmented_stream::TFragmented_stream(TStream& source, const TFragment_Array& fragments, uint32_t src_lba)
    : source_(&source) {
  if (auto* cloneable = dynamic_cast<IStreamClone*>(&source)) {
    owned_ = cloneable->Clone();
    if (owned_) source_ = owned_.get();
  }
  for (const Tfile_fragment& f : fragments) {
    TRange_Shift shift;
    shift.Org.Start_Pos = (static_cast<int64_t>(f.LBA) - static_cast<int64_t>(src_lba)) * kSectorSize;
    shift.Org.End_Pos = shift.Org.Start_Pos + f.Len - 1;
    shift.Dst.Start_Pos = size_;
    shift.Dst.End_Pos = size_ + f.Len - 1;
    size_ += f.Len;
    fragments_.push_back(shift);
  }
}

bool TFragmented_stream::find_fragment() {
  current_ = SIZE_MAX;
  for (size_t i = 0; i < fragments_.size(); ++i) {
    const TRange_Shift& f = fragments_[i];
    if (f.Dst.Inside(pos_)) {
      current_ = i;
      source_->Seek(f.Org.Start_Pos + (pos_ - f.Dst.Start_Pos), TSeekOrigin::soBeginning);
      return true;
    }
  }
  return false;
}

int64_t TFragmented_stream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = pos_ + offset;
  if (origin == TSeekOrigin::soEnd) target = size_ + offset;
  pos_ = std::clamp<int64_t>(target, 0, size_);
  find_fragment();
  return pos_;
}

template <class Transfer>
int64_t TFragmented_stream::transfer(int64_t count, Transfer&& step, bool is_read) {
  int64_t total = 0;
  while (count > 0) {
    if (current_ >= fragments_.size() || !fragments_[current_].Dst.Inside(pos_)) {
      if (!find_fragment()) break;
    }
    const TRange_Shift& f = fragments_[current_];
    const int64_t n = std::min(f.Dst.End_Pos - pos_ + 1, count);
    const int64_t done = step(total, n);
    if (done < 0) return total > 0 ? total : done;
    pos_ += done;
    total += done;
    count -= done;
    if ((is_read && done == 0) || done < n) break;
  }
  return total;
}

int64_t TFragmented_stream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  return transfer(count, [&](int64_t at, int64_t n) { return source_->Read(out + at, n); }, true);
}

int64_t TFragmented_stream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  return transfer(count, [&](int64_t at, int64_t n) { return source_->Write(in + at, n); }, false);
}

void TFragmented_stream::SetSize(int64_t new_size) {
  if (new_size < 0) new_size = 0;
  if (new_size == size_ || fragments_.empty()) return;
  if (new_size > size_) {
    TRange_Shift& last = fragments_.back();
    last.Org.End_Pos += new_size - size_;
    last.Dst.End_Pos += new_size - size_;
  } else {
    while (!fragments_.empty() && fragments_.back().Dst.Start_Pos >= new_size) fragments_.pop_back();
    if (!fragments_.empty()) {
      TRange_Shift& last = fragments_.back();
      const int64_t cut = last.Dst.End_Pos - (new_size - 1);
      if (cut > 0) {
        last.Dst.End_Pos -= cut;
        last.Org.End_Pos -= cut;
      }
    }
  }
  size_ = new_size;
  current_ = SIZE_MAX;
  if (pos_ > size_) pos_ = size_;
}

}  // namespace zuv
