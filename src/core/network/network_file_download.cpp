/*
 * Downloads one HTTP resource at a time into a caller's stream, a memory stream or a partial file,
 * and reports success only when the status, the size if one is set, and the SHA-1 digest all
 * match. A start claims the atomic state, start_steps prepares the stream and hands the transfer
 * to the HTTP client's worker, and on_data and then end_of_transfer carry it on from there. Early
 * failures, refusals, cancels and normal ends all meet in completion_steps, which publishes the
 * result and tells the receivers. Settings and results are kept under mutex_, while the resume
 * fields pass from the starting thread to the worker without a lock. The digest must be set before
 * a start and left alone until completion, because it is read at both moments.
 */
#include "core/network/network_file_download.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/crypto/hash_algorithms.h"
#include "core/text/encodings.h"
#include "core/text/guarded_fields.h"
#include "core/files/iostream_classes.h"
#include "core/network/network_http_client.h"
#include "core/files/path_utils.h"
#include "core/text/utils_bytestring.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

// A normal run goes from idle through starting and running to completed. Each step is a
// compare-and-exchange, so of two threads trying the same step only one gets through.
enum : int32_t {
  kIdle = 0,
  kCompleted = 1,
  kRunning = 2,
  kStarting = 3,
  kFailed = -1,
  // Init does not accept this state, which is what keeps a cancelled downloader from starting
  // again.
  kCancelled = -2,
};

// The bytes held before the resume point and fetched again to compare.
constexpr int64_t kOverlap = 1024;

// Cuts the stream to `size` bytes: a file stream only reserves space when
// its size is set, so a file is truncated.
void cut_stream(TStream& stream, int64_t size) {
  if (auto* file = dynamic_cast<TZuvFileStream*>(&stream)) {
    // ftruncate leaves the file offset where it was, so whoever cuts a stream must also seek
    // before the next write.
    if (::ftruncate(static_cast<int>(file->Handle()), size) != 0) raise_os_error("ftruncate");
  } else {
    stream.SetSize(size);
  }
}

// Has to be owned by a shared_ptr, since both starts and the notices call shared_from_this.
class TFileDownloader final : public IFileDownloader, public std::enable_shared_from_this<TFileDownloader> {
public:
  TFileDownloader() { client_.set_response_timeout(60000); }
  ~TFileDownloader() override {
    CancelDownload();
    close_stream();
  }

  bool Busy() override {
    const int32_t s = state_.load();
    return s == kStarting || s == kRunning;
  }
  int32_t State() override { return state_.load(); }
  std::string Url() override { return get_locked(mutex_, url_); }
  std::string FileName() override { return get_locked(mutex_, file_name_); }
  TOnDownloadEndEvent OnDownloadEndEvent() override { return get_locked(mutex_, on_end_); }
  TOnDownloadProgressEvent OnDownloadProgressEvent() override { return get_locked(mutex_, on_progress_); }
  TOnDownloadStartEvent OnDownloadStartEvent() override { return get_locked(mutex_, on_start_); }
  void set_OnDownloadEndEvent(TOnDownloadEndEvent event) override { set_locked(mutex_, on_end_, std::move(event)); }
  void set_OnDownloadProgressEvent(TOnDownloadProgressEvent event) override {
    set_locked(mutex_, on_progress_, std::move(event));
  }
  void set_OnDownloadStartEvent(TOnDownloadStartEvent event) override {
    set_locked(mutex_, on_start_, std::move(event));
  }
  bool TryResume() override { return get_locked(mutex_, try_resume_); }
  void set_TryResume(bool value) override { set_locked(mutex_, try_resume_, value); }
  int32_t StatusCode() override { return get_locked(mutex_, status_code_); }
  std::string StatusText() override { return get_locked(mutex_, status_text_); }
  TStream* Stream() override { return get_locked(mutex_, stream_); }
  bool Success() override { return get_locked(mutex_, success_); }
  EuserAgentPreset userAgentPreset() override { return get_locked(mutex_, user_agent_); }
  void set_userAgentPreset(EuserAgentPreset value) override { set_locked(mutex_, user_agent_, value); }
  int64_t target_size() override { return get_locked(mutex_, target_size_); }
  void set_target_size(int64_t value) override { set_locked(mutex_, target_size_, value); }
  std::string target_hash() override { return get_locked(mutex_, target_hash_); }
  void set_target_hash(std::string_view value) override { set_locked(mutex_, target_hash_, std::string(value)); }
  uint32_t ConnectionTimeout() override { return client_.connection_timeout(); }
  void set_ConnectionTimeout(uint32_t ms) override { client_.set_connection_timeout(ms); }
  uint32_t ResponseTimeout() override { return client_.response_timeout(); }
  void set_ResponseTimeout(uint32_t ms) override { client_.set_response_timeout(ms); }

