#pragma once

#include <cstdint>

#include "fade.h"

// Fades a stretch piece by piece; see fade.h for the arithmetic.
struct fader {
  double step;           // +-2 / stretch length, rounded to double once
  std::uint32_t offset;  // 0 fading in, 1 fading out
  std::uint32_t k = 0;   // samples of the stretch already faded
  fade::kernel run = fade::fastest();
  std::uint64_t slow = 0;  // samples that took the extended arithmetic

  void operator()(unsigned char* p, std::uint32_t n) {
    slow += run(p, n, k, step, offset);
    k += n / 2;
  }
};
