/*
 * Checks what is gathered about the running program or a folder (version, digest of the contents,
 * total size) and how it is looked up and saved. The folder tests write files with known contents
 * into a TempDir and compare the answer with sha1_of over those contents, listed in the order the
 * digest must take them. For the running program, a probe is started from such a folder and its
 * printed values are read back. Version texts, bundle paths and the saved JSON have tests of their
 * own.
 */
#include "core/process/os_utils_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto/hash_algorithms.h"
#include "core/text/core_interfaces.h"
#include "core/text/encodings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::ETempDirAccess;
using testing::TempDir;
using testing::file_bytes;
using testing::write_file;

const std::string kProbe = std::string(PELLORA_TEST_TOOLS_DIR) + "/exe_version_probe";

// The parts go in one after another with no separator, name or length, so the result is the SHA-1
// of their concatenation: {"ab", "c"} equals {"a", "bc"}. Callers must list the parts in the order
// the files are digested.
std::string sha1_of(const std::vector<std::string>& parts) {
  auto digest = TSha1::Create();
  digest->Init();
  for (const auto& part : parts) digest->Update(std::string_view(part));
  std::vector<uint8_t> bytes;
  digest->finalize(bytes);
  return bytes_to_hex(bytes);
}

// Files whose order differs between UTF-8 bytes and UTF-16 code units: U+FF01
// sorts before U+1F600 in UTF-8, after it in UTF-16.
void fill_install_folder(const TempDir& dir) {
  // The path below the folder is compared as one string: '-' (0x2D) comes before '/' (0x2F), so
  // a-b is digested before a/z, and the capital puts A.txt ahead of both. The empty folder adds
  // neither bytes nor size.
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "empty");
  ASSERT_TRUE(write_file(dir / "A.txt", "alpha"));
  ASSERT_TRUE(write_file(dir / "a-b", "dash"));
  ASSERT_TRUE(write_file(dir / "a/z", "zed"));
  ASSERT_TRUE(write_file(dir / "z\xEF\xBC\x81", "fullwidth"));
  ASSERT_TRUE(write_file(dir / "z\xF0\x9F\x98\x80", "emoji"));
}

TEST(ExeVersion, RunningProgramHasCompiledVersionAndInstallFolderDigest) {
  TempDir dir;
  fill_install_folder(dir);
  // The answers depend on which program runs and where it lies, so a copy of the probe is started
  // inside the filled folder. The copy then counts as one of the digested files.
  const std::string exe = dir / "exe_version_probe";
  std::filesystem::copy_file(kProbe, exe);
  ::chmod(exe.c_str(), 0755);

  const auto run = testing::run_program({exe});
  EXPECT_EQ(run.code, 0);
  const auto values = testing::name_values(run.out);
  EXPECT_EQ(values.at("this_exe"), "1");
  EXPECT_EQ(values.at("path"), exe);
  EXPECT_EQ(values.at("product_id_before"), "5");  // the creating call's, until gathered
  EXPECT_EQ(values.at("refresh"), "1");
  EXPECT_EQ(values.at("product_id"), std::to_string(kProgramProductId));
  EXPECT_EQ(values.at("version"), kProgramVersion);
  const std::string probe_bytes = file_bytes(exe);
  // exe_version_probe sorts after a/z and before the z names. The emoji name precedes the
  // fullwidth one because its first UTF-16 unit is 0xD83D and the other's is 0xFF01.
  EXPECT_EQ(values.at("hash"), sha1_of({"alpha", "dash", "zed", probe_bytes, "emoji", "fullwidth"}));
  EXPECT_EQ(values.at("size"), std::to_string(5 + 4 + 3 + probe_bytes.size() + 5 + 9));
  EXPECT_EQ(values.at("same"), "1");
}

