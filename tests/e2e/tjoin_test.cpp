#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string banner =
    "Tamjoin v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
const std::string usage = banner + "Usage: tjoin moto.wav add.wav";
constexpr std::size_t sec = 176400;

TEST(Tjoin, AppendsTheAddedDataAndPatchesTheHeader) {
  const tt::bytes d1 = tt::pattern(1000, 1);
  const tt::bytes d2 = tt::pattern(sec, 2);
  tt::Header wrongriff;
  wrongriff.datasize = 1000;
  wrongriff.riffauto = false;
  wrongriff.riffsize = 7;
  tt::Header mono;
  mono.channels = 1;
  mono.rate = 8000;
  mono.byterate = 16000;
  mono.bits = 8;
  mono.datasize = 1000;
  tt::Header monojoined = mono;
  monojoined.datasize = 1000 + sec;
  tt::Header huge;
  huge.datasize = 0xFFFFFFF0u;  // far more than the file holds
  struct Case {
    const char* name;
    tt::bytes base;
    tt::bytes added;
    tt::bytes want;
  };
  const Case cases[] = {
      // 176400 bytes: two whole blocks and a tail of 45328.
      {"one second", tt::wavdata(d1), tt::wavdata(d2), tt::wavdata(d1 + d2)},
      {"empty added file", tt::wavdata(d1), tt::header(0), tt::wavdata(d1)},
      {"empty base data", tt::header(0), tt::wavdata(d2), tt::wavdata(d2)},
      {"a block and a byte", tt::wavdata(d1),
       tt::wavdata(tt::pattern(65537, 3)),
       tt::wavdata(d1 + tt::pattern(65537, 3))},
      {"wrong RIFF size", tt::header(wrongriff) + d1, tt::wavdata(d2),
       tt::wavdata(d1 + d2)},
      {"wrong RIFF size, empty added file", tt::header(wrongriff) + d1,
       tt::header(0), tt::wavdata(d1)},
      // The added samples land after the base's other bytes, which the data
      // size does not count.
      {"bytes after the base's data", tt::wavdata(d1, "LIST1234"),
       tt::wavdata(d2), tt::header(1000 + sec) + d1 + "LIST1234" + d2},
      {"bytes after the added data are not copied", tt::wavdata(d1),
       tt::wavdata(d2, "junk"), tt::wavdata(d1 + d2)},
      {"added file shorter than its header says", tt::wavdata(d1),
       tt::header(sec) + d2.substr(0, 5000),
       tt::wavdata(d1 + d2.substr(0, 5000) + tt::bytes(sec - 5000, '\0'))},
      {"formats are not compared", tt::header(mono) + d1, tt::wavdata(d2),
       tt::header(monojoined) + d1 + d2},
      // 2^32 - 1 still fits the data size; the RIFF size wraps.
      {"largest sum", tt::header(huge) + "abcd",
       tt::wavdata(tt::pattern(15, 4)),
       tt::header(0xFFFFFFFFu) + "abcd" + tt::pattern(15, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    const std::string base = dir.put("base.wav", c.base);
    const std::string added = dir.put("add.wav", c.added);
    const tt::Run r = tt::run({TJOIN, base, added, "ignored"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes got = tt::readfile(base);
    EXPECT_EQ(got.size(), c.want.size());
    EXPECT_TRUE(got == c.want) << "base file differs";
    EXPECT_TRUE(tt::readfile(added) == c.added) << "added file changed";
  }
}

// The header is patched only once every byte it announces is there, and a
// failed patch is reported. The shell limits the files the program writes:
// a write past the limit fails (SIGXFSZ ignored). With 512 bytes the
// append fails after a few bytes; with 0 nothing may be written, so an
// empty added file gets as far as the header's first field.
TEST(Tjoin, FailedWritesLeaveTheHeaderAlone) {
  const tt::bytes before = tt::wavdata(tt::pattern(100, 1));
  const tt::bytes d2 = tt::pattern(sec, 2);
  struct Case {
    const char* blocks;  // the limit in 512-byte blocks
    tt::bytes added;
    std::string want;
  };
  const Case cases[] = {
      {"1", tt::wavdata(d2), "disk full at binsave\n"},
      {"0", tt::header(0), "header update error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    tt::TempDir dir;
    const std::string base = dir.put("base.wav", before);
    const std::string added = dir.put("add.wav", c.added);
    const tt::Run r = tt::run({"/bin/sh", "-c",
                               std::string("trap '' XFSZ; ulimit -f ") +
                                   c.blocks + "; exec \"$0\" \"$@\"",
                               TJOIN, base, added});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 255);
    const tt::bytes got = tt::readfile(base);
    ASSERT_GE(got.size(), before.size());
    EXPECT_LE(got.size(), 512u);
    EXPECT_TRUE(got == before + c.added.substr(44, got.size() - before.size()))
        << "base file holds more than the appended bytes";
    EXPECT_TRUE(tt::readfile(added) == c.added);
  }
}

TEST(Tjoin, RefusalsChangeNothing) {
  tt::TempDir dir;
  const std::string base = dir.put("base.wav", tt::wavdata(tt::pattern(10)));
  const std::string added =
      dir.put("add.wav", tt::wavdata(tt::pattern(70000, 2)));
  const std::string text = dir.put("notes.txt", tt::notwave);
  const std::string shortfile =
      dir.put("short.wav", tt::header(0).substr(0, 43));
  const std::string listfile = dir.put("list.wav", tt::listbeforedata(0));
  // Announced sizes whose sum reaches 2^32; the files hold almost nothing.
  const std::string big = dir.put("big.wav", tt::header(0xFFFFFFF0u) + "ab");
  const std::string sixteen = dir.put("sixteen.wav", tt::header(16));
  const std::string biggest = dir.put("biggest.wav", tt::header(0xFFFFFFFFu));
  fs::create_directory(dir.path("sub"));
  const std::string hardlink = dir.path("hard.wav");
  fs::create_hard_link(base, hardlink);
  const std::string symlink = dir.path("sym.wav");
  fs::create_symlink(base, symlink);
  const std::string other = dir.path("sub/../base.wav");
  const std::string missing = dir.path("nope.wav");

  const std::string same = "base file and added file are the same file";
  const std::string toolong =
      "joined data is too long: 4 GiB of samples or more";
  const std::vector<tt::Refusal> cases = {
      {"no argument", {}, usage},
      {"one argument", {base}, usage},
      {"base missing", {missing, added}, "open error at irf\n"},
      {"added missing", {base, missing}, "open error at irf\n"},
      {"both sizes before any check", {text, missing}, "open error at irf\n"},
      {"base a folder", {dir.path("sub"), added}, "Open error"},
      {"base not WAVE", {text, added}, "base file header error"},
      {"base 43 bytes", {shortfile, added}, "base file header error"},
      {"base with a LIST chunk", {listfile, added}, "base file header error"},
      {"base a device", {"/dev/full", added}, "base file header error"},
      {"neither WAVE", {text, shortfile}, "base file header error"},
      {"added not WAVE", {base, text}, "file header error"},
      {"added 43 bytes", {base, shortfile}, "file header error"},
      {"added a folder", {base, dir.path("sub")}, "file header error"},
      {"same path", {base, base}, same},
      {"hard link", {base, hardlink}, same},
      {"another spelling", {other, base}, same},
      {"symbolic link", {base, symlink}, same},
      {"sum of 2^32", {big, sixteen}, toolong},
      {"sum of 2^32, other order", {sixteen, big}, toolong},
      {"same file before the sum", {biggest, biggest}, same},
      {"largest sizes, two files", {biggest, big}, toolong},
  };
  tt::expectrefused(TJOIN, cases, dir);
}

}  // namespace
