/*
 * Sends online requests to a loopback HTTPS server and checks how their answers are judged,
 * reported and cached. A test sets a route, builds a request with request() or cached_request(),
 * runs it under a cache policy and reads back its status, fields and signature state. The settings
 * store holds the test key under "test", the id signed_answer writes by default, so a signed
 * answer verifies unless the test spoils it. A request that has been answered needs init() before
 * it is sent again. The cache tests put files at the path the request itself names, below the
 * folder XDG_DATA_HOME points to.
 */
#include "core/zuv/zuv_online_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/crypto/crypto_rsa.h"
#include "core/text/encodings.h"
#include "core/files/path_platform.h"
#include "core/platform/event.h"
#include "core/zuv/online_test_support.h"
#include "support/environment.h"
#include "support/raised.h"
#include "support/resident_memory.h"

namespace zuv {
namespace {

using zuv::testing::closed_loopback_port;
using zuv::testing::file_bytes;
using zuv::testing::raised;
using zuv::testing::signed_answer;
using zuv::testing::signts_line;
using zuv::testing::TEnvironmentScope;
using zuv::testing::TempDir;
using zuv::testing::TFakeExeVersion;
using zuv::testing::THttpTestRoute;
using zuv::testing::HttpServerTest;
using zuv::testing::THttpTestServer;
using zuv::testing::TTestAnswerKey;

// Records every status a request reports and the thread it came on.
struct TStatusLog {
  // The callback holds this log's address, so the log has to outlive the request that calls it.
  NetRequestNotificationCallback callback() {
    return [this](const std::shared_ptr<INetRequest>&, ENetRequestStatus status) {
      {
        // The lock ends before the event is set, so a thread woken by the event can read the list
        // without waiting for this one.
        std::lock_guard g(mutex);
        statuses.push_back(status);
        thread = std::this_thread::get_id();
      }
      done.SetEvent();
    };
  }
  // Returns after some status was reported, not necessarily the last. A test that needs the
  // complete list first releases the request.
  bool wait() { return done.WaitFor(120000) == TWaitResult::wrSignaled; }
  std::mutex mutex;
  std::vector<ENetRequestStatus> statuses;
  std::thread::id thread;
  TEvent done;
};

class OnlineRequestTest : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    ::setenv("XDG_DATA_HOME", appdata_.path().c_str(), 1);
    // No host is passed here, because request() gives each request its complete address.
    store_ = zuv::testing::online_store(settings_dir_);
  }

  std::shared_ptr<INetRequest> request(const std::string& path) {
    auto r = new_online_request(store_);
    r->set_Url(server_->https_url(path));
    return r;
  }
  // Serves `body` at `path` and sends one synchronous request there.
  std::shared_ptr<INetRequest> answered(const std::string& path, const std::string& body, bool optional = false) {
    // The route must be there before the send. The result of execute() is dropped on purpose: many
    // callers expect a refusal and read Status() instead.
    server_->route(path, body);
    auto r = request(path);
    r->set_OptionalSignature(optional);
    r->execute(false, ncp_net_only, nullptr);
    return r;
  }

  TEnvironmentScope env_{"XDG_DATA_HOME"};
  TempDir appdata_;
  TempDir settings_dir_;
  std::shared_ptr<IAppSettings> store_;
};

