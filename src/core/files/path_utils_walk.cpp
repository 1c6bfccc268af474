/*
 * Lists the entries of a single folder through opendir and readdir, spending a statx call on an
 * entry only when the filter or the requested items need one. The factory functions at the end all
 * build the same walker, whose constructor opens the folder. Each call of next() then reads names
 * until one passes the filter, and fills the caller's record from statx or from the directory
 * entry alone. The open stream is the shared state: it is null after a failed open or once the
 * listing has ended, and next() then keeps returning false.
 */
#include "core/files/path_utils_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "core/text/debug_helper.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/files/platform_marshall.h"

namespace zuv {

namespace {

using A = TFileAttribute;
using enum ENodeInfo;

// The items that need a stat of the entry.
constexpr ENodeInfos kStatItems{ninf_size,         ninf_volumeid,       ninf_allocsize,
                                ninf_nblink,       ninf_userid,         ninf_groupid,
                                ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime,
                                ninf_lastchangetime};
constexpr ENodeInfos kTimeItems{ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime, ninf_lastchangetime};

bool intersects(ENodeInfos a, ENodeInfos b) { return (a.bits & b.bits) != 0; }

// A dot must be followed by a character other than a dot, so ".git" counts as hidden while "." and
// ".." do not.
bool hidden_name(const char* name) { return name[0] == '.' && name[1] != '\0' && name[1] != '.'; }

// The attribute of a directory-entry type.
bool type_attribute(unsigned char type, A& attr) {
  switch (type) {
    case DT_FIFO: attr = A::faNamedPipe; return true;
    case DT_CHR: attr = A::faCharacterDevice; return true;
    case DT_DIR: attr = A::faDirectory; return true;
    case DT_BLK: attr = A::faBlockDevice; return true;
    case DT_REG: attr = A::faNormal; return true;
    case DT_LNK: attr = A::faSymLink; return true;
    case DT_SOCK: attr = A::faSocket; return true;
    case DT_WHT: attr = A::faWhiteout; return true;
    // DT_UNKNOWN ends up here; attr is left unset, so callers may read it only after a true
    // result.
    default: return false;
  }
}

TDateTime local_time(const struct statx_timestamp& t) { return timespec_to_datetime(t.tv_sec, t.tv_nsec, true); }

class TDirWalkthrough final : public IDirWalkthrough {
public:
  TDirWalkthrough(std::string_view path, std::string_view mask, std::shared_ptr<IMaskMatcher> matcher,
                  bool all_dir, ENodeInfos info_level)
      : infos_req_(info_level), all_dir_(all_dir), matcher_(std::move(matcher)) {
    base_path_ = path.empty() ? current_folder() : std::string(path);
    // The trailing slash is an invariant: full_path() appends names directly and base_name() cuts
    // exactly one character. The empty test keeps back() from being called on an empty string.
    if (base_path_.empty() || base_path_.back() != '/') base_path_ += '/';
    mask_ = mask.empty() ? std::string("*") : std::string(mask);
    // With "*" the whole filter step in next() is skipped, including the statx that all_dir would
    // otherwise spend on each link.
    have_mask_ = mask_ != "*";
    need_stat_ = intersects(info_level, kStatItems);
    TPlatformMarshall m;
    // Only the path given to opendir is expanded; base_path_ keeps the caller's spelling, and so
    // do the paths built from it. Build_Path may throw, which is harmless here because no stream
    // is open yet.
    m.Build_Path(base_path_);
    handle_ = ::opendir(m.c_str());
    // A failed open does not throw. The object is still usable: next() returns false and
    // last_error() tells why.
    if (!handle_) last_error_ = errno;
  }

  ~TDirWalkthrough() override { close(); }

  ENodeInfos infos_req() const override { return infos_req_; }
  void Setinfos_req(ENodeInfos value) override { infos_req_ = value; }
  int32_t last_error() const override { return last_error_; }
  std::string base_path() const override { return base_path_; }
  std::string mask() const override { return mask_; }
  std::string base_name() const override {
    // The slash kept at the end makes size() - 1 valid even for "/". For "/media/films/" the view
    // is "/media/films", the last slash is at 6, and the result is "films".
    const std::string_view p = std::string_view(base_path_).substr(0, base_path_.size() - 1);
    const size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
  }

