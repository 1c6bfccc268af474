// Downloads of one resource over HTTP or HTTPS into a stream or a file.
//
// A file download writes to the target's name with ".part" appended and,
// when it succeeds, renames that over the target; a failed one leaves both as
// they were, so a later download can resume the partial file. The partial
// file is made exclusively (mode 0600) and never opened through a link; an
// existing one is taken only when it is a plain file of ours with no other
// name. A resume is
// tried (TryResume) when the partial file holds more than 1024 bytes and the
// server announces "Accept-Ranges: bytes": the last 1024 bytes held are
// fetched again and must match, otherwise the file is emptied and fetched in
// full (the receivers then see a second start notice).
//
// A download succeeds only with status 200 or 206, the expected size
// (target_size, unless 0) and the expected SHA-1 digest (target_hash, any
// case): a download without an expected digest is refused at its start. A
// transfer stops as soon as it would bring more than the expected size (its
// StatusText then says so).
// Every download completes exactly once, also when the transfer cannot
// connect (ConnectionTimeout) or stalls (ResponseTimeout): then StatusCode
// is 0 and StatusText the HTTP client's message.
//
// States: 0 idle, 3 starting, 2 running, 1 completed, -1 failed, -2
// cancelled; they change only by atomic operations. The start notice runs on
// the calling thread (or the HTTP client's worker for a restart); progress,
// the end notices, the callback and the Waitobject event on the HTTP
// client's worker. A downloader holds a reference on itself from a started
// download to its completion; a cancelled one cannot be used again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/event.h"
#include "core/platform/result.h"
#include "core/files/stream.h"

namespace zuv {

enum EuserAgentPreset : uint8_t {
  user_agent_none,  // the HTTP client's own (none)
  user_agent_chrome,
  user_agent_chromium,
  user_agent_firebird,
  user_agent_firefox,
  user_agent_iexplore,
  user_agent_opera,
  user_agent_safari,
};
// The user agent sent for a preset; empty for user_agent_none.
std::string_view user_agent_text(EuserAgentPreset preset);

class IFileDownloader;
using TOnDownloadStartEvent =
    std::function<void(const std::shared_ptr<IFileDownloader>& Sender, int64_t ContentLength, bool& Accept)>;
using TOnDownloadProgressEvent =
    std::function<void(const std::shared_ptr<IFileDownloader>& Sender, int64_t ContentLength, int64_t ReceivedSize)>;
using TOnDownloadEndEvent =
    std::function<void(const std::shared_ptr<IFileDownloader>& Sender, bool sucess, int64_t ContentLength,
                       int64_t ReceivedSize, int32_t StatusCode, const std::string& StatusText)>;
using TDownloadCompletionCB =
    std::function<void(const std::shared_ptr<IFileDownloader>& Sender, int64_t ContentLength, int64_t ReceivedSize,
                       int32_t StatusCode, const std::string& StatusText)>;

class IFileDownloaderEventSink {
public:
  virtual ~IFileDownloaderEventSink() = default;
  virtual void started(const std::shared_ptr<IFileDownloader>& Sender, int64_t ContentLength, bool& Accept) = 0;
  virtual void progress(const std::shared_ptr<IFileDownloader>& Sender, int64_t ContentLength,
                        int64_t ReceivedSize) = 0;
  virtual void ended(const std::shared_ptr<IFileDownloader>& Sender, bool Success, int64_t ContentLength,
                     int64_t ReceivedSize) = 0;
};

class IFileDownloader {
public:
  virtual ~IFileDownloader() = default;

  // Starting or running.
  virtual bool Busy() = 0;
  virtual int32_t State() = 0;
  virtual std::string Url() = 0;
  virtual std::string FileName() = 0;
  virtual TOnDownloadEndEvent OnDownloadEndEvent() = 0;
  virtual TOnDownloadProgressEvent OnDownloadProgressEvent() = 0;
  virtual TOnDownloadStartEvent OnDownloadStartEvent() = 0;
  virtual void set_OnDownloadEndEvent(TOnDownloadEndEvent event) = 0;
  virtual void set_OnDownloadProgressEvent(TOnDownloadProgressEvent event) = 0;
  virtual void set_OnDownloadStartEvent(TOnDownloadStartEvent event) = 0;
  virtual bool TryResume() = 0;
  virtual void set_TryResume(bool value) = 0;
  virtual int32_t StatusCode() = 0;
  virtual std::string StatusText() = 0;
  // The stream of the last download (the memory stream of DownloadToStream
  // stays readable after its completion).
  virtual TStream* Stream() = 0;
  virtual bool Success() = 0;
  virtual EuserAgentPreset userAgentPreset() = 0;
  virtual void set_userAgentPreset(EuserAgentPreset value) = 0;
  virtual int64_t target_size() = 0;
  virtual void set_target_size(int64_t value) = 0;
  virtual std::string target_hash() = 0;
  virtual void set_target_hash(std::string_view value) = 0;
  // How long a connection may take (15000 ms) and how long a transfer may
  // stall (60000 ms).
  virtual uint32_t ConnectionTimeout() = 0;
  virtual void set_ConnectionTimeout(uint32_t ms) = 0;
  virtual uint32_t ResponseTimeout() = 0;
  virtual void set_ResponseTimeout(uint32_t ms) = 0;

  // Makes an idle, completed or failed downloader idle again; false (nothing
  // changed) while starting, running or cancelled.
  virtual bool Init() = 0;
  // Frees the stream when the downloader made it, and forgets it.
  virtual void close_stream() = 0;
  // Into `stream` (not owned; a new memory stream when null) at its position.
  // A failure to start says why, as DownloadToFile's does.
  virtual TResult DownloadToStream(std::string_view url, TStream* stream, TDownloadCompletionCB callback) = 0;
  // Into `file_name` through `file_name` + ".part". A failure to start says
  // why: another download runs, no digest is set (completed at once, as
  // refused), or the partial file cannot be opened or is not ours (the call,
  // errno and the path; no notice then). A download that started and fails
  // later tells its reason in StatusText (a target that cannot take the
  // finished file: the rename's reason).
  virtual TResult DownloadToFile(std::string_view url, std::string_view file_name, TDownloadCompletionCB callback) = 0;
  // Cancels a running download: its transfer ends at once, and the download
  // completes as cancelled. False when none runs.
  virtual bool CancelDownload() = 0;
  // The length a HEAD request announces; -1 when unknown.
  virtual int64_t GetDownloadSize(std::string_view url) = 0;
  // Set (manual reset) when a download completes.
  virtual TEvent& Waitobject() = 0;
  // Always $FFFFFFFF: no system handle here.
  virtual uint32_t WaitHandle() = 0;
  // Sets the sink, or clears it with null.
  virtual void RegisterSink(std::shared_ptr<IFileDownloaderEventSink> sink) = 0;
};

std::shared_ptr<IFileDownloader> new_file_downloader();

}  // namespace zuv
