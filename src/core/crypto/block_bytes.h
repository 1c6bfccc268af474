// The byte loads and stores of the block routines live in the platform layer.
#pragma once

#include "core/platform/block_bytes.h"
