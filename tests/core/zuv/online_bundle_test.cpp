#include "core/zuv/online_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "core/text/core_interfaces.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_parser.h"
#include "core/files/path_utils.h"
#include "core/platform/event.h"
#include "core/settings/settings_support.h"
#include "core/zuv/online_test_support.h"
#include "support/environment.h"
#include "support/eventually.h"

namespace zuv {
namespace {

using zuv::testing::eventually;
using zuv::testing::THttpTestRoute;
using zuv::testing::HttpServerTest;
using zuv::testing::signed_answer;
using zuv::testing::signts_line;
using zuv::testing::TEnvironmentScope;
using zuv::testing::TempDir;
using zuv::testing::TFakeExeVersion;
using S = EOnlineBundleStatus;

class TFixedClock : public IReferenceTimeProvider {
public:
  explicit TFixedClock(int64_t now) : now_(now) {}
  bool unix_now(int64_t& unix_seconds) override {
    unix_seconds = now_;
    return true;
  }
  bool datetime_now(std::chrono::system_clock::time_point& datetime) override {
    datetime = std::chrono::system_clock::time_point(std::chrono::seconds(now_));
    return true;
  }
  void reset_reference() override {}
  int64_t now_;
};

// Installs a clock for the test's lifetime.
struct TClockScope {
  explicit TClockScope(int64_t now) : clock(std::make_shared<TFixedClock>(now)) {
    previous = set_reference_time_provider(clock);
  }
  ~TClockScope() { set_reference_time_provider(previous); }
  std::shared_ptr<TFixedClock> clock;
  std::shared_ptr<IReferenceTimeProvider> previous;
};

// Records every status it is told of.
class TStatusRecorder : public IOnlineBundleNotifier {
public:
  void OnOnlineBundleNotify(const std::shared_ptr<IOnlineBundle>& bundle, S status) override {
    // Holds an offer as the splash window does: the update run waits.
    if (status == S::obs_update_available && bundle) bundle->cancel();
    {
      std::lock_guard g(mutex);
      seen.push_back(status);
    }
    if (status != S::obs_checking_update) settled.SetEvent();
  }
  std::vector<S> statuses() {
    std::lock_guard g(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<S> seen;
  TEvent settled;
};

// The bundle with its status changes and record within reach of the tests.
class TTestBundle : public TOnlineBundle {
public:
  using TOnlineBundle::change_bundle_status;
  using TOnlineBundle::set_bundle_status;
  using TOnlineBundle::TOnlineBundle;
  void set_mandatory(bool v) { Fupdate_mandatory = v; }
  std::shared_ptr<INetRequest> request() { return locked(FOnlineReq); }
  // Request fields sent besides the bundle's own (what the program's bundle
  // tells of its engine and translation).
  std::map<std::string, std::string> more_fields;
  bool init() override {
    const bool made = TOnlineBundle::init();
    if (made)
      for (const auto& [name, value] : more_fields) set_field(name, value);
    return made;
  }
  void set_notes(std::vector<std::string> notes) {
    Finstall_list.clear();
    for (auto& n : notes) {
      TInstallItem item;
      item.release_note = n;
      Finstall_list.push_back(item);
    }
  }
};

TEST(OnlineBundleModel, StatusChangesTellTheListenerOncePerChange) {
  auto bundle = std::make_shared<TTestBundle>(nullptr);
  auto recorder = std::make_shared<TStatusRecorder>();
  bundle->RegisterNotifier(recorder);
  EXPECT_EQ(bundle->component_count(), -1);

  EXPECT_TRUE(bundle->set_bundle_status(S::obs_update_available));
  EXPECT_FALSE(bundle->set_bundle_status(S::obs_update_available));
  EXPECT_FALSE(bundle->change_bundle_status({S::obs_ready, S::obs_updatecheck_ignored}, S::obs_checking_update));
  EXPECT_EQ(bundle->status(), S::obs_update_available);
  EXPECT_EQ(recorder->statuses(), std::vector<S>{S::obs_update_available});

  // A listener that raises cancels the bundle; the status still changes.
  struct TRaising : IOnlineBundleNotifier {
    void OnOnlineBundleNotify(const std::shared_ptr<IOnlineBundle>&, S) override { throw EZuvException("gone"); }
  };
  bundle->RegisterNotifier(std::make_shared<TRaising>());
  EXPECT_TRUE(bundle->set_bundle_status(S::obs_uptodate));
  EXPECT_TRUE(bundle->reset());  // reset clears the cancel again
  EXPECT_EQ(bundle->status(), S::obs_ready);
}

TEST(OnlineBundleModel, ResetLeavesOnlyFinishedStates) {
  const std::pair<S, std::pair<bool, S>> cases[] = {
      {S::obs_ready, {true, S::obs_ready}},
      {S::obs_checking_update, {false, S::obs_checking_update}},
      {S::obs_net_error, {false, S::obs_net_error}},
      {S::obs_update_available, {true, S::obs_ready}},
      {S::obs_updating_failed, {true, S::obs_ready}},
      {S::obs_updating_success, {true, S::obs_ready}},
      {S::obs_uptodate, {true, S::obs_ready}},
      {S::obs_downloading, {false, S::obs_downloading}},
  };
  for (const auto& [from, expected] : cases) {
    auto bundle = std::make_shared<TTestBundle>(nullptr);
    bundle->set_bundle_status(from);
    bundle->set_notes({"a"});
    EXPECT_EQ(bundle->reset(), expected.first) << static_cast<int>(from);
    EXPECT_EQ(bundle->status(), expected.second) << static_cast<int>(from);
    EXPECT_EQ(bundle->component_count(), expected.second == S::obs_ready && from != S::obs_ready ? -1 : 0);
  }
}

TEST(OnlineBundleModel, ReleaseNotesAreEscapedAndAppended) {
  auto bundle = std::make_shared<TTestBundle>(nullptr);
  std::string text = "x";
  bundle->set_notes({"  ", ""});
  EXPECT_FALSE(bundle->have_release_notes(text));
  EXPECT_EQ(text, "x");
  bundle->set_notes({" Faster <b>x264</b> & more ", "", "Fix"});
  EXPECT_TRUE(bundle->have_release_notes(text));
  EXPECT_EQ(text, "x<p>Faster &lt;b&gt;x264&lt;/b&gt; &amp; more</p><br><p>Fix</p><br>");
}

TEST(OnlineBundleModel, AvailableVersionOnlyWhileAnUpdateIsAvailable) {
  auto bundle = std::make_shared<TTestBundle>(nullptr);
  std::shared_ptr<IAvailableVersion> version;
  EXPECT_FALSE(bundle->have_update(version));
  EXPECT_EQ(version, nullptr);
  bundle->set_bundle_status(S::obs_update_available);
  ASSERT_TRUE(bundle->have_update(version));
  EXPECT_EQ(version->download_link(), "");
}

TEST(OnlineBundleModel, GlobalHolderMakesTheBundleOnce) {
  std::shared_ptr<IOnlineBundle> bundle;
  int made = 0;
  const TUpdateObjectFactory factory = [&](std::shared_ptr<IOnlineBundle>& out) {
    ++made;
    out = std::make_shared<TTestBundle>(nullptr);
  };
  ASSERT_TRUE(global_online_bundle(bundle, factory));
  std::shared_ptr<IOnlineBundle> again;
  ASSERT_TRUE(global_online_bundle(again, factory));
  EXPECT_EQ(bundle, again);
  EXPECT_EQ(made, 1);
}

TEST(OnlineBundleRules, DueByRuleAndRecord) {
  constexpr int64_t now = 1800000000;
  TClockScope clock(now);
  auto exe = std::make_shared<TFakeExeVersion>();
  struct TCase {
    TAutoUpdateRules rule;
    std::optional<int64_t> age_seconds;  // nullopt: no timestamp
    std::string exe_h;
    int stored_status;
    bool mandatory;
    bool due;
  };
  using R = TAutoUpdateRules;
  const TCase cases[] = {
      {R::UpdateRule_Daily, 86400, "00ff", 10, false, false},  // exactly a day: not yet
      {R::UpdateRule_Daily, 86401, "00ff", 10, false, true},
      {R::UpdateRule_Weekly, 6 * 86400, "00ff", 10, false, false},
      {R::UpdateRule_Monthly, 10 * 86400, "00ff", 10, false, false},
      {R::UpdateRule_Monthly, 31 * 86400, "00ff", 10, false, true},
      {R::UpdateRule_Monthly, std::nullopt, "00ff", 10, false, false},  // no stamp counts as now
      {R::UpdateRule_OnceAVersion, 1, "00ff", 10, false, false},
      {R::UpdateRule_OnceAVersion, 1, "abcd", 10, false, true},
      {R::UpdateRule_EachStart, 1, "00ff", 10, false, true},
      {R::UpdateRule_Monthly, 1, "00ff", static_cast<int>(S::obs_net_error), false, true},
      {R::UpdateRule_Monthly, 1, "00ff", 10, true, true},
      {R::UpdateRule_Never, 1, "abcd", 10, false, false},
  };
  for (const TCase& c : cases) {
    auto bundle = std::make_shared<TTestBundle>(exe);
    bundle->set_mandatory(c.mandatory);
    TIniRecord record;
    if (c.age_seconds) record.write_unix_time("update", "timestamp", now - *c.age_seconds);
    record.write_integer("update", "status", c.stored_status);
    record.write_string("update", "exe_h", c.exe_h);
    TIniRecord reread;
    reread.parse(record.text());
    EXPECT_EQ(bundle->must_check_update(c.rule, reread), c.due)
        << static_cast<int>(c.rule) << " age " << c.age_seconds.value_or(-1);
  }
}

TEST(OnlineBundleRules, SizeTexts) {
  const std::tuple<std::string, int64_t, bool> cases[] = {
      {"~1048576", 1048576, true}, {"1048576", 1048576, false}, {"abc", 0, false}, {"", 0, false}, {"~", 0, true}};
  for (const auto& [text, value, approx] : cases) {
    bool a = false;
    EXPECT_EQ(parse_size_text(text, a), value) << text;
    EXPECT_EQ(a, approx) << text;
  }
}

// ---------------------------------------------------------------------------
// Searches against the loopback server.

class OnlineBundleSearch : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    ::setenv("XDG_DATA_HOME", appdata_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", appdata_.path().c_str(), 1);
    store_ = zuv::testing::online_store(settings_dir_, server_->https_url(""));
  }
  // A bundle whose search is answered by `body`; the statuses it went through.
  std::shared_ptr<TTestBundle> searched(const std::string& body, std::shared_ptr<TStatusRecorder>& recorder,
                                        EUpdateCheckFlavor flavor = EUpdateCheckFlavor::updatecheck_automatic,
                                        std::map<std::string, std::string> more_fields = {}) {
    server_->route("/secure/auto_update.php", body);
    auto bundle = std::make_shared<TTestBundle>(std::make_shared<TFakeExeVersion>(), store_);
    bundle->more_fields = std::move(more_fields);
    bundle->set_target_directory("/opt/engine");
    recorder = std::make_shared<TStatusRecorder>();
    bundle->RegisterNotifier(recorder);
    EXPECT_TRUE(bundle->start_check_update_avail(flavor));
    EXPECT_EQ(recorder->settled.WaitFor(60000), TWaitResult::wrSignaled);
    return bundle;
  }
  static std::string log_text(TOnlineBundle& bundle) {
    const ILogGroupPtr group = bundle.Getlog_group();
    return group ? group->print(nullptr, 0, "", false, true) : std::string();
  }
  std::string record_text() {
    return TFile::Exists(record_path()) ? TFile::ReadAllText(record_path()) : std::string();
  }
  std::string record_path() {
    return TPath::IncludeTrailingPathDelimiter(TPath::GetSpecialFolderPath(Tknown_folder::KF_USER_APPDATA)) +
           "ZUV/Online/oupdate_4F";
  }

  TEnvironmentScope env_{"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  TempDir appdata_;
  TempDir settings_dir_;
  std::shared_ptr<IAppSettings> store_;
};

TEST_F(OnlineBundleSearch, SendsTheMachineAndProgramFields) {
  std::shared_ptr<TStatusRecorder> recorder;
  const size_t before = server_->requests("/secure/auto_update.php").size();
  auto bundle = searched(signed_answer(signts_line() + "status=NO_UPDATE\n"), recorder);
  ASSERT_TRUE(eventually([&] { return !record_text().empty(); }));
  EXPECT_EQ(recorder->statuses(), (std::vector<S>{S::obs_checking_update, S::obs_uptodate}));

  const auto requests = server_->requests("/secure/auto_update.php");
  ASSERT_EQ(requests.size(), before + 1);
  std::map<std::string, std::string> fields;
  std::string body = requests.back().body;
  for (size_t start = 0; start <= body.size();) {
    size_t amp = body.find('&', start);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(start, amp - start);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) fields[pair.substr(0, eq)] = url_decode(pair.substr(eq + 1));
    start = amp + 1;
  }
  EXPECT_EQ(fields["PlatformID"], "Linux");
  EXPECT_EQ(fields["ComputerUID"].size(), 16u);
  EXPECT_EQ(fields["ComputerUID"].find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(fields["ProductID"], "79");
  EXPECT_EQ(fields["FileVersion"], "1.2.3");
  EXPECT_EQ(fields["ExeHash"], "00ff");
  EXPECT_EQ(fields["rr_version"], "1");
  EXPECT_EQ(fields["os_sp_major"], "0");
  EXPECT_EQ(fields["os_platform"], "linux");
  EXPECT_EQ(fields["target_directory"], "/opt/engine");
  EXPECT_EQ(fields["t"], "have_update");
  EXPECT_FALSE(fields["os_name"].empty());
  EXPECT_FALSE(fields.contains("HwUUID"));
  EXPECT_FALSE(fields.contains("search"));

  // The record holds the outcome; a second automatic search of the process
  // under the each-start rule is no longer due.
  TIniRecord record;
  ASSERT_TRUE(record.load(record_path()));
  EXPECT_EQ(record.read_integer("update", "status", -1), static_cast<int>(S::obs_uptodate));
  EXPECT_EQ(record.read_string("update", "exe_h", ""), "00ff");
  EXPECT_FALSE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic));
  EXPECT_EQ(bundle->status(), S::obs_uptodate);  // refused before reset
  ASSERT_TRUE(bundle->reset());
  EXPECT_FALSE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic));
  EXPECT_EQ(bundle->status(), S::obs_updatecheck_ignored);
  EXPECT_EQ(server_->requests("/secure/auto_update.php").size(), before + 1);
}

