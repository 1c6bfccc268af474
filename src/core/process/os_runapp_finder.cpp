/*
 * Finds an outside executable and keeps the choice. A search pairs the file names with the folders
 * of the search locations, keeps the files that exist as candidates, then gets a version from each
 * and compares it with the limits until one passes. The version comes from running the program
 * through the runner, or from the file itself when no version argument is set. Names and locations
 * must be stored before the first search, because a selected file is reused for as long as it
 * exists, whatever the settings have become. One lock guards the settings, the selection and the
 * candidate list.
 */
#include "core/process/os_runapp_finder.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>
#include <optional>

#include "core/crypto/strings_hash.h"
#include "core/process/os_runapp.h"
#include "core/process/os_utils_shell.h"
#include "core/process/os_utils_version.h"
#include "core/text/utils_regex.h"
#include "core/text/utils_versions.h"

namespace zuv {

namespace {

// The runner's line cutter leaves the terminator on each line it hands out, so "7.1\r\n" has to
// become "7.1" before it can serve as a version.
std::string without_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The folders that a search location stands for: the absolute folders of the
// search path, or the known folder's path; each joined with every sub-path.
std::vector<std::string> location_folders(const TKnownFolderWithSubPathes& location) {
  std::vector<std::string> bases;
  if (location.kf == Tknown_folder::KF_SEARCH_PATH) {
    for (const std::string& folder : TPath::SplitSearchPath(environment_snapshot().search_path))
      if (!folder.empty() && folder.front() == '/') bases.push_back(folder);
  } else {
    const std::string folder = TPath::GetSpecialFolderName(location.kf);
    if (!folder.empty() && folder.front() == '/') bases.push_back(folder);
  }
  if (location.subpathes.empty()) return bases;
  std::vector<std::string> folders;
  // The base is the outer loop, so bases /a and /b with sub-paths x and y give /a/x, /a/y, /b/x,
  // /b/y. This order decides which candidate is checked first.
  for (const std::string& base : bases)
    for (const std::string& sub : location.subpathes) folders.push_back(TPath::Combine(base, sub));
  return folders;
}

class TBinary final : public IBinary {
public:
  explicit TBinary(const std::string& name)
      : Fname(name), Fbin_name(TPath::ChangeExtension(name, "", true)) {}

  std::string name() override { return Fname; }
  // A stored path is returned without a look at the disk; only which() notices that the file has
  // gone. After a search that found nothing, the next call searches again.
  std::string fq_path() override {
    std::lock_guard lock(FSync);
    std::string path;
    if (Ffq_path.empty()) which(path);
    return Ffq_path;
  }
  std::string fq_dir() override { return TPath::ExtractDirectory(fq_path(), false); }
  std::string min_version() override { return get(Fmin_version); }
  void Setmin_version(const std::string& value) override { set(Fmin_version, value); }
  std::string max_version() override { return get(Fmax_version); }
  void Setmax_version(const std::string& value) override { set(Fmax_version, value); }
  std::string bin_name() override { return get(Fbin_name); }
  void Setbin_name(const std::string& value) override { set(Fbin_name, value); }
  std::vector<std::string> alt_names() override { return get(Falt_names); }
  void Setalt_names(const std::vector<std::string>& value) override { set(Falt_names, value); }
  std::vector<TKnownFolderWithSubPathes> Search_pathes() override { return get(Fsearch_pathes); }
  void SetSearch_pathes(const std::vector<TKnownFolderWithSubPathes>& value) override { set(Fsearch_pathes, value); }
  std::string version_cmdline() override { return get(Fversion_cmdline); }
  void Setversion_cmdline(const std::string& value) override { set(Fversion_cmdline, value); }
  std::string version_capture() override { return get(Fversion_capture); }
  void Setversion_capture(const std::string& value) override { set(Fversion_capture, value); }
  std::string report() override { return get(Freport); }
  // Starts no search: the text is empty until a search has selected a candidate.
  std::string version() override { return get(Fversion); }
  std::vector<TBinaryEntry> found_binaries() override { return get(FBinaries); }
  int32_t capture_group() override { return get(Fcapture_group); }
  void Setcapture_group(int32_t value) override { set(Fcapture_group, value); }
  bool is_bundled() override { return false; }
  std::string bundle_path() override { return std::string(); }
  bool Getcheck_all() override { return get(Fcheck_all); }
  void Setcheck_all(bool value) override { set(Fcheck_all, value); }

