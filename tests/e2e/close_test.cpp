// A close that fails at the very end of a run. Nothing on disk makes
// close(2) fail at will, so the run is started with every close of a
// descriptor above 2 held for this test (tests/support/trap.h), which fails
// the one that names the chosen file with EIO and lets every other go
// through (the loader's, the destination's). The test skips where the
// kernel or a container refuses such a filter.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "trap.h"

namespace {

namespace fs = std::filesystem;

// Runs argv with every close of the file at target failing.
tt::Trapped failclose(const std::vector<std::string>& argv,
                      const std::string& target) {
  const std::string file = fs::canonical(target).string();
  return tt::runtrapped(argv, {__NR_close}, [&](const tt::Call& c) {
    return c.path == file ? -EIO : 0;
  });
}

// The exit status is the result of closing the last stream: a failed close
// turns a finished run into status 255, with no message and with every
// byte written as usual. Each run is made twice on fresh files, first with
// closes that succeed, which gives what the trapped run must leave.
TEST(FailedClose, IsTheExitStatus) {
  const tt::bytes a = tt::wavdata(tt::pattern(176400 + 1000, 1));
  const tt::bytes b = tt::wavdata(tt::pattern(70000, 2));
  struct Case {
    const char* name;
    // "A" and "B" stand for fresh copies of a and b, "OUT" for a new file.
    std::vector<std::string> args;
    const char* fails;  // the file whose close fails: "A" or "B"
    int status;
  };
  const Case cases[] = {
      {"tgain", {TGAIN, "0.5", "-1", "A"}, "A", 255},
      {"tsamelr", {TSAMELR, "A"}, "A", 255},
      {"tsamerl", {TSAMERL, "A"}, "A", 255},
      {"tswell", {TSWELL, "0:1", "0:0", "A"}, "A", 255},
      {"tswell, equal times", {TSWELL, "0:1", "0:1", "A"}, "A", 255},
      {"tslice", {TSLICE, "0:0", "0:1", "A", "OUT"}, "A", 255},
      {"tblend, second source", {TBLEND, "A", "B", "OUT"}, "B", 255},
      // Only the last stream's close counts; the first source was only read.
      {"tblend, first source", {TBLEND, "A", "B", "OUT"}, "A", 0},
      {"tjoin, added file", {TJOIN, "A", "B"}, "B", 255},
      {"tshow", {TSHOW, "A"}, "A", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    std::vector<std::string> argv = c.args;
    for (std::string& s : argv) {
      s = s == "A"     ? dir.path("a.wav")
          : s == "B"   ? dir.path("b.wav")
          : s == "OUT" ? dir.path("out.wav")
                       : s;
    }
    const auto fresh = [&] {
      std::filesystem::remove(dir.path("out.wav"));
      dir.put("a.wav", a);
      dir.put("b.wav", b);
    };
    fresh();
    const tt::Run plain = tt::run(argv);
    ASSERT_EQ(plain.status, 0);
    const auto want = tt::snapshot(dir);
    fresh();
    const tt::Trapped t =
        failclose(argv, dir.path(c.fails[0] == 'A' ? "a.wav" : "b.wav"));
    if (!t.trapped) {
      GTEST_SKIP() << "this system refuses a seccomp filter with a listener";
    }
    EXPECT_EQ(t.run.out, plain.out);
    EXPECT_EQ(t.run.status, c.status);
    EXPECT_EQ(tt::snapshot(dir), want);
  }
}

}  // namespace
