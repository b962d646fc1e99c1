#include "tgain/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The stored gain by its definition: the extended-precision product
// truncated toward zero, its low 16 bits.
std::uint16_t reference(std::int16_t s, double f) {
  const long double t = std::trunc(static_cast<long double>(s) * f);
  const long double w = std::fabs(t) < 0x1p63L ? t : std::fmod(t, 65536.0L);
  return static_cast<std::uint16_t>(static_cast<std::int64_t>(w));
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

// Factors whose products land next to a whole number, where truncation
// turns: n / s and one ulp either side for several samples s, and factors
// just below 1, at -1 and at 2^-16. Every sample goes through each.
TEST(Gain, MatchesTheDefinitionAtTruncationEdges) {
  std::vector<double> factors = {1 - 0x1p-40, 1 + 0x1p-40, -1.0,   0x1p-16,
                                 -0x1p-16,    1 - 0x1p-53, 0x1p-15};
  const std::int32_t samples[] = {3, 7, -7, 100, 255, 12345, 32767, -32768};
  const std::int32_t wholes[] = {1, 2, -5, 41, 1000, -32767};
  for (const std::int32_t s : samples) {
    for (const std::int32_t n : wholes) {
      const double f = static_cast<double>(n) / s;
      factors.push_back(f);
      factors.push_back(std::nextafter(f, 0.0));
      factors.push_back(std::nextafter(f, f < 0 ? -2.0 : 2.0));
    }
  }
  for (const double f : factors) {
    for (std::int32_t v = -32768; v <= 32767; ++v) {
      const auto s = static_cast<std::int16_t>(v);
      ASSERT_EQ(gain(s, f), reference(s, f))
          << "sample " << v << " factor " << std::hexfloat << f;
    }
  }
}

}  // namespace
