/*
 * Checks how a program is looked for on disk, tried and chosen. Many of the tests put small fake
 * programs in a throwaway folder, point a fresh IBinary at it with add_search, set how the version
 * is asked for and read, and then call which(). That call does the search and the version runs,
 * and the tests read the outcome from found_binaries(), version() and the path. Settings come
 * before which(), because a selection once made is kept while its file exists.
 */
#include "core/process/os_runapp_finder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/platform/monotonic_clock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;
using testing::write_file;
using Tknown_folder::KF_SEARCH_PATH;
using Tknown_folder::KF_TEMP;
using bcr = EBinaryCheckResult;

const std::string kFakes = std::string(PELLORA_TEST_DATA_DIR) + "/fake_exe/";
const std::string kTools = PELLORA_TEST_TOOLS_DIR;

// Candidates are placed in sub-folders of a folder of their own in the
// temporary known folder, and reached through it.
class Candidates : public TempDir {
public:
  // The base is built first, so path() is valid when name_ is taken from it. name_ is the last
  // part of the folder's path: for a folder zz inside the temporary folder, sub("a") gives zz/a,
  // which a search under KF_TEMP resolves to the same place that place() writes to.
  Candidates() : TempDir(TPath::GetSpecialFolderName(KF_TEMP)), name_(TPath::ExtractFileName(path())) {}

