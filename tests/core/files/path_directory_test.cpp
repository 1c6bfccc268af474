// Folder operations: listings, walks with callbacks, sizes, deletion,
// containment, the trash.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "core/files/path_utils_directory.h"
#include "core/platform/trash.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::ETempDirAccess;
using testing::TempDir;
using testing::file_bytes;
using testing::write_file;
using enum EWalkThroughParsingOption;
using enum EWalkThroughRecurseOption;
using enum EWalkThroughBehavior;
using enum ENodeInfo;

bool make_dir(const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }
// A relative target is resolved from the folder that holds the link, not from the working
// directory: "top/a/b/up -> ../.." leads to top.
bool make_link(const std::string& target, const std::string& link) { return ::symlink(target.c_str(), link.c_str()) == 0; }
// Makes the entries below `root`, in order: "name/" a folder, "name -> target"
// a symbolic link to target, "name=bytes" a file.
::testing::AssertionResult make_tree(const std::string& root, std::initializer_list<std::string_view> entries) {
  // Each step makes a single level, so a folder must be listed before its contents.
  for (const std::string_view entry : entries) {
    // An entry that fits none of the three forms leaves this false and is reported like a failed
    // system call.
    bool made = false;
    // The arrow is looked for first, so a link's target may itself contain "=" or end in "/".
    // Since the "/" ending is tested before "=", a file's bytes can't end in "/".
    if (const size_t arrow = entry.find(" -> "); arrow != std::string_view::npos) {
      made = make_link(std::string(entry.substr(arrow + 4)), root + "/" + std::string(entry.substr(0, arrow)));
    } else if (entry.ends_with('/')) {
      made = make_dir(root + "/" + std::string(entry.substr(0, entry.size() - 1)));
    } else if (const size_t eq = entry.find('='); eq != std::string_view::npos) {
      // The split is at the first "=", so the bytes may contain further ones.
      made = write_file(root + "/" + std::string(entry.substr(0, eq)), entry.substr(eq + 1));
    }
    if (!made) return ::testing::AssertionFailure() << "cannot make \"" << entry << "\" in " << root;
  }
  return ::testing::AssertionSuccess();
}
// lstat doesn't follow links, so a dangling link exists, and a check on a link says nothing about
// its target.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The paths of a listing relative to `base`.
std::vector<std::string> relative(const std::vector<std::string>& paths, const std::string& base) {
  std::vector<std::string> out;
  // With base "/t", "/t/sub/c" becomes "sub/c". A path outside base is kept whole, so it shows up
  // in a failed comparison instead of being cut wrongly.
  for (const std::string& p : paths) out.push_back(p.substr(0, base.size() + 1) == base + "/" ? p.substr(base.size() + 1) : p);
  return out;
}
// A folder is read in no fixed order, so most listings are compared as sets. A set also swallows
// duplicates, so a test that cares about repeats has to count separately.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(Directory, GetFiles) {
  TempDir dir;
  ASSERT_TRUE(make_tree(dir.path(), {"a.txt=a", ".b.txt=b", "d.mkv=d", "sub/", "sub/c.txt=c"}));
  // By default neither hidden files nor subfolders are included; the third argument, as used
  // below, turns on the walk into subfolders.
  EXPECT_EQ(as_set(relative(TDirectory::GetFiles(dir.path()), dir.path())), (std::set<std::string>{"a.txt", "d.mkv"}));
  EXPECT_EQ(relative(TDirectory::GetFiles(dir.path(), "*.txt"), dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(as_set(relative(TDirectory::GetFiles(dir.path(), "*.txt", true), dir.path())),
            (std::set<std::string>{"a.txt", "sub/c.txt"}));
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(TDirectory::GetFiles(dir / "missing").empty());
  // The form that takes a predicate is expected to throw, even with a predicate that accepts
  // everything.
  EXPECT_THROW(TDirectory::GetFiles(dir.path(), [](const std::string&, const TPathInformation&) { return true; }),
               EAssertionFailed);
}

// top/file, top/.hfile, top/sub/inner, top/.hsub/hinner, top/lfile → file,
// top/ldir → sub, top/.hldir → sub
class ListingFixture : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so a test may add to the tree without affecting
  // the others. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(make_tree(dir_.path(), {"file=1", ".hfile=1", "sub/", "sub/inner=1", ".hsub/", ".hsub/hinner=1",
                                        "lfile -> file", "ldir -> sub", ".hldir -> sub"}));
  }
  TempDir dir_;
};

