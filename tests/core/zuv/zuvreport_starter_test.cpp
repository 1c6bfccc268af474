/*
 * Drives report starters through whole runs against a local HTTP server and a fake ZuvReport, then
 * compares the states, log lines, files and requests with what is expected. The fixture points the
 * two XDG folders into a temporary directory, where the installed tool is placed and downloaded
 * archives land. A typical test routes the service's answer, creates a starter on a store that
 * names the server, sets the minimum version, marks the log and starts the run. States reach a
 * recorder from other threads, so the tests poll for the end. Which tool ran is read from the
 * argument file the fake writes, and a hold file keeps it running for as long as the file exists.
 */
#include "core/zuv/zuvreport_starter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/crypto/hash_algorithms.h"
#include "core/process/os_runapp.h"
#include "core/zuv/online_test_support.h"
#include "core/zuv/report_tool_support.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/eventually.h"

namespace zuv {
namespace {

using zuv::testing::closed_loopback_port;
using zuv::testing::eventually;
using zuv::testing::file_bytes;
using zuv::testing::HttpServerTest;
using zuv::testing::TChild;
using zuv::testing::TEnvironmentScope;
using zuv::testing::TempDir;
using zuv::testing::THttpTestRoute;
using States = std::vector<EStarterState>;

// An upper bound for polling, not a fixed wait: a run that ends sooner lets its test go on at
// once.
constexpr std::chrono::seconds kRunLimit{60};

TEST(ZuvReportStates, ChangesFollowTheTable) {
  // The packed table is pinned as bytes, and below the function that answers from the states is
  // checked pair by pair. A deliberate change of the rules has to be made in both places.
  EXPECT_EQ((std::array<uint8_t, 6>{0x70, 0x49, 0x43, 0x44, 0x46, 0x50}), kStarterStateChanges);
  // The states each state may be reached from, besides itself; every state
  // may fail.
  const std::vector<std::pair<EStarterState, States>> allowed = {
      {starter_state_ready, {starter_state_running_binary, starter_state_run_done, starter_state_failure}},
      {starter_state_finding_local,
       {starter_state_ready, starter_state_downloading_update, starter_state_failure}},
      {starter_state_querying_update, {starter_state_ready, starter_state_finding_local, starter_state_failure}},
      {starter_state_downloading_update, {starter_state_querying_update, starter_state_failure}},
      {starter_state_running_binary,
       {starter_state_finding_local, starter_state_querying_update, starter_state_failure}},
      {starter_state_run_done, {starter_state_running_binary, starter_state_failure}},
      {starter_state_failure,
       {starter_state_ready, starter_state_finding_local, starter_state_querying_update,
        starter_state_downloading_update, starter_state_running_binary, starter_state_run_done}},
  };
  // The list is keyed by the target state, so each row names where a change may come from. The
  // inner loop covers the pairs that must be refused as well as the allowed ones. It counts from
  // ready to failure, which relies on ready being the lowest enumerator and failure the highest.
  for (const auto& [to, sources] : allowed) {
    for (int from = starter_state_ready; from <= starter_state_failure; ++from) {
      const auto old_state = static_cast<EStarterState>(from);
      // A change to the same state counts as allowed although the rows leave it out; a repeated
      // search depends on this, as it reports finding_local twice.
      const bool expected =
          old_state == to || std::find(sources.begin(), sources.end(), old_state) != sources.end();
      EXPECT_EQ(expected, starter_state_change_allowed(old_state, to)) << from << " -> " << int(to);
    }
  }
}

// Records what a starter tells its client.
class TRecorder final : public IZuvReportNotificationClient {
public:
  void OnZuvReportStarterStateChange(const std::shared_ptr<IZuvReportStarter>&, EStarterState state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
  }
  void display_progress_start(const std::shared_ptr<IprogressState>& state) override {
    std::lock_guard lock(mutex_);
    ++starts_;
    float position = 0, maximum = 0;
    bool failed = false;
    // The state is asked for during the callback, because by the time a test looks the download is
    // over and would no longer show as progressing. Position, maximum and the failed flag are
    // needed for the call and then dropped.
    start_state_ = state->progress_state(position, maximum, failed);
  }
  void display_progress_end(const std::shared_ptr<IprogressState>&) override {
    std::lock_guard lock(mutex_);
    ++ends_;
  }
  States states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    // The empty check must come first, as back() on an empty vector is undefined and polling can
    // begin before the first state arrives. The last state decides, so a failure or finish counts
    // once nothing follows it.
    return !states_.empty() && (states_.back() == starter_state_run_done || states_.back() == starter_state_failure);
  }
  int starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  EProgressState start_state() {
    std::lock_guard lock(mutex_);
    return start_state_;
  }

private:
  std::mutex mutex_;
  States states_;
  int starts_ = 0;
  int ends_ = 0;
  EProgressState start_state_ = ps_not_started;
};

// The lines of every event a starter logged since `mark` children.
std::vector<std::string> logged(const std::shared_ptr<IZuvReportStarter>& starter, size_t mark) {
  std::vector<std::string> texts;
  const auto children = starter->Getlog_group()->Getchild_list();
  // Starting at the mark leaves out events that were in the group before the run. A mark equal to
  // the child count gives an empty list.
  for (size_t i = mark; i < children.size(); ++i) texts.push_back(children[i]->Gettext());
  return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
  // Compares whole texts. Where a message ends in something the test cannot foretell, the tests
  // use rfind(prefix, 0) == 0 instead, which is true just when the text starts with the prefix.
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The path expected after "-ppath", which names the program that started the tool, here the test
// binary itself.
std::string own_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

class ZuvReportStarterTest : public HttpServerTest {
protected:
  void SetUp() override {
    // The base comes first because the route below needs its server. The 404 is the service's
    // answer until a test sets another, so a test that forgets to do so does not get an update by
    // accident.
    HttpServerTest::SetUp();
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    server_->route(kZuvReportServicePath, THttpTestRoute{404, "", {}, "", false, false, 0, -1, 60});
  }
  // The hold file goes before the rest, so that a fake tool still kept alive by it can end even if
  // an assertion left the test early. Where no such file exists the unlink just fails and nothing
  // else changes.
  void TearDown() override {
    ::unlink(hold().c_str());
    HttpServerTest::TearDown();
  }

  // A store whose web services host is the test server, or a closed port.
  std::shared_ptr<IAppSettings> store(bool reachable) {
    // The closed port makes the connection itself fail, which is a different case from a server
    // that answers with an error. Both variants keep the https scheme, since a plain HTTP service
    // address is not queried at all.
    const std::string host =
        reachable ? server_->https_url("") : "https://127.0.0.1:" + std::to_string(closed_loopback_port());
    return zuv::testing::online_store(settings_dir_, host);
  }

  // The fake tool, writing its arguments to `args_name` in the test's folder.
  std::string tool_script(const std::string& args_name) const {
    // The argument file differs per tool so that a test can tell the old copy from the new one.
    // The "runs" file and the hold file are shared by the fakes of one test.
    return zuv::testing::fake_report_tool_script(home_ / args_name, home_ / "runs", hold());
  }
  // Puts the fake tool into `folder` below the local application data.
  std::string install_tool(const std::string& folder, const std::string& args_name = "args") const {
    // For "ZUV/3" the tool becomes cache/ZUV/3/ZuvReport, the place searched for minimum version
    // "3"; an empty version is searched in cache/ZUV. The file needs its execute permission before
    // a run can start it.
    std::filesystem::create_directories(home_ / ("cache/" + folder));
    const std::string path = home_.write("cache/" + folder + "/ZuvReport", tool_script(args_name));
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // An archive that holds the fake tool at `member` ("3/ZuvReport").
  std::string tool_archive(const std::string& member, const std::string& args_name) const {
    return zuv::testing::fake_report_tool_archive(member, tool_script(args_name));
  }
  // The service offers `archive` as the latest tool, served at "/dl/ZuvReport.tar.bz2".
  void offer(const std::string& archive, const nlohmann::json& latest_changes = nlohmann::json::object()) {
    server_->route("/dl/ZuvReport.tar.bz2", archive);
    // Size and SHA-1 digest are taken from the very bytes served, so an unchanged offer passes the
    // download's checks.
    nlohmann::json latest = {{"link", server_->https_url("/dl/ZuvReport.tar.bz2")},
                             {"version", "3.2"},
                             {"size", archive.size()},
                             {"hash", sha1_string_hex(archive)}};
    // Lets a test spoil a single field: null removes it, another value replaces it. {"hash", null}
    // gives an answer with no digest while link, version and size stay right.
    for (const auto& [name, value] : latest_changes.items()) {
      if (value.is_null())
        latest.erase(name);
      else
        latest[name] = value;
    }
    answer({{"info", "new tool"}, {"success", true}, {"need_update", true}, {"latest", latest}});
  }
  void answer(const nlohmann::json& object) { server_->route(kZuvReportServicePath, signed_fields(object)); }
  // `object`'s members as the fields of a signed answer: "info", "success",
  // "need_update", and the "latest" object's as "latest_<name>".
  static std::string signed_fields(const nlohmann::json& object) {
    // Strings go in without quotes, booleans as 1 or 0, and numbers in their JSON form, so a size
    // of 1200 becomes "1200".
    const auto text = [](const nlohmann::json& value) {
      return value.is_string() ? value.get<std::string>() : value.is_boolean() ? std::string(value ? "1" : "0") : value.dump();
    };
    std::string lines = zuv::testing::signts_line();
    for (const auto& [name, value] : object.items()) {
      // Flattens one level: {"latest": {"version": "3.2"}} becomes the line "latest_version=3.2".
      // Another nested object would be written as JSON text on a single line.
      if (name == "latest" && value.is_object()) {
        for (const auto& [field, v] : value.items()) lines += "latest_" + field + "=" + text(v) + "\n";
      } else {
        lines += name + "=" + text(value) + "\n";
      }
    }
    // The signature is made over the finished lines, timestamp line included, so a field has to be
    // added before this call and cannot be changed after it.
    return zuv::testing::signed_answer(lines);
  }

  // Starts, waits for the run's end; the states the client saw.
  States run(const std::shared_ptr<IZuvReportStarter>& starter) {
    // A new recorder per run keeps the states of earlier runs and searches out of the result. It
    // is registered before start(), or the first state could be missed.
    auto recorder = std::make_shared<TRecorder>();
    starter->register_notification_client(recorder);
    starter->start();
    // EXPECT is used because a fatal assertion cannot return from a function with a result. On a
    // timeout the states seen so far are returned, and the caller's comparison shows how far the
    // run came.
    EXPECT_TRUE(eventually([&] { return recorder->ended(); }, kRunLimit));
    last_recorder_ = recorder;
    return recorder->states();
  }
  std::vector<std::string> lines(const std::string& name) const {
    std::vector<std::string> list;
    // A file that does not exist reads as "<missing>", so the list then holds that one entry and
    // is not empty. A newline at the end of the file adds no empty entry.
    std::istringstream in(file_bytes(home_ / name));
    for (std::string line; std::getline(in, line);) list.push_back(line);
    return list;
  }
  std::string hold() const { return home_ / "hold"; }
  size_t log_mark(const std::shared_ptr<IZuvReportStarter>& starter) {
    // Taken before a run and handed to logged(), so that messages of the loop's earlier cases
    // cannot satisfy a later check.
    return starter->Getlog_group()->Getchild_list().size();
  }

  // Members are built in this order and destroyed in reverse: the lock is taken before the folders
  // exist and released after they are gone. The tests must not overlap, since a starter also
  // notices a ZuvReport that runs from another folder.
  zuv::testing::TReportToolLock lock_;
  TempDir home_;
  TempDir settings_dir_;
  // Built with the fixture, thus before SetUp changes the two variables, and destroyed before the
  // folders they point into.
  TEnvironmentScope env_{"XDG_CACHE_HOME", "XDG_DATA_HOME"};
  std::shared_ptr<TRecorder> last_recorder_;
};

// The path of a run that asks the service and gets no usable update: the query is passed through,
// and the tool found by the first search is run.
const States kLocalRun = {starter_state_finding_local, starter_state_querying_update, starter_state_running_binary,
                          starter_state_run_done};

TEST_F(ZuvReportStarterTest, RunsTheInstalledToolWhenTheServiceCannotBeReached) {
  install_tool("ZUV/3");
  // `args` is what the caller hands over and `tool_args` what the fake must report having
  // received.
  struct Case {
    int32_t pid;
    std::vector<std::string> args;
    std::vector<std::string> tool_args;
  };
  const std::string log_path = "/tmp/a b/log \"1\".binlog";
  // Empty arguments are dropped, and "-ppath" is added after the caller's own. "-pid" is added for
  // 79 but left out for 0, so the second case ends with just two arguments. The path with spaces
  // and quotes must arrive as one argument.
  const std::vector<Case> cases = {
      {79,
       {"--binary_log", log_path, "", "--external_files", "x.log"},
       {"--binary_log", log_path, "--external_files", "x.log", "-pid", "79", "-ppath", own_executable()}},
      {0, {"", ""}, {"-ppath", own_executable()}},
  };
  for (const Case& c : cases) {
    ::unlink((home_ / "args").c_str());
    auto starter = new_report_starter(c.pid, c.args, store(false));
    starter->set_min_version("3");
    const size_t mark = log_mark(starter);
    EXPECT_EQ(kLocalRun, run(starter));
    EXPECT_EQ(c.tool_args, lines("args"));
    // The expected command line is the installed tool's path followed by the same arguments the
    // fake reported. One joined text is compared with both command_line() and the "Started" log
    // line.
    std::vector<std::string> whole{home_ / "cache/ZUV/3/ZuvReport"};
    whole.insert(whole.end(), c.tool_args.begin(), c.tool_args.end());
    EXPECT_EQ(join_command_line(whole), starter->command_line());

    const auto texts = logged(starter, mark);
    const std::string url = starter->update_url();
    // The failed connection is reported as code 408 although no HTTP answer came. What follows the
    // code is left unchecked, hence the prefix tests here and for server_info().
    const std::string unreachable = "ZuvReport server cannot be reached.\nServer URL: " + url + "\nError code: 408";
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.rfind(unreachable, 0) == 0; }))
        << ::testing::PrintToString(texts);
    EXPECT_TRUE(has(texts, "Started " + join_command_line(whole))) << ::testing::PrintToString(texts);
    EXPECT_EQ(0u, starter->server_info().rfind("ZuvReport server cannot be reached. Error: 408 (", 0));

    // The tool has run: the run is over, not failed.
    float position = -1, maximum = -1;
    // progress() returns ps_finished_failure here just as it does after a failed run, so the flag
    // is what tells them apart. Trying both starting values shows it is left as it was, not
    // cleared; a caller has to set it to false before the call.
    for (const bool failed_before : {false, true}) {
      bool failed = failed_before;
      EXPECT_EQ(ps_finished_failure, starter->progress(position, maximum, failed));
      EXPECT_EQ(failed_before, failed);
    }
  }
}

