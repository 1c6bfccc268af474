// Executable finders: IBinary locates one outside executable by name in an
// ordered list of search locations, checks each candidate and remembers the
// first good one.
//
// A candidate with a version argument is run as [path, argument] (standard
// error merged, no shell); it is good only when that run exits with status 0
// within 10 seconds (it is killed then) and its output gives the version: the
// first line that the version expression (PCRE2, dot matching line ends)
// matches, or the first line when there is no expression. Without a version
// argument the version is the date of the file's last change. The minimum and
// maximum versions are then checked with compare_versions.
//
// The search path stands for its absolute folders only: an empty or relative
// entry (the current folder in disguise) is skipped, and a known folder that
// cannot be found supplies nothing. There are no application bundles here,
// so no ".app" candidate is tried and no candidate counts as bundled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/files/path_utils.h"

namespace zuv {

enum class EBinaryCheckResult : uint8_t {
  bcr_untested,
  bcr_not_found,
  bcr_cant_run,
  bcr_found_too_old,
  bcr_found_too_new,
  bcr_found,
};

enum class EBinaryRunResult : uint8_t { brr_dontknow, brr_not_running, brr_running };

// One candidate of the last search.
struct TBinaryEntry {
  std::string fq_path;
  std::string version;
  EBinaryRunResult running = EBinaryRunResult::brr_dontknow;
  EBinaryCheckResult check_result = EBinaryCheckResult::bcr_untested;
};

// The version expressions of FFmpeg's programs, group 1 being the version.
// Distribution builds carry "+" and "~" ("5.1.9-0+deb12u1").
inline constexpr const char* kFfmpegVersionCapture = R"(^ffmpeg version ([a-zA-Z0-9\-\._+~]+)\s+)";
inline constexpr const char* kFfprobeVersionCapture = R"(^ffprobe version ([a-zA-Z0-9\-\._+~]+)\s+)";
// The default version expression: two to four dot-separated numbers and an
// optional "-word", in a group named version.
inline constexpr const char* kDefaultVersionCapture = R"((?'version'(\d+)\.(\d+)(?:\.(\d+)){0,2}(?:\-(\w+))?))";
// The longest a version run may take before it is killed.
inline constexpr uint32_t kVersionRunTimeoutMs = 10000;

class IBinary {
public:
  virtual ~IBinary() = default;
  virtual std::string name() = 0;
  // The selected path; searches first when none is selected (empty when the
  // search finds nothing).
  virtual std::string fq_path() = 0;
  // Its folder, without a final "/".
  virtual std::string fq_dir() = 0;
  // Setters only store: a changed search does not clear a selection.
  virtual std::string min_version() = 0;
  virtual void Setmin_version(const std::string& value) = 0;
  virtual std::string max_version() = 0;
  virtual void Setmax_version(const std::string& value) = 0;
  // The file name searched for: the name without its last extension.
  virtual std::string bin_name() = 0;
  virtual void Setbin_name(const std::string& value) = 0;
  virtual std::vector<std::string> alt_names() = 0;
  virtual void Setalt_names(const std::vector<std::string>& value) = 0;
  virtual std::vector<TKnownFolderWithSubPathes> Search_pathes() = 0;
  virtual void SetSearch_pathes(const std::vector<TKnownFolderWithSubPathes>& value) = 0;
  // The one argument that makes the program print its version ("-version");
  // empty: the program is not run.
  virtual std::string version_cmdline() = 0;
  virtual void Setversion_cmdline(const std::string& value) = 0;
  // Empty: the first output line is the version.
  virtual std::string version_capture() = 0;
  virtual void Setversion_capture(const std::string& value) = 0;
  // Always empty.
  virtual std::string report() = 0;
  virtual std::string version() = 0;
  // SHA-1 of the selected file in lower-case hexadecimal, computed once per
  // selection; empty without a selection or when the file cannot be read.
  virtual std::string SHA1hash() = 0;
  // The candidates of the last search with their verdicts.
  virtual std::vector<TBinaryEntry> found_binaries() = 0;
  // The group of a match that holds the version (0: the whole match).
  virtual int32_t capture_group() = 0;
  virtual void Setcapture_group(int32_t value) = 0;
  // True once a search selected a candidate; otherwise the result of a search.
  virtual bool available() = 0;
  // Always false, with an empty bundle path: there are no bundles here.
  virtual bool is_bundled() = 0;
  virtual std::string bundle_path() = 0;
  virtual void add_search(Tknown_folder kf, const std::vector<std::string>& subpathes) = 0;
  virtual void add_search(Tknown_folder kf, const std::string& afolder) = 0;
  // Appends the name without its last extension to the alternative names.
  virtual void add_alt_binary(const std::string& alt_name) = 0;
  // The search: the selected file while it exists, else a new search over
  // every location for the name, then for each alternative name; candidates
  // are checked in order until one is good (every one with check_all).
  virtual bool which(std::string& fully_qualified_path) = 0;
  // A process of the selected file (or, before a selection, of the name) runs.
  virtual bool is_running() = 0;
  virtual bool is_running(uint32_t& pid) = 0;
  // Check every candidate instead of stopping at the first good one.
  virtual bool Getcheck_all() = 0;
  virtual void Setcheck_all(bool value) = 0;
};

std::shared_ptr<IBinary> create_binary(const std::string& name);

}  // namespace zuv