TEST_F(OnlineBundleSearch, ALanguagePackSearchNamesTheTranslation) {
  std::shared_ptr<ITranslationParser> previous;
  global_translation_parser(previous);
  auto parser = new_translation_parser(nullptr, "Zuv Pellora", "", "", "", "");
  set_global_translation_parser(parser);
  std::shared_ptr<TStatusRecorder> recorder;
  searched(signed_answer(signts_line() + "status=no_update\n"), recorder, EUpdateCheckFlavor::updatecheck_lang_pack);
  set_global_translation_parser(previous);
  const std::string body = server_->requests("/secure/auto_update.php").back().body;
  EXPECT_NE(body.find("translation_soft=Zuv"), std::string::npos) << body;
  EXPECT_NE(body.find("translation_lang=all"), std::string::npos) << body;
  EXPECT_NE(body.find("translation_count=" + std::to_string(parser->count())), std::string::npos) << body;
  EXPECT_NE(body.find("t=have_lang"), std::string::npos) << body;
}

TEST_F(OnlineBundleSearch, AnswersDecideTheStatus) {
  const std::pair<std::string, S> cases[] = {
      {signed_answer(signts_line() + "status=no_update\n"), S::obs_uptodate},
      {signed_answer(signts_line() + "status=error\ninfo=Details\n"), S::obs_net_error},
      {signed_answer(signts_line() + "status=xyz\n"), S::obs_net_error},
      {signed_answer(signts_line() + "other=1\n"), S::obs_net_error},
      {signts_line() + "status=no_update\n", S::obs_net_error},  // unsigned
  };
  for (const auto& [body, status] : cases) {
    std::shared_ptr<TStatusRecorder> recorder;
    auto bundle = searched(body, recorder);
    EXPECT_TRUE(eventually([&] { return bundle->status() == status; })) << body;
    // An unknown status is named in the log line.
    if (body.find("status=xyz") != std::string::npos) {
      EXPECT_NE(log_text(*bundle).find("Online response error: unhandled response (xyz)"), std::string::npos)
          << log_text(*bundle);
    }
  }
  // Only the first search's outcome was recorded: errors write no record.
  TIniRecord record;
  ASSERT_TRUE(record.load(record_path()));
  EXPECT_EQ(record.read_integer("update", "status", -1), static_cast<int>(S::obs_uptodate));
}