TEST_F(OnlineRequestTest, JudgesSignedAnswers) {
  const std::string covered = signts_line() + "ok_action=run\n";
  const std::string valid = signed_answer(covered);
  std::string tampered = valid;
  // Turns "ok_action=run" into "ok_action=Run". The signature lines stay as they were, so the text
  // no longer fits its signature.
  tampered[tampered.find("run")] = 'R';
  // A genuine signature by the right key, but over another text.
  const std::string other_signature = base64_encode(TTestAnswerKey::get().sign("something else"));
  // A signature by the 1024-bit test key has 128 bytes; this one has a byte too many, while the
  // next has the right length and a wrong value.
  const std::string too_long = base64_encode(std::vector<uint8_t>(129, 1));
  const std::string zeroed = base64_encode(std::vector<uint8_t>(128, 0));
  // The right signature with one character after its base64 text. It must be refused, not decoded
  // up to the point where it stops making sense.
  const std::string trailing = base64_encode(TTestAnswerKey::get().sign(covered)) + "x";
  // Checks the verification against a signature from another implementation, so that signing and
  // verifying can't agree merely by sharing the same mistake.
  const std::vector<uint8_t> by_openssl = TTestAnswerKey::get().openssl_sign(covered);
  const std::string openssl_text = base64_encode(by_openssl);
  struct Case {
    std::string name;
    std::string body;
    bool optional;
    ENetRequestStatus status;
    ESignatureStatus signature;
    std::string ok_action;  // read back when accepted
  };
  // An optional signature lets an answer through when it has no "signts" or names an unknown key.
  // It does not excuse a signature that fails under a known key, which is SS_INVALID, nor a
  // missing end marker. Age counts separately: 600 seconds old is accepted, while 7200 seconds
  // either way is refused with the signature still reported as SS_SIGNED. Three years old is
  // refused even when the signature is optional.
  const Case cases[] = {
      {"valid", valid, false, NRS_VALID_ANSWER, SS_SIGNED, "run"},
      {"envelope",
       "notice\n-----BEGIN ZUV RESPONSE-----" + signed_answer("\n" + covered) + "------END ZUV RESPONSE------\nextra=1\n",
       false, NRS_VALID_ANSWER, SS_SIGNED, "run"},
      {"no_end_marker", "-----BEGIN ZUV RESPONSE-----\n" + valid, true, NRS_BAD_ANSWER, SS_UNSIGNED, ""},
      {"openssl", signed_answer(covered, "test", &openssl_text), false, NRS_VALID_ANSWER, SS_SIGNED, "run"},
      {"tampered", tampered, true, NRS_BAD_ANSWER, SS_INVALID, ""},
      {"appended", valid + "ok_action=x\nextra=1\n", false, NRS_VALID_ANSWER, SS_SIGNED, "run"},
      {"unknown_key", signed_answer(covered, "other"), false, NRS_BAD_ANSWER, SS_UNSIGNED, ""},
      {"unknown_key_optional", signed_answer(covered, "other"), true, NRS_VALID_ANSWER, SS_UNSIGNED, "run"},
      {"wrong_signd", signed_answer(covered, "test", &other_signature), true, NRS_BAD_ANSWER, SS_INVALID, ""},
      {"long_signd", signed_answer(covered, "test", &too_long), true, NRS_BAD_ANSWER, SS_INVALID, ""},
      {"zeroed_signd", signed_answer(covered, "test", &zeroed), true, NRS_BAD_ANSWER, SS_INVALID, ""},
      {"signd_trailing", signed_answer(covered, "test", &trailing), true, NRS_BAD_ANSWER, SS_INVALID, ""},
      {"no_signts", signed_answer("ok_action=run\n"), false, NRS_BAD_ANSWER, SS_UNSIGNED, ""},
      {"no_signts_optional", signed_answer("ok_action=run\n"), true, NRS_VALID_ANSWER, SS_UNSIGNED, "run"},
      {"ahead", signed_answer(signts_line(7200) + "ok_action=run\n"), false, NRS_BAD_ANSWER, SS_SIGNED, ""},
      {"sent_again_later", signed_answer(signts_line(-7200) + "ok_action=run\n"), false, NRS_BAD_ANSWER, SS_SIGNED, ""},
      {"three_years_old", signed_answer(signts_line(-3 * 365 * 86400) + "ok_action=run\n"), true, NRS_BAD_ANSWER,
       SS_SIGNED, ""},
      {"minutes_old", signed_answer(signts_line(-600) + "ok_action=run\n"), false, NRS_VALID_ANSWER, SS_SIGNED, "run"},
      {"unsigned", covered, false, NRS_BAD_ANSWER, SS_UNSIGNED, ""},
  };
  for (const Case& c : cases) {
    auto r = answered("/answer/" + c.name, c.body, c.optional);
    EXPECT_EQ(r->Status(), c.status) << c.name;
    EXPECT_EQ(r->SignatureStatus(), c.signature) << c.name;
    EXPECT_EQ(r->HttpStatusCode(), 200) << c.name;
    if (c.status == NRS_VALID_ANSWER) {
      EXPECT_EQ(r->GetResponseValue("ok_action", "-"), c.ok_action) << c.name;
      // "extra" stands after the signature or after the end marker, where nothing is covered, so
      // it must not appear among the fields. For the same reason the appended "ok_action=x" does
      // not replace "run".
      EXPECT_FALSE(r->HaveResponse("extra")) << c.name;
      // This answer is accepted without a "signts" line, so it has no stamp to take a time from.
      if (c.name != "no_signts_optional") {
        EXPECT_GT(r->ResponseTime(), 0) << c.name;
      }
    } else if (c.name == "no_end_marker") {
      EXPECT_TRUE(r->GetResponseList().empty());
    } else {
      // A refused answer exposes none of its fields one by one: the whole body is kept as a single
      // raw_response entry, and the response time stays 0 even if a signed stamp was present.
      EXPECT_EQ(r->GetResponseList(), std::vector<std::string>{"raw_response=" + c.body}) << c.name;
      EXPECT_EQ(r->ResponseTime(), 0) << c.name;
    }
  }
}

