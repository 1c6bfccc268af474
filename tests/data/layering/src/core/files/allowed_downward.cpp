// Includes that run the way the table allows.
#include "allowed_downward.h"
#include "core/crypto/hash.h"
#include "core/files/path_utils.h"
#include "core/platform/errors.h"
#include "core/text/format.h"
