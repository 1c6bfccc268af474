// Whether others than root and this process's user could change what lies
// on the way to a path: a folder they own or may write in lets them put
// another file or folder in place of what is checked, between its check and
// its use.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zuv {

enum class EFolderFault {
  ff_none,           // every folder looked at is root's or ours, and only they may write in it
  ff_missing,        // `folder` does not exist (neither does what lies below it)
  ff_unreadable,     // lstat of `folder` failed with `error`
  ff_not_folder,     // `folder` is no folder (a file, a link...)
  ff_foreign_owner,  // `folder` belongs to another user
  ff_others_write,   // group or others may write in `folder`
};

struct TFolderFault {
  EFolderFault kind = EFolderFault::ff_none;
  std::string folder;  // the one at fault
  struct stat st {};   // its status, when it has one
  int error = 0;       // errno of ff_unreadable
};

// Where others' write access is no fault: never, or in a sticky folder
// (such as /tmp, where only the owner of a name may replace it) above
// `path`, or in a sticky folder anywhere on the way, `path` included.
enum class ESticky { st_never, st_above, st_everywhere };

// Looks at `top` and at each folder below it on the way to `path`, `path`
// itself the last, without following links (a link is ff_not_folder), and
// answers the first fault, or ff_none. `top` is `path` or a folder `path`
// lies in ("/" for the whole way).
TFolderFault first_folder_fault(const std::string& top, const std::string& path, ESticky sticky);

}  // namespace zuv
