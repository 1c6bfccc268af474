/*
 * Checks how TPath judges, repairs and generates file names. The validity tests send tables of
 * names through the checks and the repair calls and compare results, changed flags and exception
 * texts. The numbering and temporary-file tests work on real folders, because the files, folders
 * and modes that the calls leave on disk are part of what is expected. Rows in the numbering table
 * depend on each other: a name reserved by one row is taken for the rows after it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "core/files/path_utils.h"
#include "support/child_process.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using enum TPathCharset;
using testing::TempDir;
using testing::raised;
using testing::write_file;

// The count is in copies, not bytes. repeat("é", 127) is 127 characters but 254 bytes, a
// difference the byte limits below rely on.
std::string repeat(std::string_view s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Every row goes through the checks that return a bool and the ones that raise. The raising calls
// run without wildcards, so their messages belong to path_ok and name_ok, and an empty message
// means that nothing may be raised.
TEST(ValidNames, CharacterChecksAndTheirMessages) {
  struct Case {
    std::string text;
    bool path_ok, path_ok_wild, name_ok, name_ok_wild;
    std::string path_message, name_message;
  };
  // A colon or slash is refused in a file name but accepted in a path, and an asterisk passes only
  // in wildcard mode. For a control character the message gives just the code, as in "(#9)" for a
  // tab. Positions start at 0, so the bar in "été|x" is at 3 although its byte offset is 5.
  const Case cases[] = {
      {"", true, true, true, true, "", ""},
      {"clip 1.mkv", true, true, true, true, "", ""},
      {"a/b", true, true, false, false, "", "Invalid characters \"/\" (#47) in the file name at position 1"},
      {"*x", false, true, false, true, "Invalid characters \"*\" (#42) in the path at position 0",
       "Invalid characters \"*\" (#42) in the file name at position 0"},
      {"ab:c", true, true, false, false, "", "Invalid characters \":\" (#58) in the file name at position 2"},
      {"t\tab", false, false, false, false, "Invalid characters (#9) in the path at position 1",
       "Invalid characters (#9) in the file name at position 1"},
      // DEL and the C1 controls are control characters too.
      {"a\x7F", false, false, false, false, "Invalid characters (#127) in the path at position 1",
       "Invalid characters (#127) in the file name at position 1"},
      {"a\u009Bb", false, false, false, false, "Invalid characters (#155) in the path at position 1",
       "Invalid characters (#155) in the file name at position 1"},
      {"a\u00A0b", true, true, true, true, "", ""},
      // Positions count characters, not bytes.
      {"été|x", false, false, false, false, "Invalid characters \"|\" (#124) in the path at position 3",
       "Invalid characters \"|\" (#124) in the file name at position 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TPath::HasValidPathChars(c.text, false), c.path_ok);
    EXPECT_EQ(TPath::HasValidPathChars(c.text, true), c.path_ok_wild);
    EXPECT_EQ(TPath::HasValidFileNameChars(c.text, false), c.name_ok);
    EXPECT_EQ(TPath::HasValidFileNameChars(c.text, true), c.name_ok_wild);
    EXPECT_EQ(raised<EArgumentException>([&] { TPath::CheckPath(c.text, false); }), c.path_message);
    EXPECT_EQ(raised<EArgumentException>([&] { TPath::CheckFileName(c.text, false); }), c.name_message);
  }
  // The loop raises only without wildcards, so this covers the other value of the flag.
  EXPECT_NO_THROW(TPath::CheckFileName("*.mkv", true));
}

// The limit is inclusive: 4096 bytes pass and 4097 fail, for the bool check and the raising one
// alike.
TEST(ValidNames, PathLength) {
  EXPECT_TRUE(TPath::IsPathLengthValid(std::string(4096, 'a')));
  EXPECT_FALSE(TPath::IsPathLengthValid(std::string(4097, 'a')));
  EXPECT_NO_THROW(TPath::CheckPathLength(std::string(4096, 'a')));
  // Caught by hand so that the exact text can be compared. Without the FAIL a call that raises
  // nothing would go unnoticed.
  try {
    TPath::CheckPathLength(std::string(5000, 'a'));
    FAIL() << "no exception";
  } catch (const EPathException& e) {
    EXPECT_STREQ(e.what(), "Path is too long (actual 5000, max 4096)");
  }
}

// Each rule set has its own limits. ISO level 1 turns all dots but the last into underscores, cuts
// the extension to three characters, and shortens a long base to four characters plus a
// four-character tail: "my.long.name.text" gives MY_L, BB15 and TEX. The level 2 folder keeps 27
// characters plus such a tail, 31 in all, while the level 2 file is simply cut to 27 characters
// and ".TXT". Joliet counts characters, so 110 "é" fit although they take 220 bytes.
TEST(ValidNames, MakeValidNameByRuleSet) {
  const std::string name200 = std::string(196, 'n') + ".mkv";
  // 40 characters, so that a level 2 folder name has to be shortened.
  const std::string folder40 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  struct Case {
    std::string in;
    bool dir;
    TPathCharset charset;
    // With 0 an invalid character is dropped. Any other value replaces it one for one, so
    // "a:b/c?.mkv" becomes either "abc.mkv" or "a_b_c_.mkv".
    char32_t alt;
    // 0 means the limit of the rule set, and a larger value cannot raise it. 200 "é" are cut to
    // 127 with both 0 and 1000, because 127 take 254 bytes and one more would pass 255.
    int32_t max;
    std::string out;
    // Upper-casing alone does not count as a change: "report.txt" gives "REPORT.TXT" with false,
    // while the replaced hyphen in "a-b.c" gives true.
    bool changed;
  };
  // The literal with control characters is written in pieces because a \x escape takes every hex
  // digit that follows: "\x01b" in one piece would be the single character 0x1B.
  const Case cases[] = {
      {"a:b/c?.mkv", false, pcsFileSystem, 0, 250, "abc.mkv", true},
      {"a:b/c?.mkv", false, pcsFileSystem, U'_', 250, "a_b_c_.mkv", true},
      // Every control character goes: below 32, DEL, U+0080 to U+009F.
      {"a\x01" "b\x1F\x7F\u0080\u009F" "c\u00A0.mkv", false, pcsFileSystem, 0, 250, "abc\u00A0.mkv", true},
      {"clip.mkv", false, pcsFileSystem, 0, 250, "clip.mkv", false},
      {"abcdefgh", false, pcsFileSystem, 0, 5, "abcde", true},
      {"abcde", false, pcsFileSystem, 0, 5, "abcde", false},
      {"a<b>", true, pcsFileSystem, U'\uFF3F', 0, "a\uFF3Fb\uFF3F", true},
      // Limits count bytes and never split a character.
      {"ééé", false, pcsFileSystem, 0, 5, "éé", true},
      {repeat("é", 200), false, pcsFileSystem, 0, 0, repeat("é", 127), true},
      {repeat("é", 200), false, pcsFileSystem, 0, 1000, repeat("é", 127), true},
      {std::string(300, 'x'), false, pcsFileSystem, 0, 0, std::string(255, 'x'), true},
      // ISO 9660 level 1.
      {"report.txt", false, pcsISO9960_1, 0, 0, "REPORT.TXT", false},
      {"my.long.name.text", false, pcsISO9960_1, 0, 0, "MY_LBB15.TEX", true},
      {"longfilename", false, pcsISO9960_1, 0, 0, "LONG8438", true},
      {"a-b.c", false, pcsISO9960_1, 0, 0, "A_B.C", true},
      {"dir.x", true, pcsISO9960_1, 0, 0, "DIR_X", true},
      {".hid", false, pcsISO9960_1, 0, 0, "_HID", true},
      // ISO 9660 level 2.
      {folder40, true, pcsISO9960_2, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZA4B27", true},
      {"short dir", true, pcsISO9960_2, 0, 0, "SHORT_DIR", true},
      {repeat("a", 30) + ".txt", false, pcsISO9960_2, 0, 0, repeat("A", 27) + ".TXT", true},
      // Joliet.
      {name200, false, pcsJOLIET, 0, 0, std::string(106, 'n') + ".mkv", true},
      {"a:b.mkv", false, pcsJOLIET, 0, 0, "ab.mkv", true},
      {repeat("é", 120), false, pcsJOLIET, 0, 0, repeat("é", 110), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    // Declared inside the loop so that a true left by one row cannot hide a missing change in the
    // next.
    bool changed = false;
    EXPECT_EQ(TPath::MakeValidName(c.in, c.dir, changed, c.charset, c.alt, c.max), c.out);
    EXPECT_EQ(changed, c.changed);
  }
  bool changed = true;  // only ever set, never cleared
  TPath::MakeValidName("fine", false, changed, pcsFileSystem);
  EXPECT_TRUE(changed);
  // An unsupported rule set raises instead of returning a name made by other rules.
  EXPECT_THROW(TPath::MakeValidName("x", false, pcsDOS), EAssertionFailed);
}

TEST(ValidNames, MakeValidPath) {
  struct Case {
    std::string in;
    std::string out;
    bool changed;
  };
  // Dot segments are resolved and each remaining part is repaired on its own: in "x/../y:z/f.mkv"
  // the "x" is cancelled and "y:z" becomes "yz". A lone "/" gives an empty path, yet does not
  // count as a change.
  const Case cases[] = {
      {"/a:b/./c*d/e?.txt", "/ab/cd/e.txt", true},
      {"x/../y:z/f.mkv", "yz/f.mkv", true},
      {"/fine/name.mkv", "/fine/name.mkv", false},
      {"", "", false},
      {"/", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    bool changed = true;  // cleared first
    EXPECT_EQ(TPath::MakeValidPath(c.in, changed, pcsFileSystem), c.out);
    EXPECT_EQ(changed, c.changed);
  }
  // Only the last part is treated as a file name. The dot in "my.dir" therefore becomes an
  // underscore, while the one in "report.txt" stays as the extension separator.
  EXPECT_EQ(TPath::MakeValidPath("/my.dir/report.txt", pcsISO9960_1), "/MY_DIR/REPORT.TXT");
}

TEST(ValidNames, Homoglyphs) {
  struct Case {
    char32_t in, full, small;
  };
  // Only the asterisk and the colon have a separate small form here. The quote, slash and bar give
  // the full-width one for either flag, and a character that needs no replacement comes back as it
  // is.
  const Case cases[] = {
      {U'"', 0xFF02, 0xFF02}, {U'*', 0xFF0A, 0xFE61}, {U'/', 0xFF0F, 0xFF0F},
      {U':', 0xFF1A, 0xFE55}, {U'|', 0xFF5C, 0xFF5C}, {U'a', U'a', U'a'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPath::HomoglyphForFileName(c.in, true), c.full);
    EXPECT_EQ(TPath::HomoglyphForFileName(c.in, false), c.small);
  }
  EXPECT_EQ(TPath::MakeValidFileNameOnly("a/b:c", 0, true), "a\uFF0Fb\uFF1Ac");
  EXPECT_EQ(TPath::MakeValidFileNameOnly("a/b:c", 0, false), "a\uFF0Fb\uFE55c");
  // Limits count bytes: the look-alikes take three each.
  EXPECT_EQ(TPath::MakeValidFileNameOnly("a/b:c", 5, true), "a\uFF0Fb");
  // 85 look-alikes of three bytes fill the 255 bytes exactly. With a limit of 5, as above, "a",
  // the slash and "b" use up 1 + 3 + 1 bytes, so the colon no longer fits.
  EXPECT_EQ(TPath::MakeValidFileNameOnly(std::string(100, '/'), 0, true), repeat("\uFF0F", 85));
}

// The number is raised until a candidate is free, and that candidate is then created as an empty
// file, which is why asking twice for clip.mkv gives (1) and then (2).
TEST(GeneratedNames, SuggestNewFileNameNumbersTheFileNameAndReservesIt) {
  TempDir tmp;
  // These entries must exist before the table runs. The folder carries a number that must not be
  // mistaken for one in the file name, and the other two occupy the first candidate of their rows.
  ASSERT_TRUE(TPath::ForceDirectories(tmp / "take(3).raw"));
  ASSERT_TRUE(write_file(tmp / "taken(1).mkv", "x"));
  ASSERT_EQ(::mkdir((tmp / "dir(1).mkv").c_str(), 0755), 0);
  struct Case {
    std::string in;
    std::string out;
  };
  // A number counts only directly before the first dot of the file name: "x(1).tar(5).gz" becomes
  // "x(2).tar(5).gz", but "a(1)b.mkv" gets a new "(1)". 9223372036854775807 is the largest 64-bit
  // signed value and cannot be raised, so such a number is kept as text and "(1)" is added after
  // it.
  const Case cases[] = {
      {tmp / "clip.mkv", tmp / "clip(1).mkv"},
      {tmp / "clip.mkv", tmp / "clip(2).mkv"},  // the first one is reserved now
      {tmp / "clip(7).mkv", tmp / "clip(8).mkv"},
      {tmp / "clip", tmp / "clip(1)"},
      {tmp / "a(1)b.mkv", tmp / "a(1)b(1).mkv"},
      {tmp / "x(1).tar(5).gz", tmp / "x(2).tar(5).gz"},
      {tmp / "taken.mkv", tmp / "taken(2).mkv"},
      {tmp / "dir.mkv", tmp / "dir(2).mkv"},  // a folder takes the name too
      {tmp / "take(3).raw/clip.mkv", tmp / "take(3).raw/clip(1).mkv"},
      {tmp / "big(99999999999999999999).mkv", tmp / "big(99999999999999999999)(1).mkv"},
      {tmp / "max(9223372036854775807).mkv", tmp / "max(9223372036854775807)(1).mkv"},
      {tmp / "missing/clip.mkv", tmp / "missing/clip(1).mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TPath::SuggestNewFileName(c.in), c.out);
  }
  EXPECT_EQ(testing::file_bytes(tmp / "clip(1).mkv"), "");  // reserved empty
  // A name in a folder that does not exist is still suggested, but nothing can be reserved there
  // and the folder is not created.
  EXPECT_FALSE(TPath::PathExists(tmp / "missing"));

  // Without reservation the first candidate comes back untested.
  EXPECT_EQ(TPath::SuggestNewFileName(tmp / "clip.mkv", true), tmp / "clip(1).mkv");
  EXPECT_EQ(TPath::SuggestNewFileName(tmp / "other.mkv", true), tmp / "other(1).mkv");
  // With the flag set the call leaves nothing on disk, so asking again would give the same name.
  EXPECT_FALSE(TPath::PathExists(tmp / "other(1).mkv"));
}

// All threads ask for the same name, so the results differ only if finding a free name and
// reserving it act as one step.
TEST(GeneratedNames, ConcurrentCallersNeverGetTheSameName) {
  TempDir tmp;
  constexpr int kThreads = 8, kEach = 12;
  std::mutex mutex;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Called before the lock is taken. Under the lock the calls would run one after another
        // and the test would prove nothing.
        std::string name = TPath::SuggestNewFileName(tmp / "out.mkv");
        std::lock_guard lock(mutex);
        names.insert(std::move(name));
      }
    });
  // The threads use the local set and mutex by reference, so all must end before the set is read
  // without the lock.
  for (std::thread& t : threads) t.join();
  // The set drops duplicates, so fewer than 8 * 12 = 96 entries means that two callers got the
  // same name.
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string& n : names) EXPECT_TRUE(TPath::FileExists(n)) << n;
}

TEST(GeneratedNames, RandomNames) {
  // Zero and negative lengths must give an empty name, not an error.
  for (int32_t len : {0, -3, 1, 10, 100}) {
    const std::string name = TPath::GetRandomFileName(len);
    EXPECT_EQ(name.size(), static_cast<size_t>(std::max(len, 0)));
    // The cast is needed because isalnum is undefined for negative char values.
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        << name;
  }
  EXPECT_NE(TPath::GetRandomFileName(20), TPath::GetRandomFileName(20));
}

TEST(GeneratedNames, TemporaryFiles) {
  TempDir tmp;
  struct Case {
    bool delete_file, can_exec;
    bool exists;
    unsigned mode;
  };
  // With delete_file set only a free name is returned, so no file exists and its mode of 0 is
  // never compared.
  const Case cases[] = {{false, false, true, 0600}, {false, true, true, 0700}, {true, false, false, 0}};
  for (const Case& c : cases) {
    const std::string name = TPath::GetTempFileName("job", c.delete_file, tmp.path(), c.can_exec);
    SCOPED_TRACE(name);
    const std::string file = TPath::ExtractFileName(name);
    // The three characters of the prefix and six generated ones.
    EXPECT_EQ(file.size(), 9u);
    EXPECT_EQ(file.substr(0, 3), "job");
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st) == 0, c.exists);
    if (c.exists) {
      EXPECT_EQ(TPath::ExtractDirectory(name, false), tmp.path());
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    } else {
      // A free name lies in a new folder of the user's own, of the same name.
      const std::string folder = TPath::ExtractDirectory(name, false);
      EXPECT_EQ(folder, tmp / file);
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
  // A missing folder gives an empty name in both modes, so callers have to test for it before
  // using the result.
  EXPECT_EQ(TPath::GetTempFileName("job", false, tmp / "missing"), "");
  EXPECT_EQ(TPath::GetTempFileName("job", true, tmp / "missing"), "");

  const std::string in_temp = TPath::GetTempFileName("job", true);
  const std::string private_folder = TPath::ExtractDirectory(in_temp, false);
  EXPECT_EQ(TPath::ExtractDirectory(private_folder, false), TPath::GetTempDirectory());
  EXPECT_FALSE(TPath::PathExists(in_temp));
  // This folder lies in the system's temporary directory, outside any TempDir, so the test removes
  // it itself. rmdir works only on an empty folder, which also shows that nothing was left inside.
  EXPECT_EQ(::rmdir(private_folder.c_str()), 0);
}

// The protection comes from the 0700 folder around the name: another user cannot create an entry
// in it, even when the parent folder is open to them.
TEST(GeneratedNames, AFreeTemporaryNameCannotBeTakenByOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir home;
  const std::string credentials = home.write("credentials", "secret");
  for (const auto access : {testing::ETempDirAccess::shared, testing::ETempDirAccess::sticky}) {
    TempDir tmp(access);
    const std::string name = TPath::GetTempFileName("job", true, tmp.path());
    ASSERT_NE(name, "");
    // Another user who learns the name tries to put a link or a file there.
    const int taken = testing::run_unprivileged([&] {
      // Each outcome has its own code: 1 for a link made, 2 for a file made, 3 for an unexpected
      // error. Only a refusal with EACCES gives 0, so a failure for another reason, such as a
      // missing folder, does not pass as protection.
      if (::symlink(credentials.c_str(), name.c_str()) == 0) return 1;
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return 2;
      return errno == EACCES ? 0 : 3;
    });
    EXPECT_EQ(taken, 0);
    // The caller gets the name to itself.
    ASSERT_TRUE(write_file(name, "job output"));
    // Had the link been put in place, the write above would have gone through it and replaced this
    // text.
    EXPECT_EQ(testing::file_bytes(credentials), "secret");
  }
}

}  // namespace
}  // namespace zuv
