#include "tessaro_app/v1/tessaro_task_view.h"

#include "tessaro_app/v1/tessaro_objects_task.h"

namespace pellora {

TTaskSnapshot ITaskView::snapshot() {
  TTaskSnapshot shown;
  shown.id = hash();
  shown.status = status();
  shown.source = source();
  shown.target_name = final_name();
  shown.target_path = final_path();
  shown.working_output_path = working_output_path();
  shown.report_path = report_path();
  shown.media = source_info();
  shown.have_video_size = get_video_resolution(shown.video_width, shown.video_height);
  shown.progress = progress();
  if (!picture_to_bitmap(shown.picture)) shown.picture.clear();
  return shown;
}

Ptask_view task_view(const Pconversion_task& task) { return task; }

void show_task_in_row(const Pconversion_task& task, const std::shared_ptr<zuv::ITaskGuiAdapter>& row,
                      const std::shared_ptr<zuv::ITaskGuiAdapter>& replacing) {
  if (!task) return;
  if (replacing && task->gui_adapter() != replacing) return;
  task->Setgui_adapter(row);
}

}  // namespace pellora
