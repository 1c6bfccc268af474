/*
 * Produces random values from two sources behind the TRng interface: WELL recurrences over an
 * array of words, and the system's random source. Each WELL constructor sizes STATE, lets init
 * stir in the time-stamp counter and then points WELLRNG at its step method; the WELL getters all
 * go through draw, which calls that pointer. The two largest generators replace WELLRNG as they
 * run, so it must always match state_i. TSecure_Rng inherits that machinery but overrides the
 * getters to ask the system instead.
 */
#include "core/crypto/crypto_random.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/primitives/cpu_info.h"
#include "core/text/utils_guid.h"

namespace zuv {

namespace {

// The words that init mixes into the state with the time-stamp counter: one
// per state word of the largest generator, fixed and arbitrary.
constexpr size_t kMaxStateWords = 1391;
// Runs at compile time. A counter advanced by a fixed odd step, which visits every 64-bit value
// before repeating, is scrambled by shifts and multiplications, and bits 16 to 47 of the result
// become the table word.
constexpr std::array<uint32_t, kMaxStateWords> make_init_words() {
  std::array<uint32_t, kMaxStateWords> k{};
  uint64_t x = 0x5A17C0DE2B9E4F31u;
  for (auto& word : k) {
    x += 0x9E3779B97F4A7C15u;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    word = static_cast<uint32_t>(z >> 16);
  }
  return k;
}
// init indexes this table by state word without a bounds check, so kMaxStateWords must be at least
// the largest STATE size.
constexpr std::array<uint32_t, kMaxStateWords> K = make_init_words();

// The right-shift and left-shift building blocks of the recurrences: mat0pos(8, 0x100) and
// mat0neg(8, 1) both give 0x101. The shift t must stay within 1 to 31, since shifting a 32-bit
// value by 32 is undefined.
constexpr uint32_t mat0pos(unsigned t, uint32_t v) { return v ^ (v >> t); }
constexpr uint32_t mat0neg(unsigned t, uint32_t v) { return v ^ (v << t); }

// Calls next once per four bytes, plus once for a remainder: 10 bytes take three words, the last
// giving only its two low bytes. With xor_in the words are combined with the buffer's content
// instead of replacing it.
template <class F>
void fill_by_words(uint8_t* p, size_t size, F&& next, bool xor_in) {
  const size_t full = size / 4;
  for (size_t i = 0; i < full; ++i) {
    uint8_t bytes[4];
    const uint32_t w = next();
    std::memcpy(bytes, &w, 4);
    for (int k = 0; k < 4; ++k) p[i * 4 + k] = xor_in ? static_cast<uint8_t>(p[i * 4 + k] ^ bytes[k]) : bytes[k];
  }
  const size_t rest = size % 4;
  if (rest) {
    const uint32_t w = next();
    for (size_t k = 0; k < rest; ++k) {
      const auto b = static_cast<uint8_t>(w >> (8 * k));
      p[full * 4 + k] = xor_in ? static_cast<uint8_t>(p[full * 4 + k] ^ b) : b;
    }
  }
}

}  // namespace

// --- TRng ------------------------------------------------------------------------

void TRng::seed(std::span<const uint8_t> S) { seed(S.data(), S.size()); }

bool TRng::get_bool() { return (get_byte() >> 7) != 0; }

// Results run from 0 to maxval - 1; a draw of 27 with maxval 10 gives 7. The argument's type picks
// the overload and so the cost: on a WELL generator the 64-bit form takes two draws, the others
// one.
uint64_t TRng::get_range(uint64_t maxval) { return maxval == 0 ? 0 : get_uint64() % maxval; }
uint32_t TRng::get_range(uint32_t maxval) { return maxval == 0 ? 0 : get_cardinal() % maxval; }
uint16_t TRng::get_range(uint16_t maxval) {
  return maxval == 0 ? 0 : static_cast<uint16_t>(get_word() % maxval);
}
uint8_t TRng::get_range(uint8_t maxval) { return maxval == 0 ? 0 : static_cast<uint8_t>(get_byte() % maxval); }

// Bytes 0 and 128 both mask to 0 and are drawn again, so the number of draws is not fixed.
char TRng::get_ansichar() {
  for (;;) {
    const int c = get_byte() & 127;
    if (c != 0) return static_cast<char>(c);
  }
}

// --- TWELL_Rng -----------------------------------------------------------------

TWELL_Rng::~TWELL_Rng() { TWELL_Rng::burn(); }

// XORs into the state rather than replacing it, so a repeated call keeps the effect of earlier
// seeds. The counter is read anew for each word, and both its halves are folded in.
void TWELL_Rng::init() {
  for (size_t i = 0; i < STATE.size(); ++i) {
    const uint64_t t = rdtsc();
    STATE[i] ^= K[i] ^ static_cast<uint32_t>(t) ^ static_cast<uint32_t>(t >> 32);
  }
}

// The loop runs to the longer of seed and n, wrapping the other: with n = 16, a 3-byte seed
// repeats over bytes 0 to 15, and bytes 16 to 19 of a 20-byte seed land on bytes 0 to 3 again.
// What init put there remains, so equal seeds alone do not repeat a sequence.
void TWELL_Rng::seed(const void* data, size_t size) {
  // Without this check, i % size below would divide by zero.
  if (size == 0) throw EZuvException("A generator cannot be seeded with no bytes");
  const auto* src = static_cast<const uint8_t*>(data);
  auto* bytes = reinterpret_cast<uint8_t*>(STATE.data());
  const size_t n = STATE.size();
  for (size_t i = 0; i < std::max(size, n); ++i) bytes[i % n] ^= src[i % size];
}

// explicit_bzero is used because a plain clear just before destruction may be optimised away. An
// all-zero state yields only zeros, so init or a non-zero seed must come before the next draw;
// otherwise the loops that reject zeros would never end.
void TWELL_Rng::burn() {
  if (!STATE.empty()) ::explicit_bzero(STATE.data(), STATE.size() * sizeof(uint32_t));
}

void TWELL_Rng::eat(size_t count) {
  for (size_t i = 0; i < count; ++i) draw();
}

// Each getter takes a whole draw and discards the upper bits, so four get_byte calls advance the
// state four steps, not one.
uint8_t TWELL_Rng::get_byte() { return static_cast<uint8_t>(draw()); }
uint16_t TWELL_Rng::get_word() { return static_cast<uint16_t>(draw()); }
uint32_t TWELL_Rng::get_cardinal() { return draw(); }

// The first draw has its own statement because the order of two draws within one expression would
// be unspecified.
uint64_t TWELL_Rng::get_uint64() {
  const uint64_t low = draw();
  return (static_cast<uint64_t>(draw()) << 32) | low;
}

// Dividing by 2^32 keeps even the largest draw, 4294967295, below 1.
double TWELL_Rng::get_double() { return draw() / 4294967296.0; }

// The draws before and after the fill are discarded but belong to the sequence: 10 bytes cost 1 +
// 3 + 1 draws. Zero bytes are replaced after the fill, each try costing one more.
void TWELL_Rng::get_buffer(void* data, size_t size, bool allow_zero) {
  auto* p = static_cast<uint8_t*>(data);
  draw();
  fill_by_words(p, size, [this] { return draw(); }, false);
  if (!allow_zero) {
    for (size_t i = 0; i < size; ++i) {
      while (p[i] == 0) p[i] = static_cast<uint8_t>(draw());
    }
  }
  draw();
}

// Takes the same draws as get_buffer with allow_zero, so from an equal generator state it applies
// the same bytes, and a second application undoes the first.
void TWELL_Rng::xor_buffer(void* data, size_t size) {
  draw();
  fill_by_words(static_cast<uint8_t*>(data), size, [this] { return draw(); }, true);
  draw();
}

// --- WELL512a and WELL1024a ------------------------------------------------------

TWELL512_Rng::TWELL512_Rng() {
  // STATE must have its size before init, which loops over the words present.
  STATE.assign(16, 0);
  init();
  WELLRNG = static_cast<TStep>(&TWELL512_Rng::well512a);
}

// With 16 words, & 15 acts as modulo, and adding 15 steps back by one: from index 0 the step
// writes words 0 and 15, then returns word 15.
uint32_t TWELL512_Rng::well512a() {
  uint32_t* S = STATE.data();
  const uint32_t i = state_i;
  z0 = S[(i + 15) & 15];
  z1 = mat0neg(16, S[i]) ^ mat0neg(15, S[(i + 13) & 15]);
  z2 = mat0pos(11, S[(i + 9) & 15]);
  S[i] = z1 ^ z2;
  // Must be read after the store above, since the recurrence uses the new word here.
  const uint32_t v1 = S[i];
  S[(i + 15) & 15] = mat0neg(2, z0) ^ mat0neg(18, z1) ^ (z2 << 28) ^ (v1 ^ ((v1 << 5) & 0xda442d24u));
  state_i = (i + 15) & 15;
  return S[state_i];
}

// The tag skips the base constructor's own setup, so only the 32-word state is created and
// stirred.
TWELL1024_Rng::TWELL1024_Rng() : TWELL512_Rng(TNoSetup{}) {
  STATE.assign(32, 0);
  init();
  WELLRNG = static_cast<TStep>(&TWELL1024_Rng::well1024a);
}

uint32_t TWELL1024_Rng::well1024a() {
  uint32_t* S = STATE.data();
  const uint32_t i = state_i;
  z0 = S[(i + 31) & 31];
  z1 = S[i] ^ mat0pos(8, S[(i + 3) & 31]);
  z2 = mat0neg(19, S[(i + 24) & 31]) ^ mat0neg(14, S[(i + 10) & 31]);
  S[i] = z1 ^ z2;
  S[(i + 31) & 31] = mat0neg(11, z0) ^ mat0neg(7, z1) ^ mat0neg(13, z2);
  state_i = (i + 31) & 31;
  return S[state_i];
}

// --- WELL19937a ------------------------------------------------------------------
//
// The index of the current word runs downward; each case knows which of the
// offsets M1, M2, M3 wrap past the end of the state, and hands over to the
// next case when that changes.

namespace {
// 624 words hold 19968 bits; the recurrence leaves out 31 of them, which gives 19937. Hence MaskU
// covers the low 31 bits and MaskL only the top one.
constexpr uint32_t k19937R = 624, k19937M1 = 70, k19937M2 = 179, k19937M3 = 449;
constexpr uint32_t k19937MaskU = 0x7fffffffu, k19937MaskL = ~k19937MaskU;
constexpr uint32_t k19937TemperB = 0xe46e1700u, k19937TemperC = 0x9b868000u;
}  // namespace

// The base constructor has already set up 16 words; resize keeps them and appends 608 zeros, and
// init then stirs all 624.
TWELL19337_Rng::TWELL19337_Rng() {
  STATE.resize(k19937R, 0);
  init();
  WELLRNG = static_cast<TStep>(&TWELL19337_Rng::case_1);
}

// Reads the word at state_i, so each case moves the index first. Tempering alters only the
// returned value, never STATE, and can be switched at any time without disturbing the recurrence.
uint32_t TWELL19337_Rng::output() {
  const uint32_t w = STATE[state_i];
  if (!FTempering) return w;
  const uint32_t y = w ^ ((w << 7) & k19937TemperB);
  return y ^ ((y << 15) & k19937TemperC);
}

// The arguments are index expressions in the macro's own i and must already be wrapped, as no
// modulo is taken here. new_v0 is the same word as vrm1, so z0 has to be read before the stores.
#define ZUV_WELL19937_STEP(vrm1, vrm2, vm1, vm2, vm3, new_v0)                                  \
  {                                                                                            \
    uint32_t* S = STATE.data();                                                                \
    const uint32_t i = state_i;                                                                \
    z0 = (S[vrm1] & k19937MaskL) | (S[vrm2] & k19937MaskU);                                    \
    z1 = mat0neg(25, S[i]) ^ mat0pos(27, S[vm1]);                                              \
    z2 = (S[vm2] >> 9) ^ mat0pos(1, S[vm3]);                                                   \
    S[i] = z1 ^ z2;                                                                            \
    S[new_v0] = z0 ^ mat0neg(9, z1) ^ mat0neg(21, z2) ^ mat0pos(21, S[i]);                     \
  }

// The cases run in the order 1, 3, 5, 4, 6, 2 and back to 1, once per 624 steps.
uint32_t TWELL19337_Rng::case_1() {  // index 0
  ZUV_WELL19937_STEP(i + k19937R - 1, i + k19937R - 2, i + k19937M1, i + k19937M2, i + k19937M3, i + k19937R - 1)
  state_i = k19937R - 1;
  WELLRNG = static_cast<TStep>(&TWELL19337_Rng::case_3);
  return output();
}

uint32_t TWELL19337_Rng::case_2() {  // index 1
  ZUV_WELL19937_STEP(i - 1, i + k19937R - 2, i + k19937M1, i + k19937M2, i + k19937M3, i - 1)
  state_i = 0;
  WELLRNG = static_cast<TStep>(&TWELL19337_Rng::case_1);
  return output();
}

uint32_t TWELL19337_Rng::case_3() {  // index + M1 wraps (so do M2 and M3)
  ZUV_WELL19937_STEP(i - 1, i - 2, i + k19937M1 - k19937R, i + k19937M2 - k19937R, i + k19937M3 - k19937R, i - 1)
  --state_i;
  // Case 3 serves indices 623 to 554; at 553, 553 + 70 = 623 fits and case 5 takes over.
  if (state_i + k19937M1 < k19937R) WELLRNG = static_cast<TStep>(&TWELL19337_Rng::case_5);
  return output();
}

uint32_t TWELL19337_Rng::case_4() {  // index + M3 wraps
  ZUV_WELL19937_STEP(i - 1, i - 2, i + k19937M1, i + k19937M2, i + k19937M3 - k19937R, i - 1)
  --state_i;
  // Case 4 serves 444 to 175; at 174, 174 + 449 = 623 no longer wraps.
  if (state_i + k19937M3 < k19937R) WELLRNG = static_cast<TStep>(&TWELL19337_Rng::case_6);
  return output();
}

uint32_t TWELL19337_Rng::case_5() {  // index + M2 wraps (so does M3)
  ZUV_WELL19937_STEP(i - 1, i - 2, i + k19937M1, i + k19937M2 - k19937R, i + k19937M3 - k19937R, i - 1)
  --state_i;
  // Case 5 serves 553 to 445; from 444 on only M3 wraps.
  if (state_i + k19937M2 < k19937R) WELLRNG = static_cast<TStep>(&TWELL19337_Rng::case_4);
  return output();
}

uint32_t TWELL19337_Rng::case_6() {  // 2 <= index, nothing wraps
  ZUV_WELL19937_STEP(i - 1, i - 2, i + k19937M1, i + k19937M2, i + k19937M3, i - 1)
  --state_i;
  // Index 1 needs its own case because i - 2 would fall below zero.
  if (state_i == 1) WELLRNG = static_cast<TStep>(&TWELL19337_Rng::case_2);
  return output();
}

#undef ZUV_WELL19937_STEP

// --- WELL44497a -------------------------------------------------------------------

namespace {
// 1391 words are 44512 bits, and leaving out the low 15 of one gives 44497; MaskU is therefore
// 0x7fff.
constexpr uint32_t k44497MaskU = 0xffffffffu >> (32 - 15), k44497MaskL = ~k44497MaskU;
constexpr uint32_t k44497TemperB = 0x93dd1400u, k44497TemperC = 0xfa118000u;
}  // namespace

// The tag passes through both base classes, so neither runs its setup.
TWELL44497_Rng::TWELL44497_Rng() : TWELL19337_Rng(TNoSetup{}) {
  STATE.assign(R, 0);
  init();
  WELLRNG = static_cast<TStep>(&TWELL44497_Rng::case_1);
}

// Rotates v left by r, masks with ds, and XORs a in if v had the bit dt. With transform's values
// the tested bit 17 rotates to bit 26, the one ds clears, so v = 0x00020000 gives exactly a.
uint32_t TWELL44497_Rng::MAT5(unsigned r, uint32_t a, uint32_t ds, uint32_t dt, uint32_t v) {
  const uint32_t rotated = ((v << r) ^ (v >> (32 - r))) & ds;
  return (v & dt) ? rotated ^ a : rotated;
}

uint32_t TWELL44497_Rng::TV(uint32_t w) const {
  const uint32_t y = w ^ ((w << 7) & k44497TemperB);
  return y ^ ((y << 15) & k44497TemperC);
}

uint32_t TWELL44497_Rng::output() {
  const uint32_t w = STATE[state_i];
  return FTempering ? TV(w) : w;
}

// newV1 is indexed by state_i, so the cases move the index only after this call. v0 uses the word
// just stored, which fixes the order of the two lines.
void TWELL44497_Rng::transform(uint32_t& v0) {
  newV1() = z1 ^ z2;
  v0 = z0 ^ mat0pos(20, z1) ^ MAT5(9, 0xb729fcecu, 0xfbffffffu, 0x00020000u, z2) ^ newV1();
}

uint32_t TWELL44497_Rng::case_1() {  // index 0
  z0 = (VRm1Under() & k44497MaskL) | (VRm2Under() & k44497MaskU);
  z1 = mat0neg(24, V0()) ^ mat0pos(30, VM1());
  z2 = mat0neg(10, VM2()) ^ (VM3() << 26);
  transform(newV0Under());
  state_i = R - 1;
  WELLRNG = static_cast<TStep>(&TWELL44497_Rng::case_3);
  return output();
}

uint32_t TWELL44497_Rng::case_2() {  // index 1
  z0 = (VRm1() & k44497MaskL) | (VRm2Under() & k44497MaskU);
  z1 = mat0neg(24, V0()) ^ mat0pos(30, VM1());
  z2 = mat0neg(10, VM2()) ^ (VM3() << 26);
  transform(newV0());
  state_i = 0;
  WELLRNG = static_cast<TStep>(&TWELL44497_Rng::case_1);
  return output();
}

uint32_t TWELL44497_Rng::case_3() {  // index + M1 wraps (so do M2 and M3)
  z0 = (VRm1() & k44497MaskL) | (VRm2() & k44497MaskU);
  z1 = mat0neg(24, V0()) ^ mat0pos(30, VM1Over());
  z2 = mat0neg(10, VM2Over()) ^ (VM3Over() << 26);
  transform(newV0());
  --state_i;
  // Case 3 covers 1390 to 1368. Here M3 is smaller than M2, so case 5 follows with both still
  // wrapping, and case 4 then has only M2 wrapping.
  if (state_i + M1 < R) WELLRNG = static_cast<TStep>(&TWELL44497_Rng::case_5);
  return output();
}

uint32_t TWELL44497_Rng::case_4() {  // index + M2 wraps
  z0 = (VRm1() & k44497MaskL) | (VRm2() & k44497MaskU);
  z1 = mat0neg(24, V0()) ^ mat0pos(30, VM1());
  z2 = mat0neg(10, VM2Over()) ^ (VM3() << 26);
  transform(newV0());
  --state_i;
  // Case 4 covers 1161 to 910; at 909, 909 + 481 = 1390 fits.
  if (state_i + M2 < R) WELLRNG = static_cast<TStep>(&TWELL44497_Rng::case_6);
  return output();
}

uint32_t TWELL44497_Rng::case_5() {  // index + M3 wraps (so does M2)
  z0 = (VRm1() & k44497MaskL) | (VRm2() & k44497MaskU);
  z1 = mat0neg(24, V0()) ^ mat0pos(30, VM1());
  z2 = mat0neg(10, VM2Over()) ^ (VM3Over() << 26);
  transform(newV0());
  --state_i;
  // Case 5 covers 1367 to 1162, until index + 229 stays inside the state.
  if (state_i + M3 < R) WELLRNG = static_cast<TStep>(&TWELL44497_Rng::case_4);
  return output();
}

uint32_t TWELL44497_Rng::case_6() {  // 2 <= index, nothing wraps
  z0 = (VRm1() & k44497MaskL) | (VRm2() & k44497MaskU);
  z1 = mat0neg(24, V0()) ^ mat0pos(30, VM1());
  z2 = mat0neg(10, VM2()) ^ (VM3() << 26);
  transform(newV0());
  --state_i;
  if (state_i == 1) WELLRNG = static_cast<TStep>(&TWELL44497_Rng::case_2);
  return output();
}

// --- TSecure_Rng -------------------------------------------------------------------

void TSecure_Rng::eat(size_t count) {
  // Reads and discards system values; the inherited WELL state plays no part in this class's
  // output.
  for (size_t i = 0; i < count; ++i) get_cardinal();
}

namespace {
// One value of the system's random source, little-endian.
template <class T>
T system_random_value() {
  T v;
  system_random_bytes(&v, sizeof v);
  return v;
}
}  // namespace

uint8_t TSecure_Rng::get_byte() { return system_random_value<uint8_t>(); }
uint16_t TSecure_Rng::get_word() { return system_random_value<uint16_t>(); }
uint32_t TSecure_Rng::get_cardinal() { return system_random_value<uint32_t>(); }
uint64_t TSecure_Rng::get_uint64() { return system_random_value<uint64_t>(); }

double TSecure_Rng::get_double() { return get_cardinal() / 4294967296.0; }

// Fills the whole buffer in one request, then rereads only the zero bytes singly until each is
// non-zero.
void TSecure_Rng::get_buffer(void* data, size_t size, bool allow_zero) {
  auto* p = static_cast<uint8_t*>(data);
  system_random_bytes(p, size);
  if (!allow_zero) {
    for (size_t i = 0; i < size; ++i) {
      while (p[i] == 0) system_random_bytes(p + i, 1);
    }
  }
}

void TSecure_Rng::xor_buffer(void* data, size_t size) {
  // The system source overwrites its target, so the random bytes need a buffer of their own. If
  // the read throws, data is still unchanged.
  std::vector<uint8_t> random(size);
  system_random_bytes(random.data(), size);
  auto* p = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] ^= random[i];
  ::explicit_bzero(random.data(), random.size());
}

}  // namespace zuv
