/*
 * Decodes and encodes xz data with liblzma behind the stream interface. Both readers describe
 * their compressed source as a set of callbacks and hand it to one decoding object, which tracks
 * the position decoded so far and the position asked for. A seek records the wanted position, and
 * the next read closes the gap by decoding and discarding, after a restart from the start of the
 * source when the gap lies backward. The size comes from a separate walk over the indexes that
 * puts the source back where it was. The writer must be configured, then set up by init, then fed,
 * and its destructor emits the end of the xz stream.
 */
#include "core/zuv/install/iostream_lzma.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "core/text/format.h"
#include "core/process/os_sysinfo.h"
#include "core/zuv/install/libxz_utils.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

// One chunk of compressed bytes, for input and output alike. A raw read that returns less than
// this counts as the end of the source.
constexpr size_t kBufferSize = 32768;
// The smallest buffer used for discarding. A read of at least this many bytes discards into the
// caller's own buffer instead, which the wanted data then overwrites.
constexpr int64_t kSkipScratch = 65536;

}  // namespace

// The compressed bytes a decoder reads, at positions counted from their start.
struct TRawSource {
  // A result of zero or less ends the reading; a short positive one does not.
  std::function<int64_t(void* buffer, int64_t count)> read;
  std::function<int64_t(int64_t position)> seek;
  std::function<int64_t()> position;
  std::function<int64_t()> size;
  std::function<bool()> quiet;  // failures end quietly instead of raising
};

// The decoding state shared by both readers.
class TXZDecoding {
public:
  // The member initializers give strm its blank value before setup() runs, so the lzma_end at the
  // top of setup() has nothing to free the first time.
  explicit TXZDecoding(TRawSource source) : src(std::move(source)), in_buff(new uint8_t[kBufferSize]) { setup(); }
  ~TXZDecoding() { lzma_end(&strm); }

