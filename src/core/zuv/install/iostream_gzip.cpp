/*
 * Reads and writes gzip files through zlib, and inflates a single gzip member held in memory. A
 * file stream first lets its base open the path, then gives zlib a duplicate of that descriptor;
 * reads, writes and seeks go through the zlib handle and do nothing once it is gone. Failures are
 * left in last_error() rather than thrown, apart from an access mode that cannot be served. The
 * in-memory decoder parses the header once, then keeps one inflater whose state carries over from
 * each decode call to the next.
 */
#include "core/zuv/install/iostream_gzip.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"

namespace zuv {

namespace {

// Deflate expands its input at most 1032 times.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr unsigned kGzipBufferSize = 131072;

// The access the file is opened with, once the mode has been checked.
EFileAccess checked_access(EFileAccess access, EFileOpenMode open_mode, uint8_t level, EGZIPStrategy strategy) {
  (void)TGzipStream::mode_string(access, open_mode, level, strategy);
  return access;
}

}  // namespace

std::unique_ptr<TGzipStream> TGzipStream::CreateReader(std::string_view path) {
  return std::make_unique<TGzipStream>(path, EFileAccess::read_access, EFileOpenMode::fom_open_existing);
}

std::unique_ptr<TGzipStream> TGzipStream::CreateWriter(std::string_view path) {
  return std::make_unique<TGzipStream>(path, EFileAccess::write_access, EFileOpenMode::fom_create_always);
}

// checked_access runs while the base's arguments are being made, so a refused mode throws before
// fom_create_always can empty an existing file. A file that fails to open does not throw here:
// is_open() stays false.
TGzipStream::TGzipStream(std::string_view path, EFileAccess access, EFileOpenMode open_mode, uint8_t level,
                         EGZIPStrategy strategy, uint32_t io_timeout_ms)
    : TZuvFileStream(path, checked_access(access, open_mode, level, strategy), EFileShareMode::share_allow_all,
                     open_mode, EFileFlagSet{}, io_timeout_ms),
      Fstrategy(strategy),
      Flevel(level) {
  if (opened()) open_gzip(mode_string(access, open_mode, level, strategy));
}

TGzipStream::~TGzipStream() {
  if (Fgz) {
    gzclose(Fgz);
    Fgz = nullptr;
  }
}

std::string TGzipStream::mode_string(EFileAccess access, EFileOpenMode open_mode, uint8_t level,
                                     EGZIPStrategy strategy) {
  std::string mode;
  switch (access) {
    case EFileAccess::read_attr_access:
    case EFileAccess::read_access:
      mode = "rb";
      break;
    case EFileAccess::write_attr_access:
    case EFileAccess::write_access:
      // The descriptor is already open when zlib gets it, so this letter does not create or
      // truncate anything: "ab" makes zlib move to the end first, "wb" writes from the current
      // position.
      mode = open_mode == EFileOpenMode::fom_open_always || open_mode == EFileOpenMode::fom_open_existing ? "ab"
                                                                                                          : "wb";
      break;
    case EFileAccess::rw_attr_access:
    case EFileAccess::rw_access:
    case EFileAccess::all_access:
      throw EStreamError("GZIP file stream can't be reading and writing at the same time.");
    default:
      throw EStreamError("GZIP file stream can't be opened with such access mode");
  }
  if (level >= 1 && level <= 9) mode += static_cast<char>('0' + level);
  static constexpr const char* kStrategyLetters[] = {"", "f", "h", "R", "F", "T"};
  // The letters are indexed by the enum's value, so both must keep the same order. A level of 0 or
  // above 9 has added no digit: a writer with fom_open_always, level 0 and gzs_default gets plain
  // "ab".
  if (strategy <= gzs_stored) mode += kStrategyLetters[strategy];
  return mode;
}

void TGzipStream::open_gzip(std::string_view mode) {
  // The size from the trailer, when it can be trusted.
  Fsize = 0;
  // The trailer is read through a second stream, so this one's position stays at the start and a
  // write-only descriptor is no obstacle.
  std::unique_ptr<TStream> probe;
  if (TFile::ROStream(GetPath(), probe, ESharePolicy::SHARE_ACCEPT_WRITERS, false)) {
    const int64_t file_size = probe->GetSize();
    uint32_t trailer = 0;
    if (file_size >= 4 && probe->Seek(file_size - 4, TSeekOrigin::soBeginning) == file_size - 4 &&
        probe->read32_be(trailer)) {
      // From 4161791 bytes on, size times 1032 reaches 2^32 and the 32-bit length could have
      // wrapped. A trailer of 3 in a 23-byte file also gives unknown, as it is below the file
      // size.
      const bool may_wrap = static_cast<uint64_t>(file_size) * kMaxDeflateRatio >= (uint64_t{1} << 32);
      Fsize = may_wrap || trailer < file_size ? kGzipSizeUnknown : trailer;
    }
  }
  // gzclose closes the descriptor it was given, and the base closes its own; without the duplicate
  // the same number would be closed twice.
  const int gz_fd = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
  if (gz_fd < 0) {
    set_last_error(errno);
    TZuvFileStream::Close();
    return;
  }
  const std::string m(mode);
  Fgz = gzdopen(gz_fd, m.c_str());
  if (!Fgz) {
    set_last_error(errno ? errno : Z_MEM_ERROR);
    ::close(gz_fd);
    TZuvFileStream::Close();
    return;
  }
  // zlib takes a new buffer size only before the first read or write.
  gzbuffer(Fgz, kGzipBufferSize);
  int err = Z_OK;
  gzerror(Fgz, &err);
  set_last_error(err);
}

bool TGzipStream::Close() {
  bool ok = true;
  if (Fgz) {
    const int r = gzclose(Fgz);
    Fgz = nullptr;
    set_last_error(r);
    ok = r == Z_OK;
  }
  // The base is closed even after zlib failed, and only after gzclose has flushed the pending data
  // and trailer.
  return TZuvFileStream::Close() && ok;
}

int64_t TGzipStream::Read(void* buffer, int64_t count) {
  if (!Fgz || count <= 0) return 0;
  // zlib counts in int, so a call moves at most INT_MAX / 2 bytes; callers must loop on short
  // results.
  const int n = gzread(Fgz, buffer, static_cast<unsigned>(std::min<int64_t>(count, INT_MAX / 2)));
  if (n < 0) {
    int err = Z_OK;
    gzerror(Fgz, &err);
    set_last_error(err);
  }
  return n;
}

bool TGzipStream::read_whole(std::string& why) {
  why.clear();
  if (!Fgz) {
    why = "the gzip file is not open";
    return false;
  }
  std::vector<char> rest(kGzipBufferSize);
  int n = 0;
  while ((n = gzread(Fgz, rest.data(), static_cast<unsigned>(rest.size()))) > 0) {
  }
  int err = Z_OK;
  const char* text = gzerror(Fgz, &err);
  // Both tests are needed: for data cut short gzread can end with 0, as at a normal end, and only
  // gzerror tells.
  if (n < 0 || err != Z_OK) {
    // zlib tells a stream that ends before its trailer as a buffer error.
    why = err == Z_BUF_ERROR ? std::string("the gzip data end before their trailer")
                             : "the gzip data are damaged: " + std::string(text ? text : "");
    set_last_error(err != Z_OK ? err : Z_DATA_ERROR);
    return false;
  }
  // zlib copies a file without a gzip header through unchanged and without error, so such a file
  // passes the test above.
  if (gzdirect(Fgz) != 0) {
    why = "the file holds no gzip data";
    return false;
  }
  return true;
}

int64_t TGzipStream::Write(const void* buffer, int64_t count) {
  if (!Fgz || count <= 0) return 0;
  const int n = gzwrite(Fgz, buffer, static_cast<unsigned>(std::min<int64_t>(count, INT_MAX / 2)));
  if (n <= 0) {
    int err = Z_OK;
    gzerror(Fgz, &err);
    set_last_error(err);
  }
  return n;
}

int64_t TGzipStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!Fgz || origin == TSeekOrigin::soEnd) return -1;
  return gzseek(Fgz, static_cast<z_off_t>(offset), origin == TSeekOrigin::soBeginning ? SEEK_SET : SEEK_CUR);
}

