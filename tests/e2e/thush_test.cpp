#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string banner =
    "Tamhush v0.2 on Win32 console by Mepo(tamtools@example.org)\n"
    "Usage: thush min:sec filename.wav";

// What a run for secs seconds must leave: the header, then silence.
tt::bytes silence(std::uint32_t secs) {
  return tt::header(secs * 176400) + tt::bytes(secs * 176400, '\0');
}

TEST(Thush, WritesHeaderAndSilence) {
  tt::TempDir dir;
  struct Case {
    const char* time;
    std::uint32_t secs;
  };
  // 0:1 is two whole blocks and a tail of 176400 - 2 x 65536 bytes.
  const Case cases[] = {
      {"0:1", 1},   {"1:-30", 30},
      {"0:90", 90}, {" 0:2 ", 2},  // white space around the time
      {"0: 3", 3},  {"-1:61", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const std::string p = dir.path("quiet.wav");
    std::filesystem::remove(p);
    const tt::Run r = tt::run({THUSH, c.time, p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::readfile(p), silence(c.secs));
  }
}

TEST(Thush, ReplacesAnExistingLongerFile) {
  tt::TempDir dir;
  const std::string p = dir.put("old.wav", tt::pattern(3 * 176400 + 7));
  const tt::Run r = tt::run({THUSH, "0:1", p});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tt::readfile(p), silence(1));
}

TEST(Thush, EmptyNameWritesNothingAndSucceeds) {
  tt::TempDir dir;
  const auto home = std::filesystem::current_path();
  std::filesystem::current_path(dir.root());
  const tt::Run r = tt::run({THUSH, "0:1", ""});
  std::filesystem::current_path(home);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.root()));
}

// Destinations it cannot create, the same for every program that
// creates one: tests/e2e/refusals_test.cpp.
TEST(Thush, RefusalsCreateNothingAndChangeNothing) {
  tt::TempDir dir;
  const std::string fresh = dir.path("new.wav");
  const std::string existing = dir.put("old.wav", tt::pattern(500));
  const std::vector<std::string> dests = {fresh, existing};
  std::vector<tt::Refusal> cases = {
      {"no argument", {}, banner},
      {"one argument", {dir.path("0:1")}, banner},
      // The 44-byte header fails, before any block.
      {"full disk", {"0:1", "/dev/full"}, "disk full at binsave\n"},
  };
  // -35791394:-8 is exactly -2^31 seconds, -35791394:-9 and 35791394:8 lie
  // just outside 32 bits; 0:24348 (405:48) is the first second whose
  // samples reach 2^32 bytes; 35791394:7 is 2^31 - 1 seconds.
  const std::pair<std::string, std::vector<std::string>> times[] = {
      {"sec is under zero",
       {"0:0", "0:-5", "-1:30", "-0:0", "-35791394:-8", "0.0000113"}},
      {"time \"1-30\" has text after its seconds", {"1-30"}},
      {"time is out of range", {"35791394:8", "-35791394:-9"}},
      {"time is too long: 4 GiB of samples or more",
       {"0:24348", "405:48", "35791394:7"}},
  };
  for (const auto& [want, group] : times) {
    for (const std::string& time : group) {
      cases.push_back({"time '" + time + "'", {time, "@"}, want});
    }
  }
  // A time that is no time at all is quoted.
  for (const std::string time : {"abc", "", ":5", "1:", "-1:x", "1:30:"}) {
    cases.push_back({"time '" + time + "'",
                     {time, "@"},
                     "time \"" + time + "\" is not min:sec"});
  }
  tt::expectrefused(THUSH, cases, dir, dests);
}

}  // namespace
