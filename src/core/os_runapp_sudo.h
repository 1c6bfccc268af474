// Runs under sudo.
//
// An ISudoRunApp is an IRunApp whose program can run under sudo: with the
// sudo flag set, every launch puts "sudo [-u user] -k -S -p <prompt>" in front
// of the arguments (a new braced GUID as prompt each time) and holds the
// password dialogue with sudo over the child's standard input: each time the
// prompt shows in the output, the password (from the password source when
// one is registered, else the stored one) is written followed by a carriage
// return, and the output that held the prompt is dropped. A second prompt
// without a password source, or a source that raises, ends the dialogue as
// ss_sudo_failed with SIGQUIT to the child. A prompt that arrives split over
// two reads is recognised. The password is wiped from memory once written
// and never logged or recorded.
//
// sudo itself is found once per process on the absolute folders of the search
// path and must answer "sudo -V" with its version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/os_runapp.h"

namespace zuv {

enum class esudo_step : uint8_t { ss_none, ss_enter_password, ss_sudo_success, ss_sudo_failed };

// The password source of a sudo run: asked at every prompt with the number
// of prompts seen so far (from 1); may set `password`.
class IRootCallback {
public:
  virtual ~IRootCallback() = default;
  virtual void ask_password(int32_t attempt, std::string& password) = 0;
};

// Setsudo(true) when sudo cannot be found: "sudo not available".
class ESudoNotAvailable : public EZuvException {
public:
  using EZuvException::EZuvException;
};

class ISudoRunApp : public IRunApp {
public:
  virtual bool Getsudo() = 0;
  // True: finds sudo first (once per process); raises ESudoNotAvailable and
  // leaves the flag false when it cannot.
  virtual void Setsudo(bool Value) = 0;
  // The stored password; empty once it was written to sudo.
  virtual std::string Getsudo_password() = 0;
  virtual void Setsudo_password(const std::string& Value) = 0;
  virtual std::string Getsudo_username() = 0;
  virtual void Setsudo_username(const std::string& Value) = 0;
  // The dialogue of the last launch: its step, the prompts seen and the
  // prompt given to sudo.
  virtual esudo_step Getsudo_step() = 0;
  virtual int32_t Getsudo_try() = 0;
  virtual std::string Getsudo_prompt() = 0;
  // Becomes the password source (kept by clear_sinks); -1 unless ready.
  virtual int32_t register_root_callback(std::shared_ptr<IRootCallback> callback) = 0;

  // IRunApp's registration, and a password source when `asink` is one.
  template <class T>
  int32_t register_sink(const std::shared_ptr<T>& asink) {
    int32_t count = IRunApp::register_sink(asink);
    if (count < 0) return count;
    if (auto callback = std::dynamic_pointer_cast<IRootCallback>(asink))
      if (register_root_callback(callback) >= 0) ++count;
    return count;
  }
};

std::shared_ptr<ISudoRunApp> create_sudo_run_app(const std::vector<std::string>& argv, const std::string& app_name,
                                                 const std::string& current_dir);

// The argument list of a launch under sudo: the first argument "sudo" is
// replaced by `sudo_path` (else `sudo_path` goes first), then "-u" and
// `user` when a user is given, then "-k", "-S", "-p" and `prompt`.
std::vector<std::string> sudo_argv(const std::vector<std::string>& args, const std::string& sudo_path,
                                   const std::string& user, const std::string& prompt);

}  // namespace zuv
