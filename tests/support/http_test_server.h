// A local HTTP and HTTPS server for the tests of the online services:
// python3's http.server (tests/tools/http_test_server.py) on 127.0.0.1, on
// free ports, with a certificate of a test CA that openssl makes when the
// first server of the process starts. Tests say per path how it answers
// (status, headers, body, ranges, stalls, trickles) and read back what it received.
// Nothing here reaches another host.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/encodings.h"
#include "core/network/network_http_client.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zuv::testing {

// How the server answers one path.
struct THttpTestRoute {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool no_length = false;     // no Content-Length; the connection closes after the body
  bool ranges = false;        // "Accept-Ranges: bytes"; "Range: bytes=N-" answers 206
  double delay_seconds = 0;   // pause before the status line
  int64_t stall_after = -1;   // >= 0: that many body bytes, then a pause of stall_seconds
  double stall_seconds = 60;
  int head_status = -1;       // >= 0: a HEAD request gets this status instead
  int64_t head_length = -2;   // >= -1: a HEAD answer announces this length (-1: none)
  int64_t repeat = 1;         // the body is sent that many times over (made by the server)
  double trickle_rate = 0;    // > 0: the body goes out a byte at a time, that many bytes a second
};

// A request as the server received it (header names in lower case).
struct TLoggedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Runs openssl with `args`; raises when it fails.
inline void run_openssl(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_program(argv, environment_with({}), folder).code != 0)
    throw std::runtime_error("openssl " + args.front() + " failed");
}

// The test CA and the server's certificate (127.0.0.1 and localhost), made
// once per process.
class TTestCertificates {
public:
  static const TTestCertificates& get() {
    static const TTestCertificates certificates;
    return certificates;
  }
  std::string ca_file() const { return dir_ / "ca.pem"; }
  std::string cert_file() const { return dir_ / "server.pem"; }
  std::string key_file() const { return dir_ / "server.key"; }

private:
  TTestCertificates() {
    const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"req", "-x509"};
    ca.insert(ca.end(), ec_key.begin(), ec_key.end());
    ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj", "/CN=Pellora Test CA"});
    run_openssl(ca, dir_.path());
    std::vector<std::string> csr{"req"};
    csr.insert(csr.end(), ec_key.begin(), ec_key.end());
    csr.insert(csr.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    run_openssl(csr, dir_.path());
    dir_.write("server.ext",
               "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
    run_openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "3", "-extfile", "server.ext"},
                dir_.path());
  }
  TempDir dir_;
};

class THttpTestServer {
public:
  // Starts the server and waits (generously: the machine may be busy) until
  // it listens; raises when it does not come.
  THttpTestServer() {
    const TTestCertificates& certificates = TTestCertificates::get();
    write_routes();
    child_ = TChild::program("/usr/bin/python3",
                             {"python3", std::string(PELLORA_TEST_DATA_DIR) + "/../tools/http_test_server.py",
                              dir_.path(), certificates.cert_file(), certificates.key_file()});
    const std::string ports = dir_ / "ports";
    if (!eventually([&] { return file_bytes(ports) != "<missing>"; }, std::chrono::seconds(120)))
      throw std::runtime_error("the test server did not start");
    std::istringstream(file_bytes(ports)) >> http_port_ >> https_port_;
  }

  static std::string ca_file() { return TTestCertificates::get().ca_file(); }
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  std::string http_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
  }
  std::string https_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
  }

  // Answers `path` (without the query) as `route` says from now on.
  void route(const std::string& path, const THttpTestRoute& route) {
    nlohmann::json spec{{"status", route.status},
                        {"body", base64_encode(std::span(reinterpret_cast<const uint8_t*>(route.body.data()),
                                                         route.body.size()))},
                        {"no_length", route.no_length},
                        {"ranges", route.ranges},
                        {"delay_seconds", route.delay_seconds},
                        {"stall_after", route.stall_after},
                        {"stall_seconds", route.stall_seconds}};
    if (!route.reason.empty()) spec["reason"] = route.reason;
    if (route.head_status >= 0) spec["head_status"] = route.head_status;
    if (route.head_length >= -1) spec["head_length"] = route.head_length;
    if (route.repeat != 1) spec["repeat"] = route.repeat;
    if (route.trickle_rate > 0) spec["trickle_rate"] = route.trickle_rate;
    spec["headers"] = nlohmann::json::array();
    for (const auto& [name, value] : route.headers) spec["headers"].push_back({name, value});
    routes_[path] = spec;
    write_routes();
  }
  // A 200 answer with that body.
  void route(const std::string& path, std::string body) {
    THttpTestRoute r;
    r.body = std::move(body);
    route(path, r);
  }

  // Every request received so far, in order.
  std::vector<TLoggedRequest> requests() const {
    std::vector<TLoggedRequest> list;
    std::istringstream lines(file_bytes(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line == "<missing>") continue;
      const nlohmann::json j = nlohmann::json::parse(line);
      TLoggedRequest r{j["method"], j["path"], {}, {}};
      for (const auto& [name, value] : j["headers"].items()) r.headers[name] = value;
      std::vector<uint8_t> body;
      base64_decode(std::string(j["body"]), body);
      r.body.assign(body.begin(), body.end());
      list.push_back(std::move(r));
    }
    return list;
  }
  // The requests for `path` (the query included, when given).
  std::vector<TLoggedRequest> requests(std::string_view path) const {
    std::vector<TLoggedRequest> list;
    for (TLoggedRequest& r : requests()) {
      if (r.path == path || r.path.substr(0, r.path.find('?')) == path) list.push_back(std::move(r));
    }
    return list;
  }

  // Forgets every route and every request received: what a test finds is its own.
  void forget() {
    routes_ = nlohmann::json::object();
    write_routes();
    if (!write_file(dir_ / "requests.jsonl", "")) throw std::runtime_error("cannot empty the request log");
  }

private:
  void write_routes() const {
    const std::string file = dir_ / "routes.json";
    if (!write_file(file + ".tmp", routes_.dump()) || std::rename((file + ".tmp").c_str(), file.c_str()) != 0)
      throw std::runtime_error("cannot write the routes");
  }

  TempDir dir_;
  nlohmann::json routes_ = nlohmann::json::object();
  TChild child_;
  int http_port_ = 0;
  int https_port_ = 0;
};

// A suite whose tests share one server and trust its test CA.
class HttpServerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new THttpTestServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Each test starts with a server that knows no route and has seen no
  // request, whichever test of the suite ran before it.
  void SetUp() override {
    server_->forget();
    set_http_trust_file(THttpTestServer::ca_file());
  }
  void TearDown() override { set_http_trust_file(""); }

  static inline THttpTestServer* server_ = nullptr;
};

// A loopback port on which nothing listens: connections to it are refused.
inline int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A loopback socket that takes connections and never says a word: a TLS
// handshake with it never ends.
class TSilentListener {
public:
  TSilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TSilentListener() { ::close(fd_); }
  TSilentListener(const TSilentListener&) = delete;
  TSilentListener& operator=(const TSilentListener&) = delete;
  std::string https_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zuv::testing
