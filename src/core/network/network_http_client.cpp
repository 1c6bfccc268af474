/*
 * Runs HTTP transfers on libcurl, with an easy and a multi handle for each, and turns every
 * outcome into a THttpResult. execute() copies the client's settings, sets up the easy handle and
 * drives it in a loop, while on_header and on_body fill the result through the TTransfer that
 * libcurl hands back to them. The flags left in that TTransfer and those of the loop then decide
 * which error class is reported. begin() runs the same execute() on a worker thread. The trust
 * file is shared by the whole process, cookies by the transfers of one client.
 */
#include "core/network/network_http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include "core/text/format.h"
#include "core/text/utils_bytestring.h"
#include "core/platform/caught.h"
#include "core/platform/proc_info.h"

namespace zuv {

namespace {

// libcurl's global set-up must be done before its other calls. call_once makes a second thread
// wait until the first has finished it, and every client passes here in its constructor.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTrustStore {
  std::mutex mutex;
  std::string file;
};
// Never destroyed: clients of late threads still find it.
TTrustStore& trust_store() {
  static TTrustStore* store = new TTrustStore;
  return *store;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compare_text_rbs(a, b) == 0;
}

// Line ends are cut from the back only, where libcurl's header lines carry them. The result points
// into the caller's text and lives no longer than that.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// "name=value; Path=/; Domain=x; Max-Age=60; Secure; HttpOnly".
THttpCookie parse_set_cookie(std::string_view text) {
  // The first part is the cookie itself, whatever its name; later parts are attributes. "a=b=c;
  // Secure" gives the name "a", the value "b=c" (split at the first '=') and the secure flag.
  THttpCookie cookie;
  bool first = true;
  while (!text.empty()) {
    const size_t semi = text.find(';');
    const std::string_view part = trim(text.substr(0, semi));
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    const size_t eq = part.find('=');
    const std::string_view name = trim(part.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(part.substr(eq + 1));
    if (first) {
      cookie.name = name;
      cookie.value = value;
      first = false;
    } else if (iequals(name, "domain")) {
      cookie.domain = value;
    } else if (iequals(name, "path")) {
      cookie.path = value;
    } else if (iequals(name, "secure")) {
      cookie.secure = true;
    } else if (iequals(name, "httponly")) {
      cookie.http_only = true;
    } else if (iequals(name, "max-age")) {
      // The age becomes an absolute time: 60 read at second 1000 gives 1060. A value that is no
      // number leaves expires at 0, a session cookie.
      int64_t seconds = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), seconds).ec == std::errc())
        cookie.expires = static_cast<int64_t>(std::time(nullptr)) + seconds;
    }
  }
  return cookie;
}

// The connections' sockets, close-on-exec from the start: no child, whoever
// starts it (Qt, a desktop's opener), inherits a connection of ours.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // The flag goes in with the call that makes the socket. Set by a later fcntl, it would leave a
  // moment in which another thread's fork could pass the socket on.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A multi handle whose wake-up pair (the sockets curl_multi_wakeup writes
