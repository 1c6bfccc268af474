// The trace hook called where system calls fail. It discards its arguments.
#pragma once

#include <string_view>

namespace zuv {

template <class... Args>
inline void debug_trace(std::string_view /*format*/, const Args&... /*args*/) {}

}  // namespace zuv