// What is listed and what is walked are independent: with include_normal for files and
// recurse_dir, "sub/inner" is listed while "sub" itself isn't.
TEST_F(ListingFixture, OptionsDecideWhatIsListedAndWalked) {
  struct Case {
    EWalkThroughParsingOptions dir_opt, file_opt;
    EWalkThroughRecurseOptions recurse;
    std::set<std::string> listed;
  };
  // A hidden link to a folder is listed only with both include_symlink and include_hidden; either
  // one alone leaves ".hldir" out. Walking differs: recurse_symlinks_unsafe enters ".hldir"
  // without recurse_hidden, and inner is then listed once under each link.
  const Case cases[] = {
      {{}, {include_normal}, {}, {"file"}},
      {{}, {include_hidden}, {}, {".hfile"}},
      {{}, {include_symlink}, {}, {"lfile"}},
      {{include_normal}, {}, {}, {"sub"}},
      {{include_hidden}, {}, {}, {".hsub"}},
      {{include_symlink}, {}, {}, {"ldir"}},
      {{include_symlink, include_hidden}, {}, {}, {"ldir", ".hldir", ".hsub"}},
      {{}, {include_normal}, {recurse_dir}, {"file", "sub/inner"}},
      {{}, {include_normal}, {recurse_hidden}, {"file", ".hsub/hinner"}},
      {{}, {include_normal}, {recurse_symlinks_unsafe}, {"file", "ldir/inner", ".hldir/inner"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_set(relative(TDirectory::Walkthrough(dir_.path(), "*", c.dir_opt, c.file_opt, c.recurse), dir_.path())),
              c.listed)
        << c.dir_opt.bits << " " << c.file_opt.bits << " " << c.recurse.bits;
  }
}

TEST_F(ListingFixture, FoldersComeBeforeTheirContents) {
  ASSERT_TRUE(make_tree(dir_.path(), {"sub/deeper/", "sub/deeper/x=1"}));
  const auto listed = relative(
      TDirectory::Walkthrough(dir_.path(), "", {include_normal}, {include_normal}, {recurse_dir}), dir_.path());
  // An absent name would give the position past the end, which could satisfy a "less than" by
  // accident. The set comparison below therefore comes first and ends the test if a name is
  // missing.
  auto pos = [&](const std::string& s) { return std::find(listed.begin(), listed.end(), s) - listed.begin(); };
  ASSERT_EQ(as_set(listed), (std::set<std::string>{"file", "sub", "sub/inner", "sub/deeper", "sub/deeper/x"}));
  EXPECT_LT(pos("sub"), pos("sub/inner"));
  EXPECT_LT(pos("sub"), pos("sub/deeper"));
  EXPECT_LT(pos("sub/deeper"), pos("sub/deeper/x"));
}

TEST(Directory, LoopingLinksAreWalkedOnce) {
  // top/a/b/f, top/a/b/up → the top, top/c → a, top/.h → a/b; a walk that
  // follows links reaches a and b by several roads.
  TempDir dir;
  const std::string top = dir / "top";
  // The top is also given through a link of its own and with a trailing "/".
  ASSERT_TRUE(make_tree(dir.path(), {"top/", "top/a/", "top/a/b/", "top/a/b/f=12345", "top/a/b/up -> ../..",
                                     "top/c -> a", "top/.h -> a/b", "via -> top"}));

  // With the safe option links are followed, but a folder already walked by another road is not
  // entered again. Without that rule, "up" would lead back to the top over and over.
  const EWalkThroughRecurseOptions safe{recurse_dir, recurse_hidden, recurse_symlinks_safe};
  for (const std::string& start : {top, dir / "via/"}) {
    const auto files = TDirectory::Walkthrough(start, "*", {}, {include_normal}, safe);
    // f can be reached through a/b, c/b and .h, yet must appear once.
    ASSERT_EQ(files.size(), 1u) << start;
    // Which road is taken first depends on the order in which the folder is read, so only the
    // file's name can be checked, not its path.
    EXPECT_EQ(files[0].substr(files[0].size() - 2), "/f");
    // The link back to the top is listed, never walked.
    const auto links = relative(TDirectory::Walkthrough(start, "*", {include_symlink, include_hidden}, {}, safe), start);
    // Only the ending is compared, because a start given as "via/" may leave the paths whole:
    // relative() looks for the base followed by one more "/".
    EXPECT_EQ(std::count_if(links.begin(), links.end(),
                            [](const std::string& s) { return s.size() >= 3 && s.substr(s.size() - 3) == "/up"; }),
              1)
        << start;

    // f holds five bytes; counting it by each road would give a multiple of that.
    const TFileOpResult size = TDirectory::Size(start, "*", {include_normal}, safe);
    EXPECT_EQ(size.files_processed, 1) << start;
    EXPECT_EQ(size.size_processed, 5) << start;
    // Of the roads to a, b and the top (a, c, .h, up), three lead to folders
    // already walked.
    EXPECT_EQ(size.links_skipped + size.directories_skipped, 3) << start;
  }
}

TEST(Directory, CallbackWalk) {
  TempDir dir;
  ASSERT_TRUE(make_tree(dir.path(), {"a=1", "sub/", "sub/b=1", "ldir -> sub"}));

  // Without pre_proc: every entry counts, real folders are walked; post_proc
  // comes after a folder's contents.
  std::vector<std::string> post;
  // Each call is noted as "depth:path", the depth being 0 for entries directly in the start
  // folder.
  const TWalkThroughCb record = [&](const std::string& folder, int32_t depth, TPathInformation& e,
                                    EWalkThroughResponse&) {
    post.push_back(std::to_string(depth) + ":" + relative({folder + "/" + e.Name}, dir.path())[0]);
  };
  // The four are a, sub, sub/b and ldir. No attributes are asked for here, and ldir is reported
  // but not entered, so b comes up once.
  EXPECT_EQ(TDirectory::Walkthrough(nullptr, record, dir.path(), "*", {}), 4);
  EXPECT_EQ(as_set(post), (std::set<std::string>{"0:a", "0:sub", "1:sub/b", "0:ldir"}));
  // The comparison is of positions in the record: the content of sub has to be noted before sub
  // itself. Code that removes folders in post_proc can rely on this order.
  EXPECT_LT(std::find(post.begin(), post.end(), "1:sub/b"), std::find(post.begin(), post.end(), "0:sub"));

  // A pre_proc decides; with the attributes asked for, a link to a folder is
  // a folder and is walked when used.
  std::multiset<std::string> seen;
  const TWalkThroughCb pre = [&](const std::string& folder, int32_t, TPathInformation& e, EWalkThroughResponse& r) {
    seen.insert(relative({folder + "/" + e.Name}, dir.path())[0]);
    // An empty response leaves the entry uncounted and, for a folder, unwalked. So sub is seen but
    // "sub/b" isn't, and the count is 3: a, ldir and ldir/b.
    r = e.Name == "sub" ? EWalkThroughResponse{} : EWalkThroughResponse{use_entry};
  };
  EXPECT_EQ(TDirectory::Walkthrough(pre, nullptr, dir.path(), "*", ENodeInfos{ninf_attribs}), 3);
  EXPECT_EQ(seen, (std::multiset<std::string>{"a", "sub", "ldir", "ldir/b"}));

  // break_parsing stops every level; signal_failure gives -1.
  int calls = 0;
  // The response replaces the whole set, so without use_entry the entry that stops the walk isn't
  // counted either and the total stays 0.
  const TWalkThroughCb stop = [&](const std::string&, int32_t, TPathInformation&, EWalkThroughResponse& r) {
    ++calls;
    r = {break_parsing};
  };
  EXPECT_EQ(TDirectory::Walkthrough(stop, nullptr, dir.path(), "*", {}), 0);
  EXPECT_EQ(calls, 1);
  // use_entry is given too, to show that a failure overrides the count of entries used.
  const TWalkThroughCb fail = [&](const std::string&, int32_t, TPathInformation&, EWalkThroughResponse& r) {
    r = {use_entry, signal_failure};
  };
  EXPECT_EQ(TDirectory::Walkthrough(fail, nullptr, dir.path(), "*", {}), -1);
}

TEST(Directory, Size) {
  TempDir dir;
  ASSERT_TRUE(make_tree(dir.path(),
                        {"a=123", ".h=1234", "sub/", "sub/b=12345", ".hsub/", ".hsub/c=1", "la -> a", "ls -> sub"}));

  struct Case {
    EWalkThroughParsingOptions file_opt;
    EWalkThroughRecurseOptions recurse;
    TFileOpResult expected;
  };
  // The arguments come in pairs of processed and skipped: files, bytes, folders, links.
  auto result = [](int fp, int fs, int64_t sp, int64_t ss, int dp, int ds, int lp, int ls) {
    TFileOpResult r;
    r.files_processed = fp;
    r.files_skipped = fs;
    r.size_processed = sp;
    r.size_skipped = ss;
    r.directories_processed = dp;
    r.directories_skipped = ds;
    r.links_processed = lp;
    r.links_skipped = ls;
    return r;
  };
  // Unlike in the listings, include_normal also counts the hidden file .h. A link to a file adds
  // the size of its target, 3 for la. In the fourth row b is counted through sub and again through
  // ls, so the files give 3 + 4 + 5 + 5 = 17 bytes, while la's 3 are skipped.
  const Case cases[] = {
      // Top files a and .h only; sub and .hsub not walked, la (3 bytes) not counted, ls not followed.
      {{include_normal}, {}, result(2, 0, 7, 3, 0, 2, 0, 2)},
      {{include_normal, include_symlink}, {recurse_dir}, result(3, 0, 15, 0, 1, 1, 1, 1)},
      {{include_normal}, {recurse_dir, recurse_hidden}, result(4, 0, 13, 3, 2, 0, 0, 2)},
      {{include_normal}, {recurse_dir, recurse_symlinks_unsafe}, result(4, 0, 17, 3, 2, 1, 1, 1)},
      {{}, {recurse_dir}, result(0, 3, 0, 15, 1, 1, 0, 2)},
  };
  for (const Case& c : cases) {
    // The links and folders that the options leave out are counted as skipped, so each result also
    // shows what was passed over.
    const TFileOpResult r = TDirectory::Size(dir.path(), "*", c.file_opt, c.recurse);
    EXPECT_EQ(r, c.expected) << c.file_opt.bits << " " << c.recurse.bits << ": " << r.files_processed << " "
                             << r.files_skipped << " " << r.size_processed << " " << r.size_skipped << " "
                             << r.directories_processed << " " << r.directories_skipped << " " << r.links_processed
                             << " " << r.links_skipped;
  }
}

TEST(Directory, DelTreeRemovesLinksNotTheirTargets) {
  TempDir dir;
  const std::string tree = dir / "tree", outside = dir / "outside";
  ASSERT_TRUE(make_tree(dir.path(), {"tree/", "outside/", "outside/keep.mkv=data", "tree/a.mkv=12", "tree/sub/",
                                     "tree/sub/b=123", "tree/sub/out -> " + outside,
                                     "tree/file_link -> " + outside + "/keep.mkv"}));

  // The second argument asks for files to be deleted too, and the last one leaves the parent
  // folders alone. The 5 bytes are a.mkv with 2 and b with 3; the links add nothing, and the two
  // folders are sub and the tree itself.
  const TFileOpResult r = TDirectory::Delete(tree, true, true, false);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.files_processed, 2);
  EXPECT_EQ(r.size_processed, 5);
  EXPECT_EQ(r.links_processed, 2);
  EXPECT_EQ(r.directories_processed, 2);
  EXPECT_FALSE(exists(tree));
  // The file outside was reachable through both links, so its survival shows that neither was
  // followed.
  EXPECT_EQ(file_bytes(outside + "/keep.mkv"), "data");

  // A link given as the path is removed itself.
  ASSERT_TRUE(make_link(outside, dir / "link"));
  EXPECT_TRUE(TDirectory::DelTree(dir / "link"));
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_EQ(file_bytes(outside + "/keep.mkv"), "data");
}