  bool Init() override {
    int32_t s = state_.load();
    // The exchange expects exactly the state just read: if another thread changed it in between,
    // Init returns false and touches nothing.
    if ((s != kIdle && s != kCompleted && s != kFailed) || !state_.compare_exchange_strong(s, kIdle)) return false;
    {
      std::unique_lock lock(mutex_);
      // Only the results of the last download are cleared. The digest, expected size, resume flag,
      // user agent, events and sink stay, so they can be set before a start, which itself calls
      // Init.
      url_.clear();
      file_name_.clear();
      content_length_ = 0;
      resume_start_ = 0;
      status_code_ = 0;
      status_text_.clear();
      success_ = false;
    }
    close_stream();
    // Still set from the last completion; without the reset a wait for the next download would
    // return at once.
    done_.ResetEvent();
    return true;
  }
  void close_stream() override {
    // Declared before the lock so that it is destroyed after it: the stream is freed once the
    // mutex has been released.
    std::unique_ptr<TStream> owned;
    std::unique_lock lock(mutex_);
    owned = std::move(owned_stream_);
    stream_ = nullptr;
  }
  TResult DownloadToStream(std::string_view url, TStream* stream, TDownloadCompletionCB callback) override;
  TResult DownloadToFile(std::string_view url, std::string_view file_name, TDownloadCompletionCB callback) override;
  // Why a start finds the downloader busy.
  std::string not_started() const {
    return state_.load() == kCancelled ? "This downloader was cancelled: it starts no more downloads"
                                       : "Another download of this downloader is running";
  }
  bool CancelDownload() override {
    int32_t running = kRunning;
    // Only a running download can be cancelled; one still starting gives false, and so does a
    // second cancel. The state changes before the transfer is stopped, so completion_steps finds
    // it cancelled.
    if (!state_.compare_exchange_strong(running, kCancelled)) return false;
    cancel_->cancel();
    return true;
  }
  int64_t GetDownloadSize(std::string_view url) override {
    // A client of its own with the same timeouts, so the query does not go through the client that
    // may be carrying a transfer.
    THttpClient client;
    client.set_connection_timeout(client_.connection_timeout());
    client.set_response_timeout(client_.response_timeout());
    THttpRequest head;
    head.method = EHttpMethod::hm_head;
    head.url = url;
    const THttpResult result = client.execute(head);
    return result.failed() ? -1 : result.response.content_length;
  }
  TEvent& Waitobject() override { return done_; }
  uint32_t WaitHandle() override { return 0xFFFFFFFFu; }
  void RegisterSink(std::shared_ptr<IFileDownloaderEventSink> sink) override {
    set_locked(mutex_, sink_, std::move(sink));
  }

private:
  // Takes the downloader from starting to running, or completes it.
  bool start_steps(bool resume);
  // The receive-data event of the transfer.
  void on_data(int64_t read_count, bool& abort);
  void end_of_transfer(const THttpResult& result);
  void completion_steps();
  // Progress to the receivers; false when one raised.
  bool notify_progress();
  // The caller runs what it downloads: a download with no digest to check
  // it against is refused.
  bool have_digest() { return !target_hash().empty(); }
  // Stores the callback first, because completion_steps takes it from callback_ and the refusal is
  // reported through it like any other end. The answer is false in every case.
  bool refuse_unchecked(std::string_view url, TDownloadCompletionCB callback) {
    {
      std::unique_lock lock(mutex_);
      url_ = url;
      callback_ = std::move(callback);
    }
    return start_failed("No SHA-1 digest to check the download against");
  }
  // A start's answer: a start that failed completed at once, with its reason
  // as the status text.
  TResult start_result(bool started) {
    if (started) return TResult::success();
    // start_failed has left the reason here before the start returns, for example "Download
    // refused".
    const std::string reason = StatusText();
    return TResult::failure(reason.empty() ? std::string("The download did not start") : reason);
  }
  // Fails the start: the download completes at once.
  bool start_failed(std::string text) {
    {
      std::unique_lock lock(mutex_);
      status_code_ = 0;
      status_text_ = std::move(text);
    }
    // Stored before completion_steps, whose exchange from running to completed then fails, so the
    // status, size and digest checks are skipped.
    state_.store(kFailed);
    completion_steps();
    return false;
  }

