// Exceptions of the whole program.
//
// Conversion and engine failures are Boolean results and log events. What
// raises is a programming error or broken data (an EZuvException subclass of
// the unit, with an English message) or a failed system call (EOSError, whose
// message names the call, errno and its text). The classes live in the
// platform layer (core/platform/errors.h), the lowest library that raises them.
#pragma once

#include "core/platform/errors.h"
