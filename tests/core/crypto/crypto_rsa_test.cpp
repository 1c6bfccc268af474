#include "core/crypto/crypto_rsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "core/crypto/hash_registry.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::TempDir;
using testing::text_of;

// Keys and signatures made by the openssl program, once per test program,
// in a folder of their own.
class TOpenssl {
public:
  static TOpenssl& instance() {
    static TOpenssl tool;
    return tool;
  }

  // Runs openssl with `args`; raises when it fails.
  void run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::TProgramOutput result = testing::run_program(argv);
    if (result.code != 0) {
      std::string line;
      for (const std::string& a : argv) line += a + " ";
      throw std::runtime_error("failed (" + std::to_string(result.code) + "): " + line);
    }
  }

  // The PEM file of a key: "rsa1024" and "rsa512" (e = 65537), "rsa1024e3"
  // (e = 3) in PKCS #1 form, "pkcs8" in OpenSSL's default PKCS #8 form,
  // "rsa1024.pub" the SubjectPublicKeyInfo of "rsa1024".
  std::string key(const std::string& kind) {
    const auto known = keys_.find(kind);
    if (known != keys_.end()) return known->second;
    const std::string path = dir_ / (kind + ".pem");
    if (kind == "rsa1024") {
      run({"genrsa", "-traditional", "-out", path, "1024"});
    } else if (kind == "rsa1024e3") {
      run({"genrsa", "-traditional", "-3", "-out", path, "1024"});
    } else if (kind == "rsa512") {
      run({"genrsa", "-traditional", "-out", path, "512"});
    } else if (kind == "pkcs8") {
      run({"genrsa", "-out", path, "1024"});
    } else if (kind == "rsa1024.pub") {
      run({"rsa", "-in", key("rsa1024"), "-pubout", "-out", path});
    } else {
      throw std::logic_error("no key kind " + kind);
    }
    keys_[kind] = path;
    return path;
  }

  // openssl dgst -sha1 -sign of the message.
  std::vector<uint8_t> dgst_sign(const std::string& key_path, std::string_view message) {
    const std::string in = dir_.write("message.bin", message);
    run({"dgst", "-sha1", "-sign", key_path, "-out", dir_ / "signature.bin", in});
    return bytes_of(dir_.read("signature.bin"));
  }

  // The raw private-key operation on a block of the modulus's length.
  std::vector<uint8_t> raw_private(const std::string& key_path, const std::vector<uint8_t>& block) {
    const std::string in = dir_.write("block.bin", block);
    run({"pkeyutl", "-decrypt", "-inkey", key_path, "-pkeyopt", "rsa_padding_mode:none", "-in", in, "-out",
         dir_ / "raw.bin"});
    return bytes_of(dir_.read("raw.bin"));
  }

  std::string read(const std::string& path) { return testing::file_bytes(path); }

private:
  TOpenssl() = default;
  TempDir dir_;
  std::map<std::string, std::string> keys_;
};

TOpenssl& openssl() { return TOpenssl::instance(); }

// The Base64 lines of a PEM text without its header and footer lines.
std::string pem_body(const std::string& pem) {
  std::string body;
  size_t pos = 0;
  while (pos < pem.size()) {
    size_t end = pem.find('\n', pos);
    if (end == std::string::npos) end = pem.size();
    const std::string line = pem.substr(pos, end - pos);
    if (line.rfind("-----", 0) != 0) body += line + "\n";
    pos = end + 1;
  }
  return body;
}

std::vector<uint8_t> without_leading_zeros(std::vector<uint8_t> bytes) {
  bytes.erase(bytes.begin(), std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }));
  return bytes;
}

std::vector<uint8_t> modulus_bytes(const TRSAKey& key) {
  std::vector<uint8_t> bytes;
  key.modulus().write(bytes, false);
  return bytes;
}

