#pragma once

#include <cstdint>

#include "core.h"

// Adds each 16-bit sample of b to the one at the same position of a. The
// sum wraps; nothing is clipped, scaled or averaged. A last odd byte stays
// as a holds it.
inline void mix(unsigned char* a, const unsigned char* b, std::uint32_t n) {
  for (std::uint32_t i = 0; i + 2 <= n; i += 2) {
    store16(a + i, static_cast<std::uint16_t>(load16(a + i) + load16(b + i)));
  }
}
