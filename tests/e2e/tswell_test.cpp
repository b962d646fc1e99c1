#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string banner =
    "Tamswell v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
const std::string usage = "Usage: tswell lowmin:lowsec highmin:highsec wavfile";

constexpr std::uint64_t rate = 176400;  // bytes of sample data per second
constexpr std::uint64_t hdr = 44;

// A file of secs seconds whose samples all hold v.
tt::bytes constant(std::uint64_t secs, std::int16_t v) {
  return tt::wavfile(std::vector<std::int16_t>(secs * rate / 2, v));
}

// Exact nearest whole number to num / den (den > 0), halves going down.
std::int64_t nearest(std::int64_t num, std::int64_t den) {
  // ceil((2 num - den) / (2 den)); division truncates toward zero, which
  // is already the ceiling when the quotient is negative.
  const std::int64_t a = 2 * num - den;
  const std::int64_t b = 2 * den;
  const std::int64_t q = a / b;
  return q + (a % b > 0 ? 1 : 0);
}

TEST(Tswell, WorkedTable) {
  // Counter k, then what 2^14, 3 and -3 become, for a one-second stretch
  // from 0:10 to 0:11; the last k is 88199.
  struct Row {
    std::uint64_t k;
    std::int16_t want[3];
  };
  struct Case {
    const char* low;
    const char* high;
    Row rows[4];
  };
  const std::int16_t values[3] = {16384, 3, -3};
  const Case cases[] = {
      {"0:10",
       "0:11",
       {{0, {0, 0, 0}},
        {3, {1, 0, 0}},
        {44100, {8192, 1, -2}},
        {88199, {16384, 3, -3}}}},
      {"0:11",
       "0:10",
       {{0, {16384, 3, -3}},
        {3, {16383, 3, -3}},
        {44100, {8192, 1, -2}},
        {88199, {0, 0, 0}}}},
  };
  tt::TempDir dir;
  for (const Case& c : cases) {
    for (int v = 0; v < 3; ++v) {
      SCOPED_TRACE(std::string(c.low) + " " + c.high + " on " +
                   std::to_string(values[v]));
      const tt::bytes before = constant(12, values[v]);
      const std::string p = dir.put("a.wav", before);
      const tt::Run r = tt::run({TSWELL, c.low, c.high, p});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      const tt::bytes after = tt::readfile(p);
      ASSERT_EQ(after.size(), before.size());
      const std::size_t first = hdr + 10 * rate;
      const std::size_t last = hdr + 11 * rate;
      for (const Row& row : c.rows) {
        EXPECT_EQ(tt::sample(after, first + 2 * row.k), row.want[v])
            << "k = " << row.k;
      }
      // The header and every sample outside the stretch keep their bytes.
      EXPECT_EQ(after.substr(0, first), before.substr(0, first));
      EXPECT_EQ(after.substr(last), before.substr(last));
    }
  }
}

