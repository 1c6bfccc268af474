/*
 * Runs hint texts through short_hint and long_hint and compares both parts. A text without a bar
 * comes back whole from both functions, so a plain caption is also its own long hint, while a bar
 * at either end leaves that side empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/utils_hints.h"

namespace zuv {
namespace {

TEST(Hints, TheShortPartIsBeforeTheBarAndTheLongPartAfterIt) {
  struct Case {
    std::string hint, short_part, long_part;
  };
  const Case cases[] = {
      {"Test encoders|Test every encoder again", "Test encoders", "Test every encoder again"},
      {"Search for Updates", "Search for Updates", "Search for Updates"},
      // Only the first bar divides: the long part may hold one.
      {"Pipe|a | b", "Pipe", "a | b"},
      {"|only long", "", "only long"},
      {"only short|", "only short", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(short_hint(c.hint), c.short_part) << c.hint;
    EXPECT_EQ(long_hint(c.hint), c.long_part) << c.hint;
  }
}

}  // namespace
}  // namespace zuv
