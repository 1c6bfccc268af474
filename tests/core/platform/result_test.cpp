#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/platform/errors.h"
#include "core/platform/result.h"
#include "support/raised.h"

namespace zuv {
namespace {

TEST(ResultOf, HoldsTheValueOrTheFailureWithItsReason) {
  const TResultOf<std::string> read = std::string("content");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "content");
  EXPECT_EQ(read.reason(), "");

  const TResultOf<std::string> failed = TResult::os_failure("open", ENOENT, "/a");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_code(), ENOENT);
  EXPECT_EQ(failed.reason(), os_error_message("open", ENOENT) + ": /a");
  // Handed on as it came.
  EXPECT_EQ(failed.result().reason(), failed.reason());
  EXPECT_EQ(failed.value_or("fallback"), "fallback");
  // Asking a failure for its value, or a success for no value, is a
  // programming error.
  EXPECT_EQ(testing::raised<EAssertionFailed>([&] { (void)failed.value(); }).find(
                "The value of a failed operation was asked for"),
            0u);
  EXPECT_NE(testing::raised<EAssertionFailed>([] { TResultOf<int> none = TResult::success(); (void)none; }), "");
}

}  // namespace
}  // namespace zuv
