/*
 * Checks digest results against fixed known answers, against what the openssl command prints, and
 * against other results from the same classes. The table tests mostly get their objects through
 * make(), which turns a variant name into an object, then hash a message in one call and compare
 * hex text. Other tests call Init, Update and finalize step by step, to show that the way input is
 * split doesn't matter and that a finished object can be used again. Many message lengths sit
 * where padding spills into one more block.
 */
#include "core/crypto/hash_algorithms.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using testing::pattern_bytes;
using testing::TempDir;
using testing::to_hex;

// A million bytes is 15,625 whole blocks of 64 bytes, so the padding gets a block of its own
// there; with 128-byte blocks it is 7,812 blocks and a tail of 64 bytes.
const std::string kMillionA(1000000, 'a');
// These 56 bytes (448 bits) leave too little room in a 64-byte block for the marker byte and the
// 8-byte length: 56 + 1 + 8 = 65, so the padding takes a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for 128-byte blocks, whose length field is 16 bytes: 112 + 1 + 16 = 129, one byte
// too many.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// Looks the name up in the hash_support() list of each class and lets the class that lists it
// create the object. The match is exact, so a short form that Create would take, such as "256", is
// not found here. An unknown name is recorded as a failure and yields null.
std::shared_ptr<THash> make(std::string_view name) {
  for (const THashClass* c : {&TMD5::Class(), &TSha1::Class(), &Tsha2::Class(), &TSha512::Class(), &TRipeMD::Class(),
                              &THaval::Class(), &TCRC32::Class()})
    for (const THashDescription& d : c->hash_support())
      if (d.name == name) return c->Create(name);
  ADD_FAILURE() << "no digest named " << name;
  return nullptr;
}

