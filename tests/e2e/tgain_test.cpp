#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "reference.h"
#include "support.h"
#include "wrapnote.h"

namespace {

using namespace std::string_literals;

const std::string usage =
    "Tamgain v0.2 on Win32 console by Mepo(tamtools@example.org)\n"
    "Usage: tgain leftvol(<=1) rightvol(<=1) srcfile.wav\n";

// How many whole samples of data the factors f1 (first channel) and f2
// take outside -32768..32767, by the definition.
std::uint64_t gainwrapped(const tt::bytes& data, double f1, double f2) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i + 2 <= data.size(); i += 2) {
    n +=
        reference::gainwraps(tt::sample(data, i), i % 4 == 0 ? f1 : f2) ? 1 : 0;
  }
  return n;
}

// The worked values, and the count of the samples that wrapped, which goes
// to standard error when it is not 0.
TEST(Tgain, WorkedValues) {
  tt::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> factors;
    std::vector<std::int16_t> in;
    std::vector<std::int16_t> want;
  };
  const std::vector<std::int16_t> mix = {1000,   -1000, 3,     -3, 32767,
                                         -32768, 0,     16384, -1, 1};
  const Case cases[] = {
      {"halves, truncated toward zero",
       {"0.5", "0.5"},
       {1000, -1000, 3, -3, 1, -1},
       {500, -500, 1, -1, 0, 0}},
      {"inversion wraps -32768 onto itself",
       {"-1", "-1"},
       {1000, -32768, 32767, 0},
       {-1000, -32768, -32767, 0}},
      {"doubling wraps past 32767",
       {"2", "2"},
       {16384, 16385, -16384, -16385},
       {-32768, -32766, -32768, 32766}},
      {"factors 1 and 1 change nothing", {"1", "1"}, mix, mix},
      {"factors 0 and 0 silence both",
       {"0", "0"},
       mix,
       std::vector<std::int16_t>(mix.size(), 0)},
      {"factor 1 and 0 silence only the second channel",
       {"1", "0"},
       mix,
       {1000, 0, 3, 0, 32767, 0, 0, 0, -1, 0}},
      {"factor 0 and 1 silence only the first channel",
       {"0", "1"},
       mix,
       {0, -1000, 0, -3, 0, -32768, 0, 16384, 0, 1}},
      {"first factor scales the first sample of a frame",
       {"0.5", "-1"},
       {1000, 1000, -3, -3},
       {500, -1000, -1, 3}},
      // The product in double would round 3 x 0.333... up to exactly 1.
      {"products keep a 64-bit significand",
       {"0.3333333333333333", "0.3333333333333333"},
       {3, -3, 300, 6},
       {0, 0, 99, 1}},
      // 3 x (2^62 + 1024) = 3 x 2^62 + 3072: past the 64-bit range, yet its
      // low 16 bits are exactly 3072.
      {"huge products keep their exact low 16 bits",
       {"4611686018427388928", "-4611686018427388928"},
       {3, 3, -3, -3, 0, 0},
       {3072, -3072, -3072, 3072, 0, 0}},
      {"products far beyond any integer store 0",
       {"1e300", "-1e300"},
       {1, 2, -32768, 32767},
       {0, 0, 0, 0}},
      {"white space around a factor", {" 0.5", "2 "}, {100, 100}, {50, 200}},
      // 21845 x 1.5 = 32767.5 is truncated into range; 21846 x 1.5 is not.
      {"1.5 wraps the loudest samples only",
       {"1.5", "-1.5"},
       {21845, 21846, 21846, -21845, -21846, 21845},
       {32767, 32767, -32767, 32767, 32767, -32767}},
      {"just past 1 wraps only the end of the range",
       {"1.00004", "1.00004"},
       {32766, 32767, -32767, -32768, 100, -100},
       {32767, -32768, -32768, 32767, 100, -100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.put("a.wav", tt::wavfile(c.in));
    const tt::Run r =
        tt::run({TGAIN, c.factors[0], c.factors[1], p}, tt::othertool);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        tt::wrapnote("tgain",
                     gainwrapped(tt::pcm(c.in),
                                 std::strtod(c.factors[0].c_str(), nullptr),
                                 std::strtod(c.factors[1].c_str(), nullptr)),
                     p));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::readfile(p), tt::wavfile(c.want));
  }
}

// With several files each tells its own count, after it is done; a filter
// tells it of standard input.
TEST(Tgain, TellsTheWrappedSamplesOfEachFile) {
  tt::TempDir dir;
  const std::vector<std::int16_t> loud = {-32768, 32767, -32768, 5};
  const std::vector<std::int16_t> quiet = {-32767, 32767, 0, 5};
  const std::string a = dir.put("a.wav", tt::wavfile(loud));
  const std::string b = dir.put("b.wav", tt::wavfile(quiet));
  const std::string c = dir.put("c.wav", tt::wavfile({-32768, -32768}));
  const tt::Run r = tt::run({TGAIN, "-1", "1", a, b, c}, tt::othertool);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, tt::wrapnote("tgain", 2, a) + tt::wrapnote("tgain", 1, c));
  EXPECT_EQ(tt::readfile(a), tt::wavfile({-32768, 32767, -32768, 5}));
  EXPECT_EQ(tt::readfile(b), tt::wavfile({32767, 32767, 0, 5}));
  const tt::Run f = tt::run(
      {"/bin/bash", "-c", "\"$0\" -1 -1 - < \"$1\"", TGAIN, a}, tt::othertool);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out, tt::wavfile({-32768, -32767, -32768, -5}));
  EXPECT_EQ(f.err, tt::wrapnote("tgain", 2, "standard input"));
}

