// Small adapters between streams: a window on a part of another stream
// (TsubStream), a stream counted in 2048-byte sectors (TSectorStream), a
// shared wrapper that lets an observer see every byte read and written
// (TZuvIStream behind IStreamWrapper, observed through IStreamHook), and the
// stream that turns such a wrapper back into a TStream (THookedStream).
//
// Streams given by reference must outlive the adapter; streams given as
// std::unique_ptr are owned and freed with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/files/iostream_classes.h"
#include "core/files/stream.h"
#include "core/files/stream_ranges.h"

namespace zuv {

// A window of `size` bytes of a source from `start`. The window does not
// place the source before a transfer: nobody else may move the source while
// the window is in use.
class TsubStream : public TStream {
public:
  // The start is clamped to [0, source size]; the size to the bytes left
  // after it (a negative size takes all of them). The source is placed at
  // the start.
  TsubStream(TStream& source, int64_t start_pos, int64_t size);
  TsubStream(std::unique_ptr<TStream> source, int64_t start_pos, int64_t size);
  // A window of exactly `size` bytes from `start_pos`, whatever size the
  // source reports (a decompressing source may hold more than it reports);
  // reads end where the source ends. The source is placed at the start.
  static std::unique_ptr<TsubStream> Unclamped(TStream& source, int64_t start_pos, int64_t size);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  // The window's own size (the source keeps its size); the position is kept
  // within it.
  void SetSize(int64_t new_size) override;

  int64_t start_pos() const { return start_; }
  int64_t source_size() { return src_->GetSize(); }

private:
  explicit TsubStream(TStream& source) : src_(&source) {}
  void init(int64_t start_pos, int64_t size);

  std::unique_ptr<TStream> owned_;
  TStream* src_;
  int64_t start_ = 0;
  int64_t size_ = 0;
  int64_t cur_pos_ = 0;
};

// A source counted in sectors of 2048 bytes: sizes, positions, counts and
// results are sector counts.
class TSectorStream : public TStream {
public:
  explicit TSectorStream(TStream& source) : stream_(&source) {}
  explicit TSectorStream(std::unique_ptr<TStream> source) : owned_(std::move(source)), stream_(owned_.get()) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return stream_->GetSize() / kSectorSize; }
  void SetSize(int64_t new_size) override { stream_->SetSize(new_size * kSectorSize); }

private:
  std::unique_ptr<TStream> owned_;
  TStream* stream_;
};

class IStreamWrapper;

// Sees the bytes that pass through a wrapper.
class IStreamHook {
public:
  virtual ~IStreamHook() = default;
  // After every read: `count` bytes read from the stream offset `offset`.
  virtual void AfterRead(IStreamWrapper& sender, int64_t offset, const void* buffer, int64_t count) = 0;
  // Before every write: `count` bytes about to be written at `offset`.
  virtual void BeforeWrite(IStreamWrapper& sender, int64_t offset, const void* buffer, int64_t count) = 0;
};

class IStreamWrapper {
public:
  virtual ~IStreamWrapper() = default;
  // Keeps the hook, replacing an earlier one; returns 0.
  virtual int32_t RegisterHook(std::shared_ptr<IStreamHook> hook) = 0;
  virtual int64_t read(void* buffer, int64_t count) = 0;
  virtual int64_t write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void ReadBuffer(void* buffer, int64_t count) = 0;
  virtual void WriteBuffer(const void* buffer, int64_t count) = 0;
  // Copies `count` bytes from `source` (0 without a source); returns the
  // bytes copied. No hook is called.
  virtual int64_t CopyFrom(IStreamWrapper* source, int64_t count) = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize64(int64_t new_size) = 0;
  // A TStream for the wrapped data: with a hook, one whose transfers reach
  // the hook. Owned by the wrapper (valid until the next call or its end).
  virtual TStream* GetNativeStream() = 0;
};

// A TStream over a wrapper.
class THookedStream : public TStream {
public:
  explicit THookedStream(IStreamWrapper& source) : source_(source) {}

  int64_t Read(void* buffer, int64_t count) override { return source_.read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return source_.write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return source_.Seek(offset, origin); }
  int64_t GetSize() override { return source_.GetSize(); }
  void SetSize(int64_t new_size) override { source_.SetSize64(new_size); }

private:
  IStreamWrapper& source_;
};

// The wrapper of a TStream.
class TZuvIStream : public IStreamWrapper, public IFileName {
public:
  explicit TZuvIStream(TStream& stream) : stream_(&stream) {}
  explicit TZuvIStream(std::unique_ptr<TStream> stream) : owned_(std::move(stream)), stream_(owned_.get()) {}

  int32_t RegisterHook(std::shared_ptr<IStreamHook> hook) override;
  int64_t read(void* buffer, int64_t count) override;
  int64_t write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return stream_->Seek(offset, origin); }
  void ReadBuffer(void* buffer, int64_t count) override;
  void WriteBuffer(const void* buffer, int64_t count) override;
  int64_t CopyFrom(IStreamWrapper* source, int64_t count) override;
  int64_t GetPosition() override { return stream_->Position(); }
  void SetPosition(int64_t position) override { stream_->SetPosition(position); }
  int64_t GetSize() override { return stream_->GetSize(); }
  void SetSize64(int64_t new_size) override { stream_->SetSize(new_size); }
  TStream* GetNativeStream() override;

  // Those of the wrapped stream when it has a file name, else empty.
  std::string GetBaseDir() override;
  std::string GetPath() override;

  // The zones of a wrapped skipped-zones stream, else none.
  std::shared_ptr<IZones> Zones();
  std::shared_ptr<IStreamHook> Hook() const { return hook_; }

private:
  std::unique_ptr<TStream> owned_;
  TStream* stream_;
  std::shared_ptr<IStreamHook> hook_;
  std::unique_ptr<THookedStream> hooked_;
};

}  // namespace zuv