TEST(Directory, DeleteFailures) {
  TempDir dir;
  // A missing path and a file are no folders.
  for (const std::string& p : {dir / "missing", dir / "file"}) {
    // The file is made only when its turn comes; until then neither path exists.
    if (p == dir / "file") {
      ASSERT_TRUE(write_file(p, "x"));
    }
    const TFileOpResult r = TDirectory::Delete(p, true, true, false);
    // The whole result is compared, so apart from the error code no counter may have moved.
    TFileOpResult expected;
    expected.error_code = ENOTDIR;
    EXPECT_EQ(r, expected) << p;
  }
  std::string text;
  EXPECT_FALSE(TDirectory::DelTree(dir / "missing", text));
  // The text is the system's message for ENOTDIR, given for a missing path as well.
  EXPECT_EQ(text, "Not a directory");

  // Without force_delete only empty folders go; the folder itself stays.
  ASSERT_TRUE(make_tree(dir.path(), {"f/", "f/keep=x", "f/empty/", "f/full/", "f/full/keep=x"}));
  // Only "empty" can go. "full" and f itself still hold files and count as skipped, and the files
  // aren't counted at all, not even as skipped.
  const TFileOpResult r = TDirectory::Delete(dir / "f", false, true, false);
  EXPECT_EQ(r.directories_processed, 1);
  EXPECT_EQ(r.directories_skipped, 2);
  EXPECT_EQ(r.files_processed + r.files_skipped, 0);
  EXPECT_EQ(r.error_code, ENOTEMPTY);
  EXPECT_FALSE(exists(dir / "f/empty"));
  EXPECT_TRUE(exists(dir / "f/keep"));
  EXPECT_TRUE(exists(dir / "f/full/keep"));
}

