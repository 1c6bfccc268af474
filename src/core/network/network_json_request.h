// JSON form requests to the maker's web services: a form-encoded body posted
// to one address, the answer read as a JSON object.
//
// The answer may start with text of its own (a server's warnings) before the
// marker line "-----BEGIN JSON DATA-----"; the JSON after it (or, without the
// marker, after the leading blanks) is parsed leniently: data after the
// object is ignored. Failures are codes, never exceptions: 444 no answer
// byte, 204 nothing to parse, 422 malformed JSON, 413 an answer longer than
// the request's bound, 408 a transport failure before any response; a
// transport failure after the status line reports the response's status
// code and text. The status code of a normal answer is
// not looked at. A request is used by one thread at a time; execute blocks
// while the answer keeps coming: the read/write time-out is a stall limit
// (connecting may take the HTTP client's 15 s), and the transfer ends by the
// deadline its bound gives (core/network/network_http_client.h). A transfer
// past its deadline fails with 408 and a reason that names the deadline,
// whatever status line came; one whose cancel (set_cancel) is cancelled
// ends at once, the same way.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

class THttpCancel;

// How AddParam turns a text into the bytes it stores.
enum EValueFormat : uint8_t {
  vfmt_raw,   // the text's bytes (the 8-bit code page is UTF-8 here); form-URL-encoded in the body
  vfmt_utf8,  // the text's UTF-8 bytes; form-URL-encoded in the body
  vfmt_url,   // the text form-URL-encoded; in the body as stored
  vfmt_b64,   // Base64 of the text's UTF-8 bytes; form-URL-encoded in the body
  vfmt_bin,   // the text's UTF-16 code units, low byte first; form-URL-encoded in the body
};

struct TNameValue {
  int32_t index = 0;  // the number of entries when it was added
  std::string name;   // UTF-8
  EValueFormat value_fmt = vfmt_utf8;
  std::string value;  // bytes
};

// The body fields, in the order they were first added; adding a name again
// replaces its entry in place.
class TNameValueDictionnary {
public:
  void AddParam(std::string_view name, std::string_view value, EValueFormat fmt);
  // The body "name=value&..." (values form-URL-encoded unless vfmt_url);
  // returns its length.
  int32_t GetPostBuffer(std::string& buff) const;
  bool find(std::string_view name, TNameValue& entry) const;
  size_t count() const { return entries_.size(); }
  const std::vector<TNameValue>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

private:
  std::vector<TNameValue> entries_;
};

using TQueryParams = std::vector<std::pair<std::string, std::string>>;

class IJSONRequest {
public:
  virtual ~IJSONRequest() = default;
  virtual TNameValueDictionnary& PostParams() = 0;
  virtual uint32_t ReadWriteTimeout() = 0;
  virtual void set_ReadWriteTimeout(uint32_t ms) = 0;
  virtual std::string UserAgent() = 0;
  virtual void set_UserAgent(std::string_view value) = 0;
  virtual std::string ContentType() = 0;
  virtual void set_ContentType(std::string_view value) = 0;
  // The address with its query parameters.
  virtual std::string Uri() = 0;
  virtual void set_Uri(std::string_view uri) = 0;
  virtual TQueryParams GetParams() = 0;
  virtual void set_GetParams(const TQueryParams& params) = 0;
  // The object of the last answer; nullptr when none was read.
  virtual std::shared_ptr<const nlohmann::ordered_json> JSONObject() = 0;
  virtual int32_t error_code() = 0;
  // Empty while error_code is 0.
  virtual std::string error_text() = 0;
  // The answer is read as UTF-8 text and cut before its first "{".
  virtual bool utf8_json() = 0;
  virtual void set_utf8_json(bool value) = 0;
  // The cancel that ends execute's transfer at once, from any thread.
  virtual void set_cancel(std::shared_ptr<THttpCancel> cancel) = 0;
  // Sends the body and parses the answer; true when an object was read.
  virtual bool execute() = 0;
};

// A request to `uri` with the method "post" or "get" (either case); another
// method raises EZuvException. `max_answer` is the most answer bytes it
// reads: a longer answer stops the transfer there and fails the request
// with 413 and the reason.
std::shared_ptr<IJSONRequest> new_json_request(std::string_view uri, std::string_view method, int64_t max_answer);

}  // namespace zuv
