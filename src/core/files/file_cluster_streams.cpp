#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files/file_cluster.h"
#include "core/platform/errors.h"
#include "core/text/format.h"

namespace zuv {

// ---------------------------------------------------------------------------
// TFileClusterStream

TFileClusterStream::TFileClusterStream(TFileCluster& cluster)
    : TFileClusterStream(&cluster, nullptr, EOpening::first_member_rw) {}

TFileClusterStream::TFileClusterStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterStream(nullptr, std::move(cluster), EOpening::first_member_rw) {}

TFileClusterStream::TFileClusterStream(TFileCluster* cluster, std::unique_ptr<TFileCluster> owned, EOpening opening)
    : cluster_(owned ? owned.get() : cluster), owned_(std::move(owned)) {
  ZUV_ASSERT(cluster_ != nullptr, "a cluster stream needs a cluster");
  cluster_->stream_ = this;
  try {
    if (opening == EOpening::first_member_rw) {
      if (cluster_->Count() > 0) cluster_->Files(0).OpenReadWrite();
      size_ = cluster_->size();
      position_ = size_;
    } else {
      for (int32_t i = 0; i < cluster_->Count(); ++i) {
        TFileAtom& atom = cluster_->Files(i);
        if (!atom.OpenRead(cluster_->NoSizeCheck())) {
          throw EStreamError(zuv::format(
              "File \"%s\" has been modified or deleted, or you do not have sufficient rights to read it.",
              atom.FileNameOnly()));
        }
      }
      size_ = cluster_->size();
      position_ = 0;
    }
  } catch (...) {
    for (int32_t i = 0; i < cluster_->Count(); ++i) cluster_->Files(i).CloseStream();
    cluster_->stream_ = nullptr;
    throw;
  }
  current_ = 0;
}

TFileClusterStream::~TFileClusterStream() {
  for (int32_t i = 0; i < cluster_->Count(); ++i) cluster_->Files(i).CloseStream();
  if (cluster_->stream_ == this) cluster_->stream_ = nullptr;
}

void TFileClusterStream::SetCorrupted(bool value) {
  corrupted_ = value;
  if (value && on_untolerated_error_) on_untolerated_error_(*this);
}

TFileAtom* TFileClusterStream::CurrentFile() {
  if (current_ < 0 || current_ >= cluster_->Count()) return nullptr;
  return &cluster_->Files(current_);
}

void TFileClusterStream::place_member(TFileAtom& atom) {
  if (!atom.stream_) atom.OpenReadWrite();
  atom.stream_->Seek(position_ - atom.offset_, TSeekOrigin::soBeginning);
}

int32_t TFileClusterStream::start_members() {
  const int32_t members = cluster_->Count();
  if (members > 0) current_ = std::clamp(current_, 0, members - 1);
  return members;
}

bool TFileClusterStream::next_member(int32_t members) {
  if (current_ >= members - 1) return false;
  ++current_;
  return true;
}

int64_t TFileClusterStream::ClusterRead(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  const int32_t members = start_members();
  if (members == 0) return 0;
  // A member cut short of its room ends the stream: nothing is read past it.
  count = std::min(count, size_ - position_);
  while (count > 0) {
    TFileAtom& atom = cluster_->Files(current_);
    const int64_t n = std::min(atom.file_size_ + atom.offset_ - position_, count);
    if (n > 0) {
      place_member(atom);
      const int64_t got = atom.stream_->Read(out, n);
      if (got < 1) {
        if (errors_reported_ < UINT16_MAX) ++errors_reported_;
        if (errors_tolerated_ != 65535 && errors_tolerated_ < errors_reported_) SetCorrupted(true);
        return -1;
      }
      // Only what was read moves the position; a short read is continued.
      position_ += got;
      total += got;
      out += got;
      count -= got;
      if (got < n) continue;
    }
    if (count > 0 && !next_member(members)) break;
  }
  return total;
}

int64_t TFileClusterStream::Read(void* buffer, int64_t count) { return ClusterRead(buffer, count); }

int64_t TFileClusterStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  const int32_t members = start_members();
  if (members == 0) return 0;
  while (count > 0) {
    TFileAtom& atom = cluster_->Files(current_);
    int64_t n = count;
    if (atom.max_file_size_ > 0) n = std::min(atom.max_file_size_ + atom.offset_ - position_, count);
    if (n > 0) {
      place_member(atom);
      const int64_t written = atom.stream_->Write(in, n);
      if (written <= 0) return total > 0 ? total : written;
      position_ += written;
      const int64_t end = position_ - atom.offset_;
      if (end > atom.file_size_) {
        atom.file_size_ = end;
        // A member without a size limit pushes the members after it.
        if (atom.max_file_size_ < end) cluster_->relayout();
      }
      size_ = std::max(size_, atom.file_size_ + atom.offset_);
      total += written;
      in += written;
      count -= written;
      if (written < n) break;
    }
    if (count > 0 && !next_member(members)) break;
  }
  return total;
}

