/*
 * Walks directory trees to list, measure or delete what they hold, and offers a few smaller folder
 * operations. The walks share one pattern: open a walkthrough on a folder, take its entries one by
 * one, and recurse into subfolders. Listing decides from option sets, while the callback walk
 * leaves each decision to a response that the caller's function fills; the size count is built on
 * that callback walk. Deleting works from the bottom up, because a folder can be removed only once
 * it is empty. Outcomes of single removals are gathered in one TFileOpResult passed down the
 * recursion.
 */
#include "core/files/path_utils_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/files/path_utils_masks.h"
#include "core/files/path_utils_walk.h"
#include "core/platform/trash.h"
#include "core/files/platform_marshall.h"

namespace zuv {

namespace {

using A = TFileAttribute;
using enum ENodeInfo;
using enum EWalkThroughParsingOption;
using enum EWalkThroughRecurseOption;
using enum EWalkThroughBehavior;

// An empty folder gives "/name", a path from the root, so a caller that means the current folder
// must fill it in first, as the callback Walkthrough does.
std::string join(std::string_view folder, std::string_view name) {
  std::string p(folder);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// A folder's identity for the list of visited folders: its device and inode
// numbers, whatever path (through whatever links) reached it. Empty when the
// folder cannot be examined.
std::string folder_key(uint64_t dev, uint64_t ino) { return std::to_string(dev) + ":" + std::to_string(ino); }

std::string folder_key(std::string_view path) {
  TPlatformMarshall m;
  // stat follows links, so a link and the folder it points to get the same key. That is what lets
  // the visited list catch a folder reached by two routes.
  struct stat st {};
  if (::stat(m.Build_Path(path), &st) != 0) return {};
  return folder_key(st.st_dev, st.st_ino);
}

// The key from an entry that a followed stat filled, else from the path.
std::string folder_key(const TPathInformation& e, std::string_view path) {
  // Both numbers must be present: a key built from only one of them could match an unrelated
  // folder. Otherwise the path is examined again.
  if (e.error_code == 0 && e.Available.contains(ninf_volumeid) && e.Available.contains(ninf_fileid))
    return folder_key(e.VolumeID, e.FileID.Q[0]);
  return folder_key(path);
}

// True when the folder was seen before (and so must not be walked again).
bool already_seen(TDupeCheckList* seen, const std::string& key) { return seen && !key.empty() && seen->find_or_add(key); }

bool follows_links(EWalkThroughRecurseOptions recurse) {
  return recurse.contains(recurse_symlinks_unsafe) || recurse.contains(recurse_symlinks_safe);
}

// The folders a walk has been through, holding the walk's own folder: only
// a walk that follows links safely keeps one.
std::unique_ptr<TDupeCheckList> visited_list(EWalkThroughRecurseOptions recurse, std::string_view directory) {
  // already_seen takes a null list to mean that nothing was seen, so callers need no separate case
  // for the other modes.
  if (!recurse.contains(recurse_symlinks_safe)) return nullptr;
  auto seen = std::make_unique<TDupeCheckList>(512);
  // The starting folder is recorded up front, so that a link further down that leads back to it is
  // not walked as if it were new. An empty directory stands for the current folder.
  const std::string key = folder_key(directory.empty() ? current_folder() : std::string(directory));
  if (!key.empty()) seen->add(key);
  return seen;
}

// The size of an entry itself (links not followed); 0 when unknown.
int64_t entry_size(std::string_view path) {
  TPlatformMarshall m;
  struct stat st {};
  return ::lstat(m.Build_Path(path), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// --- Listing

struct TListing {
  EWalkThroughParsingOptions dir_opt, file_opt;
  EWalkThroughRecurseOptions recurse;
  std::string mask;
  // Set from recurse before the walk starts; it covers both the safe and the unsafe link option,
  // which differ only in whether seen is filled.
  bool follow_links = false;
  std::unique_ptr<TDupeCheckList> seen;
  std::shared_ptr<IMaskMatcher> matcher;
  std::vector<std::string> result;

  // Appends matching entries to result in walk order, a folder before its own contents. Whether an
  // entry is listed and whether it is entered are decided separately, so a folder can be walked
  // without appearing in the result.
  void walk(const std::string& folder) {
    auto w = create_dir_walkthrough(folder, mask, true, ENodeInfos{ninf_path, ninf_attribs});
    TPathInformation e;
    while (w->next(e)) {
      const TFileAttributes a = e.Attributes;
      const bool hidden = a.Has(A::faHidden);
      bool listed = false, descend = false;
      if (a.Has(A::faDirectory)) {
        if (a.Has(A::faSymLink)) {
          // A hidden link needs both include_symlink and include_hidden, whereas a hidden plain
          // folder needs include_hidden alone.
          listed = dir_opt.contains(include_symlink) && (!hidden || dir_opt.contains(include_hidden));
          descend = follow_links;
        } else {
          listed = dir_opt.contains(hidden ? include_hidden : include_normal);
          descend = recurse.contains(hidden ? recurse_hidden : recurse_dir);
        }
        // Only the listing of a folder depends on the mask. descend is left as it is, so with
        // "*.txt" a folder named "docs" is not listed but can still be searched.
        listed = listed && matcher->match(e.Path);
      } else if (a.Has(A::faSymLink)) {
        listed = file_opt.contains(include_symlink) && (!hidden || file_opt.contains(include_hidden));
      } else if (a.Has(A::faNormal)) {
        listed = file_opt.contains(hidden ? include_hidden : include_normal);
      }
      if (listed) result.push_back(e.Path);
      // The test on descend must come first: already_seen also records the key, and a folder that
      // is not entered here must stay open to a later route.
      if (descend && !already_seen(seen.get(), folder_key(e, e.Path))) walk(e.Path);
    }
  }
};

// --- Walks with callbacks

struct TCallbackWalk {
  // The callbacks are held by reference, so they must outlive the walk.
  const TWalkThroughCb& pre_proc;
  const TWalkThroughCb& post_proc;
  std::string mask;
  ENodeInfos infos;
  // One response serves the whole walk, at every depth, and is not reset between entries. A
  // callback therefore finds what the previous call left and should set the full value each time.
  EWalkThroughResponse response{use_entry};
  int32_t count = 0;

  // False when the walk was stopped.
  bool walk(const std::string& folder, int32_t depth) {
    auto w = create_dir_walkthrough(folder, mask, false, infos);
    TPathInformation e;
    while (w->next(e)) {
      bool used = true, descend = false;
      if (pre_proc) {
        pre_proc(folder, depth, e, response);
        used = response.contains(use_entry);
        descend = e.Attributes.Has(A::faDirectory);
      } else {
        // Without pre_proc nobody can decide about links, so linked folders are not entered. With
        // pre_proc a linked folder is entered whenever the callback keeps use_entry, and avoiding
        // cycles is then up to the callback.
        descend = e.Attributes.Has(A::faDirectory) && !e.Attributes.Has(A::faSymLink);
      }
      if (used) {
        ++count;
        // The folder is counted before its contents are walked, and post_proc sees it only
        // afterwards. When the walk is stopped further down, post_proc is not called for the
        // folders above that point.
        if (descend && !walk(join(folder, e.Name), depth + 1)) return false;
        if (post_proc) post_proc(folder, depth, e, response);
      }
      // Tested after the entry has been handled, so the entry that asks for the stop is still
      // counted if it was used.
      if (response.contains(break_parsing)) return false;
    }
    return true;
  }
};

// --- Deleting

void delete_contents(const std::string& folder, bool force_delete, bool sub_directories, TFileOpResult& r) {
  auto w = create_dir_walkthrough(folder, "*", false, ENodeInfos{ninf_path});
  TPathInformation e;
  while (w->next(e)) {
    // Links are tested before folders because a link to a folder can carry both attributes;
    // entering it would delete the contents of its target.
    if (e.Attributes.Has(A::faSymLink)) {
      r.LnkProc(TFile::internal_delete(e.Path));
    } else if (e.Attributes.Has(A::faDirectory)) {
      // Without sub_directories the removal below is still tried, so an empty subfolder goes and a
      // filled one is counted as skipped.
      if (sub_directories) delete_contents(e.Path, force_delete, sub_directories, r);
      r.DirProc(TDirectory::internal_DeleteDir(e.Path));
    } else if (force_delete) {
      // The size has to be read while the file still exists.
      const int64_t size = entry_size(e.Path);
      r.FilProc(TFile::internal_delete(e.Path), size);
    }
  }
}

// False when proc stopped the walk.
bool delete_with_proc(const std::string& folder, int32_t depth, const TWalkThroughCb& proc, TFileOpResult& r) {
  auto w = create_dir_walkthrough(folder, "*", false, ENodeInfos{ninf_path});
  TPathInformation e;
  while (w->next(e)) {
    // Each entry starts with a fresh response, so refusing one entry does not carry over to the
    // next.
    EWalkThroughResponse response{use_entry};
    proc(folder, depth, e, response);
    if (response.contains(use_entry)) {
      if (e.Attributes.Has(A::faSymLink)) {
        r.LnkProc(TFile::internal_delete(e.Path));
      } else if (e.Attributes.Has(A::faDirectory)) {
        // proc has already approved this folder before its contents are offered. A stop inside
        // leaves the folder, and those above it, in place.
        if (!delete_with_proc(e.Path, depth + 1, proc, r)) return false;
        r.DirProc(TDirectory::internal_DeleteDir(e.Path));
      } else {
        const int64_t size = entry_size(e.Path);
        r.FilProc(TFile::internal_delete(e.Path), size);
      }
    }
    if (response.contains(break_parsing)) return false;
  }
  return true;
}

bool is_link_to_folder(std::string_view path) { return TPath::DirExists(path, true); }

}  // namespace

// ---------------------------------------------------------------------------
// TFileOpResult

void TFileOpResult::DirProc(int32_t err) {
  if (err == 0) {
    ++directories_processed;
  } else {
    ++directories_skipped;
    // A later success does not clear the code, so after several failures it holds the most recent
    // one.
    error_code = err;
  }
}

void TFileOpResult::LnkProc(int32_t err) {
  if (err == 0) {
    ++links_processed;
  } else {
    ++links_skipped;
    error_code = err;
  }
}

void TFileOpResult::FilProc(int32_t err, int64_t size) {
  if (err == 0) {
    ++files_processed;
    size_processed += size;
  } else {
    ++files_skipped;
    size_skipped += size;
    error_code = err;
  }
}

bool TFileOpResult::success() const {
  // Both kinds of test are needed: an early return from Delete sets only error_code, while Size
  // raises the skipped counters without any error code.
  return error_code == 0 && directories_skipped == 0 && files_skipped == 0 && links_skipped == 0;
}

// ---------------------------------------------------------------------------
// Walks

std::vector<std::string> TDirectory::Walkthrough(std::string_view directory, std::string_view mask,
                                                 EWalkThroughParsingOptions dir_opt,
                                                 EWalkThroughParsingOptions file_opt,
                                                 EWalkThroughRecurseOptions recurse) {
  TListing l;
  l.dir_opt = dir_opt;
  l.file_opt = file_opt;
  l.recurse = recurse;
  l.mask = std::string(mask);
  l.follow_links = follows_links(recurse);
  l.seen = visited_list(recurse, directory);
  l.matcher = create_mask_matcher(mask, false);
  l.walk(std::string(directory));
  // result is a member of a local object, not a local variable itself, so without the explicit
  // move it would be copied.
  return std::move(l.result);
}

int32_t TDirectory::Walkthrough(const TWalkThroughCb& pre_proc, const TWalkThroughCb& post_proc,
                                std::string_view directory, std::string_view mask, ENodeInfos infos) {
  // The walk builds subfolder paths from e.Name, so the name is requested even if the caller left
  // it out.
  infos.include(ninf_name);
  TCallbackWalk w{pre_proc, post_proc, std::string(mask), infos, EWalkThroughResponse{use_entry}, 0};
  w.walk(directory.empty() ? current_folder() : std::string(directory), 0);
  // The response left by the last callback decides: signal_failure yields -1 only if still set
  // when the walk ends. Otherwise the result is the number of used entries over all depths.
  return w.response.contains(signal_failure) ? -1 : w.count;
}

std::vector<std::string> TDirectory::GetFiles(std::string_view path) { return GetFiles(path, "*", false); }

std::vector<std::string> TDirectory::GetFiles(std::string_view path, std::string_view search_pattern) {
  return GetFiles(path, search_pattern, false);
}

std::vector<std::string> TDirectory::GetFiles(std::string_view path, std::string_view search_pattern,
                                              bool recurse_dir) {
  EWalkThroughRecurseOptions recurse;
  // The parameter hides the option of the same name, hence the qualified spelling.
  if (recurse_dir) recurse.include(EWalkThroughRecurseOption::recurse_dir);
  // The empty folder options keep folders out of the result, and include_normal alone leaves out
  // hidden files and links.
  return Walkthrough(path, search_pattern, {}, {include_normal}, recurse);
}

std::vector<std::string> TDirectory::GetFiles(std::string_view, const TFilterPredicate&) {
  ZUV_ASSERT(false, "ToDo");
  return {};
}

std::vector<std::string> TDirectory::GetFiles(std::string_view, std::string_view, const TFilterPredicate&) {
  ZUV_ASSERT(false, "ToDo");
  return {};
}

std::vector<std::string> TDirectory::GetFiles(std::string_view, bool, const TFilterPredicate&) {
  ZUV_ASSERT(false, "ToDo");
  return {};
}

std::vector<std::string> TDirectory::GetFiles(std::string_view, std::string_view, bool, const TFilterPredicate&) {
  ZUV_ASSERT(false, "ToDo");
  return {};
}

bool TDirectory::IsEmpty(std::string_view directory) {
  TPathInformation e;
  // Asking for the first entry is enough, so the cost does not grow with the folder.
  return !create_dir_walkthrough(directory, "*", false, ENodeInfos{})->next(e);
}

TFileOpResult TDirectory::Size(std::string_view directory, std::string_view mask,
                               EWalkThroughParsingOptions file_opt, EWalkThroughRecurseOptions recurse) {
  TFileOpResult r;
  const bool follow_links = follows_links(recurse);
  const std::unique_ptr<TDupeCheckList> seen = visited_list(recurse, directory);
  // The totals are gathered here as a side effect, and the count returned by the walk is ignored.
  // The response tells the walk which folders to enter.
  const TWalkThroughCb pre = [&](const std::string& folder, int32_t, TPathInformation& e,
                                 EWalkThroughResponse& response) {
    const TFileAttributes a = e.Attributes;
    const int64_t size = static_cast<int64_t>(e.Size);
    bool used = false;
    if (a.Has(A::faDirectory)) {
      const bool link = a.Has(A::faSymLink);
      if (link) {
        used = follow_links && !already_seen(seen.get(), folder_key(e, join(folder, e.Name)));
        // A followed link to a folder counts twice, as a link and as a processed directory. One
        // whose target was already seen is a skipped link.
        ++(used ? r.links_processed : r.links_skipped);
      } else {
        used = recurse.contains(a.Has(A::faHidden) ? recurse_hidden : recurse_dir) &&
               !already_seen(seen.get(), folder_key(e, join(folder, e.Name)));
      }
      // A folder not walked counts as skipped (a skipped link only as a link).
      if (used)
        ++r.directories_processed;
      else if (!link)
        ++r.directories_skipped;
    } else if (a.Has(A::faSymLink)) {
      used = file_opt.contains(include_symlink);
      if (used) {
        ++r.links_processed;
        r.size_processed += size;
      } else {
        ++r.links_skipped;
        r.size_skipped += size;
      }
    } else {
      used = file_opt.contains(include_normal);
      if (used) {
        ++r.files_processed;
        r.size_processed += size;
      } else {
        ++r.files_skipped;
        r.size_skipped += size;
      }
    }
    // Assigning a whole new value matters, because the walk hands the same response to every call.
    // An empty one keeps the entry from being counted or entered.
    response = used ? EWalkThroughResponse{use_entry} : EWalkThroughResponse{};
  };
  Walkthrough(pre, nullptr, directory, mask, ENodeInfos{ninf_name, ninf_size});
  return r;
}

// ---------------------------------------------------------------------------
// Deleting

TFileOpResult TDirectory::Delete(std::string_view path, bool force_delete, bool sub_directories, bool clean_parent) {
  TFileOpResult r;
  const std::string full = TPath::Expand(path);
  // Successful calls do not clear errno, so an old value could otherwise be reported as the reason
  // for this failure.
  errno = 0;
  const TFileAttributes a = TPath::GetAttributes(full, false);
  if (a.Has(A::faUnknown)) {
    r.error_code = errno;
    return r;
  }
  // A link is handled before the folder test and only the link itself is removed. clean_parent has
  // no effect on this route.
  if (a.Has(A::faSymLink)) {
    if (is_link_to_folder(full))
      r.LnkProc(TFile::internal_delete(full));
    else
      r.error_code = ENOTDIR;
    return r;
  }
  if (!a.Has(A::faDirectory)) {
    r.error_code = ENOTDIR;
    return r;
  }
  delete_contents(full, force_delete, sub_directories, r);
  r.DirProc(internal_DeleteDir(full));
  // Parents are cleaned only after a complete success. If /a/b holds just c, and /a also holds a
  // file, deleting /a/b/c removes /a/b too and stops at /a, which is not empty.
  if (clean_parent && r.success()) {
    std::string current = TPath::ExcludeTrailingPathDelimiter(full);
    for (;;) {
      const std::string parent = TPath::ExtractDirectory(current, false);
      if (parent.empty() || parent == current || !IsEmpty(parent)) break;
      const int32_t err = internal_DeleteDir(parent);
      // A parent that cannot be removed counts as skipped, so success() turns false although the
      // requested folder is gone.
      r.DirProc(err);
      if (err != 0) break;
      current = parent;
    }
  }
  return r;
}

TFileOpResult TDirectory::Delete(std::string_view path, const TWalkThroughCb& proc) {
  TFileOpResult r;
  TPathInformation top;
  // The path itself is looked at without following a link: a link to a
  // folder is removed as a link, its target's contents stay.
  if (!top.init(path, ENodeInfos{ninf_path, ninf_attribs}, false)) {
    r.error_code = top.error_code;
    return r;
  }
  const std::string parent = TPath::ExtractDirectory(TPath::ExcludeTrailingPathDelimiter(top.Path), false);
  if (top.Attributes.Has(A::faSymLink)) {
    if (!is_link_to_folder(top.Path)) {
      r.error_code = ENOTDIR;
      return r;
    }
    EWalkThroughResponse response{use_entry};
    proc(parent, 0, top, response);
    if (response.contains(use_entry)) r.LnkProc(TFile::internal_delete(top.Path));
    return r;
  }
  if (!top.Attributes.Has(A::faDirectory)) {
    r.error_code = ENOTDIR;
    return r;
  }
  EWalkThroughResponse response{use_entry};
  proc(parent, 0, top, response);
  // proc is asked about the top folder before its contents; a refusal leaves the whole tree
  // untouched.
  if (!response.contains(use_entry)) return r;
  // After a stop the top folder is kept. The stop itself is not recorded as an error, so success()
  // reflects only the removals that were tried.
  if (delete_with_proc(top.Path, 0, proc, r)) r.DirProc(internal_DeleteDir(top.Path));
  return r;
}

bool TDirectory::DelTree(std::string_view path) { return Delete(path, true, true, false).success(); }

bool TDirectory::DelTree(std::string_view path, std::string& error_text) {
  const TFileOpResult r = Delete(path, true, true, false);
  if (r.success()) return true;
  // error_text is written only on failure and describes the last error met, not the first.
  error_text = errno_text(r.error_code);
  return false;
}

int32_t TDirectory::internal_DeleteDir(std::string_view directory) {
  TPlatformMarshall m;
  // rmdir refuses a folder that still has entries, so callers must clear the contents first or
  // accept the error code.
  return ::rmdir(m.Build_Path(directory)) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------
// Other operations

bool TDirectory::Recycle(std::string_view path) {
  if (path.empty()) return false;
  TPlatformMarshall m;
  const std::string full = m.Build_Path(path);
  return platform::move_to_trash(full, TPath::GetTrashFolder(true)) == 0;
}

int32_t TDirectory::Recycle(const std::vector<std::string>& paths) {
  int32_t moved = 0;
  // A failed move does not end the loop; a result smaller than paths.size() tells the caller that
  // some were not moved.
  for (const std::string& p : paths)
    if (Recycle(p)) ++moved;
  return moved;
}

bool TDirectory::Contains(std::string_view dir, std::string_view path) {
  // Both paths go through the same steps, so links and dir references are resolved alike before
  // the plain text comparison.
  const std::string d = TPath::ExcludeTrailingPathDelimiter(TPath::RemoveDirReferences(TPath::GetTarget(TPath::Expand(dir))));
  const std::string p = TPath::ExcludeTrailingPathDelimiter(TPath::RemoveDirReferences(TPath::GetTarget(TPath::Expand(path))));
  if (p.size() < d.size() || p.compare(0, d.size(), d) != 0) return false;
  // A shared prefix is not enough: "/a/bc" begins with "/a/b", but the next character is 'c', so
  // it lies outside. "/a/b/c" lies inside, and a folder contains itself.
  return p.size() == d.size() || p[d.size()] == '/';
}

bool TDirectory::CreateSymlink(std::string_view symlink_name, std::string_view target_name) {
  return TFile::CreateSymLink(symlink_name, target_name);
}

}  // namespace zuv
