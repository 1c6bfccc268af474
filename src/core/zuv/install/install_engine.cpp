/*
 * Acts as the client of a separate install engine process: it finds and starts the engine, sends
 * it marked records over a pipe and reads the answers. Apart from shutdown, a request is built by
 * request, filled with parameters, text or a blob, and sent through transact, which checks that
 * the engine may be reached before it exchanges anything. Long operations answer with an id, and
 * get_remote_op turns that id into a local copy of the operation that can be refreshed through the
 * same client. An engine has to be listening before a request can succeed, so start comes first,
 * or set_active, which starts and then connects. What the client remembers about folder, error and
 * connection is shared between threads under FLock.
 */
#include "core/zuv/install/install_engine.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/platform/proc_info.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "core/process/ipc_pipes.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/os_runapp_finder.h"
#include "core/files/path_utils.h"
#include "core/files/stream.h"
#include "core/text/utils_guid.h"
#include "core/text/utils_highres_time.h"
#include "core/process/utils_named_pipes.h"
#include "core/files/utils_rtti_storage.h"

namespace zuv {

namespace {

// Encoding and decoding must use the same options, or a record written by one could not be read by
// the other.
const TRTTISaveOptions kMessageOptions{ERTTISaveOption::rso_utf8_strings, ERTTISaveOption::rso_add_hash};
constexpr uint32_t kAnswerSize = 512;
constexpr uint32_t kStartPollMs = 20;
// The limit of a single try while an engine started here is coming up; connect repeats such tries.
constexpr uint32_t kConnectAttemptMs = 500;
constexpr uint32_t kForeignEngineConnectMs = 5000;

template <class E>
std::string enum_name(E value) {
  return enum_to_string(&value, &type_info_of<E>());
}

// The match is exact, including case. Text without a matching name gives ordinal 255 instead of an
// error, so a caller has to be ready for a value that is none of the names.
template <class E>
E enum_from_name(std::string_view text) {
  for (const TEnumValue& v : enum_name_values(&type_info_of<E>()))
    if (v.name == text) return static_cast<E>(v.ord_value);
  return static_cast<E>(255);
}

// True is written as "-1" here, whereas move_file sends its fixed flags as "1" and "0".
std::string bool_text(bool value) { return value ? "-1" : "0"; }

}  // namespace

std::string EOperation_code_helper::ToString(EOperation_code value) { return enum_name(value); }
EOperation_code EOperation_code_helper::FronString(std::string_view text) {
  return enum_from_name<EOperation_code>(text);
}
std::string EOperation_result_helper::ToString(EOperation_result value) { return enum_name(value); }
EOperation_result EOperation_result_helper::FronString(std::string_view text) {
  return enum_from_name<EOperation_result>(text);
}

// Resets every field before setting the marker, so nothing of an earlier use is sent along.
void init_engine_message(TInstallerMessage& message) {
  message = TInstallerMessage{};
  std::memcpy(message.HDR.bytes.data(), INSTALLER_MESSAGE_MARKER, message.HDR.bytes.size());
}

// Unlike init_engine_message, this empties only the text, the parameters and the blob; the other
// fields, command and response among them, keep their values.
void reinit_engine_message(TInstallerMessage& message) {
  std::memcpy(message.HDR.bytes.data(), INSTALLER_MESSAGE_MARKER, message.HDR.bytes.size());
  message.infos.clear();
  message.params.clear();
  message.blob.clear();
}

bool has_engine_marker(const TInstallerMessage& message) {
  return std::memcmp(message.HDR.bytes.data(), INSTALLER_MESSAGE_MARKER, message.HDR.bytes.size()) == 0;
}

std::vector<uint8_t> encode_engine_message(const TInstallerMessage& message) {
  TMemoryStream s;
  rtti_save_record(message, s, kMessageOptions);
  const auto* p = reinterpret_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// The old content of `message` is gone even when decoding fails. The stream is rewound after the
// write because loading starts at its current position. Loading may raise, which engine_transact
// catches.
bool decode_engine_message(const std::vector<uint8_t>& bytes, TInstallerMessage& message) {
  message = TInstallerMessage{};
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  rtti_load_record(message, s, kMessageOptions);
  return has_engine_marker(message);
}

// `message` is both request and answer: a good answer replaces the request in it. With no
// connection, a failed send or an empty answer the request's fields stay and only the response
// becomes opres_disconnected. An answer that cannot be decoded or lacks the marker gives
// opres_invalid_data.
bool engine_transact(IPipeClient& client, TInstallerMessage& message, uint32_t /*answer_size*/) {
  std::memcpy(message.HDR.bytes.data(), INSTALLER_MESSAGE_MARKER, message.HDR.bytes.size());
  const std::vector<uint8_t> request = encode_engine_message(message);
  std::vector<uint8_t> answer;
  if (!client.connect() || !client.send_message(request, answer) || answer.empty()) {
    message.response = EOperation_result::opres_disconnected;
    return false;
  }
  bool marked = false;
  try {
    marked = decode_engine_message(answer, message);
  } catch (const std::exception&) {
  }
  if (!marked) {
    // A failed decode may have filled some fields already; the reset keeps a half-read answer from
    // reaching the caller.
    message = TInstallerMessage{};
    message.response = EOperation_result::opres_invalid_data;
    return false;
  }
  return true;
}

namespace {

// The start function used when the caller of new_installer_client gives none. It fills `wait`,
// through which start_engine and connect later notice that the process has ended.
TInstallEngineStart elevated_start() {
  return [](std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args, const std::string& folder,
            const std::string& input) { return run_detached_with_input(wait, args, folder, true, input); };
}

// One object plays three parts: the client that callers use, the receiver of cancel, pause and
// resume, and the refresher of operation copies. get_remote_op calls shared_from_this, so the
// object must be owned by a shared_ptr, as new_installer_client makes it.
class TInstallerClient final : public IInstallerClient,
                               public IRemoteActionClient,
                               public IRemoteOperationRefresher,
                               public std::enable_shared_from_this<TInstallerClient> {
public:
  // Without a given pipe name each client takes a fresh GUID, so two clients in one program do not
  // meet on the same pipe. An empty socket folder is allowed here and is looked up at first need
  // by socket_folder.
  TInstallerClient(std::string engine_folder, TInstallEngineStart start, const std::string& pipe_name,
                   std::string socket_folder)
      : FClient(create_pipe_client_trusting_root(pipe_name.empty() ? new_guid_text() : pipe_name)),
        Fengine_folder(std::move(engine_folder)),
        Fstart(start ? std::move(start) : elevated_start()),
        Fsocket_folder(std::move(socket_folder)) {
    if (!Fsocket_folder.empty()) FClient->Setrendezvous_dir(Fsocket_folder);
  }
  ~TInstallerClient() override { shutdown(); }

  bool is_connected() override { return listening() && FClient->connected(); }
  // The start comes before the connect because connect chooses its way of waiting by whether this
  // client started an engine. Nothing is returned: the outcome shows in is_connected and
  // error_text.
  void set_active(bool active) override {
    if (active == FClient->connected()) return;
    if (active) {
      start();
      connect();
    } else {
      shutdown();
      disconnect();
    }
  }
  // Returns a copy, since another thread may replace the text once the lock is released.
  std::string error_text() override {
    std::lock_guard g(FLock);
    return Ferror_text;
  }
  bool connect() override {
    if (FClient->connected()) return true;
    if (!may_reach_engine() || socket_folder().empty()) return false;
    bool connected = false;
    if (!Finstaller_run) {
      // An engine started by someone else.
      FClient->Setconnect_timeout(kForeignEngineConnectMs);
      connected = FClient->connect();
    } else {
      // Short tries under one overall limit let the loop notice the end of the engine's process
      // soon, instead of waiting out the full time for an engine that is gone. The do loop makes
      // at least one try even if the process has already ended.
      THRTimeout limit;
      limit.Start(INSTALL_ENGINE_CONNECT_TIMEOUT_MS);
      do {
        FClient->Setconnect_timeout(kConnectAttemptMs);
        connected = FClient->connect();
      } while (!connected && Finstaller_run->is_running() && !limit.Expired());
    }
    if (!connected) set_error("the install engine could not be reached: " + FClient->error_text());
    if (connected) note_connection();
    return connected;
  }
  // The old error is cleared first, so that error_text afterwards speaks of this attempt. Starting
  // does not connect; that is left to connect or to the first request.
  bool start() override {
    set_error({});
    return may_reach_engine() && start_engine();
  }

  // False means that the request could not be sent or that the engine answered with a zero word.
  // An engine that no longer listens counts as shut down.
  bool shutdown() override {
    if (!listening() || (!FClient->connected() && had_connection())) {
      // The engine has ended (after its idle time, say), or ends now that
      // its only connection ended: the connection with it has too.
      FClient->disconnect();
      return true;
    }
    TInstallerMessage msg;
    init_engine_message(msg);
    msg.command = EOperation_code::opcode_shutdown;
    const std::vector<uint8_t> request = encode_engine_message(msg);
    std::vector<uint8_t> answer;
    const bool sent = FClient->send_message(request, answer);
    // The connection is dropped whether or not the send worked, and before the answer is judged.
    FClient->disconnect();
    if (!sent) return false;
    // This answer is not decoded as a message: only its first four bytes count, and a shorter one
    // is taken as agreement.
    if (answer.size() < 4) return true;
    uint32_t word = 0;
    std::memcpy(&word, answer.data(), 4);
    return word != 0;
  }
  bool disconnect() override { return FClient->disconnect(); }
  // Accepts version 0.2 and up: 0.1 fails, 0.2 and 1.0 pass. An engine that does not answer the
  // version request fails as well.
  bool check_version() override {
    uint32_t major = 0, minor = 0;
    return get_version(major, minor) && (major != 0 || minor > 1);
  }
  std::shared_ptr<IBinary> installer_binary() override { return FInstaller_bin; }
  std::string pipe_name() override { return FClient->name(); }

  // The answer's blob holds major and minor as two little-endian 32-bit numbers, hence the minimum
  // of 8 bytes. On false both outputs are left untouched.
  bool get_version(uint32_t& major, uint32_t& minor) override {
    TInstallerMessage msg = request(EOperation_code::opcode_getversion);
    if (!transact(msg) || msg.response != EOperation_result::opres_success || msg.blob.size() < 8) return false;
    major = read_le32(msg.blob, 0);
    minor = read_le32(msg.blob, 4);
    return true;
  }
  EOperation_result copy_file(std::string& id, const std::string& source_path, const std::string& dest_path,
                              bool shell_copy) override {
    TInstallerMessage msg = request(EOperation_code::opcode_copy);
    msg.params = {{"source_path", source_path}, {"target_path", dest_path}, {"shell_copy", bool_text(shell_copy)}};
    return long_request(msg, id);
  }
  // The flags are fixed here and not open to the caller.
  EOperation_result move_file(std::string& id, const std::string& source_path, const std::string& dest_path) override {
    TInstallerMessage msg = request(EOperation_code::opcode_move);
    msg.params = {{"source_path", source_path}, {"target_path", dest_path}, {"replace_existing", "1"},
                  {"copy_allowed", "1"},        {"delay_until_reboot", "0"}, {"write_through", "1"}};
    return long_request(msg, id);
  }
  EOperation_result delete_file(std::string& id, const std::string& source_path) override {
    TInstallerMessage msg = request(EOperation_code::opcode_delete);
    msg.params = {{"source_path", source_path}};
    return long_request(msg, id);
  }
  EOperation_result execute(std::string& id, const std::string& command_line, const std::string& application_name,
                            const std::string& current_directory) override {
    TInstallerMessage msg = request(EOperation_code::opcode_execute);
    msg.params = {{"command_line", command_line},
                  {"application_name", application_name},
                  {"current_directory", current_directory}};
    return long_request(msg, id);
  }
  EOperation_result download(std::string& id, const std::string& url, const std::string& target_path,
                             bool can_resume, const TRemoteOpParams& extra_header) override {
    TInstallerMessage msg = request(EOperation_code::opcode_download);
    msg.params = {{"source_url", url}, {"target_path", target_path}, {"can_resume", bool_text(can_resume)}};
    // The headers travel as a record of their own in the blob; without any, the blob stays empty.
    if (!extra_header.empty()) {
      TMemoryStream s;
      rtti_save_record(extra_header, s, kMessageOptions);
      const auto* p = reinterpret_cast<const uint8_t*>(s.Memory());
      msg.blob.assign(p, p + s.GetSize());
    }
    return long_request(msg, id);
  }
  EOperation_result install(std::string& id, uint32_t item_count, const std::vector<uint8_t>& items,
                            const std::string& signed_answer, const TUpdateQuestion& search,
                            const std::vector<std::string>& downloaded) override {
    // Cleared before the count is checked, so the early return cannot leave an id from an earlier
    // request. An empty item list is refused here without reaching the engine.
    id.clear();
    if (item_count == 0) return EOperation_result::opres_invalid_data;
    TInstallerMessage msg = request(EOperation_code::opcode_install);
    msg.params = {{"nb_res", std::to_string(item_count)}, {"signed_answer", signed_answer}};
    add_search(msg, search);
    // The number in the name is the item's index, not a running count: for {"a", "", "c"} the
    // parameters end in 0 and 2, so each path still belongs to its item.
    for (size_t i = 0; i < downloaded.size(); ++i)
      if (!downloaded[i].empty()) msg.params.push_back({INSTALL_ENGINE_DOWNLOADED + std::to_string(i), downloaded[i]});
    msg.blob = items;
    return long_request(msg, id);
  }
  bool launch_update(const std::string& installer_path, const std::string& exe_path,
                     const std::string& installer_params, uint32_t kill_timeout, const std::string& signed_answer,
                     const TUpdateQuestion& search) override {
    TInstallerMessage msg = request(EOperation_code::opcode_update);
    msg.params = {{"installer_path", installer_path}, {"exe_path", exe_path},
                  {"kill_timeout", std::to_string(kill_timeout)}};
    if (!installer_params.empty()) msg.params.push_back({"installer_params", installer_params});
    msg.params.push_back({"signed_answer", signed_answer});
    add_search(msg, search);
    // The engine copies and checks the installer before it answers: the
    // answer takes as long as that, and no longer.
    const uint32_t usual = FClient->message_timeout();
    struct stat st {};
    // A file that cannot be examined counts as size 0, which leaves the usual timeout in force.
    const uint64_t size = ::stat(installer_path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Each INSTALL_ENGINE_CHECK_BYTES_PER_S bytes add one second: a file three times that size
    // adds 3000 ms. The sum is made in 64 bits and capped below WAIT_INFINITE, so a huge file
    // neither wraps in the cast nor turns into an endless wait.
    FClient->Setmessage_timeout(static_cast<uint32_t>(
        std::min<uint64_t>(usual + size * 1000 / INSTALL_ENGINE_CHECK_BYTES_PER_S, WAIT_INFINITE - 1)));
    const bool sent = transact(msg);
    // Put back before the result is looked at, so that later requests do not inherit the long
    // wait.
    FClient->Setmessage_timeout(usual);
    return sent && (msg.response == EOperation_result::opres_pending ||
                    msg.response == EOperation_result::opres_success);
  }
  EOperation_result install_certificate(std::string& id, const std::string& cert_filepath,
                                        const std::string& cert_cname, const std::string& store) override {
    TInstallerMessage msg = request(EOperation_code::opcode_cert_install);
    msg.params = {{"cert_path", cert_filepath}, {"cert_store", store}, {"cert_cname", cert_cname}};
    return long_request(msg, id);
  }
  EOperation_result remove_certificate(std::string& id, const std::string& cert_filepath,
                                       const std::string& store) override {
    TInstallerMessage msg = request(EOperation_code::opcode_cert_remove);
    msg.params = {{"cert_path", cert_filepath}, {"cert_store", store}};
    return long_request(msg, id);
  }
  // The variable's name is itself the parameter name here, while get_var sends the name in infos
  // and receives the value in the same field.
  bool set_var(const std::string& name, const std::string& value) override {
    TInstallerMessage msg = request(EOperation_code::opcode_setvar);
    msg.params = {{name, value}};
    return transact(msg) && msg.response == EOperation_result::opres_success;
  }
  bool get_var(const std::string& name, std::string& value) override {
    value.clear();
    TInstallerMessage msg = request(EOperation_code::opcode_getvar);
    msg.infos = name;
    if (!transact(msg) || msg.response != EOperation_result::opres_success) return false;
    value = msg.infos;
    return true;
  }
  // `progress` is reset first, so every false leaves it null. The copy gets this client as its
  // refresher and is then filled from the state the engine sent.
  bool get_remote_op(const std::string& operation_id, std::shared_ptr<IRemoteOperationObserver>& progress) override {
    progress.reset();
    if (operation_id.empty()) return false;
    TInstallerMessage msg;
    if (!fetch_operation(operation_id, msg)) return false;
    auto copy = new_remote_operation_client();
    copy->RegisterRefresher(shared_from_this());
    if (!load_operation(msg.blob, *copy)) return false;
    progress = std::dynamic_pointer_cast<IRemoteOperationObserver>(copy);
    return progress != nullptr;
  }

  // IRemoteOperationRefresher
  void refresh(const std::string& uid, const std::shared_ptr<IRemoteOperationTransport>& transport) override {
    TInstallerMessage msg;
    // When the fetch fails, the copy simply keeps the state it loaded last.
    if (transport && fetch_operation(uid, msg)) load_operation(msg.blob, *transport);
  }

  // IRemoteActionClient: the request names no operation.
  void cancel(const std::shared_ptr<IRemoteOperationObserver>&) override { action("cancel"); }
  void pause(const std::shared_ptr<IRemoteOperationObserver>&) override { action("pause"); }
  void resume(const std::shared_ptr<IRemoteOperationObserver>&) override { action("resume"); }

private:
  void set_error(std::string text) {
    std::lock_guard g(FLock);
    Ferror_text = std::move(text);
  }
  // The engine serves one connection: once this client had one with the
  // engine it started, that engine ends with it.
  void note_connection() {
    std::lock_guard g(FLock);
    Fhad_connection = Finstaller_run;
  }
  // Comparing with the current process makes a note about an earlier engine void: after a restart
  // Finstaller_run is a new object. The first test keeps two null pointers, as with an engine
  // started elsewhere, from counting as a match.
  bool had_connection() {
    std::lock_guard g(FLock);
    return Fhad_connection && Fhad_connection == Finstaller_run;
  }
  // The program is not dumpable from its start on, and stays so: no other
  // process of its user can trace it, read its memory or take its
  // descriptors (pidfd_getfd) and talk to the engine in its name. (Made so
  // here too, for a program that did not at its start.) A tracer that
  // attached before keeps its hold: while one is there, no engine is started
  // or reached.
  bool may_reach_engine() {
    if (::prctl(PR_GET_DUMPABLE) != 0) ::prctl(PR_SET_DUMPABLE, 0);
    // Zero means no tracer and a positive number is the tracer's process id. A negative one means
    // it could not be found out, which is refused just like a tracer.
    const int32_t tracer = platform::process_tracer();
    if (tracer == 0) return true;
    set_error(tracer > 0 ? zuv::format("this program is traced by process %d, which could act in its name: the "
                                       "install engine is neither started nor reached while it is",
                                       tracer)
                         : std::string("whether another process traces this program cannot be told: the install "
                                       "engine is neither started nor reached"));
    return false;
  }
  // The private socket folder the engine is given, where its rendezvous
  // lies too; empty when there is none.
  std::string socket_folder() {
    // The lookup is repeated on each call until it yields a folder, which is then kept. The pipe
    // client is told in the same step, so that both sides look for the rendezvous in the same
    // place.
    std::lock_guard g(FLock);
    if (Fsocket_folder.empty()) {
      Fsocket_folder = named_pipe_folder();
      if (!Fsocket_folder.empty()) FClient->Setrendezvous_dir(Fsocket_folder);
    }
    return Fsocket_folder;
  }
  // Asks the rendezvous anew each time, because an engine can appear or end between two calls.
  bool listening() { return !socket_folder().empty() && FClient->find_server(); }
  // Finds and starts the engine unless it listens, and waits for it to listen.
  bool start_engine() {
    // An engine that already listens is used as it is, so a repeated start launches no second one.
    if (listening()) return true;
    // Made once and kept for later starts. Without a given engine folder the search uses
    // KF_EXECUTABLE, otherwise the given folder.
    if (!FInstaller_bin) {
      FInstaller_bin = create_binary(INSTALL_ENGINE_NAME);
      if (Fengine_folder.empty())
        FInstaller_bin->add_search(Tknown_folder::KF_EXECUTABLE, std::vector<std::string>{});
      else
        FInstaller_bin->add_search(Tknown_folder::KF_ROOT, Fengine_folder);
      FInstaller_bin->Setversion_cmdline("");
    }
    // The engine's socket and rendezvous lie in this process's private
    // socket folder. Its name reaches it on its standard input, never on its
    // command line, which every user may read.
    std::string path;
    const std::string folder = socket_folder();
    if (folder.empty()) {
      set_error("there is no private socket folder for the install engine");
      return false;
    }
    if (!FInstaller_bin->which(path)) {
      set_error(zuv::format("the install engine \"%s\" is not found", INSTALL_ENGINE_NAME));
      return false;
    }
    const std::vector<std::string> args{path, INSTALL_ENGINE_NAME_ON_INPUT, "-sock_path", folder};
    std::shared_ptr<IRunWait> wait;
    // The engine runs in the folder its binary lies in. The line break ends the pipe name on its
    // input.
    const bool started = Fstart(wait, args, TPath::ExtractDirectory(path, false), FClient->name() + "\n");
    // Kept also when the start failed (no pkexec): connect then sees it ended.
    Finstaller_run = wait;
    // A start that reports success but gives no wait object is a failure too, since the loop below
    // could not notice the engine's end.
    if (!started || !wait) {
      set_error(zuv::format("the install engine \"%s\" could not be started", path));
      return false;
    }
    THRTimeout limit;
    limit.Start(INSTALL_ENGINE_START_TIMEOUT_MS);
    // The engine announces its socket only through the rendezvous, which is
    // asked again at each step; the engine's end cuts a step short.
    for (;;) {
      // This wait doubles as the pause between two looks at the rendezvous: it lasts at most
      // kStartPollMs, and any result but a timeout counts as the end of the process.
      const bool ended = wait->wait(kStartPollMs) != TWaitResult::wrTimeout;
      if (listening()) return true;
      if (ended || limit.Expired()) {
        // A last look, for an engine that began to listen after the check above and before the
        // limit was tested.
        if (listening()) return true;
        set_error(ended ? std::string("the install engine ended before it listened")
                        : std::string("the install engine did not listen in time"));
        return false;
      }
    }
  }
  // The prefix keeps the names of the search question apart from the request's own parameters,
  // such as "exe_path".
  static void add_search(TInstallerMessage& msg, const TUpdateQuestion& search) {
    for (const auto& [name, value] : search) msg.params.push_back({INSTALL_ENGINE_REQUEST + name, value});
  }
  static TInstallerMessage request(EOperation_code code) {
    TInstallerMessage msg;
    init_engine_message(msg);
    msg.command = code;
    return msg;
  }
  // Every exchange may connect.
  bool transact(TInstallerMessage& msg) {
    // A refusal on this side gives the same response as a lost engine; when a tracer is the
    // reason, error_text says so.
    if (!may_reach_engine() || socket_folder().empty()) {
      msg.response = EOperation_result::opres_disconnected;
      return false;
    }
    const bool answered = engine_transact(*FClient, msg, kAnswerSize);
    // The exchange may have made the connection itself, without connect, so it is noted here too.
    // That holds even when the answer was unusable: shutdown needs to know that a connection
    // existed.
    if (FClient->connected()) note_connection();
    return answered;
  }
  // A request answered by an operation id: the response, or why the
  // exchange failed.
  EOperation_result long_request(TInstallerMessage& msg, std::string& id) {
    id.clear();
    // engine_transact, or transact itself, has already put the reason into the response, and the
    // id stays empty.
    if (!transact(msg)) return msg.response;
    // Taken from any answered exchange, whatever the response says, so a caller goes by the
    // response and not by the id.
    id = msg.infos;
    return msg.response;
  }
  // The id goes out in infos, and the operation's state comes back in the blob. `msg` is
  // overwritten as a whole.
  bool fetch_operation(const std::string& uid, TInstallerMessage& msg) {
    msg = request(EOperation_code::opcode_getop);
    msg.infos = uid;
    return transact(msg) && msg.response == EOperation_result::opres_success;
  }
  static bool load_operation(const std::vector<uint8_t>& blob, IRemoteOperationTransport& transport) {
    // An empty blob carries no state: the transport is left as it was.
    if (blob.empty()) return false;
    TMemoryStream s;
    s.WriteBuffer(blob.data(), static_cast<int64_t>(blob.size()));
    s.SetPosition(0);
    transport.LoadFromStream(s);
    return true;
  }
  // Shared by cancel, pause and resume, which differ only in the word they send.
  bool action(const char* what) {
    TInstallerMessage msg = request(EOperation_code::opcode_action);
    msg.params = {{"action", what}};
    return transact(msg) && msg.response == EOperation_result::opres_success;
  }
  // Does not check the range: the caller makes sure that four bytes follow `at`, as get_version
  // does with its test for 8. Bytes 0, 1, 0, 0 give 256. Each byte is widened to unsigned before
  // the shift, so a high top byte cannot overflow an int.
  static uint32_t read_le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }

  // One caller at a time (the update run's thread, or the action's).
  const std::shared_ptr<IPipeClient> FClient;
  const std::string Fengine_folder;
  const TInstallEngineStart Fstart;
  // Null until start_engine first needs it.
  std::shared_ptr<IBinary> FInstaller_bin;
  // Null as long as this client has started no engine. connect reads that as an engine started
  // elsewhere and makes one longer attempt instead of a loop.
  std::shared_ptr<IRunWait> Finstaller_run;
  // Guards the fields below: the destructor, and a reader of error_text,
  // may run on another thread than the last exchange.
  std::mutex FLock;
  std::string Fsocket_folder;
  std::string Ferror_text;
  // The engine's process whose connection this client had (none for an
  // engine started by someone else).
  std::shared_ptr<IRunWait> Fhad_connection;
};

}  // namespace

// Only builds the client; no engine is searched for or started until it is used.
std::shared_ptr<IInstallerClient> new_installer_client(const std::string& engine_folder, TInstallEngineStart start,
                                                       const std::string& pipe_name, const std::string& socket_folder) {
  return std::make_shared<TInstallerClient>(engine_folder, std::move(start), pipe_name, socket_folder);
}

// An unshared client gets its own pipe name, and with it its own engine once started. The shared
// one is created at the first call and handed to every later caller that asks for it.
bool installer_client(bool shared, std::shared_ptr<IInstallerClient>& client) {
  if (!shared) {
    client = new_installer_client({}, nullptr);
    return true;
  }
  // Released at program end, which asks the engine to end.
  static std::mutex guard;
  static std::shared_ptr<IInstallerClient> instance;
  // Covers only the creation and handing out of the instance. Calls on the shared client are not
  // put in order by it, so its users still have to take turns.
  std::lock_guard g(guard);
  if (!instance) instance = new_installer_client({}, nullptr);
  client = instance;
  return true;
}

}  // namespace zuv
