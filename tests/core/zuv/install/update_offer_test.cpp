/*
 * Feeds hand-written answer lines and a question to judge_update_offer and checks its verdict, its
 * reason and what it lets through. TAnswer turns the lines into fields, builds the install list
 * from those fields, and both go to the judge together with the question that states what is
 * installed. The first test varies the versions, so the question's installed versions decide which
 * entries stay. The second keeps the offered versions newer and varies paths, product and flavour
 * words, so that those decide. Its links and engine folder are real ones on disk, under a
 * temporary folder.
 */
#include "core/zuv/install/update_offer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/files/path_utils.h"
#include "core/zuv/install/update_run.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

// The answer's fields and its install list, from its lines.
// It names the product "Pellora" unless its lines name one.
struct TAnswer {
  TpostParams fields = TpostParams::CreateCaseSens();
  std::vector<TInstallItem> items;
  explicit TAnswer(const std::string& lines) {
    // An empty "product_name=" counts as naming one too, so no default is added. The case "no
    // product named" relies on this to reach the judge with an empty name.
    const bool named = lines.find("product_name=") != std::string::npos;
    // The case's lines come last and each added line ends with its own newline, so the first of
    // them starts a line of its own. As a name read again replaces the earlier one, a case could
    // also override the status.
    const std::string text = "status=have_update\n" + std::string(named ? "" : "product_name=Pellora\n") + lines;
    fields.Decode(text.data(), text.data() + text.size());
    // A list that cannot be built is reported with its lines, but the constructor goes on. An
    // ASSERT cannot stand here, as it returns from the function it is in.
    EXPECT_TRUE(answer_install_list(fields, "", items)) << lines;
  }
};

// Keeps the order and the empty targets, so an entry that was emptied still shows as "" in its
// place.
std::vector<std::string> targets(const std::vector<TInstallItem>& items) {
  std::vector<std::string> out;
  for (const TInstallItem& item : items) out.push_back(item.target_path);
  return out;
}

// The program's entry first, then the engine pack's.
const std::string kProgramEntry = "target_path=/opt/p/setup\nok_action=sfx $(target_path)\n";
// The numbered names with dl_count=1 put the pack second in the list, after the unnumbered program
// entry. An empty version leaves the file_version_0 line out altogether instead of sending an
// empty value.
std::string engine_entry(const std::string& file_version) {
  return "dl_count=1\ntarget_path_0=/opt/e/pack.tar.xz\nok_action_0=untar -\n" +
         (file_version.empty() ? std::string() : "file_version_0=" + file_version + "\n");
}

// Installed: the program 1.0.0 (as the engine puts it), the engine 6.1.
const TUpdateQuestion kEverything{{"t", "have_update"}, {"FileVersion", "1.0.0"}, {"ffmpeg_v", "6.1"},
                                  {"ffmpeg_h", "aa"}, {"target_directory", "/opt/e"}};
// Names no FileVersion, since only the engine is asked about. The digest ffmpeg_h has to stand
// beside ffmpeg_v: without it the version does not count as installed, as a case below shows.
const TUpdateQuestion kEngine{
    {"t", "have_engine"}, {"ffmpeg_v", "6.1"}, {"ffmpeg_h", "aa"}, {"target_directory", "/opt/e"}};

