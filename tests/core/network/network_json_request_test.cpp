/*
 * Drives form parameter encoding and JSON requests, the requests mostly against a local HTTP test
 * server. Parameters are converted when added and percent-encoded when the post body is built, so
 * the expected bodies show both steps. Request tests register a route, build a request with a size
 * bound, call execute, then read either the JSON object or the error code and text. Those results
 * belong to the last execute call, so they are read after it. The failure cases cover malformed
 * text, refused and stalled connections, cancellation from a second thread and oversized answers.
 */
#include "core/network/network_json_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/network/network_http_client.h"
#include "support/http_test_server.h"
#include "support/warning_lines.h"

namespace zuv {
namespace {

using zuv::testing::closed_loopback_port;
using zuv::testing::THttpTestRoute;
using zuv::testing::HttpServerTest;
using zuv::testing::THttpTestServer;

TEST(NameValueDictionnary, StoresEachFormatAndBuildsTheBodyInInsertionOrder) {
  TNameValueDictionnary params;
  // The base64 text is stored with its padding as "aGk=", and the padding is escaped only when the
  // body is built, giving "aGk%3D" there.
  params.AddParam("b64", "hi", vfmt_b64);
  params.AddParam("utf8", "x y", vfmt_utf8);
  // A vfmt_url value is already encoded in the entry, so the body must carry "x+y" as it is;
  // encoding it a second time would turn the plus into %2B.
  params.AddParam("url", "x y", vfmt_url);
  params.AddParam("raw", "é&", vfmt_raw);
  params.AddParam("bin", "é", vfmt_bin);
  TNameValue entry;
  ASSERT_TRUE(params.find("b64", entry));
  EXPECT_EQ(entry.value, "aGk=");
  ASSERT_TRUE(params.find("url", entry));
  EXPECT_EQ(entry.value, "x+y");
  ASSERT_TRUE(params.find("bin", entry));
  // vfmt_bin holds two bytes per character here, low byte first. The explicit length 2 is needed
  // because the second byte is zero and would otherwise end the literal after one byte.
  EXPECT_EQ(entry.value, std::string("\xE9\x00", 2));
  EXPECT_EQ(entry.index, 4);

  std::string body;
  const int32_t length = params.GetPostBuffer(body);
  EXPECT_EQ(length, static_cast<int32_t>(body.size()));
  EXPECT_EQ(body, "b64=aGk%3D&utf8=x+y&url=x+y&raw=%C3%A9%26&bin=%E9%00");

  // Replacing keeps the place in the body and the count of 5, but the entry takes a fresh index: 0
  // to 4 were used by the first five additions, so this one gets 5. An index is therefore not a
  // position in the body.
  params.AddParam("utf8", "z", vfmt_utf8);  // replaced where it stands
  params.GetPostBuffer(body);
  EXPECT_EQ(body, "b64=aGk%3D&utf8=z&url=x+y&raw=%C3%A9%26&bin=%E9%00");
  ASSERT_TRUE(params.find("utf8", entry));
  EXPECT_EQ(entry.index, 5);
  EXPECT_EQ(params.count(), 5u);
}

TEST(JsonRequestAddress, KeepsTheQueryParameters) {
  auto request = new_json_request("https://h.example/p/q.php?a=1&b=x+y#frag", "post", 4096);
  // The plus in the query is read as a space, and the fragment does not leak into the last value.
  EXPECT_EQ(request->GetParams(), (TQueryParams{{"a", "1"}, {"b", "x y"}}));
  // Setting the parameters replaces the whole query, so a and b are gone from the address, and the
  // fragment is not put back either.
  request->set_GetParams({{"op", "list"}});
  EXPECT_EQ(request->Uri(), "https://h.example/p/q.php?op=list");
  // An unsupported method is refused on construction, before there is a request to execute.
  EXPECT_THROW(new_json_request("https://h.example/", "delete", 4096), EZuvException);
}

// Gives these tests their own suite name while server_ comes from the base fixture.
class JsonRequestTest : public HttpServerTest {
protected:
};

TEST_F(JsonRequestTest, PostsTheFormAndReadsTheObject) {
  // The text before the marker line stands for script output ahead of the data; reading starts
  // after the marker, so the warning does not spoil the object.
  server_->route("/secure/lm/rep.php", "Warning: deprecated\n-----BEGIN JSON DATA-----\n{\"success\":true,\"n\":2}");
  auto request = new_json_request(server_->https_url("/secure/lm/rep.php?v=2"), "post", 4096);
  request->set_UserAgent("TZuvRepStarter");
  request->PostParams().AddParam("latest_zuvrep", "1", vfmt_utf8);
  request->PostParams().AddParam("b", "hi", vfmt_b64);

  ASSERT_TRUE(request->execute()) << request->error_text();
  ASSERT_NE(request->JSONObject(), nullptr);
  EXPECT_EQ(request->JSONObject()->dump(), "{\"success\":true,\"n\":2}");
  EXPECT_EQ(request->error_code(), 0);
  EXPECT_EQ(request->error_text(), "");
  const auto seen = server_->requests("/secure/lm/rep.php");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The route was registered without a query, yet the recorded path keeps "?v=2", so the address
  // parameters travel separately from the form in the body.
  EXPECT_EQ(seen[0].path, "/secure/lm/rep.php?v=2");
  EXPECT_EQ(seen[0].body, "latest_zuvrep=1&b=aGk%3D");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(seen[0].header("user-agent"), "TZuvRepStarter");
}

TEST_F(JsonRequestTest, JudgesTheAnswerText) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool utf8;
    int32_t code;
    std::string json;  // the object read, dumped
  };
  const std::string empty = "Server error: Server returned an empty response";
  const Case cases[] = {
      {"plain", 200, " \r\n{\"a\":1} trailing data", false, 0, "{\"a\":1}"},
      {"blanks", 200, "   ", false, 204, ""},
      {"nothing", 200, "", false, 444, ""},
      {"marker_only", 200, "note\n-----BEGIN JSON DATA-----\n \n", false, 204, ""},
      {"html", 500, "<html><body>Internal error</body></html>", false, 422, ""},
      {"array", 200, "[1,2]", false, 422, ""},
      {"prefix", 200, "x{\"t\":\"\\u00e9\"}", false, 422, ""},
      {"utf8_prefix", 200, "x{\"t\":\"\\u00e9\"}", true, 0, "{\"t\":\"é\"}"},
      {"utf8_quote", 200, "{\"a\":\"\\u0022}\"}", true, 0, "{\"a\":\"\\\"}\"}"},
      {"utf8_nul", 200, "{\"a\":\"x\\u0000y\",\"b\":2}", true, 0, "{\"a\":\"x\\u0000y\",\"b\":2}"},
  };
  for (const Case& c : cases) {
    THttpTestRoute route;
    route.status = c.status;
    route.body = c.body;
    server_->route("/answer/" + c.name, route);
    auto request = new_json_request(server_->http_url("/answer/" + c.name), "post", 4096);
    request->set_utf8_json(c.utf8);
    EXPECT_EQ(request->execute(), c.code == 0) << c.name;
    EXPECT_EQ(request->error_code(), c.code) << c.name;
    if (c.code == 0) {
      ASSERT_NE(request->JSONObject(), nullptr) << c.name;
      EXPECT_EQ(request->JSONObject()->dump(), c.json) << c.name;
    } else {
      EXPECT_EQ(request->JSONObject(), nullptr) << c.name;
      // Codes 204 and 444 share one text, so only the code tells a blank answer from one with no
      // bytes.
      EXPECT_EQ(request->error_text(),
                c.code == 422 ? "Server error: Server returned a malformed JSON data" : empty)
          << c.name;
    }
  }
}