// The stretch is two whole blocks and a tail; the tail's first sample is
// the 65536th of the stretch. A window of samples around that point is
// checked against exact fractions, so a counter that is reset, skips or
// repeats across the pieces shows.
TEST(Tswell, CounterRunsIntoTheTail) {
  constexpr std::int16_t v = 32767;
  tt::TempDir dir;
  for (const bool out : {false, true}) {
    SCOPED_TRACE(out ? "fade out" : "fade in");
    const tt::bytes before = constant(3, v);
    const std::string p = dir.put("a.wav", before);
    const tt::Run r =
        tt::run({TSWELL, out ? "0:02" : "0:01", out ? "0:01" : "0:02", p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes after = tt::readfile(p);
    const std::int64_t len = 176400;
    for (std::int64_t k = 65536 - 40; k < 65536 + 40; ++k) {
      // Gain 2k / len in, (len - 2k) / len out; none of these is a half.
      const std::int64_t num = out ? (len - 2 * k) * v : 2 * k * v;
      const auto at = static_cast<std::size_t>(hdr + rate) +
                      static_cast<std::size_t>(2 * k);
      EXPECT_EQ(tt::sample(after, at), nearest(num, len)) << "k = " << k;
    }
    EXPECT_EQ(after, tt::faded(before, out ? 2 : 1, out ? 1 : 2));
  }
}

TEST(Tswell, HalvesGoDown) {
  // At 0:00.5 of a one-second fade the gain is exactly 0.5 either way.
  struct Case {
    std::int16_t s;
    std::int16_t want;
  };
  const Case cases[] = {{1, 0},         {-1, -1},         {3, 1},
                        {-3, -2},       {5, 2},           {-5, -3},
                        {32767, 16383}, {-32767, -16384}, {-32768, -16384}};
  tt::TempDir dir;
  for (const char* order : {"in", "out"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(order) + " " + std::to_string(c.s));
      std::vector<std::int16_t> samples(88200, 0);
      samples[44100] = c.s;
      const std::string p = dir.put("a.wav", tt::wavfile(samples));
      const bool in = order[0] == 'i';
      const tt::Run r =
          tt::run({TSWELL, in ? "0:00" : "0:01", in ? "0:01" : "0:00", p});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      samples[44100] = c.want;
      EXPECT_EQ(tt::readfile(p), tt::wavfile(samples));
    }
  }
}

// Fading -3 out over one second, the gain at sample 73500 is just below
// 1/6 and the product the double -0.5 + 2^-54, whose nearest whole number
// is 0, not -1.
TEST(Tswell, ProductJustAboveMinusHalf) {
  tt::TempDir dir;
  const tt::bytes before = constant(1, -3);
  const std::string p = dir.put("a.wav", before);
  const tt::Run r = tt::run({TSWELL, "0:01", "0:00", p});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  const tt::bytes after = tt::readfile(p);
  EXPECT_EQ(after, tt::faded(before, 1, 0));
  EXPECT_EQ(tt::sample(after, hdr + 2 * 73500), 0);
}

// A fade given on the command line, and the times in seconds that the
// reference takes for it.
struct Fade {
  const char* low;
  const char* high;
  std::int64_t lo;
  std::int64_t hi;
};

// Fades a fresh copy of before for each case and compares every byte with
// the reference fade, which must change something.
template <std::size_t N>
void expectfades(const tt::bytes& before, const Fade (&cases)[N]) {
  tt::TempDir dir;
  for (const Fade& c : cases) {
    SCOPED_TRACE(std::string(c.low) + " " + c.high);
    const std::string p = dir.put("a.wav", before);
    const tt::Run r = tt::run({TSWELL, c.low, c.high, p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes want = tt::faded(before, c.lo, c.hi);
    ASSERT_NE(want, before);
    EXPECT_EQ(tt::readfile(p), want);
  }
}

// Whole files of varied samples, over many blocks, in both directions,
// compared byte for byte with the reference fade.
TEST(Tswell, MatchesReferenceOverWholeFiles) {
  const tt::bytes data = tt::pattern(3 * rate + rate / 2, 7);
  const tt::bytes before = tt::wavdata(data, "LIST\x04\0\0\0abcd");
  const Fade cases[] = {
      {"0:00", "0:01", 0, 1},       {"0:01", "0:00", 1, 0},
      {"0:01", "0:03", 1, 3},       {"0:03", "0:01", 3, 1},
      {"0:00", "0:03", 0, 3},       {"0:03", "0:00", 3, 0},
      {"0:02", "0:03", 2, 3},       {"0:03", "0:02", 3, 2},
      {"0:00", "68:16", 0, 4096},   {"68:16", "0:00", 4096, 0},
      {"0:00", "405:47", 0, 24347},
  };
  expectfades(before, cases);
}

// Minutes and seconds only count through their total.
TEST(Tswell, TimesAreTotals) {
  const tt::bytes before = tt::wavdata(tt::pattern(rate + rate / 4, 3));
  const Fade cases[] = {
      {"0:00", "0:90", 0, 90},  {"0:00", "1:30", 0, 90},
      {"0:90", "0:00", 90, 0},  {"1:30", "0:00", 90, 0},
      {"0:00", "1:-30", 0, 30}, {"0:00", "0:30", 0, 30},
      {"0:1", "0:00", 1, 0},    {"-0:01", "00:00", 1, 0},
  };
  expectfades(before, cases);
}

// The data announced in the header bounds the fade: whatever follows it in
// the file keeps its bytes, and the file keeps its length. Equal times
// name an empty stretch: the file is opened and checked, then left as it
// was, wherever the times lie.
TEST(Tswell, StretchEndsWithTheData) {
  const tt::bytes trailing = "LIST\x04\0\0\0abcd";
  const tt::bytes half = tt::wavdata(tt::pattern(rate + rate / 2, 5), trailing);
  // The header announces two seconds; the file holds a second and a quarter.
  const tt::bytes cut = tt::header(2 * rate) + tt::pattern(rate + rate / 4, 6);
  // The last sample of the data is cut in half; its one byte stays.
  const tt::bytes odd = tt::wavdata(tt::pattern(rate + 1, 8), trailing);
  struct Case {
    const char* name;
    const tt::bytes& file;
    Fade fade;
  };
  const Case cases[] = {
      {"fade in, half inside", half, {"0:01", "0:02", 1, 2}},
      {"fade out, half inside", half, {"0:02", "0:01", 2, 1}},
      {"long fade in, quarter inside", half, {"0:01", "0:03", 1, 3}},
      {"long fade out, quarter inside", half, {"0:03", "0:01", 3, 1}},
      {"odd data size", odd, {"0:00", "0:02", 0, 2}},
      {"past the file's end", cut, {"0:00", "0:02", 0, 2}},
      {"out past the file's end", cut, {"0:02", "0:00", 2, 0}},
      {"equal times", half, {"0:00", "0:00", 0, 0}},
      {"equal totals", half, {"1:00", "0:60", 60, 60}},
      {"equal times after the data", half, {"9:00", "9:00", 540, 540}},
  };
  tt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.put("a.wav", c.file);
    const tt::Run r = tt::run({TSWELL, c.fade.low, c.fade.high, p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes after = tt::readfile(p);
    EXPECT_EQ(after, tt::faded(c.file, c.fade.lo, c.fade.hi));
    EXPECT_EQ(after.size(), c.file.size());
    if (&c.file != &cut) {
      EXPECT_EQ(after.substr(after.size() - trailing.size()), trailing);
    }
  }
}

// Every refusal ends with 255 and leaves the file alone. The argument
// refusals name a missing file, so a message other than "Open error" also
// shows the file was never opened. Files it cannot use, the same for every
// program: tests/e2e/refusals_test.cpp.
TEST(Tswell, Refusals) {
  tt::TempDir dir;
  const tt::bytes good = tt::wavdata(tt::pattern(rate, 4));
  const std::string a = dir.put("a.wav", good);
  const std::string none = dir.path("nope.wav");
  // Stretches that start where the data ends or later.
  const tt::bytes trailing = "LIST\x04\0\0\0abcd";
  const std::string one =
      dir.put("one.wav", tt::wavdata(tt::pattern(rate, 5), trailing));
  const std::string half = dir.put(
      "half.wav", tt::wavdata(tt::pattern(rate + rate / 2, 5), trailing));
  const std::string empty = dir.put("empty.wav", tt::wavdata("", trailing));
  const std::string after = "stretch starts after the end of the data";
  const std::vector<tt::Refusal> cases = {
      {"no argument", {}, banner + usage},
      {"one argument", {"0:00"}, banner + usage},
      {"two arguments", {"0:00", a}, banner + usage},
      {"negative first", {"-1:30", "0:01", none}, "start sec is under zero"},
      {"negative first, fade out",
       {"-1:30", "-2:00", none},
       "start sec is under zero"},
      {"negative second", {"0:01", "-1:30", none}, "end sec is under zero"},
      {"negative second, valid file",
       {"0:00", "0:-1", a},
       "end sec is under zero"},
      {"first not a time",
       {"abc", "0:01", none},
       "start time \"abc\" is not min:sec"},
      {"a colon too many",
       {"1:30:", "2:00", none},
       "start time \"1:30:\" is not min:sec"},
      {"first with text after it",
       {"0:5abc", "0:01", none},
       "start time \"0:5abc\" has text after its seconds"},
      {"second without seconds",
       {"0:01", "0:", none},
       "end time \"0:\" is not min:sec"},
      {"parse comes before the sign",
       {"-1:30", "x", none},
       "end time \"x\" is not min:sec"},
      {"first out of range",
       {"35791395:0", "0:00", none},
       "start time is out of range"},
      {"second out of range",
       {"0:00", "1:2147483647", none},
       "end time is out of range"},
      {"negative out of range",
       {"0:00", "-35791395:-8", none},
       "end time is out of range"},
      {"4 GiB",
       {"0:00", "405:48", none},
       "time range is too long: 4 GiB of samples or more"},
      {"4 GiB fading out",
       {"406:48", "1:00", none},
       "time range is too long: 4 GiB of samples or more"},
      {"widest times",
       {"0:00", "0:2147483647", a},
       "time range is too long: 4 GiB of samples or more"},
      // An empty stretch is still opened and checked.
      {"equal times, missing file", {"0:00", "0:00", none}, "Open error"},
      {"equal times, text file",
       {"0:05", "0:05", dir.put("t.txt", tt::notwave)},
       "file header error"},
      {"starts at the end", {"0:01", "0:02", one}, after},
      {"fade out starting at the end", {"0:02", "0:01", one}, after},
      {"starts after the end", {"0:02", "0:03", half}, after},
      {"far after the end", {"35791394:07", "35791394:06", half}, after},
      {"no data", {"0:00", "0:01", empty}, after},
      // 24348 x 176400 wraps to 19904 in 32 bits.
      {"start past 4 GiB", {"405:48", "405:49", half}, after},
  };
  tt::expectrefused(TSWELL, cases, dir);
}

}  // namespace
