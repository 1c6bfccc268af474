// The update model's shared declarations: the update rules of the
// `update_rule` setting and the help texts of its choices, the states and
// flavours of an update search, and the interfaces of the online bundle (the
// update search and run) and of its one listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/log/log_interfaces.h"
#include "core/text/type_descriptors.h"

namespace zuv {

// When the program searches for its updates.
enum class TAutoUpdateRules : uint8_t {
  UpdateRule_EachStart,
  UpdateRule_Daily,
  UpdateRule_Weekly,
  UpdateRule_Monthly,
  UpdateRule_OnceAVersion,
  UpdateRule_Never,
  UpdateRule_FullAuto,
};
ZUV_DESCRIBE_ENUM(TAutoUpdateRules, "update.interfaces", UpdateRule_EachStart, UpdateRule_Daily, UpdateRule_Weekly,
                  UpdateRule_Monthly, UpdateRule_OnceAVersion, UpdateRule_Never, UpdateRule_FullAuto)

// One help text per rule in ordinal order, ended by a null entry (the form
// that IOptionChoices::init_help takes).
inline constexpr const char* update_rule_texts[] = {
    "Search for update each time the software start",
    "Search for update once per day",
    "Search for update once a week",
    "Search for update once a month",
    "Search for update once per each software version",
    "Do not check for update",
    "Search for update each time the software start and Update automatically if an update was found",
    nullptr,
};

// The state of an online bundle.
enum class EOnlineBundleStatus : uint8_t {
  obs_ready,                // idle; a search may start
  obs_checking_update,      // a request to the update service is under way
  obs_net_error,            // no answer, or one rejected or not understood
  obs_update_available,     // the answer lists something to install
  obs_preupdating,          // the update run prepares
  obs_downloading,          // the update run downloads
  obs_postupdating,         // the update run executes its post actions
  obs_updating_failed,      // the update run failed or was cancelled
  obs_updating_success,     // the update run completed
  obs_updating_shutdown,    // the application closes so that the update goes on
  obs_uptodate,             // nothing new
  obs_updatecheck_ignored,  // a search was asked for but not sent
};
ZUV_DESCRIBE_ENUM(EOnlineBundleStatus, "update.interfaces", obs_ready, obs_checking_update, obs_net_error,
                  obs_update_available, obs_preupdating, obs_downloading, obs_postupdating, obs_updating_failed,
                  obs_updating_success, obs_updating_shutdown, obs_uptodate, obs_updatecheck_ignored)
using EOnlineBundleStatusSet = TEnumSet<EOnlineBundleStatus, uint16_t>;

// What a search looks for.
enum class EUpdateCheckFlavor : uint8_t {
  updatecheck_automatic,  // the start-up search, subject to the update rule
  updatecheck_lang_pack,
  updatecheck_engine,
  updatecheck_software,
};
ZUV_DESCRIBE_ENUM(EUpdateCheckFlavor, "update.interfaces", updatecheck_automatic, updatecheck_lang_pack,
                  updatecheck_engine, updatecheck_software)

// What an answer offers.
enum class EUpdateFlavor : uint8_t { update_langpack, update_enginepack, update_new_version };
ZUV_DESCRIBE_ENUM(EUpdateFlavor, "update.interfaces", update_langpack, update_enginepack, update_new_version)
using EUpdateFlavors = TEnumSet<EUpdateFlavor, uint8_t>;

// Release channels.
enum class TVersionStatus : uint8_t { version_internal, version_alpha, version_beta, version_rc, version_release };
ZUV_DESCRIBE_ENUM(TVersionStatus, "update.interfaces", version_internal, version_alpha, version_beta, version_rc,
                  version_release)
using TVersionSet = TEnumSet<TVersionStatus, uint8_t>;

// The phases of an operation of the install engine.
enum class EInstallOperation : uint8_t {
  iop_ready,
  iop_predownload_action,
  iop_downloading_ready,
  iop_downloading,
  iop_postdownload_ready,
  iop_postdownload_action,
  iop_done,
};
ZUV_DESCRIBE_ENUM(EInstallOperation, "update.interfaces", iop_ready, iop_predownload_action, iop_downloading_ready,
                  iop_downloading, iop_postdownload_ready, iop_postdownload_action, iop_done)

class IOnlineBundle;

// The bundle's one listener, told of every change of its status on the
// thread that changed it.
class IOnlineBundleNotifier {
public:
  virtual ~IOnlineBundleNotifier() = default;
  virtual void OnOnlineBundleNotify(const std::shared_ptr<IOnlineBundle>& bundle, EOnlineBundleStatus status) = 0;
};

// An available update.
class IAvailableVersion {
public:
  virtual ~IAvailableVersion() = default;
  virtual std::string version() = 0;
  virtual std::string version_flavor() = 0;
  virtual std::string download_link() = 0;
};

// The update search and update run of the running program.
class IOnlineBundle : public virtual IObjectWithLog {
public:
  virtual EOnlineBundleStatus status() = 0;
  virtual int64_t data_size_current() = 0;
  virtual int64_t data_size_total() = 0;
  virtual int32_t component_count() = 0;
  virtual int32_t file_index() = 0;
  virtual int64_t recv_data_current() = 0;
  virtual int64_t recv_data_total() = 0;
  virtual float current_percent() = 0;
  // The overall download progress in percent, 0 while the total is 0.
  virtual float total_percent() = 0;
  virtual TAutoUpdateRules rules() = 0;
  virtual void set_rules(TAutoUpdateRules value) = 0;
  virtual bool require_elevation() = 0;
  // What the last answer of the update service came to when it was refused
  // (obs_net_error: the answer came, but was refused, and why) or offered
  // nothing newer (obs_uptodate); empty for a network failure and for every
  // other outcome. A text for the user.
  virtual std::string answer_note() = 0;
  virtual EUpdateFlavors update_flavors() = 0;
  virtual TVersionSet version_map() = 0;
  virtual void set_version_map(TVersionSet value) = 0;
  virtual EUpdateCheckFlavor check_flavor() = 0;
  virtual std::string download_link() = 0;
  virtual std::string target_directory() = 0;
  virtual void set_target_directory(const std::string& value) = 0;
  virtual bool include_langs() = 0;
  virtual void set_include_langs(bool value) = 0;
  virtual void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> notifier) = 0;
  virtual void done() = 0;
  virtual bool reset() = 0;
  virtual bool have_release_notes(std::string& text) = 0;
  virtual bool have_update(std::shared_ptr<IAvailableVersion>& version) = 0;
  // Starts a search in the background; false when the bundle refuses.
  virtual bool start_check_update_avail(EUpdateCheckFlavor flavor) = 0;
  // Holds an available update.
  virtual void cancel() = 0;
  // In obs_update_available: releases the hold and starts the update run.
  virtual bool resume() = 0;
  virtual bool start_update() = 0;
};

// Makes the process-wide bundle into its out argument.
using TUpdateObjectFactory = std::function<void(std::shared_ptr<IOnlineBundle>& bundle)>;

}  // namespace zuv
