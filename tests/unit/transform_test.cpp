#include "tgain/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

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

}  // namespace
