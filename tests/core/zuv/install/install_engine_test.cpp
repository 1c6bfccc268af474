#include "core/zuv/install/install_engine.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/crypto/hash_algorithms.h"
#include "core/platform/local_socket.h"
#include "core/platform/proc_info.h"
#include "core/process/ipc_pipes.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/utils_named_pipes.h"
#include "core/files/path_utils.h"
#include "core/text/encodings.h"
#include "core/process/os_runapp.h"
#include "core/text/utils_guid.h"
#include "core/files/utils_rtti_storage.h"
#include "core/platform/owned_fd.h"
#include "core/process/ipc_test_support.h"
#include "support/child_process.h"
#include "support/child_test_output.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using ::testing::ElementsAreArray;
using zuv::testing::eventually;

// An install-engine client makes the process not dumpable for good; each
// test gives back what the process was.
class TDumpableAgain : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { ::prctl(PR_SET_DUMPABLE, 1); }
};
const bool kDumpableAgain = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TDumpableAgain);
  return true;
}();

const std::string kFakeEngine = std::string(PELLORA_TEST_TOOLS_DIR) + "/fake_install_engine";
const std::string kEngine = PELLORA_INSTALL_ENGINE;

// Pinned: an engine built elsewhere expects exactly these.
constexpr uint32_t kPinnedSignature = 917806679;
// copy, "infos", one pair ("k", "v"), two bytes.
const std::vector<uint8_t> kExpectedBody = {
    0x00, 0x88, 'Z',  'U',  'V',  'I',  'N',  'S',  'T',  'M',    // marker: no type, size 8
    0x03, 0x81, 0x02,                                              // opcode: enumeration, size 1
    0x03, 0x81, 0x00,                                              // result
    0x12, 0x01, 0x85, 'i',  'n',  'f',  'o',  's',                 // text: UTF-8, 5 bytes
    0x11, 0x0E, 0x00, 0x00, 0x00, 0x8E, 0x01, 0x40, 0x40, 0x81,   // pairs: 14 bytes, records with strings,
    0x82, 0x12, 0x01, 0x81, 'k',  0x12, 0x01, 0x81, 'v',          //   1 of 2 fields: "k", "v"
    0x11, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0x81, 0x82, 0xAB, 0xCD,  // bytes: 6 bytes, integers of 1, 2 of them
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// The storage writes the signature most significant byte first.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(InstallEngineProtocol, MessageBytes) {
  TInstallerMessage msg;
  init_engine_message(msg);
  msg.command = EOperation_code::opcode_copy;
  msg.infos = "infos";
  msg.params = {{"k", "v"}};
  msg.blob = {0xAB, 0xCD};
  const std::vector<uint8_t> bytes = encode_engine_message(msg);
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RECH");
  EXPECT_EQ(bytes[4], 6);
  EXPECT_EQ(bytes[5], 0);
  EXPECT_EQ(bytes[6], 1);  // identified by the field signature
  EXPECT_EQ(bytes[7], 1);  // body digest present
  // The field signature that every engine must expect.
  EXPECT_EQ(be32(bytes, 8), rtti_record_signature(type_info_of<TInstallerMessage>()));
  EXPECT_EQ(be32(bytes, 8), kPinnedSignature);
  const std::vector<uint8_t> body(bytes.begin() + 32, bytes.end());
  EXPECT_EQ(le32(bytes, 28), body.size());
  const std::string digest = TMD5::FastCreate()->hash_AsHex(std::string(body.begin(), body.end()), false);
  EXPECT_EQ(bytes_to_hex(std::span<const uint8_t>(bytes.data() + 12, 16)), digest);
  // The six fields: marker, opcode, result, text, pairs, bytes.
  const std::vector<uint8_t> expected = kExpectedBody;
  EXPECT_THAT(body, ElementsAreArray(expected));

  TInstallerMessage back;
  ASSERT_TRUE(decode_engine_message(bytes, back));
  EXPECT_EQ(back.command, EOperation_code::opcode_copy);
  EXPECT_EQ(back.infos, "infos");
  ASSERT_EQ(back.params.size(), 1u);
  EXPECT_EQ(back.params[0].value, "v");
  EXPECT_EQ(back.blob, msg.blob);
}

