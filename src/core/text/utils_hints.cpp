/*
 * Splits a hint at its first bar; later bars stay in the long part, so "a|b|c" gives "a" and
 * "b|c".
 */
#include "core/text/utils_hints.h"

namespace zuv {

std::string short_hint(std::string_view hint) {
  const size_t bar = hint.find('|');
  return std::string(bar == std::string_view::npos ? hint : hint.substr(0, bar));
}

std::string long_hint(std::string_view hint) {
  const size_t bar = hint.find('|');
  return std::string(bar == std::string_view::npos ? hint : hint.substr(bar + 1));
}

}  // namespace zuv
