// The digest algorithms behind IHash: MD5, SHA-1, SHA-224/256, SHA-384/512
// and SHA-512/224, SHA-512/256, RIPEMD-128/160, HAVAL (3 to 5 passes, 128 to
// 256 bits, and a compatibility variant) and a 32-bit CRC digest.
//
// Each class makes its objects with Create (by name: empty = first variant,
// an integer text = first variant of that bit size, else the exact name) or
// Create_OID, and offers its variants in hash_support. Class() describes the
// class for registries.
#pragma once

#include "core/crypto/block_routines.h"
#include "core/crypto/crc.h"
#include "core/crypto/hash.h"

namespace zuv {

// The factories every algorithm class offers (Create, Create_OID, Class under
// `Derived::class_name`) and its variant list for GetHashList, for `Derived`
// built on `Base`. `Derived` declares its own `hash_support()`.
template <class Derived, class Base>
class THashAlgorithm : public Base {
public:
  static std::shared_ptr<Derived> Create(std::string_view name = {}) {
    return THash::template make_by_name<Derived>(name);
  }
  static std::shared_ptr<Derived> Create_OID(std::span<const uint8_t> OID) {
    return THash::template make_by_oid<Derived>(OID);
  }
  static const THashClass& Class() { return THash::template class_of<Derived>(Derived::class_name); }

protected:
  THashAlgorithm() = default;
  const std::vector<THashDescription>& class_hash_support() const override { return Derived::hash_support(); }
};

// Framing of the digests with 64-byte blocks and 32-bit chaining words.
class TMd4Family_Hash : public THash {
public:
  ~TMd4Family_Hash() override { TMd4Family_Hash::Burn(); }

  using THash::Update;
  void Update(const void* Buffer, int64_t len) override;
  // Final block with a big-endian length; the chaining words big-endian.
  void Finish(void* Digest) override;
  void Burn() override;

protected:
  TMd4Family_Hash() = default;
  // Pads the final block(s) with the length in the given byte order.
  void pad_final_blocks(bool big_endian);
  // Starts a digest from the given chaining words with the given routine.
  void start(std::initializer_list<uint32_t> words, TCompressProc compress);

  uint64_t FLen = 0;              // bytes added since Init
  uint32_t CurrentHash[8] = {};
  uint8_t HashBuffer[64] = {};
  TCompressProc compress_proc = nullptr;
};

class TMD5 : public THashAlgorithm<TMD5, TMd4Family_Hash> {
public:
  static constexpr std::string_view class_name = "TMD5";
  static const std::vector<THashDescription>& hash_support();
  // 128 bits, no name, no variant lookup.
  static std::shared_ptr<TMD5> FastCreate();

  void Init() override;
  // Final block with a little-endian length; the chaining words in memory order.
  void Finish(void* Digest) override;
  std::vector<uint8_t> getoid() const override;

protected:
  TMD5() = default;
};

class TRipeMD : public THashAlgorithm<TRipeMD, TMD5> {
public:
  static constexpr std::string_view class_name = "TRipeMD";
  static const std::vector<THashDescription>& hash_support();

  void Init() override;
  std::vector<uint8_t> getoid() const override;

protected:
  TRipeMD() = default;
};

class TSha1 : public THashAlgorithm<TSha1, TMd4Family_Hash> {
public:
  static constexpr std::string_view class_name = "TSha1";
  static const std::vector<THashDescription>& hash_support();

  void Init() override;
  std::vector<uint8_t> getoid() const override;

protected:
  TSha1() = default;
};

// SHA-256 and SHA-224.
class Tsha2 : public THashAlgorithm<Tsha2, TMd4Family_Hash> {
public:
  static constexpr std::string_view class_name = "Tsha2";
  static const std::vector<THashDescription>& hash_support();

  void Init() override;
  std::vector<uint8_t> getoid() const override;

protected:
  Tsha2() = default;
};

// Framing of the digests with 128-byte blocks and 64-bit chaining words.
class T64BitsFamily_Hash : public THash {
public:
  ~T64BitsFamily_Hash() override { T64BitsFamily_Hash::Burn(); }

