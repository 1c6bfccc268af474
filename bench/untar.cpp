// Unpacking an engine pack: the "untar" path (the decompressing file stream
// chosen by the extension, then the tar reader extracting into a folder)
// against GNU tar, `tar -xJf` and `tar -xzf`, each into a fresh folder.
//
// The archive holds about 60 MB: large random and text files and a few
// thousand small ones, packed by `xz -6` and `gzip -6`. It is made once per
// run in a temporary folder, which is removed at the end.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/zuv/install/iostream_gzip.h"
#include "core/zuv/install/iostream_lzma.h"
#include "core/zuv/install/tarball.h"

extern char** environ;

namespace {

std::string g_root;

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string random_bytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string text_bytes(size_t size, int seed) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "frame " + std::to_string(line * 7 + seed) + " pts=" + std::to_string(line * 3003) + " size=" +
            std::to_string((line * 7919 + seed) % 65536) + "\n";
  }
  text.resize(size);
  return text;
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tree and its two archives, made once.
bool make_fixtures() {
  char pattern[] = "/tmp/pellora-bench-untar-XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  g_root = pattern;
  const std::string src = g_root + "/pack";
  std::filesystem::create_directories(src + "/bin");
  bool ok = write_file(src + "/bin/ffmpeg", random_bytes(16 << 20, 1)) &&
            write_file(src + "/bin/ffprobe", random_bytes(8 << 20, 2)) &&
            write_file(src + "/doc.txt", text_bytes(16 << 20, 3));
  // About 20 MB in 3000 small files over 30 folders.
  for (int i = 0; ok && i < 3000; ++i) {
    const std::string folder = src + "/share/part" + std::to_string(i % 30);
    std::filesystem::create_directories(folder);
    const size_t size = 1000 + static_cast<size_t>(i * 2654435761u % 12000);
    ok = write_file(folder + "/file" + std::to_string(i), i % 2 ? random_bytes(size, i) : text_bytes(size, i));
  }
  return ok && run({"sh", "-c", "cd '" + g_root + "' && tar -cf pack.tar pack && xz -6 -k pack.tar && gzip -6 -k pack.tar"}) == 0;
}

// A new empty folder for one extraction; the previous one is removed first.
std::string fresh_folder() {
  const std::string out = g_root + "/out";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  return out;
}

// The "untar" path: the stream by the archive's extension, then the reader.
int32_t untar(const std::string& archive, const std::string& folder) {
  std::unique_ptr<zuv::TStream> stream;
  if (archive.ends_with(".xz")) {
    auto xz = zuv::TXZFileReaderStream::CreateReader(archive);
    if (!xz->opened()) return -1;
    stream = std::move(xz);
  } else {
    auto gz = zuv::TGzipStream::CreateReader(archive);
    if (!gz->is_open()) return -1;
    stream = std::move(gz);
  }
  auto reader = zuv::new_tarball_reader();
  if (!reader->OpenFromStream(std::move(stream))) return -1;
  return reader->extract(folder, nullptr);
}

constexpr int32_t kFiles = 3003;

void BM_Untar(benchmark::State& state, const char* name) {
  const std::string archive = g_root + "/" + name;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = fresh_folder();
    state.ResumeTiming();
    if (untar(archive, out) != kFiles) state.SkipWithError("files missing");
  }
}

void BM_GnuTar(benchmark::State& state, const char* name, const char* options) {
  const std::string archive = g_root + "/" + name;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = fresh_folder();
    state.ResumeTiming();
    if (run({"tar", options, archive, "-C", out}) != 0) state.SkipWithError("tar failed");
  }
}

BENCHMARK_CAPTURE(BM_Untar, xz, "pack.tar.xz")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(BM_GnuTar, xJf, "pack.tar.xz", "-xJf")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(BM_Untar, gz, "pack.tar.gz")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(BM_GnuTar, xzf, "pack.tar.gz", "-xzf")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!make_fixtures()) {
    std::fprintf(stderr, "cannot make the archives\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_root);
  return 0;
}
