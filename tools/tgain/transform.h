#pragma once

#include <cstdint>

#include "core.h"
#include "extended.h"

// The stored value of sample s scaled by f: the product in extended
// arithmetic, truncated toward zero, its low 16 bits.
inline std::uint16_t gain(std::int16_t s, ext::value f) {
  return ext::trunc16(ext::mul(ext::fromint(s), f));
}
inline std::uint16_t gain(std::int16_t s, double f) {
  return gain(s, ext::fromdouble(f));
}

// A result depends only on the sample and its channel's factor, so each
// channel's 65536 results are computed once per run and the walk only
// looks them up.
struct gaintable {
  std::uint16_t first[65536];
  std::uint16_t second[65536];

  void make(double f1, double f2) {
    const ext::value e1 = ext::fromdouble(f1);
    const ext::value e2 = ext::fromdouble(f2);
    for (std::uint32_t v = 0; v < 65536; ++v) {
      first[v] = gain(static_cast<std::int16_t>(v), e1);
      second[v] = gain(static_cast<std::int16_t>(v), e2);
    }
  }

  // A piece always starts on a frame: its first sample is the first
  // channel's. A tail may end on a lone first-channel sample.
  void operator()(unsigned char* p, std::uint32_t n) const {
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      store16(p + i, first[load16(p + i)]);
      store16(p + i + 2, second[load16(p + i + 2)]);
    }
    if (i + 2 <= n) {
      store16(p + i, first[load16(p + i)]);
    }
  }
};
