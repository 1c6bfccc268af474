// Feeds arbitrary bytes to the RECH loader, into records that use every
// stored kind C++ records have. Raising the format's exceptions is fine;
// anything else (a crash, a sanitizer report, another exception, a huge
// allocation) is a finding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/utils_rtti_storage.h"

namespace rech_fuzz {

enum class EKind : uint8_t { k0, k1, k2 };
ZUV_DESCRIBE_ENUM(EKind, "fuzz.rech", k0, k1, k2)

struct TBlob {
  uint8_t bytes[5];
};
ZUV_DESCRIBE_OPAQUE(TBlob, "fuzz.rech")

struct TPoint {
  int32_t x = 0;
  bool on = false;
  void* hint = nullptr;
};
ZUV_DESCRIBE_RECORD(TPoint, "fuzz.rech", x, on, hint)

struct TItem {
  int32_t id = 0;
  std::string name;
  std::vector<std::string> tags;
};
ZUV_DESCRIBE_RECORD(TItem, "fuzz.rech", id, name, tags)

struct TNode {
  std::string label;
  std::vector<TNode> children;
};
ZUV_DESCRIBE_RECORD(TNode, "fuzz.rech", label, children)

struct TMessage {
  std::string hdr;
  int64_t serial = 0;
  bool flag = false;
  double ratio = 0;
  long double wide = 0;
  char16_t letter = 0;
  EKind kind = EKind::k0;
  zuv::TEnumSet<EKind> kinds;
  TBlob blob{};
  TItem item;
  TPoint point;
  std::vector<TItem> items;
  std::vector<TPoint> points;
  std::vector<bool*> pointers;
  std::array<int16_t, 3> triple{};
  std::array<bool, 2> bits{};
  std::array<std::string, 2> pair;
  std::array<TItem, 2> two_items;
  TNode tree;
};
ZUV_DESCRIBE_RECORD(TMessage, "fuzz.rech", hdr, serial, flag, ratio, wide, letter, kind, kinds, blob, item, point,
                    items, points, pointers, triple, bits, pair, two_items, tree)

template <class T>
void load(const uint8_t* data, size_t size, zuv::TRTTISaveOptions options) {
  zuv::TMemoryStream s(std::string_view(reinterpret_cast<const char*>(data), size));
  T value{};
  try {
    zuv::rtti_load_record(value, s, options);
  } catch (const zuv::EZuvException&) {
  }
}

}  // namespace rech_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rech_fuzz;
  if (size < 1) return 0;
  // The first byte chooses the target and strict mode; the rest is the data.
  const uint8_t choice = data[0];
  const zuv::TRTTISaveOptions options =
      (choice & 1) ? zuv::TRTTISaveOptions{zuv::ERTTISaveOption::rso_strict_mode} : zuv::TRTTISaveOptions{};
  switch ((choice >> 1) % 4) {
    case 0: load<TMessage>(data + 1, size - 1, options); break;
    case 1: load<std::vector<TItem>>(data + 1, size - 1, options); break;
    case 2: load<std::vector<TPoint>>(data + 1, size - 1, options); break;
    default: load<TNode>(data + 1, size - 1, options); break;
  }
  return 0;
}
