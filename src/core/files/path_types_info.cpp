/*
 * Collects facts about one file-system path on demand and remembers which of them it already
 * holds. TPathInformation does the work: complete subtracts the available items from the requested
 * ones, settles the path, and asks the system only for what remains. TFileInformations puts a
 * reader-writer lock around one such record; its getters go through get, which calls complete when
 * an item is absent and raises if it stays absent. Available is the shared state that ties this
 * together, since a field counts as loaded only when its item is in that set.
 */
#include "core/files/path_types_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "core/text/format.h"
#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/fs_info.h"
#include "core/files/platform_marshall.h"

namespace zuv {

namespace {

using enum ENodeInfo;

// Indexed by the numeric value of ENodeInfo, so the order has to follow the enum.
constexpr const char* kDisplayNames[] = {
    "path",      "name",          "size",       "attributes", "access rights", "file id",
    "volume id", "short name",    "target name", "allocation size", "link count", "user id",
    "group id",  "creation time", "last access time", "last write time", "change time",
};
// Catches a missing or surplus name, but not two names in the wrong order.
static_assert(std::size(kDisplayNames) == static_cast<size_t>(ninf_lastchangetime) + 1);

// The items for which complete makes a stat call. One call answers all of them except the creation
// time, which takes a query of its own.
constexpr ENodeInfo kStatItems[] = {ninf_size,     ninf_attribs, ninf_access,         ninf_fileid,
                                    ninf_volumeid, ninf_allocsize, ninf_nblink,       ninf_userid,
                                    ninf_groupid,  ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime,
                                    ninf_lastchangetime};

ENodeInfos minus(ENodeInfos a, ENodeInfos b) {
  ENodeInfos r;
  r.bits = a.bits & ~b.bits;
  return r;
}

// Local date-time → UTC date-time of the same moment.
TDateTime local_to_utc(TDateTime local) {
  // Goes through POSIX time: at two hours ahead of UTC, 12:00 local becomes the seconds of 10:00
  // UTC, which are then broken down as UTC. The nanosecond field carries the milliseconds across.
  struct timespec ts {};
  datetime_to_timespec(ts, true, local);
  return timespec_to_datetime(ts.tv_sec, ts.tv_nsec, false);
}

}  // namespace

std::string node_info_display_name(ENodeInfo item) {
  // A value beyond the table gives an empty name instead of a read past its end.
  const auto i = static_cast<size_t>(item);
  return i < std::size(kDisplayNames) ? kDisplayNames[i] : "";
}

void TPathInformation::clear() { *this = TPathInformation{}; }

bool TPathInformation::set_error(bool success) {
  // errno has to be read before another call can overwrite it, so callers pass the outcome of the
  // system call straight in. A success leaves the earlier error_code in place.
  if (!success) error_code = errno;
  return success;
}

bool TPathInformation::init(std::string_view filename, ENodeInfos infos, bool follow_link) {
  Available = {};
  Name.clear();
  return complete(filename, infos, follow_link);
}

bool TPathInformation::complete(std::string_view base_path, ENodeInfos infos, bool follow_link) {
  // Asking for the target also asks for the attributes, so unless these are already available a
  // stat comes first, and if it fails the link is not read at all.
  if (infos.contains(ninf_target)) infos.include(ninf_attribs);
  ENodeInfos missing = minus(infos, Available);
  if (missing.empty()) return true;

  std::string asked;
  if (Available.contains(ninf_path))
    asked = Path;
  else if (Available.contains(ninf_name))
    asked = TPath::Combine(base_path, Name);
  else
    asked = std::string(base_path);
  TPlatformMarshall m;
  const std::string normalised = m.Build_Path(asked);

  // An absolute path is recorded even when nobody asked for it, so that later calls can pass an
  // empty base path. This happens before the stat, which lets an error message name the path of a
  // file that cannot be examined.
  if (TPath::IsPathAbsolute(normalised) && (Path.empty() || missing.contains(ninf_path))) {
    Path = normalised;
    Available.include(ninf_path);
  }
  if (missing.contains(ninf_name) && !normalised.empty()) {
    Name = TPath::ExtractFileName(TPath::ExcludeTrailingPathDelimiter(normalised));
    Available.include(ninf_name);
  }

  bool need_stat = false;
  for (ENodeInfo item : kStatItems) need_stat = need_stat || missing.contains(item);
  if (need_stat) {
    struct stat st {};
    // With follow_link the record describes what the link leads to, otherwise the link itself.
    const int rc = follow_link ? ::stat(normalised.c_str(), &st) : ::lstat(normalised.c_str(), &st);
    if (!set_error(rc == 0)) return false;
    VolumeID = st.st_dev;
    Size = static_cast<uint64_t>(st.st_size);
    // st_blocks counts 512-byte units whatever the preferred block size is.
    AllocationSize = static_cast<uint64_t>(st.st_blocks) * 512u;
    Attributes.platform_set(st.st_mode);
    UserID = st.st_uid;
    GroupID = st.st_gid;
    NbLinks = static_cast<uint32_t>(st.st_nlink);
    // Inode numbers are unique only within one volume, so telling whether two records mean the
    // same file takes VolumeID as well.
    FileID = TFileID{{static_cast<uint64_t>(st.st_ino), 0}};
    LastAccessTime = timespec_to_datetime(st.st_atim.tv_sec, st.st_atim.tv_nsec, true);
    LastWriteTime = timespec_to_datetime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, true);
    LastChangeTime = timespec_to_datetime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec, true);
    // Everything the stat delivered becomes available, requested or not, which spares later
    // requests another call. The creation time is left out because struct stat does not supply it
    // here.
    for (ENodeInfo item : kStatItems)
      if (item != ninf_creationtime) Available.include(item);
    int64_t birth_s = 0, birth_ns = 0;
    // A failure here does not end the call: the target below is still tried, and the final check
    // reports the item as missing.
    if (missing.contains(ninf_creationtime) &&
        set_error(platform::entry_creation_time(normalised.c_str(), follow_link, birth_s, birth_ns))) {
      CreationTime = timespec_to_datetime(birth_s, birth_ns, true);
      Available.include(ninf_creationtime);
    }
  }

  if (missing.contains(ninf_target)) {
    char buffer[4096];
    // readlink writes no terminating zero, so the text is built from the returned length. It reads
    // the link itself whatever follow_link says, and fails with EINVAL on an entry that is no
    // link.
    const ssize_t n = ::readlink(normalised.c_str(), buffer, sizeof buffer);
    if (set_error(n >= 0)) {
      std::string text(buffer, static_cast<size_t>(n));
      // A relative target counts from the folder of the link: for /a/link and target b the joined
      // text is /a/link/../b, meaning /a/b.
      if (!text.empty() && text[0] != '/') text = TPath::RemoveDirReferences(normalised + "/../" + text);
      Target = std::move(text);
      Available.include(ninf_target);
    } else {
      // Keeps the path for the error message without marking it as available.
      Path = normalised;
    }
  }
  return minus(infos, Available).empty();
}

