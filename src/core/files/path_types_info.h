// What the file system says about one path, collected item by item.
//
// TPathInformation is a value owned by its caller: `init`/`complete` fill the
// requested items that are not there yet and keep the system error of the
// last failed request. IFileInformations wraps one record and loads each item
// the first time it is asked for.
//
// Times are local date-times (TDateTime). The name comes from the path's last
// element and the creation time from the file system's birth time (the
// modification time on file systems that keep none); a short name does not
// exist here and is never filled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/files/path_types.h"
#include "core/text/type_descriptors.h"
#include "core/text/utils_highres_time.h"

namespace zuv {

enum class ENodeInfo : uint8_t {
  ninf_path,
  ninf_name,
  ninf_size,
  ninf_attribs,
  ninf_access,
  ninf_fileid,
  ninf_volumeid,
  ninf_shortname,
  ninf_target,
  ninf_allocsize,
  ninf_nblink,
  ninf_userid,
  ninf_groupid,
  ninf_creationtime,
  ninf_lastaccesstime,
  ninf_lastwritetime,
  ninf_lastchangetime,
};
ZUV_DESCRIBE_ENUM(ENodeInfo, "path.types", ninf_path, ninf_name, ninf_size, ninf_attribs, ninf_access, ninf_fileid,
                  ninf_volumeid, ninf_shortname, ninf_target, ninf_allocsize, ninf_nblink, ninf_userid, ninf_groupid,
                  ninf_creationtime, ninf_lastaccesstime, ninf_lastwritetime, ninf_lastchangetime)

using ENodeInfos = TEnumSet<ENodeInfo, uint32_t>;

// The display name of an item in error messages ("access rights").
std::string node_info_display_name(ENodeInfo item);

// A file identifier: the inode number in the first 8 bytes, the rest 0.
struct TFileID {
  uint64_t Q[2] = {0, 0};
  bool operator==(const TFileID&) const = default;
};

struct TPathInformation {
  ENodeInfos Available;
  uint32_t Index = 0;  // free for the caller
  uint64_t VolumeID = 0;
  std::string Path;  // normalised, absolute
  std::string Name;
  std::string ShortName;
  std::string Target;
  uint64_t Size = 0;
  uint64_t AllocationSize = 0;  // bytes allocated on disk
  TFileAttributes Attributes;
  uint32_t UserID = 0;
  uint32_t GroupID = 0;
  uint32_t NbLinks = 0;
  TFileID FileID;
  TDateTime CreationTime = 0;
  TDateTime LastAccessTime = 0;
  TDateTime LastWriteTime = 0;
  TDateTime LastChangeTime = 0;
  int32_t error_code = 0;  // errno of the last failed request, 0 otherwise

  // Every field empty.
  void clear();
  // Forgets what was available (and the name), then complete(filename, ...).
  bool init(std::string_view filename, ENodeInfos infos, bool follow_link);
  // Fills the requested items that are not available yet; true when all of
  // them are available afterwards. The path asked about is `Path` when it is
  // known, else base_path joined with `Name` when the name is known, else
  // base_path. A requested link target also requests the attributes.
  bool complete(std::string_view base_path, ENodeInfos infos, bool follow_link);
  // Keeps errno in error_code when `success` is false; returns `success`.
  bool set_error(bool success);
};

// One path's information, loaded item by item on first use. Getters raise
// EPathException 'Can't get <item> for "<path>" (<system text>)' with the
// error code when their item cannot be had; error_code and infos never raise.
class IFileInformations {
public:
  virtual ~IFileInformations() = default;
  virtual uint64_t AllocationSize() = 0;
  virtual TFileAttributes Attributes() = 0;
  virtual TDateTime CreationTime() = 0;
  virtual int32_t error_code() = 0;
  virtual TFileID FileID() = 0;
  virtual uint32_t GroupID() = 0;
  virtual ENodeInfos infos() = 0;
  virtual TDateTime LastAccessTime() = 0;
  virtual TDateTime LastChangeTime() = 0;
  virtual TDateTime LastWriteTime() = 0;
  virtual std::string Name() = 0;
  virtual uint32_t NbLinks() = 0;
  virtual std::string Path() = 0;
  virtual std::string ShortName() = 0;
  virtual uint64_t Size() = 0;
  virtual std::string Target() = 0;
  virtual uint32_t UserID() = 0;
  virtual uint64_t VolumeID() = 0;
  // Loads the given items; the result is not reported.
  virtual void request(ENodeInfos infos) = 0;
  virtual TDateTime CreationTimeUtc() = 0;
  virtual TDateTime LastAccessTimeUtc() = 0;
  virtual TDateTime LastChangeTimeUtc() = 0;
  virtual TDateTime LastWriteTimeUtc() = 0;
};

// The informations of a path (expanded): path, name, size and attributes are
// loaded at once, with the four times when with_time; links are followed.
std::shared_ptr<IFileInformations> get_file_informations(std::string_view path, bool with_time);

}  // namespace zuv
