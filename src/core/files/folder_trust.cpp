/*
 * Walks a path folder by folder from `top` down and stops at the first one that another user could
 * tamper with. The prefixes are looked at in order, so every folder above the one reported has
 * passed.
 */
#include "core/files/folder_trust.h"

#include <unistd.h>

#include <cerrno>

namespace zuv {

TFolderFault first_folder_fault(const std::string& top, const std::string& path, ESticky sticky) {
  const uid_t me = ::geteuid();
  TFolderFault fault;
  // With top "/" and path "/a/b", `end` gives "/", "/a" and then, on npos, the whole path.
  for (size_t end = top.size();; end = path.find('/', end + 1)) {
    fault.folder = path.substr(0, end);
    const bool last = end == std::string::npos || end >= path.size();
    if (::lstat(fault.folder.c_str(), &fault.st) != 0) {
      fault.error = errno;
      fault.kind = fault.error == ENOENT ? EFolderFault::ff_missing : EFolderFault::ff_unreadable;
      return fault;
    }
    if (!S_ISDIR(fault.st.st_mode)) {
      fault.kind = EFolderFault::ff_not_folder;
      return fault;
    }
    if (fault.st.st_uid != 0 && fault.st.st_uid != me) {
      fault.kind = EFolderFault::ff_foreign_owner;
      return fault;
    }
    const bool sticky_passes = (fault.st.st_mode & S_ISVTX) != 0 &&
                               (sticky == ESticky::st_everywhere || (sticky == ESticky::st_above && !last));
    if ((fault.st.st_mode & 022) != 0 && !sticky_passes) {
      fault.kind = EFolderFault::ff_others_write;
      return fault;
    }
    // A fresh result, since `fault` still carries this folder's name and status.
    if (last) return {};
  }
}

}  // namespace zuv
