#include "tgain/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "reference.h"
#include "tblend/transform.h"
#include "tswell/transform.h"

namespace {

// The definition's values: the whole-number reference, held on x86 to the
// x87's own extended arithmetic, so that a build without it (another
// processor, or a long double of 53 bits) is held to the same results.
std::uint16_t definedgain(std::int16_t s, double f) {
  const std::uint16_t r = reference::gain(s, f);
#ifdef TAM_HAVE_X87
  EXPECT_EQ(r, x87::gain(s, f))
      << "reference, sample " << s << " factor " << std::hexfloat << f;
#endif
  return r;
}

bool definedwraps(std::int16_t s, double f) {
  const bool r = reference::gainwraps(s, f);
#ifdef TAM_HAVE_X87
  EXPECT_EQ(r, x87::gainwraps(s, f))
      << "reference, sample " << s << " factor " << std::hexfloat << f;
#endif
  return r;
}

double definedstep(bool out, std::uint64_t len) {
  const double r = reference::step(out, len);
#ifdef TAM_HAVE_X87
  EXPECT_EQ(r, x87::step(out, len)) << "reference, length " << len;
#endif
  return r;
}

std::uint16_t definedfade(std::uint32_t k, double step, std::uint32_t offset,
                          std::int16_t s) {
  const std::uint16_t r = reference::faded(k, step, offset, s);
#ifdef TAM_HAVE_X87
  EXPECT_EQ(r, x87::faded(k, step, offset, s))
      << "reference, k " << k << " step " << std::hexfloat << step << " sample "
      << s;
#endif
  return r;
}

gaintable table;  // 256 KiB: kept off the stack

// Every sample value in both channels of a frame, 256 KiB.
unsigned char everysample[4 * 65536];

void filleverysample() {
  for (std::uint32_t v = 0; v < 65536; ++v) {
    store16(everysample + 4 * v, static_cast<std::uint16_t>(v));
    store16(everysample + 4 * v + 2, static_cast<std::uint16_t>(v));
  }
}

// gain() and the tables that tgain builds, the second channel's factor
// negated, against the definition for every sample; then tgain's walk over
// every sample value, through the kernel where its form was proven.
// Counts in fast the factors that the kernel took.
void expectgains(const std::vector<double>& factors, int* fast = nullptr) {
  for (const double f : factors) {
    table.make(f, -f);
    if (fast != nullptr && table.fast != nullptr) {
      ++*fast;
    }
    filleverysample();
    table(everysample, sizeof everysample);
    for (std::int32_t v = -32768; v <= 32767; ++v) {
      const auto s = static_cast<std::int16_t>(v);
      const std::uint16_t want = definedgain(s, f);
      const auto negated = static_cast<std::uint16_t>(0u - want);
      ASSERT_EQ(gain(s, f), want)
          << "sample " << v << " factor " << std::hexfloat << f;
      const auto i = static_cast<std::uint16_t>(v);
      ASSERT_EQ(table.first[i], want)
          << "table, sample " << v << " factor " << std::hexfloat << f;
      ASSERT_EQ(table.second[i], negated)
          << "table, sample " << v << " factor " << std::hexfloat << -f;
      ASSERT_EQ(load16(everysample + 4 * i), want)
          << (table.fast ? "kernel" : "lookup") << ", sample " << v
          << " factor " << std::hexfloat << f;
      ASSERT_EQ(load16(everysample + 4 * i + 2), negated)
          << (table.fast ? "kernel" : "lookup") << ", sample " << v
          << " factor " << std::hexfloat << -f;
    }
  }
}

TEST(Gain, MatchesTheDefinitionForEverySample) {
  expectgains({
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
      0.1,
      0.3,
      1.1,
      -0.9,
      0.999999999999,
      1.000000001,
      65536.5,
      -3.75,
      1e-300,
      0x1p-1074,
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
  });
}

// The kernel is no use if its form is never proven: on a processor that
// runs one, it takes everyday factors, those just below 1 and 1 itself.
TEST(Gain, KernelTakesEverydayFactors) {
  if (gainkernel::native() == nullptr) {
    GTEST_SKIP() << "no gain kernel on this processor";
  }
  const std::vector<double> everyday = {0.0,
                                        1.0,
                                        -1.0,
                                        0.5,
                                        0.8,
                                        0.7,
                                        0.1,
                                        0.3,
                                        1.0 / 3,
                                        0.999999999999,
                                        0.501187233627272,
                                        1.1,
                                        2.0,
                                        -3.75,
                                        1e-3,
                                        12345.678};
  int fast = 0;
  expectgains(everyday, &fast);
  EXPECT_EQ(fast, static_cast<int>(everyday.size()));
}

// A kernel wrong for a single sample value is refused, and so is one right
// for the first channel's factor only; the table then gives every result.
// One right for both is taken.
TEST(Gain, KernelWrongForOneValueIsRefused) {
  static std::int32_t bad;  // none when -1
  const gainkernel::kernel zeroesbut = [](unsigned char* p, std::uint32_t n,
                                          const gainkernel::forms&,
                                          std::uint32_t*) {
    const std::uint32_t whole = n & ~std::uint32_t{3};
    for (std::uint32_t i = 0; i < whole; i += 2) {
      store16(p + i, std::uint16_t{load16(p + i) == bad});
    }
    return whole;
  };
  for (const std::int32_t v : {0x7FF1, 0x0000, 0x8000, 0xFFFF}) {
    bad = v;
    table.make(0.0, 0.0, zeroesbut);
    EXPECT_EQ(table.fast, nullptr) << "wrong at " << v;
  }
  bad = -1;
  table.make(0.0, -0.0, zeroesbut);
  EXPECT_NE(table.fast, nullptr);
  table.make(0.0, 0.5, zeroesbut);
  EXPECT_EQ(table.fast, nullptr);
}

// The samples that wrapped, counted by the kernel and by the table alone,
// first channel f and second -f, against the definition for every sample
// value: each value alone in a piece that puts it in every lane of a
// kernel's groups and in the table's part after them. Then all values in a
// piece long enough to empty a kernel's lane counts more than once, which
// for 1e300 are full in every lane. The factors wrap a little, a lot, not
// at all, or only -32768; some lie an ulp either side of a factor whose
// products land on the edges.
TEST(Gain, CountsWrappedSamplesAsTheDefinitionDoes) {
  const double edge = 32768.0 / 32767;  // 32767 goes to 32768
  const std::vector<double> factors = {
      0.0,
      0.5,
      std::nextafter(1.0, 0.0),
      1.0,
      std::nextafter(1.0, 2.0),
      1.0000001,
      std::nextafter(edge, 0.0),
      edge,
      std::nextafter(edge, 2.0),
      32769.0 / 32768,     // -32768 goes to -32769
      1.4125375446227544,  // 3dB
      2.0,
      std::nextafter(2.0, 0.0),
      -3.75,
      65536.5,
      -0x1p62,
      1e300,
  };
  std::vector<gainkernel::kernel> runs = {nullptr};
  if (gainkernel::native() != nullptr) {
    runs.push_back(gainkernel::native());
  }
  constexpr std::uint32_t frames = 19;  // past a group or two, and a tail
  for (const gainkernel::kernel run : runs) {
    for (const double f : factors) {
      SCOPED_TRACE(testing::Message() << (run != nullptr ? "kernel" : "lookup")
                                      << ", factor " << std::hexfloat << f);
      table.make(f, -f, run);
      std::uint64_t all = 0;
      for (std::int32_t v = -32768; v <= 32767; ++v) {
        const auto s = static_cast<std::int16_t>(v);
        const std::uint64_t want = frames * ((definedwraps(s, f) ? 1 : 0) +
                                             (definedwraps(s, -f) ? 1 : 0));
        all += want / frames;
        unsigned char piece[4 * frames];
        for (std::uint32_t i = 0; i < 2 * frames; ++i) {
          store16(piece + 2 * i, static_cast<std::uint16_t>(s));
        }
        table.wrapped = 0;
        table(piece, sizeof piece);
        ASSERT_EQ(table.wrapped, want) << "sample " << v;
      }
      constexpr int times = 5;  // 1.25 MiB
      std::vector<unsigned char> many(times * sizeof everysample);
      filleverysample();
      for (int i = 0; i < times; ++i) {
        std::memcpy(many.data() + i * sizeof everysample, everysample,
                    sizeof everysample);
      }
      table.wrapped = 0;
      table(many.data(), static_cast<std::uint32_t>(many.size()));
      EXPECT_EQ(table.wrapped, times * all);
    }
  }
}

// Every sample value x added to each y that puts the sum next to either
// end of the range, and to itself: the sums that wrap are counted as the
// sums of whole numbers say, with the stored sums their low 16 bits, and a
// last odd byte left alone. In one piece long enough to empty the 16-bit
// count several times; then a piece whose every sum wraps.
TEST(Mix, CountsTheSumsThatWrap) {
  std::vector<std::int32_t> xs;
  std::vector<std::int32_t> ys;
  for (std::int32_t x = -32768; x <= 32767; ++x) {
    for (std::int32_t d = -2; d <= 2; ++d) {
      for (const std::int32_t y : {32767 - x + d, -32768 - x + d}) {
        if (y >= -32768 && y <= 32767) {
          xs.push_back(x);
          ys.push_back(y);
        }
      }
    }
    xs.push_back(x);
    ys.push_back(x);
  }
  std::vector<unsigned char> a(2 * xs.size() + 1, 0x5A);
  std::vector<unsigned char> b(a.size(), 0xA5);
  std::vector<unsigned char> want = a;
  std::uint32_t wraps = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const std::int32_t sum = xs[i] + ys[i];
    wraps += sum < -32768 || sum > 32767 ? 1 : 0;
    int2le(xs[i], a.data() + 2 * i, 2);
    int2le(ys[i], b.data() + 2 * i, 2);
    int2le(sum, want.data() + 2 * i, 2);
  }
  EXPECT_EQ(mix(a.data(), b.data(), static_cast<std::uint32_t>(a.size())),
            wraps);
  EXPECT_TRUE(a == want);

