/*
 * Sends form fields to an online service by HTTP POST, checks the signed answer and can keep it in
 * a file for later use. A request goes from ready to pending to a final state, and needs init() or
 * ClearResponse() before it can run again. Live text, cached files and text handed to
 * accept_answer() go through check_response(), which decides whether the fields may be read. One
 * mutex guards the state, and listeners are called after it is released. Setters that call
 * refuse_while_pending() throw until the run has ended.
 */
#include "core/zuv/zuv_online_client.h"

#include <mutex>
#include <shared_mutex>

#include "core/files/atomic_file.h"
#include "core/text/core_interfaces.h"
#include "core/crypto/crypto_rsa.h"
#include "core/text/encodings.h"
#include "core/text/format.h"
#include "core/text/guarded_fields.h"
#include "core/process/os_utils_version.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_directory.h"
#include "core/process/threading_utils.h"
#include "core/files/utf8_string_stream.h"
#include "core/zuv/install/zuv_online_answer.h"
#include "core/zuv/zuv_online_settings.h"
#include "core/platform/caught.h"

namespace zuv {

namespace {

constexpr std::string_view kSessionCookie = "PHPSESSID";
constexpr std::string_view kCacheFolder = "ZUV/Online";
constexpr const char* kPendingError = "This operation is not allowed when the request is pending";
// Cached answers older than this (1095 days) are stale.
constexpr int64_t kStaleAge = 94608000;

// An object must be owned by a shared_ptr, as new_online_request() arranges: notify() and the
// asynchronous runs call shared_from_this(), which throws without such an owner.
class TInternetPostRequest final : public INetRequest,
                                   public IPostParamsAccess,
                                   public std::enable_shared_from_this<TInternetPostRequest> {
public:
  explicit TInternetPostRequest(std::shared_ptr<IAppSettings> settings) : settings_(std::move(settings)) {
    client_.set_connection_timeout(15000);
    client_.set_response_timeout(15000);
  }

  // --- IPostParamsAccess
  TpostParams PostParams() override { return get_locked(mutex_, post_params_); }
  TpostParams ResponseParams() override { return get_locked(mutex_, resp_params_); }

  // --- INetRequest
  THttpHeaders HttpHeaders() override { return get_locked(mutex_, headers_); }
  void set_HttpHeaders(const THttpHeaders& headers) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    headers_ = headers;
  }
  int32_t HttpStatusCode() override { return get_locked(mutex_, status_code_); }
  std::string HttpStatusText() override { return get_locked(mutex_, status_text_); }
  ENetRequestStatus Status() override { return get_locked(mutex_, status_); }
  std::string Url() override { return get_locked(mutex_, url_); }
  void set_Url(std::string_view url) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    url_ = url;
  }
  bool HttpRequestPending() override { return Status() == NRS_PENDING; }
  uint32_t ConnectionTimeout() override { return client_.connection_timeout(); }
  void set_ConnectionTimeout(uint32_t ms) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    client_.set_connection_timeout(ms);
  }
  uint32_t ResponseTimeout() override { return client_.response_timeout(); }
  void set_ResponseTimeout(uint32_t ms) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    client_.set_response_timeout(ms);
  }
  // Gives 0 unless the last answer was accepted, since check_response() fills in response_time_
  // before it knows whether the answer will pass.
  TDateTime ResponseTime() override {
    std::shared_lock lock(mutex_);
    return status_ == NRS_VALID_ANSWER ? response_time_ : 0;
  }
  // The status of a signature means something only once an answer was checked; while ready,
  // pending or without an answer the result is SS_UNSIGNED.
  ESignatureStatus SignatureStatus() override {
    std::shared_lock lock(mutex_);
    return status_ == NRS_BAD_ANSWER || status_ == NRS_VALID_ANSWER ? signature_ : SS_UNSIGNED;
  }
  bool OptionalSignature() override { return get_locked(mutex_, optional_signature_); }
  void set_OptionalSignature(bool value) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    optional_signature_ = value;
  }
  bool ResponseFronCache() override { return get_locked(mutex_, from_cache_); }
  bool CacheIsRotten() override { return get_locked(mutex_, rotten_cache_); }
  // Takes the bare value, whereas session_id() returns name and value: setting "abc" reads back as
  // "PHPSESSID=abc". An empty value drops the session, and do_send() then adds no cookie.
  void set_session_id(std::string_view value) override {
    std::unique_lock lock(mutex_);
    session_ = THttpCookie();
    if (!value.empty()) {
      session_.name = kSessionCookie;
      session_.value = value;
    }
  }
  std::string session_id() override {
    std::shared_lock lock(mutex_);
    return session_.name == kSessionCookie ? session_.name + "=" + session_.value : std::string();
  }
  // Hands back the former notifier, so the caller can restore it later. A notification already
  // under way holds its own reference and still reaches the former one.
  std::shared_ptr<INetRequestNotifier> RegisterNotifier(std::shared_ptr<INetRequestNotifier> notifier) override {
    std::unique_lock lock(mutex_);
    std::swap(notifier, notifier_);
    return notifier;
  }

  void ClearPostParams() override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    post_params_.Clear();
    post_params_.SetChanged(true);
  }
  bool ClearPostParam(std::string_view key) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    return post_params_.RemoveParam(key);
  }
  void SetPostParam(std::string_view key, std::string_view value, bool CacheKey, EEncodingFormat Encoding) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    set_param(key, value, CacheKey, Encoding);
  }
  void SetPostParams(const std::vector<std::string>& keys, const std::vector<std::string>& values, bool CacheKey,
                     EEncodingFormat Encoding) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    // Keys and values pair by position up to the end of the shorter list: three keys with two
    // values set two fields.
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i) set_param(keys[i], values[i], CacheKey, Encoding);
  }
  void AssignPostParams(const std::shared_ptr<INetRequest>& source) override {
    const auto access = std::dynamic_pointer_cast<IPostParamsAccess>(source);
    if (!access) return;
    const TpostParams copy = access->PostParams();  // before taking our lock: the source may be this
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    post_params_.Assign(copy);
  }
  std::string GetPostValue(std::string_view key, std::string_view default_value) override {
    std::shared_lock lock(mutex_);
    std::string value;
    return post_params_.ReadStrParam(key, value) ? value : std::string(default_value);
  }

  void ClearResponse() override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    resp_params_.Clear();
    status_ = NRS_READY;
  }
  bool HaveResponse(std::string_view name) override {
    std::shared_lock lock(mutex_);
    return resp_params_.HaveParam(name);
  }
  // Without an "error" field one is made up from the HTTP state: code 404 with the text "Not
  // Found" reads as "HTTP Status 404: Not Found". The codes 600 and 601, which outcome() sets for
  // failed transfers, reach the caller in the same way.
  bool GetResponse(std::string_view name, std::string& value) override {
    std::shared_lock lock(mutex_);
    if (name == "error" && !resp_params_.HaveParam(name) && status_code_ != 200) {
      value = zuv::format("HTTP Status %d: %s", status_code_, status_text_);
      return true;
    }
    return resp_params_.ReadStrParam(name, value);
  }
  // On a miss value gets the default but the result is still false, so the caller can tell a
  // default from an answered field.
  bool GetResponse(std::string_view name, std::string_view default_value, std::string& value) override {
    if (GetResponse(name, value)) return true;
    value = default_value;
    return false;
  }
  bool GetResponseBytes(std::string_view name, std::string& value) override {
    std::shared_lock lock(mutex_);
    return resp_params_.ReadB64Param(name, value);
  }
  std::string GetResponseValue(std::string_view name, std::string_view default_value) override {
    std::string value;
    GetResponse(name, default_value, value);
    return value;
  }
  std::vector<std::string> GetResponseList() override {
    std::shared_lock lock(mutex_);
    std::vector<std::string> list;
    for (const TPostParam& item : resp_params_.Items()) list.push_back(item.Key + "=" + decode_post_value(item));
    return list;
  }

  bool BuildCachePath(std::string& path) override {
    std::shared_lock lock(mutex_);
    return cache_path(path);
  }
  bool ClearCacheBaseName() override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    const bool had = !cache_base_name_.empty();
    cache_base_name_.clear();
    return had;
  }
  // The version is compared with the "local_version" field when a cached answer is checked; if it
  // is null, a cached answer that carries this field is refused.
  void SetCacheBaseName(std::string_view base_name, std::shared_ptr<IExeVersion> exe_version) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    cache_base_name_ = base_name;
    exe_version_ = std::move(exe_version);
  }
  // Deletes one file, the one that belongs to the present fields; ClearAllLocalCache() goes by the
  // base name alone.
  bool DeleteCached() override {
    std::unique_lock lock(mutex_);
    return delete_cache_file();
  }
  int32_t ClearAllLocalCache() override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    // With no base name the pattern below would be "*" and match each file in the folder.
    if (cache_base_name_.empty()) return 0;
    int32_t removed = 0;
    for (const std::string& file :
         TDirectory::GetFiles(TPath::Combine(Tknown_folder::KF_USER_APPDATA, kCacheFolder), cache_base_name_ + "*", false)) {
      if (TFile::Delete(file, 200)) ++removed;
    }
    return removed;
  }
  bool ClearSignKey() override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    sign_key_.reset();
    // build_request_body() makes a new body only when the fields count as changed. Without this
    // mark the next send would still carry the signature of the removed key.
    post_params_.SetChanged(true);
    return true;
  }
  // A file that yields no private key leaves an earlier key in place, so the result tells whether
  // a key is set, not whether this file was loaded.
  bool SetSignKey(const std::string& file_name) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    auto key = std::make_unique<TRSAKey>();
    if (key->LoadFromFile(file_name) && key->have_private_key()) sign_key_ = std::move(key);
    post_params_.SetChanged(true);
    return sign_key_ != nullptr;
  }

  // Makes the request ready to run again and keeps its fields, headers and keys. A pending request
  // is reported by false here, where ClearResponse() throws.
  bool init() override {
    std::unique_lock lock(mutex_);
    if (status_ == NRS_PENDING) return false;
    resp_params_.Clear();
    status_ = NRS_READY;
    return true;
  }
  bool execute(bool async, ENetRequestCachePolicy cache_policy, NetRequestNotificationCallback callback) override;
  bool load_cached(bool async) override;
  // The handle is fetched under the lock but used outside it, because outcome() needs the same
  // lock to complete the transfer. Before the first transfer there is no handle and nothing
  // happens.
  void cancel() override {
    if (const auto transfer = get_locked(mutex_, cancel_)) transfer->cancel();
  }
  // Even an empty list counts as the caller's own: from then on answer_keys() no longer asks the
  // settings.
  void set_answer_keys(std::vector<TOnlineAnswerKey> keys) override {
    std::unique_lock lock(mutex_);
    refuse_while_pending();
    answer_keys_ = std::move(keys);
    own_keys_ = true;
  }
  bool accept_answer(std::string_view text) override;
  std::string signed_answer() override { return get_locked(mutex_, signed_body_); }
  std::string refusal() override { return get_locked(mutex_, refusal_); }

