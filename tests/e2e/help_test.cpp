#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

const std::vector<std::string> programs = {
    TGAIN,  TSWELL, TSAMELR, TSAMERL, THUSH,
    TSLICE, TBLEND, TJOIN,   TSHOW,   TSPLIT,
};

// --version shows the banner; --help shows what a run without arguments
// shows (each program's own tests pin that text), then what the program
// does, its arguments and examples; both as an answer, not a mistake.
TEST(Help, AloneShowsBannerUsageAndHelpWithSuccess) {
  for (const std::string& prog : programs) {
    SCOPED_TRACE(prog);
    const tt::Run bare = tt::run({prog});
    ASSERT_EQ(bare.status, 255);
    const std::string banner = bare.out.substr(0, bare.out.find('\n') + 1);
    const tt::Run version = tt::run({prog, "--version"});
    EXPECT_EQ(version.out, banner);
    EXPECT_EQ(version.status, 0);
    const tt::Run help = tt::run({prog, "--help"});
    EXPECT_EQ(help.out.substr(0, bare.out.size()), bare.out);
    EXPECT_NE(help.out.find("\nExample"), std::string::npos);
    EXPECT_EQ(help.out.back(), '\n');
    EXPECT_EQ(help.status, 0);
  }
}

// The help names what a user would otherwise have to guess: the channel
// order, the units and the forms of a time.
TEST(Help, NamesChannelsUnitsAndTimes) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {TGAIN, {"first channel (the left one)", "%", "dB", "file.wav..."}},
      {TSWELL, {"[h:]m:s", "1:30.5", "halves going up", "file.wav..."}},
      {TSLICE, {"[h:]m:s", "1:30.5", "halves going up"}},
      {THUSH, {"[h:]m:s", "0.005 s is frame 221"}},
      {TSAMELR, {"first channel (the left one)", "file.wav..."}},
      {TSAMERL, {"second channel (the right one)", "file.wav..."}},
      {TJOIN, {"add.wav...", "in order"}},
      {TSHOW, {"file.wav...", "==> file.wav <=="}},
  };
  for (const auto& [prog, words] : cases) {
    const tt::Run r = tt::run({prog, "--help"});
    for (const std::string& w : words) {
      EXPECT_NE(r.out.find(w), std::string::npos) << prog << ": " << w;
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
  tt::expectrefused(THUSH,
                    {{"help before a file",
                      {"--version", "@"},
                      "time \"--version\" is not min:sec"}},
                    dir, {dir.path("new.wav")});
  const tt::Run r = tt::run({TSHOW, "--help", "extra"});
  EXPECT_EQ(r.out, banner + "\n--help: Open Error\n\nextra: Open Error\n");
  EXPECT_EQ(r.status, 255);
}

// Help that never reached its reader is no success.
TEST(Help, LostTextIsNoSuccess) {
  for (const std::string& prog : {std::string(TGAIN), std::string(TSHOW)}) {
    SCOPED_TRACE(prog);
    const tt::Run r = tt::run(
        {"/bin/sh", "-c", tt::shellcommand(prog) + " --help >/dev/full"});
    EXPECT_EQ(r.status, 255);
  }
}

}  // namespace
