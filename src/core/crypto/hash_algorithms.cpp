/*
 * Computes digests incrementally: Init loads starting words and picks a compression routine,
 * Update feeds bytes through frame_blocks, and Finish pads, compresses the last block or two and
 * writes the digest. In the block digests a running byte count gives the fill of HashBuffer, whose
 * unused tail is kept zero so that padding only has to write a marker and the length fields.
 * FState ties the calls together: Finish normally ends in Burn, which wipes the state, and a later
 * Update then starts a new digest. The CRC digest keeps a register instead of blocks, and the
 * closing helpers run SHA-1 over files, streams and texts.
 */
#include "core/crypto/hash_algorithms.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/block_bytes.h"
#include "core/crypto/crypto_cpu.h"
#include "core/crypto/hash_file_source.h"
#include "core/encodings.h"

namespace zuv {

namespace {

THashDescription describe(std::string name, std::vector<uint8_t> oid, int32_t bits, int32_t tag = 0) {
  return THashDescription{std::move(name), std::move(oid), bits, tag};
}

std::vector<uint8_t> nist_hash_oid(uint8_t last) {
  return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, last};
}

std::vector<uint8_t> haval_oid(uint8_t last) {
  return {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01, last};
}

// The tests run from most to least preferred, so a processor with both features gets the AVX form.
// One that reports SSSE3 but counts as slow at it falls through to the portable routine.
TCompressProc choose_sha1_routine() {
  const TCryptoCpuFeatures& cpu = crypto_cpu_features();
  if (cpu.avx) return sha1_compress_avx;
  if (cpu.ssse3 && !cpu.slow_ssse3()) return sha1_compress_ssse3;
  return sha1_compress;
}

TCompressProc choose_sha256_routine() {
  const TCryptoCpuFeatures& cpu = crypto_cpu_features();
  if (cpu.avx) return sha256_compress_avx;
  if (cpu.ssse3 && !cpu.slow_ssse3()) return sha256_compress_ssse3;
  return sha256_compress;
}

TCompressProc64 choose_sha512_routine() {
  // Processors with XOP also have AVX, and take the AVX form.
  if (crypto_cpu_features().avx) return sha512_compress_avx;
  return sha512_compress;
}

// Adds `len` bytes to a block buffer of size B, compressing whole blocks: the
// pending partial block first, then all whole blocks of the input in one
// call, straight from the caller's memory.
template <size_t B, class Compress>
void frame_blocks(uint8_t* block, size_t pending, const uint8_t* data, int64_t len, Compress compress) {
  // `pending` must be below B. For B = 64, pending = 60 and len = 200, 4 bytes complete the
  // buffered block, 196 remain, three blocks go straight from the input and the last 4 bytes are
  // buffered.
  if (pending > 0) {
    const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(B - pending), len));
    std::memcpy(block + pending, data, take);
    data += take;
    len -= static_cast<int64_t>(take);
    if (pending + take < B) return;
    compress(block, 1);
    // If the input ends exactly here, the tail step below is skipped, so this clear is what leaves
    // the buffer zeroed for the padding.
    std::memset(block, 0, B);
  }
  // The routines take a signed 32-bit block count.
  constexpr int64_t kMaxBlocks = int64_t{1} << 30;
  while (len >= static_cast<int64_t>(B)) {
    // The cap keeps the cast to int32_t in range; a longer input goes round the loop again, at
    // most 2^30 blocks per call.
    const int64_t n = std::min<int64_t>(len / static_cast<int64_t>(B), kMaxBlocks);
    compress(data, static_cast<int32_t>(n));
    data += n * static_cast<int64_t>(B);
    len -= n * static_cast<int64_t>(B);
  }
  if (len > 0) {
    std::memcpy(block, data, static_cast<size_t>(len));
    // Zeroes everything after the tail, since the padding code writes its marker and length but
    // does not clear the bytes between them.
    std::memset(block + len, 0, B - static_cast<size_t>(len));
  }
}

}  // namespace

// ---- 64-byte family ----

void TMd4Family_Hash::start(std::initializer_list<uint32_t> words, TCompressProc compress) {
  check_valid();
  if (FState == EHashState::hashstate_initialized) Burn();
  // All eight words are cleared first because `words` may be shorter: MD5 passes four and SHA-1
  // five.
  std::fill(std::begin(CurrentHash), std::end(CurrentHash), 0u);
  std::copy(words.begin(), words.end(), CurrentHash);
  compress_proc = compress;
  FLen = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
  FState = EHashState::hashstate_initialized;
}