private:
  // Call with the lock held.
  void refuse_while_pending() const {
    if (status_ == NRS_PENDING) throw ENetRequestException(kPendingError);
  }
  void set_param(std::string_view key, std::string_view value, bool cache_key, EEncodingFormat encoding) {
    TPostParam param;
    param.Key = key;
    param.Encoding = encoding;
    param.CacheKey = cache_key;
    encode_post_value(param, value);
    post_params_.AddOrSetParam(param);
  }
  bool cache_path(std::string& path) const;
  bool delete_cache_file();
  bool save_to_cache(std::string_view body);
  bool load_from_cache();
  bool check_response(bool from_cache);
  // The keys to check answers with. Call with the lock held.
  std::vector<TOnlineAnswerKey> answer_keys() const {
    return own_keys_ ? answer_keys_ : online_answer_keys(*online_settings_store(settings_));
  }
  // The body of the request fields, signed when a key is set, into the
  // post-data stream (kept when the fields did not change), rewound.
  void build_request_body();
  bool do_send(bool async, ENetRequestCachePolicy cache_policy);
  // The outcome of a transfer, cache fallback included.
  ENetRequestStatus outcome(THttpResult result, ENetRequestCachePolicy cache_policy);
  // From ready to pending (keeping the callback when one is given), the
  // listeners told; false and nothing done unless ready.
  bool enter_pending(NetRequestNotificationCallback* callback = nullptr);
  void finish(ENetRequestStatus status);
  void notify(ENetRequestStatus old_status, ENetRequestStatus new_status);

  std::shared_ptr<IAppSettings> settings_;
  std::vector<TOnlineAnswerKey> answer_keys_;
  bool own_keys_ = false;
  // Not recursive: code that holds it must not call load_from_cache(), finish(), notify() or a
  // public getter, which lock it themselves.
  mutable std::shared_mutex mutex_;
  THttpHeaders headers_{{"User-Agent", "ZUV-SOFTWARE-CLIENT/1.0"}, {"Accept", "text/utf-8, */*"}};
  std::string status_text_;
  int32_t status_code_ = 0;
  std::string url_;
  TpostParams post_params_ = TpostParams::CreateCaseSens();
  TpostParams resp_params_ = TpostParams::CreateCaseSens();
  TUtf8StringStream post_data_;
  std::string response_data_;
  // Filled only for an accepted answer whose status is SS_SIGNED; an answer accepted without a
  // signature leaves it empty.
  std::string signed_body_;
  std::string refusal_;  // why the last answer was refused
  TDateTime response_time_ = 0;
  bool optional_signature_ = false;
  std::string cache_base_name_;
  ENetRequestCachePolicy cache_policy_ = ncp_net_only;
  std::shared_ptr<IExeVersion> exe_version_;
  std::unique_ptr<TRSAKey> sign_key_;
  bool from_cache_ = false;
  // A cached answer can be valid and yet rotten: with ncp_cache_or_net, do_send() then tries the
  // net first, and outcome() comes back to the file if that fails.
  bool rotten_cache_ = false;
  ENetRequestStatus status_ = NRS_READY;
  ESignatureStatus signature_ = SS_UNSIGNED;
  std::shared_ptr<INetRequestNotifier> notifier_;
  NetRequestNotificationCallback callback_;
  THttpCookie session_;
  std::shared_ptr<THttpCancel> cancel_;  // the transfer of the send in flight
  // Last: joined before the rest goes.
  THttpClient client_;
  TOwnedThreads threads_{"TInternetPostRequest"};
};