  std::vector<unsigned char> low(2 * 200000);
  for (std::size_t i = 0; i < low.size(); i += 2) {
    int2le(-32768 + static_cast<std::int32_t>(i % 7), low.data() + i, 2);
  }
  std::vector<unsigned char> sum = low;
  EXPECT_EQ(mix(sum.data(), low.data(), static_cast<std::uint32_t>(low.size())),
            200000u);
}

// Pieces of every length up to a few groups, from a frame, each sample
// left to the table past the kernel's last whole group.
TEST(Gain, KernelLeavesNoByteOfAPieceUnedited) {
  if (gainkernel::native() == nullptr) {
    GTEST_SKIP() << "no gain kernel on this processor";
  }
  table.make(0.8, -0.7);
  ASSERT_NE(table.fast, nullptr);
  for (std::uint32_t n = 0; n <= 200; n += 2) {
    std::vector<unsigned char> buf(n + 2, 0xA5);
    for (std::uint32_t i = 0; i < n; i += 2) {
      store16(buf.data() + i, static_cast<std::uint16_t>(i * 2654435761u));
    }
    std::vector<unsigned char> want = buf;
    for (std::uint32_t i = 0; i < n; i += 2) {
      const std::uint16_t v = load16(want.data() + i);
      store16(want.data() + i, i % 4 == 0 ? table.first[v] : table.second[v]);
    }
    table(buf.data(), n);
    ASSERT_EQ(buf, want) << "piece of " << n << " bytes";
  }
}

