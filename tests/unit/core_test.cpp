#include "core.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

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
      {2.5, 2},  {-2.5, -3}, {2.5000001, 3}, {-0.4, 0}, {3.0, 3},
      {-0.5, -1}, {0.5, 0},   {0.6, 1},       {-7.0, -7}, {1e15 + 0.5, 1000000000000000},
  };
  for (const auto& [x, want] : cases) {
    EXPECT_EQ(dround(x), want) << x;
  }
}

// The rule as stated: the nearer of ceil and floor, the floor on a tie.
std::int64_t reference(double x) {
  const double c = std::ceil(x);
  const double f = std::floor(x);
  return static_cast<std::int64_t>(x - f > c - x ? c : f);
}

TEST(Dround, AgreesWithTheRuleAcrossMagnitudes) {
  std::vector<double> xs = {0.0, -0.0, 0x1p52, -0x1p52, 0x1p52 + 1,
                            -0x1p52 - 1, 0x1p53 + 2, 0x1p62, -0x1p62,
                            0x1p52 - 0.5, -(0x1p52 - 0.5), 32767.5, -32768.5};
  std::uint64_t r = 88172645463325252u;
  for (int i = 0; i < 200000; ++i) {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    // Halves, near-halves and values of every size up to 2^61.
    const double scale = std::ldexp(1.0, static_cast<int>(r % 52)) / 1024;
    const double x = static_cast<double>(static_cast<std::int64_t>(r >> 3) %
                                         (1 << 20)) * scale;
    xs.push_back(x);
    xs.push_back(std::nextafter(x, 0.0));
    xs.push_back(
        static_cast<double>(static_cast<std::int64_t>(r % 65536) - 32768) +
        0.5);
  }
  for (const double x : xs) {
    ASSERT_EQ(dround(x), reference(x)) << x;
  }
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