  // Serves for the first start and for each restart after a backward seek. The old decoder is
  // freed first, then the stream is blanked, which also forgets unread input. LZMA_CONCATENATED
  // makes liblzma go on into a following stream, and it then reports the end only once it is told
  // LZMA_FINISH. The action returns to LZMA_RUN because an earlier pass may have left it at
  // LZMA_FINISH.
  void setup() {
    lzma_end(&strm);
    strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, memlimit, LZMA_CONCATENATED) != LZMA_OK) {
      throw ELzmaError("lzma internal error");
    }
    action = LZMA_RUN;
  }

  // The value is applied to the running decoder and also kept, because setup() and compute_size()
  // create their decoders from memlimit.
  void set_memory_limit(uint64_t bytes) {
    memlimit = std::max<uint64_t>(bytes, 1);
    lzma_memlimit_set(&strm, memlimit);
  }

  // OK: true; end of stream: false; anything else raises (false when quiet).
  bool check(lzma_ret r, std::string_view step) {
    // Recorded before any return, so that lzma_last() still tells the cause when a quiet reader
    // just ends.
    flzma_last = r;
    if (r == LZMA_OK) return true;
    if (r == LZMA_STREAM_END) return false;
    if (src.quiet()) return false;
    throw ELzmaError(zuv::format("decoder: %s (%s)", step, lzma_ret_helper::text(r)));
  }

  // Reads up to a full buffer of compressed bytes; 0 at their end.
  size_t read_raw(uint8_t* buffer, size_t count) {
    size_t got = 0;
    // A source may deliver less than asked without being at its end, so the loop goes on until
    // nothing comes. decode() depends on this when it takes a short buffer for the end.
    while (got < count) {
      const int64_t n = src.read(buffer + got, static_cast<int64_t>(count - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

  // Decodes up to `count` bytes into `out`; the count produced.
  int64_t decode(uint8_t* out, int64_t count, std::string_view step) {
    strm.next_out = out;
    strm.avail_out = static_cast<size_t>(count);
    while (strm.avail_out > 0) {
      // Input left over from the previous call is used up first; strm keeps it between calls.
      if (strm.avail_in == 0 && action != LZMA_FINISH) {
        const size_t got = read_raw(in_buff.get(), kBufferSize);
        strm.next_in = in_buff.get();
        strm.avail_in = got;
        // A partly filled buffer is the last one. LZMA_FINISH tells liblzma that no further stream
        // follows, and without it a concatenated decoder would not report the end.
        if (got < kBufferSize) action = LZMA_FINISH;
      }
      const lzma_ret r = lzma_code(&strm, action);
      // The request is complete, so the code of this call is neither checked nor recorded.
      if (strm.avail_out == 0) break;
      if (!check(r, step)) break;
    }
    // What was asked for less the room left: 1000 bytes asked with 300 still free gives 700.
    const int64_t produced = count - static_cast<int64_t>(strm.avail_out);
    fposition += produced;
    // A known size grows when decoding gets past it; an unknown one (-1) stays unknown.
    if (fsize >= 0 && fsize < fposition) fsize = fposition;
    return produced;
  }

  int64_t read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (fskip_to != fposition) {
      // The decoder cannot step back. With 5000 bytes decoded and 2000 asked for, it restarts at
      // 0, discards 2000 bytes below and then serves the read.
      if (fskip_to < fposition) {
        setup();
        src.seek(0);
        strm.avail_in = 0;
        fposition = 0;
      }
      // Decode and discard up to the position asked for.
      uint8_t* scratch = static_cast<uint8_t*>(buffer);
      int64_t scratch_size = count;
      if (count < kSkipScratch) {
        if (!skip_buff) skip_buff.reset(new uint8_t[kSkipScratch]);
        scratch = skip_buff.get();
        scratch_size = kSkipScratch;
      }
      while (fposition < fskip_to) {
        // Nothing decoded means the data end before the wanted position. The read then gives 0 and
        // fskip_to stays where the caller put it.
        if (decode(scratch, std::min(scratch_size, fskip_to - fposition), "skip error") == 0) return 0;
      }
    }
    const int64_t n = decode(static_cast<uint8_t*>(buffer), count, "read error");
    // With both positions equal again, a following sequential read skips nothing, also after a
    // short read.
    fskip_to = fposition;
    return n;
  }

  // Touches no data for the first two origins. soCurrent counts from the recorded position, so two
  // seeks in a row add up, while soEnd needs size() and may walk the indexes. A negative target
  // gives -1 and leaves the position alone; one past the end is accepted, and the read there
  // returns 0.
  int64_t seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target = fskip_to + offset;
    if (origin == TSeekOrigin::soEnd) target = size() + offset;
    if (target < 0) return -1;
    fskip_to = target;
    return fskip_to;
  }

  // Raises (or, quietly, returns false) with a size step's message.
  bool size_failure(std::string_view step, lzma_ret code) {
    flzma_last = code;
    if (src.quiet()) return false;
    throw ELzmaError(zuv::format("decoder: %s (%s)", step, lzma_ret_helper::text(code)));
  }

  // The source position is restored on success and on an exception, because the next raw read of
  // decode() must continue where the last one stopped. A found size is cached. A quiet failure is
  // reported as 0 but not cached, so a later call tries again.
  int64_t size() {
    if (fsize >= 0) return fsize;
    const int64_t here = src.position();
    int64_t found = 0;
    try {
      found = compute_size();
    } catch (...) {
      src.seek(here);
      throw;
    }
    src.seek(here);
    if (found >= 0) fsize = found;
    return std::max<int64_t>(found, 0);
  }

  // The sum of the uncompressed sizes of every stream; -1 after a quiet failure.
  int64_t compute_size() {
    const int64_t file_size = src.size();
    uint8_t footer[LZMA_STREAM_HEADER_SIZE];
    if (file_size < LZMA_STREAM_HEADER_SIZE || src.seek(file_size - LZMA_STREAM_HEADER_SIZE) < 0 ||
        read_raw(footer, sizeof footer) != sizeof footer) {
      // size_failure either raises or returns false, so this expression and its like below give
      // -1.
      return size_failure("Unable to read the stream footer", LZMA_BUF_ERROR) ? 0 : -1;
    }
    lzma_stream_flags flags;
    const lzma_ret fr = lzma_stream_footer_decode(&flags, footer);
    if (fr != LZMA_OK) return size_failure("Corrupt stream footer", fr) ? 0 : -1;
    // The index lies between the stream header and the footer.
    if (flags.backward_size > static_cast<uint64_t>(file_size) - 2 * LZMA_STREAM_HEADER_SIZE) {
      return size_failure("Unable to read the stream index", LZMA_BUF_ERROR) ? 0 : -1;
    }
    // liblzma walks every stream (headers, indexes, footers, padding).
    lzma_stream info = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    // A second lzma_stream does the walk, which leaves the running decoder's state untouched. It
    // is told the file size so that it can ask for jumps to the indexes instead of being fed all
    // the data.
    lzma_ret r = lzma_file_info_decoder(&info, &index, memlimit, static_cast<uint64_t>(file_size));
    if (r != LZMA_OK) return size_failure("Corrupt stream index", r) ? 0 : -1;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBufferSize]);
    src.seek(0);
    for (;;) {
      if (info.avail_in == 0) {
        info.next_in = buffer.get();
        info.avail_in = read_raw(buffer.get(), kBufferSize);
        if (info.avail_in == 0) {
          lzma_end(&info);
          return size_failure("Unable to read the stream index", LZMA_BUF_ERROR) ? 0 : -1;
        }
      }
      r = lzma_code(&info, LZMA_RUN);
      if (r == LZMA_SEEK_NEEDED) {
        // The buffered bytes belong to the old place and must be dropped, or they would be taken
        // for the bytes at seek_pos.
        info.avail_in = 0;
        if (src.seek(static_cast<int64_t>(info.seek_pos)) < 0) {
          lzma_end(&info);
          return size_failure("Unable to read the stream index", LZMA_BUF_ERROR) ? 0 : -1;
        }
        continue;
      }
      if (r == LZMA_OK) continue;
      break;
    }
    lzma_end(&info);
    if (r != LZMA_STREAM_END) return size_failure("Corrupt stream index", r) ? 0 : -1;
    // The combined index covers all streams: two of 100 and 50 bytes give 150. The index belongs
    // to the caller once the walk has ended, so it is freed after the sum is read.
    const int64_t total = static_cast<int64_t>(lzma_index_uncompressed_size(index));
    lzma_index_end(index, nullptr);
    flzma_last = LZMA_OK;
    return total;
  }

  TRawSource src;
  lzma_stream strm = LZMA_STREAM_INIT;
  std::unique_ptr<uint8_t[]> in_buff;
  std::unique_ptr<uint8_t[]> skip_buff;
  lzma_action action = LZMA_RUN;
  // The uncompressed position the decoder has reached; fskip_to below is the one the next read
  // starts from. They differ just between a seek and the read that follows it, or after a read
  // that could not get that far.
  int64_t fposition = 0;
  int64_t fsize = -1;
  int64_t fskip_to = 0;
  lzma_ret flzma_last = LZMA_OK;
  uint64_t memlimit = kXZDefaultMemoryLimit;
};

