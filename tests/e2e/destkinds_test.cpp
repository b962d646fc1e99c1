#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "otheruser.h"
#include "support.h"
#include "trap.h"

// What a destination gets depends on what it is: a regular file is
// replaced whole by a rename, where a rename can do it; anything else (a
// pipe, a device, a descriptor named as a file) is written straight, once.
// And what a signal does depends on the program: a builder removes its
// temporary file and ends at once; an editor finishes the block in hand.

namespace {

namespace fs = std::filesystem;

constexpr std::size_t sec = 176400;
const tt::bytes old = "an older file, which a failed run must leave alone";

// What thush 0:1 makes.
tt::bytes silence() { return tt::header(sec) + tt::bytes(sec, '\0'); }

// Every name in dir but those a case made itself: a temporary file left
// behind, or a file named after a descriptor's link, shows here.
std::vector<std::string> names(const tt::TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir.root())) {
    found.push_back(e.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool hastemp(const tt::TempDir& dir) {
  for (const std::string& n : names(dir)) {
    if (n.find(".tamtools-") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Each case is a bash script run in a fresh folder, with `p` running thush;
// the new file must come out on standard output, whole, with status 0,
// and the folder must then hold exactly the names given.
TEST(DestKinds, WhatIsNoRegularFileIsWrittenStraight) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> left;  // the names in the folder after it
  };
  const Case cases[] = {
      {"/dev/stdout, a pipe", "p 0:1 /dev/stdout | cat", {}},
      {"process substitution", "p 0:1 >(cat); wait $!", {}},
      {"/dev/fd/N, a pipe", "p 0:1 /dev/fd/3 3>&1", {}},
      {"a symbolic link to /dev/stdout",
       "ln -s /dev/stdout out.wav; p 0:1 out.wav",
       {"out.wav"}},
      {"a deleted file's descriptor",
       "exec 3<>gone.wav; rm gone.wav; p 0:1 /dev/fd/3; cat /dev/fd/3",
       {}},
      {"a live file's descriptor, emptied as by >",
       "echo an older and longer file >f.wav; exec 3>>f.wav; "
       "p 0:1 /dev/fd/3; cat f.wav",
       {"f.wav"}},
      {"a FIFO", "mkfifo f.wav; cat f.wav & p 0:1 f.wav; wait $!", {"f.wav"}},
  };
  const std::string bash = tt::onpath("bash");
  if (bash.empty()) {
    GTEST_SKIP() << "no bash";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    tt::How h;
    h.dir = dir.root().string();
    const tt::Run r = tt::run(
        {bash, "-c",
         "p() { " + tt::shellcommand(THUSH) + " \"$@\"; }; " + c.script},
        h);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), silence().size());
    EXPECT_TRUE(r.out == silence()) << "not the whole file";
    EXPECT_EQ(names(dir), c.left);
  }
}

// The silence a builder writes (all of thush's, the part of tslice's range
// past its source) may be room the file system reserves instead of bytes
// written, where the destination is a file written from its start. Every
// kind of destination must read back the same bytes; a file that held
// other bytes where the silence goes must show none of them. Each script
// runs with `p` as the builder and prints what it made.
TEST(DestKinds, SilenceReadsBackAsZerosInEveryKind) {
  const std::string bash = tt::onpath("bash");
  if (bash.empty()) {
    GTEST_SKIP() << "no bash";
  }
  // Longer than any result, and without a zero byte.
  const tt::bytes before(6 * sec, '\x5a');
  struct Kind {
    const char* name;
    const char* script;
    bool keepstail;  // what lies past the result in the file stays
  };
  const Kind kinds[] = {
      {"a new file", "rm f.wav; p f.wav; cat f.wav", false},
      {"a longer file replaced", "p f.wav; cat f.wav", false},
      {"a hard-linked file written in place",
       "ln f.wav g.wav; p f.wav; cmp f.wav g.wav && cat g.wav", false},
      {"a pipe", "p - | cat", false},
      {"a file's descriptor, emptied", "exec 3<>f.wav; p /dev/fd/3; cat f.wav",
       false},
      // Standard output open on the file from its start, not emptied: the
      // result is written over its first bytes.
      {"standard output over a longer file", "p - 1<>f.wav; cat f.wav", true},
  };
  // Two seconds and a bit of samples; 3 s of silence is two whole blocks
  // past a boundary and more.
  const tt::bytes data = tt::pattern(2 * sec + 1000, 4);
  struct Builder {
    const char* name;
    std::string command;  // with the destination as its last argument
    tt::bytes result;
  };
  const Builder builders[] = {
      {"thush", tt::shellcommand(THUSH) + " 0:3",
       tt::header(3 * sec) + tt::bytes(3 * sec, '\0')},
      {"tslice past the end", tt::shellcommand(TSLICE) + " 0:1 0:5 src.wav",
       tt::wavdata(data.substr(sec) + tt::bytes(3 * sec - 1000, '\0'))},
  };
  for (const Builder& b : builders) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(b.name) + " into " + k.name);
      tt::TempDir dir;
      dir.put("src.wav", tt::wavdata(data));
      dir.put("f.wav", before);
      tt::How h;
      h.dir = dir.root().string();
      const tt::Run r =
          tt::run({bash, "-c",
                   "p() { " + b.command + " \"$@\"; }; set -e; " + k.script},
                  h);
      EXPECT_EQ(r.status, 0);
      const tt::bytes want =
          k.keepstail ? b.result + before.substr(b.result.size()) : b.result;
      EXPECT_EQ(r.out.size(), want.size());
      EXPECT_TRUE(r.out == want) << "other bytes read back";
    }
  }
}

