/*
 * Runs the file downloader against a local HTTP and HTTPS test server. A test usually registers a
 * route, gives a fresh downloader the size and SHA-1 digest to expect, attaches a recorder, starts
 * the download and waits for its completion before it reads the outcome. It then compares the
 * downloader's state and texts, the files on disk and the requests the server saw. The states
 * checked are 0 before a start, 1 after a transfer that ran to its end, -1 after a failure and -2
 * after a cancel. File downloads gather their bytes under the target's name plus ".part" and take
 * the target's name at the end.
 */
#include "core/network/network_file_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/hash_algorithms.h"
#include "core/text/encodings.h"
#include "core/network/network_http_client.h"
#include "core/text/utils_bytestring.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using zuv::testing::closed_loopback_port;
using zuv::testing::counting_bytes;
using zuv::testing::file_bytes;
using zuv::testing::THttpTestRoute;
using zuv::testing::HttpServerTest;
using zuv::testing::THttpTestServer;
using zuv::testing::TempDir;
using zuv::testing::TSilentListener;

// Gives the digest in the form set_target_hash takes. Letter case does not matter there:
// JudgesStatusSizeAndDigest passes the text both as it comes from here and in upper case.
std::string sha1_hex(std::string_view bytes) {
  auto sha1 = TSha1::Create();
  sha1->Update(bytes);
  std::vector<uint8_t> digest;
  sha1->finalize(digest);
  return bytes_to_hex(digest);
}

