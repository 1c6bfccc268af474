// The install engine: a helper program ("zuv_install_engine") started with
// administrator rights for the steps the user may not do, and driven over a
// local-socket message pipe named by a fresh GUID.
//
// Protocol: one request and one answer per exchange, each a TInstallerMessage
// written by the "RECH" record storage with UTF-8 strings and a body digest
// (so every message starts with "RECH"), the record beginning with the marker
// "ZUVINSTM". The pipe carries whole frames (a length and the bytes).
//
// Safety: the engine serves only the process that started it (its parent, a
// process of the user pkexec names), and only its first connection: it ends
// when that connection ends, when that process ends or after
// INSTALL_ENGINE_IDLE_MS without a request, and answers only the opcodes it
// knows. The program is not dumpable from its start on, so that no other
// process of its user can trace it or take the connection (pidfd_getfd), and
// the client neither starts nor reaches an engine while a tracer holds the
// program (one that attached before it turned non-dumpable). It carries out only what a signed answer of the update service
// lists (the answer travels with the request, param "signed_answer", and the
// engine checks it with the answer keys of its own settings file, below),
// only inside the program's folder and the engine folders that file names.
// Its socket and its rendezvous lie in the folder the client names: the
// user's private runtime folder or a new private folder of a random name; its
// pipe name reaches it on its standard input, not on its command line, which
// every user may read. The client talks only to an engine of its own user or
// of root.
//
// The engine's settings file, INSTALL_ENGINE_CONFIG_NAME beside its
// executable, must belong to the user the engine runs as (root) and be
// writable by nobody else, like its folder; its lines are "answer_key=" and
// an entry as the setting "online_answer_keys" holds it, and
// "engine_folder=" and an absolute folder the engine may install into.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/zuv/install/install_engine_interfaces.h"
#include "core/zuv/install/update_offer.h"
#include "core/process/utils_remote_operations.h"