TEST(InstallEngineProtocol, DamagedAndForeignMessages) {
  TInstallerMessage msg;
  init_engine_message(msg);
  msg.command = EOperation_code::opcode_getversion;
  std::vector<uint8_t> bytes = encode_engine_message(msg);
  std::vector<uint8_t> damaged = bytes;
  damaged[34] ^= 0x20;
  TInstallerMessage out;
  EXPECT_THROW(decode_engine_message(damaged, out), ERecordLoaderError);
  EXPECT_THROW(decode_engine_message(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), out), EZuvException);

  msg.HDR.bytes[0] = 'X';
  EXPECT_FALSE(decode_engine_message(encode_engine_message(msg), out));
  EXPECT_EQ(out.command, EOperation_code::opcode_getversion);
}

TEST(InstallEngineProtocol, NamesOfOpcodesAndResults) {
  EXPECT_EQ(EOperation_result_helper::ToString(EOperation_result::opres_missing_parameter), "opres_missing_parameter");
  EXPECT_EQ(EOperation_code_helper::ToString(EOperation_code::opcode_cert_remove), "opcode_cert_remove");
  EXPECT_EQ(EOperation_result_helper::ToString(static_cast<EOperation_result>(42)), "");
  struct TCase {
    const char* text;
    int value;
  };
  for (const TCase& c : {TCase{"opres_success", 1}, TCase{"success", 255}, TCase{"OPRES_SUCCESS", 255},
                         TCase{"opres_invalid_parameter", 8}, TCase{"", 255}})
    EXPECT_EQ(static_cast<int>(EOperation_result_helper::FronString(c.text)), c.value) << c.text;
  EXPECT_EQ(EOperation_code_helper::FronString("opcode_getop"), EOperation_code::opcode_getop);
  EXPECT_EQ(static_cast<int>(EOperation_code_helper::FronString("getop")), 255);
}

// A server in this process that records each request and answers through
// `reply`.
struct TRecordingServer {
  std::shared_ptr<IPipeServer> server;
  std::mutex m;
  std::vector<TInstallerMessage> requests;
  std::function<std::vector<uint8_t>(const TInstallerMessage&)> reply;

  explicit TRecordingServer(const std::string& name) : server(create_pipe_server(name)) {
    server->SetOnMessageCallb([this](const std::shared_ptr<IPipeServer>&, int32_t, int32_t, std::vector<uint8_t>& io,
                                     bool&) {
      TInstallerMessage req;
      decode_engine_message(io, req);
      {
        std::lock_guard g(m);
        requests.push_back(req);
      }
      io = reply(req);
    });
  }
  size_t count() {
    std::lock_guard g(m);
    return requests.size();
  }
};

std::vector<uint8_t> answer_of(EOperation_result result, std::vector<uint8_t> blob = {}, std::string infos = {}) {
  TInstallerMessage a;
  init_engine_message(a);
  a.response = result;
  a.blob = std::move(blob);
  a.infos = std::move(infos);
  return encode_engine_message(a);
}

TEST(InstallEngineProtocol, ExchangeCarriesLargeAnswersWhole) {
  TRecordingServer rec(new_guid_text());
  rec.reply = [](const TInstallerMessage&) {
    return answer_of(EOperation_result::opres_success, std::vector<uint8_t>(3u << 20, 0x5A));
  };
  ASSERT_TRUE(rec.server->start());
  auto client = create_pipe_client(rec.server->name());
  TInstallerMessage msg;
  init_engine_message(msg);
  msg.command = EOperation_code::opcode_getop;
  msg.infos = "{x}";
  ASSERT_TRUE(engine_transact(*client, msg, 512));
  EXPECT_EQ(msg.response, EOperation_result::opres_success);
  EXPECT_EQ(msg.blob.size(), 3u << 20);
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(rec.requests[0].infos, "{x}");

  // Nobody there: the exchange fails as disconnected.
  auto nobody = create_pipe_client(new_guid_text());
  nobody->Setconnect_timeout(100);
  init_engine_message(msg);
  EXPECT_FALSE(engine_transact(*nobody, msg, 512));
  EXPECT_EQ(msg.response, EOperation_result::opres_disconnected);
}

