/*
 * Checks that a raised OS error names its call, errno and system text, and that a failed assertion
 * reports its message and source location.
 */
#include "core/text/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zuv {
namespace {

TEST(Exceptions, OsErrorNamesCallErrnoAndText) {
  try {
    raise_os_error("open", ENOENT);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.error_code(), ENOENT);
    EXPECT_STREQ(e.what(), "open() failed: 2 (No such file or directory)");
  }
}

TEST(Exceptions, AssertionCarriesSourceLocation) {
  try {
    ZUV_ASSERT(1 + 1 == 3, "ToDo");
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    const std::string text = e.what();
    // rfind with a start position of 0 is a prefix test.
    EXPECT_EQ(text.rfind("ToDo (", 0), 0u) << text;
    EXPECT_NE(text.find("exceptions_test.cpp:"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zuv
