#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

const std::vector<std::string> programs = {
    TGAIN, TSWELL, TSAMELR, TSAMERL, THUSH, TSLICE, TBLEND, TJOIN, TSHOW,
};

// --help and --version show what a run without arguments shows (each
// program's own tests pin that text), but as an answer, not a mistake.
TEST(Help, AloneShowsBannerAndUsageWithSuccess) {
  for (const std::string& prog : programs) {
    const tt::Run bare = tt::run({prog});
    ASSERT_EQ(bare.status, 255) << prog;
    for (const char* opt : {"--help", "--version"}) {
      SCOPED_TRACE(prog + " " + opt);
      const tt::Run r = tt::run({prog, opt});
      EXPECT_EQ(r.out, bare.out);
      EXPECT_EQ(r.status, 0);
    }
  }
}

// Only the exact option as the only argument asks for help; everything
// else is read as before.
TEST(Help, OtherUsesStayAsTheyWere) {
  tt::TempDir dir;
  const std::string banner =
      "Tamshow v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
  const tt::Refusal cases[] = {
      {"help among other arguments",
       {"--help", "1", "@"},
       "first factor is not a finite number"},
      {"a longer word",
       {"--helpme", "1", "@"},
       "first factor is not a finite number"},
      {"the short form",
       {"-h", "1", "@"},
       "first factor is not a finite number"},
  };
  tt::expectrefused(TGAIN, {std::begin(cases), std::end(cases)}, dir,
                    {dir.put("a.wav", tt::wavfile({1, 2}))});
  tt::expectrefused(
      THUSH,
      {{"help before a file", {"--version", "@"}, "time is not min:sec"}}, dir,
      {dir.path("new.wav")});
  const tt::Run r = tt::run({TSHOW, "--help", "extra"});
  EXPECT_EQ(r.out, banner + "Open Error");
  EXPECT_EQ(r.status, 255);
}

// Help that never reached its reader is no success.
TEST(Help, LostTextIsNoSuccess) {
  for (const std::string& prog : {std::string(TGAIN), std::string(TSHOW)}) {
    SCOPED_TRACE(prog);
    const tt::Run r =
        tt::run({"/bin/sh", "-c", "\"$0\" --help >/dev/full", prog});
    EXPECT_EQ(r.status, 255);
  }
}

}  // namespace
