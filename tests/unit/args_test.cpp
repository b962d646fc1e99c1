/*
 * Tests the command-line parsers of args.h: factorarg reads a gain factor, timearg reads a time
 * into frames, spanlen turns a frame count into a byte length, and timepair orders two times into
 * a range. Accepted arguments are checked for exact values. Refused ones run in a child through
 * tt::expectexit, which expects status 255 and a message that the regular expression matches
 * whole. literal and expectbits make those checks exact: literal matches text exactly, and
 * expectbits tells -0 from 0.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "decibel.h"
#include "support.h"

namespace {

// The text itself as a regular expression that matches it whole.
std::string literal(const std::string& text) {
  // The ^ and $ anchors make the match whole, and each regex metacharacter gets a backslash, so
  // "time \"1:30.\"" matches only itself and not "time \"1:30x\"".
  std::string re = "^";
  for (const char c : text) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) {
      re += '\\';
    }
    re += c;
  }
  return re + "$";
}

// The same double, bit for bit: -0 is not 0.
void expectbits(double got, double want) {
  // EXPECT_EQ alone passes for -0.0 against 0.0, because they compare equal, so the sign bit is
  // checked too; "-0" and "-1e-400" must give -0.0.
  EXPECT_EQ(std::signbit(got), std::signbit(want));
  EXPECT_EQ(got, want);
}

TEST(Factorarg, ReadsEachFormExactly) {
  // Percent cases expect the double nearest the written value divided by 100, such as 0.007 for
  // "0.7%", and not 0.7 divided by 100 after rounding. Percent also keeps "1e310%" finite.
  const std::pair<const char*, double> cases[] = {
      // Today's forms keep their values.
      {"0.5", 0.5},
      {"-1", -1.0},
      {"1e-3", 1e-3},
      {"0x1p-1", 0.5},
      {"0X1.8P1", 3.0},
      {"-0x.8p1", -1.0},
      {" \t0.5", 0.5},
      {"+2", 2.0},
      {"-0", -0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-400", 0.0},  // below every double: 0, as strtod gives it
      {"-1e-400", -0.0},
      {"0x1p-1080", 0.0},
      {"4.9406564584124654e-324", 0x1p-1074},
      // Correctly rounded however long: 2^53 + 1 ties to even, and the
      // exact value of the double nearest 0.1 gives that double.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.0000000000000000000001", 9007199254740994.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      // Trailing white space is allowed, as leading always was.
      {"0.5 ", 0.5},
      {"0.5\n", 0.5},
      // Hundredths by moving the point: each is the double nearest the
      // written value / 100, which dividing the rounded double misses.
      {"50%", 0.5},
      {"12.5%", 0.125},
      {"100%", 1.0},
      {"-50%", -0.5},
      {"0.7%", 0.007},
      {"1.1%", 0.011},
      {"12.3%", 0.123},
      {"0.57%", 0.0057},
      {"5e-1%", 0.005},
      {"1e310%", 1e308},  // finite, though 1e310 alone is not
      {"1e-400%", 0.0},
      {"50% ", 0.5},
      {" 50%", 0.5},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    // The label "first factor" is passed only because factorarg needs one; no case here is
    // refused.
    expectbits(factorarg(arg, "first factor"), want);
  }
}

// The decibel unit hands the number, sign and all, to dbfactor; its
// values are dbfactor's own to test.
TEST(Factorarg, DecibelsAreDbfactorOfTheNumber) {
  // Each pair holds the argument and the number before its unit, sign and spaces removed, as
  // dbfactor is expected to receive it.
  const std::pair<const char*, const char*> cases[] = {
      {"-6dB", "-6"},           {"-6db", "-6"}, {"+6.0206dB", "+6.0206"},
      {" -3dB ", "-3"},         {"0dB", "0"},   {"1.5e1dB", "1.5e1"},
      {"-120.25dB", "-120.25"}, {".5dB", ".5"},
  };
  for (const auto& [arg, number] : cases) {
    SCOPED_TRACE(arg);
    double want = 0;
    // The expected value comes from dbfactor itself, so this test checks only how the unit is
    // split off, not the decibel arithmetic.
    ASSERT_TRUE(dbfactor(number, std::strlen(number), &want));
    expectbits(factorarg(arg, "first factor"), want);
  }
  // These two fixed values check the result apart from dbfactor: 0 dB is exactly 1, and -6 dB is
  // within 1e-6 of 0.501187.
  EXPECT_EQ(factorarg("0dB", "first factor"), 1.0);
  EXPECT_LT(std::fabs(factorarg("-6dB", "first factor") - 0.501187), 1e-6);
}

TEST(FactorargDeathTest, RefusesAllButANumberAndAUnit) {
  // This is the shared ending of the "number followed by other text" message. The argument appears
  // before it in quotes, with C-style escapes, as the "1\x01" and "1\"" cases show.
  const std::string junk =
      ": a number may be followed only by % or dB, with nothing between";
  const std::pair<const char*, std::string> cases[] = {
      // No number at all, or none that is finite: as always.
      {"", "second factor is not a finite number"},
      {"x", "second factor is not a finite number"},
      {"half", "second factor is not a finite number"},
      {"nan", "second factor is not a finite number"},
      {"inf", "second factor is not a finite number"},
      {"-INF", "second factor is not a finite number"},
      {"1e400", "second factor is not a finite number"},
      {"-0x1p2000", "second factor is not a finite number"},
      {"1e400%", "second factor is not a finite number"},
      {"infdB", "second factor is not a finite number"},
      {"7000dB", "second factor is not a finite number"},
      {"--1", "second factor is not a finite number"},
      {"+-1", "second factor is not a finite number"},
      {"- 1", "second factor is not a finite number"},
      {".", "second factor is not a finite number"},
      {"%", "second factor is not a finite number"},
      // A number and something else.
      {"0.5x", "second factor \"0.5x\"" + junk},
      {"1.5.2", "second factor \"1.5.2\"" + junk},
      {"50 %", "second factor \"50 %\"" + junk},
      {"50%%", "second factor \"50%%\"" + junk},
      {"-6 dB", "second factor \"-6 dB\"" + junk},
      {"-6DB", "second factor \"-6DB\"" + junk},
      {"1e", "second factor \"1e\"" + junk},
      {"1e5e5", "second factor \"1e5e5\"" + junk},
      {"2x", "second factor \"2x\"" + junk},
      {"0x", "second factor \"0x\"" + junk},
      {"nanx", "second factor \"nanx\"" + junk},
      {"1\x01", "second factor \"1\\x01\"" + junk},
      {"1\"", "second factor \"1\\\"\"" + junk},
      {"0,5", "second factor \"0,5\": write a decimal point, not a comma"},
      {"-1,25dB",
       "second factor \"-1,25dB\": write a decimal point, not a comma"},
      {"0x1p-1%",
       "second factor \"0x1p-1%\": % and dB go only with decimal numbers"},
      {"0x1p0dB",
       "second factor \"0x1p0dB\": % and dB go only with decimal numbers"},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    // Each refusal runs in its own child, so the exit of one case does not end the loop.
    tt::expectexit([&] { factorarg(arg, "second factor"); }, 255,
                   literal(want));
  }
}

TEST(Timearg, GivesFramesToTheNearestWithHalvesUp) {
  // s is frames per second, so a case such as "1:30" expects 90 * 44100 frames.
  constexpr std::int64_t s = 44100;
  // A signed part adds to the parts before it: "1:-30" is 60 - 30 = 30 s, and "-1:30" is -60 + 30
  // = -30 s. Fractions count exactly: "1:02:03.040" is 3723 s plus 0.04 * 44100 = 1764 frames, and
  // "0:59.99999" is 2645999.559 frames, which rounds to 60 s.
  const std::pair<const char*, std::int64_t> cases[] = {
      // Whole seconds: today's forms and values, in frames.
      {"0:0", 0},
      {"1:30", 90 * s},
      {"0:90", 90 * s},
      {"1:-30", 30 * s},
      {"-1:30", -30 * s},
      {"-0:01", s},
      {" 0:2", 2 * s},
      {"0: 3", 3 * s},
      {"+2:+1", 121 * s},
      {"68:16", 4096 * s},
      {"35791394:7", 2147483647 * s},
      {"-35791394:-8", -2147483648 * s},
      {"0:2147483647", 2147483647 * s},
      // Plain seconds, hours, trailing white space.
      {"5", 5 * s},
      {"2147483647", 2147483647 * s},
      {"1:0:0", 3600 * s},
      {"1:02:03", 3723 * s},
      {"-1:0:0", -3600 * s},
      {"1:30 ", 90 * s},
      // Fractions of the last part, exactly.
      {"1:30.5", 90 * s + s / 2},
      {"90.5", 90 * s + s / 2},
      {"0:0.25", s / 4},
      {"1:02:03.040", 3723 * s + 1764},
      {"0:59.99999", 60 * s},  // 2645999.559 frames
      {"1:-0.5", 59 * s + s / 2},
      // 0.005 s is 220.5 frames: halves go up, also below zero.
      {"0.005", 221},
      {"0:0.005", 221},
      {"-0.005", -220},
      {"1:-0.005", 60 * s - 220},
      {"0.0050000000000000000000000001", 221},
      {"0.0049999999999999999999999999", 220},
      // Half a frame is 1/88200 s = 0.0000113378684807256235827...
      {"0.0000113378684807256", 0},
      {"0.0000113378684807257", 1},
      {"-0.0000113378684807256", 0},
      {"-0.0000113378684807257", -1},
      {"0.000011337868480725623582766439909297052154195011337868", 0},
      {"0.0000113378684807256235827664399092970521541950113378685", 1},
  };
  for (const auto& [arg, want] : cases) {
    // Streaming arg names the failing case without a SCOPED_TRACE.
    EXPECT_EQ(timearg(arg, "time"), want) << arg;
  }
}

TEST(TimeargDeathTest, RefusesWhatIsNotATimeOrDoesNotFit) {
  // The message depends on where parsing stops: no digits where a part must be gives "is not
  // min:sec", leftover text gives "has text after its seconds", and a value past the range, even
  // one that would wrap an int, gives "out of range".
  const std::pair<const char*, std::string> cases[] = {
      {"", "time \"\" is not min:sec"},
      {"5:", "time \"5:\" is not min:sec"},
      {":5", "time \":5\" is not min:sec"},
      {"a:b", "time \"a:b\" is not min:sec"},
      {"1:-", "time \"1:-\" is not min:sec"},
      {"1:2:", "time \"1:2:\" is not min:sec"},
      {".5", "time \".5\" is not min:sec"},
      {"5 :3", "time \"5 :3\" has text after its seconds"},
      {"1:30abc", "time \"1:30abc\" has text after its seconds"},
      {"0:5abc", "time \"0:5abc\" has text after its seconds"},
      {"1:02:03:04", "time \"1:02:03:04\" has text after its seconds"},
      {"1:30.", "time \"1:30.\" has text after its seconds"},
      {"1:30.5.2", "time \"1:30.5.2\" has text after its seconds"},
      {" 0:2 and more", "time \" 0:2 and more\" has text after its seconds"},
      {"1e3", "time \"1e3\" has text after its seconds"},
      {"1.5:30", "time \"1.5:30\": only the seconds may have a fraction"},
      {"1:30,5", "time \"1:30,5\": write a decimal point, not a comma"},
      {"35791394:8", "time is out of range"},
      {"0:2147483648", "time is out of range"},
      {"2147483647.5", "time is out of range"},
      // Past int each part would wrap into another number.
      {"4294967296:0", "time is out of range"},
      {"0:4294967297", "time is out of range"},
      {"99999999999999999999:0", "time is out of range"},
      {"596524:0:0", "time is out of range"},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    tt::expectexit([&] { timearg(arg, "time"); }, 255, literal(want));
  }
}

TEST(SpanlenDeathTest, RefusesFourGibibytes) {
  // spanlen turns frames into bytes at 4 per frame. 1073741823 frames give 4294967292 bytes, the
  // largest multiple of 4 below 2^32, and one frame more reaches 2^32 and is refused. 24347 s
  // fits, and 24348 s (1073746800 frames) is refused.
  EXPECT_EQ(spanlen(0, "time range"), 0u);
  EXPECT_EQ(spanlen(24347 * 44100, "time range"), 24347u * 176400u);
  EXPECT_EQ(spanlen(1073741823, "time range"), 4294967292u);
  tt::expectexit([] { spanlen(1073741824, "time range"); }, 255,
                 "^time range is too long: 4 GiB of samples or more$");
  tt::expectexit([] { spanlen(24348 * 44100, "time range"); }, 255,
                 "^time range is too long: 4 GiB of samples or more$");
}

TEST(Timepair, OrdersAndMeasuresInFrames) {
  // first is the frame of the earlier time, len is the stretch in bytes, and reversed is set when
  // the start comes after the end.
  struct Case {
    const char* start;
    const char* end;
    std::int64_t first;
    std::uint32_t len;
    bool reversed;
  };
  // "3:15" to "3:10" starts at the earlier 190 s and is reversed. "0:0.005" to "0.01" runs from
  // frame 221 to frame 441, which is 220 frames, or 880 bytes.
  const Case cases[] = {
      {"0:00", "0:02", 0, 2 * 176400, false},
      {"3:15", "3:10", 190 * 44100, 5 * 176400, true},
      {"0:05", "0:05", 5 * 44100, 0, false},
      {"0:0.005", "0.01", 221, (441 - 221) * 4, false},
      {"1.5", "0:1", 44100, 22050 * 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end);
    const timerange r = timepair(c.start, c.end);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.len, c.len);
    EXPECT_EQ(r.reversed, c.reversed);
  }
}

TEST(TimepairDeathTest, RefusesInArgumentOrder) {
  // When both times are bad, the start is blamed first, as "-1" with "-2" shows. The "0" to
  // "405:48" case is 24348 s, one second past the largest stretch that fits.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"x", "-1"}, "^start time \"x\" is not min:sec$"},
      {{"-1", "x"}, "^end time \"x\" is not min:sec$"},
      {{"-1", "-2"}, "^start sec is under zero$"},
      {{"0:01", "-0.001"}, "^end sec is under zero$"},
      {{"0", "405:48"}, "^time range is too long: 4 GiB of samples or more$"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.first);
    // The length check after the loop uses 24347.8 s: 24347 * 44100 + 0.8 * 44100 = 1073737980
    // frames, which is just below the 1073741823-frame limit.
    tt::expectexit([&] { timepair(args.first, args.second); }, 255, want);
  }
  // The largest stretch that fits, to the frame.
  EXPECT_EQ(timepair("0", "24347.8").len, 1073737980u * 4);
}

}  // namespace
