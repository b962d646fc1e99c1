#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

// A program that has begun to change a file finishes it before a SIGINT,
// SIGTERM or SIGHUP ends it, and then ends by that signal, so the shell
// still sees an interruption. These runs are paced by the test: it waits
// until the file has begun to change, then sends the signal.

namespace {

namespace fs = std::filesystem;

constexpr std::size_t sec = 176400;
// Long enough that a run is still busy when the test sees its first write.
constexpr std::size_t big = 600 * sec;  // about 106 MB

// Waits until ready() holds, checking as fast as it can; false after a
// minute.
bool until(const std::function<bool()>& ready) {
  for (long i = 0; i < 60'000'000; ++i) {
    if (ready()) {
      return true;
    }
    if (i > 1000) {
      usleep(1);
    }
  }
  return false;
}

tt::bytes head(const std::string& path, std::size_t at, std::size_t n) {
  tt::bytes b(n, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got =
      fd < 0 ? -1 : pread(fd, b.data(), n, static_cast<off_t>(at));
  if (fd >= 0) {
    close(fd);
  }
  return got == static_cast<ssize_t>(n) ? b : tt::bytes();
}

std::uintmax_t sizeof_(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// Runs argv to its end, uninterrupted, on a copy of file: the result that
// an interrupted run must leave.
tt::bytes finished(const tt::TempDir& dir, const tt::bytes& file,
                   std::vector<std::string> argv, std::size_t at) {
  const std::string copy = dir.put("reference.wav", file);
  argv[at] = copy;
  const tt::Run r = tt::run(argv);
  EXPECT_EQ(r.status, 0);
  tt::bytes out = tt::readfile(copy);
  fs::remove(copy);
  return out;
}

// An in-place editor and the joiner, each signalled as soon as its file
// has begun to change.
TEST(Interrupt, ChangedFileIsFinishedFirst) {
  const tt::bytes data = tt::pattern(big, 3);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the file changed
    int sig;
  };
  const Case cases[] = {
      {"tgain", {TGAIN, "0.5", "0.25", "@"}, SIGINT},
      {"tswell", {TSWELL, "0:0", "10:0", "@"}, SIGHUP},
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
    std::vector<std::string> argv = c.args;
    std::size_t at = 0;
    for (std::size_t i = 0; i < argv.size(); ++i) {
      if (argv[i] == "@") {
        at = i;
      } else if (argv[i] == "added") {
        argv[i] = dir.put("added.wav", tt::wavdata(data));
      }
    }
    const tt::bytes want = finished(dir, before, argv, at);
    const std::string file = dir.path("file.wav");
    argv[at] = file;

    // A run that the machine lets finish before the signal lands shows
    // nothing; it is tried again, a few times at most.
    int status = 0;
    for (int attempt = 0; attempt < 5 && status == 0; ++attempt) {
      tt::writefile(file, before);
      const int pid = tt::spawn(argv);
      const bool began = until([&] {
        return join ? sizeof_(file) > before.size()
                    : head(file, 44, 16) != before.substr(44, 16);
      });
      ASSERT_TRUE(began);
      kill(pid, c.sig);
      status = tt::reap(pid);
    }
    EXPECT_EQ(status, 128 + c.sig);
    const tt::bytes got = tt::readfile(file);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the file is not the finished result";
  }
}

// A builder, paced by a source it reads from a pipe: the signal comes
// while it waits for more samples, and the rest follows after it.
TEST(Interrupt, DestinationIsCompletedFirst) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(3 * sec, 5);
  const std::string src = dir.path("src.wav");
  ASSERT_EQ(mkfifo(src.c_str(), 0600), 0);
  const std::string dst = dir.put("dst.wav", "an older file");
  // Were tslice gone too early, a write to its pipe must fail, not end
  // the test.
  const auto oldpipe = std::signal(SIGPIPE, SIG_IGN);
  const int pid = tt::spawn({TSLICE, "0:0", "0:3", src, dst});
  const int fd = open(src.c_str(), O_WRONLY);  // waits for tslice to open it
  ASSERT_GE(fd, 0);
  const tt::bytes file = tt::wavdata(data);
  const auto put = [&](std::size_t from, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = write(fd, file.data() + from + done, n - done);
      if (w <= 0) {
        ADD_FAILURE() << "tslice stopped reading";
        return;
      }
      done += static_cast<std::size_t>(w);
    }
  };
  put(0, 44 + sec);
  ASSERT_TRUE(until([&] { return sizeof_(dst) >= 44 + 65536; }));
  kill(pid, SIGINT);
  put(44 + sec, file.size() - 44 - sec);
  close(fd);
  std::signal(SIGPIPE, oldpipe);
  EXPECT_EQ(tt::reap(pid), 128 + SIGINT);
  EXPECT_TRUE(tt::readfile(dst) == file) << "the destination is not whole";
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
