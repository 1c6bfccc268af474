// Version information of executables and install folders.
//
// An IExeVersion gives the version, a SHA-1 digest, a total size and the
// product id of the running program or of a folder; get_exe_version hands out
// one object per path from a process-wide list. The running program's version
// and product id are compiled in; its digest is taken over the files of its
// install folder (the folder of /proc/self/exe), read whole one after the
// other in the ordinal order of their paths' UTF-16 code units, without
// names or separators. A folder given as path is digested the same way and
// has no version. There are no application bundles here: the ".app" text
// rules are kept for paths that name one, and a path's "bundle version" is the
// date of its last change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/core_interfaces.h"

namespace zuv {

// The running program's own version and product id.
inline constexpr const char* kProgramVersion = "1.0.0";
inline constexpr int32_t kProgramProductId = 79;
// The product's name, as the update service names it.
inline constexpr const char* kProgramProductName = "Zuv Pellora";

class IExeVersion {
public:
  virtual ~IExeVersion() = default;
  virtual std::string path() = 0;
  virtual bool this_exe() = 0;
  // The next five gather the information first when it is not yet there
  // (file_size only while the size is 0).
  virtual std::string version() = 0;
  // Lower-case hexadecimal; empty when there is no digest.
  virtual std::string hash_text() = 0;
  virtual std::vector<uint8_t> hash_bytes() = 0;
  virtual int32_t product_id() = 0;
  virtual int64_t file_size() = 0;
  virtual ETargetPlatform target() = 0;
  // The target's platform and architecture are those of the running system.
  virtual bool target_is_current() = 0;
  virtual bool up_to_date() = 0;
  // Gathers once: true when the path is an existing file (the running
  // program's executable); a folder answers false on the first call and true
  // afterwards. Raises EOSError when the executable cannot be read.
  virtual bool refresh() = 0;
  // The target's platform is this one and its architecture can run here.
  virtual bool target_runs_here() = 0;
};

// The version file (".version_info.json") of an object.
class IExeVersionInfoWriter {
public:
  virtual ~IExeVersionInfoWriter() = default;
  // Writes the file (`file_path` with "%NAME%" and "~" resolved, or the
  // object's path followed by ".version_info.json"); the file written, or
  // empty when refresh failed or nothing could be written.
  virtual std::string SaveExeVersionInfoToFile(const std::string& file_path) = 0;
  // Reads such a file (same names; a path that already ends with
  // ".version_info.json" is the file itself); false when it is missing or
  // not JSON.
  virtual bool LoadExeVersionInfoFromFile(const std::string& file_path) = 0;
};

// The object of a path: an empty path stands for the running program, any
// other path must be an existing folder (nullptr otherwise). The product id
// and target (targetplatform_unknown: the running one) only count for the
// call that creates the object.
std::shared_ptr<IExeVersion> get_exe_version(int32_t product_id, const std::string& path = std::string(),
                                             ETargetPlatform target = targetplatform_unknown);
// A new object that is not in the process-wide list.
std::shared_ptr<IExeVersion> create_exe_version(int32_t product_id, const std::string& path, ETargetPlatform target);
// A new object read from a version file.
std::shared_ptr<IExeVersion> create_exe_version_from_file(const std::string& file_path);

// True when `path` holds ".app/" after its first character; the bundle is the
// path up to and including the last ".app" that is followed by "/".
bool extract_app_bundle_path(std::string_view path, std::string& bundle_path);
// The same cut, or the whole path when it holds no ".app/".
std::string app_bundle_root(std::string_view path);

// The digest (20 bytes) and total size of every file below `folder`, and its
// version and product-id texts (those of the running program for its own
// install folder, empty otherwise). False when the folder does not exist or a
// file cannot be read (no digest then; the size counts the files read before).
bool read_bundle_info(const std::string& folder, std::vector<uint8_t>& hash, int64_t& total_size,
                      std::string& version, std::string& product_id);
// The same with the digest as lower-case hexadecimal.
bool get_bundle_info(const std::string& folder, std::string& hash, int64_t& total_size, std::string& version,
                     std::string& product_id);

// An empty path: the running program's version. Otherwise, with
// `use_file_date`, the last change of the path in UTC as
// "yyyy.mm.dd.<hour × 60 + minute>"; without it (or for a missing path)
// false with an empty version.
bool get_bundle_version(const std::string& path, std::string& version, bool use_file_date);
// get_bundle_version without the file date, cut by version_major_part.
std::string get_bundle_major_version(const std::string& bundle_path);
// get_bundle_version without the file date through version_display_text, or
// `default_text` when there is no version.
std::string get_bundle_version_text(const std::string& path, const std::string& default_text);
std::string get_app_version_text(const std::string& default_text);

// The text before the first ",", ".", blank or TAB ("1.4.2 (312)" → "1").
std::string version_major_part(std::string_view version);
// Every "," made "." and every blank removed ("1,4, 2" → "1.4.2").
std::string version_display_text(std::string_view version);
// "%.4d.%.2d.%.2d.%d" of a UTC time: year, month, day, hour × 60 + minute.
std::string file_date_version(int64_t unix_seconds);

}  // namespace zuv