// ---------------------------------------------------------------------------
// Cache

bool TInternetPostRequest::cache_path(std::string& path) const {
  if (cache_base_name_.empty()) return false;
  uint32_t key = 0;
  for (const TPostParam& item : post_params_.Items()) key ^= item.KVHash();
  std::string name = cache_base_name_;
  if (key != 0) name += zuv::format("_%.8X", key);
  path = TPath::Combine(Tknown_folder::KF_USER_APPDATA, kCacheFolder, name);
  return true;
}

bool TInternetPostRequest::delete_cache_file() {
  std::string path;
  if (!cache_path(path) || !TPath::FileExists(path)) return false;
  return TFile::Delete(path, 200);
}

// check_response() ignores the result: an answer stays accepted even when it could not be kept.
bool TInternetPostRequest::save_to_cache(std::string_view body) {
  std::string path;
  if (!cache_path(path)) return false;
  if (TAtomicFileWriter::try_save(path, body, true).ok()) return true;
  // An answer that could not be kept leaves no older one behind.
  TFile::Delete(path, 200);
  return false;
}

// Takes the lock itself, so the caller must have released it. When there is no file to read, the
// fields and the refusal text of an earlier check stay as they were.
bool TInternetPostRequest::load_from_cache() {
  std::unique_lock lock(mutex_);
  std::string path, bytes;
  // A file longer than any answer is read no further than that: it is refused.
  if (!cache_path(path) || !TFile::ReadRawByteStringFile(path, bytes, kMaxAnswerSize + 1)) return false;
  response_data_ = std::move(bytes);
  return check_response(true);
}

