// File-system queries on paths: access, links, times, volumes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/files/path_platform.h"
#include "core/files/path_utils.h"
#include "core/platform/fs_info.h"
#include "core/files/platform_marshall.h"

namespace zuv {

namespace {

TDateTime to_datetime(const struct timespec& ts, bool local) {
  return timespec_to_datetime(ts.tv_sec, ts.tv_nsec, local);
}

// A null time becomes UTIME_OMIT, which tells utimensat and futimens to leave that timestamp as it
// is. One of the two times can thus be set alone.
struct timespec to_timespec(const TDateTime* dt, bool local) {
  struct timespec ts {};
  if (!dt) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  datetime_to_timespec(ts, local, *dt);
  return ts;
}

// The nearest existing folder of a path ("/" when none is found).
std::string nearest_existing_folder(std::string_view path) {
  // Climbs one folder at a time, so a target that has yet to be created can still be matched to a
  // volume: with only "/data" present, "/data/new/x.bin" leads to "/data".
  std::string p(path);
  while (!p.empty() && !TPath::DirExists(p, true)) {
    std::string up = TPath::ExtractDirectory(TPath::ExcludeTrailingPathDelimiter(p), true);
    // Without this stop, a path that has no shorter parent would keep the loop running.
    if (up == p) break;
    p = std::move(up);
  }
  return p.empty() ? std::string("/") : p;
}

// The write tests read errno after a failed GetVolumeStats, so the outcome of statvfs should not
// be followed by other system calls here.
bool volume_stat(std::string_view path, struct statvfs& vs) {
  TPlatformMarshall m;
  return ::statvfs(m.Build_Path(nearest_existing_folder(path)), &vs) == 0;
}

// Reads and parses the mount table anew on each call, so a mount made in the meantime is seen.
// entry is meaningful only when the result is true.
bool mount_of_path(const std::string& real, platform::TMountEntry& entry) {
  if (real.empty()) return false;
  return platform::mount_of(platform::parse_mountinfo(platform::read_mountinfo()), real, entry);
}

}  // namespace

// ---------------------------------------------------------------------------
// Access and information

bool TPath::GetInfos(std::string_view path, TPathInformation& rec, ENodeInfos req_infos, bool follow_link) {
  return rec.init(path, req_infos, follow_link);
}

bool TPath::VolExists(std::string_view, bool) {
  ZUV_ASSERT(false, "ToDo");
  return false;
}

// Tries a real open instead of judging mode bits, so the system applies all its own rules. A
// folder can be opened for reading as well and then gives true.
bool TPath::FileIsReadable(std::string_view path) {
  if (path.empty()) return false;
  TPlatformMarshall m;
  // Non-blocking, so that a pipe without a writer does not hold the caller.
  const int fd = ::open(m.Build_Path(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// An empty set means that stat failed, for example because nothing exists there. Links are
// followed, so rights and kind are those of the target.
EAccessCheckResults TPath::CheckAccess(std::string_view path) {
  using enum EAccessCheckResult;
  TPlatformMarshall m;
  try {
    // Only the building is inside the try; the path stays in m and is read again through c_str()
    // below.
    m.Build_Path(path);
  } catch (const EPathTooLongException&) {
    return {access_check_path_too_long};
  }
  struct stat st {};
  if (::stat(m.c_str(), &st) != 0) return {};
  EAccessCheckResults r;
  // The bits follow the usual rwx digits: 5 means read and execute, without write.
  const int rights = user_access_rights(st);
  if (rights & 4) r.include(access_check_read);
  if (rights & 2) r.include(access_check_write);
  if (rights & 1) r.include(access_check_execute);
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      r.include(access_check_directory);
      break;
    case S_IFREG:
    case S_IFCHR:
      r.include(access_check_file);
      break;
    default:  // sockets, pipes, block devices
      break;
  }
  return r;
}

// The order of the tests decides the answer: first whether it is a folder, then whether the volume
// is read-only, and last the permissions. A read-only volume is therefore not reported as a lack
// of rights.
EFolderWriteCheck TPath::CheckFolderWrite(std::string_view path) {
  using enum EFolderWriteCheck;
  TPlatformMarshall m;
  try {
    m.Build_Path(path);
  } catch (const EPathTooLongException&) {
    return folder_write_not_a_folder;
  }
  struct stat st {};
  if (::stat(m.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return folder_write_not_a_folder;
  struct statvfs vs {};
  // A failing statvfs decides nothing; the access test below still gives an answer.
  if (::statvfs(m.c_str(), &vs) == 0 && (vs.f_flag & ST_RDONLY) != 0) return folder_write_read_only_fs;
  // Creating an entry in a folder takes both write and search permission, hence W_OK with X_OK.
  // EROFS is sorted out here too, in case the volume flag did not show it.
  if (::access(m.c_str(), W_OK | X_OK) != 0) return errno == EROFS ? folder_write_read_only_fs : folder_write_not_permitted;
  return folder_write_ok;
}

// ---------------------------------------------------------------------------
// Links

std::string TPath::GetSymlinkTarget(std::string_view path) {
  TPlatformMarshall m;
  char buffer[4096];
  // readlink writes no terminating NUL, so the returned count is the only measure of the length.
  const ssize_t n = ::readlink(m.Build_Path(path), buffer, sizeof buffer);
  // An entry that is no link makes readlink fail, so it gives an empty result, which GetTarget
  // takes as "not a link".
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

// Follows a single link: if the target is itself a link, that one is not resolved further. A path
// that is no link comes back unchanged when absolute and goes through Resolve otherwise.
std::string TPath::GetTarget(std::string_view path) {
  const std::string t = GetSymlinkTarget(path);
  if (!t.empty()) {
    if (t[0] == '/') return t;
    std::vector<std::string> elements;
    const TPathType type = SplitDirectories(path, elements);
    // A relative target counts from the folder that holds the link, so the link's own name goes
    // first. "/a/link" with the target "b/c" leads to "/a/b/c".
    if (!elements.empty()) elements.pop_back();
    SplitDirectories(t, elements);
    // Uses the type of the link's path; the type of the relative target is of no interest.
    return CombineDirectories(elements, type);
  }
  if (IsPathAbsolute(path)) return std::string(path);
  return Resolve(path);
}

// ---------------------------------------------------------------------------
// Times

bool TPath::GetDateTimeInfo(std::string_view path, TDateTime& creation_time, TDateTime& last_access_time,
                              TDateTime& last_write_time, TDateTime& last_change_time, bool use_local_time_zone,
                              bool follow_link) {
  // All four outputs are written after both lookups have succeeded, so a failure leaves the
  // caller's values untouched.
  TPlatformMarshall m;
  const char* p = m.Build_Path(path);
  struct stat st {};
  if ((follow_link ? ::stat(p, &st) : ::lstat(p, &st)) != 0) return false;
  int64_t birth_s = 0, birth_ns = 0;
  // The creation time is not part of struct stat and needs this second lookup. If it fails, the
  // whole call fails, even though the other three times are known.
  if (!platform::entry_creation_time(p, follow_link, birth_s, birth_ns)) return false;
  creation_time = timespec_to_datetime(birth_s, birth_ns, use_local_time_zone);
  last_access_time = to_datetime(st.st_atim, use_local_time_zone);
  last_write_time = to_datetime(st.st_mtim, use_local_time_zone);
  last_change_time = to_datetime(st.st_ctim, use_local_time_zone);
  return true;
}

namespace {
// The values serve as indexes in one_time, so their order must match the order of the output
// parameters of GetDateTimeInfo.
enum class EWhichTime { creation, access, write, change };

// Returns 0 when the times cannot be read. This includes a missing creation time, even if another
// time was asked for.
TDateTime one_time(std::string_view path, bool local, bool follow, EWhichTime which) {
  TDateTime t[4] = {0, 0, 0, 0};
  if (!TPath::GetDateTimeInfo(path, t[0], t[1], t[2], t[3], local, follow)) return 0;
  return t[static_cast<int>(which)];
}
}  // namespace

TDateTime TPath::CreationTime(std::string_view path, bool local_tz, bool follow_link) {
  return one_time(path, local_tz, follow_link, EWhichTime::creation);
}
TDateTime TPath::LastAccessTime(std::string_view path, bool local_tz, bool follow_link) {
  return one_time(path, local_tz, follow_link, EWhichTime::access);
}
TDateTime TPath::LastWriteTime(std::string_view path, bool local_tz, bool follow_link) {
  return one_time(path, local_tz, follow_link, EWhichTime::write);
}
TDateTime TPath::LastChangeTime(std::string_view path, bool local_tz, bool follow_link) {
  return one_time(path, local_tz, follow_link, EWhichTime::change);
}
TDateTime TPath::GetDate(std::string_view path) { return CreationTime(path, true, true); }

bool TPath::SetDateTimeInfo(std::string_view path, const TDateTime*, const TDateTime* last_access_time,
                              const TDateTime* last_write_time, const TDateTime*, bool use_local_time_zone,
                              bool follow_link) {
  // Creation and status-change times cannot be set on this system.
  if (!last_access_time && !last_write_time) return false;
  // The order is fixed by the system call: access time first, then write time.
  const struct timespec times[2] = {to_timespec(last_access_time, use_local_time_zone),
                                    to_timespec(last_write_time, use_local_time_zone)};
  // The system follows every link of the path itself, so the name is never
  // looked up elsewhere (a missing relative name must not find a namesake
  // along the search path).
  (void)follow_link;
  TPlatformMarshall m;
  // AT_FDCWD makes a relative path count from the current directory, and flags of 0 let the call
  // follow links.
  return ::utimensat(AT_FDCWD, m.Build_Path(path), times, 0) == 0;
}

bool TPath::SetDateTimeInfo(uint64_t handle, const TDateTime*, const TDateTime* last_access_time,
                              const TDateTime* last_write_time, const TDateTime*, bool use_local_time_zone) {
  // The upper bound keeps the cast to int from turning a large handle into some other descriptor.
  if (handle == kInvalidFileHandle || handle > static_cast<uint64_t>(INT_MAX)) return false;
  if (!last_access_time && !last_write_time) return false;
  const struct timespec times[2] = {to_timespec(last_access_time, use_local_time_zone),
                                    to_timespec(last_write_time, use_local_time_zone)};
  return ::futimens(static_cast<int>(handle), times) == 0;
}

namespace {
// The result points at the value passed in, so that must be a field of a living object, not a
// temporary. Null marks a time that infos does not hold, and the setter then leaves that time
// alone.
const TDateTime* available_time(const TPathInformation& infos, ENodeInfo item, const TDateTime& value) {
  return infos.Available.contains(item) ? &value : nullptr;
}
}  // namespace

bool TPath::SetDateTimeInfo(uint64_t handle, const TPathInformation& infos) {
  using enum ENodeInfo;
  // The final true means that the times in infos are taken as local time; infos read as UTC would
  // be shifted.
  return SetDateTimeInfo(handle, available_time(infos, ninf_creationtime, infos.CreationTime),
                         available_time(infos, ninf_lastaccesstime, infos.LastAccessTime),
                         available_time(infos, ninf_lastwritetime, infos.LastWriteTime),
                         available_time(infos, ninf_lastchangetime, infos.LastChangeTime), true);
}

// Works like the handle form but finds the entry through infos.Path and also takes the times as
// local.
bool TPath::SetDateTimeInfo(const TPathInformation& infos) {
  using enum ENodeInfo;
  return SetDateTimeInfo(infos.Path, available_time(infos, ninf_creationtime, infos.CreationTime),
                         available_time(infos, ninf_lastaccesstime, infos.LastAccessTime),
                         available_time(infos, ninf_lastwritetime, infos.LastWriteTime),
                         available_time(infos, ninf_lastchangetime, infos.LastChangeTime), true, true);
}

bool TPath::SetDate(std::string_view, TDateTime) {
  // Only the creation time would change, and this system cannot set it.
  return false;
}

// ---------------------------------------------------------------------------
// Volumes

bool TPath::GetVolumeStats(std::string_view path, int64_t& disc_size, int64_t& disc_free) {
  struct statvfs vs {};
  if (!volume_stat(path, vs)) return false;
  // Block counts are in units of f_frsize, not f_bsize: 1,000,000 blocks of 4096 bytes make
  // 4,096,000,000. Both factors are widened first, so the product is formed in 64 bits.
  disc_size = static_cast<int64_t>(vs.f_blocks) * static_cast<int64_t>(vs.f_frsize);
  // f_bavail leaves out the blocks reserved for privileged users, so this is what an ordinary
  // process can still use and may be less than all free space.
  disc_free = static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
  return true;
}

int64_t TPath::GetVolumeSize(std::string_view path) {
  int64_t size = 0, free = 0;
  return GetVolumeStats(path, size, free) ? size : -1;
}

// -1 marks a failed query, as 0 is a real answer for a full volume.
int64_t TPath::GetVolumeFree(std::string_view path) {
  int64_t size = 0, free = 0;
  return GetVolumeStats(path, size, free) ? free : -1;
}

uint32_t TPath::GetVolumeSerialNumber(std::string_view path) {
  struct statvfs vs {};
  if (!volume_stat(path, vs)) return 0;
  // Keeps the low 32 bits of the file system id. Zero is also the result of a failed query, so it
  // cannot serve as proof of identity.
  return static_cast<uint32_t>(vs.f_fsid & 0xFFFFFFFFu);
}

std::string TPath::GetVolumeName(std::string_view path) {
  TPlatformMarshall m;
  platform::TMountEntry entry;
  if (!mount_of_path(platform::real_path(m.Build_Path(nearest_existing_folder(path))), entry)) return {};
  std::string label = platform::label_of_device(entry.source);
  // Second try by device number, for a mount source that yields no label under its own name: major
  // 8 and minor 1 give "/dev/block/8:1".
  if (label.empty())
    label = platform::label_of_device("/dev/block/" + std::to_string(entry.major) + ":" + std::to_string(entry.minor));
  return label;
}

// Looks up the path itself, not its nearest existing folder as GetVolumeName does. An empty set
// means that no mount was determined.
TFileSystemAttributes TPath::GetFsAttributes(std::string_view path) {
  using enum TFileSystemAttribute;
  // The length is tested here because this method does not go through Build_Path.
  if (path.empty() || path.size() >= static_cast<size_t>(kMaxPathBytes)) return {};
  platform::TMountEntry entry;
  if (!mount_of_path(platform::real_path(std::string(path)), entry)) return {};
  const platform::TFsTypeTraits traits = platform::fs_type_traits(entry.fs_type);
  TFileSystemAttributes r;
  if (traits.case_sensitive) r.include(fsCaseSensitive);
  if (traits.case_preserving) r.include(fsCasePreserving);
  if (traits.symlinks) r.include(fsSymLink);
  r.include(traits.network ? fsNetwork : fsLocal);
  // The device is asked only for local file systems, so fsNetwork and fsRemovable never appear
  // together.
  if (!traits.network && platform::block_device_removable(entry.major, entry.minor)) r.include(fsRemovable);
  return r;
}

// Asks by file system type, not by free space; 0 means that the mount could not be determined.
int64_t TPath::GetLargestFileSize(std::string_view path) {
  TPlatformMarshall m;
  platform::TMountEntry entry;
  if (!mount_of_path(platform::real_path(m.Build_Path(nearest_existing_folder(path))), entry)) return 0;
  return platform::fs_type_largest_file(entry.fs_type);
}

// The DOS, ISO and Joliet answers are fixed sets without a look at the disk. Among them only
// Joliet preserves case, which fits MakeValidName, whose ISO forms are upper-cased.
TFileSystemAttributes TPath::GetFsAttributes(TPathCharset fs_type) {
  using enum TFileSystemAttribute;
  switch (fs_type) {
    case TPathCharset::pcsFileSystem:
      return GetFsAttributes(std::string_view());
    case TPathCharset::pcsDOS:
      return {fsLocal};
    case TPathCharset::pcsISO9960_1:
    case TPathCharset::pcsISO9960_2:
      return {fsRemovable};
    case TPathCharset::pcsJOLIET:
      return {fsCasePreserving, fsRemovable};
  }
  return {};
}

}  // namespace zuv
