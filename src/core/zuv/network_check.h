// The connectivity check: whether a web address can be reached and
// downloaded from. A check sends a HEAD request to the address, downloads the
// address's content into a test file in the user's Downloads folder
// ("test_download.iso", or the next free name: a file already there is left
// alone), judges the download's HTTP status, deletes the test file and calls
// the callback, on a thread of its own, never the caller's.
//
// The default address is the root of the maker's web services host (the
// setting "web_services_host"). The outcome keeps the values of the last
// check that set them: `available` and ResultCode are set by a completed
// download only, `error` by a failure only.
#pragma once

#include <memory>

#include "core/text/core_interfaces.h"

namespace zuv {

class IAppSettings;

// A new checker; the host is read from `settings` (the process-wide store
// when null). CheckConnection without any callback raises EAssertionFailed.
std::shared_ptr<INetAvailabilityChecker> new_internet_checker(std::shared_ptr<IAppSettings> settings = nullptr);

}  // namespace zuv
