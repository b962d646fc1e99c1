#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string banner =
    "Tamjoin v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
const std::string usage = banner + "Usage: tjoin moto.wav add.wav";
constexpr std::size_t sec = 176400;

// A canonical file holding data as tjoin leaves it: data of odd size is
// followed by a zero pad byte, which the RIFF size counts.
tt::bytes joined(const tt::bytes& data) {
  const std::size_t pad = data.size() % 2;
  tt::Header h;
  h.datasize = static_cast<std::uint32_t>(data.size());
  h.riffauto = false;
  h.riffsize = static_cast<std::uint32_t>(36 + data.size() + pad);
  return tt::header(h) + data + tt::bytes(pad, '\0');
}

TEST(Tjoin, AppendsTheAddedDataAndPatchesTheHeader) {
  const tt::bytes d1 = tt::pattern(1000, 1);
  const tt::bytes d2 = tt::pattern(sec, 2);
  tt::Header wrongriff;
  wrongriff.datasize = 1000;
  wrongriff.riffauto = false;
  wrongriff.riffsize = 7;
  const tt::bytes odd = tt::pattern(1001, 5);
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
       tt::wavdata(tt::pattern(65537, 3)), joined(d1 + tt::pattern(65537, 3))},
      {"wrong RIFF size", tt::header(wrongriff) + d1, tt::wavdata(d2),
       tt::wavdata(d1 + d2)},
      {"wrong RIFF size, empty added file", tt::header(wrongriff) + d1,
       tt::header(0), tt::wavdata(d1)},
      // The pad byte after odd data belongs to no sample: the added
      // samples go over it, and a new one follows an odd joined size.
      {"odd base data and its pad byte", tt::wavdata(odd, tt::bytes(1, 'p')),
       tt::wavdata(d2), joined(odd + d2)},
      {"odd base data without a pad byte", tt::wavdata(odd),
       tt::wavdata(d2.substr(0, 7)), joined(odd + d2.substr(0, 7))},
      {"odd joined size", tt::wavdata(d1), tt::wavdata(d2.substr(0, 7)),
       joined(d1 + d2.substr(0, 7))},
      {"odd joined size, odd base with its pad byte",
       tt::wavdata(odd, tt::bytes(1, 'p')), tt::header(0), joined(odd)},
      {"bytes after the added data are not copied", tt::wavdata(d1),
       tt::wavdata(d2, "junk"), tt::wavdata(d1 + d2)},
      // The added file counts the whole frames it holds, whatever its
      // header announces (a placeholder written to a pipe, a cut download).
      {"added file shorter than its header says", tt::wavdata(d1),
       tt::header(sec) + d2.substr(0, 5000),
       tt::wavdata(d1 + d2.substr(0, 5000))},
      {"ffmpeg's placeholder", tt::wavdata(d1), tt::header(0xFFFFFFFFu) + d2,
       tt::wavdata(d1 + d2)},
      {"sox's placeholder", tt::wavdata(d1), tt::header(0x7FFFF000u) + d2,
       tt::wavdata(d1 + d2)},
      {"a partial last frame", tt::wavdata(d1),
       tt::header(sec + 4) + d2 + "xyz", tt::wavdata(d1 + d2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    const std::string base = dir.put("base.wav", c.base);
    const std::string added = dir.put("add.wav", c.added);
    const tt::Run r = tt::run({TJOIN, base, added});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes got = tt::readfile(base);
    EXPECT_EQ(got.size(), c.want.size());
    EXPECT_TRUE(got == c.want) << "base file differs";
    EXPECT_TRUE(tt::readfile(added) == c.added) << "added file changed";
  }
}

