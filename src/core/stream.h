// The abstract byte stream of the library and the memory stream.
//
// Every stream of the library (memory, file, cached file, windows, clusters…)
// derives from TStream. The binary extensions (integers of both byte orders,
// varints, strings, length marks…) are members of TStream declared in
// utils_streams.h's section below the virtual core, so every stream has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"

namespace zuv {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class EStreamError : public EZuvException {
public:
  using EZuvException::EZuvException;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class TStream {
public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes; returns the count read (0 at the end), or a
  // negative value on failure with errno telling why.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes; returns the count written, or a negative value
  // on failure with errno telling why.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, or a negative value on failure.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  // The size in bytes; the default seeks to the end and back.
  virtual int64_t GetSize();
  // Changes the size; the default raises EStreamError (the stream cannot).
  virtual void SetSize(int64_t new_size);

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Transfer exactly `count` bytes or raise EReadError "Stream read error" /
  // EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies `count` bytes from `source` at its position; a count of 0 copies the
  // whole source from its start. Returns the count copied; raises on a short
  // transfer.
  int64_t CopyFrom(TStream& source, int64_t count);

protected:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  explicit TMemoryStream(std::string_view bytes) : data_(bytes.begin(), bytes.end()) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t new_size) override;

  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::string AsBytes() const { return std::string(data_.begin(), data_.end()); }
  void Clear();

private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace zuv