TEST(Directory, DeleteCleansEmptyParents) {
  TempDir dir;
  ASSERT_TRUE(make_tree(dir.path(), {"a/", "a/other=x", "a/b/", "a/b/c/", "a/b/c/d/"}));
  // With the last argument true, the parents are removed upwards for as long as they are empty.
  // The climb ends at the first folder that still holds something, here a with its file "other".
  const TFileOpResult r = TDirectory::Delete(dir / "a/b/c/d", true, true, true);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.directories_processed, 3);  // d, c, b; a holds a file
  EXPECT_FALSE(exists(dir / "a/b"));
  EXPECT_TRUE(exists(dir / "a/other"));
}

TEST(Directory, DeleteWithCallback) {
  TempDir dir;
  const std::string tree = dir / "tree", outside = dir / "outside";
  ASSERT_TRUE(make_tree(dir.path(), {"tree/", "outside/", "outside/keep.mkv=data", "tree/a.mkv=12", "tree/a.log=123",
                                     "tree/sub/", "tree/sub/b.mkv=1234", "tree/out -> " + outside}));

  // Keep the logs: the tree stays with them.
  std::vector<std::string> asked;
  // The response arrives already set to delete, so a callback that leaves it alone agrees to the
  // deletion. Clearing it keeps the entry.
  const TWalkThroughCb keep_logs = [&](const std::string&, int32_t depth, TPathInformation& e,
                                       EWalkThroughResponse& r) {
    asked.push_back(std::to_string(depth) + ":" + e.Path.substr(dir.path().size() + 1));
    // The length is tested first because size() - 4 would wrap around for a shorter path.
    if (e.Path.size() > 4 && e.Path.substr(e.Path.size() - 4) == ".log") r = {};
  };
  TFileOpResult r = TDirectory::Delete(tree, keep_logs);
  // The tree and its direct entries are both asked about at depth 0, so the depth alone doesn't
  // tell them apart. The link is asked about once and nothing behind it.
  EXPECT_EQ(as_set(asked), (std::set<std::string>{"0:tree", "0:tree/a.mkv", "0:tree/a.log", "0:tree/sub",
                                                  "1:tree/sub/b.mkv", "0:tree/out"}));
  // Only the first question has a fixed place; the later ones follow the order in which the folder
  // is read.
  EXPECT_EQ(asked.front(), "0:tree");
  EXPECT_EQ(r.files_processed, 2);
  // a.mkv has 2 bytes and b.mkv 4; the kept log's 3 aren't included.
  EXPECT_EQ(r.size_processed, 6);
  EXPECT_EQ(r.links_processed, 1);
  EXPECT_EQ(r.directories_processed, 1);
  EXPECT_EQ(r.directories_skipped, 1);  // the tree itself still holds the log
  EXPECT_EQ(testing::folder_names(tree), std::vector<std::string>{"a.log"});
  EXPECT_EQ(file_bytes(outside + "/keep.mkv"), "data");

  // A link to a folder given as the path: the link goes, the target stays.
  ASSERT_TRUE(make_link(outside, dir / "link"));
  const TWalkThroughCb all = [](const std::string&, int32_t, TPathInformation&, EWalkThroughResponse&) {};
  r = TDirectory::Delete(dir / "link", all);
  EXPECT_EQ(r.links_processed, 1);
  EXPECT_EQ(r.files_processed, 0);
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_EQ(file_bytes(outside + "/keep.mkv"), "data");

  // break_parsing stops before anything more is deleted.
  const TWalkThroughCb stop = [](const std::string&, int32_t depth, TPathInformation&, EWalkThroughResponse& r) {
    // The tree and its direct entries are accepted and the stop comes at s2/x, one level down. The
    // log left from above may be gone by then or not, depending on the reading order, so only x is
    // checked.
    if (depth == 0) return;
    r = {break_parsing};
  };
  // The tree still exists at this point because the kept log prevented its removal.
  ASSERT_TRUE(make_dir(tree + "/s2"));
  ASSERT_TRUE(write_file(tree + "/s2/x", "1"));
  r = TDirectory::Delete(tree, stop);
  EXPECT_TRUE(exists(tree + "/s2/x"));

  TFileOpResult missing = TDirectory::Delete(dir / "missing", all);
  // This form tells a missing path, ENOENT, from a file, ENOTDIR, whereas the form without a
  // callback gives ENOTDIR for both.
  EXPECT_EQ(missing.error_code, ENOENT);
  EXPECT_EQ(TDirectory::Delete(outside + "/keep.mkv", all).error_code, ENOTDIR);
}