int64_t TFileClusterStream::ClusterSeek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) {
    if (offset == 0) return position_;
    target = position_ + offset;
  } else if (origin == TSeekOrigin::soEnd) {
    target = size_ + offset;
  }
  target = std::clamp<int64_t>(target, 0, size_);
  const int32_t members = cluster_->Count();
  for (int32_t i = 0; i < members; ++i) {
    TFileAtom& atom = cluster_->Files(i);
    const int64_t rel = target - atom.offset_;
    if (rel >= 0 && rel <= std::max(atom.max_file_size_, atom.file_size_)) {
      current_ = i;
      if (atom.stream_) atom.stream_->Seek(rel, TSeekOrigin::soBeginning);
      position_ = target;
      return position_;
    }
  }
  if (members == 0) {
    position_ = target;
    return position_;
  }
  current_ = members - 1;
  TFileAtom& last = cluster_->Files(current_);
  int64_t rel = target - last.offset_;
  if (last.max_file_size_ > 0) rel = std::min(last.max_file_size_, rel);
  if (last.stream_) last.stream_->Seek(rel, TSeekOrigin::soBeginning);
  position_ = last.offset_ + rel;
  return position_;
}

int64_t TFileClusterStream::Seek(int64_t offset, TSeekOrigin origin) { return ClusterSeek(offset, origin); }

// Sets the length of a member's file (cut or grown with zeros) by its open
// stream; the member then holds `length` bytes.
void TFileClusterStream::set_member_length(TFileAtom& atom, int64_t length) {
  const int fd = static_cast<int>(atom.stream_->Handle());
  if (!atom.stream_->opened() || ::ftruncate(fd, static_cast<off_t>(length)) != 0)
    throw EOSError("ftruncate", atom.stream_->opened() ? errno : EBADF, atom.GetPath());
  atom.file_size_ = length;
}