// Factors whose products land next to a whole number, where truncation
// turns: n / s and one and two ulps either side for several samples s, and
// factors just below 1, at -1 and at 2^-16. Every sample goes through each.
TEST(Gain, MatchesTheDefinitionAtTruncationEdges) {
  std::vector<double> factors = {1 - 0x1p-40, 1 + 0x1p-40, -1.0,   0x1p-16,
                                 -0x1p-16,    1 - 0x1p-53, 0x1p-15};
  const std::int32_t samples[] = {3, 7, -7, 100, 255, 12345, 32767, -32768};
  const std::int32_t wholes[] = {1, 2, -5, 41, 1000, -32767};
  for (const std::int32_t s : samples) {
    for (const std::int32_t n : wholes) {
      const double f = static_cast<double>(n) / s;
      double below = f;
      double above = f;
      factors.push_back(f);
      for (int u = 0; u < 2; ++u) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, f < 0 ? -2.0 : 2.0);
        factors.push_back(below);
        factors.push_back(above);
      }
    }
  }
  expectgains(factors);
}

// The step of every stretch up to a second (whole frames), and of long
// ones up to the largest a 32-bit length holds.
TEST(Fade, StepMatchesTheDefinition) {
  std::vector<std::uint64_t> lens;
  for (std::uint64_t len = 4; len <= 176400; len += 4) {
    lens.push_back(len);
  }
  for (std::uint64_t secs = 2; secs < 24350; secs = secs * 3 / 2 + 1) {
    lens.push_back(secs * 176400);
  }
  for (std::uint64_t len = 0xFFFFFFFC; len > 0xFFFF0000; len -= 4092) {
    lens.push_back(len);
  }
  for (const std::uint64_t len : lens) {
    for (const bool out : {false, true}) {
      ASSERT_EQ(fade::step(out, len), definedstep(out, len))
          << "length " << len << (out ? " out" : " in");
    }
  }
}

