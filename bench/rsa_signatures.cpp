// The signature check of the services' answers against its references, side
// by side:
//   exp_mod      – GMP's mpz_powm on the same operands, 1024- and 2048-bit
//                  moduli, with e = 65537 and with an exponent of full size;
//   check_sign   – libcrypto's EVP verify of the same RSA-1024 key, SHA-1
//                  signature and 1 KiB message.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "core/crypto/crypto_bigint.h"
#include "core/crypto/crypto_rsa.h"

namespace {

using namespace zuv;

// The output of mt19937 is fixed by the standard, so a seed gives the same bytes in each run and
// both sides work on equal operands.
std::vector<uint8_t> fixed_bytes(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// An odd modulus of `bits` bits, a base below it and the exponent, as bytes
// (most significant first).
struct TOperands {
  std::vector<uint8_t> n, a, e;
};

TOperands operands(int bits, bool full_exponent) {
  TOperands o;
  o.n = fixed_bytes(static_cast<size_t>(bits / 8), 1);
  // The top bit makes the modulus exactly `bits` long and the low bit makes it odd. The base has
  // its top bit cleared instead, so it is smaller than n without a reduction.
  o.n.front() |= 0x80;
  o.n.back() |= 0x01;
  o.a = fixed_bytes(static_cast<size_t>(bits / 8), 2);
  o.a.front() &= 0x7F;
  // 01 00 01 is 65537: 17 bits with two of them set, so it needs far fewer steps than an exponent
  // of 1024 or 2048 bits.
  o.e = full_exponent ? fixed_bytes(static_cast<size_t>(bits / 8), 3) : std::vector<uint8_t>{0x01, 0x00, 0x01};
  return o;
}

void ours_exp_mod(benchmark::State& state, int bits, bool full_exponent) {
  const TOperands o = operands(bits, full_exponent);
  BigInt N, A, E, X;
  N.read(o.n, false);
  A.read(o.a, false);
  E.read(o.e, false);
  for (auto _ : state) {
    X.exp_mod(A, E, N);
    benchmark::DoNotOptimize(X.limbs_ptr);
  }
}

void gmp_powm(benchmark::State& state, int bits, bool full_exponent) {
  const TOperands o = operands(bits, full_exponent);
  mpz_t n, a, e, x;
  mpz_inits(n, a, e, x, nullptr);
  // The arguments mean most significant byte first, one byte per word and no skipped bits, which
  // matches TOperands: 01 00 01 arrives as 65537.
  mpz_import(n, o.n.size(), 1, 1, 1, 0, o.n.data());
  mpz_import(a, o.a.size(), 1, 1, 1, 0, o.a.data());
  mpz_import(e, o.e.size(), 1, 1, 1, 0, o.e.data());
  for (auto _ : state) {
    mpz_powm(x, a, e, n);
    benchmark::DoNotOptimize(x);
  }
  mpz_clears(n, a, e, x, nullptr);
}

BENCHMARK_CAPTURE(ours_exp_mod, 1024_e65537, 1024, false);
BENCHMARK_CAPTURE(gmp_powm, 1024_e65537, 1024, false);
BENCHMARK_CAPTURE(ours_exp_mod, 1024_full, 1024, true);
BENCHMARK_CAPTURE(gmp_powm, 1024_full, 1024, true);
BENCHMARK_CAPTURE(ours_exp_mod, 2048_e65537, 2048, false);
BENCHMARK_CAPTURE(gmp_powm, 2048_e65537, 2048, false);
BENCHMARK_CAPTURE(ours_exp_mod, 2048_full, 2048, true);
BENCHMARK_CAPTURE(gmp_powm, 2048_full, 2048, true);

// An RSA-1024 key of libcrypto's with a SHA-1 signature over 1 KiB.
struct TSignedMessage {
  // Owned and freed in the destructor, so the object must not be copied; signed_message hands out
  // a reference.
  EVP_PKEY* pkey = nullptr;
  std::vector<uint8_t> message = fixed_bytes(1024, 7);
  std::vector<uint8_t> signature;
  std::vector<uint8_t> n, e;

  TSignedMessage() {
    // The key is generated anew in each process, so modulus and signature differ between runs,
    // unlike the seeded operands above.
    pkey = EVP_RSA_gen(1024);
    if (!pkey) std::abort();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    // EVP_DigestSign with a null output buffer only reports the largest signature size, 128 bytes
    // for this key.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, pkey) != 1 ||
        EVP_DigestSign(ctx, nullptr, &length, message.data(), message.size()) != 1) {
      std::abort();
    }
    signature.resize(length);
    // length goes in as the buffer's capacity and comes out as the size written, hence the second
    // resize.
    if (EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) != 1) std::abort();
    signature.resize(length);
    EVP_MD_CTX_free(ctx);
    n = component(OSSL_PKEY_PARAM_RSA_N);
    e = component(OSSL_PKEY_PARAM_RSA_E);
  }
  ~TSignedMessage() { EVP_PKEY_free(pkey); }

  std::vector<uint8_t> component(const char* name) const {
    // Starting from null makes libcrypto allocate the number, which must then be freed here.
    // BN_bn2bin writes it most significant byte first, without leading zeros.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) std::abort();
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return bytes;
  }
};

const TSignedMessage& signed_message() {
  // Built on first use, before the caller's timed loop, and shared, so both benchmarks check the
  // same key, message and signature.
  static const TSignedMessage m;
  return m;
}

void ours_check_sign(benchmark::State& state) {
  const TSignedMessage& m = signed_message();
  TRSAKey key;
  key.LoadPublicKey(m.n, m.e);
  // One check up front keeps a rejected signature from being timed as a result; the loop itself
  // ignores the outcome.
  if (!key.check_sign(m.message, m.signature)) {
    state.SkipWithError("the signature does not check");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(key.check_sign(m.message, m.signature));
}

void openssl_verify(benchmark::State& state) {
  const TSignedMessage& m = signed_message();
  for (auto _ : state) {
    // The context is set up with the key and freed in each iteration, so that cost is part of the
    // figure, whereas ours_check_sign loads its key once.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const int ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, m.pkey) == 1 &&
                   EVP_DigestVerify(ctx, m.signature.data(), m.signature.size(), m.message.data(),
                                    m.message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // The context is already freed here, so leaving early leaks nothing. SkipWithError doesn't end
    // the loop by itself, hence the break.
    if (!ok) {
      state.SkipWithError("the signature does not verify");
      break;
    }
  }
}

BENCHMARK(ours_check_sign);
BENCHMARK(openssl_verify);

}  // namespace

BENCHMARK_MAIN();