  std::atomic<int32_t> state_{kIdle};
  mutable std::shared_mutex mutex_;
  std::string url_;
  std::string file_name_;
  // Either the caller's stream, which must then outlive the download, or the one in owned_stream_.
  TStream* stream_ = nullptr;
  std::unique_ptr<TStream> owned_stream_;
  bool try_resume_ = false;
  int64_t content_length_ = 0;
  TDownloadCompletionCB callback_;
  int32_t status_code_ = 0;
  std::string status_text_;
  EuserAgentPreset user_agent_ = user_agent_none;
  // The transfer's own, touched by one thread at a time: the starting
  // thread, then the HTTP client's worker.
  bool resume_failed_ = false;
  bool too_large_ = false;  // the transfer would have brought more than the expected size
  // Offset in the stream where this transfer's first byte goes; 0 for a full download.
  int64_t resume_start_ = 0;
  // The held bytes cut off at the resume point, kept for comparison; empty when no comparison is
  // due.
  std::string rollback_;
  // Bytes brought by this transfer alone. The size reported to receivers is resume_start_ +
  // read_count_.
  int64_t read_count_ = 0;
  TEvent done_{true, false};
  bool success_ = false;
  // 0 turns off both the size check and the limit on the transfer. On a resume the limit is what
  // remains: 10000 expected and a resume at 3976 let 6024 bytes through.
  int64_t target_size_ = 0;
  std::string target_hash_;
  TOnDownloadStartEvent on_start_;
  TOnDownloadProgressEvent on_progress_;
  TOnDownloadEndEvent on_end_;
  std::shared_ptr<IFileDownloaderEventSink> sink_;
  // The reference the downloader holds on itself from a start to its completion.
  std::shared_ptr<TFileDownloader> self_;
  // Cancelled with the download: its transfer ends at once.
  std::shared_ptr<THttpCancel> cancel_ = std::make_shared<THttpCancel>();
  // Last: its workers are joined before the rest goes.
  THttpClient client_;
};

TResult TFileDownloader::DownloadToStream(std::string_view url, TStream* stream, TDownloadCompletionCB callback) {
  int32_t idle = kIdle;
  // Init may succeed for two callers at once; the exchange from idle to starting then lets just
  // one of them go on.
  if (!Init() || !state_.compare_exchange_strong(idle, kStarting)) return TResult::failure(not_started());
  // Set before any step that can fail, because completion_steps takes this reference over and
  // hands it to the receivers.
  self_ = shared_from_this();
  if (!have_digest()) return start_result(refuse_unchecked(url, std::move(callback)));
  bool resume;
  {
    std::unique_lock lock(mutex_);
    url_ = url;
    file_name_.clear();
    if (stream) {
      stream_ = stream;
    } else {
      owned_stream_ = std::make_unique<TMemoryStream>();
      stream_ = owned_stream_.get();
    }
    callback_ = std::move(callback);
    // Read once under the lock, so a later set_TryResume affects the next download and not this
    // one.
    resume = try_resume_;
  }
  return start_result(start_steps(resume));
}