// A join that fails once it has begun to append puts the base back as it
// was, byte for byte, so it can be joined again: the appended bytes go,
// and so do a pad byte's overwriting and any patched size. The shell limits
// the files the program writes (ulimit -f): with 512 bytes the append
// fails after a few bytes; with 0 nothing may be written, so an empty added
// file gets as far as the header's first field.
TEST(Tjoin, FailedWritesPutTheBaseBack) {
  tt::Wav list = tt::layout("list", tt::pattern(101, 1));
  list.tail = "p";  // a pad byte that is not zero must come back too
  const tt::bytes canonical = tt::wavdata(tt::pattern(100, 1));
  const tt::bytes d2 = tt::pattern(sec, 2);
  struct Case {
    const char* blocks;  // the limit in 512-byte blocks
    tt::bytes base;
    tt::bytes added;
    std::string want;
  };
  const Case cases[] = {
      {"1", canonical, tt::wavdata(d2), "disk full at binsave\n"},
      {"1", list.file(), tt::wavdata(d2), "disk full at binsave\n"},
      {"0", canonical, tt::header(0), "header update error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.blocks) + " " + c.want);
    tt::TempDir dir;
    const std::string base = dir.put("base.wav", c.base);
    const std::string added = dir.put("add.wav", c.added);
    const tt::Run r =
        tt::run({"/bin/sh", "-c",
                 std::string("ulimit -f ") + c.blocks + "; exec " +
                     tt::shellcommand(TJOIN) + " \"$@\"",
                 "sh", base, added});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(tt::readfile(base) == c.base) << "base file not put back";
    EXPECT_TRUE(tt::readfile(added) == c.added);
  }
}

// The largest join whose RIFF size still fits 32 bits, in a base that
// really holds its 2^32 - 64 bytes of samples (a sparse file: no disk
// space is used): 25 bytes more make an odd sum of 2^32 - 39, whose pad
// byte brings the RIFF size to 2^32 - 2. Two bytes more would wrap it
// (bigfile_test.cpp).
TEST(Tjoin, LargestSumFits) {
  tt::TempDir dir;
  const std::string base = dir.put("base.wav", tt::header(0xFFFFFFC0u));
  fs::resize_file(base, 44 + std::uintmax_t{0xFFFFFFC0u});
  const std::string added = dir.put("add.wav", tt::wavdata(tt::pattern(25, 4)));
  const tt::Run r = tt::run({TJOIN, base, added});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs::file_size(base), 8 + std::uintmax_t{0xFFFFFFFEu});
  std::ifstream in(base, std::ios::binary);
  tt::bytes head(44, '\0');
  in.read(head.data(), 44);
  tt::Header h;
  h.datasize = 0xFFFFFFD9u;
  h.riffauto = false;
  h.riffsize = 0xFFFFFFFEu;
  EXPECT_EQ(head, tt::header(h));
  in.seekg(-30, std::ios::end);
  tt::bytes end(30, '\0');
  in.read(end.data(), 30);
  EXPECT_EQ(end, tt::bytes(4, '\0') + tt::pattern(25, 4) + tt::bytes(1, '\0'));
}

// Sums of 2^32 or more do not fit the data size. The files really hold
// their samples (sparse files: no disk space is used), and neither changes.
TEST(Tjoin, RefusesASumOf4GiB) {
  tt::TempDir dir;
  const auto sparse = [&](const char* name, std::uint32_t size) {
    const std::string p = dir.put(name, tt::header(size));
    fs::resize_file(p, 44 + std::uintmax_t{size});
    return p;
  };
  const std::string big = sparse("big.wav", 0xFFFFFFF0u);
  const std::string biggest = sparse("biggest.wav", 0xFFFFFFFFu);
  const std::string sixteen =
      dir.put("sixteen.wav", tt::wavdata(tt::pattern(16)));
  const std::vector<std::string> cases[] = {
      {big, sixteen}, {sixteen, big}, {biggest, big}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " + " + c[1]);
    const tt::Run r = tt::run({TJOIN, c[0], c[1]});
    EXPECT_EQ(r.out, "joined data is too long: 4 GiB of samples or more");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(fs::file_size(big), 44 + std::uintmax_t{0xFFFFFFF0u});
    EXPECT_EQ(fs::file_size(biggest), 44 + std::uintmax_t{0xFFFFFFFFu});
    EXPECT_EQ(tt::readfile(sixteen), tt::wavdata(tt::pattern(16)));
  }
}