// to, made by curl_multi_init without close-on-exec) is close-on-exec too:
// the sockets that came with the handle get the flag.
CURLM* new_multi_handle() {
  // The list taken before the handle is made tells its descriptors from older ones. binary_search
  // below relies on it being in ascending order.
  const std::vector<int> before = platform::own_descriptors();
  CURLM* multi = curl_multi_init();
  if (!multi) return multi;
  for (const int fd : platform::own_descriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFD);
    // The flag is added to those already set. A descriptor that was closed meanwhile yields -1
    // from F_GETFD and is passed over.
    if (flags >= 0 && !(flags & FD_CLOEXEC) && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
      ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

// One transfer's state, seen by libcurl's callbacks.
struct TTransfer {
  CURL* easy = nullptr;
  const THttpRequest* request = nullptr;
  THttpResult* result = nullptr;
  // Body bytes taken in so far. on_body adds to it; the bound, on_data and the deadline all reckon
  // with it.
  int64_t read_count = 0;
  bool aborted = false;         // stopped by on_data or should_abort
  bool other_failure = false;   // a callback or the stream raised
  std::string other_text;
  bool too_large = false;       // the body goes past max_body

  // Keeps the first failure only, so that a later one cannot hide the cause.
  void fail_other(std::string text) {
    if (!other_failure) {
      other_failure = true;
      other_text = std::move(text);
    }
  }
};

// libcurl calls this for each complete header line, line end included and without a closing NUL.
// It must return the full size on every path, since any other value makes libcurl fail the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const std::string_view line(data, size * count);
  THttpResponse& r = t->result->response;
  if (starts_with_ci(line, "HTTP/")) {
    // A new response (after a redirect or an interim answer): start afresh.
    r.headers.clear();
    r.cookies.clear();
    r.status_text.clear();
    // "HTTP/1.1 404 Not Found" gives the code 404 and the text "Not Found". A status line without
    // a reason phrase, as in HTTP/2, leaves the text empty.
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      const std::string_view rest = line.substr(sp + 1);
      int code = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), code);
      r.status_code = code;
      const size_t sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) r.status_text = trim(rest.substr(sp2 + 1));
    }
    // Stays set when the transfer breaks later, so a caller can tell a broken answer from none.
    t->result->have_response = true;
    return size * count;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the headers comes here too and is passed over.
  if (colon == std::string_view::npos) return size * count;
  THttpHeader header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
  // Parsed before the header is moved into the list, which takes its value away. The header itself
  // stays in the list as well.
  if (iequals(header.name, "set-cookie")) r.cookies.push_back(parse_set_cookie(header.value));
  r.headers.push_back(std::move(header));
  return size * count;
}

// Returning anything but n makes libcurl stop with a write error, so each stop first leaves its
// reason in the transfer for execute() to read. No exception may leave this function, because its
// caller is libcurl's C code.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t n = size * count;
  try {
    const int64_t bound = t->request->max_body;
    if (bound >= 0) {
      // Stopped before a byte past the bound is taken in: at the first block
      // when the response announces more, else at the block that passes it.
      curl_off_t length = -1;
      // The announced length is asked for at the first block only. Later blocks keep -1 here,
      // which passes the first test below, and are judged by the running count.
      if (t->read_count == 0) curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // With a bound of 100 and 90 bytes received, a block of 10 is taken and one of 11 is refused
      // whole. A bound of 0 refuses the first byte.
      if (length > bound || t->read_count + static_cast<int64_t>(n) > bound) {
        t->too_large = true;
        return 0;
      }
      // The length has passed the test above, so an announcement cannot make this reserve more
      // than max_body.
      if (t->read_count == 0 && length > 0 && !t->request->target)
        t->result->body.reserve(static_cast<size_t>(length));
    }
    if (t->request->target) {
      size_t done = 0;
      while (done < n) {
        // A stream may take less than it was offered, so the rest is offered again. Zero or less
        // counts as a failure, as the loop would otherwise never end.
        const int64_t w = t->request->target->Write(data + done, static_cast<int64_t>(n - done));
        if (w <= 0) throw EWriteError("Stream write error");
        done += static_cast<size_t>(w);
      }
    } else {
      t->result->body.append(data, n);
    }
    t->read_count += static_cast<int64_t>(n);
    // Called after the count was raised, so the callback sees this block included.
    if (t->request->on_data) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      bool abort = false;
      t->request->on_data(static_cast<int64_t>(length), t->read_count, abort);
      // libcurl reports this stop as a write error; the flag lets execute() turn it into "aborted
      // by callback".
      if (abort) {
        t->aborted = true;
        return 0;
      }
    }
  } catch (const std::exception& e) {
    t->fail_other(e.what());
    return 0;
  } catch (...) {
    t->fail_other("Exception while receiving data: " + caught_text());
    return 0;
  }
  return n;
}

bool is_https(std::string_view url) { return starts_with_ci(url, "https:"); }

// Asks the request's abort query; false when it raised (the failure is kept).
bool abort_asked(TTransfer& t) {
  try {
    return t.request->should_abort && t.request->should_abort();
  } catch (const std::exception& e) {
    t.fail_other(e.what());
  } catch (...) {
    t.fail_other("Exception while receiving data: " + caught_text());
  }
  // Reached only after the query raised. True ends the loop as an abort does, and the failure kept
  // above then makes the result he_other instead of he_client.
  return true;
}

