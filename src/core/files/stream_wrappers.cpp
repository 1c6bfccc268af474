/*
 * Adapters that pass each transfer on to one underlying stream and change what the caller sees of
 * it. The window shifts offsets by its start and limits counts to its size, the sector view
 * multiplies and divides by 2048, and the wrapper reports transfers to a hook. Positions live in
 * the underlying stream; the window also keeps its own copy, which stays right while nothing else
 * moves the source.
 */
#include "core/files/stream_wrappers.h"

#include <algorithm>
#include <vector>

namespace zuv {

// ---------------------------------------------------------------------------
// TsubStream

TsubStream::TsubStream(TStream& source, int64_t start_pos, int64_t size) : src_(&source) { init(start_pos, size); }

TsubStream::TsubStream(std::unique_ptr<TStream> source, int64_t start_pos, int64_t size)
    : owned_(std::move(source)), src_(owned_.get()) {
  init(start_pos, size);
}

// The private constructor skips init, so the source is not asked for its size. Negative arguments
// become 0 here, so a size of -1 gives an empty window, not the rest of the source.
std::unique_ptr<TsubStream> TsubStream::Unclamped(TStream& source, int64_t start_pos, int64_t size) {
  std::unique_ptr<TsubStream> window(new TsubStream(source));
  window->start_ = std::max<int64_t>(start_pos, 0);
  window->size_ = std::max<int64_t>(size, 0);
  source.Seek(window->start_, TSeekOrigin::soBeginning);
  return window;
}

void TsubStream::init(int64_t start_pos, int64_t size) {
  const int64_t source_size = std::max<int64_t>(src_->GetSize(), 0);
  // With a source of 100 bytes, start 90 and size 50 give start 90 and size 10; size -1 gives the
  // same 10.
  start_ = std::clamp<int64_t>(start_pos, 0, source_size);
  size_ = source_size - start_;
  if (size >= 0) size_ = std::min(size_, size);
  src_->Seek(start_, TSeekOrigin::soBeginning);
  cur_pos_ = 0;
}

int64_t TsubStream::Read(void* buffer, int64_t count) {
  // A full window leaves n at 0 and a failed transfer leaves cur_pos_ alone. Advancing by the
  // bytes really moved keeps it level with the source after a short read.
  const int64_t n = std::min(size_ - cur_pos_, count);
  if (n < 1) return 0;
  const int64_t done = src_->Read(buffer, n);
  if (done > 0) cur_pos_ += done;
  return done;
}

int64_t TsubStream::Write(const void* buffer, int64_t count) {
  const int64_t n = std::min(size_ - cur_pos_, count);
  if (n < 1) return 0;
  const int64_t done = src_->Write(buffer, n);
  if (done > 0) cur_pos_ += done;
  return done;
}

int64_t TsubStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  // A relative seek starts from the source's real position, not from cur_pos_. In a window of 50
  // bytes from 100, offset -10 from the end gives target 40 and places the source at 140.
  if (origin == TSeekOrigin::soCurrent) target = offset + (src_->Position() - start_);
  if (origin == TSeekOrigin::soEnd) target = offset + size_;
  target = std::clamp<int64_t>(target, 0, size_);
  const int64_t placed = src_->Seek(start_ + target, TSeekOrigin::soBeginning);
  if (placed < 0) return placed;
  cur_pos_ = placed - start_;
  return cur_pos_;
}

void TsubStream::SetSize(int64_t new_size) {
  size_ = std::max<int64_t>(new_size, 0);
  // Going through Seek pulls the source back together with cur_pos_.
  if (cur_pos_ > size_) Seek(size_, TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------
// TSectorStream

int64_t TSectorStream::Read(void* buffer, int64_t count) {
  const int64_t done = stream_->Read(buffer, count * kSectorSize);
  // Failures pass undivided: -1 / 2048 would be 0 and look like the end of the data. A partial
  // sector is not counted, so 5000 bytes give 2.
  return done < 0 ? done : done / kSectorSize;
}

int64_t TSectorStream::Write(const void* buffer, int64_t count) {
  const int64_t done = stream_->Write(buffer, count * kSectorSize);
  return done < 0 ? done : done / kSectorSize;
}

int64_t TSectorStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t placed = stream_->Seek(offset * kSectorSize, origin);
  return placed < 0 ? placed : placed / kSectorSize;
}

// ---------------------------------------------------------------------------
// TZuvIStream

int32_t TZuvIStream::RegisterHook(std::shared_ptr<IStreamHook> hook) {
  hook_ = std::move(hook);
  return 0;
}

int64_t TZuvIStream::read(void* buffer, int64_t count) {
  const int64_t done = stream_->Read(buffer, count);
  // The read has already moved the stream, so its start is the position less the bytes read. A
  // read of 0 bytes is reported too, a failed one is not.
  if (hook_ && done >= 0) hook_->AfterRead(*this, stream_->Position() - done, buffer, done);
  return done;
}

void TZuvIStream::ReadBuffer(void* buffer, int64_t count) {
  stream_->ReadBuffer(buffer, count);
  if (hook_) hook_->AfterRead(*this, stream_->Position() - count, buffer, count);
}

int64_t TZuvIStream::write(const void* buffer, int64_t count) {
  // The hook hears the requested count, although the write that follows may take fewer bytes.
  if (hook_) hook_->BeforeWrite(*this, stream_->Position(), buffer, count);
  return stream_->Write(buffer, count);
}

void TZuvIStream::WriteBuffer(const void* buffer, int64_t count) {
  if (hook_) hook_->BeforeWrite(*this, stream_->Position(), buffer, count);
  stream_->WriteBuffer(buffer, count);
}

int64_t TZuvIStream::CopyFrom(IStreamWrapper* source, int64_t count) {
  if (source == nullptr) return 0;
  // Data goes straight into stream_, so this wrapper's own hook does not see it. The block loop
  // below serves sources that offer no TStream.
  if (TStream* native = source->GetNativeStream()) return stream_->CopyFromNoProgress(*native, count, 1048576);
  constexpr int64_t kBlock = 32768;
  std::vector<uint8_t> block(kBlock);
  int64_t copied = 0;
  // A count of 0 or less copies until the source gives nothing more. A short write ends the copy,
  // since the rest of the block is already taken from the source.
  while (count <= 0 || copied < count) {
    const int64_t n = count <= 0 ? kBlock : std::min(kBlock, count - copied);
    const int64_t got = source->read(block.data(), n);
    if (got <= 0) break;
    const int64_t put = stream_->Write(block.data(), got);
    if (put <= 0) break;
    copied += put;
    if (put < got) break;
  }
  return copied;
}

TStream* TZuvIStream::GetNativeStream() {
  if (!hook_) return stream_;
  // THookedStream calls back into read and write, which is how its transfers reach the hook. A
  // pointer handed out before a hook was registered is the bare stream and bypasses it.
  hooked_ = std::make_unique<THookedStream>(*this);
  return hooked_.get();
}

std::string TZuvIStream::GetBaseDir() {
  auto* named = dynamic_cast<IFileName*>(stream_);
  return named ? named->GetBaseDir() : std::string();
}

std::string TZuvIStream::GetPath() {
  auto* named = dynamic_cast<IFileName*>(stream_);
  return named ? named->GetPath() : std::string();
}

std::shared_ptr<IZones> TZuvIStream::Zones() {
  auto* zoned = dynamic_cast<TSkipped_zones_Stream*>(stream_);
  return zoned ? zoned->ZonesInterface() : nullptr;
}

}  // namespace zuv
