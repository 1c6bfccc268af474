// Binary extensions of every stream: integers of both byte orders (mind the
// reversed _le/_be naming explained in stream.h), varints, strings, reserved
// bytes and padding, length marks, whole-stream text, saving to a file and
// copying with progress.
//
// They are members of TStream, declared in core/files/stream.h so that every stream
// has them; this header is the unit's name for them.
#pragma once

#include "core/files/stream.h"
