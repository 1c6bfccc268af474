// A stand-in for the install engine in the client's tests, on the message
// server:
//   fake_install_engine <pipe name> -sock_path <folder> <mode>
// ("-" for the pipe name: the name is the first line of its standard input)
// Modes:
//   exit      ends with status 7 before it listens
//   stall     listens, but answers nothing within the client's time
//   lose      serves one operation ("{op}", running, 40 %) for the first getop
//             and knows it no more afterwards
//   v01, v02  answers the version 0.1 or 0.2
//   damaged   answers with one body byte changed
//   nomarker  answers a readable message whose marker is "ZUVINSTX"
//   quiet     acknowledges the shutdown with an empty answer
// Every mode ends at a shutdown request; "count:<file>" after the mode makes
// it write the number of requests it got to <file> at its end.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/zuv/install/install_engine.h"
#include "core/process/ipc_pipes.h"
#include "core/platform/event.h"
#include "core/files/stream.h"

using namespace zuv;

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  std::string name = argv[1];
  if (name == INSTALL_ENGINE_NAME_ON_INPUT && !std::getline(std::cin, name)) return 2;
  const std::string folder = argv[3];
  const std::string mode = argv[4];
  const std::string count_file = argc > 5 && std::strncmp(argv[5], "count:", 6) == 0 ? argv[5] + 6 : "";
  if (mode == "exit") return 7;

  TEvent ended(true, false);
  std::atomic<int> requests{0};
  std::atomic<int> getops{0};
  auto server = create_pipe_server(name);
  server->Setsocket_dir(folder);
  server->Setrendezvous_dir(folder);
  server->SetOnMessageCallb([&](const std::shared_ptr<IPipeServer>&, int32_t, int32_t, std::vector<uint8_t>& io,
                                bool& stop) {
    ++requests;
    TInstallerMessage req;
    decode_engine_message(io, req);
    TInstallerMessage reply;
    init_engine_message(reply);
    reply.command = req.command;
    reply.response = EOperation_result::opres_success;
    if (req.command == EOperation_code::opcode_shutdown) {
      stop = true;
      ended.SetEvent();
      if (mode == "quiet") {
        io.clear();
        return;
      }
    } else if (mode == "stall") {
      std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    } else if (req.command == EOperation_code::opcode_getversion) {
      const uint8_t minor = mode == "v01" ? 1 : mode == "v02" ? 2 : 0;
      const uint8_t major = minor == 0 ? 1 : 0;
      reply.blob = {major, 0, 0, 0, minor, 0, 0, 0};
    } else if (req.command == EOperation_code::opcode_getop) {
      if (mode == "lose" && ++getops == 1 && req.infos == "{op}") {
        auto op = new_remote_operation(false, true);
        op->set_uid("{op}");
        op->set_op_name("fake");
        op->start_op(0, 100);
        op->set_cur_value(40);
        TMemoryStream s;
        op->SaveToStream(s);
        const auto* p = reinterpret_cast<const uint8_t*>(s.Memory());
        reply.blob.assign(p, p + s.GetSize());
      } else {
        reply.response = EOperation_result::opres_unknown_operation;
      }
    } else {
      reply.infos = "{started}";
    }
    if (mode == "nomarker") reply.HDR.bytes[7] = 'X';
    io = encode_engine_message(reply);
    if (mode == "damaged") io.back() ^= 0x01;
  });
  if (!server->start()) return 5;
  ended.WaitFor(WAIT_INFINITE);
  server->stop(3000);
  server.reset();
  if (!count_file.empty()) {
    if (FILE* f = std::fopen(count_file.c_str(), "w")) {
      std::fprintf(f, "%d", requests.load());
      std::fclose(f);
    }
  }
  return 0;
}