TEST_F(ZuvReportStarterTest, WithoutAToolNorServiceTheRunFails) {
  auto starter = new_report_starter(79, {}, store(false));
  starter->set_min_version("3");
  const size_t mark = log_mark(starter);
  // The failed query alone does not end the run. It fails when the tool is due to start and the
  // earlier search has left no binary.
  EXPECT_EQ((States{starter_state_finding_local, starter_state_querying_update, starter_state_failure}),
            run(starter));
  const auto texts = logged(starter, mark);
  EXPECT_TRUE(has(texts, "Binary not found in search path"));
  EXPECT_TRUE(has(texts, "cannot start . binary not found")) << ::testing::PrintToString(texts);
  float position, maximum;
  bool failed = false;
  EXPECT_EQ(ps_finished_failure, starter->progress(position, maximum, failed));
  // Here the flag is set, unlike after a finished run, where the same return value leaves it
  // alone.
  EXPECT_TRUE(failed);
  EXPECT_EQ("", starter->command_line());
  EXPECT_FALSE(starter->prune_binary());

  // A search starts again from a failure; a second one is a change to the
  // current state, told again. Searching is no state that reset leaves.
  auto recorder = std::make_shared<TRecorder>();
  // run()'s recorder already holds the failed run, so a second one is used to see just the two
  // searches.
  starter->register_notification_client(recorder);
  EXPECT_EQ("", starter->local_binary_path());
  EXPECT_EQ("", starter->local_binary_path());
  starter->reset();
  EXPECT_EQ((States{starter_state_finding_local, starter_state_finding_local}), recorder->states());
  EXPECT_EQ(starter_state_finding_local, starter->state());
}

