// Random GUIDs in their braced text form.
#pragma once

#include <string>

namespace zuv {

// A new random (version 4) GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal, 38 characters. Raises EOSError when the system has
// no random bytes to give.
std::string new_guid_text();

}  // namespace zuv
