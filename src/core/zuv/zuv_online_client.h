// The online request client: posts form fields to one address of the
// maker's web services and accepts the answer only when it checks.
//
// An answer is signed as core/zuv/install/zuv_online_answer.h describes,
// checked with the key of its id in the setting "online_answer_keys"
// (core/zuv/zuv_online_settings.h), or in the keys the request was
// given. A time stamp more than an hour ahead of the
// reference clock is refused, and so is a live answer stamped more than an
// hour before it (an old answer sent again).
//
// Verified answers may be kept in a cache file under the user's application
// data ("ZUV/Online/<base name>[_<cache key>]"), with validity rules that the
// answer carries ("local", "local_validity", "local_duration", "local_fresh",
// "local_version"). The request can sign its own fields with a private key.
//
// Failures are statuses and codes, never exceptions to the caller: status
// code 600 for the HTTP client's own failure, 601 for any other, with its
// message as status text. Changing a request while it is pending raises
// ENetRequestException "This operation is not allowed when the request is
// pending". Listeners are called on the thread that changed the status (the
// HTTP client's worker for an asynchronous send), never under the lock; a
// request holds a reference on itself while an asynchronous operation runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"
#include "core/network/network_http_client.h"
#include "core/text/utils_highres_time.h"
#include "core/zuv/install/zuv_online_answer.h"
#include "core/zuv/install/zuv_online_params.h"
#include "core/zuv/zuv_online_settings.h"

namespace zuv {

class IAppSettings;
class IExeVersion;

enum ENetRequestStatus : uint8_t {
  NRS_READY,         // idle; fields may change; a send may start
  NRS_PENDING,       // a send or cache load runs
  NRS_NO_ANSWER,     // transport failure, or no usable cache when only the cache was asked
  NRS_BAD_ANSWER,    // an answer came and was refused
  NRS_VALID_ANSWER,  // an answer (live or cached) was accepted
};

enum ENetRequestCachePolicy : uint8_t {
  ncp_cache_or_net,  // a fresh cached answer without sending; a stale one only when the network fails
  ncp_net_or_cache,  // send; the cached answer when the send fails or is refused
  ncp_cache_only,    // only the cache, stale or not
  ncp_net_only,      // only the network
};

class ENetRequestException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

class INetRequest;

class INetRequestNotifier {
public:
  virtual ~INetRequestNotifier() = default;
  virtual void OnNetRequestNotification(const std::shared_ptr<INetRequest>& request, ENetRequestStatus status) = 0;
};

using NetRequestNotificationCallback =
    std::function<void(const std::shared_ptr<INetRequest>& request, ENetRequestStatus status)>;

// Lets one request copy the fields of another.
class IPostParamsAccess {
public:
  virtual ~IPostParamsAccess() = default;
  virtual TpostParams PostParams() = 0;
  virtual TpostParams ResponseParams() = 0;
};

class INetRequest {
public:
  virtual ~INetRequest() = default;

  virtual THttpHeaders HttpHeaders() = 0;
  virtual void set_HttpHeaders(const THttpHeaders& headers) = 0;
  virtual int32_t HttpStatusCode() = 0;
  virtual std::string HttpStatusText() = 0;
  virtual ENetRequestStatus Status() = 0;
  virtual std::string Url() = 0;
  virtual void set_Url(std::string_view url) = 0;
  virtual bool HttpRequestPending() = 0;
  virtual uint32_t ConnectionTimeout() = 0;
  virtual void set_ConnectionTimeout(uint32_t ms) = 0;
  // A stall limit: a transfer that moves nothing for this long fails.
  virtual uint32_t ResponseTimeout() = 0;
  virtual void set_ResponseTimeout(uint32_t ms) = 0;
  // The answer's "signts" (UTC) while the status is NRS_VALID_ANSWER, else 0.
  virtual TDateTime ResponseTime() = 0;
  // SS_UNSIGNED unless the status is NRS_BAD_ANSWER or NRS_VALID_ANSWER.
  virtual ESignatureStatus SignatureStatus() = 0;
  // Accept answers that carry no usable key id.
  virtual bool OptionalSignature() = 0;
  virtual void set_OptionalSignature(bool value) = 0;
  virtual bool ResponseFronCache() = 0;
  virtual bool CacheIsRotten() = 0;
  // Empty clears the session cookie; any other text makes it "PHPSESSID".
  virtual void set_session_id(std::string_view value) = 0;
  // "PHPSESSID=<value>", or empty.
  virtual std::string session_id() = 0;
  // Installs the notifier; returns the one it replaces.
  virtual std::shared_ptr<INetRequestNotifier> RegisterNotifier(std::shared_ptr<INetRequestNotifier> notifier) = 0;

