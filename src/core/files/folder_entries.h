#pragma once
// Whether two paths name one entry of one folder, as the folder's own file
// system takes names: FAT, exFAT and SMB shares take "Film.mkv" and
// "film.mkv" for one name, and a FUSE file system without use_ino (fusefat,
// and the default of libfuse) gives each spelling of a name an inode number
// of its own, so that device and inode alone do not tell.
//
//   TFolderEntry target(path);       // looked at once (lstat)
//   if (target.named_by(held)) ...   // `held` names that entry too
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zuv {

class TFolderEntry {
public:
  explicit TFolderEntry(std::string path);

  // Whether something is at the path (a link too, not followed).
  bool exists() const { return exists_; }
  // Whether `other` names the entry this path names: it is the same path,
  // it opens the same file (device and inode, no link followed), or it is
  // there, in the same folder (under any spelling of the folder), and equal
  // to this path but for case (same_name_ignoring_case), and the folder's
  // listing (its own spelling of each entry, read with readdir) takes both
  // names for the same entry: the entry of that very name, else the one
  // equal to it but for case. A folder that keeps case lists two entries
  // for "Film.mkv" and "film.mkv", which are then two names.
  //
  // The folder is listed at most once per TFolderEntry, and only for a
  // spelling equal but for case: a check of many names costs one look at
  // each and, at most, one listing (each entry's name folded once).
  bool named_by(const std::string& other);

private:
  // The listed name of the entry `name` opens; nullptr for none.
  const std::string* entry_of(const std::string& name);
  bool same_folder(const std::string& folder);

  std::string path_, folder_, name_;
  uint64_t device_ = 0, inode_ = 0;
  bool exists_ = false;
  bool listed_ = false;
  // The folder's listing, once read: each name as it is, and the first of
  // the names equal but for case under their folded form.
  std::unordered_set<std::string> entries_;
  std::unordered_map<std::string, std::string> folded_;
};

}  // namespace zuv
