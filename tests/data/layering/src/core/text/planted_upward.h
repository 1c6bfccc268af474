// A text header that reaches up to the process library.
#pragma once

#include "core/process/os_runapp.h"
#include "core/text/format.h"