TEST_F(OnlineRequestTest, TheResponseTimeIsTheSignatureStamp) {
  // A stamp 100 seconds back is about 0.00116 days from now, far more than the comparison below
  // tolerates, so the time of arrival can't pass for it.
  const int64_t stamp = static_cast<int64_t>(std::time(nullptr)) - 100;
  auto r = answered("/stamp", signed_answer("signts=" + std::to_string(stamp) + "\n"));
  ASSERT_EQ(r->Status(), NRS_VALID_ANSWER);
  // The time is counted in days: the seconds are divided by 86400, so that 43200 would add half a
  // day, and kUnixDateDelta moves the start from 1970 to the date type's own day zero.
  EXPECT_DOUBLE_EQ(r->ResponseTime(), static_cast<double>(stamp) / 86400.0 + kUnixDateDelta);
}

// An answer taken as it came, without a transfer (as the install engine
// checks the one the program hands it): the same judgement, with the keys
// given; the body that verified is kept as it came.
TEST_F(OnlineRequestTest, AnAnswerHandedOverIsJudgedAlike) {
  const std::string valid = signed_answer(signts_line() + "ok_action=run\n");
  TOnlineAnswerKey key;
  ASSERT_TRUE(parse_online_answer_key(TTestAnswerKey::get().entry("test"), key));
  struct Case {
    std::string name;
    std::string text;
    std::vector<TOnlineAnswerKey> keys;
    ENetRequestStatus status;
  };
  // In the "no key" case the request was built on a store that does hold the test key. The empty
  // list still leads to a refusal, so the keys given replace those of the store and do not add to
  // them.
  const Case cases[] = {
      {"valid", valid, {key}, NRS_VALID_ANSWER},
      {"in an envelope", "-----BEGIN ZUV RESPONSE-----" + valid + "------END ZUV RESPONSE------", {key}, NRS_VALID_ANSWER},
      {"no key", valid, {}, NRS_BAD_ANSWER},
      {"old", signed_answer(signts_line(-7200) + "ok_action=run\n"), {key}, NRS_BAD_ANSWER},
      {"unsigned", valid.substr(0, valid.find("signki=")), {key}, NRS_BAD_ANSWER},
  };
  for (const Case& c : cases) {
    auto r = new_online_request(store_);
    r->set_answer_keys(c.keys);
    EXPECT_EQ(r->accept_answer(c.text), c.status == NRS_VALID_ANSWER) << c.name;
    EXPECT_EQ(r->Status(), c.status) << c.name;
    // For the enveloped answer this is the text between the markers, without the markers
    // themselves; a refused answer leaves it empty.
    EXPECT_EQ(r->signed_answer(), c.status == NRS_VALID_ANSWER ? valid : "") << c.name;
    EXPECT_FALSE(r->accept_answer(valid)) << "an answered request takes no second answer";
  }
}

TEST_F(OnlineRequestTest, AnErrorStatusIsABadAnswerThatExplainsItself) {
  THttpTestRoute failing;
  failing.status = 500;
  // The body is properly signed, so the refusal can come only from status 500.
  failing.body = signed_answer(signts_line());
  server_->route("/fail", failing);
  auto r = request("/fail");
  EXPECT_FALSE(r->execute(false, ncp_net_only, nullptr));
  EXPECT_EQ(r->Status(), NRS_BAD_ANSWER);
  EXPECT_EQ(r->HttpStatusCode(), 500);
  EXPECT_TRUE(r->GetResponseList().empty());
  std::string error;
  // The explanation is found under "error" although the response list is empty: it is made from
  // the HTTP status and not read from the body.
  EXPECT_TRUE(r->GetResponse("error", error));
  EXPECT_EQ(error, "HTTP Status 500: Internal Server Error");
}