// Each flavour offered is compared with its own installed version, so one answer can be taken in
// part. With the program 1.0.0 and the engine 6.1 installed, 2.0 and 6.0 leave the program alone,
// while 0.5 and 7.0 leave the pack alone. Only when no flavour is newer is the whole answer
// ov_not_newer, and an entry that cannot be judged refuses all of it.
TEST(UpdateOffer, EachFlavourIsJudgedOnItsOwn) {
  struct Case {
    const char* what;
    TUpdateQuestion question;
    std::string answer;
    EOfferVerdict verdict;
    std::string why;                   // a part of the reason
    std::vector<std::string> taken;    // the targets of the list taken
  };
  // The taken lists show how a dropped entry is treated. A pack dropped from the end is simply
  // missing, but a program dropped from the front stays as an entry with an empty target, so the
  // pack keeps its second place.
  const Case cases[] = {
      {"a newer program and an engine pack that is not newer: the program alone", kEverything,
       "update_flavor=version,engine\nproduct_version=2.0\n" + kProgramEntry + engine_entry("6.0"),
       EOfferVerdict::ov_taken, "the engine pack offered (6.0) is not newer", {"/opt/p/setup"}},
      {"an older program and a newer engine pack: the engine pack alone, the first entry emptied", kEverything,
       "update_flavor=version,engine\nproduct_version=0.5\n" + kProgramEntry + engine_entry("7.0"),
       EOfferVerdict::ov_taken, "the program offered (0.5)", {"", "/opt/e/pack.tar.xz"}},
      {"both newer: both", kEverything,
       "update_flavor=version,engine\nproduct_version=2.0\n" + kProgramEntry + engine_entry("7.0"),
       EOfferVerdict::ov_taken, "", {"/opt/p/setup", "/opt/e/pack.tar.xz"}},
      {"neither newer", kEverything,
       "update_flavor=version,engine\nproduct_version=1.0.0\n" + kProgramEntry + engine_entry("6.1"),
       EOfferVerdict::ov_not_newer, "not newer", {}},
      // The program's version is no engine pack's: with more than one
      // flavour an entry names its own.
      {"an engine entry without its version beside the program", kEverything,
       "update_flavor=version,engine\nproduct_version=99.0\n" + kProgramEntry + engine_entry(""),
       EOfferVerdict::ov_refused, "names no file_version", {}},
      {"a lone engine pack takes the answer's version", kEngine,
       "update_flavor=engine\nproduct_version=7.0\ntarget_path=/opt/e/pack.tar.xz\nok_action=untar -\ndl_count=0\n",
       EOfferVerdict::ov_taken, "", {"/opt/e/pack.tar.xz"}},
      {"a lone engine pack of an older version", kEngine,
       "update_flavor=engine\nproduct_version=0.1.0\ntarget_path=/opt/e/pack.tar.xz\nok_action=untar -\ndl_count=0\n",
       EOfferVerdict::ov_not_newer, "(0.1.0) is not newer than the one installed (6.1)", {}},
      {"engine and language packs offered without an entry bring nothing", kEverything,
       "update_flavor=engine,lang\nproduct_version=99.0\ndl_count=0\n", EOfferVerdict::ov_not_newer,
       "it lists nothing of the engine pack", {}},
      // The program's version as the engine sets it.
      {"the program's own version again", kEverything,
       "update_flavor=version\nproduct_version=1.0.0\n" + kProgramEntry + "dl_count=0\n", EOfferVerdict::ov_not_newer,
       "the program offered (1.0.0) is not newer than the one installed (1.0.0)", {}},
      // An executable whose version is unknown makes the engine's unknown:
      // what is there is damaged, any version replaces it.
      {"an executable without its version",
       {{"t", "have_engine"}, {"ffmpeg_h", "aa"}, {"ffmpeg_v", ""}, {"target_directory", "/opt/e"}},
       "update_flavor=engine\nproduct_version=0.1.0\ntarget_path=/opt/e/pack.tar.xz\nok_action=untar -\ndl_count=0\n",
       EOfferVerdict::ov_taken, "", {"/opt/e/pack.tar.xz"}},
      {"a version without its digest names nothing installed",
       {{"t", "have_engine"}, {"ffmpeg_v", "6.1"}, {"target_directory", "/opt/e"}},
       "update_flavor=engine\nproduct_version=0.1.0\ntarget_path=/opt/e/pack.tar.xz\nok_action=untar -\ndl_count=0\n",
       EOfferVerdict::ov_taken, "", {"/opt/e/pack.tar.xz"}},
      {"a language pack older than the installed translation", {{"t", "have_lang"}, {"translation_rev", "5"}},
       "update_flavor=lang\ntarget_path=/opt/l/fr.zip\nok_action=txapply\nfile_version=4\ndl_count=0\n",
       EOfferVerdict::ov_not_newer, "the language pack offered (4)", {}},
  };
  // The checks in the loop are EXPECTs, so one failing row does not hide those after it; c.what
  // tells which row it was.
  for (const Case& c : cases) {
    const TAnswer answer(c.answer);
    std::string why;
    std::vector<TInstallItem> taken;
    // The last argument is the translations folder. The language pack's target /opt/l/fr.zip lies
    // in it, so that row is turned down for its version 4 against 5 and not for its place.
    EXPECT_EQ(judge_update_offer(answer.fields, answer.items, c.question, "Pellora", why, &taken, "/opt/l"), c.verdict)
        << c.what << ": " << why;
    // An empty c.why is found in any string, so the rows that give none leave the reason
    // unchecked.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    // The list is compared for taken answers only. The empty lists in the other rows are
    // placeholders, and nothing is claimed about what `taken` holds then.
    if (c.verdict == EOfferVerdict::ov_taken) {
      EXPECT_EQ(targets(taken), c.taken) << c.what;
    }
  }
}

