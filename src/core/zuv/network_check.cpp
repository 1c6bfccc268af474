/*
 * Checks whether an address can be reached and downloaded from, without holding up the caller.
 * CheckConnection starts a thread for check, which sends the HEAD request and begins the download;
 * end_download takes the result, and finish deletes the test file and calls the callback on
 * another thread. Results, stream and file name are shared between these threads behind mutex_,
 * and each step holds the checker alive until it is done.
 */
#include "core/zuv/network_check.h"

#include <mutex>
#include <shared_mutex>

#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/files/iostream_classes.h"
#include "core/network/network_http_client.h"
#include "core/process/threading_utils.h"
#include "core/files/path_utils.h"
#include "core/zuv/zuv_online_settings.h"

namespace zuv {

namespace {

constexpr std::string_view kTestFileName = "test_download.iso";
// The most of the test file the check receives.
constexpr int64_t kTestFileBound = int64_t{64} << 20;

// The failure text of a download's status.
std::string status_error(int32_t status, const std::string& url) {
  const char* reason = nullptr;
  switch (status) {
    case 301: reason = "Permanent redirection"; break;
    case 302: reason = "Temporary redirection"; break;
    case 401: reason = "Unauthenticated user"; break;
    case 403: reason = "Access denied"; break;
    case 404: reason = "Page not found"; break;
    case 503:
    case 509: reason = "Server error"; break;
    case 504: reason = "Server did not answer"; break;
    default: break;
  }
  // A status without a text of its own is shown as a number; a download that failed without an
  // answer arrives here as 0 and reads "Error 0 : " and the address.
  if (reason) return zuv::format("%s : %s", translate(reason), url);
  return zuv::format("%s %d : %s", translate("Error"), status, url);
}

// Has to be owned by a shared_ptr, since the threads and the download callback take
// shared_from_this.
class TInternetChecker final : public INetAvailabilityChecker, public std::enable_shared_from_this<TInternetChecker> {
public:
  explicit TInternetChecker(std::string test_url) : test_url_(std::move(test_url)) {}

  void set_Callback(INetAvailabilityCallback callback) override { set_locked(mutex_, callback_, std::move(callback)); }
  INetAvailabilityCallback Callback() override { return get_locked(mutex_, callback_); }
  bool available() override { return get_locked(mutex_, available_); }
  std::string error() override { return get_locked(mutex_, error_); }
  void set_testing_url(std::string_view url) override { set_locked(mutex_, test_url_, std::string(url)); }
  std::string testing_url() override { return get_locked(mutex_, test_url_); }
  int32_t ResultCode() override { return get_locked(mutex_, result_code_); }

  void CheckConnection(INetAvailabilityCallback cb) override {
    {
      std::unique_lock lock(mutex_);
      // A null argument keeps the callback set earlier; only when there is none at all does the
      // assertion fail. The lock ends before the thread starts.
      if (cb) callback_ = std::move(cb);
      ZUV_ASSERT(callback_ != nullptr, "CheckConnection needs a callback");
    }
    threads_.start([self = shared_from_this()] { self->check(); });
  }

private:
  void check();
  void end_download(const THttpResult& result);
  // On a new thread: deletes the test file when asked, then calls the
  // callback. The thread holds the checker until the callback has run.
  void finish(bool delete_test_file);
  // Sets only the error text; available_ and result_code_ keep what an earlier check left.
  void fail(std::string text, bool delete_test_file) {
    set_locked(mutex_, error_, std::move(text));
    finish(delete_test_file);
  }

  mutable std::shared_mutex mutex_;
  bool available_ = false;
  int32_t result_code_ = 0;
  std::string test_url_;
  std::string error_;
  INetAvailabilityCallback callback_;
  std::unique_ptr<TZuvFileStream> download_stream_;
  std::string file_name_;
  // Last: joined before the rest goes.
  THttpClient client_;
  TOwnedThreads threads_{"TInternetChecker"};
};

// Runs on a thread of threads_. The HEAD request only has to get through: its HTTP status is not
// judged, that is left to the download.
void TInternetChecker::check() {
  const std::string url = testing_url();
  THttpRequest head;
  head.method = EHttpMethod::hm_head;
  head.url = url;
  if (client_.execute(head).failed()) return fail("Can't resolve url (DNS error)", false);

  std::string file_name = TPath::Combine(TPath::GetSpecialFolderName(Tknown_folder::KF_USER_DOWNLOADS), kTestFileName);
  if (TPath::FileExists(file_name)) file_name = TPath::SuggestNewFileName(file_name);
  auto stream = TZuvFileStream::CreateToWrite(file_name, false, false);
  THttpRequest get;
  get.url = url;
  // The bound is 64 shifted by 20 bits, 67108864 bytes; a larger body ends as he_too_large.
  get.max_body = kTestFileBound;
  {
    std::unique_lock lock(mutex_);
    file_name_ = file_name;
    // The member owns the stream, because the request gets a bare pointer and the download goes on
    // after check has returned. A stream that did not open is not stored, so the target stays null
    // and the check fails below.
    if (stream && stream->opened()) download_stream_ = std::move(stream);
    get.target = download_stream_.get();
  }
  if (!get.target) return fail("Can't create file on the disk:" + file_name, false);

  try {
    // The callback's pointer to the checker keeps the stream's owner alive until the download
    // ends.
    client_.begin(std::move(get), [self = shared_from_this()](THttpResult& result) { self->end_download(result); });
  } catch (const std::exception&) {
    fail("Exception during Http Request", true);
  }
}

void TInternetChecker::end_download(const THttpResult& result) {
  // A failed transfer counts as status 0, so only an answer of exactly 200 makes the address
  // available.
  const int32_t status = result.failed() ? 0 : result.response.status_code;
  {
    std::unique_lock lock(mutex_);
    result_code_ = status;
    available_ = status == 200;
    if (result.error == EHttpErrorClass::he_too_large)
      error_ = zuv::format("%s : %s", result.error_text, test_url_);
    else if (status != 200)
      error_ = status_error(status, test_url_);
    // The file is closed here, before finish starts the thread that deletes it.
    download_stream_.reset();
  }
  finish(true);
}

void TInternetChecker::finish(bool delete_test_file) {
  threads_.start([self = shared_from_this(), delete_test_file] {
    if (delete_test_file) TFile::Delete(get_locked(self->mutex_, self->file_name_), 200);
    // Callback() copies the function under the lock and releases it, so the callback may call the
    // checker's own methods.
    if (const INetAvailabilityCallback callback = self->Callback()) callback(self);
  });
}

}  // namespace

std::shared_ptr<INetAvailabilityChecker> new_internet_checker(std::shared_ptr<IAppSettings> settings) {
  // Trailing slashes are taken off and one is put back, so a host with none or several ends in
  // exactly one. An empty host gives an empty address.
  std::string host = web_services_host(*online_settings_store(std::move(settings)));
  while (!host.empty() && host.back() == '/') host.pop_back();
  return std::make_shared<TInternetChecker>(host.empty() ? std::string() : host + "/");
}

}  // namespace zuv