TEST_F(OnlineBundleSearch, AnOfferBecomesTheInstallList) {
  const std::string covered = signts_line() +
                              "status=have_update\nupdate_flavor=version engine LANG\nproduct_version=1.3\n"
                              "product_name=Zuv Pellora\n"
                              "rr_version=3\n"
                              "release_note=New\nfile_size=~4000000\ntarget_path=/opt/engine/a.tar.xz\n"
                              "download_link=https://x/a\ndl_count=1\nfile_size_0=100\nreqd_size_0=~7\n"
                              "target_path_0=/opt/engine/b\nid_0=b\n";
  std::shared_ptr<TStatusRecorder> recorder;
  auto bundle = searched(signed_answer(covered), recorder);
  ASSERT_TRUE(eventually([&] { return !record_text().empty(); }));
  EXPECT_EQ(bundle->status(), S::obs_update_available);
  EXPECT_TRUE(bundle->update_flavors().contains(EUpdateFlavor::update_new_version));
  EXPECT_TRUE(bundle->update_flavors().contains(EUpdateFlavor::update_enginepack));
  EXPECT_FALSE(bundle->update_flavors().contains(EUpdateFlavor::update_langpack));
  EXPECT_EQ(bundle->component_count(), 1);
  EXPECT_EQ(bundle->data_size_total(), 4000100);
  const auto list = bundle->install_list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].approx_size);
  EXPECT_EQ(list[0].rr_version, 3);
  EXPECT_EQ(list[1].rr_version, 3);
  EXPECT_TRUE(list[1].approx_size);
  EXPECT_EQ(list[1].target_size, 7);
  EXPECT_EQ(list[1].id, "b");
  std::string notes;
  EXPECT_TRUE(bundle->have_release_notes(notes));
  // The sizes reach the log as a line of their own.
  const std::string log = log_text(*bundle);
  EXPECT_NE(log.find("Download size: " + size_to_mb_text(4000100) + ", Needed size: " + size_to_mb_text(7)),
            std::string::npos)
      << log;
  TIniRecord record;
  ASSERT_TRUE(record.load(record_path()));
  EXPECT_EQ(record.read_string("update", "flavors", ""), "engine version");
}

