// The program's online bundle: the update search and update run of Pellora,
// which also keep its engine pack (ffmpeg and ffprobe in the engine folder)
// current. The search tells the update service which engine is installed
// (version and digest of each executable, and whether GPL builds are
// allowed), a search is due whenever the engine is missing or has changed,
// and the record remembers the engine last reported (section "Engine").
//
// A folder of the user's own choice (`bin_folder` not at its default) is not
// the updater's: no engine field is sent for it.
#pragma once

#include <memory>
#include <string>

#include "core/process/os_utils_version.h"
#include "core/zuv/install/update_interfaces.h"
#include "core/zuv/online_bundle.h"

namespace pellora {

class TPelloraOnlineBundle : public zuv::TOnlineBundle {
public:
  // `settings`: the store of the engine settings and the online services
  // (the process-wide one when null).
  explicit TPelloraOnlineBundle(std::shared_ptr<zuv::IExeVersion> exe,
                                std::shared_ptr<zuv::IAppSettings> settings = nullptr);

  std::string class_name() const override { return "TPelloraOnlineBundle"; }

  bool init() override;
  bool must_check_update(zuv::TAutoUpdateRules rule, const zuv::TIniRecord& record) override;
  void store_check_response(zuv::TIniRecord& record) override;

  std::string engine_key() { return locked(Fkey); }

protected:
  // The engine key: per executable "name_version_sha1;"; "-" when they were
  // not both found; empty when the engine was not looked at.
  std::string Fkey;
  bool FSearch_FFmpeg = false;
  bool FGPL = false;
};

// Makes the program's bundle and registers the installer actions.
void new_online_bundle(std::shared_ptr<zuv::IOnlineBundle>& bundle, const std::shared_ptr<zuv::IExeVersion>& exe);

// The process-wide bundle (zuv::global_online_bundle), made for the running
// program on first use (the version information is taken by the first call
// only).
std::shared_ptr<zuv::IOnlineBundle> online_bundle(const std::shared_ptr<zuv::IExeVersion>& exe);

}  // namespace pellora