// What the receivers of one downloader were told, in order.
class TRecorder {
public:
  // The receivers capture this, so the recorder has to live until the last notice of the download.
  // Tests declare it after the downloader, which destroys it first, and therefore wait for the
  // completion of a started download before they leave.
  explicit TRecorder(const std::shared_ptr<IFileDownloader>& d) {
    d->set_OnDownloadStartEvent([this](const std::shared_ptr<IFileDownloader>& s, int64_t length, bool& accept) {
      // The state is read inside the notice, so the text keeps what the downloader said at that
      // moment: 3 at a first start, 2 at a restart while the download runs.
      add("start " + std::to_string(length) + " state " + std::to_string(s->State()));
      // accept is the answer to the downloader; false here refuses the download after its size is
      // known.
      accept = accept_;
    });
    d->set_OnDownloadProgressEvent([this](const std::shared_ptr<IFileDownloader>& s, int64_t, int64_t received) {
      // Progress notices are not added to the events, since their number depends on how the bytes
      // arrive. Only the latest count and the first state are kept.
      std::lock_guard g(mutex_);
      last_received_ = received;
      if (progress_state_ == 99) progress_state_ = s->State();
      // Thrown while the mutex is held; the guard releases it as the stack unwinds, so later
      // notices and the getters can still lock it.
      if (raise_in_progress_) throw EZuvException("receiver broke");
    });
    d->set_OnDownloadEndEvent([this](const std::shared_ptr<IFileDownloader>&, bool success, int64_t,
                                     int64_t received, int32_t code, const std::string& text) {
      // Builds texts such as "end ok 200000 200 OK": the outcome, the bytes received, the status
      // code and the status text.
      add(std::string("end ") + (success ? "ok " : "failed ") + std::to_string(received) + " " +
          std::to_string(code) + " " + text);
    });
  }
  // The completion callback to pass to a download.
  TDownloadCompletionCB callback() {
    // Counts first and sets the event last, so a test woken by wait() already sees this completion
    // in completions().
    return [this](const std::shared_ptr<IFileDownloader>&, int64_t, int64_t, int32_t, const std::string&) {
      ++completions_;
      completed_.SetEvent();
    };
  }
  // Bounded at three minutes, so a download that never completes fails its test instead of hanging
  // the run.
  bool wait() { return completed_.WaitFor(180000) == TWaitResult::wrSignaled; }
  // Returns a copy made under the lock, because notices may still be added from another thread
  // while the caller compares.
  std::vector<std::string> events() {
    std::lock_guard g(mutex_);
    return events_;
  }
  int completions() const { return completions_.load(); }
  int64_t last_received() {
    std::lock_guard g(mutex_);
    return last_received_;
  }
  // The state at the first progress notice.
  int32_t progress_state() {
    std::lock_guard g(mutex_);
    return progress_state_;
  }
  void refuse_start() { accept_ = false; }
  void raise_in_progress() { raise_in_progress_ = true; }

private:
  void add(std::string event) {
    std::lock_guard g(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Stays -1 until a progress notice comes, which tells "no notice" from a notice of 0 bytes.
  int64_t last_received_ = -1;
  // 99 marks that no progress notice has come; it must stay a value that is no downloader state,
  // or the first state would be overwritten by later ones.
  int32_t progress_state_ = 99;
  std::atomic<int> completions_{0};
  TEvent completed_;
  // Atomic, as the test's thread sets it while the receivers may read it on another one.
  std::atomic<bool> accept_{true};
  std::atomic<bool> raise_in_progress_{false};
};

// The static helper uses server_, so the server is not tied to one test object. Routes are told
// apart by their paths, and several tests take a request count before a download and compare
// against it afterwards.
class FileDownloadTest : public HttpServerTest {
protected:

  // A file of `size` bytes served at `path`, ranges honoured.
  static std::string serve(const std::string& path, size_t size, int status = 200) {
    THttpTestRoute route;
    route.body = counting_bytes(size);
    route.ranges = true;
    route.status = status;
    server_->route(path, route);
    return route.body;
  }
  // Expects exactly this body, by digest and by size. Tests that want a failure override one of
  // the two or serve something else.
  static std::shared_ptr<IFileDownloader> downloader_for(const std::string& body) {
    auto d = new_file_downloader();
    d->set_target_hash(ascii_upper(sha1_hex(body)));
    d->set_target_size(static_cast<int64_t>(body.size()));
    return d;
  }

  // GoogleTest makes a new fixture object for each test, so files of one test are not found by the
  // next.
  TempDir dir_;
};

// Follows one download through its states: 0 when idle, 3 at the start notice, 2 at the first
// progress notice, 1 at the end.
TEST_F(FileDownloadTest, DownloadsIntoAMemoryStreamThroughItsStates) {
  const std::string body = serve("/mem.bin", 200000);
  auto d = downloader_for(body);
  TRecorder rec(d);
  EXPECT_EQ(d->State(), 0);
  EXPECT_EQ(d->WaitHandle(), 0xFFFFFFFFu);
  // With a null stream the downloader supplies its own, which the cast below expects to be a
  // TMemoryStream.
  ASSERT_TRUE(d->DownloadToStream(server_->https_url("/mem.bin"), nullptr, rec.callback()).ok());
  ASSERT_TRUE(rec.wait());
  // A wait of 0 only polls: the wait object has to be signaled already when the completion
  // callback has run.
  EXPECT_EQ(d->Waitobject().WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_TRUE(d->Success());
  EXPECT_EQ(d->State(), 1);
  EXPECT_EQ(d->StatusCode(), 200);
  EXPECT_EQ(rec.progress_state(), 2);
  EXPECT_EQ(rec.last_received(), 200000);
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"start 200000 state 3", "end ok 200000 200 OK"}));
  auto* memory = dynamic_cast<TMemoryStream*>(d->Stream());
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->AsBytes(), body);
  // The downloader is dropped before the count is read, so a second completion sent while it goes
  // away would be noticed.
  d.reset();
  EXPECT_EQ(rec.completions(), 1);
}