// A version is offered only when it is newer than the running one (1.2.3):
// an old signed offer sent again installs nothing, and the search ends up to
// date, saying why.
TEST_F(OnlineBundleSearch, OnlyANewerVersionIsAnUpdate) {
  const std::pair<std::string, S> cases[] = {
      {"product_version=0.1.0\n", S::obs_uptodate},
      {"product_version=1.2.3\n", S::obs_uptodate},
      {"", S::obs_uptodate},
      {"product_version=1.2.4\n", S::obs_update_available},
  };
  for (const auto& [version, status] : cases) {
    std::shared_ptr<TStatusRecorder> recorder;
    auto bundle = searched(signed_answer(signts_line() + "status=have_update\nupdate_flavor=version\n" + version +
                                         "product_name=Zuv Pellora\n" +
                                         "dl_count=0\ntarget_path=/opt/setup\nok_action=auto_update\n"),
                           recorder);
    EXPECT_TRUE(eventually([&] { return bundle->status() == status; })) << version << log_text(*bundle);
    EXPECT_EQ(bundle->install_list().empty(), status != S::obs_update_available) << version;
    if (status == S::obs_uptodate) {
      EXPECT_NE(log_text(*bundle).find("is not newer than the one installed (1.2.3)"), std::string::npos)
          << log_text(*bundle);
      EXPECT_NE(bundle->answer_note().find("No newer version"), std::string::npos) << bundle->answer_note();
    }
  }
}

