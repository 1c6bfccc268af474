// The HTTP client of the online services, on libcurl.
//
// Every transfer gets an easy handle of its own; what lasts between transfers
// belongs to the client: its time-outs, its user agent and its cookie engine
// (a libcurl share of cookies, one per client). A transfer speaks HTTP or
// HTTPS only; HTTPS needs TLS 1.2 or later and a server certificate that
// libcurl verifies, peer and host name, against the system's trust store (or
// the file set by set_http_trust_file). Up to 5 redirects are followed, never
// from HTTPS to HTTP. The connection time-out bounds the connection phase
// (TCP and TLS handshake); the response time-out is a stall limit: a transfer
// that moves no byte for that long fails.
//
// Every transfer has a deadline that fits its bound, so that no server that
// trickles holds one (http_transfer_deadline_ms): it may take its connection
// time-out and one second more for every kHttpMinAverageRate bytes it has
// received, at least kHttpDeadlineFloorMs, never more than its bound's worth,
// kHttpDeadlineCapMs or the request's own deadline_ms. So a transfer keeps
// that average rate once past the floor. A transfer past its deadline fails
// as he_deadline, whose text names the deadline.
//
// A transfer given a THttpCancel ends as soon as that is cancelled, from any
// thread: it wakes at once and fails as he_cancelled.
//
// Every request states the most body bytes it may receive (max_body): a
// response that announces more, or whose body goes past it, stops the
// transfer then and there, which fails as he_too_large; a request that
// states nothing receives no body at all.
//
// A failure has one of these classes: a libcurl error is the client's own
// (he_client, with libcurl's text); an exception raised by a callback or by
// the target stream is any other error (he_other, with its message); a body
// past its bound is he_too_large, whose text names the bound; a transfer
// past its deadline is he_deadline, one cancelled he_cancelled.
// Synchronous transfers run on the caller's thread; asynchronous ones on a
// worker thread of the client, where their completion is called. The client
// waits for its workers when it goes (a worker that destroys its own client
// from its completion is let finish on its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/stream.h"
#include "core/process/threading_utils.h"

namespace zuv {

struct THttpHeader {
  std::string name;
  std::string value;
};
using THttpHeaders = std::vector<THttpHeader>;

// A cookie as the client's engine keeps it. An empty domain stands for the
// host of the address it is added for, that host only.
struct THttpCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  int64_t expires = 0;  // Unix seconds; 0 for a session cookie
  bool secure = false;
  bool http_only = false;
};

enum class EHttpMethod : uint8_t { hm_get, hm_head, hm_post };

enum class EHttpErrorClass : uint8_t {
  he_none,
  he_client,  // libcurl's own error
  he_other,   // an exception of a callback or of the target stream
  he_too_large,  // the body goes past the request's max_body
  he_deadline,   // the transfer went past its deadline (http_transfer_deadline_ms)
  he_cancelled,  // the request's THttpCancel was cancelled
};

// The last response of a transfer (after redirects).
struct THttpResponse {
  int32_t status_code = 0;
  std::string status_text;  // the reason phrase of the status line
  THttpHeaders headers;
  std::vector<THttpCookie> cookies;  // its "Set-Cookie" headers
  int64_t content_length = -1;       // -1 when the response announced none
  std::string effective_url;

  // The value of the first header of that name (ASCII case-blind).
  bool header(std::string_view name, std::string& value) const;
  // "Accept-Ranges: bytes" was announced.
  bool accepts_byte_ranges() const;
};

struct THttpResult {
  bool have_response = false;  // a status line came
  THttpResponse response;
  std::string body;  // the body, when the request named no target stream
  EHttpErrorClass error = EHttpErrorClass::he_none;
  std::string error_text;
  int32_t curl_code = 0;

  bool failed() const { return error != EHttpErrorClass::he_none; }
};

