// The password dialogue of runs under sudo (see core/process/os_runapp.h).
#include "core/process/os_runapp_private.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "core/text/exceptions.h"
#include "core/process/os_runapp_finder.h"
#include "core/platform/process_launch.h"
#include "core/text/utils_guid.h"
#include "core/platform/caught.h"

namespace zuv {

namespace runapp_detail {

namespace {

// A secret that is wiped when it goes out of scope.
struct TSecret {
  std::string text;
  TSecret() = default;
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { wipe(text); }
};

// The process-wide finder of sudo, made by the first Setsudo(true).
std::mutex sudo_finder_lock;
std::shared_ptr<IBinary> sudo_finder;

// The path of sudo for a launch: the finder's, else a search of the absolute
// search-path folders, else the system's place (which fails to run when it
// is not there): never a bare name that the current folder could supply.
std::string sudo_path() {
  std::shared_ptr<IBinary> finder;
  {
    std::lock_guard lock(sudo_finder_lock);
    finder = sudo_finder;
  }
  std::string path = finder ? finder->fq_path() : std::string();
  if (path.empty()) path = platform::find_program("sudo");
  return path.empty() ? std::string("/usr/bin/sudo") : path;
}

// Whether `text` ends with the beginning of `prompt` (not all of it).
bool ends_with_prompt_start(std::string_view text, std::string_view prompt) {
  for (size_t n = std::min(text.size(), prompt.size() - 1); n > 0; --n)
    if (text.substr(text.size() - n) == prompt.substr(0, n)) return true;
  return false;
}

}  // namespace

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

void TRunApp::Setsudo(bool Value) {
  std::unique_lock lock(FMrew);
  if (Value == FSudo) return;
  if (!Value) {
    FSudo = false;
    return;
  }
  std::unique_lock finder_lock(sudo_finder_lock);
  if (!sudo_finder) {
    auto finder = create_binary("sudo");
    finder->add_search(Tknown_folder::KF_SEARCH_PATH, std::vector<std::string>{});
    // sudo takes "-version" for -v -e ...; -V prints its version.
    finder->Setversion_cmdline("-V");
    if (!finder->available()) {
      finder_lock.unlock();
      lock.unlock();
      throw ESudoNotAvailable("sudo not available");
    }
    sudo_finder = finder;
  }
  FSudo = true;
}

void TRunApp::Setsudo_password(const std::string& Value) {
  std::unique_lock lock(FMrew);
  wipe(Fsudo_pwd);
  Fsudo_pwd = Value;
}

void TRunApp::sudo_dialogue(TPipeOutput& pipe, std::string_view chunk, bool is_stderr) {
  std::string text;
  text.reserve(pipe.held.size() + chunk.size());
  text.append(pipe.held).append(chunk);
  pipe.held.clear();
  if (Fsudo_dialogue) {
    if (text.find(Fdialogue_prompt) != std::string::npos) {
      answer_prompt();
      return;
    }
    if (ends_with_prompt_start(text, Fdialogue_prompt)) {
      pipe.held.swap(text);
      return;
    }
    end_dialogue(text.find("sudo") != std::string::npos ? esudo_step::ss_sudo_failed
                                                        : esudo_step::ss_sudo_success);
  }
  hand_out(pipe, text, is_stderr);
}

void TRunApp::end_dialogue(esudo_step step, int32_t attempt) {
  Fsudo_dialogue = false;
  std::unique_lock lock(FMrew);
  Fsudo_step = step;
  if (attempt >= 0) Fsudo_try = attempt;
}

void TRunApp::sudo_failed(int32_t attempt) {
  end_dialogue(esudo_step::ss_sudo_failed, attempt);
  GenerateCtrlBreak();
}

void TRunApp::answer_prompt() {
  std::shared_ptr<IRootCallback> callback;
  int32_t attempt;
  TSecret password;
  // Room for the source's answer, so that setting it does not leave the
  // stored password behind in a freed buffer.
  password.text.reserve(128);
  {
    std::unique_lock lock(FMrew);
    attempt = ++Fsudo_try;
    callback = FSudoCB;
    password.text.append(Fsudo_pwd);
  }
  try {
    if (callback) {
      callback->ask_password(attempt, password.text);
    } else if (attempt >= 2) {
      sudo_failed(attempt);
      return;
    }
    TSecret line;
    line.text.reserve(password.text.size() + 1);
    line.text.append(password.text).push_back('\r');
    {
      // Only what was written is wiped: a source may answer anew next time.
      std::unique_lock lock(FMrew);
      wipe(Fsudo_pwd);
    }
    if (!write_stdin(line.text)) throw EZuvException("the password could not be written");
  } catch (...) {
    log_caught("TRunApp::answer_prompt");
    sudo_failed(INT32_MAX);
  }
}

void TRunApp::open_dialogue(bool sudo, const std::string& user, std::vector<std::string>& args) {
  Fsudo_dialogue = false;
  std::string prompt;
  if (sudo) {
    prompt = new_guid_text();
    args = sudo_argv(args, sudo_path(), user, prompt);
    Fdialogue_prompt = prompt;
    Fsudo_dialogue = true;
  }
  std::unique_lock lock(FMrew);
  Fsudo_step = sudo ? esudo_step::ss_enter_password : esudo_step::ss_none;
  Fsudo_try = 0;
  if (sudo) Fsudo_prompt = prompt;
}

}  // namespace runapp_detail

std::vector<std::string> sudo_argv(const std::vector<std::string>& args, const std::string& sudo_path,
                                   const std::string& user, const std::string& prompt) {
  // Only a "sudo" written as the program itself stands for sudo; any later
  // argument of that text belongs to the command.
  const bool sudo_first = !args.empty() && args.front() == "sudo";
  std::vector<std::string> out{sudo_path};
  if (!user.empty()) out.insert(out.end(), {"-u", user});
  out.insert(out.end(), {"-k", "-S", "-p", prompt});
  const auto command = args.begin() + (sudo_first ? 1 : 0);
  if (command != args.end()) {
    // Nothing of the command can be read as an option of sudo.
    out.emplace_back("--");
    out.insert(out.end(), command, args.end());
  }
  return out;
}

}  // namespace zuv