// ---------------------------------------------------------------------------
// TXZFileReaderStream

std::unique_ptr<TXZFileReaderStream> TXZFileReaderStream::CreateReader(std::string_view path) {
  return std::make_unique<TXZFileReaderStream>(path);
}

TXZFileReaderStream::TXZFileReaderStream(std::string_view path)
    : TZuvFileStream(path, EFileAccess::read_access, EFileShareMode::share_allow_all, EFileOpenMode::fom_open_existing,
                     EFileFlagSet{}, 2000) {
  // The base's constructor opened the file through its own open_file.
  if (opened()) setup_decoder();
}

// Defined here because TXZDecoding is an incomplete type in the header, and the unique_ptr needs
// it complete to delete it.
TXZFileReaderStream::~TXZFileReaderStream() = default;

// The old decoder goes first, so a failed open leaves none. The fresh one starts with the default
// memory limit, and a limit set earlier has to be set again.
bool TXZFileReaderStream::open_file(std::string_view file_name) {
  Fdec.reset();
  if (!TZuvFileStream::open_file(file_name)) return false;
  setup_decoder();
  return true;
}

void TXZFileReaderStream::setup_decoder() {
  TRawSource src;
  // The base class is named explicitly in these callbacks to reach the compressed file. A plain
  // Read, Seek or GetSize would call the overrides below and come back into the decoder.
  src.read = [this](void* buffer, int64_t count) { return TZuvFileStream::Read(buffer, count); };
  src.seek = [this](int64_t position) { return TZuvFileStream::Seek(position, TSeekOrigin::soBeginning); };
  src.position = [this] { return TZuvFileStream::Seek(0, TSeekOrigin::soCurrent); };
  src.size = [this] { return TZuvFileStream::GetSize(); };
  src.quiet = [this] { return ignore_error(); };
  Fdec = std::make_unique<TXZDecoding>(std::move(src));
}

// Without a decoder, as after a failed open, a read gives 0 bytes, a seek -1 and the size 0.
int64_t TXZFileReaderStream::Read(void* buffer, int64_t count) { return Fdec ? Fdec->read(buffer, count) : 0; }

int64_t TXZFileReaderStream::Seek(int64_t offset, TSeekOrigin origin) {
  return Fdec ? Fdec->seek(offset, origin) : -1;
}

int64_t TXZFileReaderStream::GetSize() { return Fdec ? Fdec->size() : 0; }

