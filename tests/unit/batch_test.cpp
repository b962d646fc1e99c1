#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dest.h"
#include "support.h"

// Several new files made all or nothing: until destcommit no new name
// appears and every old file stays; a failure or a signal before it leaves
// the folder as it was, without a temporary file.

namespace {

namespace fs = std::filesystem;

const tt::bytes old = "an older file, which an unfinished batch leaves alone";

// The bytes destination i of a batch gets.
tt::bytes content(int i) { return "file " + std::to_string(i) + " of a batch"; }

// Writes files 0..count-1 in dir as a batch, "new" names and "old" ones by
// turns, and closes each; the batch is not committed.
std::vector<std::string> writebatch(const tt::TempDir& dir, int count) {
  std::vector<std::string> paths;
  destbatch();
  for (int i = 0; i < count; ++i) {
    const std::string p =
        dir.path((i % 2 == 0 ? "new" : "old") + std::to_string(i) + ".wav");
    paths.push_back(p);
    dest* d = destopen(p.c_str());
    const tt::bytes b = content(i);
    destput(d, reinterpret_cast<const unsigned char*>(b.data()),
            static_cast<std::uint32_t>(b.size()));
    destclose(d);
  }
  return paths;
}

// The folder a batch of count files starts from: every odd one exists.
std::map<std::string, tt::bytes> oldfiles(const tt::TempDir& dir, int count) {
  for (int i = 1; i < count; i += 2) {
    dir.put("old" + std::to_string(i) + ".wav", old);
  }
  return tt::snapshot(dir);
}

TEST(Batch, NothingAppearsUntilTheCommitThenEverything) {
  tt::TempDir dir;
  const auto before = oldfiles(dir, 5);
  const std::vector<std::string> paths = writebatch(dir, 5);
  // Closed and flushed, but under their temporary names.
  int temps = 0;
  for (const auto& e : fs::directory_iterator(dir.root())) {
    temps +=
        e.path().filename().string().find(".tamtools-") != std::string::npos
            ? 1
            : 0;
  }
  EXPECT_EQ(temps, 5);
  for (const auto& [path, bytes] : before) {
    EXPECT_EQ(tt::readfile(path), bytes);
  }
  EXPECT_FALSE(tt::exists(paths[0]));
  destcommit();
  std::map<std::string, tt::bytes> want;
  for (int i = 0; i < 5; ++i) {
    want[paths[static_cast<std::size_t>(i)]] = content(i);
  }
  EXPECT_EQ(tt::snapshot(dir), want);
}

// A failure (here a destination in a missing folder) or a signal part way
// through: every temporary file of the batch goes, nothing else changes,
// however many files it holds: a long cue sheet splits into hundreds.
TEST(BatchDeathTest, FailureOrSignalLeavesEveryFileAsItWas) {
  tt::TempDir dir;
  const auto before = oldfiles(dir, 300);
  tt::expectexit(
      [&] {
        writebatch(dir, 20);
        destopen(dir.path("missing/x.wav").c_str());
      },
      255, "^open error at binsave\n$");
  EXPECT_EQ(tt::snapshot(dir), before);
  EXPECT_EXIT(
      {
        writebatch(dir, 300);
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(tt::snapshot(dir), before);
}

// A file with two names would be written in place, which a batch cannot
// undo: refused before anything of the batch is left.
TEST(BatchDeathTest, HardLinkedDestinationIsRefused) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", old);
  fs::create_hard_link(a, dir.path("b.wav"));
  const auto before = tt::snapshot(dir);
  tt::expectexit(
      [&] {
        writebatch(dir, 2);
        destopen(a.c_str());
      },
      255,
      "^.*a\\.wav: cannot be replaced whole \\(other hard links, or a folder "
      "that takes no new file\\)\n$");
  EXPECT_EQ(tt::snapshot(dir), before);
}

}  // namespace