// A live answer of forty times the most an answer may hold is not received
// past that: the request stops there, the answer is refused for its length,
// and the memory the request took stays near the bound.
TEST_F(OnlineRequestTest, AnAnswerPastItsBoundStopsTheTransfer) {
  THttpTestRoute route;
  route.body = std::string(64 * 1024, 'x');
  // The number of times the 64 KiB body is sent to reach forty times the bound; a bound of 1 MiB
  // would give 640. Multiplying first keeps the division from rounding a small bound down to
  // nothing.
  route.repeat = 40 * static_cast<int64_t>(kMaxAnswerSize) / (64 * 1024);
  server_->route("/announced", route);
  // The first route announces its length, which could be refused from the header alone. The second
  // does not, so the request has to count what it receives.
  route.no_length = true;
  server_->route("/open", route);
  for (const char* path : {"/announced", "/open"}) {
    SCOPED_TRACE(path);
    // The peak covers the whole life of the process. Unless it is restarted, an earlier test's use
    // of memory could hide growth caused by this transfer.
    if (!testing::restart_resident_peak()) GTEST_SKIP() << "the system does not let the resident peak restart";
    const int64_t before = testing::resident_bytes();
    auto r = request(path);
    EXPECT_FALSE(r->execute(false, ncp_net_only, nullptr));
    EXPECT_EQ(r->Status(), NRS_BAD_ANSWER);
    EXPECT_EQ(r->HttpStatusCode(), 200);
    EXPECT_EQ(r->refusal(), zuv::format("it is longer than %d bytes", static_cast<int64_t>(kMaxAnswerSize)));
    r.reset();
    const int64_t grown = testing::resident_peak_bytes() - before;
    EXPECT_LT(grown, testing::resident_growth_allowed(kMaxAnswerSize)) << "the peak grew by " << grown << " bytes";
  }
}

TEST_F(OnlineRequestTest, ARefusedConnectionIsNoAnswerReportedOnce) {
  for (const bool async : {false, true}) {
    auto r = new_online_request(store_);
    // Nothing listens on this port, so the connection fails without any HTTP exchange.
    r->set_Url("https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/x");
    TStatusLog log;
    // The result means different things: a synchronous call returns whether it got a valid answer,
    // here false, while an asynchronous one returns true because the request was started.
    EXPECT_EQ(r->execute(async, ncp_net_only, log.callback()), async);
    ASSERT_TRUE(log.wait());
    EXPECT_EQ(r->Status(), NRS_NO_ANSWER);
    // 600 lies outside the HTTP status codes and stands for a request that got no HTTP answer.
    EXPECT_EQ(r->HttpStatusCode(), 600);
    EXPECT_NE(r->HttpStatusText(), "");
    r.reset();  // waits for the request's worker
    std::lock_guard g(log.mutex);
    // The callback hears the outcome alone and hears it once, whereas a registered notifier is
    // also told of NRS_PENDING.
    EXPECT_EQ(log.statuses, std::vector<ENetRequestStatus>{NRS_NO_ANSWER});
    if (async) {
      EXPECT_NE(log.thread, std::this_thread::get_id());
    }
  }
}

TEST_F(OnlineRequestTest, SendsItsHeadersAndSignedFields) {
  server_->route("/form", signed_answer(signts_line()));
  auto r = request("/form");
  // Set in the order b, a, while the body expected below has a before b: the fields are sent
  // sorted by name, with the signature last.
  r->SetPostParam("b", "x y", false, EF_URL);
  r->SetPostParam("a", "1", false, EF_URL);
  EXPECT_FALSE(r->SetSignKey(settings_dir_ / "missing.pem"));
  EXPECT_TRUE(r->SetSignKey(TTestAnswerKey::get().pem_file()));
  EXPECT_TRUE(r->execute(false, ncp_net_only, nullptr));

  const auto seen = server_->requests("/form");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("user-agent"), "ZUV-SOFTWARE-CLIENT/1.0");
  EXPECT_EQ(seen[0].header("accept"), "text/utf-8, */*");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
  const std::string& body = seen[0].body;
  const std::string prefix = "a=1&b=x+y&sign=";
  ASSERT_EQ(body.substr(0, prefix.size()), prefix);
  std::vector<uint8_t> signature;
  // The form encoding has to be undone first, because base64 text may hold "+", "/" and "=", which
  // are escaped in a form body.
  ASSERT_TRUE(base64_decode(url_decode(body.substr(prefix.size())), signature));
  std::vector<uint8_t> modulus;
  hex_to_bytes(TTestAnswerKey::get().modulus_hex(), modulus);
  TRSAKey check;
  // The bytes 1, 0, 1 are the exponent 65537, most significant first.
  check.LoadPublicKey(modulus, std::vector<uint8_t>{1, 0, 1});
  // The signature does not cover the body as sent. It covers one "name=value" line per field,
  // sorted and unencoded, so "x y" is signed with its space although it travels as "x+y".
  EXPECT_TRUE(check.check_sign(std::string_view("a=1\nb=x y\n"), signature));

  // A field removed after a send is not sent again.
  ASSERT_TRUE(r->init());
  EXPECT_TRUE(r->ClearSignKey());
  EXPECT_TRUE(r->ClearPostParam("b"));
  EXPECT_TRUE(r->execute(false, ncp_net_only, nullptr));
  EXPECT_EQ(server_->requests("/form").back().body, "a=1");
  EXPECT_EQ(r->GetPostValue("a", "-"), "1");
  EXPECT_EQ(r->GetPostValue("b", "-"), "-");

  // Nor after another request's fields were assigned.
  auto other = request("/form");
  other->SetPostParam("c", "3", false, EF_URL);
  ASSERT_TRUE(r->init());
  // Assigning replaces the whole set of fields: "a" is gone from the next body too, not merely
  // joined by "c".
  r->AssignPostParams(other);
  EXPECT_TRUE(r->execute(false, ncp_net_only, nullptr));
  EXPECT_EQ(server_->requests("/form").back().body, "c=3");
}