TEST_F(FileDownloadTest, JudgesStatusSizeAndDigest) {
  const std::string body = serve("/judge.bin", 5000);
  serve("/partial.bin", 5000, 206);
  serve("/missing.bin", 5000, 404);
  struct Case {
    std::string path;
    int64_t size;
    std::string hash;
    bool success;
    int32_t state;
  };
  const std::string hash = sha1_hex(body);
  // A size of 0 turns the size check off: the second case takes 5000 bytes without complaint. A
  // 206 counts as a success like a 200. A 404 with a matching digest still ends in state 1 but
  // without success, whereas a wrong size (4999 against 5000) or a wrong digest ends in state -1.
  const Case cases[] = {
      {"/judge.bin", 5000, ascii_upper(hash), true, 1},
      {"/judge.bin", 0, hash, true, 1},
      {"/partial.bin", 5000, hash, true, 1},
      {"/missing.bin", 0, hash, false, 1},
      {"/judge.bin", 4999, hash, false, -1},
      {"/judge.bin", 5000, sha1_hex("other"), false, -1},
  };
  // Each case gets a new downloader, so no state or result carries over from the case before.
  for (const Case& c : cases) {
    auto d = new_file_downloader();
    d->set_target_size(c.size);
    d->set_target_hash(c.hash);
    TRecorder rec(d);
    ASSERT_TRUE(d->DownloadToStream(server_->http_url(c.path), nullptr, rec.callback()).ok()) << c.path;
    ASSERT_TRUE(rec.wait());
    EXPECT_EQ(d->Success(), c.success) << c.path << " " << c.size;
    EXPECT_EQ(d->State(), c.state) << c.path << " " << c.size;
  }
}

// A missing digest is an error found before the network is used: there is no request, not even a
// HEAD, and neither a target nor a partial file.
TEST_F(FileDownloadTest, WithoutAnExpectedDigestNothingIsFetched) {
  serve("/nohash.bin", 3000);
  auto d = new_file_downloader();
  TRecorder rec(d);
  const std::string target = dir_ / "nohash.bin";
  EXPECT_FALSE(d->DownloadToFile(server_->https_url("/nohash.bin"), target, rec.callback()).ok());
  // The completion comes although the start itself returned a failure, so callers that wait for it
  // are not left waiting.
  ASSERT_TRUE(rec.wait());
  EXPECT_FALSE(d->Success());
  EXPECT_EQ(d->State(), -1);
  EXPECT_TRUE(server_->requests("/nohash.bin").empty());
  // file_bytes answers "<missing>" where there is no file, which tells an absent file from an
  // empty one.
  EXPECT_EQ(file_bytes(target), "<missing>");
  EXPECT_EQ(file_bytes(target + ".part"), "<missing>");
  d.reset();
  EXPECT_EQ(rec.completions(), 1);
}

TEST_F(FileDownloadTest, ASuccessReplacesTheTargetAndAFailureLeavesBothFiles) {
  const std::string body = serve("/file.bin", 50000);
  const std::string target = dir_ / "file.bin";
  dir_.write("file.bin", "old target");

  auto good = downloader_for(body);
  TRecorder rec(good);
  ASSERT_TRUE(good->DownloadToFile(server_->https_url("/file.bin"), target, rec.callback()).ok());
  ASSERT_TRUE(rec.wait());
  EXPECT_TRUE(good->Success());
  EXPECT_EQ(file_bytes(target), body);
  EXPECT_EQ(file_bytes(target + ".part"), "<missing>");

  // The first download has replaced the target, so its old content is put back for the failing one
  // to leave alone.
  dir_.write("file.bin", "old target");
  auto bad = downloader_for(body);
  // The size still fits and only the digest is wrong, so the failure is found after the whole body
  // has arrived.
  bad->set_target_hash(sha1_hex("another file"));
  TRecorder failed(bad);
  ASSERT_TRUE(bad->DownloadToFile(server_->https_url("/file.bin"), target, failed.callback()).ok());
  ASSERT_TRUE(failed.wait());
  EXPECT_FALSE(bad->Success());
  EXPECT_EQ(file_bytes(target), "old target");
  // The partial file keeps the complete body that failed its digest, and the target was never
  // touched.
  EXPECT_EQ(file_bytes(target + ".part"), body);
}

