/*
 * Checks how folder constants turn into Linux paths, and the joins and file searches built on
 * them. The fixture gives each of its tests an empty home inside a temporary folder, with the XDG
 * variables unset, so each test sets just what it needs. The home lives both in the HOME variable
 * and in the environment snapshot, and the two have to change together. Asking for a user folder
 * may also create it, which several tests rely on. The last test also changes the current folder,
 * which belongs to the whole process.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/files/os_utils.h"
#include "core/files/path_utils.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using enum Tknown_folder;
using testing::TempDir;
using testing::write_file;

// Points HOME and the XDG variables at a temporary folder for one test and
// puts everything back afterwards.
class KnownFolders : public ::testing::Test {
protected:
  void SetUp() override {
    // Clearing comes first, so that XDG settings of whoever runs the tests cannot decide the
    // expected paths.
    environment_.unset_all();
    // The snapshot's home has to be read before use_home replaces it, or TearDown would put the
    // temporary folder back.
    saved_home_ = environment_snapshot().home;
    home_ = tmp_ / "home";
    ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
    use_home(home_);
  }
  // The snapshot is separate from the process environment, so it is restored here, while the
  // variables are left to environment_.
  void TearDown() override { set_snapshot_home(saved_home_); }
  void use_home(const std::string& home) {
    ::setenv("HOME", home.c_str(), 1);
    // Setting the variable alone would leave code that reads the snapshot with the former home.
    set_snapshot_home(home);
  }
  std::string folder(Tknown_folder kf) { return TPath::GetSpecialFolderName(kf); }

  TempDir tmp_;
  std::string home_;
  std::string saved_home_;
  // Declared last and so destroyed first, before tmp_, the folder that its variables may point
  // into.
  testing::TEnvironmentScope environment_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                          "XDG_DATA_DIRS"};
};

TEST(KnownFolderNames, NamesAliasesAndUnknownNames) {
  EXPECT_EQ(TKnownFolderHelper::getAsString(KF_USER_MUSIC), "KF_USER_MUSIC");
  EXPECT_EQ(TKnownFolderHelper::getAsString(KF_COMMON_APPDATA), "KF_COMMON_APPDATA");
  EXPECT_EQ(TKnownFolderHelper::getAsString(KF_LAST_ENUM), "");
  EXPECT_EQ(TKnownFolderHelper::getAsString(static_cast<Tknown_folder>(200)), "");

  struct Case {
    const char* name;
    bool known;
    Tknown_folder kf;
  };
  // Case does not matter, and several names can lead to one folder: programdata and KF_PROGRAMDATA
  // both give KF_COMMON_APPDATA. Nothing is trimmed, so the leading space in " KF_MUSIC" makes it
  // unknown, and the end marker is no name either.
  const Case cases[] = {
      {"kf_public_musics", true, KF_COMMON_MUSICS}, {"KF_USER_MUSIC", true, KF_USER_MUSIC},
      {"Kf_Windows", true, KF_ROOT},                {"programdata", true, KF_COMMON_APPDATA},
      {"KF_PROGRAMDATA", true, KF_COMMON_APPDATA},  {"appdata", true, KF_USER_APPDATA},
      {"nonsense", false, KF_SEARCH_PATH},          {" KF_MUSIC", false, KF_SEARCH_PATH},
      {"", false, KF_SEARCH_PATH},                  {"KF_LAST_ENUM", false, KF_SEARCH_PATH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects KF_FONTS, so any write to kf shows.
    Tknown_folder kf = KF_FONTS;
    EXPECT_EQ(TKnownFolderHelper::is_name(kf, c.name, false), c.known);
    EXPECT_EQ(kf, KF_FONTS);  // not set without do_set
    // An unknown name does not leave kf as it was: it becomes KF_SEARCH_PATH, so a caller who must
    // tell the two apart has to ask is_name first.
    TKnownFolderHelper::setAsString(kf, c.name);
    EXPECT_EQ(kf, c.kf);
  }
  // Every folder's own name leads back to it.
  for (int i = 0; i < static_cast<int>(KF_LAST_ENUM); ++i) {
    const auto kf = static_cast<Tknown_folder>(i);
    Tknown_folder back = KF_LAST_ENUM;
    TKnownFolderHelper::setAsString(back, TKnownFolderHelper::getAsString(kf));
    EXPECT_EQ(back, kf);
  }
}

TEST_F(KnownFolders, FoldersComeFromXdgPlacesAndTheUserFoldersAreCreated) {
  const std::string config = tmp_ / "config";
  const std::string elsewhere = tmp_ / "elsewhere";
  ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
  // The folder list is read from XDG_CONFIG_HOME. $HOME in it stands for the test's home, while
  // the Films folder lies outside that home on purpose, to show that a user folder need not be
  // inside it.
  ASSERT_TRUE(write_file(config + "/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\n"
                         "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                         "XDG_VIDEOS_DIR=\"" + elsewhere + "/Films\"\n"
                         "XDG_DESKTOP_DIR=$HOME/NotQuoted\n"
                         "XDG_PICTURES_DIR=\"relative/Pics\"\n"));
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (tmp_ / "cache/").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", "relative/share:/srv/share/:/usr/share", 1);

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // KF_EXECUTABLE is compared with the folder of the running test program, cut behind its last
  // slash so that the slash stays.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();

  struct Case {
    Tknown_folder kf;
    std::string expected;
  };
  // The first entry of XDG_DATA_DIRS is relative and skipped, so /srv/share/ answers, without its
  // final slash; cache/ loses its slash too. A public folder takes just the last part of the
  // user's own: Films lies elsewhere, yet its public copy is Public/Films. Ringtones and alarms
  // hang below the music folder and so follow it to Tunes.
  const Case cases[] = {
      {KF_USER_ROOT, home_},
      {KF_USER_MUSIC, home_ + "/Tunes"},
      {KF_USER_VIDEOS, elsewhere + "/Films"},
      {KF_USER_DESKTOP, home_ + "/Desktop"},    // a line of another form is ignored
      {KF_USER_PICTURES, home_ + "/Pictures"},  // so is a relative path
      {KF_USER_DOCUMENTS, home_ + "/Documents"},
      {KF_USER_DOWNLOADS, home_ + "/Downloads"},
      {KF_USER_RINGTONES, home_ + "/Tunes/Ringtones"},
      {KF_USER_ALARMS, home_ + "/Tunes/Alarms"},
      {KF_USER_APPDATA, home_ + "/.local/share"},
      {KF_USER_LOCAL_APPDATA, tmp_ / "cache"},
      {KF_COMMON_ROOT, home_ + "/Public"},
      {KF_COMMON_MUSICS, home_ + "/Public/Tunes"},
      {KF_COMMON_VIDEOS, home_ + "/Public/Films"},
      {KF_COMMON_PODCASTS, home_ + "/Public/Tunes/Podcasts"},
      {KF_COMMON_DESKTOP, home_ + "/Public/Desktop"},
      {KF_DCIM, home_ + "/Public/Pictures"},
      {KF_COMMON_APPDATA, "/srv/share"},
      {KF_FONTS, "/usr/share/fonts"},
      {KF_ROOT, "/"},
      {KF_TEMP, environment_snapshot().temp_folder},
      {KF_SEARCH_PATH, environment_snapshot().search_path},
      {KF_CURRENT, cwd},
      {KF_EXECUTABLE, exe.substr(0, exe.rfind('/') + 1)},
      {KF_LAST_ENUM, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TKnownFolderHelper::getAsString(c.kf));
    EXPECT_EQ(folder(c.kf), c.expected);
  }
  // The user's folders exist now, private to the user; folders inside them
  // and the public copies are only named.
  for (const std::string& made : {home_ + "/Tunes", elsewhere + "/Films", home_ + "/.local/share", home_ + "/Public"}) {
    SCOPED_TRACE(made);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits, so the permissions must be exactly 0700, even where the
    // umask would allow more.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(TPath::DirExists(home_ + "/Tunes/Ringtones"));
  EXPECT_FALSE(TPath::DirExists(home_ + "/Public/Tunes"));
}

TEST_F(KnownFolders, VariablesThatAreNotAbsolutePathsCountAsUnset) {
  ::setenv("XDG_DATA_HOME", "data", 1);
  ::setenv("XDG_CACHE_HOME", "", 1);
  EXPECT_EQ(folder(KF_USER_APPDATA), home_ + "/.local/share");
  EXPECT_EQ(folder(KF_USER_LOCAL_APPDATA), home_ + "/.cache");
  ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
  // The variable is read again on each request: the same folder answered with the default a moment
  // ago.
  EXPECT_EQ(folder(KF_USER_APPDATA), tmp_ / "data");
}

TEST_F(KnownFolders, WithoutAHomeTheUserDatabaseAnswersAndIsKept) {
  for (const char* unusable : {"", "~"}) {
    SCOPED_TRACE(unusable);
    use_home(unusable);
    // getpwuid may reuse its storage on the next call, so each pass looks the user up afresh.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(folder(KF_USER_ROOT), pw->pw_dir);
    // The answer is written back to the snapshot, so later readers of the home get the database's
    // folder instead of the unusable text.
    EXPECT_EQ(environment_snapshot().home, pw->pw_dir);
  }
}

TEST_F(KnownFolders, UnusableHomeGivesEmptyUserFolders) {
  // A home that cannot hold folders (a regular file): the folders of the
  // user cannot be made, and nothing is invented.
  const std::string file = tmp_ / "not-a-folder";
  ASSERT_TRUE(write_file(file, "x"));
  use_home(file);
  // Creating anything below a regular file fails, and the failure shows as an empty path. Callers
  // therefore have to test for empty before adding a name, or they would end up at the root.
  for (Tknown_folder kf : {KF_USER_DOCUMENTS, KF_USER_RINGTONES, KF_COMMON_ROOT, KF_COMMON_DOCUMENTS,
                           KF_COMMON_MUSICS, KF_COMMON_RINGTONES, KF_COMMON_DESKTOP})
    EXPECT_EQ(folder(kf), "") << TKnownFolderHelper::getAsString(kf);
  // This one differs: without a public folder it answers the bare relative name DCIM, not an empty
  // text.
  EXPECT_EQ(folder(KF_DCIM), "DCIM");
  EXPECT_EQ(TPath::GetTrashFolder(true), "");
}

TEST_F(KnownFolders, TrashIsTheFreedesktopTrashOfTheUser) {
  ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
  // The path on another volume has no influence here; the trash stays below XDG_DATA_HOME.
  EXPECT_EQ(TPath::GetTrashFolder(true, "/media/stick"), tmp_ / "data/Trash");
  EXPECT_TRUE(TPath::DirExists(tmp_ / "data/Trash"));
  EXPECT_EQ(TPath::GetTrashFolder(false), "");
}

TEST_F(KnownFolders, ReferencesAndTheEnvironmentReachTheKnownFolders) {
  ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", "/srv/share", 1);
  struct Case {
    const char* text;
    bool kf_constants;
    std::string expected;
  };
  // The flag decides who answers first for a name that both sides know: PROGRAMDATA is /srv/share
  // from the known folders and the home from the environment. The known folder names also work in
  // lower case.
  const Case cases[] = {
      {"%KF_USER_MUSIC%/a.mp3", true, home_ + "/Music/a.mp3"},
      {"%kf_public%/x", true, home_ + "/Public/x"},
      {"%PROGRAMDATA%/p", true, "/srv/share/p"},  // the known folder first
      {"%PROGRAMDATA%/p", false, home_ + "/p"},    // the environment's own answer
      {"%appdata%/ZUV", false, tmp_ / "data/ZUV"},
      {"~/x", true, home_ + "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TPath::ResolveEnvVarReferences(c.text, c.kf_constants), c.expected);
  }
  std::string value;
  // The test sets no APPDATA variable, yet the environment object answers with the data folder
  // that XDG_DATA_HOME names.
  ASSERT_TRUE(get_environment(false)->find_var("APPDATA", value));
  EXPECT_EQ(value, tmp_ / "data");
}

TEST_F(KnownFolders, JoinsAndSearchesOverKnownFolders) {
  // Asking for the two folders also creates them, which is why files can be written straight into
  // music below.
  const std::string music = folder(KF_USER_MUSIC);
  const std::string docs = folder(KF_USER_DOCUMENTS);
  ASSERT_TRUE(TPath::ForceDirectories(docs + "/a"));
  ASSERT_TRUE(TPath::ForceDirectories(docs + "/b"));
  for (const std::string& f : {music + "/x", docs + "/a/x", docs + "/b/x", music + "/only-music"})
    ASSERT_TRUE(write_file(f, "x"));

  EXPECT_EQ(TPath::Combine(KF_USER_MUSIC, "x", true), music + "/x");
  // With the last flag set a path must exist, otherwise the answer is empty; without it, as in the
  // next line, the parts are simply joined.
  EXPECT_EQ(TPath::Combine(KF_USER_MUSIC, "missing", true), "");
  EXPECT_EQ(TPath::Combine(KF_USER_MUSIC, "missing"), music + "/missing");
  EXPECT_EQ(TPath::Combine(KF_USER_DOCUMENTS, "a", "x", true), docs + "/a/x");
  // The middle part is a colon-separated list of subfolders tried in turn: none/x is missing, so
  // b/x answers.
  EXPECT_EQ(TPath::Combine(KF_USER_DOCUMENTS, "none:b", "x", true, true), docs + "/b/x");

  // Sets are searched in enumeration order: documents before music.
  const Tknown_folder_set both{KF_USER_MUSIC, KF_USER_DOCUMENTS};
  EXPECT_EQ(TPath::Combine(both, "only-music"), music + "/only-music");
  EXPECT_EQ(TPath::Combine(both, "a"), docs + "/a");
  EXPECT_EQ(TPath::Combine(both, "nope:only-music", true), music + "/only-music");
  EXPECT_EQ(TPath::Combine(both, "b", "x"), docs + "/b/x");
  // The vector holds alternatives, not parts of one path. Documents has neither none nor x
  // directly inside it, so the search goes on to music/x.
  EXPECT_EQ(TPath::Combine(both, std::vector<std::string>{"none", "x"}), music + "/x");
  EXPECT_EQ(TPath::Combine(both, "nothing"), "");

  // Here the order of the list decides, unlike in a set, so music comes first. An empty list of
  // subfolders means the folder itself.
  const std::vector<TKnownFolderWithSubPathes> list = {{KF_USER_MUSIC, {}}, {KF_USER_DOCUMENTS, {"a", "b"}}};
  EXPECT_EQ(TPath::TryCombineAll(list, "x"), (std::vector<std::string>{music + "/x", docs + "/a/x", docs + "/b/x"}));
  // The old text shows that a failed TryCombine clears its result as well, instead of leaving it
  // alone.
  std::string combined = "stale";
  EXPECT_TRUE(TPath::TryCombine(list, "x", combined));
  EXPECT_EQ(combined, music + "/x");
  EXPECT_FALSE(TPath::TryCombine(list, "missing", combined));
  EXPECT_EQ(combined, "");
}

TEST(FileSearches, FindFileAndResolve) {
  TempDir tmp;
  const std::string opt = tmp / "opt";
  const std::string cur = tmp / "cur";
  ASSERT_TRUE(TPath::ForceDirectories(opt));
  ASSERT_TRUE(TPath::ForceDirectories(cur + "/tool-dir"));
  ASSERT_TRUE(write_file(opt + "/tool", "#"));
  // The same name is a regular file in opt and a folder in cur, which separates the two forms of
  // Resolve further down.
  ASSERT_TRUE(write_file(opt + "/tool-dir", "#"));
  ASSERT_TRUE(write_file(cur + "/tool", "#"));

  struct FindCase {
    std::string name;
    bool search_absolute;
    bool found;
    std::string result;
  };
  // With search_absolute, an absolute name that does not exist is looked up by its last part in
  // the folders given, so abs/tool is found as opt/tool. Without the flag, or when nothing is
  // found, the name stays as it was.
  const FindCase finds[] = {
      {tmp / "abs/tool", true, true, opt + "/tool"},
      {tmp / "abs/tool", false, false, tmp / "abs/tool"},
      {opt + "/tool", false, true, opt + "/tool"},
      {"missing", true, false, "missing"},
  };
  for (const FindCase& c : finds) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    EXPECT_EQ(TPath::FindFile(name, {tmp / "none", opt}, c.search_absolute), c.found);
    EXPECT_EQ(name, c.result);
  }

  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The current folder is shared by all tests in the process, so the old one is noted first and
  // restored in the last line.
  ASSERT_EQ(::chdir(cur.c_str()), 0);
  std::string relative = "tool";
  EXPECT_TRUE(TPath::FindFile(relative, {opt}, false));
  EXPECT_EQ(relative, cur + "/tool");

  // A file in the current folder comes before the folders of the list.
  EXPECT_EQ(TPath::Resolve("tool", opt), cur + "/tool");
  EXPECT_EQ(TPath::Resolve("tool", std::vector<std::string>{opt}), cur + "/tool");
  // The folder-list form wants a regular file; the plain list takes what
  // realpath finds.
  EXPECT_EQ(TPath::Resolve("tool-dir", std::vector<std::string>{opt}), opt + "/tool-dir");
  EXPECT_EQ(TPath::Resolve("tool-dir", {std::string_view(opt)}), cur + "/tool-dir");
  // The / binds before the +, so this is the colon-separated list of tmp/none and opt, and neither
  // holds the name.
  EXPECT_EQ(TPath::Resolve("nothing", tmp / "none:" + opt), "");
  // tmp itself holds no tool, so the search folder has to decide. The relative "opt" is meant
  // below the base folder given last.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(TPath::Resolve("tool", "opt", tmp.path()), tmp / "opt/tool");

  // Through the search path of the environment.
  const std::string sh = TPath::Combine(KF_SEARCH_PATH, "sh", true);
  EXPECT_FALSE(sh.empty());
  EXPECT_EQ(TPath::ExtractFileName(sh), "sh");
  EXPECT_EQ(TPath::Combine(KF_SEARCH_PATH, "pellora-no-such-tool", true), "");
  ASSERT_EQ(::chdir(old_cwd), 0);
}

}  // namespace
}  // namespace zuv