// A sticky folder (as /tmp) of root's, and in it a file of root's that
// anyone may write: no rename can replace it, for another user, though
// `cat > dst` can. It is written in place, known before anything is made.
TEST(DestKinds, StickyFolderOfAnotherUserIsWrittenInPlace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a file of another user's";
  }
  tt::OtherUser as;
  if (!as.unable().empty()) {
    GTEST_SKIP() << as.unable();
  }
  const tt::TempDir& dir = as.dir();
  const std::string sticky = dir.path("tmp");
  fs::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string p = sticky + "/dst.wav";
  tt::writefile(p, old);
  ASSERT_EQ(chmod(p.c_str(), 0666), 0);
  struct stat before = {};
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  const std::string src = dir.put("src.wav", silence());
  ASSERT_EQ(chmod(src.c_str(), 0644), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{THUSH, "0:1", p},
        std::vector<std::string>{TSLICE, "0", "1", src, p}}) {
    SCOPED_TRACE(args[0]);
    tt::writefile(p, old);
    const tt::Run r = as.run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    struct stat after = {};
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_TRUE(tt::readfile(p) == silence());
    EXPECT_EQ(names(dir), (std::vector<std::string>{"src.wav", "tmp"}));
    for (const auto& e : fs::directory_iterator(sticky)) {
      EXPECT_EQ(e.path().filename(), "dst.wav");
    }
  }
}

// The terminating signals, each sent to a builder while it waits for its
// source half way (the old destination must stay, the temporary file go,
// at once: the source's writer stays open) and to an editor at its first
// write (the file must be finished first). Either ends by the signal.
TEST(DestKinds, SignalsToBuildersAndEditors) {
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                         SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                         SIGPROF, SIGXCPU, SIGPIPE, SIGRTMIN};
  const tt::bytes data = tt::pattern(3 * sec, 5);
  const tt::bytes file = tt::wavdata(data);
  // SIGQUIT's default action writes a core file, where the system would.
  const rlimit nocore = {0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &nocore), 0);
  for (const int sig : signals) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    {
      SCOPED_TRACE("builder");
      tt::TempDir dir;
      const std::string src = dir.path("src.wav");
      ASSERT_EQ(mkfifo(src.c_str(), 0600), 0);
      const std::string dst = dir.put("dst.wav", old);
      const auto oldpipe = std::signal(SIGPIPE, SIG_IGN);
      const int pid = tt::spawn({TSLICE, "0:0", "0:3", src, dst});
      const int fd = open(src.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      tt::feed(fd, file.data(), 44 + sec);
      ASSERT_TRUE(tt::until([&] {
        for (const std::string& n : names(dir)) {
          std::error_code ec;
          if (n.starts_with(".dst.wav.tamtools-") &&
              fs::file_size(dir.path(n), ec) >= 44 + 65536) {
            return true;
          }
        }
        return false;
      }));
      kill(pid, sig);
      EXPECT_EQ(tt::reap(pid), 128 + sig);
      close(fd);
      std::signal(SIGPIPE, oldpipe);
      EXPECT_EQ(tt::readfile(dst), old);
      EXPECT_FALSE(hastemp(dir));
    }
    {
      SCOPED_TRACE("editor");
      tt::TempDir dir;
      const std::string f = dir.put("f.wav", file);
      const std::string ref = dir.put("ref.wav", file);
      ASSERT_EQ(tt::run({TGAIN, "0.5", "0.25", ref}).status, 0);
      const std::string target = fs::canonical(f).string();
      int writes = 0;
      const tt::Trapped t =
          tt::runtrapped({TGAIN, "0.5", "0.25", f}, {__NR_write, __NR_pwrite64},
                         [&](const tt::Call& c) {
                           if (c.path == target && writes++ == 0) {
                             kill(c.pid, sig);
                           }
                           return 0;
                         });
      if (!t.trapped) {
        GTEST_SKIP() << "this system refuses a seccomp filter with a listener";
      }
      EXPECT_GT(writes, 1);
      EXPECT_EQ(t.run.status, 128 + sig);
      EXPECT_TRUE(tt::readfile(f) == tt::readfile(ref)) << "not finished";
    }
  }
}

// A file size limit set the plain way, by the shell, below the file's
// size: an editor's write fails with its message (no SIGXFSZ ends it), the
// blocks before the limit rewritten and the rest as it was.
TEST(DestKinds, FileSizeLimitIsAWriteErrorForEditors) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(4 * 65536, 9);
  const tt::bytes file = tt::wavdata(data);
  const std::string f = dir.put("f.wav", file);
  const std::string ref = dir.put("ref.wav", file);
  ASSERT_EQ(tt::run({TSAMELR, ref}).status, 0);
  const tt::Run r =
      tt::run({"/bin/sh", "-c",
               "ulimit -f 256; exec " + tt::shellcommand(TSAMELR) + " \"$1\"",
               "sh", f});
  EXPECT_EQ(r.out, "write error at blkedit\n");
  EXPECT_EQ(r.status, 255);
  const tt::bytes got = tt::readfile(f);
  const tt::bytes done = tt::readfile(ref);
  constexpr std::size_t limit = 256 * 512;
  ASSERT_EQ(got.size(), file.size());
  EXPECT_TRUE(got.substr(0, limit) == done.substr(0, limit));
  EXPECT_TRUE(got.substr(limit) == file.substr(limit));
}

}  // namespace
