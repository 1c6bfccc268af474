// What a list row may offer, beside zuv::ITaskGuiAdapter, to a dialog that
// asks the user about its task: its pending indicator, and scrolling it into
// view. A dialog reaches it from the task's GUI adapter by a cast; a row that
// does not offer it is simply not shown.
#pragma once

namespace pellora {

class ITaskGuiAttention {
public:
  virtual ~ITaskGuiAttention() = default;
  virtual void show_pending(bool visible) = 0;
  virtual void ScrollIntoView() = 0;
};

}  // namespace pellora
