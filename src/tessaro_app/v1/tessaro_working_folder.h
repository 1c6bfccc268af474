// The working folder has one owner: the running program whose engine reads
// its tasks back, restores, removes and finalises them. It is the process
// that holds an open-file-description lock (F_OFD_SETLK) on the folder's file
// "pellora.lock", which the system drops when that process ends, however it
// ends. The program takes it at its start, before its windows and before any
// task is restored, and keeps it for its whole life; the engine check takes
// it (or shares the one its process holds) before it touches any task file.
//
// Two starts of the user that cannot see each other's rendezvous (two
// private runtime folders, a home shared by two machines, a rendezvous
// another user kept from one of them) meet here: the second finds the lock
// held and leaves everything in the folder as it is.
#pragma once

#include <memory>
#include <string>

#include "core/platform/owned_fd.h"
#include "core/platform/result.h"

namespace pellora {

inline constexpr const char* kWorkingFolderLockFile = "pellora.lock";

// Held by this process while one of these lives.
class TWorkingFolderOwnership {
public:
  TWorkingFolderOwnership(std::string folder, zuv::TOwnedFd lock) : folder_(std::move(folder)), lock_(std::move(lock)) {}
  const std::string& folder() const { return folder_; }

private:
  std::string folder_;
  zuv::TOwnedFd lock_;
};
using PWorkingFolderOwnership = std::shared_ptr<const TWorkingFolderOwnership>;

// Makes this process the owner of `folder`, which must exist: the lock file
// is made 0600 when missing (a link, another user's file or one others may
// write is refused) and locked without waiting. A folder this process owns
// already answers the ownership it holds. Fails with the error code EAGAIN
// when another process owns the folder, with a reason the user reads
// (owned_by_another_run); with the failing call's errno otherwise.
zuv::TResultOf<PWorkingFolderOwnership> own_working_folder(const std::string& folder);

// Whether a failure of own_working_folder says that another running program
// owns the folder.
bool owned_by_another_run(const zuv::TResult& result);

}  // namespace pellora
