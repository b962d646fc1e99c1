#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "otheruser.h"
#include "support.h"
#include "trap.h"

// The builders' destinations: written once, through one descriptor, to a
// new file beside the destination that replaces it only when whole, so
// that at every moment the destination is either what it was or the whole
// new file. Each moment is picked by the test: a source on a pipe the test
// feeds, a system call the test holds, a file size limit; never a delay.

namespace {

namespace fs = std::filesystem;

constexpr std::size_t sec = 176400;
const tt::bytes old = "an older file, which a failed run must leave alone";

// What thush 0:1 makes.
tt::bytes silence() { return tt::header(sec) + tt::bytes(sec, '\0'); }

// The temporary files a builder may have left in dir.
std::vector<std::string> temps(const tt::TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir.root())) {
    if (e.path().filename().string().find(".tamtools-") != std::string::npos) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

struct stat statof(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// What used to hold when a destination was replaced by writing into it
// still holds: links stay links, modes, owners and groups stay.
TEST(Dest, KeepsWhatWritingIntoTheFileKept) {
  {
    SCOPED_TRACE("a symbolic link stays, and its target is replaced");
    tt::TempDir dir;
    const std::string real = dir.put("real.wav", old);
    const std::string link = dir.path("link.wav");
    fs::create_symlink("real.wav", link);
    const std::string dangling = dir.path("dangling.wav");
    fs::create_symlink("made.wav", dangling);
    for (const std::string& p : {link, dangling}) {
      const tt::Run r = tt::run({THUSH, "0:1", p});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(fs::is_symlink(p));
    }
    EXPECT_EQ(fs::read_symlink(link), "real.wav");
    EXPECT_TRUE(tt::readfile(real) == silence());
    EXPECT_TRUE(tt::readfile(dir.path("made.wav")) == silence());
    EXPECT_TRUE(temps(dir).empty());
  }
  {
    SCOPED_TRACE("a file with two names is written in place, for both");
    tt::TempDir dir;
    const std::string a = dir.put("a.wav", old);
    const std::string b = dir.path("b.wav");
    fs::create_hard_link(a, b);
    const ino_t ino = statof(a).st_ino;
    EXPECT_EQ(tt::run({THUSH, "0:1", a}).status, 0);
    EXPECT_EQ(statof(a).st_ino, ino);
    EXPECT_TRUE(tt::readfile(b) == silence());
  }
  {
    SCOPED_TRACE("the mode stays");
    tt::TempDir dir;
    const std::string p = dir.put("dst.wav", old);
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    EXPECT_EQ(tt::run({THUSH, "0:1", p}).status, 0);
    EXPECT_TRUE(tt::readfile(p) == silence());
    EXPECT_EQ(statof(p).st_mode & 07777, 0640u);
  }
  {
    SCOPED_TRACE("the longest name a folder takes, replaced and made");
    tt::TempDir dir;
    const std::string p = dir.path(std::string(251, 'n') + ".wav");
    EXPECT_EQ(tt::run({THUSH, "0:1", p}).status, 0);
    EXPECT_EQ(tt::run({THUSH, "0:1", p}).status, 0);
    EXPECT_TRUE(tt::readfile(p) == silence());
    EXPECT_TRUE(temps(dir).empty());
  }
  {
    SCOPED_TRACE("a new file gets what the umask lets through");
    tt::TempDir dir;
    const std::string p = dir.path("new.wav");
    tt::How h;
    h.inchild = [] { umask(027); };
    EXPECT_EQ(tt::run({THUSH, "0:1", p}, h).status, 0);
    EXPECT_EQ(statof(p).st_mode & 07777, 0640u);
  }
}

// The owner and the group of the old file stay too, with its mode.
TEST(Dest, KeepsTheOwnerAndTheGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give the destination another owner";
  }
  tt::TempDir dir;
  const std::string p = dir.put("dst.wav", old);
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  if (chown(p.c_str(), 1234, 5678) != 0) {
    GTEST_SKIP() << "root cannot give a file to user 1234 here";
  }
  EXPECT_EQ(tt::run({THUSH, "0:1", p}).status, 0);
  EXPECT_TRUE(tt::readfile(p) == silence());
  const struct stat st = statof(p);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// A folder that takes no new file: the destination is written in place,
// as before. A read-only destination is refused before anything is made,
// although a rename could replace it. Permissions do not bind root, so
// the program runs as another user.
TEST(Dest, LockedFolderAndReadOnlyFile) {
  tt::OtherUser as;
  if (!as.unable().empty()) {
    GTEST_SKIP() << as.unable();
  }
  const tt::TempDir& dir = as.dir();
  const std::string p = dir.put("dst.wav", old);
  as.own(p, fs::perms::owner_read | fs::perms::owner_write);
  const ino_t ino = statof(p).st_ino;
  // No one but root may add a file, not even the folder's owner.
  fs::permissions(dir.root(),
                  fs::perms::owner_read | fs::perms::owner_exec |
                      fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
  tt::Run r = as.run({THUSH, "0:1", p});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(statof(p).st_ino, ino);
  EXPECT_TRUE(tt::readfile(p) == silence());

  fs::permissions(dir.root(), fs::perms::all);
  tt::writefile(p, old);
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
  const auto before = tt::snapshot(dir);
  r = as.run({THUSH, "0:1", p});
  EXPECT_EQ(r.out, "open error at binsave\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(tt::snapshot(dir), before);
}

// A pipe is written straight and once: the reader gets the whole file.
TEST(Dest, PipeGetsTheWholeFile) {
  tt::TempDir dir;
  const std::string fifo = dir.path("out.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int pid = tt::spawn({THUSH, "0:1", fifo});
  const int fd = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  tt::bytes got;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  EXPECT_EQ(tt::reap(pid), 0);
  EXPECT_TRUE(got == silence());
  EXPECT_TRUE(temps(dir).empty());
}

// The destination renamed while tslice waits for its source: the old file
// goes with the new name, and the whole result appears under the name
// given, in one piece.
TEST(Dest, RenamedDuringTheRun) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(3 * sec, 7);
  const tt::bytes file = tt::wavdata(data);
  const std::string src = dir.path("src.wav");
  ASSERT_EQ(mkfifo(src.c_str(), 0600), 0);
  const std::string dst = dir.put("dst.wav", old);
  const std::string moved = dir.path("moved.wav");
  const auto oldpipe = std::signal(SIGPIPE, SIG_IGN);
  const int pid = tt::spawn({TSLICE, "0:0", "0:3", src, dst});
  const int fd = open(src.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const auto put = [&](std::size_t from, std::size_t n) {
    tt::feed(fd, file.data() + from, n);
  };
  // Half the samples, then the test waits until they are written.
  const std::size_t half = 44 + file.size() / 2;
  put(0, half);
  ASSERT_TRUE(tt::until([&] {
    const auto t = temps(dir);
    std::error_code ec;
    return t.size() == 1 && fs::file_size(t[0], ec) >= half - 65536;
  }));
  fs::rename(dst, moved);
  put(half, file.size() - half);
  close(fd);
  std::signal(SIGPIPE, oldpipe);
  EXPECT_EQ(tt::reap(pid), 0);
  EXPECT_EQ(tt::readfile(moved), old);
  EXPECT_TRUE(tt::readfile(dst) == file) << "the destination is not whole";
  EXPECT_TRUE(temps(dir).empty());
}

// Each builder, and the destination it makes, for the failure tests.
struct Builder {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the destination
};

std::vector<Builder> builders(const tt::TempDir& dir) {
  // Ten seconds of sources: more than the limit below once they are made.
  const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(10 * sec)));
  const std::string b = dir.put("b.wav", tt::wavdata(tt::pattern(sec, 2)));
  return {{"thush", {THUSH, "0:10", "@"}},
          {"tslice", {TSLICE, "0:0", "0:10", b, "@"}},
          {"tblend", {TBLEND, b, a, "@"}}};
}

std::vector<std::string> with(std::vector<std::string> args,
                              const std::string& dst) {
  for (std::string& s : args) {
    s = s == "@" ? dst : s;
  }
  return args;
}

// A file size limit (ulimit -f) below the result: the run fails, the old
// destination stays (or none appears), and nothing is left beside it.
TEST(Dest, FileSizeLimitLeavesTheOldDestination) {
  tt::TempDir dir;
  const std::vector<Builder> all = builders(dir);
  tt::How h;
  h.inchild = [] {
    const rlimit lim = {1024000, 1024000};
    setrlimit(RLIMIT_FSIZE, &lim);
  };
  for (const Builder& b : all) {
    for (const bool exists : {true, false}) {
      SCOPED_TRACE(std::string(b.name) + (exists ? ", replacing" : ", new"));
      const std::string dst = dir.path("dst.wav");
      fs::remove(dst);
      if (exists) {
        tt::writefile(dst, old);
      }
      const auto before = tt::snapshot(dir);
      const tt::Run r = tt::run(with(b.args, dst), h);
      EXPECT_EQ(r.out, "disk full at binsave\n");
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(tt::snapshot(dir), before);
    }
  }
}

// SIGKILL at any write, the flush or the close of the new file: the
// destination is still the old file. Only the unfinished file beside it is
// left, under a name that says what it is.
TEST(Dest, KilledBuilderLeavesTheOldDestination) {
  tt::TempDir dir;
  const std::vector<Builder> all = builders(dir);
  // The file is written in whole 64 KiB blocks: the header with the first
  // block, a block, a later block, the bytes after the last block; where
  // the result ends in silence, the room reserved for it in place of its
  // blocks; the flush; the close.
  struct Moment {
    long nr;
    int at;
  };
  const std::vector<Moment> moments[] = {
      // thush: all but the first block and the tail are reserved.
      {{__NR_writev, 0},
       {__NR_fallocate, 0},
       {__NR_write, 0},
       {__NR_fsync, 0},
       {__NR_close, 0}},
      // tslice: three writes of samples (one second), then the silence.
      {{__NR_writev, 0},
       {__NR_writev, 2},
       {__NR_fallocate, 0},
       {__NR_write, 0},
       {__NR_fsync, 0},
       {__NR_close, 0}},
      // tblend: samples all the way.
      {{__NR_writev, 0},
       {__NR_writev, 1},
       {__NR_writev, 20},
       {__NR_write, 0},
       {__NR_fsync, 0},
       {__NR_close, 0}},
  };
  static_assert(std::size(moments) == 3, "one list for each builder");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Builder& b = all[i];
    for (const Moment& m : moments[i]) {
      SCOPED_TRACE(std::string(b.name) + ", call " + std::to_string(m.nr) +
                   " #" + std::to_string(m.at));
      const std::string dst = dir.put("dst.wav", old);
      int seen = 0;
      bool killed = false;
      const tt::Trapped t = tt::runtrapped(
          with(b.args, dst),
          {__NR_write, __NR_writev, __NR_fallocate, __NR_fsync, __NR_close},
          [&](const tt::Call& c) {
            if (c.nr == m.nr &&
                c.path.find(".dst.wav.tamtools-") != std::string::npos &&
                seen++ == m.at) {
              kill(c.pid, SIGKILL);
              killed = true;
            }
            return 0;
          });
      if (!t.trapped) {
        GTEST_SKIP() << "this system refuses a seccomp filter with a listener";
      }
      EXPECT_TRUE(killed);
      EXPECT_EQ(t.run.status, 128 + SIGKILL);
      EXPECT_EQ(tt::readfile(dst), old);
      for (const std::string& p : temps(dir)) {
        fs::remove(p);
      }
    }
    // Not killed, the run leaves the whole new file and nothing beside it.
    const std::string dst = dir.put("dst.wav", old);
    const tt::Run r = tt::run(with(b.args, dst));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::readfile(dst).size(), 44 + 10 * sec);
    EXPECT_TRUE(temps(dir).empty());
  }
}

// The room for a builder's silence, where it is reserved, failing: a file
// system without the call (EOPNOTSUPP), a kernel or sandbox without it
// (ENOSYS, EPERM) gets the zeros written, the same bytes; a full disk
// fails the run, and the destination is the old file (replaced whole) or
// a first part of the new one (written in place, a second link keeping it
// there), with nothing left beside it.
TEST(Dest, ReservedSilenceFailing) {
  tt::TempDir dir;
  std::vector<Builder> all = builders(dir);
  all.pop_back();  // tblend writes no silence of its own
  struct Case {
    int err;
    bool written;  // the zeros are written instead
  };
  const Case cases[] = {{EOPNOTSUPP, true},
                        {ENOSYS, true},
                        {EPERM, true},
                        {ENOSPC, false},
                        {EIO, false}};
  for (const Builder& b : all) {
    const std::string dst = dir.path("dst.wav");
    fs::remove(dst);
    ASSERT_EQ(tt::run(with(b.args, dst)).status, 0);
    const tt::bytes whole = tt::readfile(dst);
    for (const bool linked : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(b.name) + (linked ? ", in place" : "") +
                     ", error " + std::to_string(c.err));
        tt::writefile(dst, old);
        const std::string twin = dir.path("twin.wav");
        fs::remove(twin);
        if (linked) {
          fs::create_hard_link(dst, twin);
        }
        int seen = 0;
        const tt::Trapped t = tt::runtrapped(
            with(b.args, dst), {__NR_fallocate}, [&](const tt::Call&) {
              ++seen;
              return -c.err;
            });
        if (!t.trapped) {
          GTEST_SKIP()
              << "this system refuses a seccomp filter with a listener";
        }
        EXPECT_EQ(seen, 1);
        const tt::bytes got = tt::readfile(dst);
        if (c.written) {
          EXPECT_EQ(t.run.out, "");
          EXPECT_EQ(t.run.status, 0);
          EXPECT_TRUE(got == whole) << "other bytes than a clean run's";
        } else {
          EXPECT_EQ(t.run.out, "disk full at binsave\n");
          EXPECT_EQ(t.run.status, 255);
          EXPECT_TRUE(linked ? whole.starts_with(got) : got == old)
              << "neither the old file nor a first part of the new one";
        }
        if (linked) {
          EXPECT_TRUE(tt::readfile(twin) == got) << "the link was parted";
        }
        EXPECT_TRUE(temps(dir).empty());
      }
    }
    fs::remove(dir.path("twin.wav"));
  }
}

}  // namespace
