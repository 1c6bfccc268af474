// Expansion of paths, the environment snapshot and object, "%NAME%"
// references and the marshalling of paths for system calls.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "core/files/os_utils.h"
#include "core/files/path_utils.h"
#include "core/files/platform_marshall.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;

// Replaces the snapshot's home for one test.
class HomeOverride {
public:
  // saved_ takes its copy of the old home in the initializer list, before the body replaces it.
  // The destructor puts the copy back, even when a failed ASSERT leaves the test early.
  explicit HomeOverride(std::string home) : saved_(environment_snapshot().home) { set_snapshot_home(std::move(home)); }
  ~HomeOverride() { set_snapshot_home(saved_); }

private:
  std::string saved_;
};

// The result is copied into a std::string because a later getpwnam call may overwrite the storage
// pw_dir points to. An unknown user gives "".
std::string home_of(const char* user) {
  const passwd* pw = ::getpwnam(user);
  return pw ? pw->pw_dir : "";
}

TEST(PathExpand, RulesOfExpand) {
  HomeOverride home("/home/ann");
  const std::string root_home = home_of("root");
  // An empty home would turn the "~root" rows into nonsense expectations such as "/x".
  ASSERT_FALSE(root_home.empty());
  struct Case {
    std::string in;
    std::string out;
  };
  // "." and doubled separators vanish, and a ".." with more path after it cancels the folder
  // before it: in "/a/./b/../../c" the two ".." take away b and then a, which leaves "/c". A final
  // ".." stays as written ("/a/b/.."), and so does a network address.
  const Case cases[] = {
      {"", ""},
      {"~/a/./b//../c", "/home/ann/a/c"},
      {"~root/x", root_home + "/x"},
      {"~root", root_home},
      {"smb://host/share/../x", "smb://host/share/../x"},
      {"/a/b/..", "/a/b/.."},
      {"/a/./b/../../c", "/c"},
      {"/../x", "/x"},  // the root stays
      {"/a/../../../x", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TPath::Expand(c.in), c.out) << c.in;
  // The 8-bit form knows no network addresses: a relative path like any other.
  EXPECT_EQ(expand_user_path_utf8("smb://host/share/../x"), TPath::Expand("smb:/host/x"));

  TempDir dir;
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  // Relative paths are expanded against the process's current folder, so the test moves into one
  // it made.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The current folder as the system spells it ("<folder>/." keeps its final ".").
  const std::string dot = TPath::Expand(".");
  // Checked before the last two characters are cut off, so that here is the bare folder name.
  ASSERT_EQ(dot.substr(dot.size() - 2), "/.");
  const std::string here = dot.substr(0, dot.size() - 2);
  EXPECT_EQ(TPath::Expand("x/y"), here + "/x/y");
  // The first ".." cancels x and the second takes the last folder off here: with here = "/tmp/t"
  // the result is "/tmp/y". ExtractDirectory's true keeps the final separator, so "y" can follow
  // directly.
  EXPECT_EQ(TPath::Expand("x/../../y"), TPath::ExtractDirectory(here, true) + "y");
  // The current folder belongs to the whole process, so later tests would otherwise run from this
  // one.
  ASSERT_EQ(::chdir(saved), 0);
}

TEST(PathExpand, TildeAloneIsTheLoginUsersHome) {
  TUserInfos infos;
  std::string expected;
  // An empty user name asks for the login user, and the lookup can fail when the process has none.
  if (get_user_infos("", infos))
    expected = infos.home_dir;
  else
    expected = ::getpwuid(::getuid())->pw_dir;  // no login name: the user the process runs as
  // No real user should have this home, so the two lines below show which source is used: "~"
  // alone ignores the snapshot, while "~/x" is built from it.
  HomeOverride home("/elsewhere");
  EXPECT_EQ(TPath::Expand("~"), expected);
  EXPECT_EQ(TPath::Expand("~/x"), "/elsewhere/x");
}

TEST(PathExpand, UnknownUserRaises) {
  // The name ends at the first separator or at the end of the text, so both spellings must give
  // the same message, without the tilde or the rest of the path.
  for (const char* path : {"~nosuchuser/x", "~nosuchuser"}) {
    try {
      TPath::Expand(path);
      // Reached only when nothing was thrown. ADD_FAILURE, unlike FAIL, lets the loop go on to the
      // other spelling.
      ADD_FAILURE() << path;
    } catch (const EPathException& e) {
      EXPECT_STREQ(e.what(), "Unknown username \"nosuchuser\"");
    }
  }
  TUserInfos infos;
  // The lookup itself reports an unknown user by its return value; it is Expand that turns this
  // case into an exception.
  EXPECT_FALSE(get_user_infos("nosuchuser", infos));
  ASSERT_TRUE(get_user_infos("root", infos));
  EXPECT_EQ(infos.uid, 0u);
  EXPECT_EQ(infos.home_dir, home_of("root"));
}

TEST(PathExpand, SnapshotOfAnEnvironment) {
  struct Case {
    std::vector<const char*> env;
    const char* temp;
    const char* home;
    const char* search;
  };
  // A variable counts only when its whole name matches: "TMPX=/no" is not TMP, so that row falls
  // back to "/tmp", as does the empty environment. A missing HOME or PATH gives an empty string.
  const Case cases[] = {
      {{"TMP=/t1", "TMPDIR=/t2"}, "/t2", "", ""},
      {{"TMPDIR=/t2", "TEMP=/t3", "HOME=/h"}, "/t3", "/h", ""},
      {{"PATH=/bin:/usr/bin", "TMPX=/no"}, "/tmp", "", "/bin:/usr/bin"},
      {{}, "/tmp", "", ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> env = c.env;
    // The array has no length of its own; the null pointer ends it, as in environ. The empty row
    // thus becomes an array holding just the null.
    env.push_back(nullptr);
    const TEnvironmentSnapshot s = environment_snapshot_from(env.data());
    EXPECT_EQ(s.temp_folder, c.temp);
    EXPECT_EQ(s.home, c.home);
    EXPECT_EQ(s.search_path, c.search);
  }
}

// Gives fixed folders in place of the machine's own, so the expected results can be plain
// constants. UserRoot answers for "~" and ProgramData, UserAppData for appdata.
class TestFolders : public IKnownFolderResolver {
public:
  std::string UserRoot() override { return "/root-folder"; }
  std::string UserAppData() override { return "/app-data"; }
  bool FolderOfName(std::string_view name, std::string& folder) override {
    // The comparison is exact, and a false result leaves folder as the caller passed it.
    if (name != "KF_TEMP") return false;
    folder = "/kf-temp";
    return true;
  }
};

TEST(Environment, EntriesAndLookups) {
  set_known_folder_resolver(std::make_shared<TestFolders>());
  // An object of its own, so the names added here do not reach the process-wide one.
  const auto env = get_environment(false);
  const char* entries[] = {"A=b=c", "EMPTY=", "NOEQ", "DUP=1", "DUP=2", "MyVar=x", "HOME=/h", nullptr};
  env->fill_list(entries);
  // Shared by all rows on purpose, because a failed lookup must empty it: the DUP row leaves "2"
  // behind, and the MyVar row after it expects "".
  std::string value;
  struct Case {
    const char* name;
    bool found;
    const char* value;
  };
  // An entry is split at its first "=", so "A=b=c" gives "b=c", and of two entries with one name
  // the later wins. "home" finds HOME, but MyVar is found under neither spelling, so names stored
  // with small letters are out of reach. Blanks around a name are ignored for appdata but not for
  // HOME.
  const Case cases[] = {
      {"A", true, "b=c"},       {"EMPTY", true, ""},      {"NOEQ", true, ""},
      {"DUP", true, "2"},       {"MyVar", false, ""},     {"myvar", false, ""},
      {"home", true, "/h"},     {" HOME ", false, ""},    {" appdata ", true, "/app-data"},
      {"ProgramData", true, "/root-folder"},              {"TRANSLATIONS", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(env->find_var(c.name, value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  const int32_t before = env->count();
  EXPECT_TRUE(env->add_var("PELLORA_NEW", "1"));
  // A name that is already there is reported with false and adds no second entry, as the count
  // below confirms.
  EXPECT_FALSE(env->add_var("PELLORA_NEW", "2"));
  EXPECT_EQ(env->count(), before + 1);
  // Refresh adds and replaces but keeps what disappeared.
  env->Refresh();
  EXPECT_TRUE(env->find_var("PELLORA_NEW", value));
  bool listed = false;
  for (const auto& [name, v] : env->Items()) listed |= name == "A" && v == "b=c";
  EXPECT_TRUE(listed);
  // The resolver outlives this test, so the fixed folders must be taken out again.
  set_known_folder_resolver(nullptr);
}

// With true each call gives the same object, with false a new one. ResolveReferences depends on
// the shared one: it adds names there and expects TPath to find them.
TEST(Environment, ProcessWideObjectIsOne) {
  EXPECT_EQ(get_environment(true), get_environment(true));
  EXPECT_NE(get_environment(false), get_environment(false));
}

// What the reference probe prints for `text`, run with `env` as its whole
// environment.
std::string probe_references(const std::string& text, const std::vector<std::string>& env) {
  // A separate program is needed because its environment must hold only what env lists and no test
  // may have touched its resolver. A failing run returns a text that no expectation equals, so it
  // shows up in the caller's comparison.
  const std::string probe = std::string(PELLORA_TEST_TOOLS_DIR) + "/env_reference_probe";
  const auto run = testing::run_program({probe, text}, env);
  return run.code == 0 ? run.out : "probe failed";
}

TEST(Environment, KnownFolderNamesResolveByDefault) {
  // A program that uses the reference resolution alone knows the names too.
  TempDir dir;
  // TMPDIR is the child's only variable, so the known temp folder can only come from there. The
  // newline is part of what the probe prints.
  EXPECT_EQ(probe_references("%KF_TEMP%/a", {"TMPDIR=" + dir.path()}), dir / "a\n");
  // Null after a replacement restores the known folders.
  set_known_folder_resolver(std::make_shared<TestFolders>());
  set_known_folder_resolver(nullptr);
  EXPECT_EQ(TPath::ResolveEnvVarReferences("%KF_TEMP%/a"), TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP) + "/a");
}

TEST(Environment, ResolveReferences) {
  set_known_folder_resolver(std::make_shared<TestFolders>());
  const auto env = get_environment(true);
  env->add_var("PELLORA_V", "v");
  // The length is given because the plain literal would end at the zero byte. When the value is
  // inserted it is cut there, which is why "%PELLORA_NUL%!" becomes "a!".
  env->add_var("PELLORA_NUL", std::string("a\0b", 3));
  const std::string root_home = home_of("root");
  struct Case {
    std::string in;
    bool kf;
    std::string out;
  };
  // A percent sign that opens no known name stays, and the next one may still open a reference: in
  // "50% of %PELLORA_V%" only the last part is replaced. Inserted values are not tidied, hence the
  // double slash before "kf-temp". With kf false the KF_ names stay, but appdata and "~" are still
  // resolved. An unknown user leaves the text unchanged here, where Expand would raise.
  const Case cases[] = {
      {"50% off", true, "50% off"},
      {"a%PELLORA_V%b", true, "avb"},
      {"%pellora_v%%PELLORA_V%", true, "vv"},
      {"x%NO_SUCH_NAME_HERE%y", true, "x%NO_SUCH_NAME_HERE%y"},
      {"50% of %PELLORA_V%", true, "50% of v"},
      {"a%%b", true, "a%%b"},
      {"a%b", true, "a%b"},
      {"%PELLORA_NUL%!", true, "a!"},
      {"~/.cache/%KF_TEMP%", true, "/root-folder/.cache//kf-temp"},
      {"~/.cache/%KF_TEMP%", false, "/root-folder/.cache/%KF_TEMP%"},
      {"%appdata%/x", false, "/app-data/x"},
      {"~", true, "/root-folder"},
      {"~root/x", true, root_home + "/x"},
      {"~nosuchuser/x", true, "~nosuchuser/x"},
      {"a~/x", true, "a~/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TPath::ResolveEnvVarReferences(c.in, c.kf), c.out) << c.in;
  set_known_folder_resolver(nullptr);
}

TEST(PlatformMarshall, PathLimit) {
  // One slash and 4094 letters make 4095 bytes, the longest path that is still below the limit of
  // 4096.
  const std::string longest = "/" + std::string(4094, 'a');
  TPlatformMarshall m;
  EXPECT_EQ(std::string(m.Build_Path(longest)), longest);
  EXPECT_EQ(m.m_len, 4095);
  try {
    m.Build_Path(longest + "a");
    ADD_FAILURE() << "4096 bytes must be refused";
  } catch (const EPathTooLongException& e) {
    EXPECT_STREQ(e.what(), "Passed path is too long (must be < 4096).");
  }
  EXPECT_EQ(m.Str.size(), 4096u);  // the long text stays
  // The limit counts the bytes after expansion.
  HomeOverride home("/h");
  // "~/" grows to "/h/", one byte more: 3 + 4093 = 4096 is refused although the text passed in had
  // only 4095. With 4092 letters the result is 4095 bytes and fits.
  EXPECT_THROW(TPlatformMarshall::PathCreate("~/" + std::string(4093, 'b')), EPathTooLongException);
  EXPECT_NO_THROW(TPlatformMarshall::PathCreate("~/" + std::string(4092, 'b')));
  EXPECT_EQ(TPlatformMarshall::PathCreate("~/x").Str, "/h/x");
  EXPECT_THROW(TPlatformMarshall::PathCreate("~nosuchuser/x"), EPathException);
}

TEST(PlatformMarshall, Buffers) {
  TPlatformMarshall empty;
  // An object that was never filled gives null pointers, while one built from empty text gives a
  // real pointer to "".
  EXPECT_EQ(empty.AsPChar(), nullptr);
  EXPECT_EQ(empty.GetOffset(0), nullptr);
  const char* p = empty.Build("");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "");

  TPlatformMarshall m;
  // A size of 0 asks for the default buffer: 4096 bytes from Alloc, one more from Allocate. Until
  // text is written the length is unknown, which m_len shows as -1.
  m.Alloc(0);
  EXPECT_EQ(m.Str.size(), 4096u);
  EXPECT_EQ(m.m_len, -1);
  m.Allocate(0);
  EXPECT_EQ(m.Str.size(), 4097u);

  // The buffer comes zero-filled, so the two bytes copied in next need no terminator of their own.
  char* out = m.Allocz(16);
  std::memcpy(out, "\xC3\xA9", 2);  // é, then zeros
  EXPECT_EQ(m.ZTToString(), "\xC3\xA9");
  EXPECT_EQ(m.GetLength(), 2);
  // Lengths count bytes, not characters, so 1 cuts "é" in half.
  EXPECT_EQ(m.AsSubString(1), "\xC3");
  EXPECT_EQ(m.AsSubString(0), "");
  // With -1 the length is taken from the text up to its first zero byte, and Str shrinks from the
  // whole buffer to those 2 bytes.
  EXPECT_EQ(m.adjustsize(-1), 2);
  EXPECT_EQ(m.Str, "\xC3\xA9");
  char copy[4] = {};
  EXPECT_EQ(m.Copy(copy), 2);
  EXPECT_STREQ(copy, "\xC3\xA9");
}

TEST(UTF8Marshall, DerivesTheMissingForm) {
  // U+1F600 lies outside the 16-bit range: it is a surrogate pair in the wide text and four bytes
  // in UTF-8, so the conversion has to join the pair first.
  TUTF8Marshall from_wide = TUTF8Marshall::FromPWideChar(u"h\u00e9\U0001F600");
  EXPECT_TRUE(from_wide.uni_str().empty());
  EXPECT_EQ(from_wide.GetAsString(), u"h\u00e9\U0001F600");
  EXPECT_EQ(from_wide.GetAsUTF8String(), "h\xC3\xA9\xF0\x9F\x98\x80");

  TUTF8Marshall from_bytes = TUTF8Marshall::FromPChar("\xC3\xA9");
  EXPECT_TRUE(from_bytes.utf_str().empty());
  EXPECT_STREQ(from_bytes.GetAsPUTF8Char(), "\xC3\xA9");

  TUTF8Marshall m = TUTF8Marshall::FromUTF8("abc");
  // Setting one form must drop the other, or GetAsUTF8String would still answer "abc".
  m.SetAsUnicodeString(u"xyz");
  EXPECT_TRUE(m.utf_str().empty());
  EXPECT_EQ(m.GetAsUTF8String(), "xyz");
  TUTF8Marshall none;
  EXPECT_EQ(none.GetAsPWideChar(), nullptr);
  EXPECT_EQ(none.GetAsPUTF8Char(), nullptr);
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(TUTF8Marshall::FromUTF8("a\xFF" "b\xE2\x82").GetAsString(), u"a\uFFFDb\uFFFD");
}

}  // namespace
}  // namespace zuv