TResult TFileDownloader::DownloadToFile(std::string_view url, std::string_view file_name,
                                        TDownloadCompletionCB callback) {
  int32_t idle = kIdle;
  if (!Init() || !state_.compare_exchange_strong(idle, kStarting)) return TResult::failure(not_started());
  self_ = shared_from_this();
  // Refused before the partial file is opened, so none is left behind.
  if (!have_digest()) return start_result(refuse_unchecked(url, std::move(callback)));
  // Our own partial file or a new one, never through a link: a name someone
  // else planted is refused, not written through.
  std::unique_ptr<TStream> part;
  const std::string part_name = std::string(file_name) + ".part";
  if (!TFile::PartialStream(part_name, part, true)) {
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    // Nothing was started, so completion_steps does not run and the callback is not called. The
    // state and the self reference are undone by hand; a reference left here would keep the
    // downloader alive for good.
    state_.store(kIdle);
    self_.reset();
    return TResult::os_failure("open", error, part_name);
  }
  bool resume;
  {
    std::unique_lock lock(mutex_);
    url_ = url;
    file_name_ = file_name;
    owned_stream_ = std::move(part);
    stream_ = owned_stream_.get();
    callback_ = std::move(callback);
    resume = try_resume_;
  }
  return start_result(start_steps(resume));
}