TEST_F(JsonRequestTest, TransportFailuresReportTheResponseWhenThereWasOne) {
  // Nothing listens on this port, so no status line arrives and the code is 408 instead of a
  // server status.
  auto refused = new_json_request("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/x", "post", 4096);
  EXPECT_FALSE(refused->execute());
  EXPECT_EQ(refused->error_code(), 408);
  EXPECT_NE(refused->error_text(), "");

  THttpTestRoute broken;
  broken.status = 200;
  broken.reason = "Fine So Far";
  broken.body = std::string(500, '{');
  // Only the start of the 500-byte body is sent before the stall, so the status line has arrived
  // when the read timeout set below ends the wait.
  broken.stall_after = 5;
  broken.stall_seconds = 120;
  server_->route("/broken", broken);
  auto request = new_json_request(server_->http_url("/broken"), "post", 4096);
  request->set_ReadWriteTimeout(1000);
  EXPECT_FALSE(request->execute());
  // A failed request can report 200, because the code and text come from the status line received.
  // Success must be judged by the result of execute, not by the code.
  EXPECT_EQ(request->error_code(), 200);
  EXPECT_EQ(request->error_text(), "Fine So Far");

  // A request starts afresh.
  server_->route("/broken", "{}");
  EXPECT_TRUE(request->execute());
  EXPECT_EQ(request->error_code(), 0);
}

