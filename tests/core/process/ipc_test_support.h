// Helpers of the messaging tests: unique server names, clean-up of the
// rendezvous objects, and this test program started again as a child in a
// given mode (a gtest filter plus environment variables), always bounded in
// time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/process/ipc_pipes_rendezvous.h"
#include "core/platform/ipc_posix.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace zuv::test {

// A server name no other test (or test run) uses.
inline std::string unique_server_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd());
}

// Removes the block a name leaves behind in the default rendezvous folder.
inline void remove_rendezvous(const std::string& server_name) {
  const std::string file = pipe_rendezvous_file(server_name);
  if (!file.empty()) ::unlink(file.c_str());
}

// The name earlier versions gave the block (and, behind "sem.", the lock) of
// `server_name` in the system's shared-memory folder, with its leading "/".
inline std::string old_shm_name(const std::string& server_name, uid_t user) {
  return "/" + pipe_sem_name(server_name) + "_" + std::to_string(user);
}

struct TChildProcess {
  testing::TChild process;
  int stdin_fd = -1;   // write end of the child's standard input
  int stdout_fd = -1;  // read end of its standard output
  int stderr_fd = -1;  // read end of its standard error

  void close_stdin() {
    if (stdin_fd >= 0) ::close(stdin_fd);
    stdin_fd = -1;
  }
  // Closes the pipes; the child is killed and reaped after.
  ~TChildProcess() {
    close_stdin();
    if (stdout_fd >= 0) ::close(stdout_fd);
    if (stderr_fd >= 0) ::close(stderr_fd);
  }
};

// Starts the program argv[0] with the arguments `argv`, its standard input,
// output and error connected to pipes of ours, and the environment entries
// `env` ("NAME=value") put over ours.
inline void spawn_program(TChildProcess& child, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {}) {
  int in[2], out[2], err[2];
  if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  const std::vector<std::string> envs = testing::environment_with(env);
  std::vector<char*> envp = testing::exec_array(envs), argp = testing::exec_array(argv);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  child.process = testing::TChild::adopt(pid);
  child.stdin_fd = in[1];
  child.stdout_fd = out[0];
  child.stderr_fd = err[0];
}

// Starts this test program running only the tests of `filter`, with the
// environment entries `env` ("NAME=value") put over ours.
inline void spawn_self(TChildProcess& child, const std::string& filter, const std::vector<std::string>& env) {
  spawn_program(child, {"/proc/self/exe", "--gtest_filter=" + filter}, env);
}

// Reads from `fd` until `marker` appeared or `timeout_ms` passed; answers
// whether it appeared. Everything read is appended to `text`.
inline bool read_until(int fd, const std::string& marker, int timeout_ms, std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (text.find(marker) != std::string::npos) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return text.find(marker) != std::string::npos;
    text.append(buf, static_cast<size_t>(n));
  }
}

// Everything left on `fd` until its end (or `timeout_ms`).
inline std::string read_rest(int fd, int timeout_ms) {
  std::string text;
  read_until(fd, std::string(1, '\0'), timeout_ms, text);
  return text;
}

// Runs the test `test_name` of this program again in a copy with the
// environment entries `env` put over ours: the copy's exit code, its output
// in `output`.
inline int run_copy(const std::string& test_name, const std::vector<std::string>& env, std::string& output) {
  TChildProcess copy;
  spawn_self(copy, test_name, env);
  const int code = copy.process.wait_for(60000);
  output = read_rest(copy.stdout_fd, 1000);
  return code;
}

// A temporary folder and a private runtime folder of their own for the
// starts a test makes: every start clears away what ended runs of the user's
// left in the user's folders, and would take what a test left there on
// purpose while other tests start meanwhile.
struct TPrivateIpcFolders {
  testing::TempDir temp;
  std::string runtime = temp.path() + "/run";
  TPrivateIpcFolders() { ::mkdir(runtime.c_str(), 0700); }
  // The environment entries that send a child there.
  std::vector<std::string> env() const {
    return {"TMPDIR=" + temp.path(), "TMP=" + temp.path(), "TEMP=" + temp.path(), "XDG_RUNTIME_DIR=" + runtime};
  }
};

// Runs the test `test_name` of this program again in a copy without a
// runtime folder, whose temporary folder holds the name a socket folder of
// this user could be expected at ("zuv-ipc-<uid>"), taken by another user
// (without root: a link to elsewhere); the copy finds that path in
// PELLORA_SQUATTED_FOLDER. The copy's exit code; its output in `output`.
inline int run_with_squatted_socket_folder(const std::string& test_name, std::string& output) {
  const testing::TempDir temp;
  const std::string squatted = temp.path() + "/zuv-ipc-" + std::to_string(::geteuid());
  const bool taken = ::geteuid() == 0 ? ::mkdir(squatted.c_str(), 0700) == 0 &&
                                            ::chown(squatted.c_str(), testing::kNobody, testing::kNobody) == 0
                                      : ::symlink("/", squatted.c_str()) == 0;
  if (!taken) {
    output = "cannot take " + squatted + ": " + std::strerror(errno);
    return -1;
  }
  return run_copy(test_name, {"TMPDIR=" + temp.path(), "XDG_RUNTIME_DIR=", "PELLORA_SQUATTED_FOLDER=" + squatted},
                  output);
}

}  // namespace zuv::test