// Every kernel this processor runs, and the extended arithmetic alone, the
// fallback that each kernel takes next to an edge.
std::vector<fade::named> kernels() {
  std::vector<fade::named> ks = fade::kernels();
  ks.push_back({"exact", [](unsigned char* p, std::uint32_t n, std::uint32_t k,
                            double step, std::uint32_t offset) {
                  return fade::exactrun(p, 0, n / 2, k, step, offset);
                }});
  return ks;
}

// A stretch of secs seconds, its step moved by ulps units in the last place
// (the products that lie on a half then lie just off it, either side).
struct Stretch {
  std::uint32_t secs;
  int ulps;
};

class FadeStretch : public testing::TestWithParam<Stretch> {};

// Every sample value at gains spread over the stretch: k at each twelfth
// (gains such as 1/2, 1/3 and 1/6, where products such as -3/6 fall exactly
// on a half), at points in between and at the last sample. Each value is
// faded in a piece of 8 samples that puts it at that k, in every lane of a
// kernel's group in turn, so that the vector paths see it.
TEST_P(FadeStretch, EveryKernelMatchesTheDefinitionForEverySample) {
  const std::uint32_t secs = GetParam().secs;
  const std::uint32_t half = secs * 176400 / 2;  // samples in the stretch
  std::vector<std::uint32_t> ks = {half - 1};
  for (std::uint32_t q = 0; q < 12; ++q) {
    ks.push_back(static_cast<std::uint32_t>(std::uint64_t{half} * q / 12));
  }
  for (std::uint32_t q = 1; q < 7; ++q) {
    ks.push_back(static_cast<std::uint32_t>(std::uint64_t{half} * q / 7 + q));
  }
  const std::vector<fade::named> kerns = kernels();
  for (const bool out : {false, true}) {
    double step = definedstep(out, std::uint64_t{secs} * 176400);
    for (int u = 0; u < std::abs(GetParam().ulps); ++u) {
      step = std::nextafter(step, GetParam().ulps < 0 ? 0.0 : 2 * step);
    }
    const std::uint32_t offset = out ? 1 : 0;
    for (const std::uint32_t k : ks) {
      for (std::int32_t v = -32768; v <= 32767; ++v) {
        const std::uint32_t lane = static_cast<std::uint32_t>(v) & 7;
        const std::uint32_t first = std::min(k - std::min(k, lane), half - 8);
        unsigned char piece[16];
        unsigned char want[16];
        for (std::uint32_t j = 0; j < 8; ++j) {
          const std::int32_t s = v + static_cast<std::int32_t>(j + first - k);
          int2le(s, piece + 2 * j, 2);
          int2le(definedfade(first + j, step, offset,
                             static_cast<std::int16_t>(s)),
                 want + 2 * j, 2);
        }
        for (const fade::named& kern : kerns) {
          unsigned char got[16];
          std::copy(piece, piece + 16, got);
          std::ignore = kern.run(got, 16, first, step, offset);
          for (std::uint32_t j = 0; j < 8; ++j) {
            ASSERT_EQ(le2int(got, 2 * j, 2), le2int(want, 2 * j, 2))
                << kern.name << (out ? " out" : " in") << " k " << first + j
                << " sample "
                << static_cast<std::int16_t>(le2int(piece, 2 * j, 2))
                << " step " << std::hexfloat << step;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seconds, FadeStretch,
                         testing::Values(Stretch{1, 0}, Stretch{2, 0},
                                         Stretch{3, 0}, Stretch{5, 0},
                                         Stretch{10, 0}, Stretch{4096, 0},
                                         Stretch{1, -1}, Stretch{1, 1},
                                         Stretch{3, -1}, Stretch{3, 1}),
                         [](const testing::TestParamInfo<Stretch>& p) {
                           const int u = p.param.ulps;
                           return std::to_string(p.param.secs) + "s" +
                                  (u == 0 ? "" : (u < 0 ? "_less" : "_more"));
                         });

// A whole one-second stretch through one fader in pieces of awkward
// lengths, the last one odd, handed over forwards and backwards: each piece
// is faded from its place, across kernel groups, a last lone byte stays,
// and only the samples next to a half take the extended arithmetic. At
// k = 44100 the gain is exactly 1/2, so every odd sample there lies on a
// half.
TEST(Fader, FadesEachPieceFromItsPlaceAndFallsBackOnlyNextToHalves) {
  constexpr std::uint32_t len = 176400;
  const std::uint32_t pieces[] = {6, 65530, 22, 65536, len - 131094 - 1};
  std::vector<unsigned char> data(len);
  for (std::uint32_t j = 0; j < len / 2; ++j) {
    int2le(static_cast<std::int32_t>(j * 7919 + 13), data.data() + 2 * j, 2);
  }
  std::vector<std::uint32_t> places;
  std::uint32_t at = 0;
  for (const std::uint32_t n : pieces) {
    places.push_back(at);
    at += n;
  }
  ASSERT_EQ(at, len - 1);
  for (const fade::named& kern : fade::kernels()) {
    for (const bool out : {false, true}) {
      for (const bool backwards : {false, true}) {
        SCOPED_TRACE(std::string(kern.name) + (out ? " out" : " in") +
                     (backwards ? " backwards" : ""));
        const double step = definedstep(out, len);
        const std::uint32_t offset = out ? 1 : 0;
        std::vector<unsigned char> got = data;
        fader f{step, offset, kern.run};
        for (std::size_t i = 0; i < places.size(); ++i) {
          const std::size_t j = backwards ? places.size() - 1 - i : i;
          f(got.data() + places[j], pieces[j], places[j]);
        }
        for (std::uint32_t j = 0; j + 1 < len / 2; ++j) {
          const auto s =
              static_cast<std::int16_t>(le2int(data.data(), 2 * j, 2));
          ASSERT_EQ(le2int(got.data(), 2 * j, 2),
                    definedfade(j, step, offset, s))
              << "k " << j;
        }
        EXPECT_EQ(got[len - 2], data[len - 2]);
        EXPECT_EQ(got[len - 1], data[len - 1]);
        EXPECT_GT(f.slow, 0u);
        EXPECT_LT(f.slow, len / 2 / 100);
      }
    }
  }
}

}  // namespace
