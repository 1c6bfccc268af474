#include "core/zuv/install/update_offer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zuv/install/update_run.h"

namespace zuv {
namespace {

// The answer's fields and its install list, from its lines.
struct TAnswer {
  TpostParams fields = TpostParams::CreateCaseSens();
  std::vector<TInstallItem> items;
  explicit TAnswer(const std::string& lines) {
    const std::string text = "status=have_update\n" + lines;
    fields.Decode(text.data(), text.data() + text.size());
    EXPECT_TRUE(answer_install_list(fields, "", items)) << lines;
  }
};

std::vector<std::string> targets(const std::vector<TInstallItem>& items) {
  std::vector<std::string> out;
  for (const TInstallItem& item : items) out.push_back(item.target_path);
  return out;
}

// The program's entry first, then the engine pack's.
const std::string kProgramEntry = "target_path=/opt/p/setup\nok_action=sfx $(target_path)\n";
std::string engine_entry(const std::string& file_version) {
  return "dl_count=1\ntarget_path_0=/opt/e/pack.tar.xz\nok_action_0=untar -\n" +
         (file_version.empty() ? std::string() : "file_version_0=" + file_version + "\n");
}

// Installed: the program 1.0.0 (as the engine puts it), the engine 6.1.
const TUpdateQuestion kEverything{
    {"t", "have_update"}, {"FileVersion", "1.0.0"}, {"ffmpeg_v", "6.1"}, {"ffmpeg_h", "aa"}};
const TUpdateQuestion kEngine{{"t", "have_engine"}, {"ffmpeg_v", "6.1"}, {"ffmpeg_h", "aa"}};

TEST(UpdateOffer, EachFlavourIsJudgedOnItsOwn) {
  struct Case {
    const char* what;
    TUpdateQuestion question;
    std::string answer;
    EOfferVerdict verdict;
    std::string why;                   // a part of the reason
    std::vector<std::string> taken;    // the targets of the list taken
  };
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
      {"an executable without its version", {{"t", "have_engine"}, {"ffmpeg_h", "aa"}, {"ffmpeg_v", ""}},
       "update_flavor=engine\nproduct_version=0.1.0\ntarget_path=/opt/e/pack.tar.xz\nok_action=untar -\ndl_count=0\n",
       EOfferVerdict::ov_taken, "", {"/opt/e/pack.tar.xz"}},
      {"a version without its digest names nothing installed", {{"t", "have_engine"}, {"ffmpeg_v", "6.1"}},
       "update_flavor=engine\nproduct_version=0.1.0\ntarget_path=/opt/e/pack.tar.xz\nok_action=untar -\ndl_count=0\n",
       EOfferVerdict::ov_taken, "", {"/opt/e/pack.tar.xz"}},
      {"a language pack older than the installed translation", {{"t", "have_lang"}, {"translation_rev", "5"}},
       "update_flavor=lang\ntarget_path=/opt/l/fr.zip\nok_action=txapply\nfile_version=4\ndl_count=0\n",
       EOfferVerdict::ov_not_newer, "the language pack offered (4)", {}},
  };
  for (const Case& c : cases) {
    const TAnswer answer(c.answer);
    std::string why;
    std::vector<TInstallItem> taken;
    EXPECT_EQ(judge_update_offer(answer.fields, answer.items, c.question, "", why, &taken), c.verdict)
        << c.what << ": " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    if (c.verdict == EOfferVerdict::ov_taken) {
      EXPECT_EQ(targets(taken), c.taken) << c.what;
    }
  }
}

}  // namespace
}  // namespace zuv