  // Starts no search either. The file is read under the lock, so other callers wait while a large
  // file is hashed.
  std::string SHA1hash() override {
    std::lock_guard lock(FSync);
    if (!Favailable) return std::string();
    if (!Fsha1_hash.empty()) return Fsha1_hash;
    try {
      Fsha1_hash = hash_file_sha1_text(Ffq_path);
    } catch (const std::exception&) {
      Fsha1_hash.clear();  // tried again next time
    }
    return Fsha1_hash;
  }

  // A failed search is not remembered: until one succeeds, each call searches and may run the
  // candidates again.
  bool available() override {
    std::lock_guard lock(FSync);
    if (Favailable) return true;
    std::string path;
    return which(path);
  }

  void add_search(Tknown_folder kf, const std::vector<std::string>& subpathes) override {
    std::lock_guard lock(FSync);
    Fsearch_pathes.push_back(TKnownFolderWithSubPathes{kf, subpathes});
  }
  void add_search(Tknown_folder kf, const std::string& afolder) override { add_search(kf, std::vector{afolder}); }
  void add_alt_binary(const std::string& alt_name) override {
    std::lock_guard lock(FSync);
    Falt_names.push_back(TPath::ChangeExtension(alt_name, "", true));
  }

  bool which(std::string& fully_qualified_path) override {
    std::lock_guard lock(FSync);
    // Only the file's existence is tested here; its version is not checked again.
    if (!Ffq_path.empty() && TPath::FileExists(Ffq_path, true)) {
      fully_qualified_path = Ffq_path;
      return true;
    }
    Ffq_path.clear();
    // The hash belongs to the path just dropped and must go with it, or a new selection would
    // report the old file's hash.
    Fsha1_hash.clear();

    std::vector<std::string> candidates;
    std::vector<std::string> names{Fbin_name};
    names.insert(names.end(), Falt_names.begin(), Falt_names.end());
    // Names are the outer loop: the main name in the last folder still comes before an alternative
    // name in the first.
    for (const std::string& file_name : names) {
      if (file_name.empty()) continue;
      for (const TKnownFolderWithSubPathes& location : Fsearch_pathes)
        for (const std::string& folder : location_folders(location)) {
          const std::string path = TPath::Combine(folder, file_name);
          if (TPath::FileExists(path, true)) candidates.push_back(TPath::Expand(path));
        }
    }

    FBinaries.clear();
    // All entries are made before the first check, so those the loop below never reaches stay
    // listed as bcr_untested.
    for (const std::string& path : candidates) FBinaries.push_back(TBinaryEntry{path, "", {}, {}});
    bool selected = false;
    for (TBinaryEntry& entry : FBinaries) {
      if (selected && !Fcheck_all) break;
      check(entry);
      // The first good candidate stays selected even when check_all goes on. With verdicts too
      // old, good, good the second is taken; without check_all the third is not run at all.
      if (!selected && entry.check_result == EBinaryCheckResult::bcr_found) {
        selected = true;
        Favailable = true;
        Ffq_path = entry.fq_path;
        Fversion = entry.version;
      }
    }
    fully_qualified_path = Ffq_path;
    return selected;
  }

  bool is_running() override {
    uint32_t pid;
    return is_running(pid);
  }
  bool is_running(uint32_t& pid) override {
    std::string path, name;
    {
      // Copies are taken so that the lock is free while the processes are looked through. No
      // search is started here.
      std::lock_guard lock(FSync);
      path = Ffq_path;
      name = Fbin_name;
    }
    const int32_t found = path.empty() ? find_process_by_name(name, false) : find_process_by_name(path, true);
    // When nothing is found, -1 becomes 4294967295 in pid, so callers must go by the result and
    // not by pid.
    pid = static_cast<uint32_t>(found);
    return found != -1;
  }

private:
  // Returns a copy made under the lock, so the caller never holds a reference to a guarded field.
  template <class T>
  T get(const T& field) {
    std::lock_guard lock(FSync);
    return field;
  }
  template <class T>
  void set(T& field, const T& value) {
    std::lock_guard lock(FSync);
    field = value;
  }

