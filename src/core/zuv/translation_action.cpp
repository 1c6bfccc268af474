/*
 * Applies a downloaded translation to the running windows and registers this action word next to
 * the installer's own. perform() loads the file into the translation in use, then has Apply() run
 * on a thread that processes window messages: directly when the caller is such a thread, otherwise
 * as a posted task that it waits for. Each failed step ends the action with a text that names the
 * cause.
 */
#include "core/zuv/translation_action.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_interfaces.h"
#include "core/platform/event.h"
#include "core/process/main_thread_dispatcher.h"
#include "core/process/utils_gui_wait.h"
#include "core/text/format.h"
#include "core/text/utils_text_numbers.h"

namespace zuv {

bool TActionApplyTranslation::match(const std::string& word) { return word == "txapply"; }

EActionResult TActionApplyTranslation::perform(const std::vector<std::string>& words, int32_t& index) {
  if (!match(word_at(words, index))) return EActionResult::action_unknown;
  const TInstallItem item = getinstall_item();
  // The word counts as consumed from here on, so a failure below still leaves index past it; an
  // unknown word leaves index untouched.
  ++index;
  std::shared_ptr<ITranslationParser> parser;
  if (!global_translation_parser(parser) || !parser) return finish(TResult::failure("No translations are loaded"));
  const std::shared_ptr<ITranslation> translation = parser->current();
  if (!translation) return finish(TResult::failure("No translation is in use"));
  int64_t revision = 0;
  if (!text_to_int64(item.file_version, revision))
    return finish(TResult::failure(zuv::format("The translation's revision \"%s\" is no number", item.file_version)));
  if (!translation->LoadFromFile(item.target_path, revision))
    return finish(TResult::failure(zuv::format("The translation \"%s\" (revision %d) was not loaded",
                                               item.target_path, revision)));
  // Posting and then waiting on such a thread could block the very thread that must run the task.
  if (gui_message_processor_for_this_thread()) {
    translation->Apply();
    return finish(TResult::success());
  }
  const std::shared_ptr<IMainThreadDispatcher> dispatcher = main_thread_dispatcher();
  if (!dispatcher) return finish(TResult::failure("The translation cannot reach the windows' thread"));
  // The task tells whether it ran; a task the dispatcher drops unrun says so
  // as it goes.
  struct TDone {
    TEvent event{true, false};
    std::atomic<bool> applied{false};
  };
  // The last reference to go sets the event, whether the task ran, threw or was dropped.
  struct TGuard {
    std::shared_ptr<TDone> done;
    ~TGuard() {
      if (done) done->event.SetEvent();
    }
  };
  auto done = std::make_shared<TDone>();
  // Filled in place: a temporary guard would set the event as it goes.
  auto guard = std::make_shared<TGuard>();
  guard->done = done;
  dispatcher->post([guard, translation] {
    translation->Apply();
    guard->done->applied = true;
  });
  // Keeping this reference would leave the event unset and the wait below endless.
  guard.reset();
  done->event.WaitFor(WAIT_INFINITE);
  return finish(done->applied ? TResult::success()
                              : TResult::failure("The windows' thread ended before the translation was applied"));
}

void register_update_actions() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_installer_actions(true);
    register_action(std::make_shared<TActionApplyTranslation>());
  });
}

}  // namespace zuv
