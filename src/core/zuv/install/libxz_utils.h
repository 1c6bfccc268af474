// Names and English texts of liblzma's result codes.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

struct lzma_ret_helper {
  // "LZMA_OK" … "LZMA_PROG_ERROR"; the decimal number for any other code.
  static std::string name(int32_t code);
  // "Operation completed successfully" …; "Unknown LZMA error code (N)" for
  // any other code.
  static std::string text(int32_t code);
  // The code of a name, case and blanks around it ignored, "LZMA_" optional
  // ("lzma_get_check" → 4). A text that names no code leaves `value` as it
  // was (false).
  static bool from_name(std::string_view name, int32_t& value);
  static bool from_name(std::string_view name, lzma_ret& value);
};

}  // namespace zuv