TEST(Directory, DeleteUnprivilegedReportsWhatStayed) {
  // The deletion runs as another user when the test is started by root, so the temporary folder
  // has to be open to everybody.
  TempDir dir(ETempDirAccess::everybody);
  const std::string tree = dir / "tree";
  ASSERT_TRUE(make_dir(tree));
  ASSERT_TRUE(make_dir(tree + "/locked"));
  ASSERT_TRUE(write_file(tree + "/locked/f", "x"));
  ASSERT_TRUE(write_file(tree + "/free", "x"));
  // Removing an entry needs write permission on the folder that holds it. Root therefore hands the
  // tree to the unprivileged user but keeps "locked".
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(tree.c_str(), testing::kNobody, testing::kNobody), 0);
    ASSERT_EQ(::chown((tree + "/free").c_str(), testing::kNobody, testing::kNobody), 0);
  }
  // Mode 0555 takes away write permission on the folder, so f can't be removed even if the test's
  // own user owns it all.
  ASSERT_EQ(::chmod((tree + "/locked").c_str(), 0555), 0);
  const int rc = testing::run_unprivileged([&] {
    const TFileOpResult r = TDirectory::Delete(tree, true, true, false);
    if (r.success()) return 1;
    // The file in the locked folder stays (and so do both folders).
    if (r.files_processed != 1 || r.files_skipped != 1 || r.directories_skipped != 2) return 2;
    std::string text;
    // The text reported is that of the folder left non-empty, not of the refused removal of f.
    return !TDirectory::DelTree(tree, text) && text == "Directory not empty" ? 0 : 3;
  });
  ::chmod((tree + "/locked").c_str(), 0755);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(exists(tree + "/locked/f"));
  // The child shares the file system with the test, so its deletions can be checked from here.
  EXPECT_FALSE(exists(tree + "/free"));
}

