// Actions that another process may ask this one to carry out. Nothing
// implements or registers one yet; the list only stands ready.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zuv {

enum class EActionResult : uint8_t {
  action_unknown,
  action_param_invalid,
  action_started,
  action_completed,
  action_error,
};

class IRemoteAction {
public:
  virtual ~IRemoteAction() = default;
};

// The process-wide list of registered actions, emptied at program end.
inline std::vector<std::shared_ptr<IRemoteAction>>& remote_actions() {
  static std::vector<std::shared_ptr<IRemoteAction>> list;
  return list;
}

}  // namespace zuv
