// Action words: small scripts such as "open /tmp/report.html terminate" that
// reach the program as a dialog button's action or as an update item's pre-,
// post- and clean-up actions. A process-wide registry holds the actions, each
// of which recognises one word; running a script offers each word to them in
// registration order.
//
// The registry starts with "terminate"; the GUI shell registers the words
// bound to its windows and the system opener, the updater its installer
// actions, all before any script runs (the registry is not locked).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_interfaces.h"

namespace zuv {

enum class EActionResult : uint8_t {
  action_unknown,        // the word is not this action's
  action_param_invalid,  // its argument is missing
  action_started,        // work started and goes on elsewhere
  action_completed,
  action_error,
};

class IAction {
public:
  virtual ~IAction() = default;
  // True when the action answers to `word`.
  virtual bool match(const std::string& word) = 0;
  // Called with `index` on a word: an action that takes it advances `index`
  // past the word and its argument; one that does not leaves `index` and
  // answers action_unknown.
  virtual EActionResult perform(const std::vector<std::string>& words, int32_t& index) = 0;
  // The log group the action shall log under; false (and no group kept) when
  // `group` is not a log group.
  virtual bool set_log_group(const std::shared_ptr<ILogEvent>& group) = 0;
};
using IActionPtr = std::shared_ptr<IAction>;

// The base of every action.
class TBaseAction : public IAction {
public:
  bool set_log_group(const std::shared_ptr<ILogEvent>& group) override;
  // The kept group; when none is kept, the group "." + class name of the log
  // root (made on first use, with the class name as its first line).
  ILogGroupPtr log_group();
  virtual std::string class_name() const = 0;

  // Whether `word`, trimmed and lower-cased, is `action_word`.
  static bool is_word(const std::string& word, std::string_view action_word);

protected:
  ILogGroupPtr flog_group;
};

// The action of the word "terminate": shutdown_application; started.
class TActionTerminate : public TBaseAction {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionTerminate"; }
};

// Appends an action to the registry; true.
bool register_action(IActionPtr action);
// The registered actions in order.
std::vector<IActionPtr> registered_actions();

// The script's words: a script enclosed in single quotes loses them (doubled
// single quotes become one), then it is split at blanks and commas, empty
// pieces dropped.
std::vector<std::string> split_action_words(std::string_view script);

// Runs a script: each word is offered to every action's perform in order
// until one takes it; unknown words are skipped. The number of actions that
// answered started or completed. Asynchronous: the script runs on a thread of
// its own and the call answers 0 at once.
int32_t PerformActions(std::string_view script, bool asynchronous);

using TActionObserver = std::function<void(const IActionPtr& action)>;
// Runs a script on this thread: each word goes to the actions whose match
// accepts it, each given the log group (when one is given) and shown to the
// observer (when given) just before it performs. Double-quoted words split
// at blanks are joined again. False when an action answered action_error
// (nothing after it runs).
bool PerformActionScript(std::string_view script, const TActionObserver& observer,
                         const std::shared_ptr<ILogEvent>& group);

// Ends the application in order through the shutdown hook that the GUI shell
// installs (it stops the conversions, lets everything flush and leaves the
// event loop; it may be called from any thread). Without a hook the request
// is logged and nothing else happens.
void shutdown_application();
using TShutdownHook = std::function<void()>;
// Installs the hook; returns the previous one.
TShutdownHook set_shutdown_hook(TShutdownHook hook);

}  // namespace zuv
