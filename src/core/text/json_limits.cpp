/*
 * Words a read result as a short phrase; the depth it names comes from the options, so pass those
 * used for reading.
 */
#include "core/text/json_limits.h"

#include "core/text/format.h"

namespace zuv {

std::string json_refusal_text(EJsonRead result, const TJsonReadOptions& options) {
  switch (result) {
    case EJsonRead::jr_ok: return "read";
    case EJsonRead::jr_not_json: return "no JSON";
    case EJsonRead::jr_too_deep: return zuv::format("nested deeper than %d levels", options.max_depth);
  }
  return "refused";
}

}  // namespace zuv
