#include "tgain/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// g++'s 128-bit integers; __extension__ keeps -Wpedantic quiet about them.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// The stored gain by its definition, in whole-number arithmetic alone: f
// is m x 2^e exactly, m a whole number of 53 bits, so s x f is the whole
// number s x m (under 2^69) scaled by 2^e. The extended format keeps 64
// significant bits of it, rounded to nearest with ties to even; that value
// is truncated toward zero and its low 16 bits stored.
std::uint16_t reference(std::int16_t s, double f) {
  int e = 0;
  const double frac = std::frexp(f, &e);
  const auto m = static_cast<std::int64_t>(std::ldexp(frac, 53));
  e -= 53;
  const i128 x = static_cast<i128>(s) * m;
  const bool negative = x < 0;
  u128 a = static_cast<u128>(negative ? -x : x);
  int bits = 0;
  for (u128 t = a; t != 0; t >>= 1) {
    ++bits;
  }
  if (bits > 64) {
    const int drop = bits - 64;
    const u128 rest = a & ((u128{1} << drop) - 1);
    const u128 half = u128{1} << (drop - 1);
    a >>= drop;
    e += drop;
    if (rest > half || (rest == half && (a & 1) != 0)) {
      ++a;
    }
  }
  // Scaling up by 2^16 or more leaves nothing in the low 16 bits.
  const u128 whole =
      e >= 0 ? (e >= 16 ? 0 : a << e) : (e <= -128 ? 0 : a >> -e);
  const auto low = static_cast<std::uint16_t>(whole);
  return negative ? static_cast<std::uint16_t>(0u - low) : low;
}

TEST(Gain, MatchesTheDefinitionForEverySample) {
  const double factors[] = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.5,
      -0.5,
      2.0,
      1.0 / 3,
      -1.0 / 3,
      0.8,
      0.7,
      0.999999999999,
      1.000000001,
      65536.5,
      -3.75,
      1e-300,
      0x1p40 + 0.5,
      0x1p36 / 3,
      -0x1p36 / 3,
      0x1p37,
      std::nextafter(1.0, 0.0),
      std::nextafter(0.5, 1.0),
      std::nextafter(-0.5, 0.0),
      // 4197 x f lies just below 11; its extended form is exactly 11.
      11.0 / 4197,
      -11.0 / 4197,
      0x1p62 + 1024,
      -0x1p62,
      1e300,
  };
  for (const double f : factors) {
    for (std::int32_t v = -32768; v <= 32767; ++v) {
      const auto s = static_cast<std::int16_t>(v);
      ASSERT_EQ(gain(s, f), reference(s, f))
          << "sample " << v << " factor " << f;
    }
  }
}

}  // namespace