// Each member keeps its share of the new size, up to its room (a member
// without a size limit takes all that is left): its file is cut or grown to
// it. The position goes to the new end.
void TFileClusterStream::SetSize(int64_t new_size) {
  const int32_t members = cluster_->Count();
  if (members == 0) return;
  new_size = std::max<int64_t>(new_size, 0);
  for (int32_t i = 0; i < members; ++i) {
    TFileAtom& atom = cluster_->Files(i);
    const int64_t rest = new_size - atom.offset_;
    const int64_t room = atom.max_file_size_ > 0 ? std::min(atom.max_file_size_, rest) : rest;
    if (room < 1) {
      // An empty member stays as it is (a missing file is not created).
      if (!atom.stream_ && atom.file_size_ == 0) continue;
      const bool was_open = atom.stream_ != nullptr;
      if (!was_open) atom.OpenReadWrite();
      set_member_length(atom, 0);
      if (!was_open) atom.CloseStream();
    } else {
      if (!atom.stream_) atom.OpenReadWrite();
      set_member_length(atom, room);
    }
    // A member without a size limit moves the members after it.
    cluster_->relayout();
  }
  // min(new size, the last member's end): what the members now hold.
  size_ = cluster_->size();
  position_ = size_;
  ClusterSeek(position_, TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------
// TFileClusterRWStream

TFileClusterRWStream::TFileClusterRWStream(TFileCluster& cluster)
    : TFileClusterStream(&cluster, nullptr, EOpening::first_member_rw) {
  errors_tolerated_ = 0;
}

TFileClusterRWStream::TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterStream(nullptr, std::move(cluster), EOpening::first_member_rw) {
  errors_tolerated_ = 0;
}

// ---------------------------------------------------------------------------
// TFileClusterReadOnlyStream

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster& cluster, bool use_cache)
    : TFileClusterStream(&cluster, nullptr, EOpening::every_member_read) {
  init(use_cache);
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster, bool use_cache)
    : TFileClusterStream(nullptr, std::move(cluster), EOpening::every_member_read) {
  init(use_cache);
}

void TFileClusterReadOnlyStream::init(bool use_cache) {
  errors_tolerated_ = 0;
  if (use_cache) buffer_ = std::make_unique<uint8_t[]>(kCacheCapacity);
}

int64_t TFileClusterReadOnlyStream::Read(void* buffer, int64_t count) {
  if (!buffer_) return ClusterRead(buffer, count);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    const uint32_t avail = cache_size_ - cache_ptr_;
    if (avail > 0) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(avail, count));
      std::memcpy(out, buffer_.get() + cache_ptr_, n);
      cache_ptr_ += n;
      cached_position_ += n;
      out += n;
      total += n;
      count -= n;
      continue;
    }
    if (count >= kCacheCapacity) {
      ClusterSeek(cached_position_, TSeekOrigin::soBeginning);
      const int64_t got = ClusterRead(out, count);
      if (got <= 0) return total > 0 ? total : got;
      cached_position_ += got;
      cache_streampos_ = cached_position_;
      cache_size_ = cache_ptr_ = 0;
      return total + got;
    }
    cache_streampos_ = cached_position_;
    ClusterSeek(cached_position_, TSeekOrigin::soBeginning);
    const int64_t got = ClusterRead(buffer_.get(), kCacheCapacity);
    if (got <= 0) {
      cache_size_ = cache_ptr_ = 0;
      return total > 0 ? total : got;
    }
    cache_size_ = static_cast<uint32_t>(got);
    cache_ptr_ = 0;
  }
  return total;
}

int64_t TFileClusterReadOnlyStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!buffer_) return ClusterSeek(offset, origin);
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = cached_position_ + offset;
  if (origin == TSeekOrigin::soEnd) target = size_ + offset;
  target = std::clamp<int64_t>(target, 0, size_);
  const int64_t in_block = target - cache_streampos_;
  cache_ptr_ = in_block >= 0 && in_block <= cache_size_ ? static_cast<uint32_t>(in_block) : cache_size_;
  cached_position_ = target;
  return cached_position_;
}

// ---------------------------------------------------------------------------
// TFileClusterVoidStream

TFileClusterVoidStream::TFileClusterVoidStream(TFileCluster& cluster) : cluster_(&cluster) {
  cluster_->stream_ = this;
}

TFileClusterVoidStream::TFileClusterVoidStream(std::unique_ptr<TFileCluster> cluster)
    : cluster_(cluster.get()), owned_(std::move(cluster)) {
  if (cluster_) cluster_->stream_ = this;
}

TFileClusterVoidStream::~TFileClusterVoidStream() {
  if (cluster_ && cluster_->stream_ == this) cluster_->stream_ = nullptr;
}

int64_t TFileClusterVoidStream::Read(void*, int64_t count) {
  const int64_t n = std::min(size_ - position_, count);
  if (n <= 0) return 0;
  position_ += n;
  return n;
}

int64_t TFileClusterVoidStream::Write(const void*, int64_t count) {
  if (count <= 0) return 0;
  position_ += count;
  size_ = std::max(size_, position_);
  return count;
}

int64_t TFileClusterVoidStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target = position_ + offset;
  if (origin == TSeekOrigin::soEnd) target = size_ + offset;
  position_ = std::clamp<int64_t>(target, 0, size_);
  return position_;
}

}  // namespace zuv
