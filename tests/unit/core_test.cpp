#include "core.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support.h"

namespace {

TEST(Le2int, ReadsLittleEndianFields) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::int32_t n;
    std::uint32_t want;
  };
  const Case cases[] = {
      {{0x44, 0xAC, 0x00, 0x00}, 4, 44100},
      {{0xFE, 0xFF}, 2, 65534},  // never sign-extended
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFFFFFFu},
      {{0x10, 0xB1, 0x02, 0x00}, 4, 176400},
      {{0x7F, 0x12}, 1, 0x7F},  // a width of 1 or less is the single byte
      {{0x7F, 0x12}, 0, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(le2int(c.bytes.data(), 0, c.n), c.want);
  }
  const unsigned char buf[] = {0xAA, 0x34, 0x12};
  EXPECT_EQ(le2int(buf, 1, 2), 0x1234u);  // the position is honoured
}

TEST(Int2le, StoresTwosComplementBytes) {
  struct Case {
    std::int32_t v;
    std::int32_t n;
    std::vector<unsigned char> want;
  };
  const Case cases[] = {
      {-1, 2, {0xFF, 0xFF}},
      {-257, 2, {0xFF, 0xFE}},
      {44100, 4, {0x44, 0xAC, 0x00, 0x00}},
      {0x12345678, 2, {0x78, 0x56}},  // only the low bytes
      {-32768, 2, {0x00, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    unsigned char buf[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    int2le(c.v, buf, c.n);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + c.n), c.want);
    for (std::int32_t i = c.n; i < 4; ++i) {
      EXPECT_EQ(buf[i], 0xCC) << "byte " << i << " written";
    }
  }
  unsigned char untouched[2] = {0xCC, 0xCC};
  int2le(7, untouched, 0);
  EXPECT_EQ(untouched[0], 0xCC);
}

TEST(Int2le, RoundTripGivesLow16BitsUnsigned) {
  unsigned char buf[2];
  for (const std::int32_t v : {-1, 0, 1, 32767, -32768, 65535, 70000}) {
    int2le(v, buf, 2);
    EXPECT_EQ(le2int(buf, 0, 2), static_cast<std::uint32_t>(v) & 0xFFFF) << v;
  }
}

TEST(Dround, HalvesGoTowardMinusInfinity) {
  const std::pair<double, std::int64_t> cases[] = {
      {2.5, 2},
      {-2.5, -3},
      {2.5000001, 3},
      {-0.4, 0},
      {3.0, 3},
      {-0.5, -1},
      {0.5, 0},
      {0.6, 1},
      {-7.0, -7},
      {1e15 + 0.5, 1000000000000000},
      {-0.5 + 0x1p-54, 0},  // once rounded onto -1 by forming x - 0.5
  };
  for (const auto& [x, want] : cases) {
    EXPECT_EQ(dround(x), want) << x;
  }
}

// The rule worked out in integers, independently of floating-point
// arithmetic: x = m x 2^e exactly, so its floor and the remainder above the
// floor are shifts, and the remainder is compared with half of 2^-e.
std::int64_t reference(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool neg = (bits >> 63) != 0;
  const auto field = static_cast<int>(bits >> 52 & 0x7FF);
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  const std::int64_t m = static_cast<std::int64_t>(
      field == 0 ? frac : frac | std::uint64_t{1} << 52);
  const int e = (field == 0 ? 1 : field) - 1075;
  const std::int64_t sm = neg ? -m : m;
  if (e >= 0) {
    if (e + std::bit_width(static_cast<std::uint64_t>(m)) > 63) {
      return neg ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
    }
    return sm * (std::int64_t{1} << e);
  }
  const int k = -e;
  if (k > 60) {
    return 0;  // |x| < 2^53 x 2^-61 = 2^-8: nearest to 0 whatever its sign
  }
  const std::int64_t f = sm >> k;  // arithmetic shift: the floor
  const std::int64_t rem = sm - f * (std::int64_t{1} << k);
  return rem > (std::int64_t{1} << (k - 1)) ? f + 1 : f;
}

// Doubles in order as integers, so that "64 ulps either side" is a sum;
// both zeros map to 0.
std::int64_t ordkey(double x) {
  const auto b = std::bit_cast<std::int64_t>(x);
  return b >= 0 ? b : -(b & std::numeric_limits<std::int64_t>::max());
}
double fromkey(std::int64_t k) {
  return k >= 0 ? std::bit_cast<double>(k)
                : std::bit_cast<double>(static_cast<std::uint64_t>(-k) |
                                        std::uint64_t{1} << 63);
}

// Every double within 64 ulps of every whole number and every half from
// -2^17 to 2^17, of the quarters, of zero (the subnormals), and of the
// powers of two where the arithmetic changes: the rounding edges of every
// product a fade can form, and the ends of the fast path.
TEST(Dround, EqualsTheRuleNearEveryEdge) {
  std::vector<double> centres = {0.25,   -0.25,   0x1p-1022, -0x1p-1022,
                                 0x1p52, -0x1p52, 0x1p53,    -0x1p53,
                                 0x1p63, -0x1p63, 0x1p51,    -0x1p51};
  for (std::int64_t n = -(1 << 17); n <= (1 << 17); ++n) {
    centres.push_back(static_cast<double>(n));
    centres.push_back(static_cast<double>(n) + 0.5);
  }
  for (const double c : centres) {
    const std::int64_t key = ordkey(c);
    for (std::int64_t d = -64; d <= 64; ++d) {
      const double x = fromkey(key + d);
      ASSERT_EQ(dround(x), reference(x)) << std::hexfloat << x;
    }
  }
  ASSERT_EQ(dround(-0.0), 0);
}

TEST(Dround, NonFiniteAndHugeValuesAreDefined) {
  EXPECT_EQ(dround(std::nan("")), 0);
  EXPECT_EQ(dround(HUGE_VAL), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(dround(-HUGE_VAL), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(dround(0x1p70), std::numeric_limits<std::int64_t>::max());
}

TEST(SizedBlock, LengthWordFollowsEachMaker) {
  unsigned char* m = mepo_malloc(44);
  EXPECT_EQ(mepo_size(m), 44);
  mepo_free(m);

  unsigned char* z = mepo_malloc(0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(mepo_size(z), 0);
  mepo_free(z);

  unsigned char* c = mepo_calloc(1, 65536);
  EXPECT_EQ(mepo_size(c), 65536);
  for (int i = 0; i < 65536; ++i) {
    ASSERT_EQ(c[i], 0) << i;
  }
  mepo_free(c);

  unsigned char* e = mepo_calloc(1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(mepo_size(e), 0);
  mepo_free(e);

  unsigned char* r = mepo_malloc(4);
  std::memcpy(r, "abcd", 4);
  r = mepo_realloc(r, 100);
  EXPECT_EQ(mepo_size(r), 100);
  EXPECT_EQ(std::memcmp(r, "abcd", 4), 0);  // kept up to the old length
  r = mepo_realloc(r, 2);
  EXPECT_EQ(mepo_size(r), 2);
  EXPECT_EQ(std::memcmp(r, "ab", 2), 0);
  mepo_free(r);
}

TEST(Memclr, ClearsOnlyCountBytesFromTheOffset) {
  unsigned char b[8];
  std::memset(b, 0xAA, sizeof b);
  memclr(b, 3, 2);
  const unsigned char want[8] = {0xAA, 0xAA, 0, 0, 0, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(b, want, sizeof b), 0);
  memclr(b, 0, 8);  // nothing, not even at the end of the buffer
  EXPECT_EQ(std::memcmp(b, want, sizeof b), 0);
}

TEST(PutDeathTest, WritesExactBytesToStdout) {
  tt::expectexit(
      [] {
        putint(-5);
        putint(0);
        putmsg("");
        putmsg("no newline");
      },
      0, "^-5\n0\nno newline$");
}

TEST(FatalDeathTest, WritesMessageAndExitsMinusOne) {
  tt::expectexit([] { fatal("Open error"); }, 255, "^Open error$");
}

// AddressSanitizer's allocator reports an impossible size itself instead of
// returning null, so the path is only reachable in a plain build.
#ifndef __SANITIZE_ADDRESS__
TEST(MepoMallocDeathTest, ExhaustedHeapIsFatal) {
  tt::expectexit(
      [] {
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = 1u << 30;
        setrlimit(RLIMIT_AS, &lim);
        mepo_malloc(0xFFFFFF00u);
      },
      255, "^memory over at mepo_malloc\n$");
}
#endif

}  // namespace
