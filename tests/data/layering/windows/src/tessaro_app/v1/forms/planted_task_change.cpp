// A window that changes a task itself, beside the session's commands: the
// check refuses the task's full header and every call of a task's mutator,
// and lets the commands, a comment and a widget's own members pass.
#include "tessaro_app/v1/tessaro_objects_task.h"
#include "tessaro_app/v1/tessaro_task_view.h"

void planted_start(const pellora::Pconversion_task& task, TRow& row, pellora::TFFconv_settings settings,
                   pellora::TTargetConflict& conflict) {
  task->start_convert();
  const auto answered = task->answer_target_conflict(conflict, pellora::ETargetChoice::target_give_up, "");
  row.task()->store_settings(settings, true);
  row.adapter_of(task) . Setgui_adapter (nullptr);
}

void planted_allowed(IConversionSession& session, const std::string& id, QListWidget* list) {
  // task->stop_convert() is the session's now
  const auto started = session.start_task(id);
  const auto renamed = session.rename_task(id, "film");
  list->clear();
  restart_convert(id);
}