// A download stops as soon as it would bring more than its expected size,
// whether the answer announces its length or not: it fails as a failed size
// check that says why, and its partial file holds no more than that size.
TEST_F(FileDownloadTest, ADownloadStopsAtItsExpectedSize) {
  constexpr int64_t kExpected = 100000;
  THttpTestRoute route;
  // One copy is exactly the expected size; sent ten times it makes an answer of 1000000 bytes.
  route.body = counting_bytes(static_cast<size_t>(kExpected));
  route.repeat = 10;
  server_->route("/ten.bin", route);
  // Without an announced length the excess shows only while the bytes are counted, not from the
  // headers.
  route.no_length = true;
  server_->route("/open.bin", route);
  for (const char* path : {"/ten.bin", "/open.bin"}) {
    SCOPED_TRACE(path);
    const std::string target = dir_ / (std::string(path + 1) + ".out");
    // The expected digest is that of the first copy. A downloader that merely cut the answer at
    // 100000 bytes would pass the digest check, so the length itself has to fail the download.
    auto d = downloader_for(route.body);
    TRecorder rec(d);
    ASSERT_TRUE(d->DownloadToFile(server_->http_url(path), target, rec.callback()).ok());
    ASSERT_TRUE(rec.wait());
    EXPECT_FALSE(d->Success());
    EXPECT_EQ(d->State(), -1);
    EXPECT_EQ(d->StatusText(), "The body is longer than 100000 bytes");
    EXPECT_EQ(file_bytes(target), "<missing>");
    std::error_code ec;
    // If the partial file were missing, file_size would return its error value, which becomes -1
    // in the cast and passes this comparison. The check of ec below is what demands that the file
    // exists.
    EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(target + ".part", ec)), kExpected);
    EXPECT_FALSE(ec) << ec.message();
  }
}