TEST_F(ZuvReportStarterTest, SearchesAndStoresByMinimumVersion) {
  // The tool folder and archive name of each minimum version; a service
  // answer whose archive checks but is no tar archive leaves it in place.
  const std::vector<std::pair<std::string, std::string>> cases = {{"", "ZUV"}, {"3", "ZUV/3"}};
  for (const auto& [version, folder] : cases) {
    install_tool(folder);
    auto starter = new_report_starter(79, {}, store(true));
    starter->set_min_version(version);
    // Asking for the path performs the search itself, without start(), and leaves the starter in
    // finding_local. That is why the reset below has a state to leave unchanged, and the run then
    // begins from there.
    EXPECT_EQ(home_ / ("cache/" + folder + "/ZuvReport"), starter->local_binary_path()) << version;
    EXPECT_EQ(sha1_string_hex(file_bytes(home_ / ("cache/" + folder + "/ZuvReport"))), starter->local_binary_hash());
    starter->reset();
    EXPECT_EQ(starter_state_finding_local, starter->state());

    // offer() gives the right size and digest for this text, so the download passes its checks and
    // the unpacking is what fails. The run ends there and does not fall back to the installed
    // tool.
    offer("not an archive");
    const size_t mark = log_mark(starter);
    EXPECT_EQ((States{starter_state_finding_local, starter_state_querying_update,
                      starter_state_downloading_update, starter_state_failure}),
              run(starter));
    const std::string archive = home_ / ("data/" + folder + "/ZuvReport.tar.bz2");
    EXPECT_EQ("not an archive", file_bytes(archive)) << version;
    EXPECT_TRUE(has(logged(starter, mark), "Unable to untar \"" + archive + "\""));
    EXPECT_EQ(1, last_recorder_->starts());
    // The progress ends after the failure is told, on the download's thread.
    EXPECT_TRUE(eventually([&] { return last_recorder_->ends() == 1; })) << last_recorder_->ends();
    // Both trees are cleared so that the next version's search and archive check cannot be met by
    // files of this one.
    std::filesystem::remove_all(home_ / "cache/ZUV");
    std::filesystem::remove_all(home_ / "data/ZUV");
  }
}

