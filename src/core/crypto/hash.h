// The message digest interface and the base class of every digest.
//
// A digest object is made by name, by bit size or by ASN.1 object identifier
// from its algorithm class (hash_algorithms.h), fed with Update, and
// finished with finalize/Finish, which burns it; it can then start again.
// The one-shot operations (hash, hash_AsHex, hash_AsB64, hash_file) start a
// new digest themselves and discard one in progress.
//
// Text and byte strings are both std::string_view here: a text is hashed over
// its UTF-8 bytes, which is what a std::string holds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"
#include "core/files/stream.h"

namespace zuv {

enum class EHashState : uint8_t {
  hashstate_burned = 0,
  hashstate_initialized = 1,
};

// One variant offered by an algorithm class.
struct THashDescription {
  std::string name;           // "sha256"
  std::vector<uint8_t> OID;   // content octets of the DER object identifier
  int32_t BitLength = 0;      // digest length in bits
  int32_t Tag = 0;            // variant parameter (HAVAL: its pass count)
};

class EHashException : public EZuvException {
public:
  using EZuvException::EZuvException;
};

class IHash {
public:
  virtual ~IHash() = default;

  virtual EHashState get_state() const = 0;
  virtual std::string get_hash_name() const = 0;
  virtual int32_t get_hash_bitsize() const = 0;
  // The variants of the object's class.
  virtual std::vector<THashDescription> GetHashList() const = 0;

  virtual void Init() = 0;
  virtual void Update(const void* Buffer, int64_t len) = 0;
  // The bytes of S (a text: its UTF-8 bytes, no terminator).
  virtual void Update(std::string_view S) = 0;
  virtual void Update(const std::vector<uint8_t>& src) = 0;
  // The stream's bytes from its position to its end.
  virtual void Update(TStream& S) = 0;
  // At most `len` (0 or more) bytes from the stream's position.
  virtual void Update(TStream& S, int64_t len) = 0;

  // Finishes into a new array; returns the digest length in bytes.
  virtual int32_t finalize(std::vector<uint8_t>& digest) = 0;
  // Finishes and copies at most `maxlen` bytes; returns the full length.
  virtual int32_t finalize(void* digest, int32_t maxlen) = 0;
  virtual void Burn() = 0;

  // One-shot digests; with DER the PKCS #1 DigestInfo around the digest.
  virtual std::vector<uint8_t> hash(std::string_view S, bool DER) = 0;
  virtual std::vector<uint8_t> hash(const std::vector<uint8_t>& src, bool DER) = 0;
  virtual std::vector<uint8_t> hash(const void* Buffer, int64_t len, bool DER) = 0;

  // The digest of a file, sampled above 1 MiB (three 32 KiB pieces at the
  // start, the middle and the end). False, with `Digest` empty, when the file
  // cannot be read whole as planned.
  virtual bool hash_file(const std::string& src, std::vector<uint8_t>& Digest) = 0;

  virtual std::string hash_AsHex(std::string_view src, bool upcase) = 0;
  virtual std::string hash_AsHex(const std::vector<uint8_t>& src, bool upcase) = 0;
  virtual std::string hash_AsB64(std::string_view src, bool safe_charset) = 0;
  virtual std::string hash_AsB64(const std::vector<uint8_t>& src, bool safe_charset) = 0;
  // The same texts as 8-bit strings.
  virtual std::string hash_AsHex_rbs(const std::vector<uint8_t>& src, bool upcase) = 0;
  virtual std::string hash_AsHex_rbs(std::string_view src, bool upcase) = 0;
  virtual std::string hash_AsB64_rbs(const std::vector<uint8_t>& src, bool safe_charset) = 0;
};

class THash;

// An algorithm class as a value, for registries that make digests of any
// class by name or object identifier.
struct THashClass {
  std::string_view class_name;
  const std::vector<THashDescription>& (*hash_support)();
  std::shared_ptr<THash> (*Create)(std::string_view name);
  std::shared_ptr<THash> (*Create_OID)(std::span<const uint8_t> OID);
};

// The base of every digest: implements IHash on top of the algorithm's
// primitives (Init, Update of a buffer, Finish, Burn, getoid).
class THash : public IHash {
public:
  ~THash() override = default;

  EHashState get_state() const override { return FState; }
  std::string get_hash_name() const override { return FHash_name; }
  int32_t get_hash_bitsize() const override { return FHash_bitSize; }
  std::vector<THashDescription> GetHashList() const override;
  void set_description(const THashDescription& description);