void TXZFileReaderStream::set_memory_limit(uint64_t bytes) {
  if (Fdec) Fdec->set_memory_limit(bytes);
}

lzma_ret TXZFileReaderStream::lzma_last() const { return Fdec ? Fdec->flzma_last : LZMA_OK; }

// ---------------------------------------------------------------------------
// TXZStreamReader

TXZStreamReader::TXZStreamReader(TStream& source) : Fsrc(&source) { init(); }

// Fowned is declared before Fsrc and so is filled first, which lets Fsrc take its pointer from it.
// The other constructor borrows its source, which must outlive the reader.
TXZStreamReader::TXZStreamReader(std::unique_ptr<TStream> source) : Fowned(std::move(source)), Fsrc(Fowned.get()) {
  init();
}

TXZStreamReader::~TXZStreamReader() = default;

void TXZStreamReader::init() {
  // Positions are shifted so that the xz data start at 0. With a source standing at 100, seek(0)
  // goes to 100 and returns 0, and the size leaves out the first 100 bytes.
  const int64_t start = std::max<int64_t>(Fsrc->Position(), 0);
  TRawSource src;
  src.read = [this](void* buffer, int64_t count) { return Fsrc->Read(buffer, count); };
  src.seek = [this, start](int64_t position) {
    const int64_t r = Fsrc->Seek(start + position, TSeekOrigin::soBeginning);
    return r < 0 ? r : r - start;
  };
  src.position = [this, start] { return Fsrc->Position() - start; };
  src.size = [this, start] { return Fsrc->GetSize() - start; };
  src.quiet = [] { return false; };
  Fdec = std::make_unique<TXZDecoding>(std::move(src));
}

int64_t TXZStreamReader::Read(void* buffer, int64_t count) { return Fdec->read(buffer, count); }
int64_t TXZStreamReader::Seek(int64_t offset, TSeekOrigin origin) { return Fdec->seek(offset, origin); }
int64_t TXZStreamReader::GetSize() { return Fdec->size(); }
void TXZStreamReader::set_memory_limit(uint64_t bytes) { Fdec->set_memory_limit(bytes); }
lzma_ret TXZStreamReader::lzma_last() const { return Fdec->flzma_last; }

// ---------------------------------------------------------------------------
// TXZStreamWriter

TXZStreamWriter::TXZStreamWriter(TStream& destination) : fdst(&destination) { defaults(); }

TXZStreamWriter::TXZStreamWriter(std::unique_ptr<TStream> destination)
    : fowned(std::move(destination)), fdst(fowned.get()) {
  defaults();
}

void TXZStreamWriter::defaults() {
  fout_buff.reset(new uint8_t[kBufferSize]);
  foptions.flags = 0;
  // hardware_concurrency may return 0 when the number is unknown, and the encoder needs at least
  // one thread.
  foptions.threads = std::max(1u, std::thread::hardware_concurrency());
  foptions.block_size = 0;
  foptions.timeout = 0;
  foptions.preset = 6;
  foptions.filters = nullptr;
  foptions.check = LZMA_CHECK_CRC64;
}

TXZStreamWriter::~TXZStreamWriter() {
  if (fset_up) {
    try {
      lzma_ret r = LZMA_OK;
      // LZMA_OK means that more output is waiting, so the buffer is emptied and the call repeated.
      // LZMA_STREAM_END or an error ends the loop.
      while (r == LZMA_OK) {
        fstrm.next_in = nullptr;
        fstrm.avail_in = 0;
        fstrm.next_out = fout_buff.get();
        fstrm.avail_out = kBufferSize;
        r = lzma_code(&fstrm, LZMA_FINISH);
        write_out(kBufferSize - fstrm.avail_out);
      }
    } catch (...) {
      // A destructor never raises; the destination is left short.
      log_caught("TXZStreamWriter: the destructor's final flush");
    }
    lzma_end(&fstrm);
  }
}

void TXZStreamWriter::set_threads(uint32_t threads) {
  if (!fset_up) foptions.threads = std::max<uint32_t>(threads, 1);
}
void TXZStreamWriter::set_block_size(uint64_t bytes) {
  if (!fset_up) foptions.block_size = bytes;
}
void TXZStreamWriter::set_timeout(uint32_t ms) {
  if (!fset_up) foptions.timeout = ms;
}
void TXZStreamWriter::set_preset(uint32_t preset) {
  if (!fset_up) foptions.preset = preset;
}
void TXZStreamWriter::set_check(lzma_check check) {
  if (!fset_up) foptions.check = check;
}
void TXZStreamWriter::set_memory_budget(float budget) {
  if (!fset_up) fmem_limit = budget;
}