// Runs on the calling thread for a first start, and again from end_of_transfer with resume false
// when the held bytes did not match. It returns true once the transfer is handed over, and false
// when the download has already completed.
bool TFileDownloader::start_steps(bool resume) {
  read_count_ = 0;
  too_large_ = false;
  std::string url;
  EuserAgentPreset agent;
  TStream* stream;
  {
    // Copied out so that the HEAD request below, which waits for the network, runs without the
    // lock.
    std::shared_lock lock(mutex_);
    url = url_;
    agent = user_agent_;
    stream = stream_;
  }
  client_.set_user_agent(std::string(user_agent_text(agent)));

  THttpRequest head;
  head.method = EHttpMethod::hm_head;
  head.url = url;
  const THttpResult announced = client_.execute(head);
  if (announced.failed()) return start_failed(announced.error_text);
  const bool answered = announced.response.status_code / 100 == 2;
  // An unknown length becomes 0, and that is what the receivers see. A HEAD answered with a status
  // outside 2xx does not end the download: the transfer still runs, but without a length and
  // without a resume.
  const int64_t length = answered ? std::max<int64_t>(announced.response.content_length, 0) : 0;

  THttpRequest transfer;
  transfer.url = url;
  transfer.target = stream;
  try {
    bool resumed = false;
    rollback_.clear();
    const int64_t held = stream->GetSize();
    // Exactly 1024 held bytes are not enough: more than the overlap must be there for a resume to
    // save anything.
    if (resume && held > kOverlap && answered && announced.response.accepts_byte_ranges()) {
      // With 5000 bytes held the transfer starts at 3976, and bytes 3976 to 4999 are fetched a
      // second time.
      int64_t start = held - kOverlap;
      // More is held than the server has: with 5000 held and a length of 3000, the start moves
      // from 3976 to 1976. A length below 1024 makes it negative, and the download then starts
      // from the first byte.
      if (length > 0 && start >= length) start = length - kOverlap;
      if (start >= 0) {
        std::string back(static_cast<size_t>(kOverlap), '\0');
        stream->Seek(start, TSeekOrigin::soBeginning);
        int64_t got = 0;
        // Read may return fewer bytes than asked for. If the stream ends before 1024 are
        // collected, the resume is dropped and the full download below takes over.
        while (got < kOverlap) {
          const int64_t n = stream->Read(back.data() + got, kOverlap - got);
          if (n <= 0) break;
          got += n;
        }
        if (got == kOverlap) {
          // The overlap is cut off and written again by the transfer, so from here on the old
          // bytes exist only in rollback_.
          cut_stream(*stream, start);
          stream->Seek(start, TSeekOrigin::soBeginning);
          rollback_ = std::move(back);
          resume_start_ = start;
          transfer.range_start = start;
          resumed = true;
        }
      }
    }
    if (!resumed) {
      // Whatever the stream held is discarded, in a caller's stream too, and writing begins at
      // offset 0.
      resume_start_ = 0;
      stream->Seek(0, TSeekOrigin::soBeginning);
      cut_stream(*stream, 0);
    }
  } catch (const std::exception& e) {
    return start_failed(e.what());
  }
  {
    std::unique_lock lock(mutex_);
    content_length_ = length;
  }
  // The expected size, when set, is the most the transfer brings.
  if (const int64_t expected = target_size(); expected > 0)
    transfer.max_body = std::max<int64_t>(expected - std::max<int64_t>(transfer.range_start, 0), 0);
  else
    transfer.max_body = kHttpUnboundedBody;

  // The event and the sink share this flag in turn: the sink receives the event's answer and can
  // change it. A receiver that raises refuses the download.
  bool accept = true;
  const auto self = shared_from_this();
  if (const TOnDownloadStartEvent event = OnDownloadStartEvent()) {
    try {
      event(self, length, accept);
    } catch (...) {
      log_caught("TFileDownloader: OnDownloadStartEvent (the download is refused)");
      accept = false;
    }
  }
  if (const auto sink = get_locked(mutex_, sink_)) {
    try {
      sink->started(self, length, accept);
    } catch (...) {
      log_caught("TFileDownloader: the sink's started() (the download is refused)");
      accept = false;
    }
  }
  if (!accept) return start_failed("Download refused");

  // A restart runs while the download is already running, so a cancel may
  // have come meanwhile: it stands, and the download ends here.
  int32_t expected = kStarting;
  // On failure the exchange writes the state it found into expected. Running means this is a
  // restart, which goes on; any other value ends the download here.
  if (!state_.compare_exchange_strong(expected, kRunning) && expected != kRunning) {
    completion_steps();
    return false;
  }
  // Capturing the bare this is enough because self_ holds the downloader until completion_steps
  // takes the reference.
  transfer.on_data = [this](int64_t, int64_t count, bool& abort) { on_data(count, abort); };
  transfer.cancel = cancel_;
  try {
    client_.begin(std::move(transfer), [this](THttpResult& result) { end_of_transfer(result); });
  } catch (const std::exception& e) {
    return start_failed(e.what());
  }
  return true;
}

// The client has already written the bytes when this runs, and read_count is the transfer's total
// so far, not the size of the last piece; the assertion below relies on both.
void TFileDownloader::on_data(int64_t read_count, bool& abort) {
  read_count_ = read_count;
  TStream* stream = get_locked(mutex_, stream_);
  ZUV_ASSERT(stream->Position() == resume_start_ + read_count_, "The download stream is not where the data end");
  // Waits until more than the whole overlap has arrived. After a resume at 3976, a total of 500 is
  // too early; at 1500 the bytes 3976 to 4999 are read back and compared, and the stream returns
  // to 5476.
  if (resume_start_ > 0 && !rollback_.empty() && read_count_ > static_cast<int64_t>(rollback_.size())) {
    // The first bytes fetched again must be those held.
    std::string back(rollback_.size(), '\0');
    stream->Seek(resume_start_, TSeekOrigin::soBeginning);
    stream->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    // The next piece is written at the stream's position, so it must be back at the end of the
    // data.
    stream->Seek(resume_start_ + read_count_, TSeekOrigin::soBeginning);
    const bool same = back == rollback_;
    // Emptied so that the comparison is made once per transfer.
    rollback_.clear();
    if (!same) {
      // Tells end_of_transfer that this abort calls for a restart and is neither a cancel nor an
      // error.
      resume_failed_ = true;
      abort = true;
      return;
    }
  }
  // A cancel is noticed here with the next piece of data, besides the transfer's own cancel
  // object.
  abort = state_.load() == kCancelled;
  if (!notify_progress()) abort = true;
}