  // The primitives of the algorithm.
  void Init() override = 0;
  void Update(const void* Buffer, int64_t len) override = 0;
  // Writes bit size / 8 bytes to `Digest` and burns.
  virtual void Finish(void* Digest) = 0;
  void Burn() override = 0;
  // Object identifier of the current variant.
  virtual std::vector<uint8_t> getoid() const = 0;

  void Update(std::string_view S) override;
  void Update(const std::vector<uint8_t>& src) override;
  void Update(TStream& S) override;
  void Update(TStream& S, int64_t len) override;

  int32_t finalize(std::vector<uint8_t>& digest) override;
  int32_t finalize(void* digest, int32_t maxlen) override;

  std::vector<uint8_t> hash(std::string_view S, bool DER) override;
  std::vector<uint8_t> hash(const std::vector<uint8_t>& src, bool DER) override;
  std::vector<uint8_t> hash(const void* Buffer, int64_t len, bool DER) override;
  // The digest of the stream from its position to its end.
  std::vector<uint8_t> hash(TStream& S);
  // Into a caller's buffer of bit size / 8 bytes; returns that length (0, with
  // nothing written, below 8 bits).
  int32_t hash(const void* Buffer, int64_t len, void* Digest);

  bool hash_file(const std::string& src, std::vector<uint8_t>& Digest) override;
  // Into a caller's buffer of bit size / 8 bytes.
  bool hash_file(const std::string& src, void* Digest);

  std::string hash_AsHex(std::string_view src, bool upcase) override;
  std::string hash_AsHex(const std::vector<uint8_t>& src, bool upcase) override;
  std::string hash_AsB64(std::string_view src, bool safe_charset) override;
  std::string hash_AsB64(const std::vector<uint8_t>& src, bool safe_charset) override;
  std::string hash_AsHex_rbs(const std::vector<uint8_t>& src, bool upcase) override;
  std::string hash_AsHex_rbs(std::string_view src, bool upcase) override;
  std::string hash_AsB64_rbs(const std::vector<uint8_t>& src, bool safe_charset) override;

  // Finishes the running digest and folds it to 64, 32, 16 or 8 bits. A
  // digest shorter than the result is widened with zero bytes.
  void Finish64(uint64_t& Digest64);
  void Finish32(uint32_t& Digest32);
  void Finish16(uint16_t& Digest16);
  void Finish08(uint8_t& Digest08);

  // Finishes the running digest: Base64 ("+" and "/") / lower-case hex.
  std::string digest_string();
  std::string hex_string();

protected:
  THash() = default;
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;

  // The class's own variant list, for GetHashList.
  virtual const std::vector<THashDescription>& class_hash_support() const = 0;

  // Sets the description chosen by name (empty: the first; an integer text:
  // the first of that bit size; otherwise the exact name) or raises.
  void choose_by_name(const std::vector<THashDescription>& list, std::string_view name);
  // The same by object identifier (empty: the first).
  void choose_by_oid(const std::vector<THashDescription>& list, std::span<const uint8_t> OID);

  // Makes an object of class T and chooses its variant.
  template <class T>
  static std::shared_ptr<T> make_by_name(std::string_view name) {
    std::shared_ptr<T> object = make_bare<T>();
    object->choose_by_name(T::hash_support(), name);
    return object;
  }
  template <class T>
  static std::shared_ptr<T> make_by_oid(std::span<const uint8_t> OID) {
    std::shared_ptr<T> object = make_bare<T>();
    object->choose_by_oid(T::hash_support(), OID);
    return object;
  }
  template <class T>
  static std::shared_ptr<T> make_bare() {
    struct Made : T {};
    return std::make_shared<Made>();
  }
  template <class T>
  static const THashClass& class_of(std::string_view class_name) {
    static const THashClass value{
        class_name, &T::hash_support,
        [](std::string_view name) -> std::shared_ptr<THash> { return make_by_name<T>(name); },
        [](std::span<const uint8_t> OID) -> std::shared_ptr<THash> { return make_by_oid<T>(OID); }};
    return value;
  }

  // The state checks of the block-based digests.
  void check_valid() const;                 // bit size 0 raises
  void check_can_finish() const;            // also: burned raises

  EHashState FState = EHashState::hashstate_burned;
  std::string FHash_name;
  int32_t FHash_bitSize = 0;
  int32_t FHash_Tag = 0;

private:
  template <class W, int N>
  W fold();
};

}  // namespace zuv
