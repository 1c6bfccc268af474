/*
 * Gathers a task's state into one value for display, and words that state for messages. A snapshot
 * is filled by asking the view's own getters in turn; a refusal joins the task's name, the command
 * and the state's phrase into one translated sentence. Rows are attached to a task last, on a
 * condition.
 */
#include "tessaro_app/v1/tessaro_task_view.h"

#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {

TTaskSnapshot ITaskView::snapshot(bool with_picture) {
  TTaskSnapshot shown;
  shown.id = hash();
  // Read once as a whole, so the state, failure and note shown belong to the same serial; the
  // getters below are separate calls.
  shown.status = status();
  shown.source = source();
  shown.target_name = final_name();
  shown.target_path = final_path();
  shown.working_output_path = working_output_path();
  shown.report_path = report_path();
  shown.settings = convert_settings();
  shown.media = source_info();
  shown.have_video_size = get_video_resolution(shown.video_width, shown.video_height);
  shown.progress = progress();
  // Without with_picture the conversion is not even tried; when it fails, whatever it left is
  // dropped, so the picture is empty.
  if (with_picture && !picture_to_bitmap(shown.picture)) shown.picture.clear();
  return shown;
}

Ptask_view task_view(const Pconversion_task& task) { return task; }

std::string state_phrase(ETaskState state) {
  switch (state) {
    case ts_new: return zuv::translate("it is not probed yet");
    case ts_probe_queued: return zuv::translate("it waits for its probe");
    case ts_probing: return zuv::translate("it is being probed");
    case ts_probe_failed: return zuv::translate("its probe failed");
    case ts_no_content: return zuv::translate("it holds no audio or video");
    case ts_ready: return zuv::translate("it is ready to convert");
    case ts_convert_queued: return zuv::translate("it waits to be converted");
    case ts_converting: return zuv::translate("it is being converted");
    case ts_stopped: return zuv::translate("its conversion stopped");
    case ts_converted: return zuv::translate("its converted file waits to be finalised");
    case ts_finalising: return zuv::translate("its converted file is being finalised");
    case ts_completed: return zuv::translate("it is completed");
    case ts_finalise_failed: return zuv::translate("its finalisation failed");
    case ts_invalid: return zuv::translate("it is not valid");
  }
  // Reached only by a number that names no state, such as 8.
  return {};
}

// `what` comes untranslated. For "a.mp4", "start converting" and ts_probing, the untranslated text
// is: "a.mp4" cannot start converting now: it is being probed.
zuv::TResult refused_in_state(const std::string& name, std::string_view what, ETaskState state) {
  return zuv::TResult::failure(zuv::translate_fmt("\"%s\" cannot %s now: %s", name, zuv::translate(what), state_phrase(state)));
}

void show_task_in_row(const Pconversion_task& task, const std::shared_ptr<zuv::ITaskGuiAdapter>& row,
                      const std::shared_ptr<zuv::ITaskGuiAdapter>& replacing) {
  if (!task) return;
  // With `replacing` given, a task that has since moved to another row keeps it; a null
  // `replacing` sets the row unconditionally.
  if (replacing && task->gui_adapter() != replacing) return;
  task->Setgui_adapter(row);
}

}  // namespace pellora