TEST(ExeVersion, OneObjectPerPath) {
  const auto first = get_exe_version(3);
  ASSERT_TRUE(first);
  EXPECT_EQ(get_exe_version(4).get(), first.get());
  EXPECT_TRUE(first->this_exe());
  EXPECT_EQ(first->path(), std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(first->target(), targetplatform_linux64);
  EXPECT_TRUE(first->target_is_current());
  EXPECT_TRUE(first->target_runs_here());

  TempDir dir;
  ASSERT_TRUE(write_file(dir / "file", "x"));
  const auto folder = get_exe_version(1, dir.path());
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->this_exe());
  // A trailing slash and a detour through the parent folder name the same place, so both spellings
  // must find the object made above. It keeps product id 1 although these calls pass 2.
  EXPECT_EQ(get_exe_version(2, dir.path() + "/").get(), folder.get());
  EXPECT_EQ(get_exe_version(2, dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string()).get(),
            folder.get());
  EXPECT_EQ(folder->product_id(), 1);
  EXPECT_EQ(get_exe_version(0, dir / "file"), nullptr);
  EXPECT_EQ(get_exe_version(0, dir / "missing"), nullptr);
}

TEST(ExeVersion, FolderIsDigestedOnceAndAnswersFalseFirst) {
  TempDir dir;
  fill_install_folder(dir);
  const auto folder = create_exe_version(1, dir.path(), targetplatform_win64);
  EXPECT_FALSE(folder->up_to_date());
  EXPECT_FALSE(folder->target_is_current());
  EXPECT_FALSE(folder->target_runs_here());
  // The first refresh answers false even though it gathers the folder; the next one finds the
  // result there and answers true.
  EXPECT_FALSE(folder->refresh());
  EXPECT_TRUE(folder->refresh());
  EXPECT_EQ(folder->version(), "");
  const std::string digest = sha1_of({"alpha", "dash", "zed", "emoji", "fullwidth"});
  EXPECT_EQ(folder->hash_text(), digest);
  EXPECT_EQ(folder->file_size(), 26);
  // Gathered once: later changes on disk are not seen.
  ASSERT_TRUE(write_file(dir / "A.txt", "changed"));
  EXPECT_EQ(folder->hash_text(), digest);
}

// File names decide the order of the contents but are not digested themselves: a, b and c, d both
// give "first" then "second", so the digests agree.
TEST(BundleInfo, SameFilesUnderNamesThatSortAlikeGiveTheSameDigest) {
  TempDir one, two;
  ASSERT_TRUE(write_file(one / "a", "first"));
  ASSERT_TRUE(write_file(one / "b", "second"));
  ASSERT_TRUE(write_file(two / "c", "first"));
  ASSERT_TRUE(write_file(two / "d", "second"));
  std::vector<uint8_t> h1, h2;
  int64_t s1 = 0, s2 = 0;
  // Filled beforehand so that the checks below show the call empties both.
  std::string version = "x", id = "y";
  ASSERT_TRUE(read_bundle_info(one.path(), h1, s1, version, id));
  EXPECT_TRUE(version.empty());
  EXPECT_TRUE(id.empty());
  ASSERT_TRUE(read_bundle_info(two.path(), h2, s2, version, id));
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(h1.size(), 20u);
  EXPECT_EQ(s1, 11);

  // Swapping the order of the contents changes it.
  ASSERT_TRUE(write_file(two / "c", "second"));
  ASSERT_TRUE(write_file(two / "d", "first"));
  ASSERT_TRUE(read_bundle_info(two.path(), h2, s2, version, id));
  EXPECT_NE(h1, h2);

  std::string text;
  EXPECT_FALSE(get_bundle_info(one / "missing", text, s1, version, id));
  EXPECT_TRUE(text.empty());
}

TEST(BundleInfo, HiddenFilesAndLinksToFilesCountLinkedFoldersAndBrokenLinksDoNot) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  ASSERT_TRUE(write_file(dir / ".hidden", "hid"));
  ASSERT_TRUE(write_file(dir / "a", "x"));
  ASSERT_TRUE(write_file(dir / "sub/s", "y"));
  std::filesystem::create_symlink(dir / "a", dir / "l");
  std::filesystem::create_symlink(dir / "sub", dir / "linked");
  std::filesystem::create_symlink(dir / "missing", dir / "broken");
  std::vector<uint8_t> hash;
  int64_t size = 0;
  std::string version, id;
  ASSERT_TRUE(read_bundle_info(dir.path(), hash, size, version, id));
  // The order is .hidden, a, l, sub/s. The link l contributes the x of the file it points to,
  // hence x twice and 3 + 1 + 1 + 1 = 6 bytes. Following linked would add a second y.
  EXPECT_EQ(bytes_to_hex(hash), sha1_of({"hid", "x", "x", "y"}));
  EXPECT_EQ(size, 6);
}

