/*
 * Runs the four installer actions (untar, clean, sfx and auto_update) on real files in temporary
 * folders and checks three things: the result, the files left on disk and what was logged. A test
 * builds its input with shell commands, gives the action its target through hand_verified or
 * setinstall_item, then calls perform with a list of words whose first names the action. perform
 * yields the result and the index of the first word the action did not consume. Untar, sfx and
 * auto_update also need the verified file, so tests that leave it out expect a refusal. Further
 * tests cover failure reasons and registration.
 */
#include "core/zuv/install/installer_actions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text/core_interfaces.h"
#include "core/log/log_objects.h"
#include "core/files/path_utils.h"
#include "core/zuv/install/archive_fixtures.h"
#include "core/zuv/install/action_test_support.h"
#include "core/zuv/install/fake_installer_client.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using zuv::testing::q;
using zuv::testing::sh;
using zuv::testing::TempDir;
using R = EActionResult;

using zuv::testing::entry;
using zuv::testing::hand_verified;
using zuv::testing::perform;

// A log group of its own, to see what an action logged.
ILogGroupPtr fresh_group(const std::string& name) {
  ILogGroupPtr group;
  // Callers pass a different name for each case, because the tests count a group's children or
  // collect its errors, and entries from another case would spoil both.
  log_root()->find_group(".installer_actions_test_" + name, group, true);
  return group;
}

TEST(InstallerActions, UntarUnpacksBesideTheArchiveAndDeletesIt) {
  struct Case {
    const char* name;
    const char* compress;  // tar's compression option
  };
  for (const Case c : {Case{"pack.tar.xz", "-J"}, Case{"pack.tar.gz", "-z"}}) {
    TempDir dir;
    // One member sits in a subfolder and one at the top, so the test covers creating folders as
    // well as writing files.
    sh("mkdir -p " + q(dir / "src/bin") + " && printf 'ffmpeg' > " + q(dir / "src/bin/ffmpeg") + " && printf 'p' > " +
       q(dir / "src/ffprobe"));
    const std::string target = dir / ("engine/" + std::string(c.name));
    // The archive is made inside engine, apart from src. The files found in engine afterwards can
    // therefore only come from unpacking.
    sh("mkdir -p " + q(dir / "engine") + " && tar " + c.compress + " -cf " + q(target) + " -C " + q(dir / "src") +
       " bin ffprobe");
    TActionUntar action;
    hand_verified(action, target);
    // With "-" in place of a folder, untar unpacks into the folder that holds the archive. The
    // words are untar at 0, "-" at 1 and clean at 2, so the returned index is 2.
    const auto [r, index] = perform(action, {"untar", "-", "clean"});
    EXPECT_EQ(r, R::action_completed) << c.name;
    EXPECT_EQ(index, 2) << "the \"-\" is consumed and the next word left to the others";
    EXPECT_EQ(dir.read("engine/bin/ffmpeg"), "ffmpeg");
    EXPECT_EQ(dir.read("engine/ffprobe"), "p");
    EXPECT_FALSE(TPath::FileExists(target));
  }
}

TEST(InstallerActions, UntarRefusesOtherArchivesSilently) {
  TempDir dir;
  const std::string target = dir.write("pack.tar.bz2", "BZh9");
  TActionUntar action;
  const ILogGroupPtr group = fresh_group("bz2");
  ASSERT_TRUE(action.set_log_group(group));
  // The count taken here serves both halves of the test: the .bz2 refusal must leave it unchanged,
  // and the damaged .xz must raise it.
  const uint32_t before = group->Getchild_count();
  // The file is handed over as verified, so the refusal can't be put down to a missing check of
  // the download.
  hand_verified(action, target);
  EXPECT_EQ(perform(action, {"untar"}).first, R::action_error);
  EXPECT_EQ(group->Getchild_count(), before);
  EXPECT_TRUE(TPath::FileExists(target));

  // A damaged .xz fails, is reported and stays.
  const std::string broken = dir.write("broken.xz", "not xz at all");
  hand_verified(action, broken);
  EXPECT_EQ(perform(action, {"untar"}).first, R::action_error);
  EXPECT_GT(group->Getchild_count(), before);
  EXPECT_TRUE(TPath::FileExists(broken));
}