// The base renamed, and another file put under its name, while tjoin
// waits for an added file that comes from a FIFO: the join and, when the
// append fails (a file size limit), the putting back both reach the
// renamed base, and the file that now has the name is never touched.
TEST(Tjoin, BaseRenamedDuringTheRun) {
  const tt::bytes d1 = tt::pattern(600000, 1);
  const tt::bytes d2 = tt::pattern(200000, 2);
  const tt::bytes unrelated = tt::pattern(1 << 20, 3);
  struct Case {
    const char* name;
    const char* shell;  // what the shell does before it runs tjoin
    int status;
    tt::bytes want;  // the renamed base
  };
  // 1300 blocks of 512 bytes: room for the added file's copy in a
  // temporary file, not for the base grown by it.
  const Case cases[] = {
      {"joined", "", 0, tt::wavdata(d1 + d2)},
      {"put back", "ulimit -f 1300; ", 255, tt::wavdata(d1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    const std::string base = dir.put("base.wav", tt::wavdata(d1));
    const std::string moved = dir.path("moved.wav");
    const std::string fifo = dir.path("add.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto oldpipe = std::signal(SIGPIPE, SIG_IGN);
    const int pid = tt::spawn(
        {"/bin/sh", "-c",
         std::string(c.shell) + "exec " + tt::shellcommand(TJOIN) + " \"$@\"",
         "sh", base, fifo});
    // tjoin opens its base before any added file.
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    fs::rename(base, moved);
    tt::writefile(base, unrelated);
    const tt::bytes added = tt::wavdata(d2);
    tt::feed(fd, added.data(), added.size());
    close(fd);
    std::signal(SIGPIPE, oldpipe);
    EXPECT_EQ(tt::reap(pid), c.status);
    EXPECT_TRUE(tt::readfile(moved) == c.want) << "the renamed base";
    EXPECT_TRUE(tt::readfile(base) == unrelated) << "the file now named base";
  }
}

// An added file is compared with the base as an open file, so standard
// input redirected from the base is the base too: it would be read while
// it grows.
TEST(Tjoin, StandardInputFromTheBaseIsTheBase) {
  tt::TempDir dir;
  const tt::bytes before = tt::wavdata(tt::pattern(1000));
  const std::string base = dir.put("base.wav", before);
  const tt::Run r = tt::run(
      {"/bin/sh", "-c",
       "exec " + tt::shellcommand(TJOIN) + " \"$1\" - < \"$1\"", "sh", base});
  EXPECT_EQ(r.out, "base file and added file are the same file");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(tt::readfile(base) == before);
}

// Files it cannot use and destinations it cannot create, the same for
// every program: tests/e2e/refusals_test.cpp.
TEST(Tjoin, RefusalsChangeNothing) {
  tt::TempDir dir;
  const std::string base = dir.put("base.wav", tt::wavdata(tt::pattern(10)));
  const std::string added =
      dir.put("add.wav", tt::wavdata(tt::pattern(70000, 2)));
  const std::string text = dir.put("notes.txt", tt::notwave);
  const std::string shortfile =
      dir.put("short.wav", tt::header(0).substr(0, 43));
  const std::string biggest = dir.put("biggest.wav", tt::header(0xFFFFFFFFu));
  const std::string trailing =
      dir.put("trailing.wav", tt::wavdata(tt::pattern(10), "LIST1234"));
  const std::string cut = dir.put("cut.wav", tt::header(12) + "abcd");
  // What ffmpeg writes to a pipe: sizes it cannot go back to fill in.
  const std::string piped =
      dir.put("piped.wav", tt::header(0xFFFFFFFFu) + tt::pattern(1000));
  tt::Header zero;
  zero.riffauto = false;
  zero.riffsize = 0xFFFFFFFFu;
  const std::string zeroed =
      dir.put("zeroed.wav", tt::header(zero) + tt::pattern(1000));
  tt::Header monohead;
  monohead.channels = 1;
  monohead.align = 2;
  monohead.byterate = 88200;
  const std::string mono = dir.put("mono.wav", tt::header(monohead));
  fs::create_directory(dir.path("sub"));
  const std::string hardlink = dir.path("hard.wav");
  fs::create_hard_link(base, hardlink);
  const std::string symlink = dir.path("sym.wav");
  fs::create_symlink(base, symlink);
  const std::string other = dir.path("sub/../base.wav");
  const std::string missing = dir.path("nope.wav");

  const std::string same = "base file and added file are the same file";
  const std::vector<tt::Refusal> cases = {
      {"no argument", {}, usage},
      {"one argument", {base}, usage},
      {"both sizes before any check", {text, missing}, "open error at irf\n"},
      {"base a device", {"/dev/full", added}, "base file header error"},
      {"neither WAVE", {text, shortfile}, "base file header error"},
      {"same path", {base, base}, same},
      {"hard link", {base, hardlink}, same},
      {"another spelling", {other, base}, same},
      {"symbolic link", {base, symlink}, same},
      {"same file before the sum", {biggest, biggest}, same},
      {"base with a chunk after its data",
       {trailing, added},
       "base file holds other chunks after its data"},
      {"base shorter than its data size",
       {cut, added},
       "base file's header says 12 bytes of samples but the file holds 4: it "
       "looks written to a pipe, which leaves placeholder sizes, or cut "
       "short"},
      {"base with a placeholder size",
       {piped, added},
       "base file's header says 4294967295 bytes of samples but the file "
       "holds 1000: it looks written to a pipe, which leaves placeholder "
       "sizes"},
      {"base with a placeholder size of 0",
       {zeroed, added},
       "base file's header says 0 bytes of samples but the file holds 1000: "
       "it looks written to a pipe, which leaves placeholder sizes"},
      {"formats differ",
       {base, mono},
       "the added file holds 1-channel 44100 Hz 16-bit PCM but the base "
       "file 2-channel 44100 Hz 16-bit PCM; tjoin needs the same format in "
       "both"},
  };
  tt::expectrefused(TJOIN, cases, dir);
}

}  // namespace