// A client whose engine lies in a folder of the test's own under the
// engine's name, started without elevation; `extra` goes after the
// arguments the client gives.
struct TClientSetup {
  zuv::testing::TempDir dir;
  std::vector<std::string> extra;
  std::vector<std::string> started;  // the arguments the client gave
  std::string given;                 // and the engine's standard input
  std::shared_ptr<IRunWait> run;
  std::shared_ptr<IInstallerClient> client;

  explicit TClientSetup(const std::string& engine, std::vector<std::string> more = {}) : extra(std::move(more)) {
    std::filesystem::create_symlink(engine, dir.path() + "/" + INSTALL_ENGINE_NAME);
    client = new_installer_client(dir.path(), [this](std::shared_ptr<IRunWait>& wait,
                                                     const std::vector<std::string>& args, const std::string& folder,
                                                     const std::string& input) {
      started = args;
      given = input;
      std::vector<std::string> all = args;
      all.insert(all.end(), extra.begin(), extra.end());
      const bool ok = run_detached_with_input(wait, all, folder, false, input);
      run = wait;
      return ok;
    });
  }
  ~TClientSetup() {
    client.reset();
    if (run) run->wait(10000);
  }
};

TEST(InstallEngineClient, OurEngineAnswersItsOpcodesOnly) {
  TClientSetup s(kEngine);
  auto& c = *s.client;
  EXPECT_FALSE(c.is_connected());
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(s.run);
  ASSERT_EQ(s.started.size(), 4u);
  EXPECT_EQ(s.run->command_line(), join_command_line(s.started));
  EXPECT_EQ(s.started[0], s.dir.path() + "/" + INSTALL_ENGINE_NAME);
  // The pipe's name comes on the engine's standard input: its command line,
  // which every user may read, does not tell it.
  EXPECT_EQ(s.started[1], "-");
  EXPECT_EQ(s.given, c.pipe_name() + "\n");
  const std::string cmdline = zuv::testing::file_bytes("/proc/" + std::to_string(s.run->pid()) + "/cmdline");
  EXPECT_NE(cmdline.find("-sock_path"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(c.pipe_name()), std::string::npos) << cmdline;
  EXPECT_EQ(s.started[2], "-sock_path");
  // The socket's folder: the runtime folder, or a new one nobody else enters.
  struct stat st {};
  ASSERT_EQ(::lstat(s.started[3].c_str(), &st), 0) << s.started[3];
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_NE(s.started[3], TPath::GetSpecialFolderName(Tknown_folder::KF_TEMP));
  ASSERT_TRUE(c.connect());
  EXPECT_TRUE(c.is_connected());
  c.set_active(true);  // connected already: nothing happens
  EXPECT_TRUE(c.is_connected());
  uint32_t major = 0, minor = 9;
  ASSERT_TRUE(c.get_version(major, minor));
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  EXPECT_TRUE(c.check_version());
  std::string id = "stale";
  EXPECT_EQ(c.copy_file(id, "/a", "/b", true), EOperation_result::opres_unknown_opcode);
  EXPECT_EQ(id, "");
  EXPECT_EQ(c.execute(id, "/bin/true", "true", "/"), EOperation_result::opres_unknown_opcode);
  EXPECT_EQ(c.delete_file(id, "/etc/passwd"), EOperation_result::opres_unknown_opcode);
  EXPECT_FALSE(c.set_var("a", "b"));
  std::string value = "x";
  EXPECT_FALSE(c.get_var("a", value));
  EXPECT_EQ(value, "");
  std::shared_ptr<IRemoteOperationObserver> op;
  EXPECT_FALSE(c.get_remote_op("{none}", op));
  EXPECT_FALSE(c.get_remote_op("", op));
  EXPECT_FALSE(op);
  EXPECT_TRUE(c.shutdown());
  EXPECT_EQ(s.run->wait(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(s.run->exit_code(), 0u);
  EXPECT_FALSE(c.is_connected());
  EXPECT_TRUE(c.shutdown());  // no engine any more: nothing to send
}

TEST(InstallEngineClient, EngineThatEndsBeforeListening) {
  TClientSetup s(kFakeEngine, {"exit"});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.client->start());
  ASSERT_TRUE(s.run);
  EXPECT_FALSE(s.run->is_running());
  EXPECT_FALSE(s.client->connect());
  // Far less than the start's and the connection's time-outs (2 min, 30 s).
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_TRUE(s.client->shutdown());
}

TEST(InstallEngineClient, MissingEngineStartsNothing) {
  zuv::testing::TempDir dir;
  std::atomic<int> starts{0};
  auto client = new_installer_client(dir.path(), [&](std::shared_ptr<IRunWait>&, const std::vector<std::string>&,
                                                     const std::string&, const std::string&) {
    ++starts;
    return false;
  });
  EXPECT_FALSE(client->start());
  EXPECT_EQ(starts.load(), 0);
}

TEST(InstallEngineClient, EngineAlreadyListening) {
  TClientSetup s(kFakeEngine);
  // An engine started by someone else, already serving the client's pipe.
  std::shared_ptr<IRunWait> other;
  ASSERT_TRUE(run_detached(other, {kFakeEngine, s.client->pipe_name(), "-sock_path", named_pipe_folder(), "v02"}, "",
                           false, false));
  auto probe = create_pipe_client(s.client->pipe_name());
  probe->Setrendezvous_dir(named_pipe_folder());
  ASSERT_TRUE(eventually([&] { return probe->find_server(); }));
  EXPECT_TRUE(s.client->start());
  EXPECT_FALSE(s.client->installer_binary());
  EXPECT_FALSE(s.run);
  EXPECT_TRUE(s.client->connect());
  EXPECT_TRUE(s.client->check_version());
  EXPECT_TRUE(s.client->shutdown());
  EXPECT_EQ(other->wait(10000), TWaitResult::wrSignaled);
}

TEST(InstallEngineClient, VersionCheck) {
  struct TCase {
    std::string mode;
    bool accepted;
  };
  for (const TCase& c : {TCase{"v01", false}, TCase{"v02", true}, TCase{"v10", true}}) {
    TClientSetup s(kFakeEngine, {c.mode});
    ASSERT_TRUE(s.client->start()) << c.mode;
    EXPECT_EQ(s.client->check_version(), c.accepted) << c.mode;
  }
}

TEST(InstallEngineClient, FailedExchanges) {
  struct TCase {
    std::string mode;
    EOperation_result result;
  };
  for (const TCase& c : {TCase{"stall", EOperation_result::opres_disconnected},
                         TCase{"damaged", EOperation_result::opres_invalid_data},
                         TCase{"nomarker", EOperation_result::opres_invalid_data}}) {
    TClientSetup s(kFakeEngine, {c.mode});
    ASSERT_TRUE(s.client->start()) << c.mode;
    std::string id = "stale";
    EXPECT_EQ(s.client->move_file(id, "/a", "/b"), c.result) << c.mode;
    EXPECT_EQ(id, "");
    uint32_t major = 0, minor = 0;
    EXPECT_FALSE(s.client->get_version(major, minor)) << c.mode;
    // launch_update waits as long as the engine may take to copy and check
    // an installer of its size, and no longer: the late answer counts for a
    // large installer, not for a small one; a damaged answer never does.
    const std::string small = s.dir.path() + "/small";
    const std::string large = s.dir.path() + "/large";
    ASSERT_TRUE(zuv::testing::write_file(small, "x"));
    {
      TOwnedFd f(::open(large.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_EQ(::ftruncate(f.get(), 64 << 20), 0);
    }
    EXPECT_FALSE(s.client->launch_update(small, "/e", "", 10000, "answer", {})) << c.mode;
    EXPECT_EQ(s.client->launch_update(large, "/e", "", 10000, "answer", {}), c.mode == "stall") << c.mode;
  }
}

TEST(InstallEngineClient, EmptyInstallListIsNotSent) {
  zuv::testing::TempDir counts;
  const std::string count_file = counts.path() + "/count";
  TClientSetup s(kFakeEngine, {"v10", "count:" + count_file});
  ASSERT_TRUE(s.client->start());
  std::string id = "stale";
  EXPECT_EQ(s.client->install(id, 0, {}, "answer", {}, {}), EOperation_result::opres_invalid_data);
  EXPECT_EQ(id, "");
  EXPECT_TRUE(s.client->shutdown());
  ASSERT_EQ(s.run->wait(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(zuv::testing::file_bytes(count_file), "1");  // the shutdown alone
}

TEST(InstallEngineClient, ShutdownAnsweredWithoutWordsIsAcknowledged) {
  TClientSetup s(kFakeEngine, {"quiet"});
  ASSERT_TRUE(s.client->start());
  EXPECT_TRUE(s.client->shutdown());
  EXPECT_EQ(s.run->wait(10000), TWaitResult::wrSignaled);
}

TEST(InstallEngineClient, OperationCopyKeepsItsLastStateWhenTheEngineLosesIt) {
  TClientSetup s(kFakeEngine, {"lose"});
  ASSERT_TRUE(s.client->start());
  std::shared_ptr<IRemoteOperationObserver> op;
  ASSERT_TRUE(s.client->get_remote_op("{op}", op));
  ASSERT_TRUE(op);
  EXPECT_EQ(op->get_uid(), "{op}");
  EXPECT_EQ(op->get_cur_value(), 40);
  EXPECT_TRUE(op->is_started());
  // Refreshed while waiting, but the engine knows it no more.
  EXPECT_FALSE(op->wait_completed(300));
  EXPECT_EQ(op->get_cur_value(), 40);
  EXPECT_EQ(op->get_op_name(), "fake");
}

TEST(InstallEngineClient, RequestsCarryTheirParameters) {
  auto client = new_installer_client("/nonexistent", nullptr);
  TRecordingServer rec(client->pipe_name());
  rec.server->Setrendezvous_dir(named_pipe_folder());
  rec.reply = [](const TInstallerMessage& req) {
    return answer_of(EOperation_result::opres_pending, {}, req.command == EOperation_code::opcode_getvar ? "val" : "{id}");
  };
  ASSERT_TRUE(rec.server->start());
  ASSERT_TRUE(client->start());
  ASSERT_TRUE(client->connect());
  std::string id;
  EXPECT_EQ(client->copy_file(id, "/s", "/t", true), EOperation_result::opres_pending);
  EXPECT_EQ(id, "{id}");
  client->move_file(id, "/s", "/t");
  client->download(id, "https://h/x", "/t", false, {});
  client->download(id, "https://h/x", "/t", true, {{"Accept", "*/*"}});
  EXPECT_TRUE(client->launch_update("/i", "/e", "", 10000, "signts=1\n", {{"t", "have_version"}}));
  client->install(id, 2, {1, 2, 3}, "signts=2\n", {{"t", "have_engine"}}, {"", "/home/u/dl/1"});
  client->install_certificate(id, "/c", "name", "store");
  using P = std::vector<std::pair<std::string, std::string>>;
  const auto params = [&](size_t i) {
    P out;
    for (const auto& p : rec.requests.at(i).params) out.emplace_back(p.key, p.value);
    return out;
  };
  ASSERT_EQ(rec.count(), 7u);
  EXPECT_EQ(rec.requests[0].command, EOperation_code::opcode_copy);
  EXPECT_EQ(params(0), (P{{"source_path", "/s"}, {"target_path", "/t"}, {"shell_copy", "-1"}}));
  EXPECT_EQ(params(1), (P{{"source_path", "/s"},
                          {"target_path", "/t"},
                          {"replace_existing", "1"},
                          {"copy_allowed", "1"},
                          {"delay_until_reboot", "0"},
                          {"write_through", "1"}}));
  EXPECT_EQ(params(2), (P{{"source_url", "https://h/x"}, {"target_path", "/t"}, {"can_resume", "0"}}));
  EXPECT_TRUE(rec.requests[2].blob.empty());
  TMemoryStream headers;
  headers.WriteBuffer(rec.requests[3].blob.data(), static_cast<int64_t>(rec.requests[3].blob.size()));
  headers.SetPosition(0);
  TRemoteOpParams back;
  rtti_load_record(back, headers, {});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].value, "*/*");
  EXPECT_EQ(params(4), (P{{"installer_path", "/i"},
                          {"exe_path", "/e"},
                          {"kill_timeout", "10000"},
                          {"signed_answer", "signts=1\n"},
                          {"request:t", "have_version"}}));
  EXPECT_EQ(params(5), (P{{"nb_res", "2"},
                          {"signed_answer", "signts=2\n"},
                          {"request:t", "have_engine"},
                          {"downloaded_1", "/home/u/dl/1"}}));
  EXPECT_EQ(rec.requests[5].blob, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(params(6), (P{{"cert_path", "/c"}, {"cert_store", "store"}, {"cert_cname", "name"}}));
  for (const auto& r : rec.requests) EXPECT_EQ(r.response, EOperation_result::opres_pending);
}

// Starts that the engine does not trust end it before it listens.
TEST(InstallEngineStart, UntrustworthyStartsAreRefused) {
  zuv::testing::TempDir dir;
  const std::string name = new_guid_text();
  const std::string own = dir.path() + "/own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  // Another user's folder: root's without root, else one of nobody's.
  std::string foreign = "/";
  if (::geteuid() == 0) {
    foreign = dir.path() + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), zuv::testing::kNobody, zuv::testing::kNobody), 0);
  }
  struct TCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    const char* says;
  };
  const TCase cases[] = {
      {"a PKEXEC_UID that is no number", {name, "-sock_path", own}, {"PKEXEC_UID=root"}, 3, "is no user id"},
      {"a name that is no GUID", {"../x", "-sock_path", own}, {}, 2, "usage"},
      {"no name on the standard input", {"-", "-sock_path", own}, {}, 2, "usage"},
      {"a relative socket folder", {name, "-sock_path", "relative/folder"}, {}, 2, "must be an absolute path"},
      {"a linked socket folder", {name, "-sock_path", link}, {}, 4, "unusable socket folder"},
      {"a foreign socket folder", {name, "-sock_path", foreign}, {}, 4, "unusable socket folder"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> argv{kEngine};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::TChildProcess engine;
    test::spawn_program(engine, argv, c.env);
    engine.close_stdin();
    EXPECT_EQ(engine.process.wait_for(10000), c.code) << c.what;
    EXPECT_NE(test::read_rest(engine.stderr_fd, 1000).find(c.says), std::string::npos) << c.what;
    auto probe = create_pipe_client(name);
    probe->Setrendezvous_dir(own);
    EXPECT_FALSE(probe->find_server()) << c.what;
  }
}

// Nobody can keep the engine from its socket by taking a name first. The
// client runs in a copy of this program whose temporary folder (read at its
// start) holds the taken name.
TEST(InstallEngineStart, ASquattedTemporaryNameDoesNotStopTheEngine) {
  if (const char* squatted = std::getenv("PELLORA_SQUATTED_FOLDER")) {
    TClientSetup s(kEngine);
    ASSERT_TRUE(s.client->start());
    ASSERT_TRUE(s.client->connect());
    EXPECT_TRUE(s.client->check_version());
    ASSERT_EQ(s.started.size(), 4u);
    EXPECT_EQ(s.started[3].rfind(TPath::ExtractDirectory(squatted, false) + "/", 0), 0u) << s.started[3];
    EXPECT_NE(s.started[3], squatted);
    EXPECT_TRUE(s.client->shutdown());
    return;
  }
  std::string output;
  EXPECT_EQ(test::run_with_squatted_socket_folder("InstallEngineStart.ASquattedTemporaryNameDoesNotStopTheEngine",
                                                  output),
            0)
      << testing::child_test_output(output);
}

// The engine lives no longer than the process that started it: the test
// takes the orphaned engine over, as the system would, and waits for its end.
TEST(InstallEngineLife, EndsWithinSecondsOfItsParent) {
  zuv::testing::TempDir sockets;
  const std::string name = new_guid_text();
  const std::string folder = sockets.path();
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  zuv::testing::TChild parent([&] {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(kEngine.c_str(), kEngine.c_str(), name.c_str(), "-sock_path", folder.c_str(), nullptr);
      ::_exit(127);
    }
    if (::write(report[1], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) return 1;
    ::pause();
    return 0;
  });
  pid_t engine_pid = -1;
  const bool told = ::read(report[0], &engine_pid, sizeof engine_pid) == static_cast<ssize_t>(sizeof engine_pid);
  ::close(report[0]);
  ::close(report[1]);
  if (told) {
    auto probe = create_pipe_client(name);
    probe->Setrendezvous_dir(folder);
    EXPECT_TRUE(eventually([&] { return probe->find_server(); })) << "the engine listens";
    parent.stop();
    zuv::testing::TChild orphan = zuv::testing::TChild::adopt(engine_pid);
    EXPECT_EQ(orphan.wait_for(10000), 0) << "the engine outlived its parent";
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(told);
}

// The program ends while the engine answers one of its requests: the engine
// ends only once no handler of its runs any more (a handler that ran on
// after the engine's main had returned would use what main had destroyed;
// a ThreadSanitizer build reports that, and its report makes the engine's
// exit code other than 0). The test takes the orphaned engine over, as the
// system would, and waits for its end.
TEST(InstallEngineLife, EndsOnlyOnceTheRequestInFlightIsAnswered) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TInstallerMessage large;
  init_engine_message(large);
  large.command = EOperation_code::opcode_getversion;
  large.blob.assign(PIPE_MAX_MESSAGE_SIZE - 4096, 0x5A);
  const std::vector<uint8_t> request = encode_engine_message(large);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    zuv::testing::TempDir sockets;
    const std::string name = new_guid_text();
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The engine's parent: it sends the request and ends at once.
    zuv::testing::TChild program([&] {
      std::shared_ptr<IRunWait> engine;
      if (!run_detached_with_input(engine, {kEngine, "-", "-sock_path", sockets.path()}, "", false, name + "\n"))
        return 1;
      const pid_t engine_pid = engine->pid();
      if (::write(report[1], &engine_pid, sizeof engine_pid) != static_cast<ssize_t>(sizeof engine_pid)) return 2;
      auto pipe = create_pipe_client_trusting_root(name);
      pipe->Setrendezvous_dir(sockets.path());
      if (!eventually([&] { return pipe->find_server(); }, std::chrono::seconds(60))) return 3;
      // The socket is there a moment before the engine listens on it.
      int err = 0;
      int fd = -1;
      if (!eventually([&] { return (fd = local_socket_connect(pipe->socket_path(), 10000, err)) >= 0; })) return 4;
      err = local_socket_write_frame(fd, request.data(), static_cast<uint32_t>(request.size()));
      if (err != 0) return 100 + err;
      ::_exit(0);
    });
    pid_t engine_pid = -1;
    const bool told = ::read(report[0], &engine_pid, sizeof engine_pid) == static_cast<ssize_t>(sizeof engine_pid);
    ::close(report[0]);
    ::close(report[1]);
    ASSERT_TRUE(told);
    EXPECT_EQ(program.wait(), 0);
    zuv::testing::TChild orphan = zuv::testing::TChild::adopt(engine_pid);
    EXPECT_EQ(orphan.wait_for(60000), 0) << "the engine did not end cleanly";
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(InstallEngineLife, EndsAfterAWhileWithoutRequests) {
  TClientSetup s(kEngine);
  ASSERT_TRUE(s.client->start());
  ASSERT_TRUE(s.client->check_version());
  EXPECT_EQ(s.run->wait(INSTALL_ENGINE_IDLE_MS + 15000), TWaitResult::wrSignaled);
  EXPECT_EQ(s.run->exit_code(), 0u);
  // Asked to end an engine that is gone, the client lets go of its
  // connection.
  EXPECT_TRUE(s.client->shutdown());
  EXPECT_FALSE(s.client->is_connected());
}

// The engine serves one connection, the first of the process that started
// it: a second one of that very process is not served, and once the first
// ends, so does the engine.
TEST(InstallEngineLife, EndsWithItsParentsConnectionAndServesNoOther) {
  TClientSetup s(kEngine);
  ASSERT_TRUE(s.client->start());
  ASSERT_TRUE(s.client->check_version());
  auto again = create_pipe_client_trusting_root(s.client->pipe_name());
  again->Setrendezvous_dir(s.started.at(3));
  again->Setconnect_timeout(2000);
  TInstallerMessage msg;
  init_engine_message(msg);
  msg.command = EOperation_code::opcode_getversion;
  EXPECT_FALSE(engine_transact(*again, msg, 512)) << "a second connection of the same process";
  EXPECT_TRUE(s.client->check_version()) << "the first is served on";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.client->disconnect());
  EXPECT_EQ(s.run->wait(INSTALL_ENGINE_IDLE_MS / 2), TWaitResult::wrSignaled) << "the engine outlived its connection";
  EXPECT_EQ(s.run->exit_code(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(INSTALL_ENGINE_IDLE_MS / 2));
  EXPECT_FALSE(s.client->is_connected());
}

// The program is not dumpable from its start on, and stays so: an engine
// that ended gives nothing back.
TEST(InstallEngineClient, TheProgramStaysNotDumpableWhenTheEngineIsGone) {
  TClientSetup s(kFakeEngine, {"v10"});
  ASSERT_TRUE(s.client->start());
  ASSERT_TRUE(s.client->check_version());
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
  ASSERT_TRUE(s.run->terminate());
  ASSERT_NE(s.run->wait(10000), TWaitResult::wrTimeout);
  uint32_t major = 0, minor = 0;
  EXPECT_FALSE(s.client->get_version(major, minor));
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
}

// A process of the user that attached to the program (by ptrace) before the
// program turned non-dumpable keeps its hold; while it holds the program, no
// engine is started, and the client says why. The program runs as uid 65534
// under root, as it is otherwise; the tracer is a process of the same user.
TEST(InstallEngineClient, ATracedProgramStartsNoEngineAndSaysWhy) {
  // The engine's folder, where the program's user finds it.
  zuv::testing::TempDir dir(zuv::testing::ETempDirAccess::everybody);
  std::filesystem::create_symlink(kFakeEngine, dir.path() + "/" + INSTALL_ENGINE_NAME);
  enum : int { kRefused = 0, kStarted = 1, kNoReason = 2, kConnected = 3, kNoTracer = 77 };
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int code = zuv::testing::run_unprivileged([&] {
    // As a program that another process of its user attached to before the
    // program's start made it not dumpable (the change of user above made
    // this process not dumpable already).
    ::prctl(PR_SET_DUMPABLE, 1);
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    const pid_t program = ::getpid();
    zuv::testing::TChild tracer([program] {
      if (::ptrace(PTRACE_SEIZE, program, nullptr, nullptr) != 0) return 1;
      ::pause();
      return 0;
    });
    const pid_t tracer_pid = tracer.pid();
    if (!eventually([&] { return platform::process_tracer() == tracer_pid; }, std::chrono::seconds(10)))
      return static_cast<int>(kNoTracer);
    ::prctl(PR_SET_DUMPABLE, 0);
    std::atomic<int> starts{0};
    auto client = new_installer_client(dir.path(), [&](std::shared_ptr<IRunWait>& wait,
                                                       const std::vector<std::string>& args,
                                                       const std::string& folder, const std::string& input) {
      ++starts;
      return run_detached_with_input(wait, args, folder, false, input);
    });
    const bool started = client->start();
    const std::string why = client->error_text();
    (void)!::write(pipe_fds[1], why.data(), why.size());
    const bool connected = client->connect();
    tracer.stop();
    if (started || starts != 0) return static_cast<int>(kStarted);
    if (connected) return static_cast<int>(kConnected);
    return static_cast<int>(why.find("traced by process " + std::to_string(tracer_pid)) == std::string::npos ? kNoReason
                                                                                                              : kRefused);
  });
  ::close(pipe_fds[1]);
  const std::string why = test::read_rest(pipe_fds[0], 1000);
  ::close(pipe_fds[0]);
  if (code == kNoTracer) GTEST_SKIP() << "no process of the user may trace another here (Yama ptrace_scope)";
  EXPECT_EQ(code, kRefused) << why;
  EXPECT_NE(why.find("install engine is neither started nor reached"), std::string::npos) << why;
}

}  // namespace
}  // namespace zuv