// A pack cut short, one with a member refused or one whose member cannot be
// put in place changes nothing in the engine folder: no new file beside old
// ones, the archive kept for a look, the action failed. Only a whole pack is
// moved into place.
TEST(InstallerActions, UntarInstallsAWholePackOrNothing) {
  // Each kind of damage strikes at a different stage: cut shortens the compressed file,
  // outside_link adds a member that points out of the folder, and blocked leaves the pack whole
  // but occupies the place of one member. none is the control that must install.
  enum class EDamage { none, cut, outside_link, blocked };
  struct Case {
    const char* name;
    const char* compress;  // tar's compression option
    EDamage damage;
  };
  const Case cases[] = {{"pack.tar.xz", "-J", EDamage::cut},          {"pack.tar.gz", "-z", EDamage::cut},
                        {"pack.tar.gz", "-z", EDamage::outside_link}, {"pack.tar.xz", "-J", EDamage::blocked},
                        {"pack.tar.gz", "-z", EDamage::none}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " damage " + std::to_string(static_cast<int>(c.damage));
    TempDir dir;
    // Six members too random to shrink, so that a cut falls among them.
    std::filesystem::create_directories(dir / "src");
    std::string members;
    for (const char* m : {"ffmpeg", "ffprobe", "a", "b", "c", "d"}) {
      // The length of the list so far serves as the second argument, giving 0, 7, 15, 17, 19 and
      // 21. It differs for each member, so a mix-up of two files would show in the comparisons
      // below.
      dir.write("src/" + std::string(m), zuv::testing::random_bytes(40000, static_cast<uint32_t>(members.size())));
      members += std::string(" ") + m;
    }
    if (c.damage == EDamage::outside_link) {
      // The link is named last on the tar command line, so six good members come before it in the
      // archive. An action that put members in place as it read them would already have replaced
      // ffmpeg when it met the link.
      std::filesystem::create_symlink("/etc/passwd", dir / "src/passwd");
      members += " passwd";
    }
    const std::string target = dir / ("engine/" + std::string(c.name));
    sh("mkdir -p " + q(dir / "engine") + " && tar " + c.compress + " -cf " + q(target) + " -C " + q(dir / "src") +
       members);
    const std::string pack = dir.read("engine/" + std::string(c.name));
    // Six members of 40000 bytes make about 240000 compressed bytes, and six tenths of that is
    // about 144000. Three members end near 120000, so the cut falls inside the fourth and leaves
    // three complete ones that still must not be installed.
    if (c.damage == EDamage::cut) dir.write("engine/" + std::string(c.name), pack.substr(0, pack.size() * 6 / 10));
    dir.write("engine/ffmpeg", "old ffmpeg");
    dir.write("engine/ffprobe", "old ffprobe");
    // A folder that isn't empty can't be replaced by a file of the same name. As d is the last of
    // the six members, this also checks that members which could be placed don't stay behind when
    // a later one can't.
    if (c.damage == EDamage::blocked) std::filesystem::create_directories(dir / "engine/d/in-the-way");
    // Taken after the old files, the archive and the blocking folder are in place, so the failure
    // cases can demand exactly the same names afterwards.
    const std::vector<std::string> before = zuv::testing::folder_names(dir / "engine");

    TActionUntar action;
    const ILogGroupPtr group = fresh_group("whole" + std::to_string(static_cast<int>(c.damage)) + c.compress);
    ASSERT_TRUE(action.set_log_group(group));
    hand_verified(action, target);
    const R r = perform(action, {"untar", "-"}).first;
    if (c.damage == EDamage::none) {
      EXPECT_EQ(r, R::action_completed) << what;
      EXPECT_EQ(dir.read("engine/ffmpeg"), dir.read("src/ffmpeg"));
      EXPECT_EQ(dir.read("engine/d"), dir.read("src/d"));
      EXPECT_FALSE(TPath::FileExists(target));
      // The list is compared whole, so it proves both that the archive is gone and that no
      // temporary folder remains.
      EXPECT_EQ(zuv::testing::folder_names(dir / "engine"),
                (std::vector<std::string>{"a", "b", "c", "d", "ffmpeg", "ffprobe"}));
      continue;
    }
    EXPECT_EQ(r, R::action_error) << what;
    EXPECT_EQ(dir.read("engine/ffmpeg"), "old ffmpeg") << what;
    EXPECT_EQ(dir.read("engine/ffprobe"), "old ffprobe") << what;
    EXPECT_EQ(zuv::testing::folder_names(dir / "engine"), before) << what << ": nothing new, no work folder left";
    EXPECT_GT(group->Getchild_count(), 0u) << what;
  }
}

