/*
 * Sends a GET or POST and turns the answer into a JSON object, or into an error code with a text.
 * new_json_request() picks the method and makes a TJSONRequest, which keeps the address as a base
 * and decoded query pairs, and the POST parameters in a TNameValueDictionnary. execute() joins
 * these into a request for its own THttpClient, maps failed transfers to codes, then finds and
 * parses the JSON in the body. Every run first clears the former result, so JSONObject() holds
 * something only after a success.
 */
#include "core/network/network_json_request.h"

#include "core/text/encodings.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/json_limits.h"
#include "core/text/refused_input.h"
#include "core/network/network_http_client.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// When an answer holds this line, only what follows it is parsed.
constexpr std::string_view kJsonMarker = "-----BEGIN JSON DATA-----";
constexpr std::string_view kDefaultContentType = "application/x-www-form-urlencoded; charset=utf-8";
constexpr uint32_t kDefaultReadWriteTimeout = 300000;

// Returns the size of the text when nothing but blanks is left, so callers must test before
// reading there.
size_t skip_blanks(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r' || s[pos] == ' ')) ++pos;
  return pos;
}

// The fields have no lock, so set-up and execute() belong on one thread. A running request is
// stopped from another thread through its THttpCancel, which must be set before execute().
class TJSONRequest final : public IJSONRequest {
public:
  TJSONRequest(std::string_view uri, EHttpMethod method, int64_t max_answer)
      : method_(method), max_answer_(max_answer) {
    set_Uri(uri);
  }

  TNameValueDictionnary& PostParams() override { return params_; }
  uint32_t ReadWriteTimeout() override { return timeout_; }
  void set_ReadWriteTimeout(uint32_t ms) override { timeout_ = ms; }
  std::string UserAgent() override { return user_agent_; }
  void set_UserAgent(std::string_view value) override { user_agent_ = value; }
  std::string ContentType() override { return content_type_; }
  void set_ContentType(std::string_view value) override { content_type_ = value; }

  std::string Uri() override {
    // Rebuilt from the decoded pairs, so it may differ from the text given: a query "a" comes back
    // as "a=".
    std::string uri = base_;
    for (size_t i = 0; i < query_.size(); ++i) {
      uri += i == 0 ? '?' : '&';
      uri += url_encode(query_[i].first) + "=" + url_encode(query_[i].second);
    }
    return uri;
  }
  void set_Uri(std::string_view uri) override {
    // The fragment goes first, so that a '?' inside it does not start a query.
    uri = uri.substr(0, uri.find('#'));
    const size_t question = uri.find('?');
    base_ = uri.substr(0, question);
    query_.clear();
    if (question == std::string_view::npos) return;
    std::string_view query = uri.substr(question + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      // Split first and decoded after, so an encoded separator stays in its value: "a=x%26y" gives
      // "x&y". Empty pairs, as in "a=1&&b=2", were passed over above.
      query_.emplace_back(url_decode(pair.substr(0, eq)),
                          eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1)));
    }
  }
  TQueryParams GetParams() override { return query_; }
  void set_GetParams(const TQueryParams& params) override { query_ = params; }

  // The caller shares the object: a later execute() lets go of this reference but does not change
  // what was handed out.
  std::shared_ptr<const nlohmann::ordered_json> JSONObject() override { return json_; }
  int32_t error_code() override { return error_code_; }
  std::string error_text() override { return error_code_ != 0 ? error_text_ : std::string(); }
  bool utf8_json() override { return utf8_json_; }
  void set_utf8_json(bool value) override { utf8_json_ = value; }

  void set_cancel(std::shared_ptr<THttpCancel> cancel) override { cancel_ = std::move(cancel); }
  bool execute() override;

private:
  bool fail(int32_t code, std::string text) {
    error_code_ = code;
    error_text_ = std::move(text);
    return false;
  }

  EHttpMethod method_;
  int64_t max_answer_;
  std::string base_;
  TQueryParams query_;
  TNameValueDictionnary params_;
  std::string content_type_{kDefaultContentType};
  std::string user_agent_;
  uint32_t timeout_ = kDefaultReadWriteTimeout;
  // A client of its own, so cookies last from one run of this request to the next and are not
  // shared with other requests.
  THttpClient client_;
  std::shared_ptr<THttpCancel> cancel_;
  std::shared_ptr<const nlohmann::ordered_json> json_;
  int32_t error_code_ = 0;
  std::string error_text_;
  bool utf8_json_ = false;
};

