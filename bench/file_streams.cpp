// Sequential reading and writing of a 256 MiB file through TZuvFileStream and
// TZUVCachedFileStream (with the 32678-byte block of the stream openers),
// against plain read(2)/write(2) loops with the same transfer size, in the
// same run. The file lives in a temporary folder (under $TMPDIR or /tmp) that
// is removed at the end.
//
// The ratio to read: the plain loop's time divided by the stream's time, for
// each transfer size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files/iostream_classes.h"

namespace {

using namespace zuv;

// Each round moves this many bytes: the Workspace built in main holds a file of this size, the
// readers must total exactly that, the writers stop once they reach it, and finish turns it into a
// rate. It has to stay a multiple of the 1 MiB block that the Workspace writes, or the last block
// would overshoot and the readers would report an error.
constexpr int64_t kFileSize = int64_t{256} << 20;
constexpr uint32_t kCachedBlock = 32678;

// The temporary folder with the file that the readers read.
class Workspace {
public:
  Workspace() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellora-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable characters, and the
    // folder's real name can be read from pattern only after the call.
    if (!::mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    read_file_ = folder_ + "/read.bin";
    write_file_ = folder_ + "/write.bin";
    std::vector<char> block(1 << 20);
    // The values step by 31 and wrap at 256; as 31 is odd, 256 bytes in a row hold each byte value
    // once. Index 9 gives 279, stored as 23.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    // A failed open is caught in the loop below: writing to descriptor -1 fails, and the process
    // aborts.
    const int fd = ::open(read_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size()))
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    ::close(fd);
  }
  ~Workspace() {
    std::error_code ignored;
    // This overload hands a file system error back in its argument instead of throwing it out of
    // the destructor.
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& read_file() const { return read_file_; }
  const std::string& write_file() const { return write_file_; }

private:
  std::string folder_, read_file_, write_file_;
};

// The benchmark functions receive only a State, so they reach the folder through this pointer. It
// is valid only while main runs the benchmarks.
Workspace* workspace = nullptr;

std::vector<char> make_buffer(int64_t size) { return std::vector<char>(static_cast<size_t>(size), 'w'); }

// Called after the timing loop, when the number of iterations is final: 3 rounds count as 768 MiB.
void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

// ---- Reading ------------------------------------------------------------------

void BM_Read_Plain(benchmark::State& state) {
  auto buffer = make_buffer(state.range(0));
  for (auto _ : state) {
    // The file is opened anew in each round, so reading starts at offset 0 and the opening is part
    // of the time, as it is for the streams.
    const int fd = ::open(workspace->read_file().c_str(), O_RDONLY | O_CLOEXEC);
    int64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += n;
    ::close(fd);
    // The loop above ends on 0 (end of file) and on -1 (error) alike; comparing the total tells
    // the two apart. Reads shorter than the buffer do no harm, since only their sum counts.
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  finish(state);
}

template <typename Stream>
void read_through(benchmark::State& state, Stream& s, std::vector<char>& buffer) {
  int64_t total = 0, n;
  while ((n = s.Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0) total += n;
  if (total != kFileSize) state.SkipWithError("short read");
  benchmark::DoNotOptimize(buffer.data());
}

void BM_Read_ZuvFileStream(benchmark::State& state) {
  auto buffer = make_buffer(state.range(0));
  for (auto _ : state) {
    auto s = TZuvFileStream::CreateToRead(workspace->read_file());
    read_through(state, *s, buffer);
  }
  finish(state);
}

void BM_Read_CachedFileStream(benchmark::State& state) {
  auto buffer = make_buffer(state.range(0));
  for (auto _ : state) {
    TZUVCachedFileStream s(workspace->read_file(), EFileAccess::read_access, EFileShareMode::share_allow_all,
                           EFileOpenMode::fom_open_existing, EFileFlagSet{}, kCachedBlock);
    read_through(state, s, buffer);
  }
  finish(state);
}

// ---- Writing ------------------------------------------------------------------

// Outside the timed part: the previous output is written back to the disk and
// removed, so that every writer starts from the same state (no truncation, no
// dirty pages of an earlier round to wait for).
void fresh_output(benchmark::State& state) {
  state.PauseTiming();
  const int fd = ::open(workspace->write_file().c_str(), O_WRONLY | O_CLOEXEC);
  // In the first round there is no file yet and, without O_CREAT, open fails; there is then
  // nothing to flush or remove.
  if (fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
    ::unlink(workspace->write_file().c_str());
  }
  state.ResumeTiming();
}

void BM_Write_Plain(benchmark::State& state) {
  auto buffer = make_buffer(state.range(0));
  for (auto _ : state) {
    fresh_output(state);
    const int fd = ::open(workspace->write_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int64_t done = 0; done < kFileSize;) {
      // After a partial write the next one starts again at the front of the buffer. That is fine
      // because the buffer holds a single repeated letter.
      const ssize_t n = ::write(fd, buffer.data(), buffer.size());
      if (n <= 0) {
        state.SkipWithError("write failed");
        break;
      }
      done += n;
    }
    ::close(fd);
  }
  finish(state);
}

template <typename Stream>
void write_through(benchmark::State& state, Stream& s, const std::vector<char>& buffer) {
  for (int64_t done = 0; done < kFileSize;) {
    const int64_t n = s.Write(buffer.data(), static_cast<int64_t>(buffer.size()));
    // Zero counts as a failure too, since done would not advance and the loop would never end.
    if (n <= 0) {
      state.SkipWithError("write failed");
      break;
    }
    done += n;
  }
}

void BM_Write_ZuvFileStream(benchmark::State& state) {
  const auto buffer = make_buffer(state.range(0));
  for (auto _ : state) {
    fresh_output(state);
    auto s = TZuvFileStream::CreateToWrite(workspace->write_file(), false, true);
    write_through(state, *s, buffer);
  }
  finish(state);
}

void BM_Write_CachedFileStream(benchmark::State& state) {
  const auto buffer = make_buffer(state.range(0));
  for (auto _ : state) {
    fresh_output(state);
    TZUVCachedFileStream s(workspace->write_file(), EFileAccess::rw_access, EFileShareMode::share_deny,
                           EFileOpenMode::fom_create_always, EFileFlagSet{}, kCachedBlock);
    write_through(state, s, buffer);
    // Closing by hand keeps this step inside the timed round, like the ::close of the plain loop.
    s.Close();
  }
  finish(state);
}

// Gives a benchmark its three transfer sizes, 4096, 65536 and 1048576 bytes, which arrive as
// state.range(0). Each divides kFileSize evenly, so full transfers end exactly on it: 65536, 4096
// or 256 of them. Both sides of a ratio need the same sizes, so the six benchmarks share this
// function.
void transfer_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {int64_t{4} << 10, int64_t{64} << 10, int64_t{1} << 20}) b->Arg(size);
  b->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Read_Plain)->Apply(transfer_sizes);
BENCHMARK(BM_Read_ZuvFileStream)->Apply(transfer_sizes);
BENCHMARK(BM_Read_CachedFileStream)->Apply(transfer_sizes);
BENCHMARK(BM_Write_Plain)->Apply(transfer_sizes);
BENCHMARK(BM_Write_ZuvFileStream)->Apply(transfer_sizes);
BENCHMARK(BM_Write_CachedFileStream)->Apply(transfer_sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Built only after the arguments are accepted, so a mistyped flag does not cost a 256 MiB file.
  // As a local of main it outlives the benchmarks, and its destructor removes the folder on
  // return.
  Workspace space;
  workspace = &space;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  workspace = nullptr;
  return 0;
}