// The bytes tgain 0.5 -1 must make of data: the first channel halved
// (truncated toward zero), the second negated with wrap; a last odd byte
// stays.
tt::bytes halfneg(tt::bytes data) {
  for (std::size_t i = 0; i + 2 <= data.size(); i += 2) {
    const int s = tt::sample(data, i);
    const int v = i % 4 == 0 ? s / 2 : -s;
    data.replace(i, 2, tt::le16(static_cast<std::uint32_t>(v) & 0xFFFF));
  }
  return data;
}

class TgainDataSize : public testing::TestWithParam<std::uint32_t> {};

INSTANTIATE_TEST_SUITE_P(Edges, TgainDataSize,
                         testing::Values(0u, 1u, 2u, 3u, 4u, 65535u, 65536u,
                                         65537u, 65538u, 3u * 65536u + 5u,
                                         3u * 65536u + 6u),
                         [](const testing::TestParamInfo<std::uint32_t>& i) {
                           // Not "D" + to_string(): g++ 12 warns falsely about
                           // that (-Wrestrict).
                           std::string name = "D";
                           name += std::to_string(i.param);
                           return name;
                         });

TEST_P(TgainDataSize, RewritesWholeSamplesOfTheDataOnly) {
  const std::uint32_t size = GetParam();
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(size, 3);
  const tt::bytes trailing = "LIST\x04\0\0\0info"s;  // not announced
  const std::string p = dir.put("a.wav", tt::wavdata(data, trailing));
  const tt::Run r = tt::run({TGAIN, "0.5", "-1", p});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tt::readfile(p), tt::wavdata(halfneg(data), trailing));
}

TEST(Tgain, DataSizeBeyondTheFileChangesOnlyWhatIsThere) {
  tt::TempDir dir;
  struct Case {
    std::uint32_t announced;
    std::size_t have;
  };
  const Case cases[] = {
      {65536 + 100, 65536 + 10},
      {65536 + 100, 7},
      {0xFFFFFFFFu, 70001},  // top bit set: still an unsigned size
      {0x80000000u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    const tt::bytes data = tt::pattern(c.have, 4);
    const std::string p = dir.put("a.wav", tt::header(c.announced) + data);
    const tt::Run r = tt::run({TGAIN, "0.5", "-1", p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::readfile(p), tt::header(c.announced) + halfneg(data));
  }
}

// Files it cannot use, the same for every program:
// tests/e2e/refusals_test.cpp.
TEST(Tgain, RefusalsLeaveTheFileAlone) {
  tt::TempDir dir;
  const tt::bytes good = tt::wavfile({1000, -1000, 3, -3});
  const std::string wav = dir.put("a.wav", good);
  const std::string missing = dir.path("none.wav");
  const std::vector<tt::Refusal> cases = {
      {"no argument", {}, usage},
      {"one argument", {"0.5"}, usage},
      {"two arguments", {"0.5", wav}, usage},
      {"first factor not a number",
       {"half", "0.5", wav},
       "first factor is not a finite number"},
      {"first factor empty",
       {"", "0.5", wav},
       "first factor is not a finite number"},
      {"first factor nan",
       {"nan", "0.5", wav},
       "first factor is not a finite number"},
      {"first factor overflows to inf",
       {"1e999", "0.5", wav},
       "first factor is not a finite number"},
      {"second factor inf",
       {"0.5", "inf", wav},
       "second factor is not a finite number"},
      {"second factor -inf",
       {"0.5", "-INF", wav},
       "second factor is not a finite number"},
      {"second factor not a number",
       {"0.5", "x1", wav},
       "second factor is not a finite number"},
      {"first factor is judged first",
       {"x", "y", wav},
       "first factor is not a finite number"},
      // Everyday typos: each used to be read as some other number and
      // applied with status 0.
      {"decimal comma",
       {"0,5", "0.5", wav},
       "first factor \"0,5\": write a decimal point, not a comma"},
      {"unknown unit",
       {"0.5", "0.5x", wav},
       "second factor \"0.5x\": a number may be followed only by % or dB, "
       "with nothing between"},
      {"blank before the unit",
       {"50 %", "1", wav},
       "first factor \"50 %\": a number may be followed only by % or dB, "
       "with nothing between"},
      {"two decimal points",
       {"1.5.2", "1", wav},
       "first factor \"1.5.2\": a number may be followed only by % or dB, "
       "with nothing between"},
      {"unit on a hexadecimal number",
       {"0x1p-1dB", "1", wav},
       "first factor \"0x1p-1dB\": % and dB go only with decimal numbers"},
      {"factors are judged before the file",
       {"0.5", "nan", missing},
       "second factor is not a finite number"},
  };
  tt::expectrefused(TGAIN, cases, dir);
}

TEST(Tgain, ReadableFileThatCannotBeUpdatedIsOpenError) {
  // chmod does not stop root from opening a file "rb+". A read-only sysctl
  // does: the kernel refuses to open it for writing whoever asks, yet it
  // reads like any file (6 bytes, so its "data size" is 0).
  const std::string p = "/proc/sys/kernel/ostype";
  std::FILE* ro = std::fopen(p.c_str(), "rb");
  ASSERT_NE(ro, nullptr);
  std::fclose(ro);
  std::FILE* rw = std::fopen(p.c_str(), "rb+");
  ASSERT_EQ(rw, nullptr) << p << " opens for update here";

  const tt::bytes before = tt::readfile(p);
  const tt::Run r = tt::run({TGAIN, "0.5", "0.5", p});
  EXPECT_EQ(r.out, "Open error");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(tt::readfile(p), before);
}

}  // namespace