// ---------------------------------------------------------------------------
// Answers

// Call with the lock held.
bool TInternetPostRequest::check_response(bool from_cache) {
  // What an earlier answer left goes first, so that no early return below can pass it off as this
  // one's.
  response_time_ = 0;
  resp_params_.Clear();
  signed_body_.clear();
  refusal_.clear();
  if (response_data_.empty()) {
    refusal_ = "it is empty";
    return false;
  }
  // A view that may point into response_data_, which must therefore stay unchanged until body was
  // last used; hence the clearing at the very end, after save_to_cache().
  std::string_view body;
  if (response_data_.size() > kMaxAnswerSize) {
    refusal_ = zuv::format("it is longer than %d bytes", static_cast<int64_t>(kMaxAnswerSize));
    response_data_.clear();
    return false;
  }
  if (!answer_body(response_data_, body)) {
    refusal_ = "its end marker is missing";
    response_data_.clear();
    return false;
  }
  resp_params_ = signed_answer_fields(body);
  from_cache_ = from_cache;
  signature_ = SS_UNSIGNED;
  bool accepted = true;

  // A cached answer that a rule refuses: its file goes.
  const auto refuse_cached = [&] {
    resp_params_.Clear();
    response_data_.clear();
    delete_cache_file();
    return false;
  };

  std::string text;
  int64_t stamp = 0, now = 0;
  bool ahead = false, stale = false;
  const bool stamped = answer_stamp(resp_params_, stamp);
  if (stamped) {
    // TDateTime counts in days: a stamp of 43200 seconds lies half a day, 0.5, past
    // kUnixDateDelta.
    response_time_ = static_cast<TDateTime>(stamp) / 86400.0 + kUnixDateDelta;
    int64_t expiry = 0;
    bool expires = false;
    if (from_cache) {
      rotten_cache_ = false;
      // The answer itself must permit local use. This refusal leaves the file in place, unlike
      // refuse_cached().
      if (!resp_params_.ReadStrParam("local", text) || text != "allow") {
        resp_params_.Clear();
        response_data_.clear();
        return false;
      }
      // A fixed end in "local_validity" goes before "local_duration", which counts from the stamp:
      // stamp 1000 with duration 600 ends at 1600, so the file still passes at 1600 and is refused
      // at 1601. A text that is no number, or a sum that overflows 64 bits, refuses the answer
      // instead of counting as no limit.
      if (resp_params_.ReadStrParam("local_validity", text)) {
        if (!answer_number(text, expiry)) return refuse_cached();
        expires = true;
      } else if (resp_params_.ReadStrParam("local_duration", text)) {
        int64_t duration = 0;
        if (!answer_number(text, duration) || __builtin_add_overflow(stamp, duration, &expiry)) return refuse_cached();
        expires = true;
      }
    }
    // A time stamp more than an hour ahead of the clock is refused, live or cached.
    if (answer_stamp_ahead(stamp, now)) {
      if (from_cache) return refuse_cached();
      accepted = false;
      ahead = true;
    }
    // This limit holds for live answers alone; a cached one is expected to be older and is judged
    // by its own "local_" fields.
    if (!from_cache && stamp < now - kLiveAnswerAge) accepted = false, stale = true;
    if (from_cache) {
      if (expires && (expiry < stamp || expiry < now)) return refuse_cached();
      // Rotten is weaker than expired: the answer still loads. A "local_fresh" that is no number,
      // lies before the stamp or has passed makes it rotten. Without that field the age decides:
      // exactly 1095 days is still fresh, one second more is rotten.
      if (resp_params_.ReadStrParam("local_fresh", text)) {
        int64_t fresh = 0;
        rotten_cache_ = !answer_number(text, fresh) || fresh < stamp || fresh < now;
      } else {
        rotten_cache_ = stamp + kStaleAge < now;
      }
      if (resp_params_.ReadStrParam("local_version", text) && (!exe_version_ || exe_version_->version() != text))
        return refuse_cached();
    }
    // Reached only with a time stamp. Without one the status stays SS_UNSIGNED, which passes below
    // only if the signature is optional.
    signature_ = answer_signature(resp_params_, body, answer_keys());
  }

  // Optional means that a signature may be missing, not that it may be wrong: SS_INVALID is
  // refused in both modes.
  accepted = accepted && (signature_ == SS_SIGNED || (optional_signature_ && signature_ == SS_UNSIGNED));
  if (accepted && signature_ == SS_SIGNED) signed_body_ = body;
  if (!accepted) {
    // The signature first: what it does not cover says nothing.
    if (!stamped)
      refusal_ = "it carries no time stamp";
    else if (signature_ == SS_INVALID)
      refusal_ = "its signature does not verify";
    else if (signature_ != SS_SIGNED && !optional_signature_)
      refusal_ = "it is not signed with a known key";
    else if (ahead)
      refusal_ = zuv::format("its time stamp lies %d minutes ahead of this computer's clock",
                             (stamp - reference_unix_time(rtem_return_localclock)) / 60);
    else if (stale)
      refusal_ = zuv::format("it is an old answer sent again, %d minutes after it was made", (now - stamp) / 60);
    else
      refusal_ = "it was refused";
    // The refused fields can no longer be read under their own names; the text as a whole remains
    // under "raw_response".
    resp_params_.Clear();
    TPostParam raw;
    raw.Key = "raw_response";
    raw.RawValue = response_data_;
    resp_params_.AddOrSetParam(raw);
  } else if (!from_cache && !cache_base_name_.empty()) {
    rotten_cache_ = false;
    // The answer decides whether it is kept. If it does not allow this, an older file for the same
    // fields goes too, so that a later cache load cannot return what this answer has replaced.
    if (resp_params_.ReadStrParam("local", text) && text == "allow")
      save_to_cache(body);
    else
      delete_cache_file();
  }
  response_data_.clear();
  return accepted;
}

