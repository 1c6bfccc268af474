// The order in which tasks were added, kept in their meta files so that
// restored tasks come back in that order.
#pragma once

#include <cstdint>
#include <string>

namespace pellora {

// The member of a task's meta file that holds when the task was first added
// (milliseconds since the epoch, one more than the last stamp when two come
// in the same millisecond).
inline constexpr const char* kTaskAddedKey = "task_added";
int64_t next_added_stamp();
// The stamp in a task's meta file; 0 when it has none or cannot be read.
int64_t task_added_stamp(const std::string& meta_file);

}  // namespace pellora
