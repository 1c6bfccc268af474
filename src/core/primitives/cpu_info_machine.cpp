// The machine-level processor routines: each a few instructions.
#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>

#include "core/primitives/cpu_info.h"

namespace zuv {

bool cpuid_available() noexcept {
  // Toggle the ID bit (21) of the flags register and see whether it sticks.
  // The stack pointer steps over the red zone before the pushes.
  uint64_t before;
  uint64_t after;
  asm volatile(
      "sub $128, %%rsp\n\t"
      "pushfq\n\t"
      "pop %0\n\t"
      "mov %0, %1\n\t"
      "xor $0x200000, %1\n\t"
      "push %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "pop %1\n\t"
      "push %0\n\t"
      "popfq\n\t"
      "add $128, %%rsp"
      : "=&r"(before), "=&r"(after)
      :
      : "cc", "memory");
  return ((before ^ after) & 0x200000) != 0;
}

void cpuid_leaf(uint32_t leaf, uint32_t subleaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx,
                uint32_t& edx) noexcept {
  unsigned a;
  unsigned b;
  unsigned c;
  unsigned d;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  eax = a;
  ebx = b;
  ecx = c;
  edx = d;
}

uint64_t xgetbv(uint32_t xcr) noexcept {
  uint32_t eax;
  uint32_t edx;
  asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(xcr));
  return eax;
}

uint64_t rdtsc() noexcept { return __rdtsc(); }

uint32_t rdtsc_low_xor_high() noexcept {
  const uint64_t t = __rdtsc();
  return static_cast<uint32_t>(t) ^ static_cast<uint32_t>(t >> 32);
}

uint32_t constant_one() noexcept { return 1; }

namespace {

// The 28-byte x87 environment of FNSTENV / FLDENV in 32-bit protected mode.
struct TX87Environment {
  uint16_t control_word;
  uint16_t unused1;
  uint16_t status_word;
  uint16_t unused2;
  uint16_t tag_word;
  uint16_t unused3;
  uint32_t instruction_pointer;
  uint16_t code_selector;
  uint16_t opcode;
  uint32_t operand_pointer;
  uint16_t operand_selector;
  uint16_t unused4;
};
static_assert(sizeof(TX87Environment) == 28);

}  // namespace

bool x87_reset() noexcept {
  TX87Environment env;
  asm volatile("fnstenv %0" : "=m"(env));
  const bool dirty = (env.status_word & 0x80) != 0 || env.tag_word != 0xFFFF;
  if (dirty) {
    env.status_word = 0;
    env.tag_word = 0xFFFF;
  }
  // FNSTENV masks every exception: loading the environment back restores the
  // caller's control word as well.
  asm volatile("fldenv %0" : : "m"(env));
  return dirty;
}

uint16_t x87_status_word() noexcept {
  uint16_t sw;
  asm volatile("fnstsw %0" : "=m"(sw));
  return sw;
}

void fxsave_area(void* area) noexcept {
  asm volatile("fxsave64 %0" : "=m"(*static_cast<char(*)[512]>(area)));
}

void fxrstor_area(const void* area) noexcept {
  asm volatile("fxrstor64 %0" : : "m"(*static_cast<const char(*)[512]>(area)));
}

__m128i load_unaligned_16(const void* base, intptr_t offset) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const char*>(base) + offset));
}

__m128i load_aligned_16(const void* base, intptr_t offset) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(static_cast<const char*>(base) + offset));
}

}  // namespace zuv