// ---------------------------------------------------------------------------
// Sending

// Call with the lock held.
void TInternetPostRequest::build_request_body() {
  if (post_params_.Changed()) {
    std::string body = post_params_.Encode();
    if (sign_key_ && sign_key_->have_private_key()) {
      // The signed text holds the decoded values, one "name=value" line each.
      std::string signed_text;
      // Fields a with "1" and b with "x y" are signed as "a=1\nb=x y\n", in the order of Items().
      // Whoever verifies must build the same bytes: another order or a missing last line end gives
      // another hash.
      for (const TPostParam& item : post_params_.Items())
        signed_text += item.Key + "=" + decode_post_value(item) + "\n";
      const std::vector<uint8_t> signature = sign_key_->sign(signed_text, "sha1");
      // Base64 text can contain "+", "/" and "=", and form data gives "+" and "=" a meaning of
      // their own, so it is URL-encoded as well.
      body += "&sign=" + url_encode(base64_encode(signature));
    }
    post_data_.SetString(body);
  }
  // do_send() reads from the current position; a body kept from an earlier send was already read
  // to its end.
  post_data_.Seek(0, TSeekOrigin::soBeginning);
}

// False without any callback if the request was not ready. With async, true says only that the run
// was started or answered from the cache; the outcome comes through the callback and the notifier.
// Without async, true means an accepted answer.
bool TInternetPostRequest::execute(bool async, ENetRequestCachePolicy cache_policy,
                                   NetRequestNotificationCallback callback) {
  if (!enter_pending(&callback)) return false;
  return do_send(async, cache_policy);
}