  virtual void ClearPostParams() = 0;
  virtual bool ClearPostParam(std::string_view key) = 0;
  // Adds or replaces a field; the value goes through encode_post_value.
  virtual void SetPostParam(std::string_view key, std::string_view value, bool CacheKey,
                            EEncodingFormat Encoding) = 0;
  // The same for each pair; the longer list's extra entries are ignored.
  virtual void SetPostParams(const std::vector<std::string>& keys, const std::vector<std::string>& values,
                             bool CacheKey, EEncodingFormat Encoding) = 0;
  // The request fields become a copy of the source's (nothing when it offers
  // no IPostParamsAccess).
  virtual void AssignPostParams(const std::shared_ptr<INetRequest>& source) = 0;
  virtual std::string GetPostValue(std::string_view key, std::string_view default_value) = 0;

  // Empties the answer fields and makes the request ready (no notification).
  virtual void ClearResponse() = 0;
  virtual bool HaveResponse(std::string_view name) = 0;
  // The decoded answer field. For "error", when the answer has no such field
  // and the status code is not 200: "HTTP Status <code>: <text>".
  virtual bool GetResponse(std::string_view name, std::string& value) = 0;
  virtual bool GetResponse(std::string_view name, std::string_view default_value, std::string& value) = 0;
  // The answer field's Base64 decoded.
  virtual bool GetResponseBytes(std::string_view name, std::string& value) = 0;
  virtual std::string GetResponseValue(std::string_view name, std::string_view default_value) = 0;
  // "name=value" of every answer field, in the list's order.
  virtual std::vector<std::string> GetResponseList() = 0;

  virtual bool BuildCachePath(std::string& path) = 0;
  virtual bool ClearCacheBaseName() = 0;
  // The cache's base name, and the executable whose version "local_version"
  // names.
  virtual void SetCacheBaseName(std::string_view base_name, std::shared_ptr<IExeVersion> exe_version) = 0;
  virtual bool DeleteCached() = 0;
  // Deletes every file of the cache folder whose name starts with the base
  // name; the number deleted.
  virtual int32_t ClearAllLocalCache() = 0;
  virtual bool ClearSignKey() = 0;
  // Loads a private key from a key file to sign the request fields with;
  // whether one is now set.
  virtual bool SetSignKey(const std::string& file_name) = 0;

  // False while pending; otherwise empties the answer and makes the request
  // ready.
  virtual bool init() = 0;
  // Starts a send; false (nothing done) unless the request is ready. The
  // callback is called once, with the outcome.
  virtual bool execute(bool async, ENetRequestCachePolicy cache_policy, NetRequestNotificationCallback callback) = 0;
  // Answers from the cache file only; false unless ready.
  virtual bool load_cached(bool async) = 0;
  // Ends the transfer of the send in flight at once, from any thread: the
  // send ends as a failure of the HTTP client (NRS_NO_ANSWER, 600, unless
  // the cache answers). Nothing happens when no send is in flight.
  virtual void cancel() = 0;

  // The keys answers are checked with from now on, in place of the setting's.
  virtual void set_answer_keys(std::vector<TOnlineAnswerKey> keys) = 0;
  // Takes `text` as a live answer received now (nothing is sent): the status
  // becomes NRS_VALID_ANSWER or NRS_BAD_ANSWER, listeners told; false and
  // nothing done unless ready.
  virtual bool accept_answer(std::string_view text) = 0;
  // The body of the last answer accepted with a valid signature (live or
  // cached) as it came, so that another process can check it again; empty
  // when the last answer was refused or unsigned.
  virtual std::string signed_answer() = 0;
  // Why the last answer was refused (its time stamp, its signature, its
  // status code), for the user; empty unless the status is NRS_BAD_ANSWER.
  virtual std::string refusal() = 0;
};

// A new request. It reads the answer keys from `settings` (the process-wide
// store when null) whenever it checks an answer.
std::shared_ptr<INetRequest> new_online_request(std::shared_ptr<IAppSettings> settings = nullptr);

}  // namespace zuv
