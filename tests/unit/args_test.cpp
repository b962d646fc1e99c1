#include "args.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

TEST(Timearg, ReadsWhatMinSecReads) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"0:0", 0},
      {"1:30", 90},
      {"0:90", 90},
      {"1:-30", 30},
      {"-1:30", -30},
      {"-0:01", 1},
      {" 0:2 and more", 2},
      {"0: 3", 3},
      {"+2:+1", 121},
      {"68:16", 4096},
      {"35791394:7", 2147483647},
      {"-35791394:-8", -2147483648},
      {"0:2147483647", 2147483647},
  };
  for (const auto& [arg, want] : cases) {
    EXPECT_EQ(timearg(arg, "time"), want) << arg;
  }
}

TEST(TimeargDeathTest, RefusesWhatIsNotATimeOrDoesNotFit) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "^time is not min:sec$"},
      {"5", "^time is not min:sec$"},
      {"5:", "^time is not min:sec$"},
      {":5", "^time is not min:sec$"},
      {"5 :3", "^time is not min:sec$"},
      {"a:b", "^time is not min:sec$"},
      {"1:-", "^time is not min:sec$"},
      {"35791394:8", "^time is out of range$"},
      {"0:2147483648", "^time is out of range$"},
      // Past int each part would wrap into another number.
      {"4294967296:0", "^time is out of range$"},
      {"0:4294967297", "^time is out of range$"},
      {"99999999999999999999:0", "^time is out of range$"},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    tt::expectexit([&] { timearg(arg, "time"); }, 255, want);
  }
}

TEST(FactorargDeathTest, RefusesWhatIsNotAFiniteNumber) {
  EXPECT_EQ(factorarg(" 0.5x", "first factor"), 0.5);
  EXPECT_EQ(factorarg("-1e2", "first factor"), -100.0);
  for (const char* arg : {"", "x", "nan", "inf", "-inf", "1e400"}) {
    SCOPED_TRACE(arg);
    tt::expectexit([&] { factorarg(arg, "second factor"); }, 255,
                   "^second factor is not a finite number$");
  }
}

TEST(SpanlenDeathTest, RefusesFourGibibytes) {
  EXPECT_EQ(spanlen(0, "time range"), 0u);
  EXPECT_EQ(spanlen(24347, "time range"), 24347u * 176400u);
  tt::expectexit([] { spanlen(24348, "time range"); }, 255,
                 "^time range is too long: 4 GiB of samples or more$");
}

}  // namespace
