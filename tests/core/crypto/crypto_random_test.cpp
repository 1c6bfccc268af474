#include "core/crypto/crypto_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace zuv {
namespace {

struct TKind {
  const char* name;
  std::function<std::unique_ptr<TWELL_Rng>()> make;
};

const TKind kKinds[] = {
    {"WELL512a", [] { return std::make_unique<TWELL512_Rng>(); }},
    {"WELL1024a", [] { return std::make_unique<TWELL1024_Rng>(); }},
    {"WELL19937a", [] { return std::make_unique<TWELL19337_Rng>(); }},
    {"WELL44497a", [] { return std::make_unique<TWELL44497_Rng>(); }},
};

const std::vector<uint8_t> kSeed = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE, 0x11, 0x22, 0x33};

// Two generators of one kind in the same state.
std::pair<std::unique_ptr<TWELL_Rng>, std::unique_ptr<TWELL_Rng>> twins(const TKind& kind) {
  auto a = kind.make();
  auto b = kind.make();
  for (TWELL_Rng* g : {a.get(), b.get()}) {
    g->burn();
    g->seed(std::span<const uint8_t>(kSeed));
  }
  return {std::move(a), std::move(b)};
}

TEST(WellRng, DrawsMakeTheWiderValues) {
  for (const TKind& kind : kKinds) {
    auto [g, draws] = twins(kind);
    const uint64_t first = draws->get_cardinal();
    const uint64_t second = draws->get_cardinal();
    EXPECT_EQ(g->get_uint64(), (second << 32) | first) << kind.name;

    // Six bytes take four draws: one dropped, one for bytes 0-3, the low two
    // bytes of one for bytes 4-5, one dropped.
    uint8_t buffer[6];
    g->get_buffer(buffer, sizeof buffer, true);
    draws->eat(1);
    const uint32_t w1 = draws->get_cardinal();
    const uint32_t w2 = draws->get_cardinal();
    draws->eat(1);
    const uint8_t expected[6] = {uint8_t(w1), uint8_t(w1 >> 8), uint8_t(w1 >> 16), uint8_t(w1 >> 24), uint8_t(w2),
                                 uint8_t(w2 >> 8)};
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), std::vector<uint8_t>(expected, expected + 6)) << kind.name;
    EXPECT_EQ(g->get_cardinal(), draws->get_cardinal()) << kind.name;

    // xor_buffer takes the same draws and XORs them in.
    uint8_t mixed[6] = {1, 2, 3, 4, 5, 6};
    g->xor_buffer(mixed, sizeof mixed);
    draws->eat(1);
    const uint32_t x1 = draws->get_cardinal();
    const uint32_t x2 = draws->get_cardinal();
    draws->eat(1);
    EXPECT_EQ(mixed[0], 1 ^ uint8_t(x1)) << kind.name;
    EXPECT_EQ(mixed[5], 6 ^ uint8_t(x2 >> 8)) << kind.name;

    // A zero maximum gives 0 without a draw.
    EXPECT_EQ(g->get_range(uint64_t{0}), 0u);
    EXPECT_EQ(g->get_range(uint8_t{0}), 0u);
    EXPECT_EQ(g->get_cardinal(), draws->get_cardinal()) << kind.name;
    EXPECT_EQ(g->get_range(uint32_t{1000}), draws->get_cardinal() % 1000) << kind.name;
    EXPECT_EQ(g->get_double(), draws->get_cardinal() / 4294967296.0) << kind.name;
  }
}

TEST(WellRng, ValueRules) {
  for (const TKind& kind : kKinds) {
    auto g = kind.make();
    std::vector<uint8_t> buffer(4096);
    g->get_buffer(buffer.data(), buffer.size(), false);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 0) << kind.name;
    for (int i = 0; i < 1000; ++i) {
      const char c = g->get_ansichar();
      ASSERT_GE(c, 1);
      ASSERT_LE(c, 127);
      const char16_t w = g->get_widechar();
      ASSERT_NE(w, 0);
    }
    const char32_t u = g->get_ucs4char();
    EXPECT_GT(u, 0u);
    EXPECT_LE(u, 0x10FFFFu);
  }
}

TEST(WellRng, GeneratorsMadeInTurnDiffer) {
  for (const TKind& kind : kKinds) {
    auto a = kind.make();
    auto b = kind.make();
    std::vector<uint32_t> da, db;
    for (int i = 0; i < 8; ++i) {
      da.push_back(a->get_cardinal());
      db.push_back(b->get_cardinal());
    }
    EXPECT_NE(da, db) << kind.name;
  }
}

TEST(WellRng, SeedNeedsBytesAndTextGoesThroughWindows1252) {
  for (const TKind& kind : kKinds) {
    auto [a, b] = twins(kind);
    EXPECT_THROW(a->seed(nullptr, 0), EZuvException) << kind.name;
    a->seed(std::string_view("\xC3\xA9\xE2\x82\xAC"));  // "é€"
    const std::vector<uint8_t> cp1252 = {0xE9, 0x80};
    b->seed(std::span<const uint8_t>(cp1252));
    EXPECT_EQ(a->get_uint64(), b->get_uint64()) << kind.name;
  }
}

