#include "core/crypto/crypto_cpu.h"

#include "core/primitives/cpu_info.h"

namespace zuv {

namespace {

TCryptoCpuFeatures detect() {
  // The processor record already counts AVX only when the system saves the
  // vector registers.
  const TCpuInfo& info = CpuInfo();
  TCryptoCpuFeatures f;
  f.ssse3 = info.has(TSSESupport::ssse3);
  f.sse42 = info.has(TSSESupport::sse42);
  f.sse4a = info.has(TSSESupport::sse4A);
  f.avx = info.has(TSSESupport::avx);
  return f;
}

}  // namespace

const TCryptoCpuFeatures& crypto_cpu_features() {
  static const TCryptoCpuFeatures features = detect();
  return features;
}

}  // namespace zuv
