/*
 * Exercises the lookup of digest classes by name and by object identifier through the shared list,
 * then registration on a private one. Each lookup answers with a bool and fills an output
 * argument. On a match, hash_by_name and hash_by_oid hand back an object of the matching variant.
 */
#include "core/crypto/hash_registry.h"

#include <gtest/gtest.h>

#include "core/crypto/hash_algorithms.h"
#include "support/bytes.h"

namespace zuv {
namespace {

using testing::from_hex;

TEST(HashRegistry, FindsByNameWithoutCase) {
  struct Case {
    const char* name;
    const THashClass* cls;
    const char* made;
  };
  const Case cases[] = {
      {"SHA1", &TSha1::Class(), "sha1"},         {"sha1", &TSha1::Class(), "sha1"},
      {"Sha384", &TSha512::Class(), "sha384"},   {"sha224", &Tsha2::Class(), "sha224"},
      {"md5", &TMD5::Class(), "md5"},            {"crc-32", &TCRC32::Class(), "crc-32"},
      {"rmd128", &TRipeMD::Class(), "rmd128"},   {"haval160.4", &THaval::Class(), "haval160.4"},
  };
  for (const Case& c : cases) {
    const THashClass* found = nullptr;
    EXPECT_TRUE(hash_list().find(c.name, found)) << c.name;
    EXPECT_EQ(found, c.cls) << c.name;
    std::shared_ptr<IHash> hash;
    ASSERT_TRUE(hash_by_name(c.name, hash)) << c.name;
    EXPECT_EQ(hash->get_hash_name(), c.made);
  }
  // The pointer starts out set, so the next two checks show that a failed lookup clears it.
  std::shared_ptr<IHash> hash = TSha1::Create();
  EXPECT_FALSE(hash_by_name("sha3", hash));
  EXPECT_FALSE(hash);
  EXPECT_FALSE(hash_by_name("", hash));
}

TEST(HashRegistry, FindsByObjectIdentifier) {
  std::shared_ptr<IHash> hash;
  ASSERT_TRUE(hash_by_oid(from_hex("2b0e03021a"), hash));
  EXPECT_EQ(hash->get_hash_name(), "sha1");
  ASSERT_TRUE(hash_by_oid(from_hex("608648016503040203"), hash));
  EXPECT_EQ(hash->get_hash_name(), "sha512");
  // An empty identifier is no match here, unlike in Create_OID, which takes it as a request for
  // the class's default variant.
  EXPECT_FALSE(hash_by_oid({}, hash));
  EXPECT_FALSE(hash);
  EXPECT_FALSE(hash_by_oid(from_hex("2b0e0302"), hash));  // a prefix is no match
  EXPECT_FALSE(hash_by_oid(from_hex("2b0e03021a00"), hash));
}

TEST(HashRegistry, RegistersEachClassOnce) {
  // A list of its own, so registering and unregistering here leave the shared hash_list() as it
  // was.
  THashList list;
  EXPECT_TRUE(list.registerHash(TSha1::Class()));
  EXPECT_FALSE(list.registerHash(TSha1::Class()));
  const THashClass* found = nullptr;
  EXPECT_FALSE(list.find("md5", found));
  EXPECT_TRUE(list.unregisterHash(TSha1::Class()));
  EXPECT_FALSE(list.unregisterHash(TSha1::Class()));
  EXPECT_FALSE(list.find("sha1", found));
}

}  // namespace
}  // namespace zuv
