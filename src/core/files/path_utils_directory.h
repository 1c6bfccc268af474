// Operations on whole folders: listing and walking trees with options and
// callbacks, measuring, deleting with per-kind counts, emptiness and
// containment tests, the trash, symbolic links.
//
// A walk runs on the calling thread, callbacks included. Walks that follow
// links with protection (recurse_symlinks_safe) visit every folder once,
// whatever links lead back into the tree: folders are told apart by their
// device and inode numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/path_types_info.h"
#include "core/text/type_descriptors.h"

namespace zuv {

// Which entries a listing returns (separately for folders and for files).
enum class EWalkThroughParsingOption : uint8_t { include_normal, include_symlink, include_hidden };
ZUV_DESCRIBE_ENUM(EWalkThroughParsingOption, "path.utils", include_normal, include_symlink, include_hidden)
using EWalkThroughParsingOptions = TEnumSet<EWalkThroughParsingOption>;

// Into which folders a walk descends: plain folders, hidden folders, folders
// reached through links (without or with protection against visiting a
// folder twice).
enum class EWalkThroughRecurseOption : uint8_t {
  recurse_dir,
  recurse_hidden,
  recurse_symlinks_unsafe,
  recurse_symlinks_safe,
};
ZUV_DESCRIBE_ENUM(EWalkThroughRecurseOption, "path.utils", recurse_dir, recurse_hidden, recurse_symlinks_unsafe,
                  recurse_symlinks_safe)
using EWalkThroughRecurseOptions = TEnumSet<EWalkThroughRecurseOption>;

// A callback's answer: use (count, descend into, delete) the entry, stop the
// whole walk, report failure.
enum class EWalkThroughBehavior : uint8_t { use_entry, break_parsing, signal_failure };
ZUV_DESCRIBE_ENUM(EWalkThroughBehavior, "path.utils", use_entry, break_parsing, signal_failure)
using EWalkThroughResponse = TEnumSet<EWalkThroughBehavior>;

// Called with the folder being walked, the depth (0 for the entries of the
// top folder), the entry and the response (in and out).
using TWalkThroughCb =
    std::function<void(const std::string& folder, int32_t depth, TPathInformation& entry, EWalkThroughResponse& response)>;

// A predicate of the GetFiles forms that this platform does not provide.
using TFilterPredicate = std::function<bool(const std::string& path, const TPathInformation& entry)>;

// The counts of a tree operation.
struct TFileOpResult {
  int32_t error_code = 0;  // the last error met
  int32_t files_processed = 0;
  int32_t files_skipped = 0;
  int64_t size_processed = 0;
  int64_t size_skipped = 0;
  int32_t directories_processed = 0;
  int32_t directories_skipped = 0;
  int32_t links_processed = 0;
  int32_t links_skipped = 0;

  // Count one entry: err 0 as processed, else as skipped (err kept).
  void DirProc(int32_t err);
  void LnkProc(int32_t err);
  void FilProc(int32_t err, int64_t size);
  // No error and nothing skipped.
  bool success() const;
  bool operator==(const TFileOpResult&) const = default;
};

struct TDirectory {
  // The paths of the listed entries, each folder before its contents. Files
  // must match the mask (case-sensitive); folders are listed when the
  // wildcard mask accepts their path.
  static std::vector<std::string> Walkthrough(std::string_view directory, std::string_view mask,
                                              EWalkThroughParsingOptions dir_opt, EWalkThroughParsingOptions file_opt,
                                              EWalkThroughRecurseOptions recurse);
  // Walks the tree (the current folder for an empty text) for the entries
  // that match the mask, the name always requested with `infos`. With a
  // pre_proc, it decides per entry (use_entry: count it, descend into a
  // folder or a link to one); without, every entry counts and real folders
  // are descended into. post_proc follows each used entry (after its
  // contents). break_parsing stops everything. Returns the count of used
  // entries, or -1 when the response holds signal_failure at the end.
  static int32_t Walkthrough(const TWalkThroughCb& pre_proc, const TWalkThroughCb& post_proc,
                             std::string_view directory, std::string_view mask, ENodeInfos infos);

  // The regular files that are not hidden (in the sub-folders too with
  // recurse_dir).
  static std::vector<std::string> GetFiles(std::string_view path);
  static std::vector<std::string> GetFiles(std::string_view path, std::string_view search_pattern);
  static std::vector<std::string> GetFiles(std::string_view path, std::string_view search_pattern, bool recurse_dir);
  // Not available on this platform: raise EAssertionFailed "ToDo".
  static std::vector<std::string> GetFiles(std::string_view path, const TFilterPredicate& predicate);
  static std::vector<std::string> GetFiles(std::string_view path, std::string_view search_pattern,
                                           const TFilterPredicate& predicate);
  static std::vector<std::string> GetFiles(std::string_view path, bool recurse_dir, const TFilterPredicate& predicate);
  static std::vector<std::string> GetFiles(std::string_view path, std::string_view search_pattern, bool recurse_dir,
                                           const TFilterPredicate& predicate);

  // No entry found (a missing folder is empty).
  static bool IsEmpty(std::string_view directory);

  // Sizes and counts of the files (and links with include_symlink) of the
  // tree. A folder is counted as processed when it is descended into and as
  // skipped otherwise; a link to a folder counts as a link as well.
  static TFileOpResult Size(std::string_view directory, std::string_view mask, EWalkThroughParsingOptions file_opt,
                            EWalkThroughRecurseOptions recurse);

  // Deletes a folder: links inside are unlinked, never followed; files only
  // with force_delete; sub-folders are emptied first with sub_directories
  // (else removed only when empty); then the folder itself. A link to a
  // folder is removed itself. clean_parent: afterwards the parents left
  // empty are removed too. A path that is not a folder: error_code ENOTDIR.
  static TFileOpResult Delete(std::string_view path, bool force_delete, bool sub_directories, bool clean_parent);
  // Deletes what proc keeps use_entry for (asked first for the folder itself,
  // with its parent folder as the folder); break_parsing stops. A link given
  // as the path is removed itself, never its target's contents.
  static TFileOpResult Delete(std::string_view path, const TWalkThroughCb& proc);
  // Delete with force_delete and sub_directories; true on success.
  static bool DelTree(std::string_view path);
  // The same, with the system's text for the error when it fails.
  static bool DelTree(std::string_view path, std::string& error_text);

  // Moves the entry into the user's trash (the freedesktop trash of its file
  // system). The list form returns how many went.
  static bool Recycle(std::string_view path);
  static int32_t Recycle(const std::vector<std::string>& paths);

  // Whether `path` is `dir` or lies inside it, element by element, after
  // both are expanded and one level of link is resolved ("/a/b" does not
  // contain "/a/bc").
  static bool Contains(std::string_view dir, std::string_view path);

  static bool CreateSymlink(std::string_view symlink_name, std::string_view target_name);
  // rmdir: 0 or the error.
  static int32_t internal_DeleteDir(std::string_view directory);
};

}  // namespace zuv
