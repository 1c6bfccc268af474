// The update run of an install list, and the list an answer of the update
// service gives.
//
// The run has three phases: the preparation scripts of every entry, then the
// transfer of every entry with a download address into a ".part" file beside
// its target (checked by size and SHA-1 through the descriptor that received
// it, and put in place by one rename; a read-only descriptor of that very
// file is what the scripts run or unpack), then the post scripts of every entry
// last to first, or their clean-up scripts when a transfer failed. What
// brings an entry's bytes is the subclass's: the online bundle downloads them
// (core/zuv/online_bundle.h); the install engine, which runs no network code,
// copies the file the program downloaded and checked before it.
//
// The status and the counters go through one re-entrant lock; a subclass is
// told of every new status outside it, on the thread that made the change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/stream.h"
#include "core/log/log_interfaces.h"
#include "core/platform/owned_fd.h"
#include "core/platform/result.h"
#include "core/zuv/install/install_item.h"
#include "core/zuv/install/update_interfaces.h"
#include "core/zuv/install/update_offer.h"
#include "core/zuv/install/zuv_online_params.h"

namespace zuv {

// A size text of an answer: "~" marks an estimate (sets `approx`); not a
// number gives 0.
int64_t parse_size_text(std::string_view text, bool& approx);

// The install list of an answer of the update service: the first entry from
// the fields without a suffix (its id is `session`), then "dl_count" entries
// from the fields ending in "_<index>". False when "dl_count" is missing or
// negative; `items` then holds the first entry alone.
bool answer_install_list(const TpostParams& answer, const std::string& session, std::vector<TInstallItem>& items);

class TUpdateRun : public TInterfacedObjectWithLog {
public:
  std::string class_name() const override { return "TUpdateRun"; }

  EOnlineBundleStatus status();
  int64_t data_size_current();
  int64_t data_size_total();
  int32_t component_count();
  int32_t file_index();
  int64_t recv_data_current();
  int64_t recv_data_total();
  float current_percent();
  float total_percent();
  void cancel();
  // The entries of the run (a copy).
  std::vector<TInstallItem> install_list();
  // The body of the signed answer the install list came from; empty when
  // there is none.
  std::string signed_answer();
  // The fields of the request that answer answers.
  TUpdateQuestion answer_request();

  // Runs `items` on this thread: a success, or the reason of the first step
  // that failed (logged in the run's group where it arose).
  TResult run_install_list(const std::vector<TInstallItem>& items);
  // The run of the install list held (in obs_update_available).
  void internal_run_update();

protected:
  // Brings the bytes of entry `index` into `stream`, the empty ".part" file
  // of its target; `item` may learn its size on the way (stored back into
  // the list by the subclass). A failure when they could not be had, with
  // the reason, which is logged on `event` unless the run was cancelled.
  virtual TResult transfer(TInstallItem& item, int32_t index, const std::string& session, TStream& stream,
                           ILogEventPtr& event) = 0;
  // Told of every new status, outside the lock.
  virtual void status_changed(EOnlineBundleStatus) {}

  // For transfer: the size of entry `index` (in the list and in `item`) is
  // `size`, learnt on the way; it no longer is an estimate.
  void learn_entry_size(TInstallItem& item, int32_t index, int64_t size);
  // For transfer: `bytes` of the entry in progress have arrived.
  void entry_received(int64_t bytes);

  void ensure_log_group();
  // Loads entry `index` under the lock (and makes it the one in progress).
  TInstallItem load_entry(int32_t index);
  // Transfers one entry into `target` (its resolved target path, or another
  // place chosen by the caller) and checks it; adds its target to the
  // verified ones when its digest matched. A failure's reason is logged on
  // the run's group (unless the run was cancelled) and answered.
  TResult download_entry(TInstallItem item, int32_t index, const std::string& session, const std::string& target);
  // Stores the new status when it differs and tells the subclass; whether it
  // changed.
  bool set_bundle_status(EOnlineBundleStatus status);
  // Stores the new status when the current one is in `allowed` and then tells
  // the subclass even when equal; whether it stored.
  bool change_bundle_status(EOnlineBundleStatusSet allowed, EOnlineBundleStatus status);
  // A copy of a field, taken under the lock.
  template <class T>
  T locked(const T& field) const {
    std::lock_guard g(FSync);
    return field;
  }

  mutable std::recursive_mutex FSync;
  EOnlineBundleStatus FStatus = EOnlineBundleStatus::obs_ready;
  bool FCancel = false;
  std::vector<TInstallItem> Finstall_list;
  int64_t Fdata_size_current = 0, Fdata_size_total = 0, Frecv_data_current = 0, Frecv_data_total = 0,
          FDownloaded_so_far = 0;
  int32_t FFile_index = 0;
  bool FPreop_failed = false, Fdownload_failed = false, Fpostop_failed = false;
  // The reason of the run's first failed step.
  TResult Ffirst_failure;
  std::vector<std::string> Fmess;      // old copies that could not be deleted yet
  // Targets downloaded and verified in this run, each with a read-only
  // descriptor of the very file that was checked.
  std::vector<std::pair<std::string, std::shared_ptr<TOwnedFd>>> Fverified;
  std::string Fsigned_answer;          // the body of the answer of the install list
  TUpdateQuestion Fanswer_request;     // the request that answer answers
  // By entry of the install list, the folders each of its steps may change
  // files in only (TInstallPathScope), as the answer's judge named them; a
  // list handed to run_install_list names none.
  std::vector<std::vector<std::string>> Fentry_folders;
};

}  // namespace zuv
