/*
 * Runs the libcurl-based HTTP client against a local test server and checks how transfers end. A
 * request built by get() goes to execute(), which blocks, or to begin(), which runs it on a worker
 * and hands the result to a completion. The result is then read from four sides: the error class,
 * libcurl's code, whether a response was seen, and the body received so far. The server's request
 * log shows what was really sent. Stalling, trickling and silent servers let a test leave just one
 * way for a transfer to end. The deadline and host helpers are tested without a server.
 */
#include "core/network/network_http_client.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <curl/curl.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "core/platform/event.h"
#include "core/platform/owned_fd.h"
#include "core/process/os_runapp.h"
#include "support/listed_fds.h"
#include "support/http_test_server.h"
#include "support/resident_memory.h"

namespace zuv {
namespace {

using ::testing::HasSubstr;
using zuv::testing::closed_loopback_port;
using zuv::testing::THttpTestRoute;
using zuv::testing::HttpServerTest;
using zuv::testing::THttpTestServer;
using zuv::testing::TSilentListener;

class HttpClientTest : public HttpServerTest {
protected:

  static THttpRequest get(std::string url) {
    THttpRequest r;
    r.url = std::move(url);
    // 1 MiB, enough for the bodies served to requests that keep it; a longer answer would end as
    // he_too_large.
    r.max_body = 1 << 20;
    return r;
  }

};

TEST_F(HttpClientTest, HttpsPostSendsHeadersAndBodyAndReadsTheAnswer) {
  THttpTestRoute route;
  // An unusual status and reason, so the values checked below can only come from the server's
  // answer.
  route.status = 201;
  route.reason = "Made It";
  route.headers = {{"X-Answer", "42"}};
  route.body = "the answer";
  server_->route("/post", route);
  THttpClient client;
  client.set_user_agent("Agent/1.0");
  THttpRequest request = get(server_->https_url("/post?q=1"));
  request.method = EHttpMethod::hm_post;
  request.headers = {{"Accept", "text/utf-8, */*"}};
  request.body = "a=1&b=x+y";

  const THttpResult result = client.execute(request);

  ASSERT_FALSE(result.failed()) << result.error_text;
  EXPECT_EQ(result.response.status_code, 201);
  EXPECT_EQ(result.response.status_text, "Made It");
  std::string value;
  // The server sends "X-Answer" and the lookup asks in lower case: header names are matched
  // without regard to case.
  EXPECT_TRUE(result.response.header("x-answer", value));
  EXPECT_EQ(value, "42");
  EXPECT_EQ(result.body, "the answer");
  EXPECT_EQ(result.response.content_length, 10);
  const auto seen = server_->requests("/post");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The route is registered as "/post" and still found; the query stays in the logged path.
  EXPECT_EQ(seen[0].path, "/post?q=1");
  EXPECT_EQ(seen[0].body, "a=1&b=x+y");
  EXPECT_EQ(seen[0].header("user-agent"), "Agent/1.0");
  EXPECT_EQ(seen[0].header("accept"), "text/utf-8, */*");
  // libcurl can add "Expect: 100-continue" to a POST by itself and then wait for the server's
  // go-ahead; the client has to keep it out.
  EXPECT_EQ(seen[0].header("expect"), "");
}

TEST_F(HttpClientTest, ACertificateOfAnUnknownIssuerIsRefused) {
  server_->route("/tls", "secret");
  set_http_trust_file("");  // the system's store, which does not know the test CA
  THttpClient client;
  const THttpResult result = client.execute(get(server_->https_url("/tls")));
  EXPECT_EQ(result.error, EHttpErrorClass::he_client);
  EXPECT_EQ(result.curl_code, CURLE_PEER_FAILED_VERIFICATION);
  // The handshake fails before any HTTP is exchanged, so there is neither a status nor a body to
  // read.
  EXPECT_FALSE(result.have_response);
  EXPECT_EQ(result.body, "");
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToFiveAndNeverFromHttpsToHttp) {
  // /r<n> redirects to /r<n-1>; /r0 answers.
  server_->route("/r0", "arrived");
  // Each Location is a path only, so a chain keeps the scheme and host it began with. From /r5 it
  // takes five redirects to /r0, which is allowed; from /r6 it takes six, one too many.
  for (int i = 1; i <= 6; ++i) {
    THttpTestRoute hop;
    hop.status = 302;
    hop.headers = {{"Location", "/r" + std::to_string(i - 1)}};
    server_->route("/r" + std::to_string(i), hop);
  }
  THttpTestRoute down;
  down.status = 302;
  down.headers = {{"Location", server_->http_url("/r0")}};
  server_->route("/down", down);
  THttpTestRoute up;
  up.status = 302;
  up.headers = {{"Location", server_->https_url("/r0")}};
  server_->route("/up", up);
  // A redirect may only lead to another web address; following this one would read a file of the
  // local machine.
  THttpTestRoute local_file;
  local_file.status = 302;
  local_file.headers = {{"Location", "file:///etc/hostname"}};
  server_->route("/file", local_file);

  struct Case {
    std::string url;
    bool arrives;
  };
  const Case cases[] = {
      {server_->https_url("/r5"), true},
      {server_->https_url("/r6"), false},
      {server_->https_url("/down"), false},
      {server_->http_url("/up"), true},
      {server_->https_url("/file"), false},
      {server_->http_url("/file"), false},
  };
  THttpClient client;
  for (const Case& c : cases) {
    const THttpResult result = client.execute(get(c.url));
    // Arrival means the body of /r0 itself. A redirect answer handed back without being followed
    // would not count, even if the transfer did not fail.
    EXPECT_EQ(!result.failed() && result.body == "arrived", c.arrives) << c.url << ": " << result.error_text;
    if (!c.arrives) {
      EXPECT_EQ(result.error, EHttpErrorClass::he_client) << c.url;
    }
  }
}

TEST_F(HttpClientTest, CookiesStayWithTheirClientAndHostOnlyCookiesWithTheirHost) {
  THttpTestRoute login;
  // The cookie names no domain, so it belongs to the answering host alone.
  login.headers = {{"Set-Cookie", "PHPSESSID=s1; path=/"}};
  server_->route("/login", login);
  server_->route("/page", "page");
  THttpClient first, second;

  const THttpResult logged = first.execute(get(server_->https_url("/login")));
  ASSERT_EQ(logged.response.cookies.size(), 1u);
  EXPECT_EQ(logged.response.cookies[0].name, "PHPSESSID");
  EXPECT_EQ(logged.response.cookies[0].value, "s1");
  // The first client sends its session cookie back, while the second, which never logged in, must
  // send none: cookies are not shared through the process.
  first.execute(get(server_->https_url("/page")));
  second.execute(get(server_->https_url("/page")));
  THttpCookie token;
  token.name = "token";
  token.value = "t2";
  // The address given with the cookie decides which host it is sent to.
  second.add_cookie(token, server_->https_url("/"));
  second.execute(get(server_->https_url("/page")));
  // The same server and port under the name localhost: a cookie tied to the first host name must
  // not go along.
  second.execute(get("https://localhost:" + std::to_string(server_->https_port()) + "/page"));

  const auto seen = server_->requests("/page");
  // execute() returns after the transfer, so the log holds the four requests in the order made
  // above.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].header("cookie"), "PHPSESSID=s1");
  EXPECT_EQ(seen[1].header("cookie"), "");
  EXPECT_EQ(seen[2].header("cookie"), "token=t2");
  EXPECT_EQ(seen[3].header("cookie"), "");  // another host name
}

TEST_F(HttpClientTest, HeadAnnouncesTheLengthAndARangedGetSendsTheRest) {
  THttpTestRoute file;
  file.body = "0123456789";
  file.ranges = true;
  server_->route("/file", file);
  THttpClient client;
  THttpRequest head = get(server_->https_url("/file"));
  head.method = EHttpMethod::hm_head;
  const THttpResult announced = client.execute(head);
  EXPECT_EQ(announced.response.content_length, 10);
  EXPECT_TRUE(announced.response.accepts_byte_ranges());
  // The length of 10 is only announced; an answer to HEAD carries no body, and the client must not
  // wait for one.
  EXPECT_EQ(announced.body, "");

  TMemoryStream target;
  THttpRequest ranged = get(server_->https_url("/file"));
  // An offset of 6 is sent as "bytes=6-", which asks for everything from there on: "6789" of the
  // ten bytes.
  ranged.range_start = 6;
  // With a target set the body goes into this stream, which has to outlive the execute() call.
  ranged.target = &target;
  const THttpResult tail = client.execute(ranged);
  EXPECT_EQ(tail.response.status_code, 206);
  EXPECT_EQ(target.AsBytes(), "6789");
  EXPECT_EQ(server_->requests("/file").back().header("range"), "bytes=6-");
}

TEST_F(HttpClientTest, ABodyWithoutLengthIsReadToTheEnd) {
  THttpTestRoute open;
  open.body = std::string(70000, 'x');
  open.no_length = true;
  server_->route("/open", open);
  THttpClient client;
  const THttpResult result = client.execute(get(server_->http_url("/open")));
  ASSERT_FALSE(result.failed()) << result.error_text;
  // -1 stands for a length the server did not announce; the end of the body is then found when the
  // answer ends.
  EXPECT_EQ(result.response.content_length, -1);
  EXPECT_EQ(result.body.size(), 70000u);
}

TEST_F(HttpClientTest, TheReceiveEventSeesEveryByteAndCanStopTheTransfer) {
  THttpTestRoute big;
  big.body = std::string(300000, 'b');
  server_->route("/big", big);
  THttpClient client;
  int64_t last_count = 0, last_length = 0;
  THttpRequest whole = get(server_->http_url("/big"));
  // Gets the announced length, the count received so far and an abort flag. The count is a running
  // total, so its last value equals the body's size.
  whole.on_data = [&](int64_t length, int64_t count, bool&) {
    last_length = length;
    last_count = count;
  };
  EXPECT_FALSE(client.execute(whole).failed());
  EXPECT_EQ(last_count, 300000);
  EXPECT_EQ(last_length, 300000);

  THttpRequest stopped = get(server_->http_url("/big"));
  // Aborts at the first data, well before the 300000 bytes are in.
  stopped.on_data = [](int64_t, int64_t, bool& abort) { abort = true; };
  const THttpResult result = client.execute(stopped);
  EXPECT_EQ(result.error, EHttpErrorClass::he_client);
  EXPECT_EQ(result.curl_code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_LT(result.body.size(), 300000u);
  // The headers came before the first data, so the response stays readable after the abort.
  EXPECT_TRUE(result.have_response);
}

TEST_F(HttpClientTest, ARaisingCallbackIsTheOtherErrorClass) {
  server_->route("/raise", "data");
  THttpClient client;
  THttpRequest request = get(server_->http_url("/raise"));
  // The exception does not leave execute(): it ends the transfer and comes back as he_other with
  // the exception's own text.
  request.on_data = [](int64_t, int64_t, bool&) { throw EZuvException("the receiver broke"); };
  const THttpResult result = client.execute(request);
  EXPECT_EQ(result.error, EHttpErrorClass::he_other);
  EXPECT_EQ(result.error_text, "the receiver broke");
}

TEST_F(HttpClientTest, AStalledTransferEndsByTheAbortQueryOrTheStallLimit) {
  THttpTestRoute stall;
  stall.body = std::string(1000, 's');
  stall.stall_after = 10;
  stall.stall_seconds = 120;
  server_->route("/stall", stall);

  // Stopped while no byte comes.
  THttpClient waiting;
  // Ten minutes, far beyond the server's stall of 120 seconds, so this limit cannot be what ends
  // the transfer.
  waiting.set_response_timeout(600000);
  std::atomic<bool> stop{false};
  THttpRequest cancelled = get(server_->http_url("/stall"));
  // Leaves the abort flag alone and only notes that the ten bytes are in. No data follows, so this
  // callback is not called again, and only should_abort can end the transfer.
  cancelled.on_data = [&](int64_t, int64_t count, bool&) {
    if (count >= 10) stop = true;
  };
  // Has to be asked while no byte arrives, otherwise the transfer would last until the server
  // moves again.
  cancelled.should_abort = [&] { return stop.load(); };
  const THttpResult aborted = waiting.execute(cancelled);
  EXPECT_EQ(aborted.curl_code, CURLE_ABORTED_BY_CALLBACK);

  // Given up by the stall limit.
  THttpClient impatient;
  // One second without data is enough here, and no abort query is set, so the stall limit is what
  // ends it.
  impatient.set_response_timeout(1000);
  const THttpResult stalled = impatient.execute(get(server_->http_url("/stall")));
  EXPECT_EQ(stalled.error, EHttpErrorClass::he_client);
  EXPECT_EQ(stalled.curl_code, CURLE_OPERATION_TIMEDOUT);
  // The ten bytes that came before the stall are kept in the result of a failed transfer.
  EXPECT_EQ(stalled.body, std::string(10, 's'));
}

TEST_F(HttpClientTest, TheConnectionTimeOutCoversTheTlsHandshake) {
  // Stays silent when a client begins its TLS handshake.
  TSilentListener silent;
  THttpClient client;
  client.set_connection_timeout(1000);
  // Ten minutes for the response, so a prompt end can only come from the one-second connection
  // limit, which must therefore cover the handshake and not just the TCP connect.
  client.set_response_timeout(600000);
  const THttpResult result = client.execute(get(silent.https_url("/")));
  EXPECT_EQ(result.error, EHttpErrorClass::he_client);
  EXPECT_EQ(result.curl_code, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(HttpClientTest, ARefusedConnectionIsTheClientsOwnError) {
  THttpClient client;
  const THttpResult result =
      client.execute(get("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/"));
  EXPECT_EQ(result.error, EHttpErrorClass::he_client);
  EXPECT_EQ(result.curl_code, CURLE_COULDNT_CONNECT);
  // The text has to name the address that could not be reached, as a log would otherwise not tell
  // which one it was.
  EXPECT_THAT(result.error_text, HasSubstr("127.0.0.1"));
}

TEST_F(HttpClientTest, AnAsynchronousTransferCompletesOnAWorkerThatMayEndItsClient) {
  server_->route("/async", "later");
  auto client = std::make_shared<THttpClient>();
  std::weak_ptr<THttpClient> watch = client;
  TEvent done;
  std::string body;
  std::thread::id worker;
  // The completion owns a reference to its own client, so the client lives as long as the transfer
  // needs it. Body and worker are written before the event is set, which is why the test may read
  // them after its wait.
  client->begin(get(server_->https_url("/async")), [&, keep = client](THttpResult& result) {
    body = result.body;
    worker = std::this_thread::get_id();
    done.SetEvent();
  });
  client.reset();  // the completion holds the last reference
  ASSERT_EQ(done.WaitFor(120000), TWaitResult::wrSignaled);
  EXPECT_EQ(body, "later");
  EXPECT_NE(worker, std::this_thread::get_id());
  // The completion, and with it the last reference, is dropped some time after the event is set.
  // The test therefore polls for the client's end instead of checking once.
  EXPECT_TRUE(zuv::testing::eventually([&] { return watch.expired(); }, std::chrono::seconds(60)));
}

// A body of 200 bytes at 2 bytes a second: the server still trickles for
// over a minute and a half after a transfer of it began.
THttpTestRoute trickle() {
  THttpTestRoute route;
  route.body = std::string(200, 't');
  route.trickle_rate = 2;
  return route;
}

// Runs `request` on a worker of `client`; false when it has not ended
// within the (generous) bound, and then it is cancelled.
bool ended_within(THttpClient& client, THttpRequest request, THttpResult& result,
                  std::chrono::seconds bound = std::chrono::seconds(60)) {
  // A cancel that came with the request is kept, so the caller can still use it from another
  // thread; otherwise one is made for the time-out below.
  auto cancel = request.cancel ? request.cancel : std::make_shared<THttpCancel>();
  request.cancel = cancel;
  // Shared with the completion: the worker may still be inside SetEvent when this function
  // returns, and a local event would be gone by then.
  auto done = std::make_shared<TEvent>();
  // The completion writes into the caller's result by reference, so this function must not return
  // before it has run.
  client.begin(std::move(request), [&result, done](THttpResult& r) {
    result = std::move(r);
    done->SetEvent();
  });
  const bool ended = done->WaitFor(static_cast<uint32_t>(bound.count() * 1000)) == TWaitResult::wrSignaled;
  if (!ended) cancel->cancel();
  // Waits without limit after a cancel, so that the worker is done with result. When the transfer
  // had already ended this returns at once, which relies on the event staying signaled after the
  // first wait.
  done->WaitFor(WAIT_INFINITE);
  return ended;
}

TEST_F(HttpClientTest, ATricklingTransferEndsByItsDeadlineWithTheReason) {
  server_->route("/trickle", trickle());
  THttpClient client;
  THttpRequest request = get(server_->http_url("/trickle"));
  // 1.5 seconds against a body that takes 100 seconds. Bytes keep arriving, so a limit on silence
  // alone need not end this transfer, but the deadline counts from its beginning.
  request.deadline_ms = 1500;
  THttpResult result;
  ASSERT_TRUE(ended_within(client, request, result)) << "the transfer went on past its deadline";
  EXPECT_EQ(result.error, EHttpErrorClass::he_deadline);
  EXPECT_THAT(result.error_text, HasSubstr("deadline of 1.5 s"));
  // The status and headers arrived before the deadline and stay in the result beside the error.
  EXPECT_TRUE(result.have_response);
  EXPECT_LT(result.body.size(), 200u);  // the server was still sending
}

// A cancel wakes the transfer whether bytes come or none do, and a transfer
// given a cancel that was cancelled before sends nothing.
TEST_F(HttpClientTest, ACancelEndsATransferAtOnceAndOneCancelledBeforeSendsNothing) {
  server_->route("/trickle", trickle());
  TSilentListener silent;
  // The trickle has bytes arriving during the cancel; the silent listener never gets past the
  // handshake, so there the wait itself has to be woken.
  const std::string cases[] = {server_->http_url("/trickle"), silent.https_url("/")};
  THttpClient client;
  // Both limits are ten minutes, longer than the test's own bound of 60 seconds, so only the
  // cancel can end the transfers in time.
  client.set_connection_timeout(600000);
  client.set_response_timeout(600000);
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    auto cancel = std::make_shared<THttpCancel>();
    THttpRequest request = get(url);
    request.cancel = cancel;
    // For the trickle the thread waits until the server has seen the request, so the cancel meets
    // a running transfer. For the silent listener it cancels at once, before or during the
    // transfer, and both must end as he_cancelled.
    std::thread canceller([&] {
      if (url == cases[0])
        zuv::testing::eventually([&] { return !server_->requests("/trickle").empty(); }, std::chrono::seconds(60));
      cancel->cancel();
    });
    THttpResult result;
    const bool ended = ended_within(client, request, result);
    // Joined before the assertion: leaving the test with a joinable std::thread would terminate
    // the program.
    canceller.join();
    ASSERT_TRUE(ended) << "the cancel did not end the transfer";
    EXPECT_EQ(result.error, EHttpErrorClass::he_cancelled);
    EXPECT_EQ(result.error_text, "The transfer was cancelled");
  }
  // Counted after the cancelled transfers, so the equal count at the end shows that the late
  // request never reached the server.
  const size_t asked = server_->requests("/trickle").size();
  auto cancelled = std::make_shared<THttpCancel>();
  cancelled->cancel();
  THttpRequest late = get(server_->http_url("/trickle"));
  late.cancel = cancelled;
  EXPECT_EQ(client.execute(late).error, EHttpErrorClass::he_cancelled);
  EXPECT_EQ(server_->requests("/trickle").size(), asked);
}

// A child started while a transfer runs (the server trickling its answer
// over HTTPS) holds no descriptor of the transfer: not its connection, not the
// sockets libcurl wakes its waits with. Neither a child the runner starts,
// which gets its standard handles only (not even a descriptor opened here
// without close-on-exec), nor one that another part of the program starts
// its own way (Qt, a desktop's opener), which inherits what is not
// close-on-exec.
TEST_F(HttpClientTest, AChildStartedDuringATransferHoldsNoneOfItsDescriptors) {
#ifdef PELLORA_ASAN
  GTEST_SKIP() << "the sanitizer runtime opens inheritable pipes of its own while it checks types";
#endif
  const std::string fake_child = std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_child";
  server_->route("/trickle", trickle());
  // Opened without O_CLOEXEC, so an ordinary child inherits it. It serves as a probe that the two
  // ways of starting a child differ.
  const TOwnedFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_GE(inheritable.get(), 0);
  // Taken before the client exists, so an inheritable descriptor that shows up later came with the
  // client or its transfer.
  const std::set<int> before = testing::inheritable_fds();
  // Makes sure that the listing finds an inheritable descriptor at all; without this the checks
  // below could pass on an empty list.
  ASSERT_TRUE(before.count(inheritable.get()));
  THttpClient client;
  auto cancel = std::make_shared<THttpCancel>();
  THttpRequest request = get(server_->https_url("/trickle"));
  request.cancel = cancel;
  auto done = std::make_shared<TEvent>();
  THttpResult result;
  client.begin(std::move(request), [&result, done](THttpResult& r) {
    result = std::move(r);
    done->SetEvent();
  });
  // Once the server has logged the request the connection is open, and its descriptors exist while
  // the children start.
  const bool asked =
      zuv::testing::eventually([&] { return !server_->requests("/trickle").empty(); }, std::chrono::seconds(60));

  auto run = create_run_app({fake_child, "fds"}, "fake_child", "");
  run->Setline_split(true);
  run->run(false);
  const std::map<int, std::string> by_runner = testing::listed_fds(run->getstdout_rec());
  const std::map<int, std::string> by_another = testing::listed_fds(testing::run_program({fake_child, "fds"}).out);
  // Polled after both children have run: if the transfer had ended earlier, they would have had
  // nothing to inherit and the test would prove nothing.
  const bool running = done->WaitFor(0) != TWaitResult::wrSignaled;
  // The transfer is ended and waited for before the first assertion, because its completion writes
  // to result, which goes away when an assertion leaves the test.
  cancel->cancel();
  done->WaitFor(WAIT_INFINITE);
  ASSERT_TRUE(asked) << "the server saw no request";
  ASSERT_TRUE(running) << "the transfer ended before the children started";
  EXPECT_EQ(result.error, EHttpErrorClass::he_cancelled);
  // The runner's child may hold nothing from this list, not even the descriptor opened above.
  for (const auto& [fd, target] : by_runner) ADD_FAILURE() << "the runner's child holds " << fd << "=" << target;
  // This child may inherit what was inheritable before the transfer, so only descriptors outside
  // that set are failures.
  for (const auto& [fd, target] : by_another)
    EXPECT_TRUE(before.count(fd)) << "another's child holds " << fd << "=" << target;
}

// A transfer's deadline grows with what it received, at the rate of a slow
// but real line, so that a small answer ends in about a minute, a large
// download gets the time its size needs there, and a trickle passes its
// deadline once past the floor.
TEST(HttpTransferDeadline, FitsWhatTheTransferMayReceive) {
  constexpr uint32_t kConnect = 15000;
  // Beyond the floor the expected value is the connection time plus the size at the slow line's
  // rate. 1 MiB in 64 seconds comes to 16384 bytes a second, and 100 MiB takes a hundred times as
  // long, 6400 seconds. 120 bytes would need only milliseconds, so the floor applies.
  const struct {
    const char* what;
    int64_t received;
    uint32_t deadline_ms;
  } cases[] = {
      {"nothing yet", 0, kHttpDeadlineFloorMs},
      {"two bytes a second for a minute", 120, kHttpDeadlineFloorMs},
      {"an update answer's bound, 1 MiB", 1 << 20, kConnect + 64000},
      {"an engine pack of 100 MiB", int64_t{100} << 20, kConnect + 6400000},
      {"a slow line's five minutes", 300 * kHttpMinAverageRate, kConnect + 300000},
      {"no bound", kHttpUnboundedBody, kHttpDeadlineCapMs},
      {"a bound past the cap", int64_t{1} << 40, kHttpDeadlineCapMs},
      {"the largest bound", INT64_MAX, kHttpDeadlineCapMs},
  };
  // INT64_MAX bytes times 1000 does not fit into 64 bits, so the last case catches a conversion to
  // milliseconds that overflows before the cap is applied.
  for (const auto& c : cases) EXPECT_EQ(http_transfer_deadline_ms(c.received, kConnect), c.deadline_ms) << c.what;
}

// Port, path, query and user data are left out, while the brackets of an IPv6 address stay. A text
// without a scheme has no host to give.
TEST(HttpUrlHost, TakesTheHostOutOfAnAddress) {
  EXPECT_EQ(http_url_host("https://a.example:8443/x?y"), "a.example");
  EXPECT_EQ(http_url_host("http://user:pw@h/"), "h");
  EXPECT_EQ(http_url_host("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(http_url_host("no address"), "");
}

// A transfer stops at the bound its request states, whether the answer
// announces its length or not, and fails with the reason; what it received
// stays within the bound, and the memory it took stays near the bound (an
// answer of forty times the bound).
TEST_F(HttpClientTest, ATransferStopsAtItsBoundWithTheReason) {
  constexpr int64_t kBound = 1 << 20;
  THttpTestRoute route;
  route.body = std::string(64 * 1024, 'b');
  // 640 copies of 64 KiB make an answer of 40 MiB, forty times the bound, while the server's route
  // holds only one copy.
  route.repeat = 40 * kBound / (64 * 1024);
  server_->route("/announced", route);
  // The same answer without a length: the bound must then be applied to the bytes as they come,
  // since the headers give no warning.
  route.no_length = true;
  server_->route("/open", route);
  route.no_length = false;
  route.repeat = 1;
  // Exactly the bound and not a byte more, for the check at the end that the limit itself is still
  // allowed.
  route.body = std::string(kBound, 'b');
  server_->route("/just", route);
  const struct {
    const char* path;
    bool into_stream;
  } cases[] = {{"/announced", false}, {"/open", false}, {"/open", true}, {"/announced", true}};
  THttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.into_stream ? " into a stream" : ""));
    // The peak only ever rises, so it is restarted for each case; otherwise an earlier peak would
    // be charged to a later case.
    if (!testing::restart_resident_peak()) GTEST_SKIP() << "the system does not let the resident peak restart";
    const int64_t before = testing::resident_bytes();
    TMemoryStream target;
    THttpRequest request = get(server_->http_url(c.path));
    request.max_body = kBound;
    // Without a target the body is gathered in the result, with one it goes to the stream. The
    // bound holds for both, and the checks below cover whichever was used.
    if (c.into_stream) request.target = &target;
    THttpResult result = client.execute(request);
    EXPECT_EQ(result.error, EHttpErrorClass::he_too_large);
    EXPECT_THAT(result.error_text, HasSubstr("longer than 1048576 bytes"));
    EXPECT_TRUE(result.have_response);
    EXPECT_EQ(result.response.status_code, 200);
    EXPECT_LE(static_cast<int64_t>(result.body.size()), kBound);
    EXPECT_LE(target.GetSize(), kBound);
    result = THttpResult{};
    target.Clear();
    // Emptying the result and the stream just before does not lower the peak, so whatever the
    // transfer took at its height is still counted here.
    const int64_t grown = testing::resident_peak_bytes() - before;
    EXPECT_LT(grown, testing::resident_growth_allowed(kBound)) << "the peak grew by " << grown << " bytes";
  }
  // The bound itself is received whole.
  THttpRequest whole = get(server_->http_url("/just"));
  // 1048576 bytes under a bound of 1048576: only a body longer than the bound is an error.
  whole.max_body = kBound;
  const THttpResult result = client.execute(whole);
  ASSERT_FALSE(result.failed()) << result.error_text;
  EXPECT_EQ(static_cast<int64_t>(result.body.size()), kBound);
}

}  // namespace
}  // namespace zuv
