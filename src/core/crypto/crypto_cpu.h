// Processor features that choose the block routines of the digests and CRCs,
// read from the library's processor record.
#pragma once

namespace zuv {

struct TCryptoCpuFeatures {
  bool ssse3 = false;
  bool sse42 = false;
  bool sse4a = false;
  bool avx = false;

  // SSSE3 (or SSE4a) present without SSE4.2: the shuffles are slow there.
  bool slow_ssse3() const { return (ssse3 || sse4a) && !sse42; }
};

// Filled on first use, read-only afterwards.
const TCryptoCpuFeatures& crypto_cpu_features();

}  // namespace zuv