  // `fake` copied to <sub>/<file>; returns its path.
  std::string place(const std::string& sub, const std::string& file, const std::string& fake) {
    std::filesystem::create_directories(*this / sub);
    const std::string path = *this / (sub + "/" + file);
    std::filesystem::copy_file(fake, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  // A sub-folder as the known folder's sub-path.
  std::string sub(const std::string& s) const { return name_ + "/" + s; }

private:
  std::string name_;
};

std::vector<bcr> verdicts(IBinary& binary) {
  std::vector<bcr> list;
  for (const auto& entry : binary.found_binaries()) list.push_back(entry.check_result);
  return list;
}

std::vector<std::string> paths(IBinary& binary) {
  std::vector<std::string> list;
  for (const auto& entry : binary.found_binaries()) list.push_back(entry.fq_path);
  return list;
}

TEST(Binary, NamesLoseTheirLastExtension) {
  auto binary = create_binary("tool.bin");
  EXPECT_EQ(binary->name(), "tool.bin");
  EXPECT_EQ(binary->bin_name(), "tool");
  binary->add_alt_binary("other.tar.gz");
  binary->add_alt_binary("plain");
  EXPECT_EQ(binary->alt_names(), (std::vector<std::string>{"other.tar", "plain"}));
  EXPECT_EQ(binary->version_cmdline(), "-version");
  EXPECT_EQ(binary->version_capture(), kDefaultVersionCapture);
  EXPECT_EQ(binary->capture_group(), 0);
  EXPECT_FALSE(binary->Getcheck_all());
  // Nothing to search: nothing found, nothing raised.
  EXPECT_FALSE(binary->available());
  EXPECT_EQ(binary->fq_path(), "");
  EXPECT_EQ(binary->fq_dir(), "");
  EXPECT_EQ(binary->SHA1hash(), "");
  EXPECT_EQ(binary->report(), "");
  // Starts at 0 so that the check below shows is_running writing its own value for no process,
  // rather than leaving pid untouched.
  uint32_t pid = 0;
  EXPECT_FALSE(binary->is_running(pid));
  EXPECT_EQ(pid, 0xFFFFFFFFu);
}

TEST(Binary, CandidatesInListOrderFirstThatRunsIsSelected) {
  Candidates c;
  const std::string failing = c.place("a", "tool", kFakes + "prints_version_and_fails");
  const std::string good = c.place("b", "tool", kFakes + "prints_version");
  const std::string later = c.place("c", "tool", kFakes + "prints_version");
  const std::string alternative = c.place("a", "tool2", kFakes + "prints_version");

  auto binary = create_binary("tool.bin");
  // The missing folder adds no entry. Each name is tried in all folders before the next name:
  // a/tool, b/tool, c/tool, then a/tool2, although tool2 lies in the first folder that exists.
  binary->add_search(KF_TEMP, std::vector{c.sub("missing"), c.sub("a"), c.sub("b")});
  binary->add_search(KF_TEMP, c.sub("c"));
  binary->add_alt_binary("tool2.exe");
  std::string path;
  ASSERT_TRUE(binary->which(path));
  EXPECT_EQ(path, good);
  EXPECT_EQ(binary->fq_path(), good);
  EXPECT_EQ(binary->fq_dir(), c / "b");
  EXPECT_EQ(binary->version(), "2.4.1-beta");
  EXPECT_TRUE(binary->available());
  EXPECT_FALSE(binary->is_bundled());
  EXPECT_EQ(paths(*binary), (std::vector<std::string>{failing, good, later, alternative}));
  EXPECT_EQ(verdicts(*binary), (std::vector<bcr>{bcr::bcr_cant_run, bcr::bcr_found, bcr::bcr_untested, bcr::bcr_untested}));
  EXPECT_EQ(binary->found_binaries()[1].version, "2.4.1-beta");

  // While the selected file exists nothing is searched or run again.
  std::filesystem::remove(failing);
  ASSERT_TRUE(binary->which(path));
  EXPECT_EQ(paths(*binary).size(), 4u);

  // check_all checks the rest without changing the selection.
  auto all = create_binary("tool");
  all->SetSearch_pathes(binary->Search_pathes());
  all->Setalt_names({"tool2"});
  all->Setcheck_all(true);
  ASSERT_TRUE(all->which(path));
  EXPECT_EQ(path, good);
  EXPECT_EQ(verdicts(*all), (std::vector<bcr>{bcr::bcr_found, bcr::bcr_found, bcr::bcr_found}));
}

// Each row holds the settings for one version run and what must come of it. The printed lines are
// tried one after the other against the expression; without an expression the first line is the
// version. 2.4.1-beta lies above a maximum of 2.4 but within 2.5. A group that the expression
// lacks gives an empty version and still bcr_found.
TEST(Binary, VerdictsOfOneCandidate) {
  struct Case {
    const char* name;
    const char* fake;
    const char* version_cmdline;
    const char* capture;
    int32_t group;
    const char* min;
    const char* max;
    bcr verdict;
    const char* version;
  } const cases[] = {
      {"default expression", "prints_version", "-version", kDefaultVersionCapture, 0, "", "", bcr::bcr_found, "2.4.1-beta"},
      {"named group kept whole", "prints_version", "-version", R"(version ([\d.]+))", 1, "", "", bcr::bcr_found, "2.4.1"},
      {"no group of that number", "prints_version", "-version", R"(version ([\d.]+))", 2, "", "", bcr::bcr_found, ""},
      {"no expression: first line", "prints_version", "-version", "", 0, "", "", bcr::bcr_found,
       "fake tool version 2.4.1-beta (built for tests)"},
      {"later line matches", "prints_version", "-version", R"(^second line (\S+))", 1, "", "", bcr::bcr_found, "9.9.9"},
      {"no line matches", "prints_version", "-version", "^nothing like this", 0, "", "", bcr::bcr_not_found, ""},
      {"broken expression", "prints_version", "-version", "(unclosed", 0, "", "", bcr::bcr_not_found, ""},
      {"prints nothing", "silent", "-version", kDefaultVersionCapture, 0, "", "", bcr::bcr_not_found, ""},
      {"prints nothing, no expression", "silent", "-version", "", 0, "", "", bcr::bcr_not_found, ""},
      {"fails", "prints_version_and_fails", "-version", "", 0, "", "", bcr::bcr_cant_run, ""},
      {"older than the minimum", "prints_version", "-version", kDefaultVersionCapture, 0, "3.0", "", bcr::bcr_found_too_old,
       "2.4.1-beta"},
      {"newer than the maximum", "prints_version", "-version", kDefaultVersionCapture, 0, "", "2.4", bcr::bcr_found_too_new,
       "2.4.1-beta"},
      {"within the limits", "prints_version", "-version", kDefaultVersionCapture, 0, "2.0", "2.5", bcr::bcr_found,
       "2.4.1-beta"},
      {"no version run: file date", "silent", "", "", 0, "", "", bcr::bcr_found, "2024.02.03.545"},
      {"file date below the minimum", "silent", "", "", 0, "2025.1", "", bcr::bcr_found_too_old, "2024.02.03.545"},
  };
  for (const Case& t : cases) {
    Candidates c;
    const std::string path = c.place("x", "tool", kFakes + t.fake);
    // Set after the copy, which would otherwise leave a date of its own. With an empty
    // version_cmdline the version is built from this time: year, month, day and minute of the day,
    // here 9 * 60 + 5 = 545, so 2024.02.03.545. The 30 seconds are dropped.
    const struct timespec times[2] = {{1706951130, 0}, {1706951130, 0}};  // 2024-02-03 09:05:30 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto binary = create_binary("tool");
    binary->add_search(KF_TEMP, c.sub("x"));
    binary->Setversion_cmdline(t.version_cmdline);
    binary->Setversion_capture(t.capture);
    binary->Setcapture_group(t.group);
    binary->Setmin_version(t.min);
    binary->Setmax_version(t.max);
    std::string found;
    EXPECT_EQ(binary->which(found), t.verdict == bcr::bcr_found) << t.name;
    ASSERT_EQ(binary->found_binaries().size(), 1u) << t.name;
    EXPECT_EQ(binary->found_binaries()[0].check_result, t.verdict) << t.name;
    EXPECT_EQ(binary->found_binaries()[0].version, t.version) << t.name;
    EXPECT_EQ(binary->found_binaries()[0].running, EBinaryRunResult::brr_dontknow) << t.name;
  }
}

TEST(Binary, VersionRunGetsExactlyTheProgramAndOneArgument) {
  Candidates c;
  c.place("x", "tool", kFakes + "echoes_arguments");
  auto binary = create_binary("tool");
  binary->add_search(KF_TEMP, c.sub("x"));
  // Spaces, a semicolon, a command substitution and a star would each change the text if a shell
  // or a word split touched it. The version read back must be the very same string.
  binary->Setversion_cmdline("--show version; $(touch x) *");
  binary->Setversion_capture(R"(^arg \[(.*)\]\n$)");
  binary->Setcapture_group(1);
  std::string path;
  ASSERT_TRUE(binary->which(path));
  EXPECT_EQ(binary->version(), "--show version; $(touch x) *");
  EXPECT_FALSE(std::filesystem::exists(c / "x/x"));
}

TEST(Binary, VersionRunThatNeverEndsIsKilledAndRejected) {
  Candidates c;
  // Does not end by itself, so which() can return only because the run is cut off; it then counts
  // as bcr_cant_run and b is tried.
  const std::string hanging = c.place("a", "tool", kFakes + "hangs");
  const std::string good = c.place("b", "tool", kFakes + "prints_version");
  auto binary = create_binary("tool");
  binary->add_search(KF_TEMP, std::vector{c.sub("a"), c.sub("b")});
  std::string path;
  ASSERT_TRUE(binary->which(path));
  EXPECT_EQ(path, good);
  EXPECT_EQ(verdicts(*binary), (std::vector<bcr>{bcr::bcr_cant_run, bcr::bcr_found}));
}

TEST(Binary, DigestAndADeletedSelection) {
  Candidates c;
  const std::string empty = c / "e/tool";
  std::filesystem::create_directories(c / "e");
  // An empty file has a digest known in advance, the SHA-1 of no input. It could not report a
  // version, so the command line is cleared below and the version comes from the file date.
  ASSERT_TRUE(write_file(empty, ""));
  ::chmod(empty.c_str(), 0755);
  auto binary = create_binary("tool");
  binary->add_search(KF_TEMP, c.sub("e"));
  binary->Setversion_cmdline("");
  std::string path;
  ASSERT_TRUE(binary->which(path));
  EXPECT_EQ(binary->SHA1hash(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const std::string version = binary->version();
  EXPECT_FALSE(version.empty());

  std::filesystem::remove(empty);
  // The lost selection makes which() search again and find nothing. That clears the path, the
  // digest and the list, while available() and version() keep what the earlier search established.
  EXPECT_FALSE(binary->which(path));
  EXPECT_EQ(path, "");
  EXPECT_EQ(binary->fq_path(), "");
  EXPECT_TRUE(binary->available());
  EXPECT_EQ(binary->version(), version);
  EXPECT_EQ(binary->SHA1hash(), "");
  EXPECT_EQ(verdicts(*binary), std::vector<bcr>{});
}

TEST(Binary, IsRunningLooksForTheSelectedFile) {
  Candidates c;
  // The unusual name keeps other processes on the machine from matching. The file is a copy of
  // fake_child, whose arguments are steps: the version run makes it print a line and end, and hang
  // later keeps it alive.
  const std::string tool = c.place("r", "pellora-runtool", kTools + "/fake_child");
  auto binary = create_binary("pellora-runtool");
  binary->add_search(KF_TEMP, c.sub("r"));
  binary->Setversion_cmdline("out:runtool version 3.0\n");
  std::string path;
  ASSERT_TRUE(binary->which(path));
  EXPECT_EQ(binary->version(), "3.0");
  uint32_t pid = 0;
  EXPECT_FALSE(binary->is_running(pid));

  auto child = testing::TChild::program(tool, {tool, "hang"});
  bool seen = false;
  // A new process may not be visible at once, so this polls for up to 500 * 10 ms, about five
  // seconds. Comparing the pid makes sure that the process seen is the one started here.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = binary->is_running(pid) && pid == static_cast<uint32_t>(child.pid());
    if (!seen) platform::sleep_milliseconds(10);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(binary->is_running());
  child.stop();
  EXPECT_FALSE(binary->is_running());
}

// The version that FFmpeg's program prints on the first line of -version.
std::string printed_version(const std::string& program) {
  const std::string command = program + " -version";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::string();
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::istringstream words(read ? line : "");
  std::string name, word, version;
  words >> name >> word >> version;
  return version;
}

TEST(Binary, FindsTheSystemFfmpegAndFfprobeWithTheirVersions) {
  for (const auto& [program, capture] : {std::pair{"ffmpeg", kFfmpegVersionCapture},
                                         std::pair{"ffprobe", kFfprobeVersionCapture}}) {
    const std::string expected = printed_version(program);
    if (expected.empty()) GTEST_SKIP() << program << " is not installed";
    auto binary = create_binary(program);
    binary->add_search(KF_SEARCH_PATH, std::vector<std::string>{});
    binary->Setversion_capture(capture);
    binary->Setcapture_group(1);
    std::string path;
    ASSERT_TRUE(binary->which(path)) << program;
    EXPECT_EQ(TPath::ExtractFileName(path), program);
    EXPECT_EQ(binary->version(), expected) << program;
  }
}

TEST(Binary, TheVersionClassTakesDistributionBuilds) {
  Candidates c;
  const std::string path = c / "d/ffmpeg";
  std::filesystem::create_directories(c / "d");
  // These hold characters that a plain number pattern would stop at, such as +, ~ and _, and one
  // starts with a letter. Each round rewrites the file and makes a new object, since an old one
  // would keep its selection.
  for (const char* version : {"5.1.9-0+deb12u1", "7.0~rc1", "N-112233-gabcdef_1.2"}) {
    ASSERT_TRUE(write_file(path, std::string("#!/bin/sh\necho 'ffmpeg version ") + version +
                                     " Copyright (c) 2000-2024 the FFmpeg developers'\n"));
    ::chmod(path.c_str(), 0755);
    auto binary = create_binary("ffmpeg");
    binary->add_search(KF_TEMP, c.sub("d"));
    binary->Setversion_capture(kFfmpegVersionCapture);
    binary->Setcapture_group(1);
    std::string found;
    EXPECT_TRUE(binary->which(found)) << version;
    EXPECT_EQ(binary->version(), version);
  }
}

TEST(Binary, SearchPathNeverMeansTheCurrentFolder) {
  TempDir dir;
  for (const std::string& sub : {std::string(), std::string("bin/")}) {
    std::filesystem::create_directories(dir / sub);
    ASSERT_TRUE(write_file(dir / (sub + "pellora-planted"), "#!/bin/sh\n"));
    ::chmod((dir / (sub + "pellora-planted")).c_str(), 0755);
  }
  const std::string probe = kTools + "/sysexec_probe";
  // The current folder and relative search-path entries hold the program.
  const auto run = testing::run_program({probe, "which", "pellora-planted"},
                                        testing::environment_with({"PATH=:.:bin:/usr/bin:/bin"}), dir.path());
  EXPECT_EQ(run.out, "found=0 path=\n");
}

}  // namespace
}  // namespace zuv