// Waits between two turns of a transfer: no longer than a second, so the
// abort query is asked at least that often.
constexpr int64_t kLongestWaitMs = 1000;

}  // namespace

// The deadline grows with the bytes received. With a connection time-out of 15000 ms, 0 bytes give
// the floor of 60000, and 1 MiB (64 s at the minimum rate) gives 79000. A negative count stands
// for no bound and gives the cap.
uint32_t http_transfer_deadline_ms(int64_t received, uint32_t connect_ms) {
  if (received < 0) return kHttpDeadlineCapMs;
  // In two parts, so that no bound overflows.
  const int64_t by_rate =
      received / kHttpMinAverageRate * 1000 + received % kHttpMinAverageRate * 1000 / kHttpMinAverageRate;
  // The rate's part is capped before the connection time-out is added, and the sum is clamped
  // again, so the result fits the 32-bit return type.
  const int64_t ms = std::clamp<int64_t>(std::min<int64_t>(by_rate, kHttpDeadlineCapMs) + connect_ms,
                                         kHttpDeadlineFloorMs, kHttpDeadlineCapMs);
  return static_cast<uint32_t>(ms);
}

// The flag is set before the wake-ups, so a loop that wakes finds it. The lock is held while
// waking: a transfer cannot get through detach() and free its multi handle while it is being used
// here.
void THttpCancel::cancel() {
  cancelled_.store(true);
  std::lock_guard g(mutex_);
  for (void* multi : waiting_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void THttpCancel::attach(void* multi) {
  std::lock_guard g(mutex_);
  waiting_.push_back(multi);
}

// Once this returns, cancel() no longer touches the handle, and its owner may free it.
void THttpCancel::detach(void* multi) {
  std::lock_guard g(mutex_);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), multi), waiting_.end());
}

// ---------------------------------------------------------------------------

void set_http_trust_file(std::string path) {
  // A transfer reads the path at its start, so one already running keeps the former file.
  std::lock_guard g(trust_store().mutex);
  trust_store().file = std::move(path);
}

std::string http_trust_file() {
  std::lock_guard g(trust_store().mutex);
  return trust_store().file;
}

std::string http_url_host(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The part before the path is cut out first, so that an '@' or ':' in a path or query is not
  // taken for one of the host's.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 host keeps its brackets, and its own colons must not be read as the start of a port:
  // "[::1]:80" gives "[::1]".
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// Leaves value as it was when no header has that name.
bool THttpResponse::header(std::string_view name, std::string& value) const {
  for (const THttpHeader& h : headers) {
    if (iequals(h.name, name)) {
      value = h.value;
      return true;
    }
  }
  return false;
}

bool THttpResponse::accepts_byte_ranges() const {
  std::string value;
  return header("Accept-Ranges", value) && iequals(trim(value), "bytes");
}

// ---------------------------------------------------------------------------

struct THttpClient::TShare {
  CURLSH* handle = nullptr;
  // One mutex for each kind of data libcurl may lock, picked by the kind's number. Transfers of
  // one client may run on several threads and meet in the same share.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  TShare() {
    handle = curl_share_init();
    if (!handle) throw EZuvException("curl_share_init() failed");
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &TShare::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &TShare::unlock);
    // libcurl keeps this pointer for the lock callbacks, so the object must stay where it is;
    // copying is therefore deleted.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    // Cookies alone are shared. Each transfer still has connections of its own.
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  // libcurl refuses to free a share that an easy handle still uses, so the transfers must have
  // ended before.
  ~TShare() { curl_share_cleanup(handle); }
  TShare(const TShare&) = delete;
  TShare& operator=(const TShare&) = delete;

  // The kind of access is ignored: a reader locks out other readers too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<TShare*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<TShare*>(user)->locks[data].unlock(); }
};

THttpClient::THttpClient() {
  // Must come before the share is made, which is itself a libcurl call.
  ensure_curl_initialised();
  share_ = std::make_shared<TShare>();
}

THttpClient::~THttpClient() = default;