TEST(RSAKey, LoadsKeyText) {
  const std::string pem = openssl().read(openssl().key("rsa1024"));
  const std::string spki = openssl().read(openssl().key("rsa1024.pub"));
  const std::string pkcs8 = openssl().read(openssl().key("pkcs8"));
  struct Case {
    const char* what;
    std::string text;
    bool loads, private_key, public_key;
  };
  const Case cases[] = {
      {"PEM PKCS #1", pem, true, true, true},
      {"its Base64 alone", pem_body(pem), true, true, true},
      {"after blank lines", "\r\n \t" + pem, true, true, true},
      {"SubjectPublicKeyInfo", spki, true, false, true},
      {"PKCS #8: decodes, no key found", pkcs8, true, false, false},
      {"no Base64", "-----BEGIN RSA PRIVATE KEY-----\n*\n-----END RSA PRIVATE KEY-----\n", false, false, false},
      {"cut short", pem.substr(0, pem.size() / 2), false, false, false},
      {"empty", "", false, false, false},
  };
  for (const Case& c : cases) {
    TRSAKey key;
    EXPECT_EQ(key.Load(c.text), c.loads) << c.what;
    EXPECT_EQ(key.have_private_key(), c.private_key) << c.what;
    EXPECT_EQ(key.have_public_key(), c.public_key) << c.what;
  }

  TRSAKey a, b;
  ASSERT_TRUE(a.LoadFromFile(openssl().key("rsa1024")));
  ASSERT_TRUE(b.Load(spki));
  EXPECT_EQ(modulus_bytes(a).size(), 128u);
  EXPECT_EQ(a.modulus().cmp_bn(b.modulus()), 0);
  EXPECT_EQ(a.publicExponent().get_int(), 65537);
  EXPECT_FALSE(a.LoadFromFile(openssl().key("rsa1024") + ".missing"));
  EXPECT_FALSE(a.have_public_key());
}

TEST(RSAKey, SignsAndVerifiesLikeOpenssl) {
  for (const char* kind : {"rsa1024", "rsa1024e3"}) {
    TRSAKey key;
    ASSERT_TRUE(key.LoadFromFile(openssl().key(kind)));
    const std::vector<uint8_t> theirs = openssl().dgst_sign(openssl().key(kind), "abc");
    EXPECT_EQ(key.sign("abc", "sha1"), without_leading_zeros(theirs)) << kind;
    EXPECT_TRUE(key.check_sign("abc", theirs)) << kind;
    EXPECT_TRUE(key.check_sign(bytes_of("abc"), theirs)) << kind;
    const std::string text = "xabcx";
    EXPECT_TRUE(key.check_sign(text.data() + 1, text.data() + 4, theirs)) << kind;
    for (const char* changed : {"abd", "Abc", "ab", "abc "}) {
      EXPECT_FALSE(key.check_sign(changed, theirs)) << kind;
    }
    std::vector<uint8_t> flipped = theirs;
    flipped[60] ^= 0x01;
    EXPECT_FALSE(key.check_sign("abc", flipped)) << kind;
  }
  // The public key alone verifies and cannot sign.
  TRSAKey pub;
  ASSERT_TRUE(pub.LoadFromFile(openssl().key("rsa1024.pub")));
  EXPECT_TRUE(pub.check_sign("abc", openssl().dgst_sign(openssl().key("rsa1024"), "abc")));
  EXPECT_TRUE(pub.sign("abc", "sha1").empty());
}

TEST(RSAKey, ShortModulusAndUnknownHash) {
  TRSAKey key;
  ASSERT_TRUE(key.LoadFromFile(openssl().key("rsa512")));
  EXPECT_TRUE(key.sign("abc", "sha512").empty());  // DigestInfo of 83 bytes > 64 - 11
  EXPECT_TRUE(key.sign("abc", "sha3").empty());
  const std::vector<uint8_t> signature = key.sign("abc", "sha1");
  EXPECT_FALSE(signature.empty());
  EXPECT_TRUE(key.check_sign("abc", signature));
  // Signatures under another hash are not the scheme of the services.
  TRSAKey big;
  ASSERT_TRUE(big.LoadFromFile(openssl().key("rsa1024")));
  EXPECT_FALSE(big.check_sign("abc", big.sign("abc", "sha256")));
  EXPECT_FALSE(big.check_sign("abc", big.sign("abc", "md5")));
}

