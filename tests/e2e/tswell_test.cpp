#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string banner =
    "Tamswell v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
const std::string usage = "Usage: tswell lowmin:lowsec highmin:highsec wavfile";

constexpr std::uint64_t rate = 176400;  // bytes of sample data per second
constexpr std::uint64_t hdr = 44;

static_assert(std::numeric_limits<long double>::digits == 64,
              "the reference fade needs the 64-bit significand");

std::uint64_t field32(const tt::bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 4; i-- > 0;) {
    v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  }
  return v;
}

void put16(tt::bytes& b, std::size_t at, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  b[at] = static_cast<char>(u & 0xFF);
  b[at + 1] = static_cast<char>(u >> 8 & 0xFF);
}

// What the fade must make of file for the times lo and hi (in seconds),
// worked out sample by sample from the definition: the step from the whole
// stretch, rounded once to a double; the gain and the product in extended
// precision; the product rounded to the nearest whole number with halves
// going down. Only samples inside the stretch, the announced data and the
// file itself change.
tt::bytes reference(tt::bytes file, std::int64_t lo, std::int64_t hi) {
  const bool out = lo > hi;
  const auto start = static_cast<std::uint64_t>(std::min(lo, hi));
  const auto len =
      static_cast<std::uint64_t>(std::max(lo, hi)) * rate - start * rate;
  const double step =
      static_cast<double>((out ? -2.0L : 2.0L) / static_cast<long double>(len));
  const long double offset = out ? 1.0L : 0.0L;
  const std::uint64_t first = hdr + start * rate;
  const std::uint64_t end = std::min<std::uint64_t>(
      {first + len, hdr + field32(file, 40), file.size()});
  std::uint64_t k = 0;
  for (std::uint64_t at = first; at + 2 <= end; at += 2, ++k) {
    const long double gain = static_cast<long double>(k) * step + offset;
    const double p = static_cast<double>(gain * tt::sample(file, at));
    const double lower = std::floor(p);
    // Near a tie |p| is at least 1/4, so the distance above the floor needs
    // at most 64 bits and extended precision holds it exactly; in double,
    // -0.5 + 2^-54 would come out 0.5 above -1 and tie.
    const bool up = static_cast<long double>(p) - lower > 0.5L;
    put16(file, at, static_cast<std::int64_t>(up ? lower + 1 : lower));
  }
  return file;
}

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
    EXPECT_EQ(after, reference(before, out ? 2 : 1, out ? 1 : 2));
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
  EXPECT_EQ(after, reference(before, 1, 0));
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
    const tt::bytes want = reference(before, c.lo, c.hi);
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
// the file keeps its bytes, and the file keeps its length.
TEST(Tswell, StretchPastTheData) {
  const tt::bytes trailing = "LIST\x04\0\0\0abcd";
  const tt::bytes half = tt::wavdata(tt::pattern(rate + rate / 2, 5), trailing);
  // The header announces two seconds; the file holds a second and a quarter.
  const tt::bytes cut = tt::header(2 * rate) + tt::pattern(rate + rate / 4, 6);
  // The last sample of the data is cut in half; its one byte stays.
  const tt::bytes odd = tt::wavdata(tt::pattern(rate + 1, 8), trailing);
  struct Case {
    const char* name;
    const tt::bytes& file;
    const char* low;
    const char* high;
    std::int64_t lo;
    std::int64_t hi;
  };
  const Case cases[] = {
      {"fade in, half inside", half, "0:01", "0:02", 1, 2},
      {"fade out, half inside", half, "0:02", "0:01", 2, 1},
      {"long fade in, quarter inside", half, "0:01", "0:03", 1, 3},
      {"long fade out, quarter inside", half, "0:03", "0:01", 3, 1},
      {"odd data size", odd, "0:00", "0:02", 0, 2},
      {"past the file's end", cut, "0:00", "0:02", 0, 2},
      {"out past the file's end", cut, "0:02", "0:00", 2, 0},
  };
  tt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.put("a.wav", c.file);
    const tt::Run r = tt::run({TSWELL, c.low, c.high, p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes after = tt::readfile(p);
    EXPECT_EQ(after, reference(c.file, c.lo, c.hi));
    EXPECT_EQ(after.size(), c.file.size());
    if (&c.file != &cut) {
      EXPECT_EQ(after.substr(after.size() - trailing.size()), trailing);
    }
  }
}

TEST(Tswell, StretchAfterTheData) {
  const tt::bytes trailing = "LIST\x04\0\0\0abcd";
  const tt::bytes one = tt::wavdata(tt::pattern(rate, 5), trailing);
  const tt::bytes half = tt::wavdata(tt::pattern(rate + rate / 2, 5), trailing);
  const tt::bytes empty = tt::wavdata("", trailing);
  struct Case {
    const char* name;
    const tt::bytes& file;
    const char* low;
    const char* high;
  };
  const Case cases[] = {
      {"starts at the end", one, "0:01", "0:02"},
      {"fade out starting at the end", one, "0:02", "0:01"},
      {"starts after the end", half, "0:02", "0:03"},
      {"far after the end", half, "35791394:07", "35791394:06"},
      {"no data", empty, "0:00", "0:01"},
      // 24348 x 176400 wraps to 19904 in 32 bits.
      {"start past 4 GiB", half, "405:48", "405:49"},
  };
  tt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.put("a.wav", c.file);
    const tt::Run r = tt::run({TSWELL, c.low, c.high, p});
    EXPECT_EQ(r.out, "stretch starts after the end of the data");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(tt::readfile(p), c.file);
  }
}