TEST_F(OnlineRequestTest, APendingRequestRefusesChanges) {
  THttpTestRoute slow;
  slow.body = signed_answer(signts_line());
  // Keeps the request pending long enough for the refused calls below to be made before the answer
  // arrives.
  slow.delay_seconds = 2;
  server_->route("/slow", slow);
  TStatusLog log;  // outlives the request, whose worker calls it until the request is gone
  auto r = request("/slow");
  ASSERT_TRUE(r->execute(true, ncp_net_only, log.callback()));
  EXPECT_TRUE(r->HttpRequestPending());
  // While a request is pending, the calls that return a result refuse with false and the setters
  // raise. Both must leave the running request undisturbed, which is why it still ends with a
  // valid answer.
  EXPECT_FALSE(r->execute(true, ncp_net_only, nullptr));
  EXPECT_FALSE(r->init());
  EXPECT_FALSE(r->load_cached(false));
  EXPECT_EQ(raised<ENetRequestException>([&] { r->SetPostParam("a", "1", false, EF_URL); }),
            "This operation is not allowed when the request is pending");
  EXPECT_EQ(raised<ENetRequestException>([&] { r->set_Url("https://elsewhere/"); }),
            "This operation is not allowed when the request is pending");
  ASSERT_TRUE(log.wait());
  EXPECT_EQ(r->Status(), NRS_VALID_ANSWER);
  // init() takes an answered request back to NRS_READY, after which its fields can be set again.
  EXPECT_TRUE(r->init());
  EXPECT_EQ(r->Status(), NRS_READY);
  r->SetPostParam("a", "1", false, EF_URL);
}

TEST_F(OnlineRequestTest, KeepsTheSessionCookieForItsHostOnly) {
  THttpTestRoute login;
  login.headers = {{"Set-Cookie", "PHPSESSID=abc123; path=/"}};
  login.body = signed_answer(signts_line());
  server_->route("/login", login);
  server_->route("/page", signed_answer(signts_line()));
  auto first = request("/login");
  ASSERT_TRUE(first->execute(false, ncp_net_only, nullptr));
  // The attributes after the semicolon are dropped; the name and value are kept.
  EXPECT_EQ(first->session_id(), "PHPSESSID=abc123");

  // A later request carries it to its own host, not beyond a redirect to another.
  THttpTestRoute hop;
  hop.status = 302;
  // "localhost" reaches the same server and port but is another host name than the one first
  // asked, and that is enough for the cookie to be withheld.
  hop.headers = {{"Location", "https://localhost:" + std::to_string(server_->https_port()) + "/page"}};
  server_->route("/hop", hop);
  auto second = request("/hop");
  // Given without its name, the id is still sent as "PHPSESSID=abc123".
  second->set_session_id("abc123");
  ASSERT_TRUE(second->execute(false, ncp_net_only, nullptr));
  ASSERT_EQ(server_->requests("/hop").size(), 1u);
  EXPECT_EQ(server_->requests("/hop")[0].header("cookie"), "PHPSESSID=abc123");
  const auto seen = server_->requests("/page");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("host"), "localhost:" + std::to_string(server_->https_port()));
  EXPECT_EQ(seen[0].header("cookie"), "");
  second->set_session_id("");
  EXPECT_EQ(second->session_id(), "");
}

