// xz streams over liblzma.
//
// TXZFileReaderStream decodes an ".xz" file and TXZStreamReader any source
// stream holding xz data; both let their reader seek in the uncompressed data
// (forward by decoding and discarding, backward by decoding again from the
// start) and learn the uncompressed size from the stream footers and indexes,
// never by decoding the data. Concatenated streams are read as one, and their
// size is the sum of theirs. TXZStreamWriter compresses into a destination
// with liblzma's multi-threaded encoder under a memory budget.
//
// Decoding runs under a memory limit (kXZDefaultMemoryLimit unless set), for
// the data and for the indexes alike, so a crafted header cannot make the
// decoder ask for more.
//
// Reader failures raise ELzmaError "decoder: <step> (<code text>)"; a
// TXZFileReaderStream set to ignore errors ends quietly with a short count.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/files/iostream_classes.h"
#include "core/files/stream.h"

namespace zuv {

class ELzmaError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

inline constexpr uint64_t kXZDefaultMemoryLimit = uint64_t{256} * 1024 * 1024;

class TXZDecoding;

// An ".xz" file read as its uncompressed data.
class TXZFileReaderStream : public TZuvFileStream {
public:
  // Opens the file read-only (shared with every other opener, existing files
  // only, 2000 ms I/O time-out) and sets up the decoder; a file that cannot
  // be opened leaves the stream not opened().
  static std::unique_ptr<TXZFileReaderStream> CreateReader(std::string_view path);
  explicit TXZFileReaderStream(std::string_view path);
  ~TXZFileReaderStream() override;

  // Reopens and sets up a fresh decoder.
  bool open_file(std::string_view file_name) override;
  // A second reader of the same file, at its start.
  std::unique_ptr<TStream> Clone() override { return CreateReader(GetPath()); }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  // Only records the position asked for; the next Read goes there.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The uncompressed size, from the footers and indexes.
  int64_t GetSize() override;
  void SetSize(int64_t) override {}

  // The decoder's memory limit in bytes, for the data and for the indexes.
  void set_memory_limit(uint64_t bytes);
  // The last liblzma result.
  lzma_ret lzma_last() const;

private:
  void setup_decoder();

  std::unique_ptr<TXZDecoding> Fdec;
};

// Any stream of xz data, from its position at creation on, read as its
// uncompressed data.
class TXZStreamReader : public TStream {
public:
  explicit TXZStreamReader(TStream& source);
  explicit TXZStreamReader(std::unique_ptr<TStream> source);
  ~TXZStreamReader() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t) override {}

  void set_memory_limit(uint64_t bytes);
  lzma_ret lzma_last() const;

private:
  void init();

  std::unique_ptr<TStream> Fowned;
  TStream* Fsrc;
  std::unique_ptr<TXZDecoding> Fdec;
};

// Compresses what is written into a destination stream. Configure, init,
// write, then destroy (which finishes the xz stream).
class TXZStreamWriter : public TStream {
public:
  // Threads: the processors of the machine; preset 6, CRC64, block size and
  // time-out 0 (liblzma's choice), no memory budget.
  explicit TXZStreamWriter(TStream& destination);
  explicit TXZStreamWriter(std::unique_ptr<TStream> destination);
  // Finishes the stream when the encoder was set up; failures are dropped.
  ~TXZStreamWriter() override;

  // Before init only; afterwards they change nothing.
  void set_threads(uint32_t threads);  // 0 counts as 1
  void set_block_size(uint64_t bytes);
  void set_timeout(uint32_t ms);
  void set_preset(uint32_t preset);
  void set_check(lzma_check check);
  // Bytes; a negative value is that percentage of physical memory; 0: none.
  void set_memory_budget(float budget);

  uint32_t threads() const { return foptions.threads; }
  uint64_t block_size() const { return foptions.block_size; }
  // liblzma's estimate of the encoder's memory with the current options.
  uint64_t memory_usage() const;

  // Fits the options into the memory budget (fewer threads, then smaller
  // blocks) and sets up the encoder; true when liblzma accepted it.
  bool init();
  lzma_ret last_result() const { return flast_ret; }

  int64_t Read(void*, int64_t) override { return 0; }
  // Accepts the bytes; raises ELzmaError "encoder: …" on failure, and
  // "Can't seek reverse in compression stream writer" after a backward seek.
  int64_t Write(const void* buffer, int64_t count) override;
  // Forward only: the gap is written as compressed zero bytes.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return fposition; }
  void SetSize(int64_t) override {}

private:
  void defaults();
  void write_out(size_t produced);
  void feed(const uint8_t* data, size_t count);

  std::unique_ptr<TStream> fowned;
  TStream* fdst;
  int64_t fposition = 0;
  int64_t fseek_to = 0;
  lzma_stream fstrm = LZMA_STREAM_INIT;
  bool fset_up = false;
  std::unique_ptr<uint8_t[]> fout_buff;
  lzma_ret flast_ret = LZMA_OK;
  lzma_mt foptions{};
  float fmem_limit = 0;
};

}  // namespace zuv
