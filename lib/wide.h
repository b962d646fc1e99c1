#pragma once

// The full 128-bit product of two 64-bit whole numbers, the only piece of
// the exact arithmetic that depends on the compiler: __int128 where there
// is one, four 32-bit products elsewhere. TAM_NO_INT128 forces the second
// way, so that the tests can try it on any machine.

#include <cstdint>

struct wide {
  std::uint64_t lo;
  std::uint64_t hi;
};

#if defined(__SIZEOF_INT128__) && !defined(TAM_NO_INT128)
inline wide mul64(std::uint64_t a, std::uint64_t b) {
  __extension__ typedef unsigned __int128 u128;
  const u128 p = static_cast<u128>(a) * b;
  return {static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(p >> 64)};
}
#else
inline wide mul64(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0,
                      p11 = a1 * b1;
  // Three 32-bit quantities: the sum fits in 64 bits.
  const std::uint64_t mid =
      (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {(mid << 32) | (p00 & 0xffffffffu),
          p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32)};
}
#endif
