#include "core/crypto/hash_hmac.h"

#include <gtest/gtest.h>

#include "core/text/encodings.h"

namespace zuv {
namespace {

// Digests from `openssl dgst -sha1 -hmac <key>`.
TEST(HmacSha1, MatchesOpenSsl) {
  struct Case {
    std::string key;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"key", "The quick brown fox jumps over the lazy dog", "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
      // A key longer than the block is hashed first.
      {std::string(80, 'k'), "message", "c41c1a0a68de6bfccf395fe19628f5f02bc5b2e8"},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_to_hex(hmac_sha1(c.key, c.message)), c.digest) << c.key;
}

TEST(HmacSha1, ComparesCaseBlind) {
  EXPECT_TRUE(equal_caseless_constant_time("de7C9b", "DE7c9B"));
  EXPECT_FALSE(equal_caseless_constant_time("de7c9b", "de7c9c"));
  EXPECT_FALSE(equal_caseless_constant_time("de7c9b", "de7c9"));
  // Only letters fold: "@" (0x40) and "`" (0x60) stay apart.
  EXPECT_FALSE(equal_caseless_constant_time("@", "`"));
}

}  // namespace
}  // namespace zuv