bool TInternetPostRequest::do_send(bool async, ENetRequestCachePolicy cache_policy) {
  THttpRequest request;
  {
    std::unique_lock lock(mutex_);
    ZUV_ASSERT(status_ == NRS_PENDING, "A request is sent only while it is pending");
    response_data_.clear();
    status_code_ = 0;
    status_text_.clear();
    build_request_body();
    request.method = EHttpMethod::hm_post;
    request.url = url_;
    // No answer is longer: a longer one is not received past that.
    request.max_body = static_cast<int64_t>(kMaxAnswerSize);
    request.body.resize(static_cast<size_t>(post_data_.GetSize()));
    post_data_.ReadBuffer(request.body.data(), post_data_.GetSize());
    request.headers = headers_;
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
  }
  if (cache_policy == ncp_cache_or_net || cache_policy == ncp_cache_only) {
    const bool loaded = load_from_cache();
    const bool rotten = CacheIsRotten();
    // A rotten answer is good enough when the net is ruled out. With ncp_cache_or_net a missing,
    // refused or rotten one leads on to the transfer.
    if ((loaded && !rotten) || cache_policy == ncp_cache_only) {
      const ENetRequestStatus status = loaded ? NRS_VALID_ANSWER : NRS_NO_ANSWER;
      finish(status);
      return status == NRS_VALID_ANSWER;
    }
  }
  {
    std::unique_lock lock(mutex_);
    cache_policy_ = cache_policy;
    if (session_.name == kSessionCookie) {
      THttpCookie cookie = session_;
      cookie.domain.clear();  // the request's host only
      // A secure cookie travels over https only, so the mark must follow the address or a plain
      // http request would go without its session.
      cookie.secure = request.url.compare(0, 6, "https:") == 0;
      client_.add_cookie(cookie, request.url);
    }
  }
  {
    std::unique_lock lock(mutex_);
    // Each transfer gets a handle of its own, so a cancel meant for an earlier one does not carry
    // over.
    cancel_ = std::make_shared<THttpCancel>();
    request.cancel = cancel_;
  }
  if (async) {
    auto self = shared_from_this();
    // The captured self keeps the request alive until the transfer has reported, even if the
    // caller lets go of it.
    client_.begin(std::move(request), [self, cache_policy](THttpResult& result) {
      self->finish(self->outcome(std::move(result), cache_policy));
    });
    return true;
  }
  const ENetRequestStatus status = outcome(client_.execute(request), cache_policy);
  finish(status);
  return status == NRS_VALID_ANSWER;
}

