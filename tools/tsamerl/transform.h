#pragma once

#include <cstdint>

#include "core.h"

// Copies the second channel over the first in every whole frame of the
// piece. A piece always starts on a frame; 1 to 3 bytes after the last
// whole frame stay as they are. The second channel is a frame's high half.
inline void righttoleft(unsigned char* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
    const std::uint32_t v = load32(p + i);
    store32(p + i, (v & 0xFFFF0000u) | (v >> 16));
  }
}