// An answer is taken only when it answers the search made: the fields of
// the search it names, its product, its flavours and the flavours of its
// entries; and only when what it offers of each flavour is newer than what
// the search says is installed. A refused answer is told as refused, with
// its reason, not as a network failure; one with nothing newer as up to date.
TEST_F(OnlineBundleSearch, OnlyAnAnswerToThisSearchWithSomethingNewerIsTaken) {
  using C = EUpdateCheckFlavor;
  const std::map<std::string, std::string> installed{{"ffmpeg_v", "6.1"}, {"ffmpeg_h", "00aa"},
                                                     {"translation_rev", "12"}};
  const std::string pack = "dl_count=0\ntarget_path=/opt/engine/pack.tar.xz\nok_action=untar -\n";
  const std::string lang = "dl_count=0\ntarget_path=/home/u/lang/fr.json\nok_action=txapply\n";
  struct Case {
    const char* what;
    C flavor;
    std::string answer;
    S status;
    const char* note;  // in the note; empty: none
  };
  const Case cases[] = {
      {"the engine pack asked for", C::updatecheck_engine, "update_flavor=engine\nproduct_version=7.0\n" + pack,
       S::obs_update_available, ""},
      {"another product", C::updatecheck_engine,
       "update_flavor=engine\nproduct_name=Zuv Other\nproduct_version=7.0\n" + pack, S::obs_net_error,
       "refused: it offers another product (Zuv Other)"},
      {"this product, named", C::updatecheck_engine,
       "update_flavor=engine\nproduct_name=ZUV PELLORA\nproduct_version=7.0\n" + pack, S::obs_update_available, ""},
      {"another product's id", C::updatecheck_engine, "update_flavor=engine\nProductID=80\nproduct_version=7.0\n" + pack,
       S::obs_net_error, "refused: it answers another request (ProductID \"80\", not \"79\")"},
      {"another folder", C::updatecheck_engine,
       "update_flavor=engine\ntarget_directory=/opt/other\nproduct_version=7.0\n" + pack, S::obs_net_error,
       "refused: it answers another request (target_directory"},
      {"another flavour", C::updatecheck_engine, "update_flavor=lang\nproduct_version=13\n" + lang, S::obs_net_error,
       "refused: it offers the language pack, which the search did not ask for"},
      {"no flavour", C::updatecheck_engine, "product_version=7.0\n" + pack, S::obs_net_error,
       "refused: it names nothing it offers"},
      {"an entry of another flavour", C::updatecheck_automatic,
       "update_flavor=version\nproduct_version=1.3\n" + pack, S::obs_net_error,
       "refused: its entry \"/opt/engine/pack.tar.xz\" belongs to the engine pack"},
      {"a pack outside the engine folder", C::updatecheck_engine,
       "update_flavor=engine\nproduct_version=7.0\ndl_count=0\ntarget_path=/etc/pack.tar.xz\nok_action=untar -\n",
       S::obs_net_error, "lies outside the engine folder"},
      {"a pack out of the engine folder by \"..\"", C::updatecheck_engine,
       "update_flavor=engine\nproduct_version=7.0\ndl_count=0\ntarget_path=/opt/engine/../../home/u/.bashrc\n"
       "ok_action=untar -\n",
       S::obs_net_error, "refused: its engine pack entry \"/opt/engine/../../home/u/.bashrc\" lies outside the engine"},
      {"a pack unpacked into the home", C::updatecheck_engine,
       "update_flavor=engine\nproduct_version=7.0\ndl_count=0\ntarget_path=/opt/engine/pack.tar.xz\n"
       "ok_action=untar /home/u\n",
       S::obs_net_error, "unpacks into \"/home/u\", outside the engine folder \"/opt/engine\""},
      {"a language pack outside the translations folder", C::updatecheck_lang_pack,
       "update_flavor=lang\nfile_version=13\ndl_count=0\ntarget_path=/home/u/.profile\nok_action=txapply\n",
       S::obs_net_error, "lies outside the translations folder \"/home/u/lang\""},
      {"no product named", C::updatecheck_engine, "update_flavor=engine\nproduct_name=\nproduct_version=7.0\n" + pack,
       S::obs_net_error, "refused: it names no product"},
      {"an older engine pack", C::updatecheck_engine, "update_flavor=engine\nproduct_version=0.1.0\n" + pack,
       S::obs_uptodate, "No newer version is available: the version of the engine pack offered (0.1.0)"},
      {"the engine pack installed", C::updatecheck_engine, "update_flavor=engine\nproduct_version=6.1\n" + pack,
       S::obs_uptodate, "not newer than the one installed (6.1)"},
      {"an older language pack", C::updatecheck_lang_pack,
       "update_flavor=lang\nfile_version=11\n" + lang, S::obs_uptodate,
       "the version of the language pack offered (11) is not newer than the one installed (12)"},
      {"a newer language pack", C::updatecheck_lang_pack, "update_flavor=lang\nfile_version=13\n" + lang,
       S::obs_update_available, ""},
  };
  // Language packs go to the translation parser's folder.
  struct TParserScope {
    TParserScope() {
      set_global_translation_parser(new_translation_parser(nullptr, "Zuv Pellora", "", "/home/u/lang", "", ""));
    }
    ~TParserScope() { set_global_translation_parser(nullptr); }
  } parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<TStatusRecorder> recorder;
    const std::string product = c.answer.find("product_name=") == std::string::npos ? "product_name=Zuv Pellora\n" : "";
    auto bundle = searched(signed_answer(signts_line() + "status=have_update\n" + product + c.answer), recorder,
                           c.flavor, installed);
    ASSERT_TRUE(eventually([&] { return bundle->status() == c.status; }))
        << static_cast<int>(bundle->status()) << log_text(*bundle);
    EXPECT_EQ(bundle->install_list().empty(), c.status != S::obs_update_available);
    if (*c.note)
      EXPECT_NE(bundle->answer_note().find(c.note), std::string::npos) << bundle->answer_note();
    else
      EXPECT_EQ(bundle->answer_note(), "");
  }
}