// Turns a transfer's result into a final status, which finish() then sets. NRS_NO_ANSWER stands
// for a failed transfer, NRS_BAD_ANSWER for an answer that came but was refused. The lock ends
// before the cache is tried, because load_from_cache() takes it again.
ENetRequestStatus TInternetPostRequest::outcome(THttpResult result, ENetRequestCachePolicy cache_policy) {
  ENetRequestStatus status = NRS_NO_ANSWER;
  bool rotten = false;
  {
    std::unique_lock lock(mutex_);
    if (result.error == EHttpErrorClass::he_too_large) {
      // An answer, refused for its length as a whole one would be.
      status_code_ = result.response.status_code;
      status_text_ = result.response.status_text;
      resp_params_.Clear();
      refusal_ = zuv::format("it is longer than %d bytes", static_cast<int64_t>(kMaxAnswerSize));
      status = NRS_BAD_ANSWER;
    } else if (result.failed()) {
      // A deadline or a cancel is the client's own failure too.
      status_code_ = result.error == EHttpErrorClass::he_other ? 601 : 600;
      status_text_ = result.error_text;
    } else if (result.have_response) {
      status_code_ = result.response.status_code;
      status_text_ = result.response.status_text;
      if (status_code_ == 200) {
        for (const THttpCookie& cookie : result.response.cookies) {
          if (cookie.name == kSessionCookie) {
            session_ = cookie;
            break;
          }
        }
        response_data_ = std::move(result.body);
        status = check_response(false) ? NRS_VALID_ANSWER : NRS_BAD_ANSWER;
      } else {
        resp_params_.Clear();
        refusal_ = zuv::format("the server answered with the HTTP status %d (%s)", status_code_, status_text_);
        status = NRS_BAD_ANSWER;
      }
    }
    rotten = rotten_cache_;
  }
  // With ncp_net_or_cache an acceptable file will do, rotten or not; with ncp_cache_or_net this
  // returns to the one that do_send() passed over as rotten. status_code_ keeps the transfer's
  // value, so a valid answer can stand beside code 600.
  if (status != NRS_VALID_ANSWER &&
      (cache_policy == ncp_net_or_cache || (rotten && cache_policy == ncp_cache_or_net)) && load_from_cache())
    status = NRS_VALID_ANSWER;
  return status;
}

