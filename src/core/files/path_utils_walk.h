// The directory walker: the entries of one folder, one by one, with as much
// path information as the caller asks for. Recursion is the caller's.
//
// An entry is examined with stat only when the request needs it (size,
// owners, times and the like) or to tell whether a link leads to a folder;
// otherwise its type comes from the folder itself (or from lstat on file
// systems that do not report it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/files/path_types_info.h"
#include "core/files/path_utils_masks.h"

namespace zuv {

class IDirWalkthrough {
public:
  virtual ~IDirWalkthrough() = default;
  // The items requested for each entry.
  virtual ENodeInfos infos_req() const = 0;
  // Changes the request; whether entries are examined with stat stays as
  // the first request decided.
  virtual void Setinfos_req(ENodeInfos value) = 0;
  // The last system error of the walk: the opendir or readdir error, 2
  // (ENOENT) once the folder is exhausted.
  virtual int32_t last_error() const = 0;
  // The folder walked, with a trailing "/".
  virtual std::string base_path() const = 0;
  virtual std::string mask() const = 0;
  // The last element of the folder walked ("b" for "/a/b/"; "" for "/").
  virtual std::string base_name() const = 0;
  // The next entry that passes the mask ("." and ".." never do). The record
  // is the caller's: only the requested items are written (and the
  // attributes and file identifier, which are always there), the rest keeps
  // what it held. A failed stat leaves the entry with its error code set and
  // its requested numbers at 0; the walk goes on.
  virtual bool next(TPathInformation& entry) = 0;
};

// Walks `path` (the current folder when empty) for the entries whose names
// match `mask` (fnmatch, case-sensitive, a leading "." like any character;
// "" or "*" for all). With all_dir, folders and links to folders pass
// whatever the mask. buffer_length is not used.
std::shared_ptr<IDirWalkthrough> create_dir_walkthrough(std::string_view path, std::string_view mask, bool all_dir,
                                                        ENodeInfos info_level, int32_t buffer_length = 65536);
// The same with a matcher in place of the mask (none: every entry).
std::shared_ptr<IDirWalkthrough> create_dir_walkthrough(std::string_view path,
                                                        std::shared_ptr<IMaskMatcher> matcher, bool all_dir,
                                                        ENodeInfos info_level, int32_t buffer_length = 65536);
// Walks the folder of `path` with its last element as the mask
// ("/media/*.mkv"); a bare mask ("*.mkv") walks the current folder.
std::shared_ptr<IDirWalkthrough> create_dir_walkthrough(std::string_view path, bool all_dir, ENodeInfos info_level);

namespace walk_detail {
// The type of a directory entry (DT_REG, DT_DIR, ...): `d_type` itself, or
// what lstat says when the file system reported DT_UNKNOWN.
unsigned char entry_type(int dir_fd, const char* name, unsigned char d_type);
}  // namespace walk_detail

}  // namespace zuv
