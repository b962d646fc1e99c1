#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "trap.h"

// A program that has begun to change a file in place finishes it before a
// SIGINT, SIGTERM or SIGHUP ends it, and then ends by that signal, so the
// shell still sees an interruption (a builder instead removes its new file
// at once: see destkinds_test.cpp). The test picks the moment itself:
// nothing here depends on how fast the machine is.

namespace {

namespace fs = std::filesystem;

constexpr std::size_t sec = 176400;

// An in-place editor and the joiner, each signalled at its first write to
// the file it changes: the program waits in that write, held by the test
// (tests/support/trap.h), while the signal is sent, and only then goes on.
// The file, about 10 MB, must then be what an uninterrupted run makes of
// it. A program that let the signal end it there would leave the file
// unchanged, and one that did not hold it to the end half done.
TEST(Interrupt, ChangedFileIsFinishedFirst) {
  const tt::bytes data = tt::pattern(60 * sec, 3);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the file changed
    int sig;
  };
  const Case cases[] = {
      {"tgain", {TGAIN, "0.5", "0.25", "@"}, SIGINT},
      {"tswell", {TSWELL, "0:0", "1:0", "@"}, SIGHUP},
      {"tsamelr", {TSAMELR, "@"}, SIGTERM},
      {"tjoin", {TJOIN, "@", "added"}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    const bool join = c.args[0] == TJOIN;
    // The joiner grows a small base by a long added file; an editor
    // rewrites a long file.
    const tt::bytes before =
        join ? tt::wavdata(tt::pattern(1000, 1)) : tt::wavdata(data);
    const std::string file = dir.put("file.wav", before);
    const std::string reference = dir.put("reference.wav", before);
    std::vector<std::string> argv = c.args;
    std::vector<std::string> plain = c.args;
    for (std::size_t i = 0; i < argv.size(); ++i) {
      if (argv[i] == "@") {
        argv[i] = file;
        plain[i] = reference;
      } else if (argv[i] == "added") {
        argv[i] = plain[i] = dir.put("added.wav", tt::wavdata(data));
      }
    }
    ASSERT_EQ(tt::run(plain).status, 0);

    const std::string target = fs::canonical(file).string();
    int writes = 0;
    const tt::Trapped t =
        tt::runtrapped(argv, {__NR_write, __NR_pwrite64, __NR_ftruncate},
                       [&](const tt::Call& call) {
                         if (call.path == target && writes++ == 0) {
                           kill(call.pid, c.sig);
                         }
                         return 0;
                       });
    if (!t.trapped) {
      GTEST_SKIP() << "this system refuses a seccomp filter with a listener";
    }
    EXPECT_GT(writes, 1);
    EXPECT_EQ(t.run.out, "");
    EXPECT_EQ(t.run.status, 128 + c.sig);
    const tt::bytes got = tt::readfile(file);
    const tt::bytes want = tt::readfile(reference);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the file is not the finished result";
  }
}

// Before the first write a signal ends the program at once, and every file
// is as it was: here tslice still waits for its source to open.
TEST(Interrupt, BeforeTheFirstWriteNothingChanges) {
  tt::TempDir dir;
  const std::string src = dir.path("src.wav");
  ASSERT_EQ(mkfifo(src.c_str(), 0600), 0);
  const std::string dst = dir.put("dst.wav", "an older file");
  const auto before = tt::snapshot(dir);
  const int pid = tt::spawn({TSLICE, "0:0", "0:3", src, dst});
  usleep(100000);
  kill(pid, SIGINT);
  EXPECT_EQ(tt::reap(pid), 128 + SIGINT);
  EXPECT_EQ(tt::snapshot(dir), before);
}

}  // namespace