namespace zuv {

class IPipeClient;
class IBinary;
class IRunWait;

// The message marker, held as 8 bytes without type information.
struct TInstallerMarker {
  std::array<char, 8> bytes{};
};
ZUV_DESCRIBE_OPAQUE(TInstallerMarker, "install_engine")

inline constexpr char INSTALLER_MESSAGE_MARKER[] = "ZUVINSTM";
// The name of the engine's executable.
inline constexpr char INSTALL_ENGINE_NAME[] = "zuv_install_engine";
// The engine's settings file, beside its executable.
inline constexpr char INSTALL_ENGINE_CONFIG_NAME[] = "zuv_install_engine.conf";
// The engine ends after this long without a request while nothing runs.
inline constexpr uint32_t INSTALL_ENGINE_IDLE_MS = 15000;
// How fast, at the least, the engine copies and checks an installer before
// it answers launch_update: the answer is waited for the usual message
// time-out and as long again as copying and checking take at this rate.
inline constexpr uint64_t INSTALL_ENGINE_CHECK_BYTES_PER_S = 8u * 1024u * 1024u;
// The parameter of an install request that names the file the program
// downloaded for entry <index>: INSTALL_ENGINE_DOWNLOADED + "<index>".
inline constexpr char INSTALL_ENGINE_DOWNLOADED[] = "downloaded_";
// The parameters of an install or update request that give the fields of
// the search the signed answer answers: INSTALL_ENGINE_REQUEST + "<field>".
inline constexpr char INSTALL_ENGINE_REQUEST[] = "request:";

struct TInstallerMessage {
  TInstallerMarker HDR;
  EOperation_code command = EOperation_code::opcode_nop;
  EOperation_result response = EOperation_result::opres_pending;
  std::string infos;       // an operation id or a variable, per opcode
  TRemoteOpParams params;  // named arguments, per opcode
  std::vector<uint8_t> blob;
};
ZUV_DESCRIBE_RECORD(TInstallerMessage, "install_engine", HDR, command, response, infos, params, blob)

// Clears the record and sets the marker.
void init_engine_message(TInstallerMessage& message);
// Sets the marker and clears infos, params and blob; command and response stay.
void reinit_engine_message(TInstallerMessage& message);
bool has_engine_marker(const TInstallerMessage& message);
std::vector<uint8_t> encode_engine_message(const TInstallerMessage& message);
// Clears the record and reads it; true when it carries the marker. Damaged
// bytes raise the storage's ERecordLoaderError (or EReadError).
bool decode_engine_message(const std::vector<uint8_t>& bytes, TInstallerMessage& message);

// One exchange on `client`: the marker is set, the client connects when it
// is not connected, sends the request and receives the whole answer within
// its message time-out; the answer replaces the request in `message`.
// `answer_size` is kept for callers (the answer is as long as it is). False
// when the exchange fails; `message.response` then tells why:
// opres_disconnected (no connection, no answer) or opres_invalid_data (an
// answer that cannot be read or carries no marker). Never raises for a
// damaged answer.
bool engine_transact(IPipeClient& client, TInstallerMessage& message, uint32_t answer_size);

// The engine's argument that says its pipe name comes on its standard input
// (a braced GUID and a line end); the engine also takes the name itself there.
inline constexpr char INSTALL_ENGINE_NAME_ON_INPUT[] = "-";

// Starts the engine: `args` are [engine path, INSTALL_ENGINE_NAME_ON_INPUT,
// "-sock_path", socket folder], `folder` the engine's folder, `input` what the
// engine reads on its standard input (its pipe name and a line end). The
// default runs it detached with administrator rights (pkexec), output not
// captured (run_detached_with_input).
using TInstallEngineStart = std::function<bool(std::shared_ptr<IRunWait>& wait, const std::vector<std::string>& args,
                                               const std::string& folder, const std::string& input)>;

// How long start waits for the engine to listen (a password prompt may be
// open meanwhile), and how long connect tries while the engine runs.
inline constexpr uint32_t INSTALL_ENGINE_START_TIMEOUT_MS = 120000;
inline constexpr uint32_t INSTALL_ENGINE_CONNECT_TIMEOUT_MS = 30000;

class IInstallerClient {
public:
  virtual ~IInstallerClient() = default;
  // The engine listens and the pipe is connected.
  virtual bool is_connected() = 0;
  // Nothing when `active` equals the pipe's state; true: start and connect;
  // false: shutdown and disconnect.
  virtual void set_active(bool active) = 0;
  virtual bool connect() = 0;
  // True at once when the engine listens; otherwise finds and starts it and
  // waits until it listens, its process ends or the start time-out passes.
  virtual bool start() = 0;
  // Asks a listening engine to end and disconnects; true when it
  // acknowledged, and true (nothing sent) when no engine listens.
  virtual bool shutdown() = 0;
  virtual bool disconnect() = 0;
  // The engine's version is at least 0.2.
  virtual bool check_version() = 0;
  // The engine's finder; null before the first start that looked for it.
  virtual std::shared_ptr<IBinary> installer_binary() = 0;
  // The pipe's name (a braced GUID).
  virtual std::string pipe_name() = 0;
  // Why the last start or connect failed, when it can say more than false
  // (a tracer holds the program, the engine is not found, ...); empty else.
  virtual std::string error_text() { return {}; }
  virtual bool get_version(uint32_t& major, uint32_t& minor) = 0;
  virtual EOperation_result copy_file(std::string& id, const std::string& source_path, const std::string& dest_path,
                                      bool shell_copy) = 0;
  virtual EOperation_result move_file(std::string& id, const std::string& source_path,
                                      const std::string& dest_path) = 0;
  virtual EOperation_result delete_file(std::string& id, const std::string& source_path) = 0;
  virtual EOperation_result execute(std::string& id, const std::string& command_line,
                                    const std::string& application_name, const std::string& current_directory) = 0;
  virtual EOperation_result download(std::string& id, const std::string& url, const std::string& target_path,
                                     bool can_resume, const TRemoteOpParams& extra_header) = 0;
  // `items` is the list of `item_count` install items as the record storage
  // wrote it, `signed_answer` the body of the signed answer that lists them,
  // `request` the fields of the search it answers, `downloaded` the file the
  // program downloaded for each entry (empty for an entry without a
  // download); an empty list gives opres_invalid_data and sends nothing.
  // `id` receives the operation's id, or "refused: " and why the engine
  // refused the install (opres_invalid_parameter).
  virtual EOperation_result install(std::string& id, uint32_t item_count, const std::vector<uint8_t>& items,
                                    const std::string& signed_answer, const TUpdateQuestion& request,
                                    const std::vector<std::string>& downloaded) = 0;
  // The installer is the target of an "auto_update" entry of the signed
  // answer, downloaded by the program; the engine copies it into a folder of
  // its own and checks it against the answer before it answers, and the
  // answer is waited for only as long as that takes for the installer's
  // size (INSTALL_ENGINE_CHECK_BYTES_PER_S).
  virtual bool launch_update(const std::string& installer_path, const std::string& exe_path,
                             const std::string& installer_params, uint32_t kill_timeout,
                             const std::string& signed_answer, const TUpdateQuestion& request) = 0;
  virtual EOperation_result install_certificate(std::string& id, const std::string& cert_filepath,
                                                const std::string& cert_cname, const std::string& store) = 0;
  virtual EOperation_result remove_certificate(std::string& id, const std::string& cert_filepath,
                                               const std::string& store) = 0;
  virtual bool set_var(const std::string& name, const std::string& value) = 0;
  virtual bool get_var(const std::string& name, std::string& value) = 0;
  // A client copy of the engine's operation, refreshed through this client;
  // false (and no copy) for an empty id or when the engine does not know it.
  virtual bool get_remote_op(const std::string& operation_id,
                             std::shared_ptr<IRemoteOperationObserver>& progress) = 0;
};

// The process-wide client with `shared` (created on first use), else a new
// one. Always true.
bool installer_client(bool shared, std::shared_ptr<IInstallerClient>& client);
// A new client whose engine is looked for in `engine_folder` (empty: the
// executable's folder) and started by `start` (null: with administrator
// rights), on the pipe `pipe_name` (empty: a new GUID), with the engine's
// socket and rendezvous in `socket_folder` (empty: this process's private
// socket folder, named_pipe_folder()).
std::shared_ptr<IInstallerClient> new_installer_client(const std::string& engine_folder, TInstallEngineStart start,
                                                       const std::string& pipe_name = {},
                                                       const std::string& socket_folder = {});

}  // namespace zuv