TEST(RSAKey, ShorterSignatureCountsAsLeftPadded) {
  TRSAKey key;
  ASSERT_TRUE(key.LoadFromFile(openssl().key("rsa1024")));
  // About one signature in 256 begins with a zero byte (one in 65536 with
  // two), and comes shorter.
  for (int i = 0; i < 5000; ++i) {
    const std::string message = "message " + std::to_string(i);
    const std::vector<uint8_t> signature = key.sign(message, "sha1");
    if (signature.size() == 128) continue;
    ASSERT_LT(signature.size(), 128u);
    EXPECT_TRUE(key.check_sign(message, signature));
    std::vector<uint8_t> padded(128 - signature.size(), 0);
    padded.insert(padded.end(), signature.begin(), signature.end());
    EXPECT_TRUE(key.check_sign(message, padded));
    return;
  }
  FAIL() << "no signature with a leading zero byte";
}

// 00 01 FF..FF 00 T of k bytes.
std::vector<uint8_t> pkcs1_block(const std::vector<uint8_t>& T, size_t k) {
  std::vector<uint8_t> block = {0x00, 0x01};
  block.insert(block.end(), k - T.size() - 3, 0xFF);
  block.push_back(0x00);
  block.insert(block.end(), T.begin(), T.end());
  return block;
}

std::vector<uint8_t> digest_info(std::string_view hash_name, std::string_view message) {
  std::shared_ptr<IHash> hash;
  if (!hash_by_name(hash_name, hash)) throw std::logic_error("no hash");
  return hash->hash(message, true);
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RSAKey, ForgedBlocksAreRefused) {
  // With e = 3 a block need only be right in its leading bytes for a cube
  // root to exist, so whatever is not checked can be forged. Each block is
  // turned into a "signature" by the raw private-key operation.
  const std::string key_path = openssl().key("rsa1024e3");
  TRSAKey key;
  ASSERT_TRUE(key.LoadFromFile(key_path));
  ASSERT_EQ(key.publicExponent().get_int(), 3);
  const size_t k = 128;
  const std::vector<uint8_t> sha1_info = digest_info("sha1", "abc");
  const std::vector<uint8_t> digest(sha1_info.end() - 20, sha1_info.end());
  const std::vector<uint8_t> algorithm = from_hex("300906052b0e03021a0500");

  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool accepted;
  };
  const Case cases[] = {
      {"the genuine block", pkcs1_block(sha1_info, k), true},
      {"garbage after the DigestInfo", pkcs1_block(concat({sha1_info, std::vector<uint8_t>(40, 0x5A)}), k), false},
      {"an MD5 DigestInfo", pkcs1_block(digest_info("md5", "abc"), k), false},
      {"a CRC-32 DigestInfo", pkcs1_block(digest_info("crc-32", "abc"), k), false},
      {"a DigestInfo with an extra child",
       pkcs1_block(concat({from_hex("3025"), algorithm, from_hex("0414"), digest, from_hex("0402AABB")}), k), false},
      {"a parameter other than NULL",
       pkcs1_block(concat({from_hex("3021300906052b0e03021a0400"), from_hex("0414"), digest}), k), false},
      {"a length in long form",
       pkcs1_block(concat({from_hex("308121"), algorithm, from_hex("0414"), digest}), k), false},
      {"padding bytes other than FF",
       [&] {
         auto b = pkcs1_block(sha1_info, k);
         b[20] = 0xFE;
         return b;
       }(),
       false},
      {"block type 2", [&] {
         auto b = pkcs1_block(sha1_info, k);
         b[1] = 0x02;
         return b;
       }(),
       false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.block.size(), k) << c.what;
    const std::vector<uint8_t> signature = openssl().raw_private(key_path, c.block);
    EXPECT_EQ(key.check_sign("abc", signature), c.accepted) << c.what;
  }

  // Values that are no signature of this key are refused before any
  // exponentiation: s = n, and a signature longer than the modulus.
  const std::vector<uint8_t> n = modulus_bytes(key);
  EXPECT_FALSE(key.check_sign("abc", n));
  const std::vector<uint8_t> genuine = openssl().dgst_sign(key_path, "abc");
  ASSERT_TRUE(key.check_sign("abc", genuine));
  EXPECT_FALSE(key.check_sign("abc", concat({{0x00}, genuine})));
  EXPECT_FALSE(key.check_sign("abc", std::vector<uint8_t>{}));
}