bool TJSONRequest::execute() {
  error_code_ = 0;
  error_text_.clear();
  json_.reset();

  THttpRequest request;
  request.method = method_;
  request.url = Uri();
  request.headers = {{"Content-Type", content_type_}};
  request.max_body = max_answer_;
  // The dictionary is sent with POST only; a GET carries just the query of its address.
  if (method_ == EHttpMethod::hm_post) params_.GetPostBuffer(request.body);
  // The time-out is the stall limit; connecting keeps the client's own limit.
  request.cancel = cancel_;
  client_.set_response_timeout(timeout_);
  client_.set_user_agent(user_agent_);
  const THttpResult result = client_.execute(request);
  if (result.error == EHttpErrorClass::he_too_large) {
    report_refused_input(zuv::format("The answer of \"%s\" is refused (%s)", Uri(), ascii_lower(result.error_text)));
    return fail(413, result.error_text);
  }
  // Past its deadline or cancelled, whatever status line came: the reason
  // is what tells.
  if (result.error == EHttpErrorClass::he_deadline || result.error == EHttpErrorClass::he_cancelled)
    return fail(408, result.error_text);
  if (result.failed()) {
    // Once a status line came, its code and phrase are reported even if the transfer broke later.
    // Without one, 408 and the transfer's own text are used.
    if (result.have_response) return fail(result.response.status_code, result.response.status_text);
    return fail(408, result.error_text);
  }

  // A status such as 404 is no failure by itself: the body is parsed whatever the status. The
  // views below point into this body.
  const std::string& bytes = result.body;
  if (bytes.empty()) return fail(444, "Server error: Server returned an empty response");
  size_t start = skip_blanks(bytes, 0);
  if (const size_t marker = bytes.find(kJsonMarker, start); marker != std::string::npos)
    start = skip_blanks(bytes, marker + kJsonMarker.size());
  std::string_view text = std::string_view(bytes).substr(start);
  // The escapes are the parser's to decode: decoded before parsing, an
  // escaped quote or NUL would change the document.
  if (utf8_json_) {
    // Drops what stands before the first brace. start is not moved, so the choice of error below
    // still looks at the text as it came.
    if (const size_t brace = text.find('{'); brace != std::string_view::npos && brace > 0) text.remove_prefix(brace);
  }
  nlohmann::ordered_json parsed;
  // One value; what follows it is left unread.
  TJsonReadOptions options;
  options.leading_value = true;
  const EJsonRead read = read_json(text, parsed, options);
  if (read == EJsonRead::jr_too_deep)
    report_refused_input(zuv::format("The answer of \"%s\" is refused (%s)", Uri(), json_refusal_text(read, options)));
  // Valid JSON that is no object, such as "[1]", is refused too. An answer nested too deep was
  // reported above and also fails here.
  if (read != EJsonRead::jr_ok || !parsed.is_object()) {
    // Tells bad text (422) from no text (204): an answer of blanks alone leaves start at the end,
    // and a leading NUL counts as empty.
    if (start < bytes.size() && bytes[start] != '\0')
      return fail(422, "Server error: Server returned a malformed JSON data");
    return fail(204, "Server error: Server returned an empty response");
  }
  json_ = std::make_shared<const nlohmann::ordered_json>(std::move(parsed));
  return true;
}

}  // namespace

// Each format but vfmt_url leaves the URL encoding to GetPostBuffer(). A name already present is
// replaced in place, so names stay unique and the order of sending does not change.
void TNameValueDictionnary::AddParam(std::string_view name, std::string_view value, EValueFormat fmt) {
  TNameValue entry{static_cast<int32_t>(entries_.size()), std::string(name), fmt, {}};
  switch (fmt) {
    case vfmt_raw:
    case vfmt_utf8:
      entry.value = value;
      break;
    case vfmt_url:
      entry.value = url_encode(value);
      break;
    case vfmt_b64: {
      std::vector<uint8_t> b64;
      base64_encode_text(value, b64);
      entry.value.assign(b64.begin(), b64.end());
      break;
    }
    case vfmt_bin:
      // Two bytes for each UTF-16 unit, the low one first: "A" becomes 41 00 in hexadecimal.
      for (char16_t unit : utf8_to_utf16(value)) {
        entry.value += static_cast<char>(unit & 0xFF);
        entry.value += static_cast<char>(unit >> 8);
      }
      break;
  }
  for (TNameValue& existing : entries_) {
    if (existing.name == entry.name) {
      existing = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

int32_t TNameValueDictionnary::GetPostBuffer(std::string& buff) const {
  buff.clear();
  for (const TNameValue& entry : entries_) {
    if (!buff.empty()) buff += '&';
    buff += entry.name;
    buff += '=';
    // A vfmt_url value was encoded when added; encoded again, its "%26" would become "%2526".
    buff += entry.value_fmt == vfmt_url ? entry.value : url_encode(entry.value);
  }
  return static_cast<int32_t>(buff.size());
}

// Names are compared exactly, case included. entry receives a copy and is left as it was when the
// name is missing.
bool TNameValueDictionnary::find(std::string_view name, TNameValue& entry) const {
  for (const TNameValue& existing : entries_) {
    if (existing.name == name) {
      entry = existing;
      return true;
    }
  }
  return false;
}

// The method is taken in upper or lower case. Anything but GET and POST, HEAD included, throws
// before a request is made.
std::shared_ptr<IJSONRequest> new_json_request(std::string_view uri, std::string_view method, int64_t max_answer) {
  const std::string m = ascii_upper(method);
  if (m == "POST") return std::make_shared<TJSONRequest>(uri, EHttpMethod::hm_post, max_answer);
  if (m == "GET") return std::make_shared<TJSONRequest>(uri, EHttpMethod::hm_get, max_answer);
  throw EZuvException(zuv::format("Unsupported request method: %s", std::string(method)));
}

}  // namespace zuv
