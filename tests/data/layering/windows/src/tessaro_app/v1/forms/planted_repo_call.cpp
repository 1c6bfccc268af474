// A window that asks a task for its repository: the check refuses the call,
// and lets a comment, a word that ends in "repo" and the options' own
// repository maker pass.
#include "tessaro_app/v1/tessaro_objects_task.h"

void planted_settings(const pellora::Pconversion_task& task) {
  if (auto owner = task->repo()) owner->settings_store();
}

void planted_session(const std::shared_ptr<pellora::IConversionSession>& session) {
  const auto repo = session -> repo ();
}

void planted_allowed(TMainFormOptions& options) {
  // task->repo() is no way a window takes
  auto made = options.make_repo();
  int old_repo(3);
}
