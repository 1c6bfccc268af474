/*
 * Turns action words into desktop and window operations. Each perform first checks the word at the
 * shared index with its own match and answers action_unknown with the index unmoved, so the same
 * words can be offered to another action. After a match the index moves past the action word, and
 * past the argument where one is taken, before the operation runs. register_gui_actions hands one
 * instance of each class to the registry.
 */
#include "core/notifications/qt/notif_actions_qt.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <charconv>
#include <mutex>

#include "core/log/log_objects.h"
#include "core/process/os_runapp_detached.h"
#include "core/process/os_utils_shell.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// A negative index counts as no word, like one past the end.
bool at_word(const std::vector<std::string>& words, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < words.size();
}

std::string trimmed(const std::string& word) { return TRawByteStringHelper::Trim(word); }

// The word after the action word, trimmed; false (index past the action
// word) when none follows.
bool take_argument(const std::vector<std::string>& words, int32_t& index, std::string& argument) {
  // With the words open, notes.txt and index 0, the argument is notes.txt and the index ends at 2;
  // with open alone it ends at 1.
  ++index;
  if (!at_word(words, index)) return false;
  argument = trimmed(words[static_cast<size_t>(index)]);
  ++index;
  return true;
}

// A program name without the double quotes a script puts around a path.
std::string unquoted(std::string word) {
  // The length check keeps a lone quote, which is both first and last character, from counting as
  // a pair. Quotes and blanks inside the removed pair stay.
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  return word;
}

}  // namespace

bool TActionOpen::match(const std::string& word) { return is_word(word, "open"); }

EActionResult TActionOpen::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!at_word(words, index) || !match(words[static_cast<size_t>(index)])) return EActionResult::action_unknown;
  std::string target;
  if (!take_argument(words, index, target)) return EActionResult::action_param_invalid;
  shell_open(unquoted(target));
  return EActionResult::action_completed;
}

bool TActionShowLog::match(const std::string& word) { return is_word(word, "show_log"); }

EActionResult TActionShowLog::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!at_word(words, index) || !match(words[static_cast<size_t>(index)])) return EActionResult::action_unknown;
  // This word takes no argument, so the index moves by one. An empty file list still completes.
  ++index;
  std::vector<std::string> files;
  log_used_filelist(files);
  for (const std::string& file : files) workspace_open(file);
  return EActionResult::action_completed;
}

bool TActionClose::match(const std::string& word) { return is_word(word, "formclose"); }

EActionResult TActionClose::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!at_word(words, index) || !match(words[static_cast<size_t>(index)])) return EActionResult::action_unknown;
  std::string argument;
  if (!take_argument(words, index, argument)) return EActionResult::action_param_invalid;
  // Zero stands when the argument has no leading number or one outside int32_t, so such text asks
  // the window to close. Parsing stops at the first non-digit: "2x" gives 2.
  int32_t result = 0;
  std::from_chars(argument.data(), argument.data() + argument.size(), result);
  QWidget* window = QApplication::activeWindow();
  // The index is already past both words here, even when no window is active.
  if (window == nullptr) return EActionResult::action_error;
  if (result != 0) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
      dialog->done(result);
      return EActionResult::action_completed;
    }
    // Without a done() to call, the number is left as a property for the window's code to read;
    // this branch does not close the window.
    window->setProperty("modalResult", result);
    return EActionResult::action_completed;
  }
  return window->close() ? EActionResult::action_completed : EActionResult::action_error;
}

bool TActionRunAs::match(const std::string& word) { return word == "runas"; }

EActionResult TActionRunAs::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!at_word(words, index) || !match(words[static_cast<size_t>(index)])) return EActionResult::action_unknown;
  std::string program;
  if (!take_argument(words, index, program)) return EActionResult::action_param_invalid;
  std::shared_ptr<IRunWait> wait;
  run_detached(wait, {unquoted(program)}, "", true, false);
  return EActionResult::action_completed;
}

void register_gui_actions() {
  static std::once_flag once;
  // If a registration throws, the flag stays unset and the next call starts again from the first
  // action.
  std::call_once(once, [] {
    register_action(std::make_shared<TActionOpen>());
    register_action(std::make_shared<TActionClose>());
    register_action(std::make_shared<TActionRunAs>());
    register_action(std::make_shared<TActionShowLog>());
  });
}

}  // namespace zuv
