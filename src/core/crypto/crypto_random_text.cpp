// The generator's members that ask ICU: a seed given as text (read as
// Windows-1252) and characters drawn from the Unicode repertoire. They are
// kept apart so that a program using only the byte generator (the install
// engine) does not load ICU.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <string>

#include "core/crypto/crypto_random.h"
#include "core/platform/errors.h"

namespace zuv {

namespace {

bool is_defined_char(uint32_t c) { return c <= 0xFF || (c <= 0x10FFFF && u_isdefined(static_cast<UChar32>(c))); }

}  // namespace

void TRng::seed(std::string_view text) {
  std::string bytes(text.size() + 1, '\0');
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = ucnv_convert("windows-1252", "UTF-8", bytes.data(), static_cast<int32_t>(bytes.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) throw EZuvException("The seed text cannot be converted to Windows-1252");
  seed(bytes.data(), static_cast<size_t>(n));
}

char16_t TRng::get_widechar() {
  for (;;) {
    const uint16_t c = get_word();
    if (c != 0 && is_defined_char(c)) return static_cast<char16_t>(c);
  }
}

char32_t TRng::get_ucs4char() {
  for (;;) {
    const uint32_t c = get_cardinal();
    if (c != 0 && is_defined_char(c)) return static_cast<char32_t>(c);
  }
}

}  // namespace zuv