// ---------------------------------------------------------------------------
// TGZipBytestreamDecoder

TGZipBytestreamDecoder::TGZipBytestreamDecoder(std::vector<uint8_t> member) : FComp(std::move(member)) {}

TGZipBytestreamDecoder::~TGZipBytestreamDecoder() {
  if (Fset_up) inflateEnd(&Fzs);
}

bool TGZipBytestreamDecoder::parse_header() {
  // Keeps a running inflater, since decode calls this each time. After Z_STREAM_END or a failure
  // the inflater is built anew and decoding starts over from the first byte.
  if (Fset_up && Fzerr == Z_OK) return true;
  const size_t size = FComp.size();
  // The fixed header takes 10 bytes and the trailer 8, so 18 is the least.
  if (size <= 17 || FComp[0] != 0x1F || FComp[1] != 0x8B) return false;
  auto le16 = [&](size_t at) { return static_cast<uint16_t>(FComp[at] | (FComp[at + 1] << 8)); };
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(FComp[at]) | (static_cast<uint32_t>(FComp[at + 1]) << 8) |
           (static_cast<uint32_t>(FComp[at + 2]) << 16) | (static_cast<uint32_t>(FComp[at + 3]) << 24);
  };
  Fcompression_method = FComp[2];
  FFlags = FComp[3];
  Fmtime = unix_time_to_datetime(le32(4), false);
  Fextra_flags = FComp[8];
  fos = FComp[9];
  // The optional fields follow in this fixed order, each moving pos on. With only the name flag
  // and "a.txt", the zero is at 15 and pos becomes 16.
  size_t pos = 10;
  if (FFlags & 4) {
    if (pos + 2 > size) return false;
    const size_t len = le16(pos);
    pos += 2;
    if (pos + len > size) return false;
    Fextra_data.assign(FComp.begin() + static_cast<ptrdiff_t>(pos), FComp.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  }
  auto zstring = [&](std::string& out) {
    const auto start = FComp.begin() + static_cast<ptrdiff_t>(pos);
    const auto nul = std::find(start, FComp.end(), uint8_t{0});
    if (nul == FComp.end()) return false;
    out.assign(start, nul);
    pos = static_cast<size_t>(nul - FComp.begin()) + 1;
    return true;
  };
  if ((FFlags & 8) && !zstring(Foriginal_filename)) return false;
  if ((FFlags & 16) && !zstring(Fcomment)) return false;
  if (FFlags & 2) {
    if (pos + 2 > size) return false;
    FHcrc = le16(pos);
    pos += 2;
  }
  if (size - std::min(pos, size) <= 7) return false;
  // The trailer is taken from the vector's last 8 bytes, so the member must end exactly where the
  // vector does.
  Fcrc32 = le32(size - 8);
  Funcompressed_size = le32(size - 4);
  if (Fset_up) inflateEnd(&Fzs);
  Fzs = z_stream{};
  Fzs.next_in = FComp.data();
  Fzs.avail_in = static_cast<uInt>(size);
  // 31 is the largest window (15) plus 16 for gzip wrapping only; zlib therefore parses the header
  // again itself, which is why next_in points at byte 0.
  Fzerr = inflateInit2(&Fzs, 31);
  Fset_up = Fzerr == Z_OK;
  return Fset_up;
}

uint32_t TGZipBytestreamDecoder::decode(std::vector<uint8_t>& output) {
  if (!parse_header()) {
    Fzerr = Z_DATA_ERROR;
    return 0;
  }
  Fzs.next_out = output.data();
  Fzs.avail_out = static_cast<uInt>(output.size());
  Fzerr = inflate(&Fzs, Z_NO_FLUSH);
  // total_out counts over all calls, while each call fills the buffer from its start. A 150-byte
  // member with a 100-byte buffer returns 100, then 150 with 50 new bytes. An empty member also
  // returns 0, but with Z_STREAM_END.
  return Fzerr == Z_OK || Fzerr == Z_STREAM_END ? static_cast<uint32_t>(Fzs.total_out) : 0;
}

void TGZipBytestreamDecoder::RaiseError(const std::string& message) { throw EGzipError(message); }

}  // namespace zuv
