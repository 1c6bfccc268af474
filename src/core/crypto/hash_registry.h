// The registry of digest classes: the RSA code finds its digest by name when
// it signs and by object identifier when it reads a DigestInfo.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/crypto/hash.h"

namespace zuv {

// Digest classes without duplicates, in registration order. Lookups visit
// the classes in that order and a class's variants in theirs; the first
// match wins.
class THashList {
public:
  // False when the class is listed already.
  bool registerHash(const THashClass& aClass);
  // False when the class is not listed.
  bool unregisterHash(const THashClass& aClass);
  // By variant name, lower-cased first.
  bool find(std::string_view name, const THashClass*& aClass) const;
  // By object identifier content; false for an empty one.
  bool find(std::span<const uint8_t> OID, const THashClass*& aClass) const;
  // The same, and a new digest of that variant (empty when none matched).
  bool find(std::string_view name, std::shared_ptr<IHash>& aHash) const;
  bool find(std::span<const uint8_t> OID, std::shared_ptr<IHash>& aHash) const;

private:
  std::vector<const THashClass*> Flist;
};

// The process-wide registry, filled on first use with TCRC32, TMD5, TSha1,
// Tsha2, TSha512, TRipeMD and THaval; read-only afterwards.
const THashList& hash_list();

bool hash_by_name(std::string_view name, std::shared_ptr<IHash>& aHash);
bool hash_by_oid(std::span<const uint8_t> OID, std::shared_ptr<IHash>& aHash);

}  // namespace zuv
