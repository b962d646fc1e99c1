#pragma once

#include <cstdint>

#include "fade.h"

// Fades a stretch piece by piece, each piece from its place in the stretch,
// so that the walk may cut the stretch wherever it likes; see fade.h for
// the arithmetic.
struct fader {
  double step;           // +-2 / stretch length, rounded to double once
  std::uint32_t offset;  // 0 fading in, 1 fading out
  fade::kernel run = fade::fastest();
  // Samples that took the extended arithmetic.
  std::uint64_t slow = 0;

  // The piece at byte pos of the stretch: its first sample is sample pos / 2.
  void operator()(unsigned char* p, std::uint32_t n, std::uint32_t pos) {
    slow += run(p, n, pos / 2, step, offset);
  }
};