// `data` compressed into one gzip member, with a full flush at each offset
// of `flush_at` (in order); `flushed` gets the compressed length at each.
std::string gzip_flushed(const std::string& data, const std::vector<size_t>& flush_at, std::vector<size_t>& flushed) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer around the deflate
  // data instead of its own zlib ones.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  // Compresses data[from, to) and appends the output to out. from must not exceed to, since the
  // difference is converted to an unsigned length and would wrap to a huge one; that is why the
  // offsets have to come in ascending order.
  const auto feed = [&](size_t from, size_t to, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
    z.avail_in = static_cast<uInt>(to - from);
    int r = Z_OK;
    // A chunk filled to its last byte may mean that more output is waiting, so deflate is called
    // again with the same flush value. When finishing, the loop also goes on until Z_STREAM_END,
    // because the trailer is only complete then.
    do {
      char chunk[65536];
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      r = deflate(&z, flush);
      out.append(chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  };
  size_t from = 0;
  flushed.clear();
  for (const size_t at : flush_at) {
    feed(from, at, Z_FULL_FLUSH);
    // A full flush pushes out everything fed so far and ends on a byte boundary. Cutting the
    // output at this length therefore leaves a stream that decompresses to exactly the first `at`
    // bytes, with no visible damage except the missing end.
    flushed.push_back(out.size());
    from = at;
  }
  // With no flush offsets, from is still 0 and the whole input goes through this one call.
  feed(from, data.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A gzip pack counts as whole only when its stream ends with a trailer whose
// CRC-32 and length match what it held, and the archive inside reaches its
// end blocks: anything else installs nothing, keeps the archive and fails.
TEST(InstallerActions, UntarTakesOnlyAWholeGzipPack) {
  TempDir src;
  const std::vector<std::string> names{"ffmpeg", "ffprobe", "a", "b", "c", "d"};
  std::string list;
  for (const std::string& name : names) {
    src.write(name, zuv::testing::random_bytes(40000, static_cast<uint32_t>(list.size()) + 7));
    list += " " + name;
  }
  // The ustar format gives each of these short-named files a single header block and no extended
  // headers, which the offsets computed below depend on.
  sh("tar --format=ustar -cf " + q(src / "pack.tar") + " -C " + q(src.path()) + list);
  const std::string tar = src.read("pack.tar");
  // Each member: its header block and its data rounded up to whole blocks.
  const size_t member = 512 + (40000 + 511) / 512 * 512;
  std::vector<size_t> boundaries;
  for (size_t i = 1; i <= names.size(); ++i) boundaries.push_back(i * member);
  std::vector<size_t> flushed;
  const std::string whole = gzip_flushed(tar, boundaries, flushed);
  // Returns a copy of the whole pack with one byte XORed by x. A non-zero x is certain to change
  // that byte, whatever it was.
  const auto changed = [&](size_t at, uint8_t x) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ x);
    return bytes;
  };
  std::vector<size_t> unused;
  struct Case {
    const char* what;
    std::string pack;
  };
  // flushed[2] is the end of the third member, so that pack yields three complete files and then
  // simply stops. The trailer is the last 8 bytes, CRC first and length after it, hence the
  // offsets 8 and 4 from the end. The archive cut at 3 * member is the reverse case: its gzip
  // trailer is right, but the tar inside lacks its end blocks.
  const Case cases[] = {
      {"cut at a flush point on a file boundary", whole.substr(0, flushed[2])},
      {"without its trailer", whole.substr(0, whole.size() - 8)},
      {"with a wrong CRC", changed(whole.size() - 8, 0x01)},
      {"with a wrong length", changed(whole.size() - 4, 0x01)},
      {"158 bytes", whole.substr(0, 158)},
      {"a whole stream of an archive cut at a file boundary", gzip_flushed(tar.substr(0, 3 * member), {}, unused)},
      {"the whole pack", whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string target = dir.write("pack.tar.gz", c.pack);
    dir.write("ffmpeg", "old ffmpeg");
    TActionUntar action;
    const ILogGroupPtr group = fresh_group(std::string("gzip ") + c.what);
    ASSERT_TRUE(action.set_log_group(group));
    hand_verified(action, target);
    const R r = perform(action, {"untar", "-"}).first;
    // The good case is recognised by its content, as every other pack differs from whole in at
    // least one byte or in length.
    if (c.pack == whole) {
      EXPECT_EQ(r, R::action_completed) << action.outcome().reason();
      for (const std::string& name : names) EXPECT_EQ(dir.read(name), src.read(name)) << name;
      EXPECT_FALSE(TPath::FileExists(target));
      continue;
    }
    EXPECT_EQ(r, R::action_error);
    // EXPECT_TRUE on the comparison keeps a failure from printing two large binary strings.
    EXPECT_TRUE(dir.read("pack.tar.gz") == c.pack) << "the archive is kept";
    EXPECT_EQ(zuv::testing::folder_names(dir.path()), (std::vector<std::string>{"ffmpeg", "pack.tar.gz"}));
    EXPECT_EQ(dir.read("ffmpeg"), "old ffmpeg");
    EXPECT_NE(action.outcome().reason().find("was not unpacked whole"), std::string::npos) << action.outcome().reason();
  }
}

TEST(InstallerActions, CleanDeletesTheOldCopyAndMaskedFilesOfOneFolder) {
  TempDir dir;
  const std::string target = dir.write("ffmpeg", "new");
  dir.write("ffmpeg.old", "old");
  // The files differ in one respect each: a.tmp is the plain match, .h.tmp has a leading dot,
  // keep.txt has another extension and sub/b.tmp lies one folder deeper.
  sh("mkdir -p " + q(dir / "cache/sub") + " && touch " + q(dir / "cache/a.tmp") + " " + q(dir / "cache/.h.tmp") + " " +
     q(dir / "cache/keep.txt") + " " + q(dir / "cache/sub/b.tmp"));
  TActionClean action;
  action.setinstall_item(entry(target));
  // The variable stands for the item's target path, so the word becomes the path of ffmpeg.old.
  // The "-" at index 2 ends the list of files, which leaves index 3 at next.
  const auto [r, index] = perform(action, {"clean", "$(TARGET_PATH).old", "-", "next"});
  EXPECT_EQ(r, R::action_completed);
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(TPath::FileExists(dir / "ffmpeg.old"));
  EXPECT_TRUE(TPath::FileExists(target));

  // Without a "-" the list runs to the last word. A path that doesn't exist is no failure, and
  // unlike a shell's usual *.tmp the mask also takes names with a leading dot.
  EXPECT_EQ(perform(action, {"clean", dir / "cache/*.tmp", dir / "missing"}).first, R::action_completed);
  EXPECT_FALSE(TPath::FileExists(dir / "cache/a.tmp"));
  EXPECT_FALSE(TPath::FileExists(dir / "cache/.h.tmp"));
  EXPECT_TRUE(TPath::FileExists(dir / "cache/keep.txt"));
  EXPECT_TRUE(TPath::FileExists(dir / "cache/sub/b.tmp"));
}

TEST(InstallerActions, SfxRunsOnlyTheVerifiedDownloadOfItsEntry) {
  struct Case {
    const char* what;
    int exit_code;
    bool verified;
    bool other_path;
    R result;
    bool deleted;
  };
  // After the name come the script's exit code, whether the target is handed over as verified,
  // whether the words name another file, the expected result and whether the target is gone
  // afterwards. A setup that ran is deleted even if it failed; one that was refused is kept.
  const Case cases[] = {
      {"exit 0", 0, true, false, R::action_completed, true},
      {"exit 2", 2, true, false, R::action_error, true},
      {"not verified", 0, false, false, R::action_error, false},
      {"another path", 0, true, true, R::action_error, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string marker = dir / "ran";
    // The marker is created before the exit, so it shows that the script started whatever exit
    // code follows.
    const std::string script = "#!/bin/sh\ntouch " + q(marker) + "\nexit " + std::to_string(c.exit_code) + "\n";
    const std::string target = dir.write("setup.sh", script);
    const std::string other = dir.write("other.sh", script);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    TActionInstall action;
    if (c.verified)
      hand_verified(action, target);
    else
      action.setinstall_item(entry(target));
    // The words up to and including "-" are consumed in the refused cases too: sfx, path, /S and
    // "-" take 0 to 3, so the index is 4 each time.
    const auto [r, index] = perform(action, {"sfx", c.other_path ? other : "$(target_path)", "/S", "-", "next"});
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(index, 4) << c.what;
    EXPECT_EQ(!TPath::FileExists(target), c.deleted) << c.what;
    // The marker is expected for exit 0, by the result, and for exit 2, by the exit code. Both
    // refused cases have exit code 0 and an error, so the expression is false and no script may
    // have run.
    EXPECT_EQ(TPath::FileExists(marker), c.result == R::action_completed || c.exit_code != 0) << c.what;
  }
}

// What the run verified is what runs or is unpacked: a file put in the
// target's place after the check (here by the test, as someone who may
// write the folder could) is neither run nor unpacked.
TEST(InstallerActions, TheVerifiedFileItselfRunsOrIsUnpacked) {
  struct Case {
    const char* what;
    std::shared_ptr<TActionOfInstaller> action;
    const char* name;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"sfx", std::make_shared<TActionInstall>(), "setup.sh", {"sfx", "$(target_path)"}},
      {"untar", std::make_shared<TActionUntar>(), "pack.tar.gz", {"untar", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string target = dir / c.name;
    // Makes a script or an archive that, when used, leaves a file ran in dir holding the word in
    // who. Both actions can then be judged by reading that one file.
    const auto make = [&](const std::string& who) {
      if (c.words[0] == "sfx") {
        dir.write(c.name, "#!/bin/sh\necho " + who + " > " + q(dir / "ran") + "\n");
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
      } else {
        sh("mkdir -p " + q(dir / who) + " && echo " + who + " > " + q(dir / (who + "/ran")) + " && tar -zcf " +
           q(target) + " -C " + q(dir / who) + " ran");
      }
    };
    make("verified");
    // The descriptor must be opened before the swap. It keeps the first file readable after its
    // name has been removed.
    auto file = std::make_shared<TOwnedFd>(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file->valid());
    // Another file takes the name after the check.
    ::unlink(target.c_str());
    make("swapped");
    c.action->setinstall_item(entry(target));
    // The descriptor belongs to the verified file while the item's path now leads to the swapped
    // one, so the result tells which of the two the action used.
    c.action->set_verified_file(file);
    int32_t index = 0;
    EXPECT_EQ(c.action->perform(c.words, index), R::action_completed) << c.action->outcome().reason();
    EXPECT_EQ(dir.read("ran"), "verified\n");
  }
}

// An archive the run did not verify and hold (no descriptor of it) is not
// unpacked by its path: it is refused and kept.
TEST(InstallerActions, UntarUnpacksOnlyTheVerifiedDownload) {
  TempDir dir;
  // The archive itself is sound, so the missing descriptor is the only thing left to refuse it
  // for.
  sh("mkdir -p " + q(dir / "src") + " && echo x > " + q(dir / "src/ffmpeg") + " && tar -zcf " +
     q(dir / "pack.tar.gz") + " -C " + q(dir / "src") + " ffmpeg");
  TActionUntar action;
  action.setinstall_item(entry(dir / "pack.tar.gz"));
  EXPECT_EQ(perform(action, {"untar", "-"}).first, R::action_error);
  EXPECT_NE(action.outcome().reason().find("not the verified download"), std::string::npos)
      << action.outcome().reason();
  EXPECT_FALSE(TPath::FileExists(dir / "ffmpeg"));
  EXPECT_TRUE(TPath::FileExists(dir / "pack.tar.gz"));
}

TEST(InstallerActions, AutoUpdateNeedsTheVerifiedDownload) {
  TempDir dir;
  const std::string target = dir.write("installer", "x");
  TActionAutoUpdate action;
  action.setinstall_item(entry(target));
  EXPECT_EQ(perform(action, {"auto_update"}).first, R::action_error);
  hand_verified(action, target);
  // A verified target isn't enough if the words name another program: the path to launch has to be
  // the target's own.
  EXPECT_EQ(perform(action, {"auto_update", "/usr/bin/true", "-"}).first, R::action_error);
}

// The action with an engine of the test's own.
class TTestAutoUpdate : public TActionAutoUpdate {
public:
  // Public and shared with the action, so that a test can set version_ok beforehand and read
  // answer and launched afterwards.
  std::shared_ptr<zuv::testing::TFakeEngine> engine = std::make_shared<zuv::testing::TFakeEngine>();

protected:
  // Hands out the same engine on every call, which lets one test follow several launches through
  // it.
  bool engine_client(std::shared_ptr<IInstallerClient>& client) override {
    client = engine;
    return true;
  }
};

TEST(InstallerActions, AutoUpdateHandsTheVerifiedInstallerToTheEngine) {
  TempDir dir;
  const std::string target = dir.write("installer", "x");
  TTestAutoUpdate action;
  hand_verified(action, target);
  action.set_signed_answer("signts=1\n");
  // With no further words the action launches the target itself with the argument /SILENT.
  const auto [r, index] = perform(action, {"auto_update"});
  EXPECT_EQ(r, R::action_completed);
  EXPECT_EQ(index, 1);
  // The engine checks the installer against the signed answer it came from.
  EXPECT_EQ(action.engine->answer, "signts=1\n");
  ASSERT_EQ(action.engine->launched.size(), 4u);
  EXPECT_EQ(action.engine->launched[0], target);
  EXPECT_EQ(action.engine->launched[2], "/SILENT");
  EXPECT_EQ(action.engine->launched[3], "10000");

  // Arguments of its own; an engine too old is not used.
  EXPECT_EQ(perform(action, {"auto_update", "$(target_path)", "/VERYSILENT", "/NORESTART", "-", "x"}),
            std::make_pair(R::action_completed, 5));
  // The arguments are joined with a space and replace /SILENT. Reading index 2 again relies on the
  // fake engine keeping just the latest launch rather than appending to the list.
  EXPECT_EQ(action.engine->launched[2], "/VERYSILENT /NORESTART");
  action.engine->version_ok = false;
  // Emptied first, so that an empty list afterwards proves the refused call launched nothing.
  action.engine->launched.clear();
  EXPECT_EQ(perform(action, {"auto_update"}).first, R::action_error);
  EXPECT_TRUE(action.engine->launched.empty());
}

// An install step that fails says why: the action's outcome holds the
// reason, logged once as an error of its group (which the update's failure
// report shows).
TEST(InstallerActions, AFailedStepSaysWhy) {
  TempDir dir;
  const std::string setup = dir.write("setup.sh", "#!/bin/sh\nexit 2\n");
  std::filesystem::permissions(setup, std::filesystem::perms::owner_all);
  sh("mkdir -p " + q(dir / "src") + " && echo x > " + q(dir / "src/ffmpeg") + " && tar -zcf " +
     q(dir / "pack.tar.gz") + " -C " + q(dir / "src") + " ffmpeg");
  // A regular file used as the parent folder makes mkdir fail with ENOTDIR for any user, so the
  // case doesn't depend on permissions.
  const std::string plain = dir.write("plain", "a file where a folder should be");
  // The setup is deleted once it ran: the hand-over has a file of its own.
  const std::string installer = dir.write("installer", "x");
  struct Case {
    const char* name;
    std::shared_ptr<TActionOfInstaller> action;
    std::string target;
    std::vector<std::string> words;
    std::string reason;
  };
  // Held by its own type because engine isn't a member of the base class that the cases store.
  auto old_engine = std::make_shared<TTestAutoUpdate>();
  old_engine->engine->version_ok = false;
  // Here untar gets a folder instead of "-", and that folder would have to be created below the
  // file plain.
  const Case cases[] = {
      {"installer ends with a failure", std::make_shared<TActionInstall>(), setup, {"sfx", "$(target_path)"},
       "\"" + setup + "\" ended with exit status 2"},
      {"unpacked into a file", std::make_shared<TActionUntar>(), dir / "pack.tar.gz", {"untar", plain + "/engine"},
       "untar: can't unpack: " + os_error_message("mkdir", ENOTDIR) + ": " + plain + "/engine"},
      {"engine too old", old_engine, installer, {"auto_update"}, "The install engine is of another version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ILogGroupPtr group = fresh_group(std::string("why ") + c.name);
    ASSERT_TRUE(c.action->set_log_group(group));
    hand_verified(*c.action, c.target);
    int32_t index = 0;
    EXPECT_EQ(c.action->perform(c.words, index), R::action_error);
    EXPECT_EQ(c.action->outcome().reason(), c.reason);
    std::vector<std::string> errors;
    // Entries of other kinds are passed over. The comparison with a one-element list then fails if
    // the reason is missing, logged twice or joined by a second error.
    for (const ILogEventPtr& e : group->Getchild_list())
      if (e->Getlog_type() == Tlog_kind::LK_ERROR) errors.push_back(e->Gettext());
    EXPECT_EQ(errors, std::vector<std::string>{c.reason});
  }
  EXPECT_EQ(dir.read("plain"), "a file where a folder should be");
}

TEST(InstallerActions, RegisteredOnceInOrder) {
  register_installer_actions();
  register_installer_actions();
  std::vector<std::string> names;
  // Actions not derived from TBaseAction are left out, as class_name is called through that type.
  for (const IActionPtr& a : registered_actions())
    if (auto base = std::dynamic_pointer_cast<TBaseAction>(a)) names.push_back(base->class_name());
  // Just the end of the list is compared, so actions registered earlier don't matter. At least
  // four names must be present for the subtraction to stay within the vector.
  const std::vector<std::string> tail(names.end() - 4, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"TActionInstall", "TActionClean", "TActionAutoUpdate", "TActionUntar"}));
}

}  // namespace
}  // namespace zuv
