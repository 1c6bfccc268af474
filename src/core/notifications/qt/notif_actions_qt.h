// The action words bound to the desktop and to the application's windows:
// "open" (the system opener), "show_log" (the run's log files in the file
// manager), "formclose" (the active window) and "runas" (a program started
// with administrator rights). The GUI shell registers them at start.
#pragma once

#include "core/notifications/notif_actions.h"

namespace zuv {

class TActionOpen : public TBaseAction {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionOpen"; }
};

class TActionShowLog : public TBaseAction {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionShowLog"; }
};

// "formclose N": a non-zero N becomes the active window's modal result (a
// QDialog's done(N)); 0 asks it to close. An error when no window of the
// application is active or it refused to close. Runs on the GUI thread.
class TActionClose : public TBaseAction {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionClose"; }
};

// "runas program": compared exactly (not trimmed, case kept).
class TActionRunAs : public TBaseAction {
public:
  bool match(const std::string& word) override;
  EActionResult perform(const std::vector<std::string>& words, int32_t& index) override;
  std::string class_name() const override { return "TActionRunAs"; }
};

// Registers the four actions once (later calls do nothing).
void register_gui_actions();

}  // namespace zuv
