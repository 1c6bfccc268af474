// Feeds arbitrary bytes to the binary property-list reader and reads every
// object it loaded. Raising the reader's exceptions is fine; anything else is
// a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/files/macapi_binaryplist.h"

namespace {

// Does not descend into containers: the caller visits the whole object table, so a container that
// refers to itself cannot cause endless recursion. A reader exception ends the visit of this
// object only.
void visit(const zuv::ICFObjectPtr& o) {
  if (!o) return;
  try {
    (void)o->as_string();
    (void)o->count();
    (void)o->payload();
    if (auto i = std::dynamic_pointer_cast<zuv::ICFInt>(o)) (void)i->getvalue();
    if (auto r = std::dynamic_pointer_cast<zuv::ICFReal>(o)) (void)r->getvalue();
    if (auto u = std::dynamic_pointer_cast<zuv::ICFuid>(o)) (void)u->getvalue();
    if (auto a = std::dynamic_pointer_cast<zuv::ICFArray>(o)) {
      // Members may be null, and just their reference number is read.
      for (const auto& m : a->getvalue())
        if (m) (void)m->ref_id();
    }
    if (auto d = std::dynamic_pointer_cast<zuv::ICFDict>(o)) {
      // Looks each key up again through getvalue, so the lookup is exercised as well as the
      // iteration.
      for (const auto& [key, value] : d->getcontent()) (void)d->getvalue(key);
    }
  } catch (const zuv::EZuvException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto plist = zuv::new_binary_plist();
  zuv::TMemoryStream s(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    if (!plist->LoadFromStream(s)) return 0;
  } catch (const zuv::EZuvException&) {
    return 0;
  }
  std::string text;
  // Caught separately, so a failed lookup does not keep the objects below from being visited.
  try {
    plist->GetDictValue("CFBundleVersion", text);
  } catch (const zuv::EZuvException&) {
  }
  for (const auto& o : plist->object_table()) visit(o);
  return 0;
}