uint32_t THttpClient::connection_timeout() const {
  std::lock_guard g(mutex_);
  return connection_timeout_ms_;
}
// Applies to transfers started later; a running one keeps the value it copied. Zero is raised to
// one millisecond in execute().
void THttpClient::set_connection_timeout(uint32_t ms) {
  std::lock_guard g(mutex_);
  connection_timeout_ms_ = ms;
}
uint32_t THttpClient::response_timeout() const {
  std::lock_guard g(mutex_);
  return response_timeout_ms_;
}
void THttpClient::set_response_timeout(uint32_t ms) {
  std::lock_guard g(mutex_);
  response_timeout_ms_ = ms;
}
std::string THttpClient::user_agent() const {
  std::lock_guard g(mutex_);
  return user_agent_;
}
void THttpClient::set_user_agent(std::string value) {
  std::lock_guard g(mutex_);
  user_agent_ = std::move(value);
}

// Hands the cookie to a short-lived easy handle tied to the client's share, where it stays after
// the handle is gone. A cookie without a name, or without a host to belong to, is dropped
// silently.
void THttpClient::add_cookie(const THttpCookie& cookie, std::string_view url) {
  const bool host_only = cookie.domain.empty();
  const std::string domain = host_only ? http_url_host(url) : cookie.domain;
  if (domain.empty() || cookie.name.empty()) return;
  // The Netscape form: domain, sub-domains too, path, secure, expiry, name, value.
  std::string line = cookie.http_only ? "#HttpOnly_" : "";
  line += domain;
  line += host_only ? "\tFALSE\t" : "\tTRUE\t";
  line += cookie.path.empty() ? "/" : cookie.path;
  line += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
  line += std::to_string(cookie.expires);
  line += '\t' + cookie.name + '\t' + cookie.value;
  CURL* easy = curl_easy_init();
  if (!easy) return;
  // The share must be set before the cookie. Otherwise the cookie would go into this handle's own
  // store and vanish with it.
  curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(easy);
}