uint64_t TXZStreamWriter::memory_usage() const { return lzma_stream_encoder_mt_memusage(&foptions); }

// Fits the options to the budget, then creates the encoder. A refusal leaves fset_up false, so the
// setters still work and init can be called again.
bool TXZStreamWriter::init() {
  if (fset_up) return true;
  if (fmem_limit != 0) {
    double budget = fmem_limit;
    // A negative budget is a percentage: -25 on a machine with 8 GiB gives 2 GiB.
    if (budget < 0) budget = static_cast<double>(get_memory_status().TotalPhys) * -budget / 100.0;
    const auto limit = static_cast<uint64_t>(std::llround(budget));
    // Each round lowers one value or breaks, so the loop ends. 32 threads go to 12, 8, 6, 4, 2 and
    // 1. Then the block size gets an explicit starting value, since 0 could not be halved, and is
    // halved down to 131072.
    while (memory_usage() > limit) {
      uint32_t& t = foptions.threads;
      if (t >= 16) {
        t = 12;
      } else if (t >= 12) {
        t = 8;
      } else if (t >= 8) {
        t = 6;
      } else if (t >= 6) {
        t = 4;
      } else if (t >= 4) {
        t = 2;
      } else if (t >= 2) {
        t = 1;
      } else if (foptions.block_size == 0) {
        foptions.block_size = 536870912;
      } else if (foptions.block_size <= 131072) {
        break;  // the smallest blocks: set up above the budget
      } else {
        foptions.block_size /= 2;
      }
    }
  }
  flast_ret = lzma_stream_encoder_mt(&fstrm, &foptions);
  fset_up = flast_ret == LZMA_OK;
  return fset_up;
}

void TXZStreamWriter::write_out(size_t produced) {
  if (produced == 0) return;
  // A short write counts as a failure, since missing bytes would corrupt the xz stream.
  if (fdst->Write(fout_buff.get(), static_cast<int64_t>(produced)) != static_cast<int64_t>(produced)) {
    throw ELzmaError(zuv::format("encoder: %s (%s)", "can't write to dest stream", lzma_ret_helper::text(LZMA_BUF_ERROR)));
  }
}

// Returns when the encoder has taken all the input; compressed output may still be held back until
// later calls or the destructor.
void TXZStreamWriter::feed(const uint8_t* data, size_t count) {
  fstrm.next_in = data;
  fstrm.avail_in = count;
  while (fstrm.avail_in > 0) {
    fstrm.next_out = fout_buff.get();
    fstrm.avail_out = kBufferSize;
    const size_t before = fstrm.avail_in;
    flast_ret = lzma_code(&fstrm, LZMA_RUN);
    write_out(kBufferSize - fstrm.avail_out);
    // Counts the uncompressed bytes taken, not those written to the destination.
    fposition += static_cast<int64_t>(before - fstrm.avail_in);
    // LZMA_BUF_ERROR says that a call made no progress. It is tolerated, and the loop goes on with
    // an emptied output buffer.
    if (flast_ret != LZMA_OK && flast_ret != LZMA_STREAM_END && flast_ret != LZMA_BUF_ERROR) {
      throw ELzmaError(zuv::format("encoder: %s (%s)", "write error", lzma_ret_helper::text(flast_ret)));
    }
  }
}

int64_t TXZStreamWriter::Write(const void* buffer, int64_t count) {
  if (!fset_up) throw ELzmaError("encoder: write before init");
  if (fseek_to < fposition) throw ELzmaError("Can't seek reverse in compression stream writer");
  if (fseek_to > fposition) {
    static const uint8_t zeros[16384] = {};
    // The gap is fed in pieces: 40000 bytes go as 16384, 16384 and 7232.
    while (fposition < fseek_to) {
      feed(zeros, static_cast<size_t>(std::min<int64_t>(sizeof zeros, fseek_to - fposition)));
    }
  }
  // Taken after the gap, so that the result counts the caller's bytes without the zeros.
  const int64_t start = fposition;
  if (count > 0) feed(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
  fseek_to = fposition;
  return fposition - start;
}

// Just records the position. A backward seek is refused by the next Write, so going back and
// forward again between two writes does no harm. Origins other than soBeginning add to the
// recorded position.
int64_t TXZStreamWriter::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soBeginning) {
    fseek_to = offset;
  } else {
    fseek_to += offset;
  }
  return fseek_to;
}

}  // namespace zuv
