// Numbers and Booleans read from text as tools and stored files write them,
// whatever the user's locale is. Readers answer false, leaving the target as
// it was, for a text that is not wholly one value of the target's range.
#pragma once

#include <cstdint>
#include <string_view>

namespace zuv {

// Leading blanks, an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x" or "0x" (either case); nothing may follow. Decimal values
// must fit the type; hexadecimal ones may use all its bits ("$FFFFFFFF" is
// -1 as 32 bits).
bool text_to_int32(std::string_view text, int32_t& value);
bool text_to_int64(std::string_view text, int64_t& value);

// Blanks around, an optional sign, digits with "." as decimal separator
// ("1", "1.5", ".5", "5.") and an optional exponent ("1e3", "2.5E-2"). Not a
// number, infinities and values beyond the double range are refused.
bool text_to_float(std::string_view text, double& value);

// A number (non-zero is true), or "True" / "False" in any case, blanks around
// allowed.
bool text_to_boolean(std::string_view text, bool& value);

}  // namespace zuv