// Called after each block of the body was written: the announced length (-1
// unknown) and the body bytes this transfer received so far. Setting `abort`
// stops the transfer (a libcurl error, "aborted by callback").
using THttpReceiveDataEvent = std::function<void(int64_t content_length, int64_t read_count, bool& abort)>;
// Polled while the transfer runs, at least about once a second, also when no
// byte comes: true stops the transfer like `abort` above.
using THttpAbortQuery = std::function<bool()>;
using THttpCompletion = std::function<void(THttpResult& result)>;

// max_body of a download into a stream whose size nobody gives beforehand.
inline constexpr int64_t kHttpUnboundedBody = -1;

// The deadline rule: a slow but real line's rate, what every transfer may
// take besides (its connection time-out aside), and the longest any may run.
inline constexpr int64_t kHttpMinAverageRate = 16 * 1024;  // bytes a second
inline constexpr uint32_t kHttpDeadlineFloorMs = 60000;
inline constexpr uint32_t kHttpDeadlineCapMs = 4 * 3600 * 1000;

// How long a transfer that has received `received` body bytes may have run
// (ms): `connect_ms` and a second for every kHttpMinAverageRate bytes
// received, at least kHttpDeadlineFloorMs, at most kHttpDeadlineCapMs. With
// `received` the request's max_body (kHttpUnboundedBody: no bound, the cap)
// it is the whole transfer's deadline.
uint32_t http_transfer_deadline_ms(int64_t received, uint32_t connect_ms);

// Cancels the transfers it is given, at once and from any thread. A cancel
// stays: a transfer given a cancelled one fails at its start.
class THttpCancel {
public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

private:
  friend class THttpClient;
  // The running transfers' wake-ups, called by cancel().
  void attach(void* multi);
  void detach(void* multi);

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<void*> waiting_;
};

struct THttpRequest {
  EHttpMethod method = EHttpMethod::hm_get;
  std::string url;
  THttpHeaders headers;
  std::string body;            // sent with hm_post
  TStream* target = nullptr;   // the body is written here at its position; nullptr: THttpResult::body
  int64_t range_start = -1;    // >= 0: a ranged GET "range_start-"
  // The most body bytes this transfer may receive (of a ranged GET: from
  // range_start on); kHttpUnboundedBody: no bound.
  int64_t max_body = 0;
  THttpReceiveDataEvent on_data;
  THttpAbortQuery should_abort;
  // A deadline of the request's own (ms) when shorter than its bound's; 0: none.
  uint32_t deadline_ms = 0;
  std::shared_ptr<THttpCancel> cancel;
};

// The CA certificates that every client trusts from now on (a PEM file);
// empty restores the system's trust store.
void set_http_trust_file(std::string path);
std::string http_trust_file();

// The host of an address ("https://a.b:8443/x" → "a.b"); empty when it has
// none.
std::string http_url_host(std::string_view url);

class THttpClient {
public:
  THttpClient();
  // Waits for the asynchronous transfers still running.
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  uint32_t connection_timeout() const;
  void set_connection_timeout(uint32_t ms);
  uint32_t response_timeout() const;
  void set_response_timeout(uint32_t ms);
  // Empty: libcurl sends none.
  std::string user_agent() const;
  void set_user_agent(std::string value);

  // Puts a cookie into the client's engine for the address `url`.
  void add_cookie(const THttpCookie& cookie, std::string_view url);

  // Runs the transfer on the calling thread.
  THttpResult execute(const THttpRequest& request);
  // Runs the transfer on a worker thread of the client and calls `completion`
  // there with its result. The request's target stream and callbacks must
  // live until then.
  void begin(THttpRequest request, THttpCompletion completion);

private:
  struct TShare;
  std::shared_ptr<TShare> share_;
  mutable std::mutex mutex_;
  uint32_t connection_timeout_ms_ = 15000;
  uint32_t response_timeout_ms_ = 15000;
  std::string user_agent_;
  // Last: joined before the rest goes.
  TOwnedThreads workers_{"THttpClient"};
};

}  // namespace zuv
