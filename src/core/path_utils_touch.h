// Write tests: before the program writes into a folder or downloads to a
// target, it proves that it can, by creating, filling, reopening and removing
// a test file there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/type_descriptors.h"

namespace zuv {

enum class ETouchResult : uint8_t {
  TOUCH_OK,
  TOUCH_DRIVE_NOT_MOUNTED,   // the volume cannot be examined (other than a denied permission)
  TOUCH_CANT_CREATE_FILE,    // the test file cannot be created, or examining the volume was refused
  TOUCH_CANT_WRITE_FILE,     // the test file cannot be opened for writing, written, reopened or moved
  TOUCH_INSUFFICIENT_SPACE,  // less free space than asked
  TOUCH_NEED_ELEVATION,      // never returned by these tests
};
ZUV_DESCRIBE_ENUM(ETouchResult, "path.utils", TOUCH_OK, TOUCH_DRIVE_NOT_MOUNTED, TOUCH_CANT_CREATE_FILE,
                  TOUCH_CANT_WRITE_FILE, TOUCH_INSUFFICIENT_SPACE, TOUCH_NEED_ELEVATION)

// Told of every failed attempt. `path` is the test file (or the download
// target) and may be changed; leaving `retry` true (as it comes) starts a new
// attempt: Touch then tests the folder of the changed path, Touch_dl the
// changed path itself.
class ITouchResultNotify {
public:
  virtual ~ITouchResultNotify() = default;
  virtual void touch_failed(std::string& path, ETouchResult result, bool& retry) = 0;
};

// Tests that `folder` can be written: the free space (at least min_size
// bytes), then a test file — `filename` in the folder when given (an existing
// one is only opened for writing and kept), `folder` itself when it names an
// existing file and no filename is given, else a new "touch_" file with a
// random name — is created, filled with min(min_size, 4096) bytes, reopened
// and removed. Missing folders on the way are created and stay. `folder` is
// changed by a notify object's retries.
ETouchResult Touch(std::string& folder, std::string_view filename, int64_t min_size,
                   const std::shared_ptr<ITouchResultNotify>& notify = nullptr);

// Tests that a download target can be written: the free space, then an
// existing target is opened for writing and kept; a new one is tried through
// "<path>.part", filled, moved onto the target and removed again.
ETouchResult Touch_dl(std::string_view path, int64_t min_size,
                      const std::shared_ptr<ITouchResultNotify>& notify = nullptr);

}  // namespace zuv