TEST_F(ZuvReportStarterTest, DownloadsUnpacksAndRunsTheNewTool) {
  struct Case {
    std::string version;
    std::string member;
    bool old_tool;
  };
  // The first case replaces an installed tool below a version folder, the second starts from
  // nothing with no minimum version. The archive member carries the version folder, "3/ZuvReport",
  // to match ZUV/3.
  for (const Case& c : {Case{"3", "3/ZuvReport", true}, Case{"", "ZuvReport", false}}) {
    const std::string folder = c.version.empty() ? "ZUV" : "ZUV/" + c.version;
    std::string old_hash;
    if (c.old_tool) {
      old_hash = sha1_string_hex(file_bytes(install_tool(folder, "old-args")));
      // An extra file beside the old tool shows that the whole folder is replaced, not just the
      // binary overwritten.
      home_.write("cache/" + folder + "/stale", "x");
    }
    const std::string archive = tool_archive(c.member, "new-args");
    offer(archive);
    // The server's record spans both cases, so the count is taken before the run and compared as a
    // difference.
    const size_t requests = server_->requests(kZuvReportServicePath).size();
    auto starter = new_report_starter(79, {"--binary_log", "b.binlog"}, store(true));
    starter->set_min_version(c.version);
    const size_t mark = log_mark(starter);
    // After unpacking, the starter searches again and runs what it finds. The second search goes
    // straight to running, without another query, which is why finding_local appears twice and
    // querying_update once.
    EXPECT_EQ((States{starter_state_finding_local, starter_state_querying_update, starter_state_downloading_update,
                      starter_state_finding_local, starter_state_running_binary, starter_state_run_done}),
              run(starter));
    EXPECT_EQ((std::vector<std::string>{"--binary_log", "b.binlog", "-pid", "79", "-ppath", own_executable()}),
              lines("new-args"));
    // The old tool must not have run before being replaced. The next two checks cover the stale
    // file and the archive, which is deleted once unpacked.
    EXPECT_EQ("<missing>", file_bytes(home_ / "old-args"));
    EXPECT_EQ("<missing>", file_bytes(home_ / ("cache/" + folder + "/stale")));
    EXPECT_EQ("<missing>", file_bytes(home_ / ("data/" + folder + "/ZuvReport.tar.bz2")));
    EXPECT_EQ(1, last_recorder_->starts());
    EXPECT_EQ(ps_progressing, last_recorder_->start_state());
    EXPECT_EQ(1, last_recorder_->ends());
    float position = 0, maximum = 0;
    bool failed = false;
    starter->progress(position, maximum, failed);
    // The byte counts of the finished download stay readable after the run, both equal to the
    // archive's size.
    EXPECT_EQ(static_cast<float>(archive.size()), position);
    EXPECT_EQ(static_cast<float>(archive.size()), maximum);
    EXPECT_EQ(server_->https_url("/dl/ZuvReport.tar.bz2"), starter->download_link());
    EXPECT_EQ("new tool", starter->server_info());

    const auto texts = logged(starter, mark);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      // The installed version stands between the two fixed ends and is not known here, so the ends
      // are compared alone. With no tool a dash takes its place, giving "Update needed - -> 3.2".
      return t.rfind("Update needed ", 0) == 0 && t.size() > 18 && t.substr(t.size() - 7) == " -> 3.2";
    })) << ::testing::PrintToString(texts);
    if (!c.old_tool) {
      EXPECT_TRUE(has(texts, "Update needed - -> 3.2"));
    }
    EXPECT_TRUE(has(texts, "ZuvReport downloaded and verified, size " + std::to_string(archive.size())));
    EXPECT_TRUE(has(texts, "ZuvReport untared"));

    const auto sent = server_->requests(kZuvReportServicePath);
    // Fatal on purpose: back() below needs at least one request, and exactly one query per run is
    // expected.
    ASSERT_EQ(requests + 1, sent.size());
    EXPECT_EQ("POST", sent.back().method);
    EXPECT_EQ("TZuvRepStarter", sent.back().header("user-agent"));
    const std::string body = sent.back().body;
    // The "&" put in front lets the first field of the body match the same "&name=value&" pattern
    // as the others, so a longer name that merely ends the same way does not match.
    EXPECT_NE(std::string::npos, ("&" + body).find("&key=latest_zuvrep&")) << body;
    EXPECT_NE(std::string::npos, ("&" + body).find("&PlatformID=Linux&")) << body;
    EXPECT_NE(std::string::npos, ("&" + body).find("&ComputerUID=")) << body;
    EXPECT_NE(std::string::npos, body.find("&caller_product_id=79")) << body;
    EXPECT_NE(std::string::npos, body.find("&os_platform=linux&")) << body;
    struct utsname names {};
    ASSERT_EQ(0, ::uname(&names));
    // atoi stops at the first character that is not a digit, so a release such as "5.15.0" gives
    // 5.
    EXPECT_NE(std::string::npos, body.find("&os_major=" + std::to_string(std::atoi(names.release)) + "&")) << body;
    // Digest and path of the installed tool are sent when there is one; without one neither field
    // may appear in the body.
    EXPECT_EQ(c.old_tool, body.find("&zuvrep_hash=" + old_hash) != std::string::npos) << body;
    EXPECT_EQ(c.old_tool, body.find("&zuvrep_path=") != std::string::npos) << body;

    // The tool's folder goes when asked.
    EXPECT_TRUE(starter->prune_binary());
    EXPECT_FALSE(std::filesystem::exists(home_ / ("cache/" + folder)));
    // The folder is already gone, so a second call has nothing to remove and says so with false.
    EXPECT_FALSE(starter->prune_binary());
    ::unlink((home_ / "new-args").c_str());
  }
}

