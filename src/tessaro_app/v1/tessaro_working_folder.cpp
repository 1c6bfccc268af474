/*
 * Takes an exclusive lock on a folder's lock file and hands it out as a shared ownership object
 * that holds the locked descriptor. A process-wide list behind one mutex remembers each locked
 * file by device and inode, so a later request in the same process gets the living ownership back.
 * The list holds weak pointers, so it never keeps a lock alive by itself.
 */
#include "tessaro_app/v1/tessaro_working_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/files/path_utils.h"
#include "core/platform/ipc_posix.h"
#include "core/text/core_interfaces.h"
#include "core/text/format.h"

namespace pellora {

namespace {

// Two descriptors of one process exclude each other's locks: a folder this
// process owns is found here by its lock file's identity.
struct THeld {
  dev_t device;
  ino_t inode;
  std::weak_ptr<const TWorkingFolderOwnership> ownership;
};

std::mutex& held_mutex() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static auto* m = new std::mutex;
  return *m;
}
std::vector<THeld>& held() {
  static auto* list = new std::vector<THeld>;
  return *list;
}

}  // namespace

zuv::TResultOf<PWorkingFolderOwnership> own_working_folder(const std::string& folder) {
  const std::string file = zuv::TPath::Combine(folder, kWorkingFolderLockFile);
  std::lock_guard guard(held_mutex());
  std::vector<THeld>& list = held();
  std::erase_if(list, [](const THeld& h) { return h.ownership.expired(); });
  // A lock file removed between its opening and its lock locks nothing: it
  // is opened again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    zuv::TOwnedFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return zuv::TResult::os_failure("open", errno, file);
    if (const int err = zuv::ipc_own_file(fd.get(), true); err != 0)
      return zuv::TResult::failure(
          zuv::format("The lock file of the working folder is not the user's alone: \"%s\"", file), err);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return zuv::TResult::os_failure("fstat", errno, file);
    // This search must come before the lock call: the descriptor just opened is a new open file
    // description, so a lock this process already holds would answer EAGAIN, as if another program
    // owned the folder.
    for (const THeld& h : list)
      if (h.device == st.st_dev && h.inode == st.st_ino)
        if (PWorkingFolderOwnership ownership = h.ownership.lock()) return ownership;
    const int err = zuv::ipc_file_lock(fd.get(), 0, true, false);
    if (err == EAGAIN)
      return zuv::TResult::failure(
          zuv::translate_fmt("Pellora already runs: another running Pellora owns the working folder \"%s\". "
                             "Use that one, or end it first.",
                             folder),
          EAGAIN);
    if (err != 0) return zuv::TResult::os_failure("fcntl(F_OFD_SETLK)", err, file);
    // The lock was won, but the name may now lead to another file or to none. Going on lets `fd`
    // close, which drops the useless lock before the next try.
    if (!zuv::ipc_same_file(fd.get(), file)) continue;
    auto ownership = std::make_shared<const TWorkingFolderOwnership>(folder, std::move(fd));
    list.push_back({st.st_dev, st.st_ino, ownership});
    return PWorkingFolderOwnership(ownership);
  }
  return zuv::TResult::failure(
      zuv::format("The lock file of the working folder was removed at each try: \"%s\"", file), ESTALE);
}

bool owned_by_another_run(const zuv::TResult& result) { return !result.ok() && result.error_code() == EAGAIN; }

}  // namespace pellora
