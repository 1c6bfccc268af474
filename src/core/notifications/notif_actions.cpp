/*
 * Splits an action script into words and offers each word to the actions of one process-wide
 * registry until one takes it. PerformActions counts what ran and goes on after an error, while
 * PerformActionScript also joins double-quoted words, asks match before perform and stops at the
 * first error. Both work on a copy of the action list, so the mutex that guards the actions and
 * the shutdown hook is free while an action runs. The word "terminate" ends in
 * shutdown_application, which calls the hook installed by set_shutdown_hook.
 */
#include "core/notifications/notif_actions.h"

#include <mutex>
#include <utility>

#include "core/log/log_objects.h"
#include "core/process/threading_utils.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

struct TActionRegistry {
  std::mutex mutex;
  std::vector<IActionPtr> actions{std::make_shared<TActionTerminate>()};
  TShutdownHook shutdown_hook;
  // Declared last: joins the asynchronous runs before the actions go.
  TOwnedThreads threads{"TActionRegistry"};
};

// Built on the first call, which C++ makes thread-safe, so even a static initialiser elsewhere can
// register an action.
TActionRegistry& registry() {
  static TActionRegistry instance;
  return instance;
}

// A script enclosed in single quotes without them, doubled quotes made
// single; any other script as it is (also one whose quote is never closed).
std::string dequoted(std::string_view script) {
  // Example: 'say ''hi''' gives say 'hi'. Text after the closing quote is dropped.
  if (script.empty() || script.front() != '\'') return std::string(script);
  std::string out;
  for (size_t i = 1; i < script.size(); ++i) {
    if (script[i] != '\'') {
      out += script[i];
    } else if (i + 1 < script.size() && script[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      return out;
    }
  }
  return std::string(script);
}

// Words that begin with a double quote and do not end with one take the
// following words, joined by one blank, up to the one that closes the quote.
std::vector<std::string> join_quoted_words(const std::vector<std::string>& words) {
  // A lone quote only opens a word, so a word that closes itself has at least two characters.
  auto ends_quote = [](const std::string& w) { return w.size() >= 2 && w.back() == '"'; };
  std::vector<std::string> joined;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i];
    if (word.front() == '"' && !ends_quote(word)) {
      while (i + 1 < words.size()) {
        // The words "/tmp/my and report.html" become "/tmp/my report.html" with the quotes kept. A
        // comma or several blanks inside the quotes come back as one blank, and an unclosed quote
        // takes all the remaining words.
        word += " " + words[++i];
        if (words[i].back() == '"') break;
      }
    }
    joined.push_back(std::move(word));
  }
  return joined;
}

std::string next_argument(const std::vector<std::string>& words, int32_t index) {
  return TRawByteStringHelper::Trim(words[static_cast<size_t>(index)]);
}

}  // namespace

bool TBaseAction::set_log_group(const std::shared_ptr<ILogEvent>& group) {
  // A null group or an event of another type gives null here, which also drops the group kept
  // before.
  flog_group = std::dynamic_pointer_cast<ILogGroup>(group);
  return flog_group != nullptr;
}

ILogGroupPtr TBaseAction::log_group() {
  if (flog_group) return flog_group;
  ILogRootPtr root = log_root();
  if (!root) return nullptr;
  ILogGroupPtr group;
  // False with a group set is taken to mean that the group is new, so the class name is written
  // only then.
  if (!root->find_group("." + class_name(), group, true) && group) group->AddLogText(class_name());
  return group;
}

bool TBaseAction::is_word(const std::string& word, std::string_view action_word) {
  return lower_invariant(TRawByteStringHelper::Trim(word)) == action_word;
}

bool TActionTerminate::match(const std::string& word) { return is_word(word, "terminate"); }

EActionResult TActionTerminate::perform(const std::vector<std::string>& words, int32_t& index) {
  // The range is checked first because next_argument indexes the words unchecked.
  if (index < 0 || static_cast<size_t>(index) >= words.size() || !match(next_argument(words, index)))
    return EActionResult::action_unknown;
  ++index;
  shutdown_application();
  return EActionResult::action_started;
}

bool register_action(IActionPtr action) {
  TActionRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  r.actions.push_back(std::move(action));
  return true;
}

std::vector<IActionPtr> registered_actions() {
  TActionRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  // Returned by value: std::mutex is not recursive, so an action that called register_action or
  // shutdown_application with the lock held would deadlock.
  return r.actions;
}

std::vector<std::string> split_action_words(std::string_view script) {
  const std::string text = dequoted(script);
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word. Words
      // are never empty, which lets join_quoted_words call front() and back().
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

int32_t PerformActions(std::string_view script, bool asynchronous) {
  if (asynchronous) {
    // The lambda owns a copy of the script, since the caller's view may end before the thread
    // reads it.
    registry().threads.start([text = std::string(script)] { PerformActions(text, false); });
    return 0;
  }
  const std::vector<std::string> words = split_action_words(script);
  const std::vector<IActionPtr> actions = registered_actions();
  int32_t performed = 0;
  int32_t index = 0;
  while (static_cast<size_t>(index) < words.size()) {
    const int32_t at = index;
    bool taken = false;
    for (const IActionPtr& action : actions) {
      const EActionResult r = action->perform(words, index);
      if (r == EActionResult::action_unknown) continue;
      // A missing argument or an error still takes the word but is not counted.
      if (r == EActionResult::action_started || r == EActionResult::action_completed) ++performed;
      taken = true;
      break;
    }
    // Unknown words are skipped, and so is a word an action took without
    // moving on.
    if (!taken || index <= at) index = at + 1;
  }
  return performed;
}

bool PerformActionScript(std::string_view script, const TActionObserver& observer,
                         const std::shared_ptr<ILogEvent>& group) {
  const std::vector<std::string> words = join_quoted_words(split_action_words(script));
  const std::vector<IActionPtr> actions = registered_actions();
  int32_t index = 0;
  while (static_cast<size_t>(index) < words.size()) {
    const int32_t at = index;
    bool taken = false;
    for (const IActionPtr& action : actions) {
      if (!action->match(words[static_cast<size_t>(at)])) continue;
      if (group) action->set_log_group(group);
      if (observer) observer(action);
      const EActionResult r = action->perform(words, index);
      // An action may match and still refuse the word; the next one is then tried, though the
      // group and the observer have already been served.
      if (r == EActionResult::action_unknown) continue;
      if (r == EActionResult::action_error) return false;
      taken = true;
      break;
    }
    if (!taken || index <= at) index = at + 1;
  }
  return true;
}

void shutdown_application() {
  TShutdownHook hook;
  {
    TActionRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    // Copied out so that the hook runs without the lock and may itself call set_shutdown_hook.
    hook = r.shutdown_hook;
  }
  if (hook) {
    hook();
  } else {
    log_root_add_commit(Tlog_kind::LK_WARNING, "The application was asked to end, but nothing can end it");
  }
}

TShutdownHook set_shutdown_hook(TShutdownHook hook) {
  TActionRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  // The swap leaves the previous hook in the parameter, which is returned; an empty hook
  // uninstalls the current one.
  std::swap(r.shutdown_hook, hook);
  return hook;
}

}  // namespace zuv