TEST_F(ZuvReportStarterTest, AnArchiveThatDoesNotCheckIsAFailedDownload) {
  const std::string archive = tool_archive("3/ZuvReport", "new-args");
  // Without a digest, with another digest, with another size.
  const std::vector<nlohmann::json> answers = {
      {{"hash", nullptr}},
      {{"hash", sha1_string_hex("something else")}},
      {{"size", archive.size() + 1}},
  };
  // Installed once for all three answers, since a failed download must leave it in place. It has
  // its own argument file to show that it is not run as a fallback either.
  const std::string old_tool = install_tool("ZUV/3", "old-args");
  for (const nlohmann::json& changes : answers) {
    offer(archive, changes);
    auto starter = new_report_starter(79, {}, store(true));
    starter->set_min_version("3");
    const size_t mark = log_mark(starter);
    EXPECT_EQ((States{starter_state_finding_local, starter_state_querying_update,
                      starter_state_downloading_update, starter_state_failure}),
              run(starter))
        << changes.dump();
    // All three causes end in the same message, which names the link but not the reason. It also
    // takes the place of the service's "new tool" text in server_info().
    const std::string failure = "ZuvReport failed to download from " + server_->https_url("/dl/ZuvReport.tar.bz2");
    EXPECT_TRUE(has(logged(starter, mark), failure)) << ::testing::PrintToString(logged(starter, mark));
    EXPECT_EQ(failure, starter->server_info());
    EXPECT_EQ(1, last_recorder_->ends());
    // Nothing ran, the installed tool stays.
    EXPECT_EQ("<missing>", file_bytes(home_ / "new-args"));
    EXPECT_EQ("<missing>", file_bytes(home_ / "old-args"));
    EXPECT_TRUE(std::filesystem::exists(old_tool));
  }
}