TEST(BundleInfo, UnreadableFileOrFolderGivesNoDigest) {
  TempDir dir(ETempDirAccess::everybody), closed(ETempDirAccess::everybody);
  ASSERT_TRUE(write_file(dir / "a", "read"));
  ASSERT_TRUE(write_file(dir / "b", "secret"));
  ASSERT_TRUE(write_file(dir / "c", "never"));
  ::chmod((dir / "a").c_str(), 0644);
  ::chmod((dir / "b").c_str(), 0600);
  std::filesystem::create_directories(closed / "sub");
  ASSERT_TRUE(write_file(closed / "a", "read"));
  ASSERT_TRUE(write_file(closed / "sub/b", "secret"));
  ::chmod((closed / "a").c_str(), 0644);
  ::chmod((closed / "sub").c_str(), 0);
  // Root ignores permission bits, so the reads go through run_unprivileged. The lambda tells by
  // number which check failed, with 0 for none. Afterwards sub gets its permissions back, since an
  // ordinary owner could not empty it for removal otherwise.
  const int result = testing::run_unprivileged([&] {
    std::vector<uint8_t> hash{1};
    int64_t size = -1;
    std::string version, id;
    if (read_bundle_info(dir.path(), hash, size, version, id)) return 1;
    // No partial digest is left after a failure, though the size keeps the 4 bytes of a. The file
    // c sorts after the unreadable b and is not counted.
    if (!hash.empty()) return 2;
    if (size != 4) return 3;  // the files read before the failure
    // A folder that cannot be listed.
    hash = {1};
    if (read_bundle_info(closed.path(), hash, size, version, id)) return 4;
    return hash.empty() ? 0 : 5;
  });
  ::chmod((closed / "sub").c_str(), 0700);
  EXPECT_EQ(result, 0);
}

TEST(BundleVersion, FileDateAndRunningProgram) {
  TempDir dir;
  const std::string file = dir / "tool";
  ASSERT_TRUE(write_file(file, "x"));
  // 3 February 2024, 09:05:30 UTC.
  const struct timespec times[2] = {{1706951130, 0}, {1706951130, 0}};
  // The version is made from the file's time, so that is pinned here. Its last part is the minute
  // of the day, 9 * 60 + 5 = 545; the 30 seconds are dropped.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  std::string version = "old";
  // The last argument decides whether the file's date may serve as its version: with false the
  // same file yields none.
  EXPECT_TRUE(get_bundle_version(file, version, true));
  EXPECT_EQ(version, "2024.02.03.545");
  EXPECT_FALSE(get_bundle_version(file, version, false));
  EXPECT_EQ(version, "");
  version = "kept";
  EXPECT_FALSE(get_bundle_version(dir / "missing", version, true));
  EXPECT_EQ(version, "kept");
  EXPECT_TRUE(get_bundle_version("", version, false));
  EXPECT_EQ(version, kProgramVersion);

  EXPECT_EQ(get_bundle_major_version(""), "1");
  EXPECT_EQ(get_bundle_major_version(file), "");
  EXPECT_EQ(get_app_version_text("none"), kProgramVersion);
  // The fallback comes back although the file has a usable date: this call does not turn dates
  // into versions.
  EXPECT_EQ(get_bundle_version_text(file, "none"), "none");
  EXPECT_EQ(file_date_version(0), "1970.01.01.0");
}

TEST(BundleText, VersionTextRules) {
  // The major part ends at the first dot, comma, space or tab; a text with none of them, such as
  // 40, is taken whole.
  const std::pair<const char*, const char*> majors[] = {
      {"1.4.2 (312)", "1"}, {"12,3", "12"}, {"7 beta", "7"}, {"3\t1", "3"}, {"", ""}, {"40", "40"}};
  for (const auto& [text, major] : majors) EXPECT_EQ(version_major_part(text), major) << text;
  // Commas turn into dots and spaces are removed, so "1,4, 2" becomes 1.4.2.
  const std::pair<const char*, const char*> displays[] = {
      {"1,4, 2", "1.4.2"}, {" 2 . 0 ", "2.0"}, {"1.0", "1.0"}, {"", ""}};
  for (const auto& [text, display] : displays) EXPECT_EQ(version_display_text(text), display) << text;
}