  bool next(TPathInformation& entry) override;

private:
  void close() {
    if (handle_) ::closedir(handle_);
    // Resetting the handle makes a second call harmless: next() closes the stream at the end of
    // the listing and the destructor calls this again.
    handle_ = nullptr;
  }
  bool name_passes(const char* name) const {
    if (matcher_) return matcher_->match(name);
    // Zero means a match; a mismatch and an fnmatch error both reject the name.
    return ::fnmatch(mask_.c_str(), name, FNM_PATHNAME) == 0;
  }
  // Joins folder and name at most once per entry, though both the path and the target step may ask
  // for it. The returned reference holds the current entry only until next() moves on.
  const std::string& full_path(const char* name) {
    if (!full_ok_) {
      full_.assign(base_path_);
      full_.append(name);
      full_ok_ = true;
    }
    return full_;
  }
  bool do_stat(const char* name, struct statx& st, int& err) {
    // The name is resolved against the open folder, so no full path is needed. Flags of 0 make
    // statx follow links: the result describes the target, and a dangling link fails.
    if (::statx(::dirfd(handle_), name, 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) return true;
    err = errno;
    return false;
  }

  std::string base_path_;
  std::string mask_;
  ENodeInfos infos_req_;
  int32_t last_error_ = 0;
  bool have_mask_ = false;
  bool all_dir_ = false;
  bool need_stat_ = false;
  std::shared_ptr<IMaskMatcher> matcher_;
  DIR* handle_ = nullptr;
  std::string full_;  // base path + the current entry's name
  bool full_ok_ = false;
};

bool TDirWalkthrough::next(TPathInformation& entry) {
  for (;;) {
    if (!handle_) return false;
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it has to be cleared first to tell them apart.
    errno = 0;
    const struct dirent* de = ::readdir(handle_);
    if (!de) {
      // Taken before close(), since closedir may change errno.
      last_error_ = errno != 0 ? errno : ENOENT;
      close();
      return false;
    }
    const char* name = de->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    full_ok_ = false;

    // Resolved before the filter, because all_dir has to know about folders and links whose names
    // do not match.
    const unsigned char type = walk_detail::entry_type(::dirfd(handle_), name, de->d_type);

    struct statx st {};
    // These flags carry a statx made by the filter over to the filling step, so an entry gets at
    // most one.
    bool stat_done = false, stat_ok = false;
    int stat_err = 0;
    if (have_mask_) {
      bool pass = false;
      if (all_dir_ && type == DT_DIR) {
        pass = true;
      } else if (all_dir_ && type == DT_LNK) {
        // The entry type says only that this is a link; following it shows whether it leads to a
        // folder. If that fails, the name test still decides.
        stat_done = true;
        stat_ok = do_stat(name, st, stat_err);
        pass = stat_ok && S_ISDIR(st.stx_mode);
      }
      if (!pass && !name_passes(name)) continue;
    }

    // The record may be reused from an earlier entry, so its old availability marks must not
    // survive.
    entry.Available = {};
    entry.error_code = 0;
    const ENodeInfos req = infos_req_;
    // A link needs statx even for attributes alone, because they combine the target's mode with
    // the link flag. A regular file asked only for name and attributes gets by without it.
    if (!stat_done && (need_stat_ || (type == DT_LNK && req.contains(ninf_attribs)))) {
      stat_done = true;
      stat_ok = do_stat(name, st, stat_err);
    }
    if (stat_done && stat_ok) {
      entry.Size = st.stx_size;
      // stx_blocks counts 512-byte units whatever the preferred block size is.
      entry.AllocationSize = st.stx_blocks * 512u;
      entry.Attributes.platform_set(st.stx_mode, name);
      // The mode is the target's and no longer shows that the entry is a link, so the flag is
      // added from the entry type.
      if (type == DT_LNK) entry.Attributes.Set(A::faSymLink, true);
      entry.FileID = TFileID{{st.stx_ino, 0}};
      entry.VolumeID = makedev(st.stx_dev_major, st.stx_dev_minor);
      entry.NbLinks = st.stx_nlink;
      entry.UserID = st.stx_uid;
      entry.GroupID = st.stx_gid;
      entry.Available.bits |=
          ENodeInfos{ninf_size, ninf_allocsize, ninf_attribs, ninf_access, ninf_fileid, ninf_volumeid, ninf_nblink,
                     ninf_userid, ninf_groupid}
              .bits;
      // Times only when asked for: their conversion is the costly part.
      if (intersects(req, kTimeItems)) {
        entry.LastAccessTime = local_time(st.stx_atime);
        entry.LastWriteTime = local_time(st.stx_mtime);
        entry.LastChangeTime = local_time(st.stx_ctime);
        // The birth time, or the modification time where none is kept.
        entry.CreationTime = local_time((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
        entry.Available.bits |= kTimeItems.bits;
      }
    } else {
      // Two cases meet here: no statx was needed, or it failed. Only a failure sets the error code
      // and zeroes the requested numbers, which stay unmarked in Available. A dangling link asked
      // for its size thus yields ENOENT and Size 0.
      if (stat_done) {
        entry.error_code = stat_err;
        if (req.contains(ninf_size)) entry.Size = 0;
        if (req.contains(ninf_allocsize)) entry.AllocationSize = 0;
        if (req.contains(ninf_volumeid)) entry.VolumeID = 0;
        if (req.contains(ninf_userid)) entry.UserID = 0;
        if (req.contains(ninf_groupid)) entry.GroupID = 0;
        if (req.contains(ninf_nblink)) entry.NbLinks = 0;
        if (req.contains(ninf_creationtime)) entry.CreationTime = 0;
        if (req.contains(ninf_lastaccesstime)) entry.LastAccessTime = 0;
        if (req.contains(ninf_lastwritetime)) entry.LastWriteTime = 0;
        if (req.contains(ninf_lastchangetime)) entry.LastChangeTime = 0;
      }
      entry.Attributes.clear();
      A attr;
      if (type_attribute(type, attr))
        entry.Attributes.Set(attr, true);
      else
        debug_trace("Unknown attribute %d", static_cast<int32_t>(type));
      if (hidden_name(name)) entry.Attributes.Set(A::faHidden, true);
      // For a link this is the inode of the link itself, whereas the statx branch stores the
      // target's.
      entry.FileID = TFileID{{de->d_ino, 0}};
      entry.Available.include(ninf_attribs);
      entry.Available.include(ninf_fileid);
    }

    if (req.contains(ninf_name)) {
      entry.Name.assign(name);
      entry.Available.include(ninf_name);
    }
    if (req.contains(ninf_path)) {
      entry.Path = full_path(name);
      entry.Available.include(ninf_path);
    }
    if (req.contains(ninf_target)) {
      // Without a name or a path in the record, the entry's own path is the
      // one to complete.
      const bool named = entry.Available.contains(ninf_path) || entry.Available.contains(ninf_name);
      entry.complete(named ? std::string_view(base_path_) : std::string_view(full_path(name)), req, true);
    }
    return true;
  }
}

}  // namespace

unsigned char walk_detail::entry_type(int dir_fd, const char* name, unsigned char d_type) {
  if (d_type != DT_UNKNOWN) return d_type;
  // Some file systems do not report the type: ask for it.
  struct stat st {};
  // Links are not followed, so a link is reported as DT_LNK and next() can treat it as one. On
  // failure the type stays unknown and the entry is still listed.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  // IFTODT shifts the file-type bits of the mode down by 12: a folder's 0x4000 becomes 4, which is
  // DT_DIR.
  return static_cast<unsigned char>(IFTODT(st.st_mode));
}

std::shared_ptr<IDirWalkthrough> create_dir_walkthrough(std::string_view path, std::string_view mask, bool all_dir,
                                                        ENodeInfos info_level, int32_t /*buffer_length*/) {
  return std::make_shared<TDirWalkthrough>(path, mask, nullptr, all_dir, info_level);
}

std::shared_ptr<IDirWalkthrough> create_dir_walkthrough(std::string_view path,
                                                        std::shared_ptr<IMaskMatcher> matcher, bool all_dir,
                                                        ENodeInfos info_level, int32_t /*buffer_length*/) {
  // The mask text must be read before the matcher is moved away below. A null matcher becomes "*",
  // which turns filtering off.
  const std::string mask = matcher ? matcher->mask() : std::string("*");
  return std::make_shared<TDirWalkthrough>(path, mask, std::move(matcher), all_dir, info_level);
}

std::shared_ptr<IDirWalkthrough> create_dir_walkthrough(std::string_view path, bool all_dir, ENodeInfos info_level) {
  // ExtractDirectory gives "/" for a bare name; a bare mask is one of the
  // current folder.
  const std::string folder =
      path.find('/') == std::string_view::npos ? std::string() : TPath::ExtractDirectory(path, true);
  return create_dir_walkthrough(folder, TPath::ExtractFileName(path), all_dir, info_level);
}

}  // namespace zuv
