// The opcodes and results of the install-engine protocol, with their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/type_descriptors.h"

namespace zuv {

enum class EOperation_code : uint8_t {
  opcode_nop,
  opcode_getversion,
  opcode_copy,
  opcode_move,
  opcode_delete,
  opcode_execute,
  opcode_download,
  opcode_install,
  opcode_update,
  opcode_getvar,
  opcode_setvar,
  opcode_getop,
  opcode_action,
  opcode_shutdown,
  opcode_cert_install,
  opcode_cert_remove,
};
ZUV_DESCRIBE_ENUM(EOperation_code, "install_engine.interfaces", opcode_nop, opcode_getversion, opcode_copy,
                  opcode_move, opcode_delete, opcode_execute, opcode_download, opcode_install, opcode_update,
                  opcode_getvar, opcode_setvar, opcode_getop, opcode_action, opcode_shutdown, opcode_cert_install,
                  opcode_cert_remove)

enum class EOperation_result : uint8_t {
  opres_pending,
  opres_success,
  opres_disconnected,  // also: no answer came
  opres_invalid_data,  // also: an answer that cannot be read, or an empty install list
  opres_action_failed,
  opres_unknown_opcode,
  opres_unknown_operation,
  opres_missing_parameter,
  opres_invalid_parameter,
};
ZUV_DESCRIBE_ENUM(EOperation_result, "install_engine.interfaces", opres_pending, opres_success, opres_disconnected,
                  opres_invalid_data, opres_action_failed, opres_unknown_opcode, opres_unknown_operation,
                  opres_missing_parameter, opres_invalid_parameter)

// ToString gives a value's name ("opres_success"), empty for a value that
// has none; FronString the value whose name equals the text, or the byte 255.
struct EOperation_code_helper {
  static std::string ToString(EOperation_code value);
  static EOperation_code FronString(std::string_view text);
};
struct EOperation_result_helper {
  static std::string ToString(EOperation_result value);
  static EOperation_result FronString(std::string_view text);
};

// An operation the engine carries out; nothing implements it yet.
class IOperationCore {
public:
  virtual ~IOperationCore() = default;
};

}  // namespace zuv