TEST(Directory, IsEmpty) {
  TempDir dir;
  EXPECT_TRUE(TDirectory::IsEmpty(dir.path()));
  // A missing folder counts as empty, so true doesn't mean that the folder exists.
  EXPECT_TRUE(TDirectory::IsEmpty(dir / "missing"));
  // A hidden file of zero bytes is enough to make a folder non-empty.
  ASSERT_TRUE(write_file(dir / ".hidden", ""));
  EXPECT_FALSE(TDirectory::IsEmpty(dir.path()));
}

TEST(Directory, Contains) {
  TempDir dir;
  ASSERT_TRUE(make_dir(dir / "videos"));
  ASSERT_TRUE(make_link(dir / "videos", dir / "alias"));
  struct Case {
    std::string dir, path;
    bool contains;
  };
  // Whole names are compared, so "/a/b" doesn't contain "/a/bc", and a folder contains itself. The
  // paths needn't exist, but where a link does, it is resolved: alias leads to videos and so
  // contains "videos/x.mkv".
  const Case cases[] = {
      {"/a/b", "/a/b/c", true},
      {"/a/b", "/a/b", true},
      {"/a/b/", "/a/b/c/d", true},
      {"/a/b", "/a/bc", false},
      {"/a/b", "/x/a/b/c", false},
      {"/a/b/c", "/a/b", false},
      {"/", "/a", true},
      {"/a/./b", "/a/b/c", true},
      {dir / "alias", dir / "videos/x.mkv", true},
      {dir / "alias", dir / "videos2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TDirectory::Contains(c.dir, c.path), c.contains) << c.dir << " / " << c.path;
}

// The trash of the user, in a temporary data folder.
class TrashFixture : public ::testing::Test {
protected:
  // The "share" folder isn't created here, so recycling has to make it and the trash folders below
  // it.
  void SetUp() override { ::setenv("XDG_DATA_HOME", (data_ / "share").c_str(), 1); }
  std::string trash() const { return data_ / "share/Trash"; }

  TempDir data_;
  // The members are built before SetUp runs, so this object exists before the variable is changed.
  // Being declared last, it is also destroyed before data_.
  testing::TEnvironmentScope environment_{"XDG_DATA_HOME"};
};

TEST_F(TrashFixture, RecycleMovesIntoTheTrash) {
  TempDir dir;
  // The space and the percent sign tell the two spellings apart: the file keeps its plain name in
  // the trash, while the info file's Path line has them escaped as %20 and %25.
  ASSERT_TRUE(write_file(dir / "my clip%.mkv", "data"));
  ASSERT_TRUE(TDirectory::Recycle(dir / "my clip%.mkv"));
  EXPECT_FALSE(exists(dir / "my clip%.mkv"));
  EXPECT_EQ(file_bytes(trash() + "/files/my clip%.mkv"), "data");
  const std::string info = file_bytes(trash() + "/info/my clip%.mkv.trashinfo");
  // The comparison stops before the deletion date, which changes with every run.
  EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
            "[Trash Info]\nPath=" + dir.path() + "/my%20clip%25.mkv\n");
  EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;

  // A second entry of the same name gets a free name; folders go as a whole.
  ASSERT_TRUE(make_dir(dir / "my clip%.mkv"));
  ASSERT_TRUE(write_file(dir / "my clip%.mkv/inner", "x"));
  ASSERT_TRUE(write_file(dir / "other", "x"));
  // The result counts the entries that were moved, and a missing one doesn't stop those after it.
  EXPECT_EQ(TDirectory::Recycle(std::vector<std::string>{dir / "my clip%.mkv", dir / "missing", dir / "other"}), 2);
  // The number goes after the whole name, extension included, and the info file has to carry the
  // same name for the two to belong together.
  EXPECT_EQ(file_bytes(trash() + "/files/my clip%.mkv.2/inner"), "x");
  EXPECT_TRUE(exists(trash() + "/info/my clip%.mkv.2.trashinfo"));
  EXPECT_TRUE(exists(trash() + "/files/other"));
  EXPECT_FALSE(exists(trash() + "/info/missing.trashinfo"));
  EXPECT_FALSE(TDirectory::Recycle(""));
}

TEST_F(TrashFixture, OtherFileSystemsUseTheirOwnTrash) {
  // A tmpfs of a private mount namespace stands for another volume.
  TempDir dir;
  const std::string volume = dir / "volume";
  ASSERT_TRUE(make_dir(volume));
  // The mounts are made in a child process, so they end with it and the test process keeps its own
  // view. The lambda's codes 1 to 5 name the step that failed.
  const int rc = testing::run_in_child([&] {
    // The order matters: first the child gets its own mount namespace, then its mounts are made
    // private so that nothing spreads back, and only then is the tmpfs mounted.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
      return 77;
    // The file lies in a subfolder so that the path in the info file has a folder part to check.
    if (!make_dir(volume + "/clips") || !write_file(volume + "/clips/a.mkv", "data")) return 1;
    if (!TDirectory::Recycle(volume + "/clips/a.mkv")) return 2;
    // A rename can't cross file systems, so the volume has a trash at its own top, named after the
    // user's number.
    const std::string own = volume + "/.Trash-" + std::to_string(::geteuid());
    if (file_bytes(own + "/files/a.mkv") != "data") return 3;
    const std::string info = file_bytes(own + "/info/a.mkv.trashinfo");
    // The path is written relative to the top of the volume, which keeps it valid when the volume
    // is mounted elsewhere.
    if (info.find("\nPath=clips/a.mkv\n") == std::string::npos) return 4;
    if (exists(trash() + "/files/a.mkv")) return 5;
    return 0;
  });
  // 77 is returned only when the mounts can't be set up, so missing rights skip the test instead
  // of failing it.
  if (rc == 77) GTEST_SKIP() << "no private mount namespace with a tmpfs for this user";
  EXPECT_EQ(rc, 0);
}

TEST(Trash, InfoText) {
  // The time is 365 days after the epoch, 1971-01-01 00:00 UTC. West of Greenwich that is still
  // 1970 in local time, which is why the pattern below accepts both years.
  const std::string text = platform::trash_info_text("/home/u/a b/é#.mkv", 86400 * 365);
  // Escaping works on the UTF-8 bytes, so "é" becomes two escapes, %C3%A9, while "/" stays as it
  // is.
  const std::string head = "[Trash Info]\nPath=/home/u/a%20b/%C3%A9%23.mkv\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The local time of the deletion, to the second.
  EXPECT_TRUE(std::regex_match(text.substr(head.size()),
                               std::regex("DeletionDate=197[01]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:00\n")))
      << text;
}

TEST(Directory, CreateSymlink) {
  TempDir dir;
  ASSERT_TRUE(make_dir(dir / "target"));
  // The new link comes first and its target second, the reverse of make_link above.
  EXPECT_TRUE(TDirectory::CreateSymlink(dir / "link", dir / "target"));
  EXPECT_TRUE(TDirectory::Contains(dir / "link", dir / "target/x"));
  // The result is an error number, 0 meaning success. A link to a folder isn't a folder for this
  // call, so it is refused and the target remains for the next line to remove.
  EXPECT_EQ(TDirectory::internal_DeleteDir(dir / "link"), ENOTDIR);
  EXPECT_EQ(TDirectory::internal_DeleteDir(dir / "target"), 0);
}

}  // namespace
}  // namespace zuv
