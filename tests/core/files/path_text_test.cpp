// Text operations of TPath.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/files/path_utils.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::TempDir;

// "~" marks an absolute path only at the front: "~/x" is absolute, "x/~" is relative. The empty
// path counts as relative. The root of "~/x" is "/", although the text does not start with it.
TEST(PathText, TypesRootsAndDelimiters) {
  EXPECT_TRUE(TPath::IsPathAbsolute("/x"));
  EXPECT_TRUE(TPath::IsPathAbsolute("~/x"));
  EXPECT_TRUE(TPath::IsPathRelative(""));
  EXPECT_TRUE(TPath::IsPathRelative("x/~"));
  EXPECT_EQ(TPath::ExtractRoot("~/x"), "/");
  EXPECT_EQ(TPath::ExtractRoot("x"), "");
  EXPECT_EQ(TPath::IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(TPath::IncludeTrailingPathDelimiter("a/"), "a/");
  // Every trailing delimiter goes, so "a///" becomes "a" and the root "/" becomes empty. Adding
  // the delimiter to "" gives "/" again, so the root survives a round trip.
  EXPECT_EQ(TPath::ExcludeTrailingPathDelimiter("/"), "");
  EXPECT_EQ(TPath::ExcludeTrailingPathDelimiter("a///"), "a");
  EXPECT_TRUE(TPath::contain_wildcard("a/*.mkv"));
  EXPECT_FALSE(TPath::contain_wildcard("a/b.mkv"));
  // The elements of '~/x' joined again with the type of the path.
  std::vector<std::string> elements;
  // One call fills the list and returns the type. The type has to be kept, because the elements
  // alone no longer tell whether a delimiter stood in front. "~" comes back as an ordinary element
  // and is not expanded.
  const TPathType type = TPath::SplitDirectories("~/x", elements);
  EXPECT_EQ(TPath::CombineDirectories(elements, type), "/~/x");
  EXPECT_EQ(TPath::CombineDirectories({}, TPathType::pptAbsolute), "");
  EXPECT_EQ(TPath::CombineDirectories({"a", "b"}, TPathType::pptRelative), "a/b");
  // A type other than the two used above gives an empty text, even though there is an element to
  // join.
  EXPECT_EQ(TPath::CombineDirectories({"a"}, static_cast<TPathType>(7)), "");
}

TEST(PathText, RemoveDirReferencesTrimNamesAndDepth) {
  struct Case {
    const char* in;
    const char* out;
  };
  // ".." removes the name before it only where one exists and more text follows: "../a" and
  // "a/b/.." stay as they are. Above the root it is dropped, so "/x/../../y" ends as "/y". Names
  // that merely begin with dots, such as "..b", are no references.
  const Case refs[] = {
      {"a//b/./c", "a/b/c"},
      {"a/b/../c", "a/c"},
      {"/m/work/../log/x.log", "/m/log/x.log"},
      {"../a", "../a"},
      {"./a", "./a"},
      {"a/b/..", "a/b/.."},
      {"a/b/", "a/b/"},
      {"../../a", "../../a"},
      {"/x/../../y", "/y"},
      {"a/.hidden/..b", "a/.hidden/..b"},
  };
  for (const Case& c : refs) EXPECT_EQ(TPath::RemoveDirReferences(c.in), c.out) << c.in;
  // The length 9 carries the NUL into the string; without it the constructor would stop there. The
  // text ends at the NUL, so the ".." behind it does not remove "b".
  EXPECT_EQ(TPath::RemoveDirReferences(std::string("a/b\0/../c", 9)), "a/b");

  // Blanks around the delimiters and at the end go, but the one before the first name stays.
  EXPECT_EQ(TPath::TrimNames(" a / b /c "), " a/b/c");
  EXPECT_EQ(TPath::TrimNames("a // b"), "a/b");

  // The depth counts names after references are resolved: "/a/b/../c" leaves "a" and "c", so 2. In
  // "../x" the step up cancels the name, which gives 0, and a trailing delimiter adds nothing.
  const std::pair<const char*, int> depths[] = {
      {"/a/b/../c", 2}, {"a/./b", 2}, {"../x", 0}, {"", 0}, {"a/.", 1}, {"/a/b/", 2}};
  for (const auto& [path, depth] : depths) EXPECT_EQ(TPath::GetPathDepht(path), depth) << path;
}

TEST(PathText, Combine) {
  struct Case {
    const char* p1;
    const char* p2;
    const char* out;
  };
  // An absolute second part replaces the first, and "~/x" counts as absolute here too. An empty
  // part adds no delimiter, so "a" with "" stays "a".
  const Case cases[] = {
      {"/usr", "/bin", "/bin"}, {"a/", "b", "a/b"}, {"", "b", "b"},
      {"a", "", "a"},           {"a", "~/x", "~/x"}, {"/a", "b/c", "/a/b/c"},
  };
  for (const Case& c : cases) EXPECT_EQ(TPath::Combine(c.p1, c.p2), c.out) << c.p1 << " + " << c.p2;

  EXPECT_EQ(TPath::Combine("", "", "f"), "f");
  // An empty file name still gets the delimiter in front of it, so the result ends in "/".
  EXPECT_EQ(TPath::Combine("a", "b", ""), "a/b/");
  EXPECT_EQ(TPath::Combine("a/", "b/", "f"), "a/b/f");
  EXPECT_EQ(TPath::Combine("a", "/b", "/f"), "/b//f");  // the name is appended as it is
}

TEST(PathText, CombineSearchListsAndVerification) {
  TempDir dir;
  // Only "y" and "y/f" are created, so "x", "z" and "g" below are names that fail the test for
  // existence.
  ASSERT_EQ(::mkdir((dir / "y").c_str(), 0755), 0);
  ASSERT_TRUE(testing::write_file(dir / "y/f", "1"));
  // The candidates are tried in order; the first existing one wins.
  EXPECT_EQ(TPath::Combine(dir.path(), " x : y ", true, true), dir / "y");
  // When no candidate exists the result is empty, not the last path tried.
  EXPECT_EQ(TPath::Combine(dir.path(), "x:z", true, true), "");
  // Without the list, the whole text is one name.
  EXPECT_EQ(TPath::Combine(dir.path(), " x : y ", false, false), dir / " x : y ");
  // A ":" in front does not start a list.
  EXPECT_EQ(TPath::Combine("/a", ":b", false, true), "/a/:b");
  // Each candidate is tested together with the file name: "x/f" is missing, "y/f" exists and is
  // returned whole.
  EXPECT_EQ(TPath::Combine(dir.path(), "x:y", "f", true, true), dir / "y/f");
  EXPECT_EQ(TPath::Combine(dir.path(), "y", "g", true, false), "");  // not a file

  // The preset text proves that the output is written only on success. "y" exists, but TryCombine
  // accepts files only.
  std::string combined = "untouched";
  EXPECT_FALSE(TPath::TryCombine(dir.path(), "y", combined));  // a folder
  EXPECT_EQ(combined, "untouched");
  EXPECT_TRUE(TPath::TryCombine(dir / "y", "f", combined));
  EXPECT_EQ(combined, dir / "y/f");
}

TEST(PathText, SplitAndExtract) {
  std::string dir = "keep", name = "keep", ext = "keep";
  EXPECT_EQ(TPath::Split("", dir, name, true), TPathType::pptRelative);
  EXPECT_EQ(dir + name, "keepkeep");  // an empty path leaves the outputs

  struct Case {
    const char* path;
    bool include_separator;
    bool last_dot;
    const char* dir;
    const char* stem;
    const char* ext;
  };
  // The last flag picks the dot where the extension starts: "film.part1.mkv" splits into
  // "film.part1" and ".mkv" with true, "film" and ".part1.mkv" with false. A dot in a folder name
  // is not considered, and ".profile" is all extension. When the only delimiter is the first
  // character it stays with the name and the folder is empty.
  const Case cases[] = {
      {"/film.mkv", false, true, "", "/film", ".mkv"},
      {"film.part1.mkv", false, true, "", "film.part1", ".mkv"},
      {"/d/film.part1.mkv", true, false, "/d/", "film", ".part1.mkv"},
      {"/d/film.part1.mkv", false, true, "/d", "film.part1", ".mkv"},
      {"/d.x/film", false, true, "/d.x", "film", ""},
      {"/d/.profile", false, true, "/d", "", ".profile"},
  };
  // The three outputs are reused from case to case, so an expected "" also proves that Split
  // clears old text.
  for (const Case& c : cases) {
    EXPECT_EQ(TPath::Split(c.path, dir, name, ext, c.include_separator, c.last_dot),
              TPath::GetPathType(c.path));
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.stem) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
  // A try block instead of EXPECT_THROW, because the message is compared as well.
  try {
    TPath::Split("/dir/a:b", dir, name, false);
    ADD_FAILURE() << "a ':' in the name must raise";
  } catch (const EPathException& e) {
    EXPECT_STREQ(e.what(), "Tpath.split don't support multiple path list");
  }
  // Only the last element is checked for ":"; in a folder name it passes.
  EXPECT_NO_THROW(TPath::Split("/d:ir/ab", dir, name, false));
  EXPECT_EQ(name, "ab");

  // With the separator requested, a name without a folder gives "/". ExtractDirectoryAndFileName
  // below leaves the folder empty for the same kind of input, so the two are not interchangeable.
  EXPECT_EQ(TPath::ExtractDirectory("film.mkv", true), "/");
  EXPECT_EQ(TPath::ExtractDirectory("film.mkv", false), "");
  EXPECT_EQ(TPath::ExtractDirectory("/a/b.mkv", true), "/a/");
  EXPECT_EQ(TPath::ExtractFileName("/a/b.mkv"), "b.mkv");
  EXPECT_EQ(TPath::ExtractFileName("b"), "b");
  TPath::ExtractDirectoryAndFileName("/a/b", dir, name, true);
  EXPECT_EQ(dir + "|" + name, "/a/|b");
  TPath::ExtractDirectoryAndFileName("b", dir, name, true);
  EXPECT_EQ(dir + "|" + name, "|b");

  EXPECT_EQ(TPath::ExtractExtension("clip.part1.mkv", false, true), ".mkv");
  EXPECT_EQ(TPath::ExtractExtension("clip.part1.mkv", false, false), ".part1.mkv");
  EXPECT_EQ(TPath::ExtractExtension("/a.b/clip", false, true), "");
  // The first flag drops the dot from the result, the second picks the last dot.
  EXPECT_EQ(TPath::ExtractExtension("clip.mkv", true, true), "mkv");
  EXPECT_EQ(TPath::ExtractFileNameNoExtension("/a/clip.part1.mkv", true), "clip.part1");
  EXPECT_EQ(TPath::ExtractFileNameNoExtension("/a/clip.part1.mkv", false), "clip");

  // The first ".." cancels "a"; the second finds nothing left to cancel and is kept as an element.
  EXPECT_EQ(TPath::SplitDirectories("a/../../b"), (std::vector<std::string>{"..", "b"}));
  EXPECT_EQ(TPath::SplitDirectories("/./a//b/"), (std::vector<std::string>{"a", "b"}));
  // The list is a starting point, not just an output: ".." removes the caller's "y", then "z" is
  // appended to "x".
  std::vector<std::string> list{"x", "y"};
  TPath::SplitDirectories("../z", list);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "z"}));

  EXPECT_EQ(TPath::SplitPathList("a::b:"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(TPath::SplitPathList(" x : y "), (std::vector<std::string>{"x", "y"}));
  // Empty entries are dropped, but a list with nothing else still yields one empty entry.
  // SplitSearchPath yields none for "".
  EXPECT_EQ(TPath::SplitPathList(""), (std::vector<std::string>{""}));
  EXPECT_EQ(TPath::SplitPathList(":"), (std::vector<std::string>{""}));
  EXPECT_EQ(TPath::SplitSearchPath("/bin::/usr/bin:"), (std::vector<std::string>{"/bin", "/usr/bin"}));
  EXPECT_TRUE(TPath::SplitSearchPath("").empty());
}

TEST(PathText, ChangingParts) {
  EXPECT_EQ(TPath::ChangeExtension("clip.part1.mkv", ".mp4", false), "clip.mp4");
  EXPECT_EQ(TPath::ChangeExtension("clip.part1.mkv", ".mp4", true), "clip.part1.mp4");
  // The dot belongs to the folder, so the name has no extension and the new one is appended.
  EXPECT_EQ(TPath::ChangeExtension("/a.b/clip", ".mp4", true), "/a.b/clip.mp4");
  EXPECT_EQ(TPath::ChangeExtension("", ".mp4", true), ".mp4");
  // The separator flag puts "/" before a bare name, as in ExtractDirectory; PrefixFileName below
  // adds none.
  EXPECT_EQ(TPath::ChangeFileName("film.mkv", "clip", true), "/clip.mkv");
  EXPECT_EQ(TPath::ChangeFileName("/d/film.mkv", "clip", true), "/d/clip.mkv");
  EXPECT_EQ(TPath::PrefixFileName("/d/film.mkv", "tmp_"), "/d/tmp_film.mkv");
  EXPECT_EQ(TPath::PrefixFileName("film.mkv", "tmp_"), "tmp_film.mkv");
  EXPECT_EQ(TPath::PrefixFileName("", "tmp_"), "tmp_");
  // The text goes in front of the extension, so the flag moves it: before ".mkv" with true, before
  // ".part1.mkv" with false.
  EXPECT_EQ(TPath::PostfixFileName("/d.x/film.part1.mkv", "_2", true), "/d.x/film.part1_2.mkv");
  EXPECT_EQ(TPath::PostfixFileName("/d.x/film.part1.mkv", "_2", false), "/d.x/film_2.part1.mkv");
  EXPECT_EQ(TPath::PostfixFileName("/d.x/film", "_2", true), "/d.x/film_2");
  // Text already in quotes is left alone. Otherwise it is wrapped and each inner quote doubled.
  // AsCommandLine uses backslashes before blanks instead.
  EXPECT_EQ(TPath::QuoteParameter("\"a b\""), "\"a b\"");
  EXPECT_EQ(TPath::QuoteParameter("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(TPath::AsCommandLine("/a b/c d"), "/a\\ b/c\\ d");
}

TEST(PathText, CompareAndRelativise) {
  EXPECT_LT(TPath::CompareName("a", "b"), 0);
  EXPECT_NE(TPath::CompareName("A", "a"), 0);
  // Only the text from the last dot is compared, with case: "b.c.mkv" counts as ".mkv".
  EXPECT_TRUE(TPath::SameExtension("/x/a.mkv", "b.c.mkv"));
  EXPECT_FALSE(TPath::SameExtension("a.MKV", "a.mkv"));
  EXPECT_TRUE(TPath::IsInPathList("/b", {"/a", "/b"}));
  EXPECT_FALSE(TPath::IsInPathList("/B", {"/a", "/b"}));

  struct Case {
    const char* from;
    const char* to;
    const char* out;
  };
  // The shared front is dropped and each base folder left over becomes "..": "/a/b" and "/a/c/d"
  // share "/a", so "b" costs one step and "../c/d" results. A target directly below the base
  // starts with "./". If only the root is shared the target stays absolute, and a relative target
  // is returned unchanged.
  const Case cases[] = {
      {"/a/b", "/a/c/d", "../c/d"}, {"/a", "/a/c", "./c"},  {"/a/b/c", "/a/b", ".."},
      {"/x", "/y", "/y"},           {"/a/b", "/a/b", ""},   {"/a", "rel/x", "rel/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TPath::Relativise(c.from, c.to), c.out) << c.from << " → " << c.to;
  // A relative base is taken under the current folder.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The base becomes the current folder plus "sub", so one step up reaches the folder that holds
  // "other".
  EXPECT_EQ(TPath::Relativise("sub", std::string(cwd) + "/other"), "../other");
}

}  // namespace
}  // namespace zuv