// A cancel ends the request at once while the answer still trickles in, with
// a reason that says so, though its status line had come.
TEST_F(JsonRequestTest, ACancelledRequestFailsWithTheReason) {
  THttpTestRoute trickle;
  // The spaces pad the object to 207 bytes, so at this slow rate the transfer is still running
  // when the cancel comes.
  trickle.body = "{\"a\":" + std::string(200, ' ') + "1}";
  trickle.trickle_rate = 2;
  server_->route("/trickle", trickle);
  auto request = new_json_request(server_->http_url("/trickle"), "post", 4096);
  auto cancel = std::make_shared<THttpCancel>();
  request->set_cancel(cancel);
  // execute blocks the test's own thread, so the cancel has to come from another. It waits until
  // the server has recorded the request; cancelling earlier would test a request that had not yet
  // been sent.
  std::thread canceller([&] {
    zuv::testing::eventually([&] { return !server_->requests("/trickle").empty(); }, std::chrono::seconds(60));
    cancel->cancel();
  });
  EXPECT_FALSE(request->execute());
  // The thread uses locals by reference and must be joined before they go; destroying a joinable
  // std::thread would end the process.
  canceller.join();
  EXPECT_EQ(request->error_code(), 408);
  EXPECT_EQ(request->error_text(), "The transfer was cancelled");
}

// An answer longer than the request's bound is not read on past it: the
// request fails with 413 and the bound in its reason, whether the answer
// announces its length or not; an answer of the bound itself is read.
TEST_F(JsonRequestTest, AnAnswerPastItsBoundIsRefusedWithTheReason) {
  THttpTestRoute route;
  // One copy is 6 + 1000 + 2 = 1008 bytes, the number expected in the refusal text. Repeated ten
  // times it is 10080 bytes, well past the bound.
  route.body = "{\"a\":\"" + std::string(1000, 'x') + "\"}";
  route.repeat = 10;
  server_->route("/announced", route);
  route.no_length = true;
  server_->route("/open", route);
  route.repeat = 1;
  route.no_length = false;
  server_->route("/one", route);
  // The size is that of one copy, since repeat does not change the body string.
  const int64_t bound = static_cast<int64_t>(route.body.size());
  testing::TWarningLines warnings;
  for (const char* path : {"/announced", "/open"}) {
    auto request = new_json_request(server_->http_url(path), "post", bound);
    EXPECT_FALSE(request->execute()) << path;
    EXPECT_EQ(request->error_code(), 413) << path;
    EXPECT_EQ(request->error_text(), "The body is longer than 1008 bytes") << path;
    EXPECT_EQ(request->JSONObject(), nullptr) << path;
  }
  // Each refusal is told, with the address.
  const std::vector<std::string> told = warnings.lines();
  // Stops the test before told[1] is read if fewer lines came. The second line belongs to "/open"
  // because the paths are requested in that order.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[1].find("/open\" is refused (the body is longer than 1008 bytes)"), std::string::npos) << told[1];
  // 1008 bytes against a bound of 1008 must pass, so the limit is inclusive.
  auto whole = new_json_request(server_->http_url("/one"), "post", bound);
  EXPECT_TRUE(whole->execute()) << whole->error_text();
}

}  // namespace
}  // namespace zuv