// Equal times name an empty stretch: the file is still opened and checked,
// then left as it was.
TEST(Tswell, EqualTimes) {
  tt::TempDir dir;
  const tt::bytes good = tt::wavdata(tt::pattern(rate / 2, 9));
  const tt::bytes text = tt::notwave;
  struct Case {
    const char* low;
    const char* high;
    std::string name;  // the file, or "" for a missing one
    const tt::bytes* file;
    std::string want;
    int status;
  };
  const Case cases[] = {
      {"0:00", "0:00", "a.wav", &good, "", 0},
      {"1:00", "0:60", "a.wav", &good, "", 0},
      {"9:00", "9:00", "a.wav", &good, "", 0},  // after the data
      {"0:00", "0:00", "", nullptr, "Open error", 255},
      {"0:05", "0:05", "t.txt", &text, "file header error", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.low) + " " + c.high + " " + c.want);
    const std::string p =
        c.file != nullptr ? dir.put(c.name, *c.file) : dir.path("nope.wav");
    const tt::Run r = tt::run({TSWELL, c.low, c.high, p});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, c.status);
    if (c.file != nullptr) {
      EXPECT_EQ(tt::readfile(p), *c.file);
    } else {
      EXPECT_FALSE(tt::exists(p));
    }
  }
}

// Every refusal ends with 255 and leaves the file alone. The argument
// refusals name a missing file, so a message other than "Open error" also
// shows the file was never opened.
TEST(Tswell, Refusals) {
  tt::TempDir dir;
  const tt::bytes good = tt::wavdata(tt::pattern(rate, 4));
  const std::string a = dir.put("a.wav", good);
  const std::string none = dir.path("nope.wav");
  const tt::bytes listfile = tt::databeforefmt(0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"no argument", {TSWELL}, banner + usage},
      {"one argument", {TSWELL, "0:00"}, banner + usage},
      {"two arguments", {TSWELL, "0:00", a}, banner + usage},
      {"negative first",
       {TSWELL, "-1:30", "0:01", none},
       "start sec is under zero"},
      {"negative first, fade out",
       {TSWELL, "-1:30", "-2:00", none},
       "start sec is under zero"},
      {"negative second",
       {TSWELL, "0:01", "-1:30", none},
       "end sec is under zero"},
      {"negative second, valid file",
       {TSWELL, "0:00", "0:-1", a},
       "end sec is under zero"},
      {"first not a time",
       {TSWELL, "abc", "0:01", none},
       "start time is not min:sec"},
      {"first without seconds",
       {TSWELL, "5", "0:01", none},
       "start time is not min:sec"},
      {"second without seconds",
       {TSWELL, "0:01", "0:", none},
       "end time is not min:sec"},
      {"parse comes before the sign",
       {TSWELL, "-1:30", "x", none},
       "end time is not min:sec"},
      {"first out of range",
       {TSWELL, "35791395:0", "0:00", none},
       "start time is out of range"},
      {"second out of range",
       {TSWELL, "0:00", "1:2147483647", none},
       "end time is out of range"},
      {"negative out of range",
       {TSWELL, "0:00", "-35791395:-8", none},
       "end time is out of range"},
      {"4 GiB",
       {TSWELL, "0:00", "405:48", none},
       "time range is too long: 4 GiB of samples or more"},
      {"4 GiB fading out",
       {TSWELL, "406:48", "1:00", none},
       "time range is too long: 4 GiB of samples or more"},
      {"widest times",
       {TSWELL, "0:00", "0:2147483647", a},
       "time range is too long: 4 GiB of samples or more"},
      {"missing file", {TSWELL, "0:00", "0:01", none}, "Open error"},
      {"directory",
       {TSWELL, "0:00", "0:01", dir.root().string()},
       "Open error"},
      {"text file",
       {TSWELL, "0:00", "0:01", dir.put("t.txt", tt::notwave)},
       "file header error"},
      {"short header",
       {TSWELL, "0:00", "0:01", dir.put("s.wav", tt::header(0).substr(0, 43))},
       "file header error"},
      {"empty file",
       {TSWELL, "0:00", "0:01", dir.put("e.wav", "")},
       "file header error"},
      {"data chunk before the fmt chunk",
       {TSWELL, "0:00", "0:01", dir.put("l.wav", listfile)},
       "file header error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tt::Run r = tt::run(c.args);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(tt::readfile(a), good);
    EXPECT_FALSE(tt::exists(none));
  }
  EXPECT_EQ(tt::readfile(dir.path("l.wav")), listfile);
}

}  // namespace