// A download into a place that cannot be written says why: a partial file
// that cannot be made stops it before any request (as another user would be
// stopped by a folder only its owner may write), a target that cannot take
// the finished file fails it with the rename's reason.
TEST_F(FileDownloadTest, AFileThatCannotBeWrittenSaysWhy) {
  const std::string body = serve("/why.bin", 5000);
  // A path that continues below this plain file cannot be opened and gives ENOTDIR, for root too.
  const std::string plain = dir_.write("plain", "a file where a folder should be");
  std::filesystem::create_directories(dir_ / "busy/inside");  // a folder at the target's name
  struct Case {
    const char* name;
    std::string target;
    std::string start_reason;  // empty: starts
    std::string end_reason;
  };
  // The folder lies at the target's name only. "busy.part" beside it can be written, so this case
  // fails at the final rename, after a complete transfer.
  const std::string busy = dir_ / "busy";
  const Case cases[] = {
      {"folder over a file", plain + "/why.bin", os_error_message("open", ENOTDIR) + ": " + plain + "/why.bin.part", ""},
      {"folder at the target", busy, "",
       "The download could not be moved to its target: " + os_error_message("rename", EISDIR) + ": \"" + busy +
           ".part\" -> \"" + busy + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one route, so each compares with the count at its own beginning.
    const size_t requests = server_->requests("/why.bin").size();
    auto d = downloader_for(body);
    TRecorder rec(d);
    const TResult started = d->DownloadToFile(server_->https_url("/why.bin"), c.target, rec.callback());
    if (!c.start_reason.empty()) {
      EXPECT_FALSE(started.ok());
      EXPECT_EQ(started.reason(), c.start_reason);
      EXPECT_EQ(server_->requests("/why.bin").size(), requests);
      continue;
    }
    ASSERT_TRUE(started.ok()) << started.reason();
    ASSERT_TRUE(rec.wait());
    EXPECT_FALSE(d->Success());
    EXPECT_EQ(d->StatusText(), c.end_reason);
    // The end notice still carries the 5000 bytes and the status 200 of the transfer; only the
    // text tells that the move failed.
    EXPECT_EQ(rec.events().back(), "end failed 5000 200 " + c.end_reason);
  }
  EXPECT_EQ(file_bytes(plain), "a file where a folder should be");
  // The failed rename must leave the folder at the target's name and what is in it.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "busy/inside"));

  // A folder the user may not write: refused before any request.
  TempDir shared(zuv::testing::ETempDirAccess::shared);
  // Mode 0555, set next, lets everyone list and enter the folder and nobody write there. Root is
  // not held back by such modes, which is why the download below runs unprivileged.
  std::filesystem::create_directory(shared / "locked");
  ::chmod((shared / "locked").c_str(), 0555);
  const std::string part = shared / "locked/why.bin.part";
  const std::string url = server_->https_url("/why.bin");
  const size_t requests = server_->requests("/why.bin").size();
  // The number returned tells the outcomes apart: 1 when the download started, 2 when it was
  // refused for another reason, and 0 when the refusal is EACCES and names the partial file.
  EXPECT_EQ(zuv::testing::run_unprivileged([&] {
              const TResult started = downloader_for(body)->DownloadToFile(url, shared / "locked/why.bin", nullptr);
              return started.ok() ? 1 : started.reason() == os_error_message("open", EACCES) + ": " + part ? 0 : 2;
            }),
            0);
  EXPECT_EQ(server_->requests("/why.bin").size(), requests);
}

// A ".part" name planted in a folder others may write is refused, never
// written through: the download does not start and the file it leads to
// keeps its bytes and its mode.
TEST_F(FileDownloadTest, APlantedPartialFileIsRefused) {
  const std::string body = serve("/planted.bin", 5000);
  TempDir shared(zuv::testing::ETempDirAccess::shared);
  TempDir victims;
  const std::string victim = victims.write("precious", "mine");
  ::chmod(victim.c_str(), 0600);
  const std::string target = shared / "planted.bin";
  const std::string part = target + ".part";
  struct Case {
    const char* what;
    bool root_only;
    std::function<int()> plant;  // as another user, when there is one
  };
  // The link leads to a file of the test's own user, so following it would change "precious". The
  // second case needs a file with a different owner, which takes root to set up.
  const Case cases[] = {
      {"a link to another file", false, [&] { return ::symlink(victim.c_str(), part.c_str()) == 0 ? 0 : 1; }},
      {"another user's file", true, [&] { return zuv::testing::write_file(part, "theirs") ? 0 : 1; }},
  };
  for (const Case& c : cases) {
    // Without root there is no second user to plant the file, and the case would test nothing.
    if (c.root_only && ::geteuid() != 0) continue;
    ::unlink(part.c_str());
    // The unlink before this clears what the previous case planted; otherwise the name would be
    // taken and planting would fail.
    ASSERT_EQ(zuv::testing::run_unprivileged(c.plant), 0) << c.what;
    auto d = downloader_for(body);
    EXPECT_FALSE(d->DownloadToFile(server_->https_url("/planted.bin"), target, nullptr).ok()) << c.what;
    EXPECT_EQ(file_bytes(victim), "mine") << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // The mask keeps the permission bits and the set-id and sticky bits, so any change of mode
    // shows.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(file_bytes(target), "<missing>") << c.what;
    // In the link case the partial name leads to the victim, which is checked above; only a
    // planted regular file has bytes of its own.
    if (c.root_only) {
      EXPECT_EQ(file_bytes(part), "theirs") << c.what;
    }
  }
  // Without anything planted the download makes its partial file itself,
  // readable by nobody else.
  ::unlink(part.c_str());
  auto d = downloader_for(body);
  TRecorder rec(d);
  ASSERT_TRUE(d->DownloadToFile(server_->https_url("/planted.bin"), target, rec.callback()).ok());
  ASSERT_TRUE(rec.wait());
  EXPECT_TRUE(d->Success());
  EXPECT_EQ(file_bytes(target), body);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // A rename keeps the mode, so the target shows how the partial file was created: no bit for the
  // group or for others.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A resume asks again for the last 1024 bytes it holds, so that they can be compared with what the
// server sends.
TEST_F(FileDownloadTest, ResumesAPartialFileLongerThanTheOverlap) {
  const std::string body = serve("/resume.bin", 10000);
  struct Case {
    std::string name;
    size_t held;          // bytes of the body already in ".part"
    std::string range;    // what the transfer asked for
  };
  // With 3000 bytes held the range starts at 3000 - 1024 = 1976. With 1024 held nothing lies
  // before the overlap, so the file is fetched without a range. With 12000 held only the body's
  // 10000 count, and the range starts at 10000 - 1024 = 8976.
  const Case cases[] = {
      {"exact", 1024, ""},
      {"longer", 3000, "bytes=1976-"},
      {"beyond", 12000, "bytes=8976-"},
  };
  for (const Case& c : cases) {
    const std::string target = dir_ / ("resume-" + c.name);
    // The body is cut at its end first and then padded with zeros, so "beyond" holds 10000 right
    // bytes and 2000 surplus ones. These must be gone from the finished target.
    std::string held = body.substr(0, std::min(c.held, body.size()));
    held.resize(c.held, '\0');
    dir_.write("resume-" + c.name + ".part", held);
    auto d = downloader_for(body);
    d->set_TryResume(true);
    TRecorder rec(d);
    const size_t before = server_->requests("/resume.bin").size();
    ASSERT_TRUE(d->DownloadToFile(server_->https_url("/resume.bin"), target, rec.callback()).ok()) << c.name;
    ASSERT_TRUE(rec.wait());
    EXPECT_TRUE(d->Success()) << c.name << ": " << d->StatusText();
    EXPECT_EQ(file_bytes(target), body) << c.name;
    const auto seen = server_->requests("/resume.bin");
    ASSERT_GT(seen.size(), before) << c.name;
    // A HEAD may come before the transfer, so the last request is the one whose range counts.
    EXPECT_EQ(seen.back().method, "GET") << c.name;
    EXPECT_EQ(seen.back().header("range"), c.range) << c.name;
  }
}

// The overlap exists to find a partial file that belongs to different content; then the held bytes
// are given up and everything is fetched again.
TEST_F(FileDownloadTest, DifferingHeldBytesRestartTheDownloadInFull) {
  const std::string body = serve("/changed.bin", 20000);
  std::string held = body.substr(0, 6000);
  // The overlap runs from 6000 - 1024 = 4976 to 5999, so the flipped byte 5500 is among those
  // compared.
  held[5500] ^= 0x55;  // inside the last 1024 bytes held
  const std::string target = dir_ / "changed.bin";
  dir_.write("changed.bin.part", held);
  auto d = downloader_for(body);
  d->set_TryResume(true);
  TRecorder rec(d);
  ASSERT_TRUE(d->DownloadToFile(server_->https_url("/changed.bin"), target, rec.callback()).ok());
  ASSERT_TRUE(rec.wait());
  EXPECT_TRUE(d->Success()) << d->StatusText();
  EXPECT_EQ(file_bytes(target), body);
  // Two start notices come from one download: the restart is announced in state 2, as the transfer
  // already runs, and only one end notice follows.
  EXPECT_EQ(rec.events(),
            (std::vector<std::string>{"start 20000 state 3", "start 20000 state 2", "end ok 20000 200 OK"}));
  const auto seen = server_->requests("/changed.bin");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().header("range"), "");
}

TEST_F(FileDownloadTest, ACancelBeforeTheRestartInFullStands) {
  const std::string body = serve("/cancel-restart.bin", 20000);
  std::string held = body.substr(0, 6000);
  held[5500] ^= 0x55;
  const std::string target = dir_ / "cancel-restart.bin";
  dir_.write("cancel-restart.bin.part", held);
  auto d = downloader_for(body);
  d->set_TryResume(true);
  TRecorder rec(d);
  // The second start notice comes while the download runs: cancel it there.
  std::atomic<int> starts{0};
  std::atomic<bool> cancelled{false};
  // accept is left as it comes, and the download goes on, so it arrives as true. The cancel is
  // made inside the notice itself and has to take effect from there.
  d->set_OnDownloadStartEvent([&](const std::shared_ptr<IFileDownloader>& s, int64_t, bool&) {
    if (++starts == 2) cancelled = s->CancelDownload();
  });
  const size_t before = server_->requests("/cancel-restart.bin").size();
  ASSERT_TRUE(d->DownloadToFile(server_->https_url("/cancel-restart.bin"), target, rec.callback()).ok());
  ASSERT_TRUE(rec.wait());
  EXPECT_EQ(starts.load(), 2);
  EXPECT_TRUE(cancelled.load());
  EXPECT_FALSE(d->Success());
  EXPECT_EQ(d->State(), -2);
  EXPECT_EQ(d->StatusText(), "User cancelled");
  EXPECT_EQ(rec.completions(), 1);
  EXPECT_EQ(file_bytes(target), "<missing>");
  // HEAD and the ranged GET, HEAD of the restart: no GET in full.
  const auto seen = server_->requests("/cancel-restart.bin");
  // A fourth request would be the full GET of the restart, sent in spite of the cancel.
  ASSERT_EQ(seen.size(), before + 3);
  EXPECT_EQ(seen.back().method, "HEAD");
}

// A cancel ends the transfer while the server still sends (a stall, or a
// trickle of 2 bytes a second), and the downloader for good.
TEST_F(FileDownloadTest, ACancelEndsTheDownloadForGood) {
  // Sends 2000 bytes and then nothing for 120 seconds, so no arriving byte can give the downloader
  // a chance to notice the cancel.
  THttpTestRoute stall;
  stall.body = counting_bytes(100000);
  stall.stall_after = 2000;
  stall.stall_seconds = 120;
  // 400 bytes at 2 a second take 200 seconds, so bytes keep coming slowly during the cancel.
  THttpTestRoute trickle;
  trickle.body = counting_bytes(400);
  trickle.trickle_rate = 2;
  const struct {
    const char* path;
    THttpTestRoute route;
    int64_t cancel_after;
  } cases[] = {{"/stall.bin", stall, 2000}, {"/trickle.bin", trickle, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_->route(c.path, c.route);
    const std::string target = dir_ / c.path;
    auto d = downloader_for(c.route.body);
    // A cancel with nothing running answers false and does not use the downloader up: the download
    // below still starts.
    EXPECT_FALSE(d->CancelDownload());
    TRecorder rec(d);
    ASSERT_TRUE(d->DownloadToFile(server_->http_url(c.path), target, rec.callback()).ok());
    // Cancels only once bytes have been reported, so the transfer is under way and the partial
    // file has content to check.
    ASSERT_TRUE(
        zuv::testing::eventually([&] { return rec.last_received() >= c.cancel_after; }, std::chrono::seconds(120)));
    EXPECT_TRUE(d->Busy());
    EXPECT_TRUE(d->CancelDownload());
    // Well before the server is done: the trickle goes on for minutes.
    ASSERT_EQ(d->Waitobject().WaitFor(60000), TWaitResult::wrSignaled) << "the cancel did not end the transfer";
    ASSERT_TRUE(rec.wait());
    EXPECT_FALSE(d->Success());
    EXPECT_EQ(d->State(), -2);
    EXPECT_EQ(d->StatusText(), "User cancelled");
    // Even Init does not bring a cancelled downloader back; another download needs a new one.
    EXPECT_FALSE(d->Init());
    // Refused for what it is: cancelled, not busy.
    for (const TResult& again : {d->DownloadToStream(server_->http_url(c.path), nullptr, nullptr),
                                 d->DownloadToFile(server_->http_url(c.path), target, nullptr)}) {
      EXPECT_FALSE(again.ok());
      EXPECT_EQ(again.reason(), "This downloader was cancelled: it starts no more downloads");
    }
    EXPECT_EQ(file_bytes(target), "<missing>");
    const std::string held = file_bytes(target + ".part");
    EXPECT_GE(static_cast<int64_t>(held.size()), c.cancel_after);
    EXPECT_LT(held.size(), c.route.body.size());
    // What stays in the partial file is an unbroken beginning of the body, which a later resume
    // could build on.
    EXPECT_EQ(held, c.route.body.substr(0, held.size()));
    // A negative stall_after means that the route does not stall. Only the stalling route has a
    // fixed amount, 2000 bytes; the trickle's depends on when the cancel lands.
    if (c.route.stall_after >= 0) {
      EXPECT_EQ(held, c.route.body.substr(0, c.route.stall_after));
    }
  }
}

TEST_F(FileDownloadTest, TransportFailuresCompleteOnceWithTheClientsText) {
  THttpTestRoute stall;
  stall.body = counting_bytes(10000);
  stall.stall_after = 100;
  stall.stall_seconds = 120;
  server_->route("/slow.bin", stall);
  // Takes the place of a server that never answers the TLS handshake.
  TSilentListener silent;
  struct Case {
    std::string name;
    std::string url;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/x.bin"},
      {"no handshake", silent.https_url("/x.bin")},
      {"stalled", server_->http_url("/slow.bin")},
  };
  for (const Case& c : cases) {
    auto d = downloader_for(stall.body);
    // One second for each limit, far below the 120 seconds of the stall, so the downloader's own
    // limits end the cases.
    d->set_ConnectionTimeout(1000);
    d->set_ResponseTimeout(1000);
    TRecorder rec(d);
    // The result is not asserted: a failure may come before or after the start returns, and the
    // checks below accept both as long as the completion comes once.
    const TResult started = d->DownloadToStream(c.url, nullptr, rec.callback());
    ASSERT_TRUE(rec.wait()) << c.name;
    // A download that cannot even start answers the reason it completes with.
    if (!started.ok()) {
      EXPECT_EQ(started.reason(), d->StatusText()) << c.name;
    }
    EXPECT_FALSE(d->Success()) << c.name;
    // The status code is 0 in all three cases, the stalled one included, so the text is what tells
    // the reason.
    EXPECT_EQ(d->StatusCode(), 0) << c.name;
    EXPECT_NE(d->StatusText(), "") << c.name;
    d.reset();
    EXPECT_EQ(rec.completions(), 1) << c.name;
  }
}

TEST_F(FileDownloadTest, ReceiversCanRefuseTheStartOrStopTheTransfer) {
  const std::string body = serve("/refuse.bin", 100000);
  auto refused = downloader_for(body);
  TRecorder no(refused);
  no.refuse_start();
  const size_t before = server_->requests("/refuse.bin").size();
  // The start notice comes during this call, after the HEAD has brought the length, so a refusal
  // is already in the returned result.
  const TResult refusal = refused->DownloadToStream(server_->http_url("/refuse.bin"), nullptr, no.callback());
  EXPECT_FALSE(refusal.ok());
  ASSERT_TRUE(no.wait());
  EXPECT_EQ(refusal.reason(), refused->StatusText());
  EXPECT_EQ(refused->State(), -1);
  ASSERT_EQ(server_->requests("/refuse.bin").size(), before + 1);  // the HEAD only
  EXPECT_EQ(server_->requests("/refuse.bin").back().method, "HEAD");

  auto stopped = downloader_for(body);
  TRecorder broken(stopped);
  broken.raise_in_progress();
  // The exception comes after the start has succeeded. The call therefore answers ok, and the
  // failure shows in Success() after the completion.
  ASSERT_TRUE(stopped->DownloadToStream(server_->http_url("/refuse.bin"), nullptr, broken.callback()).ok());
  ASSERT_TRUE(broken.wait());
  EXPECT_FALSE(stopped->Success());
}

TEST_F(FileDownloadTest, GetDownloadSizeAsksWithHead) {
  serve("/size.bin", 4321);
  auto d = new_file_downloader();
  EXPECT_EQ(d->GetDownloadSize(server_->https_url("/size.bin")), 4321);
  // -1 stands for a size that could not be learned, here because nothing listens on the port.
  EXPECT_EQ(d->GetDownloadSize("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/"), -1);
  EXPECT_EQ(server_->requests("/size.bin").back().method, "HEAD");
}

// Compares the whole text, so a change in any part of a preset fails the test.
TEST(UserAgentPresets, NameTheirBrowsers) {
  EXPECT_EQ(user_agent_text(user_agent_none), "");
  EXPECT_EQ(user_agent_text(user_agent_firefox), "Mozilla/5.0 (Windows NT 5.1; rv:5.0.1) Gecko/20100101 Firefox/5.0.1");
}

}  // namespace
}  // namespace zuv