TEST_F(ZuvReportStarterTest, AnswersWithoutADownloadRunTheInstalledTool) {
  install_tool("ZUV/3");
  struct Case {
    nlohmann::json answer;
    std::string logged;
  };
  // The service refuses, reports no need, or announces an update without a "latest" part. None of
  // them is a failure of the run: the installed tool is started each time.
  const std::vector<Case> cases = {
      {{{"info", "closed for maintenance"}, {"success", false}},
       "ZUV Report online update returned an error.\nInfo: closed for maintenance"},
      {{{"success", true}, {"need_update", false}}, "local version (%s) is up to date"},
      {{{"success", true}, {"need_update", true}}, "update server internal error"},
  };
  for (const Case& c : cases) {
    ::unlink((home_ / "args").c_str());
    answer(c.answer);
    auto starter = new_report_starter(79, {}, store(true));
    starter->set_min_version("3");
    const size_t mark = log_mark(starter);
    EXPECT_EQ(kLocalRun, run(starter)) << c.answer.dump();
    // An answer without "info" leaves the text empty, so nothing from an earlier answer may show
    // up here.
    EXPECT_EQ(c.answer.value("info", ""), starter->server_info());
    std::string expected = c.logged;
    if (const size_t at = expected.find("%s"); at != std::string::npos) {
      // The installed tool's version, as the search reported it.
      const auto texts = logged(starter, mark);
      const auto found = std::find_if(texts.begin(), texts.end(),
                                      [](const std::string& t) { return t.rfind("Binary found in ", 0) == 0; });
      // Fatal because the iterator is dereferenced next.
      ASSERT_NE(found, texts.end());
      // ", version " is 10 characters long, so the rest of the text after it is the version.
      // Searching from the end keeps a path that happens to contain the same words from being
      // taken for it. The 2 is the length of "%s".
      expected.replace(at, 2, found->substr(found->rfind(", version ") + 10));
    }
    EXPECT_TRUE(has(logged(starter, mark), expected)) << ::testing::PrintToString(logged(starter, mark));
    EXPECT_EQ((std::vector<std::string>{"-pid", "79", "-ppath", own_executable()}), lines("args"));
  }
}