// Published test vectors (FIPS 180, RFC 1321, the RIPEMD and HAVAL authors').
TEST(Digests, PublishedVectors) {
  struct Case {
    const char* name;
    const std::string& msg;
    const char* digest;
  };
  const std::string empty, a = "a", abc = "abc", md = "message digest", az = "abcdefghijklmnopqrstuvwxyz",
                           alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                           digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                           fox = "The quick brown fox jumps over the lazy dog";
  const Case cases[] = {
      {"md5", empty, "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5", a, "0cc175b9c0f1b6a831c399e269772661"},
      {"md5", abc, "900150983cd24fb0d6963f7d28e17f72"},
      {"md5", md, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"md5", az, "c3fcd3d76192e4007dfb496cca67e13b"},
      {"md5", alnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"md5", digits, "57edf4a22be3c955ac49da2e2107b67a"},
      {"sha1", empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha1", kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"sha224", empty, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {"sha224", abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha224", k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {"sha256", empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256", abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256", kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"sha384", abc,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"sha384", k896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {"sha512", empty,
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
       "7a81a538327af927da3e"},
      {"sha512", abc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
       "e80e2a9ac94fa54ca49f"},
      {"sha512", k896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd"
       "26545e96e55b874be909"},
      {"sha512", kMillionA,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49"
       "aa2e4eadb217ad8cc09b"},
      {"sha512-224", abc, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {"sha512-224", k896, "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9"},
      {"sha512-256", abc, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {"sha512-256", k896, "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
      {"rmd160", empty, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"rmd160", a, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"rmd160", abc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"rmd160", md, "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"rmd160", kMillionA, "52783243c1697bdbe16d37f97f68f08325dc1528"},
      {"rmd128", empty, "cdf26213a150dc3ecb610f18f6b38b46"},
      {"rmd128", a, "86be7afa339d0fc7cfc785e72f578d33"},
      {"rmd128", abc, "c14a12199c66e4ba84636b0f69144c77"},
      {"rmd128", md, "9e327b3d6e523062afc1132d7df9d1b8"},
      {"rmd128", kMillionA, "4a7f5723f954eba1216c9d8f6320431f"},
      {"haval128.3", empty, "c68f39913f901f3ddf44c707357a7d70"},
      {"haval128.3", fox, "713502673d67e5fa557629a71d331945"},
      {"haval160.3", empty, "d353c3ae22a25401d257643836d7231a9a95f953"},
      {"haval160.3", fox, "b338ac397e8bccadcccd96549cadd4882d834107"},
      {"haval192.3", empty, "e9c48d7903eaf2a91c5b350151efcb175c0fc82de2289a4e"},
      {"haval192.3", fox, "58e6ced002e311172483d434ba738ad033e7fa950e431503"},
      {"haval224.3", empty, "c5aae9d47bffcaaf84a8c6e7ccacd60a0dd1932be7b1a192b9214b6d"},
      {"haval224.3", fox, "e1d5792306f56b22419662b06d1885a66dca3eba01f53274c89aeaeb"},
      {"haval256.3", empty, "4f6938531f0bc8991f62da7bbd6f7de3fad44562b8c6f4ebf146d5b4e46f7c17"},
      {"haval256.3", fox, "9446028f42b3768a41bd873ca69b0c006341d986613567f39eb61f96ca683300"},
      {"haval128.4", empty, "ee6bbf4d6a46a679b3a856c88538bb98"},
      {"haval128.4", fox, "6eece560a2e8d6b919e81fe91b0e7156"},
      {"haval160.4", empty, "1d33aae1be4146dbaaca0b6e70d7a11f10801525"},
      {"haval160.4", fox, "6e739d01f5739ceed94da1a115b52d5951280560"},
      {"haval192.4", empty, "4a8372945afa55c7dead800311272523ca19d42ea47b72da"},
      {"haval192.4", fox, "228ee09bc7e36151c6f285f558e6aede66ad38c8341592b9"},
      {"haval224.4", empty, "3e56243275b3b81561750550e36fcd676ad2f5dd9e15f2e89e6ed78e"},
      {"haval224.4", fox, "dddd6689885f6db4ad91e35a35e1f4498446510df798d4fd54b8654f"},
      {"haval256.4", empty, "c92b2e23091e80e375dadce26982482d197b1a2521be82da819f8ca2c579b99b"},
      {"haval256.4", fox, "c0d4c6ea514105fd1a9c38a238553fb7fa21d4127eb1a3035a75ce9d06a83d96"},
      {"haval128.5", empty, "184b8482a0c050dca54b59c7f05bf5dd"},
      {"haval128.5", fox, "696f02111f2e1da5c21d50eb782b7e8f"},
      {"haval160.5", empty, "255158cfc1eed1a7be7c55ddd64d9790415b933b"},
      {"haval160.5", fox, "ecce9fa8a428866304ff082af2f9062637d36b23"},
      {"haval192.5", empty, "4839d0626f95935e17ee2fc4509387bbe2cc46cb382ffe85"},
      {"haval192.5", fox, "023d045f75d4bf051fd6e50f7b7417bf9949c4b5d2b4b7ef"},
      {"haval224.5", empty, "4a0513c032754f5582a758d35917ac9adf3854219b39e3ac77d1837e"},
      {"haval224.5", fox, "03d953298c8e56b46385c6761cd4b2e377889a75c97eaea475421c73"},
      {"haval256.5", empty, "be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330"},
      {"haval256.5", fox, "b89c551cdfe2e06dbd4cea2be1bc7d557416c58ebb4d07cbc94e49f710c55be4"},
  };
  for (const Case& c : cases) {
    auto h = make(c.name);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->hash_AsHex(c.msg, false), c.digest) << c.name << " of " << c.msg.size() << " bytes";
  }
}

// HAVAL's final block holds 9 bytes of tail, so 117 bytes fit one block and
// 118 need two.
TEST(Digests, HavalAroundItsFinalBlockEdge) {
  struct Case {
    const char* name;
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {"haval128.3", 117, "2eab740afaa7cd57065743585cb98c78"},
      {"haval128.3", 118, "5a2f89ad627f13f3e55254e0945d54c8"},
      {"haval128.3", 128, "4185601e06503788367c50a97ec92e47"},
      {"haval224.4", 117, "2d2b2acd41548a75a5ebdfbdb381de6186224342a9e0f9b7df236641"},
      {"haval224.4", 118, "0db89ca9958fb2b400e8ebe477da605399ef9ece74fd173df8bfd60f"},
      {"haval224.4", 255, "707c3f3b2eb86acb1271c607398198c9377f6ed43ab17d62a98b06ff"},
      {"haval256.5", 117, "930d8df8d8af478e5183a9152c2bb2b309e6ce17f91c56eb3b44c7ceeef753c8"},
      {"haval256.5", 118, "61ef3598bc00258fbccdde5e1ffd364dce0e8114c0f447d8577fccecb0af44bf"},
      {"haval256.5", 1000, "8c76b0bc511003201f5444c493ea8a94e916c62560442f0b3b8bff9135a649d5"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> msg(c.length);
    // Since 7 and 251 share no factor, the pattern repeats only every 251 bytes, out of step with
    // the 128-byte blocks, so neighbouring blocks differ. Byte 35 is 245 and byte 36 is 252 % 251
    // = 1.
    for (size_t i = 0; i < c.length; ++i) msg[i] = static_cast<uint8_t>(i * 7 % 251);
    EXPECT_EQ(make(c.name)->hash_AsHex(msg, false), c.digest) << c.name << ", " << c.length << " bytes";
  }
}

// Runs `openssl dgst` on a file; empty when it cannot.
std::string openssl_digest(const std::string& algorithm, const std::string& file) {
  // With -r the output line starts with the digest and a space, then the file name. The quotes
  // keep a path with spaces in one piece, and error text is dropped so that a failure shows as no
  // output.
  const std::string command = "openssl dgst -" + algorithm + " -r '" + file + "' 2>/dev/null";
  // popen starts a shell, so a missing openssl still gives a valid pipe; it is noticed below, when
  // no line can be read.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[512] = {};
  // The outcome is kept in a variable so that the pipe is closed whether or not a line came.
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  if (!got) return {};
  std::string text(line);
  return text.substr(0, text.find(' '));
}

TEST(Digests, AgreeWithOpensslOnGeneratedFiles) {
  // Hashing the empty /dev/null is a cheap probe for the command. GTEST_SKIP returns from the
  // test, so a machine without openssl reports a skip instead of a failure for every file.
  if (openssl_digest("sha1", "/dev/null").empty()) GTEST_SKIP() << "the openssl command is not available";
  struct Algorithm {
    const char* ours;
    const char* openssl;
  };
  const Algorithm algorithms[] = {{"md5", "md5"},       {"sha1", "sha1"},     {"sha224", "sha224"},
                                  {"sha256", "sha256"}, {"sha384", "sha384"}, {"sha512", "sha512"},
                                  {"sha512-224", "sha512-224"}, {"sha512-256", "sha512-256"},
                                  {"rmd160", "ripemd160"}};
  TempDir dir;
  // The sizes sit on both sides of the padding edges: 55 + 1 + 8 = 64 still fits a 64-byte block
  // and 56 does not; 111 + 1 + 16 = 128 still fits a 128-byte block and 112 does not. The last two
  // are one byte over 64 KiB and 1 MiB.
  for (size_t size : {0, 1, 55, 56, 63, 64, 111, 112, 127, 128, 1000, 65537, 1048577}) {
    const std::vector<uint8_t> content = pattern_bytes(size, static_cast<uint32_t>(size) + 11);
    const std::string file = dir.write("data" + std::to_string(size), content);
    for (const Algorithm& a : algorithms) {
      const std::string expected = openssl_digest(a.openssl, file);
      // The probe has shown that the command runs, so an empty answer here is taken as an
      // algorithm this openssl lacks. The remaining algorithms are still compared.
      if (expected.empty()) {
        ADD_FAILURE() << "openssl has no " << a.openssl;
        continue;
      }
      EXPECT_EQ(make(a.ours)->hash_AsHex(content, false), expected) << a.ours << ", " << size << " bytes";
    }
  }
}

// Feeding the bytes in pieces of every awkward size gives the one-shot digest.
TEST(Digests, PiecesAcrossBlockEdgesEqualOneUpdate) {
  const std::vector<uint8_t> msg = pattern_bytes(700, 5);
  const size_t pieces[] = {1, 5, 55, 63, 64, 65, 111, 112, 117, 118, 127, 128, 129};
  for (const THashClass* c : {&TMD5::Class(), &TSha1::Class(), &Tsha2::Class(), &TSha512::Class(), &TRipeMD::Class(),
                              &THaval::Class(), &TCRC32::Class()}) {
    for (const THashDescription& d : c->hash_support()) {
      auto h = c->Create(d.name);
      // Each length starts again at the first piece size, so 55 bytes go in as 1, 5 and 49, and
      // 128 bytes as 1, 5, 55, 63 and 4.
      for (size_t len : {55, 56, 111, 112, 117, 118, 128, 300, 700}) {
        const std::vector<uint8_t> part(msg.begin(), msg.begin() + static_cast<ptrdiff_t>(len));
        // The reference comes from the same object, just before the piecewise run, so equality
        // also shows that the one-shot call leaves nothing behind after Init.
        const std::vector<uint8_t> expected = h->hash(part, false);
        h->Init();
        size_t done = 0;
        for (size_t i = 0; done < len; ++i) {
          // Takes the next size from the table, starting over at its end, and cuts the last piece
          // so that the total is exactly len.
          const size_t n = std::min(pieces[i % std::size(pieces)], len - done);
          h->Update(part.data() + done, static_cast<int64_t>(n));
          done += n;
        }
        std::vector<uint8_t> digest;
        h->finalize(digest);
        EXPECT_EQ(digest, expected) << d.name << ", " << len << " bytes";
      }
    }
  }
  // The final block of SHA-512 then holds only the marker and the length.
  auto sha512 = TSha512::Create();
  const std::vector<uint8_t> first(msg.begin(), msg.begin() + 100), second(msg.begin() + 100, msg.begin() + 128);
  // The one-shot call finishes the object, so the update that follows begins a new message without
  // a call to Init.
  const std::string whole = sha512->hash_AsHex(std::vector<uint8_t>(msg.begin(), msg.begin() + 128), false);
  sha512->Update(first);
  sha512->Update(second);
  EXPECT_EQ(sha512->hex_string(), whole);
}

TEST(Digests, ObjectIdentifiers) {
  struct Case {
    const char* name;
    const char* oid;
  };
  // These are the encoded identifier bytes without the DER tag and length. The first byte packs
  // two numbers as 40 * first + second: 0x2b is 43, that is 1.3, so sha1 reads 1.3.14.3.2.26.
  const Case cases[] = {
      {"md5", "2a864886f70d0205"},           {"sha1", "2b0e03021a"},
      {"sha256", "608648016503040201"},      {"sha224", "608648016503040204"},
      {"sha512", "608648016503040203"},      {"sha384", "608648016503040202"},
      {"sha512-224", "608648016503040205"},  {"sha512-256", "608648016503040206"},
      {"rmd160", "2b24030201"},              {"rmd128", "2b24030202"},
      {"haval128.3", "2b06010401818d3902010101"}, {"haval192.4", "2b06010401818d3902010108"},
      {"haval256.5", "2b06010401818d390201010f"}, {"crc-32", "2b06010401da470e01"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_hex(make(c.name)->getoid()), c.oid) << c.name;
}

TEST(Haval, CompatibilityVariantCarriesItsLengthAcrossMessages) {
  auto buggy = THaval::create_buggy();
  auto normal = THaval::Create("haval256.5");
  EXPECT_EQ(buggy->get_hash_name(), "haval256.5");
  std::vector<uint8_t> n1, n2, b1, b2, b3;
  for (auto* out : {&n1, &n2}) {
    normal->Update("the same text");
    normal->finalize(*out);
  }
  EXPECT_EQ(n1, n2);
  buggy->Update("the same text");
  buggy->finalize(b1);
  // An ordinary object is burned by finalize and the next Update starts it afresh. This one stays
  // initialized, so the next Update carries on from what the last message left.
  EXPECT_EQ(buggy->get_state(), EHashState::hashstate_initialized) << "it does not burn";
  buggy->Update("the same text");
  buggy->finalize(b2);
  EXPECT_NE(b1, n1) << "its marker byte differs";
  // The text adds 13 bytes, or 104 bits, to the running total each time, so the same text is
  // finished with a different length.
  EXPECT_NE(b2, b1);
  // Init restarts from the starting words but keeps the running bit total, so
  // the first result does not come back.
  buggy->Init();
  buggy->Update("the same text");
  buggy->finalize(b3);
  EXPECT_NE(b3, b1);
  EXPECT_NE(b3, b2);
}

TEST(Crc32Digest, MsbFirstRegisterAsLittleEndianBytes) {
  auto crc = TCRC32::Create();
  // The register is 0x7F89A189; stored least significant byte first it reads 89 a1 89 7f.
  EXPECT_EQ(crc->hash_AsHex("123456789", false), "89a1897f");
  // Objects made by name start at 0; FastCreate at the given value.
  auto five = TCRC32::FastCreate(5);
  EXPECT_EQ(five->get_hash_bitsize(), 32);
  EXPECT_EQ(five->get_hash_name(), "");
  TFastCrc engine;
  ASSERT_TRUE(engine.init(TCrcStyle::CRC32_IEEE, false));
  // The engine runs with the same start value of 5 over the whole text and so gives the expected
  // register for the object that is fed in two parts.
  const uint32_t reg = engine.Fcrcfunc("123456789", 9, 5);
  uint32_t digest;
  five->Update("1234");  // a fresh object starts by itself
  five->Update("56789");
  // The four digest bytes are written straight into an integer. Comparing it with the register
  // relies on a little-endian host, as the digest is in that byte order.
  five->finalize(&digest, 4);
  EXPECT_EQ(digest, reg);
  five->Update("123456789");  // and again after finishing
  five->finalize(&digest, 4);
  EXPECT_EQ(digest, reg);
}

TEST(Md5, FastCreate) {
  auto md5 = TMD5::FastCreate();
  EXPECT_EQ(md5->get_hash_bitsize(), 128);
  // FastCreate gives the object no variant name, yet the size is set and it can hash.
  EXPECT_EQ(md5->get_hash_name(), "");
  EXPECT_EQ(md5->hash_AsHex("abc", false), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Sha1Routines, FilesAndTexts) {
  TempDir dir;
  // At this size hash_file would read only three pieces of 32 KiB, so a match with the digest of
  // the full content shows that the SHA-1 file routines read everything.
  const std::vector<uint8_t> content = pattern_bytes(1048577 + 5000, 77);  // above the sampling limit
  const std::string file = dir.write("big", content);
  const std::string expected = TSha1::Create()->hash_AsHex(content, false);
  EXPECT_EQ(to_hex(sha1_file_digest(file)), expected) << "the whole file, never sampled";
  EXPECT_EQ(sha1_file_hex(file), expected);
  EXPECT_EQ(sha1_file_hex(dir.write("empty", "")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_string_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  try {
    sha1_file_digest(dir / "missing");
    ADD_FAILURE() << "a missing file raised nothing";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.what(), "open() failed: 2 (No such file or directory)");
  }
  // An empty name under the directory stands for the directory itself. It raises a stream error,
  // where the missing file raised the error from open().
  EXPECT_THROW(sha1_file_hex(dir / ""), EStreamError) << "a folder cannot be read";
}

}  // namespace
}  // namespace zuv
