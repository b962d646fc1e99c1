#pragma once

#include <cmath>
#include <cstdint>

#include "core.h"

// The stored value of sample s scaled by f: the product in extended
// precision, truncated toward zero, its low 16 bits.
inline std::uint16_t gain(std::int16_t s, double f) {
  const long double p = static_cast<long double>(s) * f;
  if (std::fabs(p) < 0x1p52L) {
    // Truncating an extended value switches the x87 rounding mode twice,
    // which costs more than the rest of a table together. Instead, adding
    // and taking away 1.5 x 2^63 rounds p to the nearest whole number, and
    // one step back toward zero where that went past p truncates it. The
    // whole number then converts exactly through a double.
    constexpr long double magic = 0x1.8p63L;
    long double r = (p + magic) - magic;
    if (p >= 0 && r > p) {
      r -= 1;
    } else if (p < 0 && r < p) {
      r += 1;
    }
    return static_cast<std::uint16_t>(
        static_cast<std::int64_t>(static_cast<double>(r)));
  }
  const long double t = std::trunc(p);
  // Past the 64-bit range the remainder modulo 65536 still gives the low
  // 16 bits of the whole product exactly; fmod is exact.
  const long double w = std::fabs(t) < 0x1p63L ? t : std::fmod(t, 65536.0L);
  return static_cast<std::uint16_t>(static_cast<std::int64_t>(w));
}

// A result depends only on the sample and its channel's factor, so each
// channel's 65536 results are computed once per run and the walk only
// looks them up.
struct gaintable {
  std::uint16_t first[65536];
  std::uint16_t second[65536];

  void make(double f1, double f2) {
    for (std::uint32_t v = 0; v < 65536; ++v) {
      first[v] = gain(static_cast<std::int16_t>(v), f1);
      second[v] = gain(static_cast<std::int16_t>(v), f2);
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
