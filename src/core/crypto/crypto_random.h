// Pseudo-random generators: the WELL family (512a, 1024a, 19937a, 44497a,
// seeded from the time-stamp counter) and TSecure_Rng, which reads the
// system's random source.
//
// A draw is one step of the generator: one 32-bit output. A generator is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/text/exceptions.h"

namespace zuv {

class TRng {
public:
  virtual ~TRng() = default;

  // Mixes the time-stamp counter into every state word.
  virtual void init() = 0;
  // XORs the bytes over the first state bytes; no bytes raises.
  virtual void seed(const void* data, size_t size) = 0;
  // Every state word 0.
  virtual void burn() = 0;
  // `count` draws, discarded.
  virtual void eat(size_t count) = 0;
  virtual uint8_t get_byte() = 0;
  virtual uint16_t get_word() = 0;
  virtual uint32_t get_cardinal() = 0;
  // First draw low, second draw high.
  virtual uint64_t get_uint64() = 0;
  // In [0, 1).
  virtual double get_double() = 0;
  // Without `allow_zero` no byte of the result is 0.
  virtual void get_buffer(void* data, size_t size, bool allow_zero) = 0;
  virtual void xor_buffer(void* data, size_t size) = 0;

  void seed(std::span<const uint8_t> S);
  // The text's characters in the Windows-1252 code page.
  void seed(std::string_view text);
  // Bit 7 of get_byte.
  bool get_bool();
  // 0 without a draw when `maxval` is 0, else a draw of that width mod maxval.
  uint64_t get_range(uint64_t maxval);
  uint32_t get_range(uint32_t maxval);
  uint16_t get_range(uint16_t maxval);
  uint8_t get_range(uint8_t maxval);
  // A non-zero character that Unicode assigns (any up to U+00FF).
  char16_t get_widechar();
  // 1..127.
  char get_ansichar();
  char32_t get_ucs4char();

protected:
  TRng() = default;
  TRng(const TRng&) = delete;
  TRng& operator=(const TRng&) = delete;
};

class TWELL_Rng : public TRng {
public:
  ~TWELL_Rng() override;

  using TRng::seed;
  void init() override;
  void seed(const void* data, size_t size) override;
  void burn() override;
  void eat(size_t count) override;
  uint8_t get_byte() override;
  uint16_t get_word() override;
  uint32_t get_cardinal() override;
  uint64_t get_uint64() override;
  double get_double() override;
  void get_buffer(void* data, size_t size, bool allow_zero) override;
  void xor_buffer(void* data, size_t size) override;

protected:
  using TStep = uint32_t (TWELL_Rng::*)();
  TWELL_Rng() = default;
  uint32_t draw() { return (this->*WELLRNG)(); }

  std::vector<uint32_t> STATE;
  TStep WELLRNG = nullptr;
};

class TWELL512_Rng : public TWELL_Rng {
public:
  TWELL512_Rng();

protected:
  struct TNoSetup {};
  explicit TWELL512_Rng(TNoSetup) {}
  uint32_t well512a();

  uint32_t z0 = 0, z1 = 0, z2 = 0;
  uint32_t state_i = 0;
};

class TWELL1024_Rng : public TWELL512_Rng {
public:
  TWELL1024_Rng();

private:
  uint32_t well1024a();
};

// WELL19937a; with Tempering on, the tempered output of WELL19937c.
class TWELL19337_Rng : public TWELL512_Rng {
public:
  TWELL19337_Rng();

  bool Tempering() const { return FTempering; }
  void set_Tempering(bool value) { FTempering = value; }

protected:
  explicit TWELL19337_Rng(TNoSetup tag) : TWELL512_Rng(tag) {}
  bool FTempering = false;

private:
  uint32_t output();
  uint32_t case_1();
  uint32_t case_2();
  uint32_t case_3();
  uint32_t case_4();
  uint32_t case_5();
  uint32_t case_6();
};

// WELL44497a; with Tempering on, the tempered output of WELL44497b.
class TWELL44497_Rng : public TWELL19337_Rng {
public:
  TWELL44497_Rng();

private:
  static constexpr uint32_t R = 1391, M1 = 23, M2 = 481, M3 = 229;
  uint32_t& V0() { return STATE[state_i]; }
  uint32_t& VM1Over() { return STATE[state_i + M1 - R]; }
  uint32_t& VM1() { return STATE[state_i + M1]; }
  uint32_t& VM2Over() { return STATE[state_i + M2 - R]; }
  uint32_t& VM2() { return STATE[state_i + M2]; }
  uint32_t& VM3Over() { return STATE[state_i + M3 - R]; }
  uint32_t& VM3() { return STATE[state_i + M3]; }
  uint32_t& VRm1() { return STATE[state_i - 1]; }
  uint32_t& VRm1Under() { return STATE[state_i + R - 1]; }
  uint32_t& VRm2() { return STATE[state_i - 2]; }
  uint32_t& VRm2Under() { return STATE[state_i + R - 2]; }
  uint32_t& newV0() { return STATE[state_i - 1]; }
  uint32_t& newV0Under() { return STATE[state_i - 1 + R]; }
  uint32_t& newV1() { return STATE[state_i]; }
  uint32_t& newVRm1() { return STATE[state_i - 2]; }
  uint32_t& newVRm1Under() { return STATE[state_i - 2 + R]; }
  static uint32_t MAT5(unsigned r, uint32_t a, uint32_t ds, uint32_t dt, uint32_t v);
  uint32_t TV(uint32_t w) const;
  // The new current word after a step (tempered when asked).
  uint32_t output();
  // One step from z0, z1, z2 into newV1 and the word at `v0`.
  void transform(uint32_t& v0);
  uint32_t case_1();
  uint32_t case_2();
  uint32_t case_3();
  uint32_t case_4();
  uint32_t case_5();
  uint32_t case_6();
};

// Reads every value from getrandom(2); a failed read raises EOSError, it
// never falls back on the time-seeded generator it derives from.
class TSecure_Rng : public TWELL44497_Rng {
public:
  TSecure_Rng() = default;

  void eat(size_t count) override;
  uint8_t get_byte() override;
  uint16_t get_word() override;
  uint32_t get_cardinal() override;
  uint64_t get_uint64() override;
  double get_double() override;
  void get_buffer(void* data, size_t size, bool allow_zero) override;
  void xor_buffer(void* data, size_t size) override;
};

}  // namespace zuv