// Only a signed answer, asked and fetched over HTTPS, names what is
// downloaded and run: anything else leaves the installed tool as it is.
TEST_F(ZuvReportStarterTest, OnlyASignedAnswerOverHttpsNamesTheDownload) {
  install_tool("ZUV/3");
  const std::string archive = tool_archive("3/ZuvReport", "new-args");
  server_->route("/dl/ZuvReport.tar.bz2", archive);
  // Counted before the cases so that the end of the test can show that none of them fetched the
  // archive.
  const size_t fetched = server_->requests("/dl/ZuvReport.tar.bz2").size();
  const nlohmann::json object = {{"info", "new tool"},
                                 {"success", true},
                                 {"need_update", true},
                                 {"latest",
                                  {{"link", server_->https_url("/dl/ZuvReport.tar.bz2")},
                                   {"version", "3.2"},
                                   {"size", archive.size()},
                                   {"hash", sha1_string_hex(archive)}}}};
  // This copy is signed properly later, so the scheme of its link is the one thing that differs
  // from an acceptable answer.
  nlohmann::json plain_link = object;
  plain_link["latest"]["link"] = server_->http_url("/dl/ZuvReport.tar.bz2");
  const std::string genuine = signed_fields(object);
  std::string tampered = genuine;
  // Replaces four characters by four, so the fields keep their length and layout and just the
  // version's last digit no longer fits the signature.
  tampered.replace(tampered.find("=3.2"), 4, "=3.3");
  const std::string refused = "ZuvReport server answer refused: it carries no valid signature.\nServer URL: ";
  struct Case {
    const char* what;
    std::string body;
    States states;
    std::string logged;  // the start of a line logged
  };
  // The first three answers are treated like an unreachable service, and the installed tool runs.
  // The fourth has a valid signature, so the update is accepted and then fails on its link, before
  // downloading_update is entered and with no fallback.
  const Case cases[] = {
      {"the answer's object as it stands", object.dump(), kLocalRun, refused},
      {"unsigned fields", genuine.substr(0, genuine.find("signki=")), kLocalRun, refused},
      {"a changed field", tampered, kLocalRun, refused},
      {"a download over plain HTTP", signed_fields(plain_link),
       States{starter_state_finding_local, starter_state_querying_update, starter_state_failure},
       "ZuvReport failed to download from " + server_->http_url("/dl/ZuvReport.tar.bz2")},
  };
  for (const Case& c : cases) {
    ::unlink((home_ / "args").c_str());
    server_->route(kZuvReportServicePath, c.body);
    auto starter = new_report_starter(79, {}, store(true));
    starter->set_min_version("3");
    const size_t mark = log_mark(starter);
    EXPECT_EQ(c.states, run(starter)) << c.what;
    const auto texts = logged(starter, mark);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(c.logged, 0) == 0; }))
        << c.what << ::testing::PrintToString(texts);
  }
  // A service address that is not HTTPS is not asked at all.
  const size_t asked = server_->requests(kZuvReportServicePath).size();
  // The server now holds an acceptable answer, so a query over the plain address would lead to a
  // download. The unchanged request count shows that none was made.
  server_->route(kZuvReportServicePath, genuine);
  auto starter = new_report_starter(79, {}, zuv::testing::online_store(settings_dir_, server_->http_url("")));
  starter->set_min_version("3");
  EXPECT_EQ(kLocalRun, run(starter));
  EXPECT_EQ(asked, server_->requests(kZuvReportServicePath).size());
  // Nothing was fetched, the new tool never ran.
  EXPECT_EQ(fetched, server_->requests("/dl/ZuvReport.tar.bz2").size());
  EXPECT_EQ("<missing>", file_bytes(home_ / "new-args"));
}