bool TFileDownloader::notify_progress() {
  const auto self = shared_from_this();
  // The values are copied out and the receivers called without the lock, so they can use the
  // downloader's getters.
  const int64_t length = get_locked(mutex_, content_length_);
  const int64_t received = resume_start_ + read_count_;
  try {
    if (const TOnDownloadProgressEvent event = OnDownloadProgressEvent()) event(self, length, received);
    if (const auto sink = get_locked(mutex_, sink_)) sink->progress(self, length, received);
  } catch (...) {
    log_caught("TFileDownloader: a progress notice (the download stops)");
    return false;
  }
  return true;
}

void TFileDownloader::end_of_transfer(const THttpResult& result) {
  // completion_steps moves self_ away, so this copy keeps the object alive until the method
  // returns.
  const auto keep = self_;
  if (resume_failed_ && resume_start_ > 0) {
    // The held bytes are not the server's: start again from the first byte.
    resume_failed_ = false;
    resume_start_ = 0;
    try {
      cut_stream(*get_locked(mutex_, stream_), 0);
    } catch (const std::exception& e) {
      start_failed(e.what());
      return;
    }
    // The state is still running, which start_steps accepts as a restart. Nothing is completed
    // here: either the new transfer ends in this method again, or start_steps completes the
    // download itself.
    start_steps(false);
    return;
  }
  too_large_ = result.error == EHttpErrorClass::he_too_large;
  {
    // A failed request gives status code 0 with the client's message, which completion_steps then
    // treats as no success.
    std::unique_lock lock(mutex_);
    if (result.failed()) {
      status_code_ = 0;
      status_text_ = result.error_text;
    } else {
      status_code_ = result.response.status_code;
      status_text_ = result.response.status_text;
    }
  }
  completion_steps();
}