// The status is set before the listeners are told, so one that asks Status() already sees the new
// value.
void TInternetPostRequest::finish(ENetRequestStatus status) {
  ENetRequestStatus old_status;
  {
    std::unique_lock lock(mutex_);
    old_status = status_;
    status_ = status;
  }
  notify(old_status, status);
}

void TInternetPostRequest::notify(ENetRequestStatus old_status, ENetRequestStatus new_status) {
  if (old_status == new_status) return;
  NetRequestNotificationCallback callback;
  std::shared_ptr<INetRequestNotifier> notifier;
  {
    std::unique_lock lock(mutex_);
    // Taken out under the lock, so the callback is called once, at the final state; the notifier
    // stays and hears of the pending state too.
    if (new_status != NRS_READY && new_status != NRS_PENDING) callback = std::exchange(callback_, nullptr);
    notifier = notifier_;
  }
  // No lock is held from here on, so listeners may call back into the request without a deadlock.
  const std::shared_ptr<INetRequest> self = shared_from_this();
  if (callback) {
    try {
      callback(self, new_status);
    } catch (...) {
      log_caught("TInternetPostRequest: the status callback");
    }
  }
  if (notifier) {
    try {
      notifier->OnNetRequestNotification(self, new_status);
    } catch (...) {
      log_caught("TInternetPostRequest: OnNetRequestNotification (the notifier is dropped)");
      std::unique_lock lock(mutex_);
      // The notifier may have been replaced while it ran; only the one that threw is dropped.
      if (notifier_ == notifier) notifier_.reset();
    }
  }
}

bool TInternetPostRequest::enter_pending(NetRequestNotificationCallback* callback) {
  ENetRequestStatus old_status;
  {
    std::unique_lock lock(mutex_);
    // Check and change happen under one lock, so of two threads that start a run at once only one
    // gets in.
    if (status_ != NRS_READY) return false;
    old_status = status_;
    status_ = NRS_PENDING;
    signature_ = SS_UNSIGNED;
    refusal_.clear();
    if (callback) callback_ = std::move(*callback);
  }
  notify(old_status, NRS_PENDING);
  return true;
}

// Puts a text obtained elsewhere through the checks of a live answer, age limit and caching
// included, without a transfer. Code 200 keeps GetResponse() from making up an "error" text. A
// request that is not ready gives false and the text is ignored.
bool TInternetPostRequest::accept_answer(std::string_view text) {
  if (!enter_pending()) return false;
  ENetRequestStatus status;
  {
    std::unique_lock lock(mutex_);
    status_code_ = 200;
    status_text_.clear();
    response_data_ = text;
    status = check_response(false) ? NRS_VALID_ANSWER : NRS_BAD_ANSWER;
  }
  finish(status);
  return status == NRS_VALID_ANSWER;
}

// Takes a rotten file as well; CacheIsRotten() tells the caller. With async, true means only that
// the thread was started, and the result comes by notification.
bool TInternetPostRequest::load_cached(bool async) {
  if (!enter_pending()) return false;
  if (async) {
    threads_.start([self = shared_from_this()] { self->finish(self->load_from_cache() ? NRS_VALID_ANSWER : NRS_NO_ANSWER); });
    return true;
  }
  const bool loaded = load_from_cache();
  finish(loaded ? NRS_VALID_ANSWER : NRS_NO_ANSWER);
  return loaded;
}

}  // namespace

std::shared_ptr<INetRequest> new_online_request(std::shared_ptr<IAppSettings> settings) {
  return std::make_shared<TInternetPostRequest>(std::move(settings));
}

}  // namespace zuv