// Each entry lies in its flavour's folder, name by name: no "." or ".."
// part, no link on the way; an engine pack's entry unpacks only into the
// engine folder; a flavour whose folder is not known installs nothing. The
// answer names its product and its flavours by their exact words.
TEST(UpdateOffer, EveryEntryLiesInItsFlavoursFolder) {
  zuv::testing::TempDir dir;
  ASSERT_TRUE(TPath::ForceDirectories(dir / "engine/sub"));
  // The link leads back to the temporary folder, the parent of the engine folder. The path
  // engine/away/pack.tar.xz therefore reads as if it lay inside, but a file written there would
  // land one level higher.
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "engine/away").c_str()), 0);
  const std::string engine = dir / "engine";
  // Installed are the engine 6.1 and translation 1, both older than what the two helpers below
  // offer. A refusal in this test thus comes from the path, the product or the flavour, never from
  // a version.
  const TUpdateQuestion search{{"t", "have_update"}, {"ffmpeg_v", "6.1"}, {"ffmpeg_h", "aa"},
                               {"translation_rev", "1"}, {"target_directory", engine}};
  // Offers engine 7.0 with a single unnumbered entry, dl_count=0 standing for no numbered ones.
  // The action can be replaced to test where the pack unpacks apart from where it is stored.
  const auto pack = [](const std::string& target, const std::string& action = "untar -") {
    return "update_flavor=engine\nproduct_version=7.0\ndl_count=0\ntarget_path=" + target + "\nok_action=" + action +
           "\n";
  };
  // Version 2 is newer than the installed translation 1, and the entry takes it from
  // product_version because the answer offers one flavour only.
  const auto language = [](const std::string& target) {
    return "update_flavor=lang\nproduct_version=2\ndl_count=0\ntarget_path=" + target + "\nok_action=txapply\n";
  };
  struct Case {
    const char* what;
    std::string answer;
    TUpdateQuestion question;
    const char* why;  // a part of the refusal; empty: taken
  };
  // Some rows guard against comparing paths as plain text. With the engine folder /x/engine, the
  // target /x/engine2/pack.tar.xz begins with the same characters yet lies outside, while
  // /x/engine//pack.tar.xz lies inside in spite of its doubled slash. Likewise "myengine" contains
  // the word "engine" but is no flavour.
  const Case cases[] = {
      {"a pack in the engine folder", pack(engine + "/pack.tar.xz"), search, ""},
      {"a pack unpacked into a folder of the engine folder", pack(engine + "/pack.tar.xz", "untar " + engine + "/sub"),
       search, ""},
      {"a pack in the engine folder's own name twice slashed", pack(engine + "//pack.tar.xz"), search, ""},
      {"a target out of the engine folder by \"..\"", pack(engine + "/../../.bashrc"), search,
       "lies outside the engine folder"},
      {"a target with a \".\" part", pack(engine + "/./pack.tar.xz"), search, "no absolute path without"},
      {"a target through a link in the engine folder", pack(engine + "/away/pack.tar.xz"), search,
       "passes through the link"},
      {"a target in a folder named like the engine folder", pack(engine + "2/pack.tar.xz"), search, "lies outside"},
      {"a pack unpacked into the home", pack(engine + "/pack.tar.xz", "untar /home/u"), search,
       "unpacks into \"/home/u\", outside the engine folder"},
      {"a pack unpacked above its folder", pack(engine + "/pack.tar.xz", "untar $(target_dir)/.."), search,
       "unpacks into"},
      {"a pack unpacked into a link", pack(engine + "/pack.tar.xz", "untar " + engine + "/away"), search,
       "passes through the link"},
      {"a pack for a search that names no engine folder", pack(engine + "/pack.tar.xz"),
       {{"t", "have_engine"}, {"ffmpeg_v", "6.1"}, {"ffmpeg_h", "aa"}}, "the engine folder is not known"},
      {"a language pack in the translations folder", language("/home/u/.ZUV/lang/fr_FR_data.json"), search, ""},
      {"a language pack writing the profile", language("/home/u/.profile"), search,
       "lies outside the translations folder"},
      {"a language pack out of its folder by \"..\"", language("/home/u/.ZUV/lang/../../.profile"), search,
       "outside the translations folder"},
      {"no product named", "product_name=\n" + pack(engine + "/pack.tar.xz"), search, "it names no product"},
      {"another product", "product_name=Zuv Other\n" + pack(engine + "/pack.tar.xz"), search, "another product"},
      {"a flavour word inside another",
       "update_flavor=myengine\nproduct_version=7.0\ndl_count=0\ntarget_path=" + engine +
           "/pack.tar.xz\nok_action=untar -\n",
       search, "it names nothing it offers"},
  };
  for (const Case& c : cases) {
    const TAnswer answer(c.answer);
    std::string why;
    std::vector<TInstallItem> taken;
    std::vector<std::vector<std::string>> folders;
    // The translations folder given here is not created by the test, unlike the engine folder, so
    // a language pack is accepted by its path even where that folder does not exist yet.
    const EOfferVerdict verdict = judge_update_offer(answer.fields, answer.items, c.question, "Pellora", why, &taken,
                                                     "/home/u/.ZUV/lang", &folders);
    if (*c.why) {
      EXPECT_EQ(verdict, EOfferVerdict::ov_refused) << c.what;
      EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    } else {
      EXPECT_EQ(verdict, EOfferVerdict::ov_taken) << c.what << ": " << why;
      // There is one list of folders for each entry taken. A different count ends the test here,
      // before the first one is read.
      ASSERT_EQ(folders.size(), taken.size()) << c.what;
      // The action word tells the two kinds of pack apart, as txapply occurs only in the lines of
      // the language helper.
      const bool lang = c.answer.find("txapply") != std::string::npos;
      // The folder reported is the flavour's own, not the one unpacked into: the pack that unpacks
      // into engine/sub still gives the engine folder.
      EXPECT_EQ(folders.front(), std::vector<std::string>{lang ? "/home/u/.ZUV/lang" : engine}) << c.what;
    }
  }
}

}  // namespace
}  // namespace zuv