void TMd4Family_Hash::Update(const void* Buffer, int64_t len) {
  check_valid();
  // After a Finish or Burn the object restarts with its own starting words through the virtual
  // Init, so one object can hash several messages in a row.
  if (FState == EHashState::hashstate_burned) Init();
  if (len < 1) return;
  // The fill level is taken before FLen grows; afterwards the remainder would describe the new end
  // of the message, not what HashBuffer holds now.
  const size_t pending = static_cast<size_t>(FLen % 64);
  FLen += static_cast<uint64_t>(len);
  frame_blocks<64>(HashBuffer, pending, static_cast<const uint8_t*>(Buffer), len,
                   [this](const void* blocks, int32_t n) { compress_proc(CurrentHash, blocks, n); });
}

void TMd4Family_Hash::pad_final_blocks(bool big_endian) {
  const size_t r = static_cast<size_t>(FLen % 64);
  HashBuffer[r] = 0x80;
  // The length takes bytes 56 to 63. With r = 55 the marker still fits in front of it and one
  // block is enough; with r = 56 the marker sits in the length's place, so this block is
  // compressed as it is and a zeroed one carries the length.
  if (r >= 56) {
    compress_proc(CurrentHash, HashBuffer, 1);
    std::memset(HashBuffer, 0, sizeof HashBuffer);
  }
  const uint64_t bits = FLen * 8;
  if (big_endian)
    blocks::store_be64(HashBuffer + 56, bits);
  else
    blocks::store_le64(HashBuffer + 56, bits);
  compress_proc(CurrentHash, HashBuffer, 1);
}

void TMd4Family_Hash::Finish(void* Digest) {
  check_can_finish();
  pad_final_blocks(true);
  uint8_t* out = static_cast<uint8_t*>(Digest);
  // Writes only as many words as the digest has: for SHA-224 that is 224 / 32 = 7, leaving out the
  // eighth chaining word.
  for (int i = 0; i < FHash_bitSize / 32; ++i) blocks::store_be32(out + 4 * i, CurrentHash[i]);
  Burn();
}

void TMd4Family_Hash::Burn() {
  // Makes a repeated Burn harmless, such as the destructor's after Finish has already burned the
  // state.
  if (FState != EHashState::hashstate_initialized) return;
  FLen = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
  std::fill(std::begin(CurrentHash), std::end(CurrentHash), 0u);
  FState = EHashState::hashstate_burned;
}

// ---- MD5 ----

const std::vector<THashDescription>& TMD5::hash_support() {
  static const std::vector<THashDescription> list{
      describe("md5", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 128)};
  return list;
}

std::shared_ptr<TMD5> TMD5::FastCreate() {
  auto object = make_bare<TMD5>();
  // No variant lookup fills in the size here, yet Finish uses it to decide how many bytes to copy,
  // so it has to be set by hand.
  object->FHash_bitSize = 128;
  return object;
}

void TMD5::Init() { start({0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}, md5_compress); }

void TMD5::Finish(void* Digest) {
  check_can_finish();
  pad_final_blocks(false);
  // Copies the words as they lie in memory, 16 bytes for MD5. TRipeMD inherits this method and
  // gets 16 or 20 bytes from its own bit size.
  std::memcpy(Digest, CurrentHash, static_cast<size_t>(FHash_bitSize / 8));
  Burn();
}

std::vector<uint8_t> TMD5::getoid() const { return hash_support()[0].OID; }

// ---- RIPEMD ----

const std::vector<THashDescription>& TRipeMD::hash_support() {
  static const std::vector<THashDescription> list{
      describe("rmd160", {0x2B, 0x24, 0x03, 0x02, 0x01}, 160),
      describe("rmd128", {0x2B, 0x24, 0x03, 0x02, 0x02}, 128)};
  return list;
}

