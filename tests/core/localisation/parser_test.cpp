/*
 * Runs the translation parser against compiled-in resources, a temporary folder and a local web
 * server, and checks the merging of translation lists by itself. List and load operations run on
 * worker threads and report to a client that counts the calls, so a test starts an operation,
 * waits for the matching count and only then reads states, entries and results. Listing fills the
 * entries that a load then takes by index or as a whole. The fixture shares store, client and
 * folder with the parser, and its teardown waits for running operations before it clears the
 * store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_parser.h"
#include "core/localisation/localisation_translation.h"
#include "core/files/path_utils.h"
#include "core/files/path_platform.h"
#include "core/platform/event.h"
#include "support/hostile_json.h"
#include "support/http_test_server.h"
#include "support/warning_lines.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using zuv::testing::HttpServerTest;
using zuv::testing::TempDir;
using zuv::testing::file_bytes;
using zuv::testing::folder_names;
using zuv::testing::write_file;
using zuv::testing::eventually;
using zuv::testing::THttpTestRoute;

// An upper bound and not a delay: the waits return as soon as their condition holds, so only a
// failing test takes this long.
constexpr auto kWait = std::chrono::seconds(60);

std::shared_ptr<ILocale> locale_of(const char* code) {
  std::shared_ptr<ILocale> locale;
  // EXPECT and not ASSERT, as gtest's fatal checks cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(international()->find_lang(code, locale)) << code;
  return locale;
}

TJson fixture(const std::string& name) {
  // A file that cannot be opened is not reported here: the text simply stays empty and goes to the
  // JSON parser like that.
  std::ifstream in(std::string(PELLORA_TEST_DATA_DIR) + "/translations/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return TJson::parse(text.str());
}

// Counts what the parser tells, and lets the test wait for it.
class TClient : public ITranslationParserClient {
public:
  void list_changed(const std::shared_ptr<ITranslationParser>&) override {
    std::lock_guard g(m_);
    ++lists_;
    cv_.notify_all();
  }
  void translation_loaded(const std::shared_ptr<ITranslationParser>&,
                          const std::shared_ptr<ITranslation>& translation) override {
    std::lock_guard g(m_);
    ++loads_;
    // A failed load passes null, so last() then answers null and not the translation loaded
    // before.
    last_ = translation;
    cv_.notify_all();
  }
  // Waits for a total since the client was made, not for n more calls. The condition is checked
  // before sleeping, so a call that came earlier is not missed. False means the time ran out.
  bool wait_lists(int n) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, kWait, [&] { return lists_ >= n; });
  }
  bool wait_loads(int n) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, kWait, [&] { return loads_ >= n; });
  }
  int lists() {
    std::lock_guard g(m_);
    return lists_;
  }
  std::shared_ptr<ITranslation> last() {
    std::lock_guard g(m_);
    return last_;
  }

private:
  // Guards the counters and last_, which the parser's threads write while the test reads them.
  std::mutex m_;
  std::condition_variable cv_;
  int lists_ = 0;
  int loads_ = 0;
  std::shared_ptr<ITranslation> last_;
};

class Parser : public HttpServerTest {
protected:
  // The originals go into the store before a test runs, because a translation's items are matched
  // with them by identifier when they are counted.
  void SetUp() override {
    HttpServerTest::SetUp();
    const TJson originals = fixture("originals.json");
    store_->load_originals_json(&originals);
  }
  void TearDown() override {
    // Every operation has ended: the threads no longer hold the parser.
    if (parser_) {
      // Both states are watched, as a list and a load can be running at the same time.
      EXPECT_TRUE(eventually([&] { return parser_->state() != tps_working && parser_->load_state() != tps_working; },
                             kWait));
      parser_->mark_applied(nullptr);
    }
    store_->clear();
    HttpServerTest::TearDown();
  }
  // Makes a parser with the client registered and keeps it in parser_, where the teardown finds it
  // to wait for its operations. A second call replaces the first parser there.
  std::shared_ptr<ITranslationParser> make(const std::string& url, const std::string& folder,
                                           const std::string& resource = "") {
    parser_ = new_translation_parser(store_, "Zuv Pellora", url, folder, resource, "{TEST-KEY}");
    parser_->register_client(client_);
    return parser_;
  }
  std::string service() const { return server_->https_url("/get_translation.php"); }
  // Lists the translations of `folder`, which must list one, and loads it.
  void list_and_load_the_one(const std::string& folder) {
    // A failed ASSERT leaves only this helper, so callers have to check HasFatalFailure before
    // they go on.
    auto parser = make("", folder);
    ASSERT_TRUE(parser->start_list_op(txsrc_local_file, ""));
    ASSERT_TRUE(client_->wait_lists(1));
    ASSERT_EQ(parser->count(), 1);
    ASSERT_TRUE(parser->start_load_op(0));
    ASSERT_TRUE(client_->wait_loads(1));
  }

  // Members are destroyed in reverse order: the fixture lets go of the parser first and of the
  // folder last.
  TempDir dir_;
  std::shared_ptr<INakedOriginalProvider> store_ = new_naked_original_provider();
  std::shared_ptr<TClient> client_ = std::make_shared<TClient>();
  std::shared_ptr<ITranslationParser> parser_;
};

TEST_F(Parser, ListsAndLoadsCompiledInTranslations) {
  auto parser = make("", "", "pelloratest");
  ASSERT_TRUE(parser->start_list_op(txsrc_resource, ""));
  ASSERT_TRUE(client_->wait_lists(1));
  EXPECT_EQ(parser->state(), tps_success_changed);
  const auto list = parser->availables();
  ASSERT_EQ(list.size(), 2u);  // the unknown locale is skipped
  // The key joins the locale code and the channel with a bar; compiled-in translations have the
  // channel "resource".
  EXPECT_EQ(translation_key(list[0]), "de-DE|resource");
  EXPECT_EQ(list[0].path, "pelloratest_de");
  EXPECT_EQ(list[1].index, 1);

  ASSERT_TRUE(parser->start_load_op(0));
  ASSERT_TRUE(client_->wait_loads(1));
  EXPECT_EQ(parser->load_state(), tps_success_loaded);
  // One list change came from listing and the second from the load, which also updates its entry.
  EXPECT_EQ(client_->lists(), 2);
  ASSERT_TRUE(client_->last());
  EXPECT_EQ(parser->current(), client_->last());
  EXPECT_EQ(client_->last()->stats().available_count, 2);
  TTranslationAvailable loaded;
  ASSERT_TRUE(parser->is_available(0, loaded));
  // The load wrote its result back into the listed entry: 2 of 4 originals are translated.
  EXPECT_TRUE(loaded.loaded);
  EXPECT_EQ(loaded.tx_count, 2);
  EXPECT_EQ(loaded.or_count, 4);

  // A resource that is missing ends the load as an error, the client told.
  ASSERT_TRUE(parser->start_load_op(1));
  ASSERT_TRUE(client_->wait_loads(2));
  EXPECT_EQ(parser->load_state(), tps_error);
  EXPECT_EQ(client_->last(), nullptr);
}

TEST_F(Parser, AMissingListResourceIsAnError) {
  auto parser = make("", "", "nothing_here");
  ASSERT_TRUE(parser->start_list_op(txsrc_resource, ""));
  ASSERT_TRUE(client_->wait_lists(1));
  EXPECT_EQ(parser->state(), tps_error);
  // Nothing configured: no change.
  auto empty = make("", "", "");
  empty->register_client(client_);
  for (ETranslationSource source : {txsrc_resource, txsrc_local_file, txsrc_online}) {
    // The counts go on across the rounds, so each round waits for one more than it found.
    const int before = client_->lists();
    ASSERT_TRUE(empty->start_list_op(source, ""));
    ASSERT_TRUE(client_->wait_lists(before + 1));
    EXPECT_EQ(empty->state(), tps_success_nochange);
  }
}

TEST_F(Parser, OnlineListPostsTheFormAndResolvesLocales) {
  // The first item's code is no known locale as it stands and is cut to pt_BR. The second has a
  // revision of 0, which makes its file time the date.
  server_->route("/get_translation.php", R"({"soft":"Zuv Pellora","list":[
      {"locale":"pt_BR_x","channel":"public","revn":1700000000,"url":"/dl/pt","fname":"pt.json","tx_count":3,"or_count":4},
      {"locale":"de_DE","channel":"beta","revn":0,"filetime":1600000000,"url":"/dl/de","fname":"de.json"}]})");
  // The suite's server has heard the requests of the tests before this one.
  const size_t before = server_->requests("/get_translation.php").size();
  auto parser = make(service(), "");
  ASSERT_TRUE(parser->start_list_op(txsrc_online, ""));
  ASSERT_TRUE(client_->wait_lists(1));
  EXPECT_EQ(parser->state(), tps_success_changed);
  const auto list = parser->availables();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].lang, locale_of("pt_BR"));
  EXPECT_EQ(list[0].fname, "pt.json");
  EXPECT_DOUBLE_EQ(list[0].timestamp, unix_time_to_datetime(1700000000, false));
  EXPECT_DOUBLE_EQ(list[1].timestamp, unix_time_to_datetime(1600000000, false));
  const auto requests = server_->requests("/get_translation.php");
  ASSERT_EQ(requests.size(), before + 1);
  // The form is URL-encoded, with a plus for the blank, and an empty channel is sent as public.
  EXPECT_EQ(requests[before].body, "soft=Zuv+Pellora&chan=public&op=list");

  // A second list answers the same items: updated in place.
  ASSERT_TRUE(parser->start_list_op(txsrc_online, "beta"));
  ASSERT_TRUE(client_->wait_lists(2));
  EXPECT_EQ(parser->availables().size(), 2u);
  EXPECT_EQ(server_->requests("/get_translation.php")[before + 1].body, "soft=Zuv+Pellora&chan=beta&op=list");
}

TEST_F(Parser, OneOperationOfEachKindAtATime) {
  THttpTestRoute slow;
  slow.body = R"({"list":[]})";
  // Long enough for the refused calls below to arrive while the first operation still waits for
  // its answer.
  slow.delay_seconds = 3;
  server_->route("/get_translation.php", slow);
  auto parser = make(service(), "");
  ASSERT_TRUE(parser->start_list_op(txsrc_online, ""));
  EXPECT_FALSE(parser->start_list_op(txsrc_online, ""));
  // Settings cannot be changed either while an operation is using them.
  EXPECT_FALSE(parser->init(store_, "x", "", "", "", ""));
  TTranslationAvailable entry;
  // With true a missing entry is made up on the spot. It points at the service address, so the
  // load below meets the same slow answer.
  ASSERT_TRUE(parser->is_available("fr-FR|beta", entry, true));
  ASSERT_TRUE(parser->start_load_op(entry));  // a list and a load may run together
  EXPECT_FALSE(parser->start_load_op(entry));
  EXPECT_FALSE(parser->start_load_op(0));
  ASSERT_TRUE(client_->wait_loads(1));
  // A load reports a list change too, even when it fails, so two of them are awaited before the
  // test ends.
  ASSERT_TRUE(client_->wait_lists(2));
}

TEST_F(Parser, ADownloadedPublicTranslationIsKeptLocally) {
  TJson french = fixture("Zuv Pellora_fr-FR_data.json");
  // The answer carries the translation under its own locale code, next to the field that names
  // this code.
  server_->route("/dl/fr", TJson{{"success", true}, {"lang", "fr-FR"}, {"fr-FR", french}}.dump());
  const size_t before = server_->requests("/dl/fr").size();
  auto parser = make(service(), dir_ / "lang");
  TTranslationAvailable entry;
  entry.source = txsrc_online;
  entry.lang = locale_of("fr-FR");
  entry.channel = "public";
  // A path without a host is looked up on the server of the service address.
  entry.path = "/dl/fr";
  entry.fname = "fr.json";
  entry.tx_count = 10;
  ASSERT_TRUE(parser->start_load_op(entry));
  ASSERT_TRUE(client_->wait_loads(1));
  EXPECT_EQ(parser->load_state(), tps_success_loaded);
  ASSERT_EQ(server_->requests("/dl/fr").size(), before + 1);
  EXPECT_EQ(server_->requests("/dl/fr")[before].body,
            "soft=Zuv+Pellora&lang=fr-FR&fname=fr.json&chan=public&merge_public=1&op=download");
  // A translation is kept as a pair of files: the meta file is what a folder scan lists, the data
  // file holds the texts.
  EXPECT_TRUE(TPath::FileExists(dir_ / "lang/Zuv Pellora_fr-FR_meta.json"));
  EXPECT_TRUE(TPath::FileExists(dir_ / "lang/Zuv Pellora_fr-FR_data.json"));
  const auto list = parser->availables();
  // The stored copy becomes an entry of its own beside the online one, as the two differ in
  // source.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source, txsrc_online);
  EXPECT_EQ(list[0].tx_count, 10);  // the service's count is kept
  EXPECT_EQ(list[0].tx->stats().available_count, 10);
  EXPECT_EQ(list[1].source, txsrc_local_file);
  EXPECT_EQ(list[1].path, dir_ / "lang/Zuv Pellora_fr-FR_data.json");
  EXPECT_EQ(list[1].index, 1);

  // Listed again from the folder, it is the same local entry.
  ASSERT_TRUE(parser->start_list_op(txsrc_local_file, ""));
  ASSERT_TRUE(client_->wait_lists(2));
  EXPECT_EQ(parser->state(), tps_success_nochange);
  EXPECT_EQ(parser->availables().size(), 2u);
}

// A service that trickles its answer (2 bytes a second) holds no parser: the
// parser that goes cancels the operation in flight, whose worker ends at once
// and is joined, while the service still sends; the worker kept nothing of
// the parser, and a download stored nothing.
TEST_F(Parser, GoingAwayCancelsTheOperationInFlight) {
  THttpTestRoute trickling_list;
  // The blanks after the JSON only stretch the answer: 211 bytes at 2 a second take about 105
  // seconds.
  trickling_list.body = R"({"list":[]})" + std::string(200, ' ');
  trickling_list.trickle_rate = 2;
  server_->route("/get_translation.php", trickling_list);
  THttpTestRoute trickling_download;
  // The object is left open, so what arrives never forms a complete translation.
  trickling_download.body = R"({"success":true,"lang":"fr-FR","fr-FR":)" + std::string(160, ' ');
  trickling_download.trickle_rate = 2;
  server_->route("/dl/fr", trickling_download);
  const std::string folder = dir_ / "lang";
  TTranslationAvailable download;
  download.source = txsrc_online;
  download.lang = locale_of("fr-FR");
  download.channel = "public";
  download.path = "/dl/fr";
  struct TCase {
    const char* name;
    std::string path;
    std::function<bool(ITranslationParser&)> start;
  } cases[] = {
      {"list", "/get_translation.php", [](ITranslationParser& p) { return p.start_list_op(txsrc_online, ""); }},
      {"load", "/dl/fr", [&](ITranslationParser& p) { return p.start_load_op(download); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t asked = server_->requests(c.path).size();
    // Not built with make, which would keep a second pointer in parser_: here reset has to drop
    // the last one, so that the parser is really destroyed.
    auto parser = new_translation_parser(store_, "Zuv Pellora", service(), folder, "", "{TEST-KEY}");
    ASSERT_TRUE(c.start(*parser));
    // Once the server has the request, the worker is in the middle of its transfer and not still
    // starting.
    ASSERT_TRUE(eventually([&] { return server_->requests(c.path).size() > asked; }, kWait));
    // Dropped on a thread of its own, so that a parser that waits does not
    // hold the test past its bound (the trickle ends after some 100 s).
    auto gone = std::make_shared<TEvent>();
    // The event is shared by value with the thread, while the parser is reached by reference; the
    // join below keeps that reference valid.
    std::thread dropper([&parser, gone] {
      parser.reset();
      gone->SetEvent();
    });
    // One second is far below the length of the trickle, so a parser that waited for the service
    // could not pass.
    const bool returned = gone->WaitFor(1000) == TWaitResult::wrSignaled;
    dropper.join();
    EXPECT_TRUE(returned) << "dropping the parser waited for the trickling service";
    // Only the fixture's own pointer is left, which shows that the worker has given up its hold on
    // the store.
    EXPECT_EQ(store_.use_count(), 1);
    EXPECT_FALSE(TPath::FileExists(folder + "/Zuv Pellora_fr-FR_data.json"));
  }
}

TEST_F(Parser, ADownloadWithoutSuccessIsAnError) {
  // The translation is there under its code, but without the success field the answer counts as
  // failed.
  server_->route("/dl/it", R"({"lang":"it-IT","it-IT":{}})");
  auto parser = make(service(), dir_ / "lang");
  TTranslationAvailable entry;
  entry.source = txsrc_online;
  entry.lang = locale_of("it-IT");
  entry.channel = "public";
  entry.path = "/dl/it";
  ASSERT_TRUE(parser->start_load_op(entry));
  ASSERT_TRUE(client_->wait_loads(1));
  EXPECT_EQ(parser->load_state(), tps_error);
  // The client hears of a failed load through both calls.
  EXPECT_EQ(client_->lists(), 1);
  EXPECT_EQ(client_->last(), nullptr);
  // The folder is made only when there is something to store.
  EXPECT_FALSE(TPath::DirExists(dir_ / "lang"));
}

TEST_F(Parser, ASoftwareNameFromOutsideNeverLeavesTheFolder) {
  // The software name becomes part of file names, so the service must not be able to put a path
  // there. The same is tried below with the name inside the downloaded translation.
  server_->route("/get_translation.php", R"({"soft":"../x","list":[]})");
  TJson french = fixture("Zuv Pellora_fr-FR_data.json");
  french["sname"] = "../../x";
  server_->route("/dl/fr", TJson{{"success", true}, {"lang", "fr-FR"}, {"fr-FR", french}}.dump());
  auto parser = make(service(), dir_ / "lang");
  ASSERT_TRUE(parser->start_list_op(txsrc_online, ""));
  ASSERT_TRUE(client_->wait_lists(1));
  EXPECT_EQ(parser->soft_name(), "Zuv Pellora");
  TTranslationAvailable entry;
  entry.source = txsrc_online;
  entry.lang = locale_of("fr-FR");
  entry.path = "/dl/fr";
  ASSERT_TRUE(parser->start_load_op(entry));
  ASSERT_TRUE(client_->wait_loads(1));
  // Looking at the parent as well shows that nothing was written beside the folder. The files
  // carry the name the parser was given.
  EXPECT_EQ(folder_names(dir_.path()), (std::vector<std::string>{"lang"}));
  EXPECT_EQ(folder_names(dir_ / "lang"),
            (std::vector<std::string>{"Zuv Pellora_fr-FR_data.json", "Zuv Pellora_fr-FR_meta.json"}));
}

TEST_F(Parser, LocalScanRepairsMetaFilesOnce) {
  const std::string folder = dir_ / "lang";
  ASSERT_TRUE(TPath::ForceDirectories(folder));
  // French: no date, no counts; German: all three.
  dir_.write("lang/Zuv Pellora_fr-FR_meta.json", R"({"zuv_type":"translation_meta","locale":"fr-FR","revn":1700000000})");
  dir_.write("lang/Zuv Pellora_fr-FR_data.json",
             R"({"tx":[{"otid":"d3d2e617335f08df83599665eef8a418","trad":["Fermer","x"]},{"otid":"none","trad":["y"]}]})");
  const std::string german = R"({"zuv_type":"translation_meta","locale":"de-DE","date":46000.5,"or_count":4,"tx_count":2})";
  dir_.write("lang/Zuv Pellora_de-DE_meta.json", german);
  dir_.write("lang/Zuv Pellora_de-DE_data.json", R"({"tx":[]})");
  dir_.write("lang/Zuv Pellora_it-IT_meta.json", R"({"locale":"it-IT"})");  // no data file
  dir_.write("lang/Zuv Pellora_xx_meta.json", R"({"locale":"../../x"})");

  auto parser = make("", folder);
  ASSERT_TRUE(parser->start_list_op(txsrc_local_file, ""));
  ASSERT_TRUE(client_->wait_lists(1));
  EXPECT_EQ(parser->state(), tps_success_changed);
  // Listing from a folder also makes it the lookup folder of the store.
  EXPECT_EQ(store_->lookup_folder(), folder);
  auto list = parser->availables();
  ASSERT_EQ(list.size(), 2u);
  // The order of a folder scan is not relied on; sorted by count, French with 1 comes before
  // German with 2.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.tx_count < b.tx_count; });
  // The surplus second line "x" and the item with the unknown identifier "none" are not counted.
  EXPECT_EQ(list[0].tx_count, 1);  // one line of "Close"
  EXPECT_EQ(list[0].or_count, 4);
  EXPECT_EQ(list[0].channel, "local");
  EXPECT_DOUBLE_EQ(list[0].timestamp, unix_time_to_datetime(1700000000, true));
  // What the scan worked out is written back, so the next scan finds the file complete.
  const TJson repaired = TJson::parse(dir_.read("lang/Zuv Pellora_fr-FR_meta.json"));
  EXPECT_EQ(repaired["tx_count"], 1);
  EXPECT_EQ(repaired["or_count"], 4);
  EXPECT_DOUBLE_EQ(repaired["date"].get<double>(), unix_time_to_datetime(1700000000, true));
  // The German file was complete and must stay as it was, byte for byte.
  EXPECT_EQ(dir_.read("lang/Zuv Pellora_de-DE_meta.json"), german);

  // A file changed by more than a millisecond takes its old entry's place.
  TTranslationAvailable before;
  ASSERT_TRUE(parser->is_available("de-DE|local", before, false));
  dir_.write("lang/Zuv Pellora_de-DE_meta.json",
             R"({"zuv_type":"translation_meta","locale":"de-DE","date":46001.5,"or_count":4,"tx_count":3})");
  ASSERT_TRUE(parser->start_list_op(txsrc_local_file, ""));
  ASSERT_TRUE(client_->wait_lists(2));
  // An entry updated in place does not count as a change of the list.
  EXPECT_EQ(parser->state(), tps_success_nochange);
  TTranslationAvailable after;
  ASSERT_TRUE(parser->is_available("de-DE|local", after, false));
  EXPECT_EQ(after.index, before.index);
  EXPECT_EQ(after.tx_count, 3);
  EXPECT_EQ(parser->count(), 2);

  // Loaded from its files.
  ASSERT_TRUE(parser->start_load_op(after));
  ASSERT_TRUE(client_->wait_loads(1));
  EXPECT_EQ(parser->load_state(), tps_success_nochange);  // its data holds no item
}

// Translation files nested too deep are refused and set aside, each
// reported by name in one line: a meta file at the scan (the rest is
// listed), a data file when its translation loads (the load fails, and
// nothing else tells of it).
TEST_F(Parser, TranslationFilesNestedTooDeepAreSetAside) {
  const std::string folder = dir_ / "lang";
  ASSERT_TRUE(TPath::ForceDirectories(folder));
  // One document serves for both files, so the checks below can compare the kept copies with it.
  const std::string deep = zuv::testing::deep_document(100000);
  dir_.write("lang/Zuv Pellora_it-IT_meta.json", deep);
  dir_.write("lang/Zuv Pellora_it-IT_data.json", R"({"tx":[]})");
  // This meta file has its date and both counts, so the scan lists it without needing the data
  // file, whose nesting only shows when the translation loads.
  dir_.write("lang/Zuv Pellora_de-DE_meta.json",
             R"({"zuv_type":"translation_meta","locale":"de-DE","date":46000.5,"or_count":4,"tx_count":2})");
  dir_.write("lang/Zuv Pellora_de-DE_data.json", deep);
  // Has to exist before the scan starts, or the first warning would be missed.
  zuv::testing::TWarningLines warnings;
  list_and_load_the_one(folder);
  if (HasFatalFailure()) return;
  EXPECT_EQ(parser_->load_state(), tps_error);

  // Every warning: a second report of a file would be one more.
  const std::vector<std::string> lines = warnings.lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  for (const char* name : {"Zuv Pellora_it-IT_meta.json", "Zuv Pellora_de-DE_data.json"}) {
    SCOPED_TRACE(name);
    const auto names = folder_names(folder);
    // The kept file has the old name with ".corrupt-" and a varying ending, so it is searched by
    // its beginning.
    const auto kept = std::find_if(names.begin(), names.end(),
                                   [&](const std::string& n) { return n.starts_with(std::string(name) + ".corrupt-"); });
    ASSERT_NE(kept, names.end());
    // Setting a file aside only renames it: its content stays whole, and the old name is free
    // again.
    EXPECT_EQ(dir_.read("lang/" + *kept), deep);
    EXPECT_FALSE(TPath::FileExists(folder + "/" + name));
    // A useful warning names both the full old path and the new file name, and each file must have
    // such a line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(folder + "/" + name) != std::string::npos && l.find(*kept) != std::string::npos;
    })) << lines[0] << "\n" << lines[1];
  }
}

TEST_F(Parser, ALocalTranslationLoadsFromAFolderNamedLikeItsFiles) {
  // "_data." in a folder's name is no part of the file's name.
  const std::string folder = dir_ / "team_data.d";
  ASSERT_TRUE(TPath::ForceDirectories(folder));
  dir_.write("team_data.d/Zuv Pellora_fr-FR_meta.json",
             R"({"zuv_type":"translation_meta","locale":"fr-FR","date":46000.5,"or_count":4,"tx_count":1})");
  dir_.write("team_data.d/Zuv Pellora_fr-FR_data.json",
             R"({"tx":[{"otid":"d3d2e617335f08df83599665eef8a418","revn":1,"trad":["Fermer"]}]})");
  // The data file is found from the path of the listed entry, so only the file name may decide
  // which part is "_data.".
  list_and_load_the_one(folder);
  if (HasFatalFailure()) return;
  EXPECT_EQ(parser_->load_state(), tps_success_loaded);
  ASSERT_TRUE(client_->last());
  EXPECT_EQ(client_->last()->stats().available_count, 1);
}

TEST_F(Parser, LookupsByKeyLocaleAndCompletion) {
  // No operation is started in this test, so the address only has to turn up again as the path of
  // the new entry.
  auto parser = make("https://services.example/get_translation.php", "");
  TTranslationAvailable entry;
  // The last argument decides what a missing key does: false only looks, true adds an online
  // entry.
  EXPECT_FALSE(parser->is_available("fr-FR|beta", entry, false));
  ASSERT_TRUE(parser->is_available("fr-FR|beta", entry, true));
  EXPECT_EQ(entry.source, txsrc_online);
  EXPECT_EQ(entry.channel, "beta");
  EXPECT_EQ(entry.path, "https://services.example/get_translation.php");
  EXPECT_EQ(parser->count(), 1);
  EXPECT_TRUE(parser->is_available("fr-FR", entry, false));  // a bare code: the newest entry
  // A code that names no locale is refused even when entries may be added.
  EXPECT_FALSE(parser->is_available("zz|beta", entry, true));
  EXPECT_FALSE(parser->best_available(locale_of("fr-FR"), entry));  // completion 0
  std::vector<TTranslationAvailable> list;
  // The added entry counts as online although nothing was fetched for it, and the local list stays
  // empty.
  EXPECT_TRUE(parser->get_online_available(list));
  EXPECT_FALSE(parser->get_local_available(list));
  auto t = parser->new_translation(locale_of("fr-FR"), txsrc_local_file);
  EXPECT_EQ(t->soft_name(), "Zuv Pellora");
  EXPECT_EQ(t->source(), txsrc_local_file);
}

// The merge's rules, item after item, each item seeing what the ones before
// it changed: a public item is passed over while its locale has a local or
// public entry not older than it (by more than a millisecond), an item
// updates the first entry of its source, locale and channel, any other is
// appended.
TEST(TranslationListMerge, EachItemSeesTheListAsTheItemsBeforeItLeftIt) {
  // Times are seconds from one fixed moment, which keeps the tables below readable.
  const auto at = [](int64_t seconds) { return unix_time_to_datetime(1700000000 + seconds, false); };
  const auto entry = [&](ETranslationSource source, const char* code, const char* channel, int64_t seconds) {
    TTranslationAvailable e;
    e.source = source;
    e.lang = locale_of(code);
    e.channel = channel;
    e.timestamp = at(seconds);
    return e;
  };
  // The two it_IT entries have the same source, locale and channel, to show that only the first of
  // them is updated.
  std::vector<TTranslationAvailable> list{entry(txsrc_online, "fr_FR", "public", 100),
                                          entry(txsrc_local_file, "de_DE", "local", 200),
                                          entry(txsrc_online, "it_IT", "team", 50),
                                          entry(txsrc_online, "it_IT", "team", 60)};
  // The list is built by hand, so its indexes are too; after the merge each entry must still carry
  // its own position.
  for (size_t i = 0; i < list.size(); ++i) list[i].index = static_cast<int32_t>(i);
  // The order of the rows matters. For nl_NL, the public item of 250 is passed over while the
  // local entry stands at 300; once that entry has gone back to 100, the same item is newer and is
  // appended. The entry of channel local came from the online source, so here the channel counts
  // and not the source.
  const struct {
    const char* locale;
    const char* channel;
    int64_t seconds;
    const char* what;
  } items[] = {
      {"fr_FR", "public", 90, "older than the public entry: passed over"},
      {"fr_FR", "public", 150, "newer: updates it"},
      {"fr_FR", "public", 150, "as old as it is now: passed over"},
      {"de_DE", "public", 150, "older than the local entry: passed over"},
      {"it_IT", "team", 70, "updates the first of two entries of its channel"},
      {"es_ES", "", 10, "appended"},
      {"es_ES", "", 5, "updates the entry just appended, to an older date"},
      {"nl_NL", "local", 300, "a local channel: appended"},
      {"nl_NL", "public", 250, "older than that entry: passed over"},
      {"nl_NL", "local", 100, "updates it to an older date"},
      {"nl_NL", "public", 250, "newer than it now: appended"},
      {"xx_YY", "public", 10, "an unknown locale: passed over"},
      {"pt_BR_x", "beta", 10, "found by cutting its code: appended"},
  };
  // Each item's description goes into its url, which becomes the entry's path and so tells which
  // item wrote an entry last.
  TJson answer = TJson::array();
  for (const auto& item : items)
    answer.push_back({{"locale", item.locale}, {"channel", item.channel}, {"revn", 1700000000 + item.seconds},
                      {"url", std::string("/dl/") + item.what}});
  // Of the thirteen items four update an entry and four are appended; the five passed over do not
  // count.
  EXPECT_EQ(merge_translation_list(list, answer, txsrc_online), 8);

  // The four entries from the start keep their places, and the appended ones follow in the order
  // of the items that made them.
  const struct {
    ETranslationSource source;
    const char* locale;
    const char* channel;
    int64_t seconds;
  } expected[] = {
      {txsrc_online, "fr_FR", "public", 150}, {txsrc_local_file, "de_DE", "local", 200},
      {txsrc_online, "it_IT", "team", 70},    {txsrc_online, "it_IT", "team", 60},
      {txsrc_online, "es_ES", "", 5},         {txsrc_online, "nl_NL", "local", 100},
      {txsrc_online, "nl_NL", "public", 250}, {txsrc_online, "pt_BR", "beta", 10},
  };
  // Fatal, because the loop reads the expected table by the same index.
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(list[i].source, expected[i].source);
    EXPECT_EQ(list[i].lang, locale_of(expected[i].locale));
    EXPECT_EQ(list[i].channel, expected[i].channel);
    EXPECT_DOUBLE_EQ(list[i].timestamp, at(expected[i].seconds));
  }
  // The paths show which of the twins was written: the first has the item's url, the second still
  // has none.
  EXPECT_EQ(list[2].path, "/dl/updates the first of two entries of its channel");
  EXPECT_EQ(list[3].path, "");
}

}  // namespace
}  // namespace zuv
