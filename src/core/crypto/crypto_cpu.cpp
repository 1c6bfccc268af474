#include "core/crypto/crypto_cpu.h"

namespace zuv {

namespace {

TCryptoCpuFeatures detect() {
  __builtin_cpu_init();
  TCryptoCpuFeatures f;
  f.ssse3 = __builtin_cpu_supports("ssse3");
  f.sse42 = __builtin_cpu_supports("sse4.2");
  f.sse4a = __builtin_cpu_supports("sse4a");
  // Also true only when the system saves the vector registers.
  f.avx = __builtin_cpu_supports("avx");
  f.xop = __builtin_cpu_supports("xop");
  return f;
}

}  // namespace

const TCryptoCpuFeatures& crypto_cpu_features() {
  static const TCryptoCpuFeatures features = detect();
  return features;
}

}  // namespace zuv
