#pragma once

#include <cstdint>

#include "core.h"

// Adds each 16-bit sample of b to the one at the same position of a. The
// sum wraps; nothing is clipped, scaled or averaged. A last odd byte stays
// as a holds it. Returns how many of the sums wrapped: lay outside
// -32768..32767, which shows as a sum whose sign differs from both
// samples'.
inline std::uint32_t mix(unsigned char* a, const unsigned char* b,
                         std::uint32_t n) {
  std::uint32_t wrapped = 0;
  std::uint32_t i = 0;
  while (i + 2 <= n) {
    // Counted in 16 bits, as wide as the samples, so that the compiler
    // keeps the count in the same vectors, and emptied before it can
    // overflow. The inner loop counts from 0 to a length, which is what
    // the compiler vectorises.
    const std::uint32_t len =
        n - i > 2 * 0xFFFF ? 2 * 0xFFFF : (n - i) & ~std::uint32_t{1};
    unsigned char* p = a + i;
    const unsigned char* q = b + i;
    std::uint16_t tally = 0;
    for (std::uint32_t j = 0; j < len; j += 2) {
      const std::uint16_t x = load16(p + j);
      const std::uint16_t y = load16(q + j);
      const auto r = static_cast<std::uint16_t>(x + y);
      store16(p + j, r);
      tally = static_cast<std::uint16_t>(tally + (((x ^ r) & (y ^ r)) >> 15));
    }
    wrapped += tally;
    i += len;
  }
  return wrapped;
}
