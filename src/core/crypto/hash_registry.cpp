/*
 * Keeps digest classes as bare pointers and answers lookups by walking them in order through the
 * variants each one reports. The overloads that hand out a digest first find the class, then ask
 * it to create the variant by the same name or identifier. The shared list is built on first use,
 * and the free functions at the end only forward to it.
 */
#include "core/crypto/hash_registry.h"

#include <algorithm>
#include <string>

#include "core/crypto/hash_algorithms.h"

namespace zuv {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

bool THashList::registerHash(const THashClass& aClass) {
  // Identity is the address, so the class object must outlive its entry in the list.
  if (std::find(Flist.begin(), Flist.end(), &aClass) != Flist.end()) return false;
  Flist.push_back(&aClass);
  return true;
}

bool THashList::unregisterHash(const THashClass& aClass) {
  const auto it = std::find(Flist.begin(), Flist.end(), &aClass);
  if (it == Flist.end()) return false;
  Flist.erase(it);
  return true;
}

bool THashList::find(std::string_view name, const THashClass*& aClass) const {
  const std::string wanted = lower_ascii(name);
  for (const THashClass* c : Flist) {
    for (const THashDescription& d : c->hash_support()) {
      // Only the wanted name is folded: a variant described with a capital letter would never
      // match.
      if (d.name == wanted) {
        aClass = c;
        return true;
      }
    }
  }
  aClass = nullptr;
  return false;
}

bool THashList::find(std::span<const uint8_t> OID, const THashClass*& aClass) const {
  aClass = nullptr;
  if (OID.empty()) return false;
  for (const THashClass* c : Flist) {
    for (const THashDescription& d : c->hash_support()) {
      // Both ranges are bounded, so an identifier that is merely a prefix of another doesn't
      // match.
      if (std::equal(d.OID.begin(), d.OID.end(), OID.begin(), OID.end())) {
        aClass = c;
        return true;
      }
    }
  }
  return false;
}

bool THashList::find(std::string_view name, std::shared_ptr<IHash>& aHash) const {
  aHash.reset();
  const THashClass* c = nullptr;
  if (!find(name, c)) return false;
  aHash = c->Create(lower_ascii(name));
  return true;
}

bool THashList::find(std::span<const uint8_t> OID, std::shared_ptr<IHash>& aHash) const {
  aHash.reset();
  const THashClass* c = nullptr;
  if (!find(OID, c)) return false;
  aHash = c->Create_OID(OID);
  return true;
}

const THashList& hash_list() {
  // The language runs this initialiser once, even when several threads make the first call
  // together.
  static const THashList list = [] {
    THashList l;
    for (const THashClass* c : {&TCRC32::Class(), &TMD5::Class(), &TSha1::Class(), &Tsha2::Class(),
                                &TSha512::Class(), &TRipeMD::Class(), &THaval::Class()}) {
      l.registerHash(*c);
    }
    return l;
  }();
  return list;
}

bool hash_by_name(std::string_view name, std::shared_ptr<IHash>& aHash) { return hash_list().find(name, aHash); }

bool hash_by_oid(std::span<const uint8_t> OID, std::shared_ptr<IHash>& aHash) { return hash_list().find(OID, aHash); }

}  // namespace zuv