  // Under FSync.
  void check(TBinaryEntry& entry) {
    entry.version.clear();
    // The file may have vanished since the candidates were listed.
    if (!TPath::FileExists(entry.fq_path, true)) {
      entry.check_result = EBinaryCheckResult::bcr_not_found;
      return;
    }
    if (!Fversion_cmdline.empty()) {
      std::vector<std::string> lines;
      if (!version_run(entry.fq_path, lines)) {
        entry.check_result = EBinaryCheckResult::bcr_cant_run;
        return;
      }
      bool recognised = false;
      if (!Fversion_capture.empty()) {
        // An expression that does not compile recognises nothing.
        std::optional<TPcreRegex> expression;
        try {
          expression.emplace(Fversion_capture, PCRE2_DOTALL);
        } catch (const ERegexError&) {
        }
        std::vector<std::string> groups;
        for (const std::string& line : lines) {
          if (expression && expression->match(line, groups)) {
            // A group the expression does not have gives no version text.
            if (Fcapture_group >= 0 && static_cast<size_t>(Fcapture_group) < groups.size())
              entry.version = groups[static_cast<size_t>(Fcapture_group)];
            // The match alone counts as recognition, even when the capture group lies outside it
            // and the version stays empty.
            recognised = true;
            break;
          }
        }
      } else if (!lines.empty()) {
        entry.version = without_line_end(lines.front());
        recognised = true;
      }
      // A program that does not tell its version as expected is not the one
      // looked for.
      if (!recognised) {
        entry.check_result = EBinaryCheckResult::bcr_not_found;
        return;
      }
    } else if (!get_bundle_version(entry.fq_path, entry.version, true)) {
      entry.check_result = EBinaryCheckResult::bcr_not_found;
      return;
    }
    // Both limits are inclusive and an empty one is not applied: a version equal to the minimum
    // compares as 0 and passes.
    if (!Fmin_version.empty() && compare_versions(entry.version, Fmin_version) < 0)
      entry.check_result = EBinaryCheckResult::bcr_found_too_old;
    else if (!Fmax_version.empty() && compare_versions(entry.version, Fmax_version) > 0)
      entry.check_result = EBinaryCheckResult::bcr_found_too_new;
    else
      entry.check_result = EBinaryCheckResult::bcr_found;
  }

  // [path, version argument], standard error merged; true when it exited
  // with status 0 before the time-out.
  bool version_run(const std::string& path, std::vector<std::string>& lines) {
    // The version argument is passed as a single element, so blanks in it do not split it into
    // several arguments.
    auto run = create_run_app({path, Fversion_cmdline}, "", "");
    // The run object takes this setting and the line splitting only while it is ready, so both
    // must come before run().
    run->Setstderr_to_stdout(true);
    run->Setrecord_stdout(true);
    run->Setrecord_stderr(false);
    // Without splitting, the record would hold chunks as they were read, and the first entry would
    // not be the first line.
    run->Setline_split(true);
    // Started asynchronously so that the time limit can be set while the program runs; WaitAppStop
    // below then blocks until the end.
    if (!run->run(true)) return false;
    // A run that ended already cannot be killed any more.
    run->schedule_kill(kVersionRunTimeoutMs, nullptr, 0);
    int64_t id, tag;
    ERunAppTerminationReason reason;
    uint32_t exit_code;
    run->WaitAppStop(id, tag, reason, exit_code);
    lines = run->getstdout_rec();
    // The kill is scheduled with exit code 0, so the reason must be tested as well as the code.
    return reason == ERunAppTerminationReason::termreason_exited && exit_code == 0;
  }

  // Recursive because fq_path() and available() call which() while holding it. It stays held
  // through the version runs, so even a plain getter can wait for a slow candidate.
  std::recursive_mutex FSync;
  const std::string Fname;
  std::string Fbin_name;
  std::vector<std::string> Falt_names;
  std::vector<TKnownFolderWithSubPathes> Fsearch_pathes;
  std::string Fmin_version;
  std::string Fmax_version;
  std::string Fversion_cmdline = "-version";
  std::string Fversion_capture = kDefaultVersionCapture;
  std::string Fversion;
  std::string Freport;
  std::string Ffq_path;
  std::string Fsha1_hash;
  int32_t Fcapture_group = 0;
  std::vector<TBinaryEntry> FBinaries;
  bool Favailable = false;
  bool Fcheck_all = false;
};

}  // namespace

// A new finder has no search locations, so it finds nothing until add_search or SetSearch_pathes
// has supplied some.
std::shared_ptr<IBinary> create_binary(const std::string& name) { return std::make_shared<TBinary>(name); }

}  // namespace zuv