TEST(BundleText, AppBundlePaths) {
  // Of two nested .app folders the inner one is the bundle. A path that ends in .app is not a
  // bundle, and app_bundle_root returns it whole; for .app/x the root is cut to .app although no
  // bundle is found.
  struct Case {
    const char* path;
    bool is_bundle;
    const char* bundle;
    const char* root;
  } const cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", true, "/Applications/X.app", "/Applications/X.app"},
      {"/A.app/B.app/Contents/x", true, "/A.app/B.app", "/A.app/B.app"},
      {"/usr/bin/ffmpeg", false, "", "/usr/bin/ffmpeg"},
      {"/opt/X.app", false, "", "/opt/X.app"},
      {".app/x", false, "", ".app"},
  };
  for (const Case& c : cases) {
    std::string bundle;
    EXPECT_EQ(extract_app_bundle_path(c.path, bundle), c.is_bundle) << c.path;
    if (c.is_bundle) {
      EXPECT_EQ(bundle, c.bundle) << c.path;
    }
    EXPECT_EQ(app_bundle_root(c.path), c.root) << c.path;
  }
}

TEST(VersionFile, SavedAndLoadedBack) {
  TempDir dir;
  const std::string folder = dir / "caf\xC3\xA9";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(write_file(folder + "/f", "content"));
  auto object = create_exe_version(42, folder, targetplatform_mac64);
  auto writer = std::dynamic_pointer_cast<IExeVersionInfoWriter>(object);
  ASSERT_TRUE(writer);
  // A folder's first gathering answers false: nothing is written.
  EXPECT_EQ(writer->SaveExeVersionInfoToFile(dir / "v.json"), "");
  // The folder sub does not exist yet; saving has to create it.
  const std::string written = writer->SaveExeVersionInfoToFile(dir / "sub/v.json");
  ASSERT_EQ(written, dir / "sub/v.json");
  const std::string text = file_bytes(written);
  EXPECT_NE(text.find("\"path\":\"" + dir.path() + "/caf\\u00e9\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"target\":\"mac64\""), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);

  const auto loaded = create_exe_version_from_file(written);
  // A loaded object is up to date without a refresh, unlike one fresh from create_exe_version.
  EXPECT_TRUE(loaded->up_to_date());
  EXPECT_EQ(loaded->path(), folder);
  EXPECT_EQ(loaded->product_id(), 42);
  EXPECT_EQ(loaded->hash_text(), sha1_of({"content"}));
  EXPECT_EQ(loaded->file_size(), 7);
  EXPECT_EQ(loaded->target(), targetplatform_mac64);
  EXPECT_FALSE(loaded->this_exe());

  // Missing members read as empty; the path stays when the object has one.
  ASSERT_TRUE(write_file(dir / "partial.json", "{\"version\":\"2.5\",\"product_id\":\"x\"}"));
  auto other = create_exe_version(7, folder, targetplatform_unknown);
  auto other_writer = std::dynamic_pointer_cast<IExeVersionInfoWriter>(other);
  EXPECT_TRUE(other_writer->LoadExeVersionInfoFromFile(dir / "partial.json"));
  EXPECT_EQ(other->version(), "2.5");
  // "x" is not a number, so the id becomes 0 instead of staying 7, and the load still succeeds.
  EXPECT_EQ(other->product_id(), 0);
  EXPECT_EQ(other->path(), folder);
  EXPECT_TRUE(other->hash_bytes().empty());
  EXPECT_EQ(other->target(), targetplatform_unknown);

  ASSERT_TRUE(write_file(dir / "broken.json", "{not json"));
  EXPECT_FALSE(other_writer->LoadExeVersionInfoFromFile(dir / "broken.json"));
  EXPECT_FALSE(other_writer->LoadExeVersionInfoFromFile(dir / "none.json"));
}

}  // namespace
}  // namespace zuv