// A bundle that goes (as the program's does when the program ends) ends its
// search in flight at once, while the update service still trickles its
// answer (2 bytes a second, for some 100 s).
TEST_F(OnlineBundleSearch, ABundleThatGoesEndsItsSearchInFlight) {
  THttpTestRoute trickle;
  trickle.body = std::string(200, ' ');
  trickle.trickle_rate = 2;
  server_->route("/secure/auto_update.php", trickle);
  auto bundle = std::make_shared<TTestBundle>(std::make_shared<TFakeExeVersion>(), store_);
  ASSERT_TRUE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic));
  ASSERT_TRUE(eventually([&] { return !server_->requests("/secure/auto_update.php").empty(); }));
  const std::shared_ptr<INetRequest> request = bundle->request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Status(), NRS_PENDING);
  const auto going = std::chrono::steady_clock::now();
  bundle.reset();
  EXPECT_TRUE(eventually([&] { return request->Status() != NRS_PENDING; }, std::chrono::seconds(30)))
      << "the search went on after its bundle";
  EXPECT_LT(std::chrono::steady_clock::now() - going, std::chrono::seconds(1))
      << "the search outlived its bundle by more than a second";
  EXPECT_EQ(request->Status(), NRS_NO_ANSWER);
  EXPECT_EQ(request->HttpStatusCode(), 600);
  EXPECT_EQ(request->HttpStatusText(), "The transfer was cancelled");
}