TEST_F(OnlineRequestTest, NotifiersHearEveryChangeAndARaisingOneIsDropped) {
  struct TNotifier : INetRequestNotifier {
    void OnNetRequestNotification(const std::shared_ptr<INetRequest>&, ENetRequestStatus status) override {
      // Recorded before raising, so the status that broke the listener is counted as well.
      seen.push_back(status);
      if (raise) throw EZuvException("listener broke");
    }
    std::vector<ENetRequestStatus> seen;
    bool raise = false;
  };
  server_->route("/notify", signed_answer(signts_line()));
  auto r = request("/notify");
  auto notifier = std::make_shared<TNotifier>();
  EXPECT_EQ(r->RegisterNotifier(notifier), nullptr);
  r->execute(false, ncp_net_only, nullptr);
  EXPECT_EQ(notifier->seen, (std::vector<ENetRequestStatus>{NRS_PENDING, NRS_VALID_ANSWER}));

  notifier->raise = true;
  r->init();
  r->execute(false, ncp_net_only, nullptr);
  // Two statuses come from the first send and one from the status it first raised on. Nothing more
  // arrives, so it was dropped there, while the request itself carried on.
  EXPECT_EQ(notifier->seen.size(), 3u);
  EXPECT_EQ(r->RegisterNotifier(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Cache

class OnlineCacheTest : public OnlineRequestTest {
protected:
  std::shared_ptr<INetRequest> cached_request(const std::string& path) {
    auto r = request(path);
    // The fourth argument makes this field part of the cache key, so its value takes part in
    // naming the file. The version object given below is what "local_version" in a cached answer
    // is compared with.
    r->SetPostParam("product", "79", true, EF_URL);
    r->SetCacheBaseName("oupdate", std::make_shared<TFakeExeVersion>());
    return r;
  }
  std::string cache_file(const std::shared_ptr<INetRequest>& r) {
    std::string path;
    // Works only after SetCacheBaseName; without a base name the request has no cache path and
    // this expectation fails.
    EXPECT_TRUE(r->BuildCachePath(path));
    return path;
  }
};

// A signed answer of `size` bytes: its covered lines padded with a field.
std::string signed_answer_of_size(const std::string& covered, size_t size) {
  // Measures the answer with an empty field, then fills the difference: 300 bytes bare and 1000
  // wanted give 700 characters. This is exact because the signature's text has the same length
  // whatever it covers. `size` must not be below the bare length, or the unsigned subtraction
  // wraps round.
  const size_t bare = signed_answer(covered + "pad=\n").size();
  return signed_answer(covered + "pad=" + std::string(size - bare, 'x') + "\n");
}

// An answer longer than any real one is refused before it is read, live,
// handed over or cached; one of the largest size is still read.
TEST_F(OnlineCacheTest, AnAnswerLongerThanAnyRealOneIsRefusedUnread) {
  // "local=allow" is there for the cached pass: without it the file would be refused for a reason
  // other than its length.
  const std::string covered = signts_line() + "local=allow\nok_action=run\n";
  const std::string largest = signed_answer_of_size(covered, kMaxAnswerSize);
  const std::string longer = signed_answer_of_size(covered, kMaxAnswerSize + 1);
  ASSERT_EQ(largest.size(), kMaxAnswerSize);
  ASSERT_EQ(longer.size(), kMaxAnswerSize + 1);
  // The bound itself is still allowed and one byte more is not. Both texts are properly signed, so
  // only the length can tell them apart.
  for (const auto& [text, read] : {std::pair{largest, true}, std::pair{longer, false}}) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(answered("/long", text)->Status(), read ? NRS_VALID_ANSWER : NRS_BAD_ANSWER);
    auto handed = new_online_request(store_);
    EXPECT_EQ(handed->accept_answer(text), read);
    // Its size is why: nothing was missing from it.
    if (!read) {
      EXPECT_EQ(handed->refusal(), zuv::format("it is longer than %d bytes", static_cast<int64_t>(kMaxAnswerSize)));
    }
    auto cached = cached_request("/cached");
    // Written directly to the path, since a request would not store the longer text itself.
    ASSERT_TRUE(zuv::testing::write_file_forced(cache_file(cached), text));
    EXPECT_EQ(cached->load_cached(false), read);
    if (read) {
      EXPECT_EQ(cached->GetResponseValue("ok_action", ""), "run");
    }
  }
}

TEST_F(OnlineCacheTest, TheCacheFileIsNamedByTheCacheKeyFields) {
  auto r = request("/c");
  std::string path;
  EXPECT_FALSE(r->BuildCachePath(path));
  r->SetCacheBaseName("oupdate", nullptr);
  EXPECT_TRUE(r->BuildCachePath(path));
  EXPECT_EQ(path, appdata_.path() + "/ZUV/Online/oupdate");
  r->SetPostParam("product", "79", true, EF_URL);
  const std::string keyed = cache_file(r);
  // Nine characters more: an underscore and eight hexadecimal digits derived from the key fields.
  ASSERT_EQ(keyed.size(), path.size() + 9);
  EXPECT_EQ(keyed.substr(0, path.size() + 1), path + "_");
  for (char c : keyed.substr(path.size() + 1)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << keyed;
  // Passed with false, so it stays out of the key. A value that changes with each request would
  // otherwise give each one a cache file of its own.
  r->SetPostParam("nonce", "1", false, EF_URL);
  EXPECT_EQ(cache_file(r), keyed);
  r->SetPostParam("nonce", "2", false, EF_URL);
  EXPECT_EQ(cache_file(r), keyed);
  r->SetPostParam("product", "80", true, EF_URL);
  EXPECT_NE(cache_file(r), keyed);
  EXPECT_TRUE(r->ClearCacheBaseName());
  EXPECT_FALSE(r->ClearCacheBaseName());
}

TEST_F(OnlineCacheTest, ALiveAnswerIsKeptOnlyWhenItAllowsIt) {
  // The body starts right after the begin marker, its line break included.
  const std::string allowed = signed_answer("\n" + signts_line() + "local=allow\nvalue=live\n");
  server_->route("/keep", "-----BEGIN ZUV RESPONSE-----" + allowed + "------END ZUV RESPONSE------\n");
  auto r = cached_request("/keep");
  ASSERT_TRUE(r->execute(false, ncp_net_only, nullptr));
  EXPECT_FALSE(r->ResponseFronCache());
  // The file holds the text between the markers byte for byte, signature lines and leading line
  // break included, so that the signature can be checked again when it is loaded.
  EXPECT_EQ(file_bytes(cache_file(r)), allowed);

  auto later = cached_request("/keep");
  ASSERT_TRUE(later->load_cached(false));
  EXPECT_TRUE(later->ResponseFronCache());
  EXPECT_EQ(later->GetResponseValue("value", ""), "live");

  // This answer lacks "local=allow". It is not stored, and the file kept from the earlier answer
  // is removed with it.
  server_->route("/keep", signed_answer(signts_line() + "value=live\n"));
  ASSERT_TRUE(r->init());
  ASSERT_TRUE(r->execute(false, ncp_net_only, nullptr));
  EXPECT_EQ(file_bytes(cache_file(r)), "<missing>");
}

TEST_F(OnlineCacheTest, CachedAnswersFollowTheirRules) {
  const int64_t day = 86400;
  // `used` is whether the file serves as an answer, `kept` whether it is still on disk afterwards,
  // and `rotten` whether a usable answer counts as stale.
  struct Case {
    std::string name;
    std::string covered;
    bool used;
    bool kept;
    bool rotten;
    bool sign = true;
  };
  // A file that merely lacks permission is kept, whereas an expired one, one stamped ahead or one
  // for another version is deleted. Two days of age exceed a duration of 86400 seconds, while one
  // day fits into 172800. The "old" case is a day past 94608000 seconds, which is 1095 days: it is
  // still used, but as rotten. In the last case the stamp 1 plus the largest 64-bit number would
  // overflow.
  const Case cases[] = {
      {"fresh", signts_line() + "local=allow\n", true, true, false},
      {"not_allowed", signts_line() + "local=deny\n", false, true, false},
      {"duration_over", signts_line(-2 * day) + "local=allow\nlocal_duration=86400\n", false, false, false},
      {"duration_left", signts_line(-day) + "local=allow\nlocal_duration=172800\n", true, true, false},
      {"validity_bad", signts_line() + "local=allow\nlocal_validity=soon\n", false, false, false},
      {"ahead", signts_line(7200) + "local=allow\n", false, false, false},
      {"same_version", signts_line() + "local=allow\nlocal_version=1.2.3\n", true, true, false},
      {"other_version", signts_line() + "local=allow\nlocal_version=9.9\n", false, false, false},
      {"old", signts_line(-94608000 - day) + "local=allow\n", true, true, true},
      {"fresh_until_past", signts_line(-day) + "local=allow\nlocal_fresh=1\n", true, true, true},
      {"appended_permission", signts_line() + "local=deny\n", false, true, false},
      // Its expiry cannot be counted: refused before its signature is looked at.
      {"duration_overflows", "signts=1\nlocal=allow\nlocal_duration=9223372036854775807\n", false, false, false,
       false},
  };
  for (const Case& c : cases) {
    auto r = cached_request("/rules");
    const std::string path = cache_file(r);
    std::string content = c.sign ? signed_answer(c.covered) : c.covered;
    // Added after the signature, so it must not grant what the signed "local=deny" refuses.
    if (c.name == "appended_permission") content += "local=allow\n";
    ASSERT_TRUE(zuv::testing::write_file_forced(path, content)) << c.name;
    EXPECT_EQ(r->load_cached(false), c.used) << c.name;
    EXPECT_EQ(r->Status(), c.used ? NRS_VALID_ANSWER : NRS_NO_ANSWER) << c.name;
    EXPECT_EQ(file_bytes(path) != "<missing>", c.kept) << c.name;
    if (c.used) {
      EXPECT_EQ(r->CacheIsRotten(), c.rotten) << c.name;
    }
  }
}

TEST_F(OnlineCacheTest, AStaleAnswerServesOnlyWhenTheNetworkFails) {
  // Signed two hours ago with its freshness run out: too old for a live answer, but still usable
  // from the cache as a stale one.
  const std::string stale = signed_answer(signts_line(-7200) + "local=allow\nlocal_fresh=1\nvalue=cached\n");
  server_->route("/stale", signed_answer(signts_line() + "value=live\n"));
  auto r = cached_request("/stale");
  ASSERT_TRUE(zuv::testing::write_file_forced(cache_file(r), stale));
  // With ncp_cache_or_net a stale file does not settle the request: the network is asked first,
  // and its answer wins when it is valid.
  ASSERT_TRUE(r->execute(false, ncp_cache_or_net, nullptr));
  EXPECT_EQ(r->GetResponseValue("value", ""), "live");
  EXPECT_FALSE(r->ResponseFronCache());
  // The live answer did not allow caching: the stale file went with it.
  ASSERT_TRUE(zuv::testing::write_file_forced(cache_file(r), stale));

  THttpTestRoute down;
  down.status = 503;
  server_->route("/stale", down);
  ASSERT_TRUE(r->init());
  // The request succeeds although the server answered 503, because the stale file steps in.
  ASSERT_TRUE(r->execute(false, ncp_cache_or_net, nullptr));
  EXPECT_EQ(r->GetResponseValue("value", ""), "cached");
  EXPECT_TRUE(r->ResponseFronCache());

  // A fresh answer is used without asking the network.
  const std::string fresh = signed_answer(signts_line() + "local=allow\nvalue=fresh\n");
  ASSERT_TRUE(zuv::testing::write_file_forced(cache_file(r), fresh));
  // Counted before the send, so that an unchanged count shows the server was not asked.
  const size_t asked = server_->requests("/stale").size();
  ASSERT_TRUE(r->init());
  ASSERT_TRUE(r->execute(false, ncp_cache_or_net, nullptr));
  EXPECT_EQ(r->GetResponseValue("value", ""), "fresh");
  EXPECT_EQ(server_->requests("/stale").size(), asked);

  // ncp_net_or_cache falls back on any cached answer that checks.
  ASSERT_TRUE(r->init());
  // The address changes but the cache file is still found, as its name comes from the base name
  // and key fields and not from the address.
  r->set_Url("https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/stale");
  ASSERT_TRUE(r->execute(false, ncp_net_or_cache, nullptr));
  // The failed attempt stays visible in the HTTP status even though the answer came from the
  // cache.
  EXPECT_EQ(r->HttpStatusCode(), 600);
  EXPECT_EQ(r->GetResponseValue("value", ""), "fresh");
}

TEST_F(OnlineCacheTest, CacheOnlyAndClearingTheCache) {
  TStatusLog log;  // outlives the request, whose worker calls it until the request is gone
  auto r = cached_request("/none");
  EXPECT_FALSE(r->execute(false, ncp_cache_only, nullptr));
  EXPECT_EQ(r->Status(), NRS_NO_ANSWER);
  // ncp_cache_only must not reach the server even when there is no cached file.
  EXPECT_TRUE(server_->requests("/none").empty());

  ASSERT_TRUE(zuv::testing::write_file_forced(cache_file(r), signed_answer(signts_line() + "local=allow\n")));
  // Shares the base name "oupdate" but is not this request's own file, so DeleteCached leaves it
  // and ClearAllLocalCache takes it.
  const std::string other = appdata_.path() + "/ZUV/Online/oupdate_other";
  ASSERT_TRUE(zuv::testing::write_file_forced(other, "x"));
  ASSERT_TRUE(zuv::testing::write_file_forced(appdata_.path() + "/ZUV/Online/unrelated", "x"));
  ASSERT_TRUE(r->init());
  ASSERT_TRUE(r->execute(true, ncp_cache_only, log.callback()));
  ASSERT_TRUE(log.wait());
  EXPECT_EQ(r->Status(), NRS_VALID_ANSWER);

  ASSERT_TRUE(r->init());
  // Here true means only that loading has begun; the result arrives later, hence the wait on the
  // status.
  EXPECT_TRUE(r->load_cached(true));
  EXPECT_TRUE(zuv::testing::eventually([&] { return r->Status() == NRS_VALID_ANSWER; }, std::chrono::seconds(60)));
  EXPECT_TRUE(r->DeleteCached());
  EXPECT_FALSE(r->DeleteCached());
  // The request's own file went with DeleteCached, so "oupdate_other" is the one left to count.
  // "unrelated" lies in the same folder but does not start with the base name, and it survives.
  EXPECT_EQ(r->ClearAllLocalCache(), 1);
  EXPECT_EQ(file_bytes(appdata_.path() + "/ZUV/Online/unrelated"), "x");
}

}  // namespace
}  // namespace zuv