// The large generators against plain modular indexing: the step functions
// that avoid index wrapping must make the same words through every case.
template <uint32_t R, uint32_t M1, uint32_t M2, uint32_t M3, class Step>
std::vector<uint32_t> modular_reference(std::vector<uint32_t> S, size_t count, Step step) {
  std::vector<uint32_t> out;
  uint32_t i = 0;
  for (size_t n = 0; n < count; ++n) {
    const uint32_t& V0 = S[i];
    const uint32_t& VM1 = S[(i + M1) % R];
    const uint32_t& VM2 = S[(i + M2) % R];
    const uint32_t& VM3 = S[(i + M3) % R];
    const uint32_t VRm1 = S[(i + R - 1) % R];
    const uint32_t VRm2 = S[(i + R - 2) % R];
    uint32_t new_v1, new_v0;
    step(V0, VM1, VM2, VM3, VRm1, VRm2, new_v1, new_v0);
    S[i] = new_v1;
    S[(i + R - 1) % R] = new_v0;
    i = (i + R - 1) % R;
    out.push_back(S[i]);
  }
  return out;
}

std::vector<uint32_t> seeded_state(size_t words) {
  std::vector<uint32_t> S(words, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(S.data());
  for (size_t i = 0; i < std::max(kSeed.size(), words); ++i) bytes[i % words] ^= kSeed[i % kSeed.size()];
  return S;
}

std::vector<uint32_t> draws_of(TWELL_Rng& g, size_t count) {
  g.burn();
  g.seed(std::span<const uint8_t>(kSeed));
  std::vector<uint32_t> out;
  for (size_t n = 0; n < count; ++n) out.push_back(g.get_cardinal());
  return out;
}

TEST(WellRng, CaseStepsMatchModularIndexing) {
  const auto mat0pos = [](unsigned t, uint32_t v) { return v ^ (v >> t); };
  const auto mat0neg = [](unsigned t, uint32_t v) { return v ^ (v << t); };

  TWELL19337_Rng g19937;
  const auto ours19937 = draws_of(g19937, 3 * 624 + 5);
  const auto ref19937 = modular_reference<624, 70, 179, 449>(
      seeded_state(624), ours19937.size(),
      [&](uint32_t V0, uint32_t VM1, uint32_t VM2, uint32_t VM3, uint32_t VRm1, uint32_t VRm2, uint32_t& n1,
          uint32_t& n0) {
        const uint32_t z0 = (VRm1 & 0x80000000u) | (VRm2 & 0x7fffffffu);
        const uint32_t z1 = mat0neg(25, V0) ^ mat0pos(27, VM1);
        const uint32_t z2 = (VM2 >> 9) ^ mat0pos(1, VM3);
        n1 = z1 ^ z2;
        n0 = z0 ^ mat0neg(9, z1) ^ mat0neg(21, z2) ^ mat0pos(21, n1);
      });
  EXPECT_EQ(ours19937, ref19937);

  TWELL44497_Rng g44497;
  const auto ours44497 = draws_of(g44497, 3 * 1391 + 5);
  const auto ref44497 = modular_reference<1391, 23, 481, 229>(
      seeded_state(1391), ours44497.size(),
      [&](uint32_t V0, uint32_t VM1, uint32_t VM2, uint32_t VM3, uint32_t VRm1, uint32_t VRm2, uint32_t& n1,
          uint32_t& n0) {
        const uint32_t z0 = (VRm1 & 0xffff8000u) | (VRm2 & 0x00007fffu);
        const uint32_t z1 = mat0neg(24, V0) ^ mat0pos(30, VM1);
        const uint32_t z2 = mat0neg(10, VM2) ^ (VM3 << 26);
        n1 = z1 ^ z2;
        const uint32_t rotated = ((z2 << 9) ^ (z2 >> 23)) & 0xfbffffffu;
        const uint32_t mat5 = (z2 & 0x00020000u) ? rotated ^ 0xb729fcecu : rotated;
        n0 = z0 ^ mat0pos(20, z1) ^ mat5 ^ n1;
      });
  EXPECT_EQ(ours44497, ref44497);
}

TEST(WellRng, TemperingChangesTheOutputWord) {
  struct Case {
    std::function<std::unique_ptr<TWELL19337_Rng>()> make;
    uint32_t b, c;
  };
  const Case cases[] = {
      {[] { return std::make_unique<TWELL19337_Rng>(); }, 0xe46e1700u, 0x9b868000u},
      {[] { return std::make_unique<TWELL44497_Rng>(); }, 0x93dd1400u, 0xfa118000u},
  };
  for (const Case& c : cases) {
    auto plain = c.make();
    auto tempered = c.make();
    tempered->set_Tempering(true);
    EXPECT_FALSE(plain->Tempering());
    const auto words = draws_of(*plain, 50);
    const auto tempered_words = draws_of(*tempered, 50);
    for (size_t i = 0; i < words.size(); ++i) {
      uint32_t y = words[i] ^ ((words[i] << 7) & c.b);
      y ^= (y << 15) & c.c;
      EXPECT_EQ(tempered_words[i], y);
    }
    EXPECT_NE(words, tempered_words);
  }
}

TEST(SecureRng, ReadsTheSystemSource) {
  TSecure_Rng g;
  std::vector<uint8_t> buffer(4096);
  g.get_buffer(buffer.data(), buffer.size(), false);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 0);
  std::vector<uint8_t> mixed(buffer);
  g.xor_buffer(mixed.data(), mixed.size());
  EXPECT_NE(mixed, buffer);
  EXPECT_NE(g.get_uint64(), g.get_uint64());
  for (int i = 0; i < 200; ++i) {
    const char c = g.get_ansichar();
    ASSERT_GE(c, 1);
    ASSERT_LE(c, 127);
    ASSERT_LT(g.get_double(), 1.0);
  }
  // The WELL state it derives from plays no part in what it gives.
  TSecure_Rng a, b;
  a.burn();
  b.burn();
  EXPECT_NE(a.get_uint64(), b.get_uint64());
}

}  // namespace
}  // namespace zuv