  using THash::Update;
  void Update(const void* Buffer, int64_t len) override;
  void Finish(void* Digest) override;
  void Burn() override;

protected:
  T64BitsFamily_Hash() = default;

  uint64_t FTotalHi = 0;          // 128-bit count of bytes added since Init
  uint64_t FTotalLo = 0;
  uint64_t CurrentHash[8] = {};
  uint8_t HashBuffer[128] = {};
  TCompressProc64 compress_proc = nullptr;
};

// SHA-512, SHA-384, SHA-512/224 and SHA-512/256.
class TSha512 : public THashAlgorithm<TSha512, T64BitsFamily_Hash> {
public:
  static constexpr std::string_view class_name = "TSha512";
  static const std::vector<THashDescription>& hash_support();

  void Init() override;
  std::vector<uint8_t> getoid() const override;

protected:
  TSha512() = default;
};

// The MSB-first CRC-32 (IEEE polynomial) of the bytes as a digest: no
// inversion, the register written as four little-endian bytes.
class TCRC32 : public THashAlgorithm<TCRC32, THash> {
public:
  static constexpr std::string_view class_name = "TCRC32";
  static const std::vector<THashDescription>& hash_support();
  // 32 bits, no name, the register starting at `StartValue`.
  static std::shared_ptr<TCRC32> FastCreate(uint32_t StartValue);

  ~TCRC32() override { TCRC32::Burn(); }

  void Init() override;
  using THash::Update;
  // Starts a digest first when none is running.
  void Update(const void* Buffer, int64_t len) override;
  void Finish(void* Digest) override;
  void Burn() override;
  std::vector<uint8_t> getoid() const override;

protected:
  TCRC32() = default;

  TFastCrc FastCRC;
  uint32_t FStartValue = 0;
  uint32_t FValue = 0;
  bool Fle = false;  // reflected form; nothing sets it
};

// HAVAL, version 1: 3, 4 or 5 passes (the Tag) and 128 to 256 bits.
class THaval : public THashAlgorithm<THaval, THash> {
public:
  static constexpr std::string_view class_name = "THaval";
  static const std::vector<THashDescription>& hash_support();
  // The compatibility variant of "haval256.5": marker $80, a length field
  // that counts every message it has finished, and no burn after Finish.
  static std::shared_ptr<THaval> create_buggy();

  ~THaval() override { THaval::Burn(); }

  void Init() override;
  using THash::Update;
  void Update(const void* Buffer, int64_t len) override;
  void Finish(void* Digest) override;
  void Burn() override;
  std::vector<uint8_t> getoid() const override;

protected:
  THaval() = default;

  uint64_t Flen = 0;
  uint32_t CurrentHash[8] = {};
  uint8_t HashBuffer[128] = {};
  bool Fbuggy = false;
  uint64_t FLen_Offset = 0;  // bit total over every finished message (compatibility variant)
  TCompressProc compress_proc = nullptr;
};

// SHA-1 of a whole file (20 bytes) / as 40 lower-case hex digits. An open or
// read failure raises (EOSError, EReadError).
std::vector<uint8_t> sha1_file_digest(const std::string& path);
std::string sha1_file_hex(const std::string& path);
// SHA-1 of a stream from its position to its end, as 40 lower-case hex digits.
std::string sha1_stream_hex(TStream& stream);
// SHA-1 of the UTF-8 bytes of a text as 40 lower-case hex digits.
std::string sha1_string_hex(std::string_view text);

// The portable compression procedures (64-byte blocks for RIPEMD, 128-byte
// blocks for HAVAL), little-endian message words.
void rmd128_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void rmd160_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void haval3_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void haval4_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);
void haval5_compress(uint32_t* CurrentHash, const void* HashBuffer, int32_t nBuffers);

}  // namespace zuv