void TRipeMD::Init() {
  // Both sizes share the first four starting words; the 160-bit form adds a fifth and uses a
  // different routine. Any size other than 128 takes the 160-bit branch.
  if (FHash_bitSize == 128) {
    start({0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}, rmd128_compress);
  } else {
    start({0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, rmd160_compress);
  }
}

// The indexes follow the order of the list above, 160 bits first, so reordering that list means
// changing this line too.
std::vector<uint8_t> TRipeMD::getoid() const { return hash_support()[FHash_bitSize == 128 ? 1 : 0].OID; }

// ---- SHA-1 ----

const std::vector<THashDescription>& TSha1::hash_support() {
  static const std::vector<THashDescription> list{describe("sha1", {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 160)};
  return list;
}

void TSha1::Init() {
  start({0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, choose_sha1_routine());
}

std::vector<uint8_t> TSha1::getoid() const { return hash_support()[0].OID; }

// ---- SHA-224/256 ----

const std::vector<THashDescription>& Tsha2::hash_support() {
  static const std::vector<THashDescription> list{describe("sha256", nist_hash_oid(0x01), 256),
                                                  describe("sha224", nist_hash_oid(0x04), 224)};
  return list;
}

void Tsha2::Init() {
  // The two sizes differ in their starting words and in how many words Finish writes; the
  // compression routine is the same.
  if (FHash_bitSize == 224) {
    start({0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939, 0xffc00b31, 0x68581511, 0x64f98fa7,
           0xbefa4fa4},
          choose_sha256_routine());
  } else {
    start({0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
           0x5be0cd19},
          choose_sha256_routine());
  }
}

std::vector<uint8_t> Tsha2::getoid() const { return nist_hash_oid(FHash_bitSize == 224 ? 0x04 : 0x01); }

// ---- 128-byte family ----

void T64BitsFamily_Hash::Update(const void* Buffer, int64_t len) {
  check_valid();
  if (FState == EHashState::hashstate_burned) Init();
  if (len < 1) return;
  const size_t pending = static_cast<size_t>(FTotalLo % 128);
  const uint64_t before = FTotalLo;
  FTotalLo += static_cast<uint64_t>(len);
  // Unsigned addition wraps on overflow, so a sum smaller than the old value means a carry into
  // the high half.
  if (FTotalLo < before) ++FTotalHi;
  frame_blocks<128>(HashBuffer, pending, static_cast<const uint8_t*>(Buffer), len,
                    [this](const void* blocks, int32_t n) { compress_proc(CurrentHash, blocks, n); });
}

void T64BitsFamily_Hash::Finish(void* Digest) {
  check_can_finish();
  const size_t r = static_cast<size_t>(FTotalLo % 128);
  HashBuffer[r] = 0x80;
  // The length field is 16 bytes here, at 112 to 127, so a marker at 112 or later pushes it into
  // an extra block.
  if (r >= 112) {
    compress_proc(CurrentHash, HashBuffer, 1);
    std::memset(HashBuffer, 0, sizeof HashBuffer);
  }
  // Turns the 128-bit byte count into bits by shifting left three places across both halves. The
  // top three bits of FTotalLo move into the high word: a count of 2^61 bytes gives a high word of
  // 1 and a low word of 0.
  blocks::store_be64(HashBuffer + 112, FTotalHi * 8 + (FTotalLo >> 61));
  blocks::store_be64(HashBuffer + 120, FTotalLo * 8);
  compress_proc(CurrentHash, HashBuffer, 1);
  uint8_t* out = static_cast<uint8_t*>(Digest);
  const int words = FHash_bitSize / 64;
  for (int i = 0; i < words; ++i) blocks::store_be64(out + 8 * i, CurrentHash[i]);
  // 224 bits are three whole words plus 32 bits, so the last four bytes go to offset 24. The other
  // sizes are multiples of 64 and skip this.
  if (FHash_bitSize % 64 != 0)  // SHA-512/224: the high half of the fourth word
    blocks::store_be32(out + 8 * words, static_cast<uint32_t>(CurrentHash[words] >> 32));
  Burn();
}

void T64BitsFamily_Hash::Burn() {
  if (FState != EHashState::hashstate_initialized) return;
  FTotalHi = 0;
  FTotalLo = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
  std::fill(std::begin(CurrentHash), std::end(CurrentHash), 0u);
  FState = EHashState::hashstate_burned;
}

// ---- SHA-384/512, SHA-512/t ----

const std::vector<THashDescription>& TSha512::hash_support() {
  static const std::vector<THashDescription> list{
      describe("sha512", nist_hash_oid(0x03), 512), describe("sha384", nist_hash_oid(0x02), 384),
      describe("sha512-224", nist_hash_oid(0x05), 224), describe("sha512-256", nist_hash_oid(0x06), 256)};
  return list;
}

void TSha512::Init() {
  static constexpr uint64_t kSha512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                          0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                          0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  static constexpr uint64_t kSha384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                          0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                          0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  static constexpr uint64_t kSha512_224[8] = {0x8C3D37C819544DA2, 0x73E1996689DCD4D6, 0x1DFAB7AE32FF9C82,
                                              0x679DD514582F9FCF, 0x0F6D2B697BD44DA8, 0x77E36F7304C48942,
                                              0x3F9D85A86A1D36C8, 0x1112E6AD91D692A1};
  static constexpr uint64_t kSha512_256[8] = {0x22312194FC2BF72C, 0x9F555FA3C84C64C2, 0x2393B86B6F53B151,
                                              0x963877195940EABD, 0x96283EE2A88EFFE3, 0xBE5E1E2553863992,
                                              0x2B0199FC2C85B8AA, 0x0EB72DDC81C52CA2};
  check_valid();
  if (FState == EHashState::hashstate_initialized) Burn();
  // Sizes 224 and 256 mean SHA-512/224 and SHA-512/256 here, each with starting words of its own,
  // so they are not shortened SHA-512 digests and do not match Tsha2 results.
  const uint64_t* iv = FHash_bitSize == 384   ? kSha384
                       : FHash_bitSize == 224 ? kSha512_224
                       : FHash_bitSize == 256 ? kSha512_256
                                              : kSha512;
  std::copy(iv, iv + 8, CurrentHash);
  compress_proc = choose_sha512_routine();
  FTotalHi = 0;
  FTotalLo = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
  FState = EHashState::hashstate_initialized;
}

std::vector<uint8_t> TSha512::getoid() const {
  switch (FHash_bitSize) {
    case 384: return nist_hash_oid(0x02);
    case 224: return nist_hash_oid(0x05);
    case 256: return nist_hash_oid(0x06);
    default: return nist_hash_oid(0x03);
  }
}

// ---- CRC-32 digest ----

const std::vector<THashDescription>& TCRC32::hash_support() {
  static const std::vector<THashDescription> list{
      describe("crc-32", {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0E, 0x01}, 32)};
  return list;
}

std::shared_ptr<TCRC32> TCRC32::FastCreate(uint32_t StartValue) {
  auto object = make_bare<TCRC32>();
  object->FHash_bitSize = 32;
  // Kept apart from FValue because Burn clears only the running register; each Init then starts
  // again from this same value.
  object->FStartValue = StartValue;
  return object;
}

void TCRC32::Init() {
  if (FState == EHashState::hashstate_initialized) Burn();
  FastCRC.init(TCrcStyle::CRC32_IEEE, Fle);
  FValue = FStartValue;
  FState = EHashState::hashstate_initialized;
}

void TCRC32::Update(const void* Buffer, int64_t len) {
  // Tests the CRC engine rather than FState. There is no block buffer, so the register carries
  // everything from one call to the next.
  if (!FastCRC.initialized()) Init();
  if (len < 1) return;
  FValue = FastCRC.Fcrcfunc(Buffer, static_cast<intptr_t>(len), FValue);
}

void TCRC32::Finish(void* Digest) {
  blocks::store_le32(static_cast<uint8_t*>(Digest), FValue);
  Burn();
}

void TCRC32::Burn() {
  FastCRC.Clear();
  FValue = 0;
  FState = EHashState::hashstate_burned;
}

std::vector<uint8_t> TCRC32::getoid() const { return hash_support()[0].OID; }

// ---- HAVAL ----

const std::vector<THashDescription>& THaval::hash_support() {
  static const std::vector<THashDescription> list = [] {
    std::vector<THashDescription> l;
    // Numbers the variants in loop order, passes outermost: "haval128.3" gets 1, "haval256.3" gets
    // 5, "haval128.4" gets 6 and "haval256.5" gets 15. getoid computes the same number by formula,
    // so the loops and the formula must change together.
    uint8_t n = 1;
    for (int passes = 3; passes <= 5; ++passes)
      for (int bits = 128; bits <= 256; bits += 32)
        l.push_back(describe("haval" + std::to_string(bits) + "." + std::to_string(passes), haval_oid(n++),
                             bits, passes));
    return l;
  }();
  return list;
}

std::shared_ptr<THaval> THaval::create_buggy() {
  auto object = Create("haval256.5");
  object->Fbuggy = true;
  return object;
}

void THaval::Init() {
  check_valid();
  if (FState == EHashState::hashstate_initialized) Burn();
  static constexpr uint32_t kPi[8] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344,
                                      0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89};
  std::copy(std::begin(kPi), std::end(kPi), CurrentHash);
  // The pass count arrives as the variant's tag. FLen_Offset is not reset in this method, so the
  // compatibility variant's total lasts as long as the object.
  compress_proc = FHash_Tag == 3 ? haval3_compress : FHash_Tag == 4 ? haval4_compress : haval5_compress;
  Flen = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
  FState = EHashState::hashstate_initialized;
}

void THaval::Update(const void* Buffer, int64_t len) {
  check_valid();
  if (FState == EHashState::hashstate_burned) Init();
  if (len < 1) return;
  const size_t pending = static_cast<size_t>(Flen % 128);
  Flen += static_cast<uint64_t>(len);
  frame_blocks<128>(HashBuffer, pending, static_cast<const uint8_t*>(Buffer), len,
                    [this](const void* blocks, int32_t n) { compress_proc(CurrentHash, blocks, n); });
}

void THaval::Finish(void* Digest) {
  check_can_finish();
  const size_t r = static_cast<size_t>(Flen % 128);
  HashBuffer[r] = Fbuggy ? 0x80 : 0x01;
  // The last ten bytes are reserved: two parameter bytes at 118 and 119, then the 8-byte length. A
  // marker at 118 or later therefore needs an extra block.
  if (r >= 118) {
    compress_proc(CurrentHash, HashBuffer, 1);
    std::memset(HashBuffer, 0, sizeof HashBuffer);
  }
  const uint32_t bits = static_cast<uint32_t>(FHash_bitSize);
  const uint32_t passes = static_cast<uint32_t>(FHash_Tag);
  // Packs the low two bits of the digest size, the pass count and the version 1; the next byte
  // holds the rest of the size. For "haval256.5" this gives 0x29 and 0x40, for "haval128.3" 0x19
  // and 0x20.
  HashBuffer[118] = static_cast<uint8_t>(((bits & 3) << 6) | (passes << 3) | 1);
  HashBuffer[119] = static_cast<uint8_t>(bits >> 2);
  uint64_t length_field = Flen * 8;
  if (Fbuggy) {
    // Adds this message to the running total before using it: messages of 10 and then 5 bytes get
    // length fields of 80 and 120 bits.
    FLen_Offset += Flen * 8;
    length_field = FLen_Offset;
  }
  blocks::store_le64(HashBuffer + 120, length_field);
  compress_proc(CurrentHash, HashBuffer, 1);

  // Fold the eight words down to the digest size.
  uint32_t* s = CurrentHash;
  const auto rotr = [](uint32_t x, int n) { return std::rotr(x, n); };
  switch (bits) {
    // Each result word gathers one byte from each of s[4] to s[7], and the rotation puts them in
    // order. For s[0], the low byte of s[7] ends up on top and the byte from s[4] at the bottom.
    case 128:
      s[0] += rotr((s[7] & 0x000000FF) | (s[6] & 0xFF000000) | (s[5] & 0x00FF0000) | (s[4] & 0x0000FF00), 8);
      s[1] += rotr((s[7] & 0x0000FF00) | (s[6] & 0x000000FF) | (s[5] & 0xFF000000) | (s[4] & 0x00FF0000), 16);
      s[2] += rotr((s[7] & 0x00FF0000) | (s[6] & 0x0000FF00) | (s[5] & 0x000000FF) | (s[4] & 0xFF000000), 24);
      s[3] += (s[7] & 0xFF000000) | (s[6] & 0x00FF0000) | (s[5] & 0x0000FF00) | (s[4] & 0x000000FF);
      break;
    // s[5] to s[7] are each cut into five fields of 6 or 7 bits. Every sum takes one field from
    // each word, and the rotation or shift brings them down to bit 0.
    case 160:
      s[0] += rotr((s[7] & 0x3F) | (s[6] & 0xFE000000) | (s[5] & 0x1F80000), 19);
      s[1] += rotr((s[7] & 0xFC0) | (s[6] & 0x3F) | (s[5] & 0xFE000000), 25);
      s[2] += (s[7] & 0x7F000) | (s[6] & 0xFC0) | (s[5] & 0x3F);
      s[3] += ((s[7] & 0x1F80000) | (s[6] & 0x7F000) | (s[5] & 0xFC0)) >> 6;
      s[4] += ((s[7] & 0xFE000000) | (s[6] & 0x1F80000) | (s[5] & 0x7F000)) >> 12;
      break;
    // Same idea with s[6] and s[7] cut into six fields of 5 or 6 bits. The rotation in s[0] joins
    // the top field of s[6] to the bottom field of s[7], which a plain shift could not do.
    case 192:
      s[0] += rotr((s[7] & 0x1F) | (s[6] & 0xFC000000), 26);
      s[1] += (s[7] & 0x3E0) | (s[6] & 0x1F);
      s[2] += ((s[7] & 0xFC00) | (s[6] & 0x3E0)) >> 5;
      s[3] += ((s[7] & 0x1F0000) | (s[6] & 0xFC00)) >> 10;
      s[4] += ((s[7] & 0x3E00000) | (s[6] & 0x1F0000)) >> 16;
      s[5] += ((s[7] & 0xFC000000) | (s[6] & 0x3E00000)) >> 21;
      break;
    // Only s[7] is left over, so its 32 bits are spread over seven words in pieces of 5, 5, 4, 5,
    // 4, 5 and 4 bits.
    case 224:
      s[0] += (s[7] >> 27) & 0x1F;
      s[1] += (s[7] >> 22) & 0x1F;
      s[2] += (s[7] >> 18) & 0x0F;
      s[3] += (s[7] >> 13) & 0x1F;
      s[4] += (s[7] >> 9) & 0x0F;
      s[5] += (s[7] >> 4) & 0x1F;
      s[6] += s[7] & 0x0F;
      break;
    default:
      break;
  }
  std::memcpy(Digest, CurrentHash, bits / 8);
  Flen = 0;
  // Returning before Burn leaves CurrentHash as it is, so the next message chains on from this
  // result instead of the starting words. Flen is already zero, which matches the emptied buffer.
  if (Fbuggy) {
    // The compatibility variant stays initialised and goes on from here.
    std::memset(HashBuffer, 0, sizeof HashBuffer);
    return;
  }
  Burn();
}

void THaval::Burn() {
  if (FState != EHashState::hashstate_initialized) return;
  Flen = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
  std::fill(std::begin(CurrentHash), std::end(CurrentHash), 0u);
  FState = EHashState::hashstate_burned;
}

std::vector<uint8_t> THaval::getoid() const {
  // Inverts the numbering in hash_support: 3 passes and 128 bits give 15 + 4 - 18 = 1, 5 passes
  // and 256 bits give 25 + 8 - 18 = 15.
  return haval_oid(static_cast<uint8_t>(FHash_Tag * 5 + FHash_bitSize / 32 - 18));
}

// ---- SHA-1 of files and texts ----

std::vector<uint8_t> sha1_file_digest(const std::string& path) {
  auto sha1 = TSha1::Create();
  sha1->Init();
  {
    // The inner block closes the file as soon as its bytes are read, before the digest is
    // finished, so writers are not kept out longer than needed.
    std::unique_ptr<TStream> file = open_file_to_hash(path);
    sha1->Update(*file);
  }
  std::vector<uint8_t> digest;
  sha1->finalize(digest);
  return digest;
}

std::string sha1_file_hex(const std::string& path) { return bytes_to_hex(sha1_file_digest(path), false); }

std::string sha1_stream_hex(TStream& stream) {
  auto sha1 = TSha1::Create();
  sha1->Init();
  sha1->Update(stream);
  std::vector<uint8_t> digest;
  sha1->finalize(digest);
  return bytes_to_hex(digest, false);
}

std::string sha1_string_hex(std::string_view text) { return TSha1::Create()->hash_AsHex(text, false); }

}  // namespace zuv