// ---------------------------------------------------------------------------

namespace {

class TFileInformations final : public IFileInformations {
public:
  TFileInformations(std::string_view path, bool with_time) {
    ENodeInfos infos{ninf_path, ninf_name, ninf_size, ninf_attribs};
    if (with_time) {
      infos.include(ninf_creationtime);
      infos.include(ninf_lastaccesstime);
      infos.include(ninf_lastwritetime);
      infos.include(ninf_lastchangetime);
    }
    // The result is not checked: construction succeeds for a missing file too, and the getter of
    // an item that could not be loaded tries again and raises.
    rec_.init(TPath::Expand(path), infos, true);
  }

  uint64_t AllocationSize() override { return get(ninf_allocsize, &TPathInformation::AllocationSize); }
  TFileAttributes Attributes() override { return get(ninf_attribs, &TPathInformation::Attributes); }
  TDateTime CreationTime() override { return get(ninf_creationtime, &TPathInformation::CreationTime); }
  int32_t error_code() override {
    std::shared_lock lock(mutex_);
    return rec_.error_code;
  }
  TFileID FileID() override { return get(ninf_fileid, &TPathInformation::FileID); }
  uint32_t GroupID() override { return get(ninf_groupid, &TPathInformation::GroupID); }
  ENodeInfos infos() override {
    std::shared_lock lock(mutex_);
    return rec_.Available;
  }
  TDateTime LastAccessTime() override { return get(ninf_lastaccesstime, &TPathInformation::LastAccessTime); }
  TDateTime LastChangeTime() override { return get(ninf_lastchangetime, &TPathInformation::LastChangeTime); }
  TDateTime LastWriteTime() override { return get(ninf_lastwritetime, &TPathInformation::LastWriteTime); }
  std::string Name() override { return get(ninf_name, &TPathInformation::Name); }
  uint32_t NbLinks() override { return get(ninf_nblink, &TPathInformation::NbLinks); }
  std::string Path() override { return get(ninf_path, &TPathInformation::Path); }
  // No step of complete fills this item, so the call raises every time.
  std::string ShortName() override { return get(ninf_shortname, &TPathInformation::ShortName); }
  uint64_t Size() override { return get(ninf_size, &TPathInformation::Size); }
  std::string Target() override { return get(ninf_target, &TPathInformation::Target); }
  uint32_t UserID() override { return get(ninf_userid, &TPathInformation::UserID); }
  uint64_t VolumeID() override { return get(ninf_volumeid, &TPathInformation::VolumeID); }
  void request(ENodeInfos infos) override {
    std::unique_lock lock(mutex_);
    rec_.complete({}, infos, true);
  }
  TDateTime CreationTimeUtc() override { return local_to_utc(CreationTime()); }
  TDateTime LastAccessTimeUtc() override { return local_to_utc(LastAccessTime()); }
  TDateTime LastChangeTimeUtc() override { return local_to_utc(LastChangeTime()); }
  TDateTime LastWriteTimeUtc() override { return local_to_utc(LastWriteTime()); }

private:
  template <typename T>
  T get(ENodeInfo item, T TPathInformation::*field) {
    {
      std::shared_lock lock(mutex_);
      if (rec_.Available.contains(item)) return rec_.*field;
    }
    // A shared lock cannot be upgraded, so another thread may load the item between the two locks.
    // complete then finds nothing missing and returns without a system call.
    std::unique_lock lock(mutex_);
    if (!rec_.complete({}, ENodeInfos{item}, true) && !rec_.Available.contains(item)) {
      const std::string& shown = rec_.Path.empty() ? rec_.Name : rec_.Path;
      throw EPathException(zuv::format("Can't get %s for \"%s\" (%s)", node_info_display_name(item), shown,
                                       errno_text(rec_.error_code)),
                           rec_.error_code);
    }
    return rec_.*field;
  }

  std::shared_mutex mutex_;
  TPathInformation rec_;
};

}  // namespace

std::shared_ptr<IFileInformations> get_file_informations(std::string_view path, bool with_time) {
  return std::make_shared<TFileInformations>(path, with_time);
}

}  // namespace zuv
