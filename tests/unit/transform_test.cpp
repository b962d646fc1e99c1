#include "tgain/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tswell/transform.h"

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

namespace {

// The fade by its definition, apart from the kernels: the gain and the
// product in extended precision, the product rounded to a double, then to
// the nearest whole number with halves going down.
std::uint16_t faded(std::uint32_t k, double step, std::uint32_t offset,
                    std::int16_t s) {
  const long double g = static_cast<long double>(k) * step + offset;
  const double p = static_cast<double>(g * s);
  const double lower = std::floor(p);
  // Near a tie |p| is at least 1/4, so p - lower needs at most 54 bits and
  // the extended subtraction is exact; in double, -0.5 + 2^-54 would come
  // out 0.5 above -1 and tie.
  const bool up = static_cast<long double>(p) - lower > 0.5L;
  return static_cast<std::uint16_t>(
      static_cast<std::int64_t>(up ? lower + 1 : lower));
}

struct Kernel {
  const char* name;
  fade::kernel run;
};

// Every kernel this processor runs; the tests hold each one to the
// definition, not only the one a run would pick.
std::vector<Kernel> kernels() {
  std::vector<Kernel> ks = {{"sse2", fade::sse2}};
  if (fade::hasavx2()) {
    ks.push_back({"avx2", fade::avx2});
  }
  return ks;
}

// The step of a stretch of secs seconds, formed as the tool forms it.
double fadestep(std::uint32_t secs, bool out) {
  const std::uint32_t len = secs * 176400;
  return static_cast<double>(static_cast<long double>(out ? -2 : 2) /
                             static_cast<long double>(len));
}

class FadeStretch : public testing::TestWithParam<std::uint32_t> {};

// Every sample value at gains spread over the stretch: k at each twelfth
// (gains such as 1/2, 1/3 and 1/6, where products such as -3/6 fall exactly
// on a half), at points in between and at the last sample. Each value is
// faded in a piece of 8 samples that puts it at that k, in every lane of a
// kernel's group in turn, so that the vector path sees it.
TEST_P(FadeStretch, EveryKernelMatchesTheDefinitionForEverySample) {
  const std::uint32_t secs = GetParam();
  const std::uint32_t half = secs * 176400 / 2;  // samples in the stretch
  std::vector<std::uint32_t> ks = {half - 1};
  for (std::uint32_t q = 0; q < 12; ++q) {
    ks.push_back(static_cast<std::uint32_t>(std::uint64_t{half} * q / 12));
  }
  for (std::uint32_t q = 1; q < 7; ++q) {
    ks.push_back(static_cast<std::uint32_t>(std::uint64_t{half} * q / 7 + q));
  }
  for (const Kernel& kern : kernels()) {
    for (const bool out : {false, true}) {
      const double step = fadestep(secs, out);
      const std::uint32_t offset = out ? 1 : 0;
      for (const std::uint32_t k : ks) {
        for (std::int32_t v = -32768; v <= 32767; ++v) {
          const std::uint32_t lane = static_cast<std::uint32_t>(v) & 7;
          const std::uint32_t first = std::min(k - std::min(k, lane), half - 8);
          unsigned char piece[16];
          for (std::uint32_t j = 0; j < 8; ++j) {
            int2le(v + static_cast<std::int32_t>(j + first - k), piece + 2 * j,
                   2);
          }
          const std::vector<unsigned char> before(piece, piece + 16);
          std::ignore = kern.run(piece, 16, first, step, offset);
          for (std::uint32_t j = 0; j < 8; ++j) {
            const auto s =
                static_cast<std::int16_t>(le2int(before.data(), 2 * j, 2));
            ASSERT_EQ(le2int(piece, 2 * j, 2),
                      faded(first + j, step, offset, s))
                << kern.name << (out ? " out" : " in") << " k " << first + j
                << " sample " << s;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seconds, FadeStretch,
                         testing::Values(1u, 2u, 3u, 5u, 10u, 4096u));

// A whole one-second stretch through one fader in pieces of awkward
// lengths, the last one odd: the counter runs on across pieces and kernel
// groups, a last lone byte stays, and only the samples next to a half take
// the extended arithmetic. At k = 44100 the gain is exactly 1/2, so every
// odd sample there lies on a half.
TEST(Fader, RunsOnAcrossPiecesAndFallsBackOnlyNextToHalves) {
  constexpr std::uint32_t len = 176400;
  const std::uint32_t pieces[] = {6, 65530, 22, 65536, len - 131094 - 1};
  std::vector<unsigned char> data(len);
  for (std::uint32_t j = 0; j < len / 2; ++j) {
    int2le(static_cast<std::int32_t>(j * 7919 + 13), data.data() + 2 * j, 2);
  }
  for (const Kernel& kern : kernels()) {
    for (const bool out : {false, true}) {
      SCOPED_TRACE(std::string(kern.name) + (out ? " out" : " in"));
      const double step = fadestep(1, out);
      const std::uint32_t offset = out ? 1 : 0;
      std::vector<unsigned char> got = data;
      fader f{step, offset, 0, kern.run};
      std::uint32_t at = 0;
      for (const std::uint32_t n : pieces) {
        f(got.data() + at, n);
        at += n;
      }
      ASSERT_EQ(at, len - 1);
      for (std::uint32_t j = 0; j + 1 < len / 2; ++j) {
        const auto s = static_cast<std::int16_t>(le2int(data.data(), 2 * j, 2));
        ASSERT_EQ(le2int(got.data(), 2 * j, 2), faded(j, step, offset, s))
            << "k " << j;
      }
      EXPECT_EQ(got[len - 2], data[len - 2]);
      EXPECT_EQ(got[len - 1], data[len - 1]);
      EXPECT_EQ(f.k, len / 2 - 1);
      EXPECT_GT(f.slow, 0u);
      EXPECT_LT(f.slow, len / 2 / 100);
    }
  }
}

}  // namespace