THttpResult THttpClient::execute(const THttpRequest& request) {
  THttpResult result;
  uint32_t connect_ms, stall_ms;
  std::string agent;
  {
    // Copied in one go, so that the transfer has settings that belong together and does not hold
    // the lock while it runs.
    std::lock_guard g(mutex_);
    connect_ms = connection_timeout_ms_;
    stall_ms = response_timeout_ms_;
    agent = user_agent_;
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    result.error = EHttpErrorClass::he_client;
    result.curl_code = CURLE_FAILED_INIT;
    result.error_text = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  TTransfer transfer;
  transfer.easy = easy;
  transfer.request = &request;
  transfer.result = &result;
  // libcurl writes here until the easy handle is freed, so the buffer must outlive it. A first
  // byte still zero means that it left no text.
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Chosen by the scheme of the first address: a request that starts on HTTPS follows redirects to
  // HTTPS alone.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its time-outs, which does not go with transfers on
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string trust = http_trust_file();
  if (!trust.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, trust.c_str());
  // Zero would mean libcurl's own default, not "at once", so it is raised to 1.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<uint32_t>(connect_ms, 1)));
  // The stall limit: less than one byte a second for that many seconds.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, rounded up: 1500 ms give 2. At least 1, because 0 would switch the limit off.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<uint32_t>((stall_ms + 999) / 1000, 1)));
  if (!agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);

  curl_slist* headers = nullptr;
  for (const THttpHeader& h : request.headers) {
    // libcurl's notation for a header with an empty value is "Name;", while "Name:" would remove
    // the header.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // No "Expect: 100-continue" pause before a body.
  headers = curl_slist_append(headers, "Expect:");
  // libcurl does not copy this list, so it is freed only after the transfer.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  switch (request.method) {
    case EHttpMethod::hm_head:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case EHttpMethod::hm_post:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // The size is given, so a body with zero bytes in it is sent whole. libcurl reads the
      // request's own buffer, which must stay unchanged until the end.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      break;
    case EHttpMethod::hm_get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
  }
  std::string range;
  if (request.range_start >= 0) {
    range = std::to_string(request.range_start) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }

  // The transfer turns in a loop of our own, which wakes for its sockets,
  // libcurl's timers, a cancel and the deadline.
  const uint32_t own_deadline = request.deadline_ms;
  // A steady clock, so that a change of the system time cannot move the deadline.
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool cancelled = false, late = false;
  uint32_t deadline = 0;
  CURLcode code = CURLE_OK;
  CURLM* multi = new_multi_handle();
  if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
  } else {
    // Attached before the flag is first tested: a cancel that comes earlier is seen by the test,
    // one that comes later wakes the handle.
    if (request.cancel) request.cancel->attach(multi);
    for (;;) {
      // First: a transfer cancelled before its start sends nothing.
      if (request.cancel && request.cancel->cancelled()) {
        cancelled = true;
        break;
      }
      int running = 0;
      // Does what can be done without waiting. The header and body callbacks run inside this call,
      // on this thread.
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      // The transfer has ended, well or not, and its result waits in the message queue. The
      // receive error stands only if no message for this handle is found.
      if (running == 0) {
        int left = 0;
        code = CURLE_RECV_ERROR;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
        break;
      }
      if (abort_asked(transfer)) {
        transfer.aborted = true;
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // Worked out anew each turn, as received bytes earn more time: with 15000 ms to connect,
      // 1638400 bytes allow 115 s. The request's own limit can go below the floor.
      deadline = http_transfer_deadline_ms(transfer.read_count, connect_ms);
      if (own_deadline > 0) deadline = std::min(deadline, own_deadline);
      const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started).count();
      if (elapsed >= deadline) {
        late = true;
        break;
      }
      // Above zero, since the test before has ruled out a passed deadline. Sockets, libcurl's
      // timers and a cancel end the wait sooner.
      const int64_t wait = std::min<int64_t>(deadline - elapsed, kLongestWaitMs);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    // Detached before the handle is freed, so that no cancel wakes a handle that is gone.
    if (request.cancel) request.cancel->detach(multi);
    curl_multi_remove_handle(multi, easy);
  }
  if (multi) curl_multi_cleanup(multi);
  // Turns the write error of a stop by on_data into the abort code. A late or cancelled transfer
  // left the loop with the code still at CURLE_OK and gets its own below.
  if (transfer.aborted && code != CURLE_OK) code = CURLE_ABORTED_BY_CALLBACK;
  if (late) code = CURLE_OPERATION_TIMEDOUT;
  if (cancelled) code = CURLE_ABORTED_BY_CALLBACK;

  THttpResponse& r = result.response;
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
    r.status_code = static_cast<int32_t>(status);
    result.have_response = true;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) r.content_length = length;
  // The address belongs to the easy handle, so it is copied before the handle is freed.
  if (char* effective = nullptr; curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    r.effective_url = effective;

  // The particular reasons are tested before the bare libcurl code, because a stop in on_body
  // looks like a plain write error there. An abort asked for by a callback has no branch of its
  // own and ends as he_client.
  if (cancelled) {
    result.error = EHttpErrorClass::he_cancelled;
    result.curl_code = code;
    result.error_text = "The transfer was cancelled";
  } else if (late) {
    result.error = EHttpErrorClass::he_deadline;
    result.curl_code = code;
    result.error_text = zuv::format("The transfer passed its deadline of %.1f s with %d bytes received",
                                    deadline / 1000.0, transfer.read_count);
  } else if (transfer.too_large) {
    result.error = EHttpErrorClass::he_too_large;
    result.curl_code = code;
    result.error_text = zuv::format("The body is longer than %d bytes", request.max_body);
  } else if (transfer.other_failure) {
    result.error = EHttpErrorClass::he_other;
    result.error_text = transfer.other_text;
    result.curl_code = code;
  } else if (code != CURLE_OK) {
    result.error = EHttpErrorClass::he_client;
    result.curl_code = code;
    // After an abort the buffer may speak of the failed write, so libcurl's general text for the
    // code is taken instead.
    result.error_text = code != CURLE_ABORTED_BY_CALLBACK && error_buffer[0] ? std::string(error_buffer)
                                                                            : std::string(curl_easy_strerror(code));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result;
}

void THttpClient::begin(THttpRequest request, THttpCompletion completion) {
  // The task owns the request and the completion, since the caller's may be gone when it runs.
  // What the request points to, such as the target stream, is not copied.
  workers_.start([this, request = std::move(request), completion = std::move(completion)]() mutable {
    THttpResult result = execute(request);
    // The last step: nothing of the client is used after the completion, which may destroy it.
    if (completion) completion(result);
  });
}

}  // namespace zuv
