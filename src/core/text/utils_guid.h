// Random GUIDs in their braced text form.
#pragma once

#include <cstddef>
#include <string>

namespace zuv {

// Fills `size` bytes from the system's random source (getrandom), going on
// after a short read; a failure raises EOSError.
void system_random_bytes(void* data, size_t size);

// A new random (version 4) GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal, 38 characters. Raises EOSError when the system has
// no random bytes to give.
std::string new_guid_text();

}  // namespace zuv