TEST_F(ZuvReportStarterTest, AttachesToACopyThatAlreadyRuns) {
  const std::string tool = install_tool("ZUV/3");
  // The hold file has to exist before the copy starts, or the copy could end before the starter
  // looks for it.
  zuv::testing::write_file(hold(), "");
  TChild copy = TChild::program(tool, {tool, "first"});
  // Waiting for the argument file makes sure the copy is really up; starting earlier could lead to
  // a normal run with a query.
  ASSERT_TRUE(eventually([&] { return lines("args") == std::vector<std::string>{"first"}; }, kRunLimit));

  auto starter = new_report_starter(79, {}, store(true));
  starter->set_min_version("3");
  // Counts requests on all paths, so an archive fetch would show as well as a query.
  const size_t requests = server_->requests().size();
  auto recorder = std::make_shared<TRecorder>();
  starter->register_notification_client(recorder);
  starter->start();
  ASSERT_TRUE(eventually([&] { return starter->state() == starter_state_running_binary; }, kRunLimit));
  // Neither a second start nor a reset while it runs changes anything.
  starter->start();
  EXPECT_EQ(starter_state_running_binary, starter->state());

  ::unlink(hold().c_str());
  // The hold file must be gone by now, otherwise this wait would not return.
  EXPECT_EQ(0, copy.wait());
  ASSERT_TRUE(eventually([&] { return recorder->ended(); }, kRunLimit));
  EXPECT_EQ((States{starter_state_finding_local, starter_state_running_binary, starter_state_run_done}),
            recorder->states());
  EXPECT_EQ(requests, server_->requests().size());  // the service was not asked
  // One line means one run of the tool: the starter watched the existing copy and started none of
  // its own.
  EXPECT_EQ(1u, lines("runs").size());
  starter->reset();
  // From a finished run, reset goes back to ready, whereas from finding_local it changes nothing.
  EXPECT_EQ(starter_state_ready, starter->state());
}

TEST_F(ZuvReportStarterTest, ACopyRunningWhenTheNewToolWouldStartIsWatched) {
  // No tool where it is looked for, but a "ZuvReport" runs from elsewhere.
  const std::string elsewhere = install_tool("elsewhere", "running-args");
  zuv::testing::write_file(hold(), "");
  TChild copy = TChild::program(elsewhere, {elsewhere});
  // This copy gets no arguments, so there is no line to compare and the file's existence is the
  // sign that it runs.
  ASSERT_TRUE(eventually([&] { return file_bytes(home_ / "running-args") != "<missing>"; }, kRunLimit));
  // With no tool in the searched folder the run goes through query and download first. The running
  // copy is noticed when the new tool is about to start, and is then watched in its place.
  offer(tool_archive("3/ZuvReport", "new-args"));

  auto starter = new_report_starter(79, {}, store(true));
  starter->set_min_version("3");
  const size_t mark = log_mark(starter);
  auto recorder = std::make_shared<TRecorder>();
  starter->register_notification_client(recorder);
  starter->start();
  ASSERT_TRUE(eventually([&] { return starter->state() == starter_state_running_binary; }, kRunLimit));
  const auto texts = logged(starter, mark);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [&](const std::string& t) { return t.rfind("Already running from ", 0) == 0; }))
      << ::testing::PrintToString(texts);
  ::unlink(hold().c_str());
  EXPECT_EQ(0, copy.wait());
  ASSERT_TRUE(eventually([&] { return recorder->ended(); }, kRunLimit));
  EXPECT_EQ(starter_state_run_done, starter->state());
  EXPECT_EQ("<missing>", file_bytes(home_ / "new-args"));
}

TEST_F(ZuvReportStarterTest, WhileQueryingResetAndStartDoNothing) {
  install_tool("ZUV/3");
  THttpTestRoute slow;
  slow.body = signed_fields({{"success", true}, {"need_update", false}});
  // The delay holds the starter in querying_update long enough for both calls and the state check
  // below to happen before the answer arrives.
  slow.delay_seconds = 1.5;
  server_->route(kZuvReportServicePath, slow);
  const size_t requests = server_->requests(kZuvReportServicePath).size();
  auto starter = new_report_starter(79, {}, store(true));
  starter->set_min_version("3");
  auto recorder = std::make_shared<TRecorder>();
  starter->register_notification_client(recorder);
  starter->start();
  ASSERT_TRUE(eventually([&] { return starter->state() == starter_state_querying_update; }, kRunLimit));
  starter->reset();
  starter->start();
  EXPECT_EQ(starter_state_querying_update, starter->state());
  ASSERT_TRUE(eventually([&] { return recorder->ended(); }, kRunLimit));
  // One plain sequence shows that reset() did not return to ready and start() did not begin a
  // second search; the request count shows that no second query went out.
  EXPECT_EQ(kLocalRun, recorder->states());
  EXPECT_EQ(requests + 1, server_->requests(kZuvReportServicePath).size());
}

TEST_F(ZuvReportStarterTest, LogsIntoItsOwnGroup) {
  // This starter is never started: the address, the pid and the log group must be there from its
  // creation.
  auto starter = new_report_starter(79, {}, store(true));
  EXPECT_EQ(server_->https_url("/secure/lm/zuvrep.php"), starter->update_url());
  EXPECT_EQ(79, starter->pid());
  const ILogGroupPtr group = starter->Getlog_group();
  ASSERT_NE(nullptr, group);
  EXPECT_EQ("root.ZuvReport", group->Getpath());
  EXPECT_EQ("ZUV Report Tool", group->Gettext());
}

}  // namespace
}  // namespace zuv
