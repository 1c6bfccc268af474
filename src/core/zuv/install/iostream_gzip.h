// gzip streams over zlib.
//
// TGzipStream reads or writes a gzip file through zlib's gzip file functions
// on a close-on-exec descriptor of its own. TGZipBytestreamDecoder inflates
// one gzip member held in memory.
//
// The size a gzip file reports is its trailer's, the last member's size
// modulo 2^32: it is given only when the file is too small to expand beyond
// 4 GiB and the trailer is not smaller than the file; otherwise the size is
// unknown ($FFFFFFFF) and readers must read to the end.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/iostream_classes.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

enum EGZIPStrategy : uint8_t { gzs_default, gzs_filtered, gzs_huffman, gzs_rle, gzs_fixed, gzs_stored };

inline constexpr uint32_t kGzipSizeUnknown = 0xFFFFFFFFu;

class TGzipStream : public TZuvFileStream {
public:
  // read_access, fom_open_existing, 200 ms.
  static std::unique_ptr<TGzipStream> CreateReader(std::string_view path);
  // write_access, fom_create_always, 200 ms.
  static std::unique_ptr<TGzipStream> CreateWriter(std::string_view path);
  // Raises EStreamError for an access that cannot be given (see mode_string)
  // before the file is touched. A level of 0 is zlib's default.
  TGzipStream(std::string_view path, EFileAccess access, EFileOpenMode open_mode, uint8_t level = 0,
              EGZIPStrategy strategy = gzs_default, uint32_t io_timeout_ms = 200);
  // Closes (a write still pending is lost silently: call Close to learn of it).
  ~TGzipStream() override;

  // The zlib mode: "rb" to read; "wb" (create, truncate) or "ab" (open
  // existing or always: a new member is appended) to write; then the level's
  // digit and the strategy's letter ("wb9h"). Read and write together raise
  // "GZIP file stream can't be reading and writing at the same time.", other
  // accesses "GZIP file stream can't be opened with such access mode".
  static std::string mode_string(EFileAccess access, EFileOpenMode open_mode, uint8_t level,
                                 EGZIPStrategy strategy);

  // False when zlib reported a failure (its error in last_error()).
  bool Close() override;
  // A reader of the same file, at its start (also for a writer: a second
  // writer would cut or interleave the file).
  std::unique_ptr<TStream> Clone() override { return CreateReader(GetPath()); }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // From the start or the current position (forward in the uncompressed
  // data when reading); from the end is refused (-1).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The uncompressed size, or kGzipSizeUnknown (see above).
  int64_t GetSize() override { return Fsize; }
  void SetSize(int64_t) override {}

  bool is_open() const { return Fgz != nullptr; }
  // For a reader: reads what is left and says whether the file was gzip data
  // read whole, every member ended by a trailer whose CRC-32 and length match
  // what it held. A file that is no gzip data (which zlib would hand over as
  // it is), one cut short, one without its trailer and one whose trailer
  // does not match are not; its reason in `why`.
  bool read_whole(std::string& why);

private:
  void open_gzip(std::string_view mode);

  gzFile Fgz = nullptr;
  EGZIPStrategy Fstrategy;
  uint8_t Flevel;
  uint32_t Fsize = 0;
};

// One gzip member in memory.
class TGZipBytestreamDecoder {
public:
  explicit TGZipBytestreamDecoder(std::vector<uint8_t> member);
  ~TGZipBytestreamDecoder();
  TGZipBytestreamDecoder(const TGZipBytestreamDecoder&) = delete;
  TGZipBytestreamDecoder& operator=(const TGZipBytestreamDecoder&) = delete;

  // Reads the header and trailer and sets up the inflater; false for a member
  // that is too short, not gzip or has a field running past its end.
  bool parse_header();
  // Inflates into the whole buffer: the bytes produced so far in all, or 0
  // on failure (zlib's result in zlib_result()).
  uint32_t decode(std::vector<uint8_t>& output);
  [[noreturn]] void RaiseError(const std::string& message);

  uint32_t uncompressed_size() const { return Funcompressed_size; }
  uint32_t crc32() const { return Fcrc32; }
  uint8_t compression_method() const { return Fcompression_method; }
  uint8_t flags() const { return FFlags; }
  TDateTime mtime() const { return Fmtime; }
  const std::string& original_filename() const { return Foriginal_filename; }
  const std::string& comment() const { return Fcomment; }
  const std::vector<uint8_t>& extra_data() const { return Fextra_data; }
  int32_t zlib_result() const { return Fzerr; }

private:
  std::vector<uint8_t> FComp;
  uint8_t Fcompression_method = 0;
  uint8_t FFlags = 0;
  TDateTime Fmtime = 0;
  uint8_t Fextra_flags = 0;
  uint8_t fos = 0;
  std::string Foriginal_filename;
  std::string Fcomment;
  uint16_t FHcrc = 0;
  uint32_t Fcrc32 = 0;
  uint32_t Funcompressed_size = 0;
  std::vector<uint8_t> Fextra_data;
  z_stream Fzs{};
  bool Fset_up = false;
  int32_t Fzerr = Z_OK;
};

class EGzipError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

}  // namespace zuv