TEST(RSAKey, FailuresInsideGiveEmptyResults) {
  // An even or zero modulus makes the arithmetic fail; nothing raises.
  TRSAKey key;
  key.LoadPublicKey(from_hex("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"), from_hex("03"));
  ASSERT_TRUE(key.have_public_key());
  EXPECT_FALSE(key.check_sign("abc", from_hex("0102")));
  key.LoadPrivateKey(from_hex("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"),
                     from_hex("0101"));
  ASSERT_TRUE(key.have_private_key());
  EXPECT_FALSE(key.have_public_key());
  EXPECT_TRUE(key.sign("abc", "sha1").empty());
  key.LoadPublicKey(from_hex("00"), from_hex("03"));
  EXPECT_FALSE(key.have_public_key());
  EXPECT_FALSE(key.check_sign("abc", from_hex("01")));
  EXPECT_FALSE(key.check(4));
}

TEST(RSAKey, KeyTableEntryIsLeastSignificantByteFirst) {
  TRSAKey source;
  ASSERT_TRUE(source.LoadFromFile(openssl().key("rsa1024")));
  std::vector<uint8_t> modulus, exponent;
  source.modulus().write(modulus, true);
  source.publicExponent().write(exponent, true);
  const TRSAKeyTableEntry entry{"0", modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                                static_cast<uint32_t>(exponent.size())};
  TRSAKey key;
  key.LoadPublicKey(entry.modulus, entry.modulus_len, entry.public_exponent, entry.public_exponent_len);
  EXPECT_TRUE(key.have_public_key());
  EXPECT_FALSE(key.have_private_key());
  EXPECT_TRUE(key.check_sign("abc", openssl().dgst_sign(openssl().key("rsa1024"), "abc")));

  // The export writes the same bytes, 16 to a line.
  const std::string text = source.ExtractKeysForBinStorage("svc");
  char first[8];
  std::snprintf(first, sizeof first, "$%02X, ", modulus[0]);
  EXPECT_NE(text.find(std::string("svc_modulus: Array[0..128-1] of byte =   (\r\n    ") + first), std::string::npos);
}

TEST(RSAKey, ExportAsSourceText) {
  TRSAKey key;
  EXPECT_EQ(key.ExtractKeysForBinStorage("k"), "");
  ASSERT_TRUE(key.LoadFromFile(openssl().key("rsa512")));
  const std::string text = key.ExtractKeysForBinStorage("k");
  const char* names[] = {"k_modulus:", "k_publicExponent:",
                         "// **************** Do not copy below this line for public application ****************",
                         "k_private:", "k_prime1:", "k_prime2:", "k_exponent1:", "k_exponent2:", "k_coeff:"};
  size_t pos = 0;
  for (const char* name : names) {
    const size_t found = text.find(name, pos);
    ASSERT_NE(found, std::string::npos) << name;
    pos = found + 1;
  }
  // Every line ends with CR LF, the last one too.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i;
    }
  }
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

  TRSAKey pub;
  ASSERT_TRUE(pub.LoadFromFile(openssl().key("rsa1024.pub")));
  const std::string pub_text = pub.ExtractKeysForBinStorage("p");
  EXPECT_NE(pub_text.find("p_publicExponent: Array[0..3-1] of byte =   (\r\n    $01, $00, $01\r\n  );\r\n"),
            std::string::npos);
  EXPECT_EQ(pub_text.find("Do not copy"), std::string::npos);
}

TEST(RSAKey, GeneratesWorkingKeys) {
  TRSAKey key;
  ASSERT_TRUE(key.Generate(1024, 2));
  EXPECT_TRUE(key.have_private_key());
  EXPECT_TRUE(key.have_public_key());
  EXPECT_EQ(key.modulus().msb(), 1024u);
  EXPECT_EQ(key.publicExponent().get_int(), 65537);
  EXPECT_TRUE(key.check(8));
  const std::vector<uint8_t> signature = key.sign("abc", "sha1");
  EXPECT_TRUE(key.check_sign("abc", signature));
  EXPECT_FALSE(key.check_sign("abd", signature));

  // Two keys made in turn differ.
  TRSAKey other;
  ASSERT_TRUE(other.Generate(512, 1));
  EXPECT_TRUE(other.check(4));
  EXPECT_NE(other.modulus().cmp_bn(key.modulus()), 0);
  EXPECT_FALSE(TRSAKey().check(4));
}

}  // namespace
}  // namespace zuv
