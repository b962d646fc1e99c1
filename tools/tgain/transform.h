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
    fill(first, f1);
    fill(second, f2);
  }

  // The product of -s is that of s negated, exactly, and rounding to
  // nearest and truncation toward zero are both symmetric about zero: so
  // the negative samples take their results from the positive ones, which
  // halves the work.
  static void fill(std::uint16_t (&t)[65536], double f) {
    const ext::value e = ext::fromdouble(f);
    for (std::uint32_t v = 0; v < 32768; ++v) {
      const std::uint16_t r = gain(static_cast<std::int16_t>(v), e);
      t[v] = r;
      t[(65536 - v) & 0xFFFF] = static_cast<std::uint16_t>(0u - r);
    }
    t[32768] = gain(std::int16_t{-32768}, e);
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