// An answer refused by its signature or time stamp is told as refused, and
// why; only no answer at all is a network failure.

TEST_F(OnlineBundleSearch, ARefusedAnswerSaysWhy) {
  const std::string offer = "status=have_update\nupdate_flavor=engine\ndl_count=0\n";
  struct Case {
    const char* what;
    std::string body;
    const char* note;
  };
  const Case cases[] = {
      {"sent again two hours later", signed_answer(signts_line(-7200) + offer), "it is an old answer sent again"},
      {"stamped two hours ahead", signed_answer(signts_line(7200) + offer), "its time stamp lies 1"},
      {"of an unknown key", signed_answer(signts_line() + offer, "other"), "it is not signed with a known key"},
      {"without a status", signed_answer(signts_line() + "update_flavor=engine\n"), "it names no status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<TStatusRecorder> recorder;
    auto bundle = searched(c.body, recorder);
    ASSERT_TRUE(eventually([&] { return bundle->status() == S::obs_net_error; }));
    EXPECT_NE(bundle->answer_note().find("The update server's answer was refused: "), std::string::npos)
        << bundle->answer_note();
    EXPECT_NE(bundle->answer_note().find(c.note), std::string::npos) << bundle->answer_note();
  }
}

TEST_F(OnlineBundleSearch, NeverAndAntiHammerSendNothing) {
  // Stamped at the time of the clock the searches below run by.
  server_->route("/secure/auto_update.php", signed_answer("signts=1800000000\nstatus=no_update\n"));
  const size_t before = server_->requests("/secure/auto_update.php").size();
  auto bundle = std::make_shared<TTestBundle>(std::make_shared<TFakeExeVersion>(), store_);
  bundle->set_rules(TAutoUpdateRules::UpdateRule_Never);
  EXPECT_FALSE(TFile::Exists(record_path()));
  EXPECT_FALSE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic));
  EXPECT_EQ(bundle->status(), S::obs_updatecheck_ignored);

  // A language-pack search, then 5 minutes later another, and a software one.
  TClockScope clock(1800000000);
  ASSERT_TRUE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_lang_pack));
  ASSERT_TRUE(eventually([&] { return bundle->status() == S::obs_uptodate; }));
  ASSERT_TRUE(bundle->reset());
  clock.clock->now_ += 5 * 60;
  EXPECT_TRUE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_lang_pack));
  EXPECT_EQ(bundle->status(), S::obs_updatecheck_ignored);
  EXPECT_FALSE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_software));
  EXPECT_EQ(bundle->status(), S::obs_updatecheck_ignored);
  EXPECT_EQ(server_->requests("/secure/auto_update.php").size(), before + 1);
}

TEST(OnlineBundleSearchOffline, WithoutAHostNothingIsSent) {
  TempDir dir;
  auto store = zuv::testing::online_store(dir);
  auto bundle = std::make_shared<TTestBundle>(nullptr, store);
  auto recorder = std::make_shared<TStatusRecorder>();
  bundle->RegisterNotifier(recorder);
  EXPECT_FALSE(bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic));
  EXPECT_EQ(recorder->statuses(), (std::vector<S>{S::obs_checking_update, S::obs_updatecheck_ignored}));
}

}  // namespace
}  // namespace zuv