// The common end of a download. It settles the state and success, closes and renames a partial
// file, publishes the result, sets the event and then calls the receivers, in that order.
void TFileDownloader::completion_steps() {
  // Taking the reference breaks the cycle of the downloader holding itself; the local keeps it
  // alive until the last receiver has returned.
  const auto keep = std::move(self_);
  const int64_t received = resume_start_ + read_count_;
  int32_t running = kRunning;
  // Succeeds only for a download that was running. A failed start or a cancel keeps its state and
  // skips the checks below.
  bool success = state_.compare_exchange_strong(running, kCompleted);
  const bool was_running = success;
  std::string status_text = StatusText();
  const int32_t status_code = StatusCode();
  if (state_.load() == kCancelled) {
    status_text = "User cancelled";
    success = false;
  }
  if (was_running && too_large_) {
    // Stopped at the expected size: a failed size check.
    state_.store(kFailed);
    success = false;
  } else if (was_running) {
    // Another status, such as 404, means no success, yet the state stays completed: the state says
    // that the transfer ended, success whether it brought the resource.
    success = status_code == 200 || status_code == 206;
    if (success) {
      // A last progress notice with the full count. A receiver that raises here turns the download
      // into a cancelled one before the digest is computed.
      if (!notify_progress()) {
        state_.store(kCancelled);
        success = false;
      } else {
        // received includes the bytes kept from an earlier attempt: a resume at 3976 that brought
        // 6024 counts as 10000. The digest is computed only when the size fits.
        bool checked = target_size() == 0 || received == target_size();
        if (checked) {
          TStream* stream = Stream();
          // The digest covers the stream from its first byte, so bytes kept from an earlier
          // attempt are checked along with the new ones.
          stream->Seek(0, TSeekOrigin::soBeginning);
          auto sha1 = TSha1::Create();
          sha1->Update(*stream);
          std::vector<uint8_t> digest;
          sha1->finalize(digest);
          checked = ascii_lower(bytes_to_hex(digest)) == ascii_lower(target_hash());
        }
        if (!checked) {
          state_.store(kFailed);
          success = false;
        }
      }
    }
  }
  std::string file_name;
  bool file_stream = false;
  {
    std::shared_lock lock(mutex_);
    // True only for the partial file of DownloadToFile. A memory stream stays open so the caller
    // can read the result, and a caller's stream is left alone.
    file_stream = owned_stream_ && !dynamic_cast<TMemoryStream*>(owned_stream_.get());
    file_name = file_name_;
  }
  if (file_stream) {
    // Closed before the rename, and also after a failure, where the partial file keeps its name.
    // Stream() gives null from here on.
    close_stream();
    const TResult moved = file_name.empty() || !success ? TResult::success()
                                                        : TFile::Rename(file_name + ".part", file_name);
    if (!moved.ok()) {
      // The content was right but is not under its target name, so the download counts as failed
      // after all.
      state_.store(kFailed);
      success = false;
      status_text = "The download could not be moved to its target: " + moved.reason();
    }
  }
  TDownloadCompletionCB callback;
  TOnDownloadEndEvent on_end;
  std::shared_ptr<IFileDownloaderEventSink> sink;
  int64_t length;
  {
    std::unique_lock lock(mutex_);
    success_ = success;
    status_text_ = status_text;
    // Taken out under the lock, so the callback runs once and what it captured is released when
    // this method ends.
    callback = std::exchange(callback_, nullptr);
    on_end = on_end_;
    sink = sink_;
    length = content_length_;
  }
  // Set after the results are stored, so a woken thread reads the final values. It may wake before
  // the end notices below have run.
  done_.SetEvent();
  const std::shared_ptr<IFileDownloader> self = keep;
  // Each receiver has its own try block, so one that raises is logged and the others are still
  // called.
  try {
    if (on_end) on_end(self, success, length, received, status_code, status_text);
  } catch (...) {
    log_caught("TFileDownloader: OnDownloadEndEvent");
  }
  try {
    if (sink) sink->ended(self, success, length, received);
  } catch (...) {
    log_caught("TFileDownloader: the sink's ended()");
  }
  try {
    if (callback) callback(self, length, received, status_code, status_text);
  } catch (...) {
    log_caught("TFileDownloader: the completion callback");
  }
}

}  // namespace

// The views point at string literals and stay valid for the whole program.
std::string_view user_agent_text(EuserAgentPreset preset) {
  switch (preset) {
    case user_agent_none:
      return "";
    case user_agent_chrome:
      return "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/535.1 (KHTML, like Gecko) Chrome/13.0.782.112 "
             "Safari/535.1";
    case user_agent_chromium:
      return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.22 (KHTML, like Gecko) Ubuntu Chromium/25.0.1364.160 "
             "Chrome/25.0.1364.160 Safari/537.22";
    case user_agent_firebird:
      return "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.6b) Gecko/20031212 Firebird/0.7+";
    case user_agent_firefox:
      return "Mozilla/5.0 (Windows NT 5.1; rv:5.0.1) Gecko/20100101 Firefox/5.0.1";
    case user_agent_iexplore:
      return "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.0; Trident/5.0)";
    case user_agent_opera:
      return "Mozilla/4.0 (compatible; MSIE 6.0; MSIE 5.5; Windows NT 5.0) Opera 7.02 Bork-edition [en]";
    case user_agent_safari:
      return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_8_4) AppleWebKit/536.30.1 (KHTML, like Gecko) "
             "Version/6.0.5 Safari/536.30.1";
  }
  // Reached only by a value outside the enumeration, which is treated like user_agent_none.
  return "";
}

// make_shared sets up the ownership that shared_from_this needs at the first start.
std::shared_ptr<IFileDownloader> new_file_downloader() { return std::make_shared<TFileDownloader>(); }

}  // namespace zuv
