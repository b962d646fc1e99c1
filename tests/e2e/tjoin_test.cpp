#include <gtest/gtest.h>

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

// The largest data size that a join can reach, 2^32 - 1, in a base that
// really holds 2^32 - 16 bytes (a sparse file: no disk space is used).
TEST(Tjoin, LargestSumFits) {
  tt::TempDir dir;
  const std::string base = dir.put("base.wav", tt::header(0xFFFFFFF0u));
  fs::resize_file(base, 44 + std::uintmax_t{0xFFFFFFF0u});
  const std::string added = dir.put("add.wav", tt::wavdata(tt::pattern(15, 4)));
  const tt::Run r = tt::run({TJOIN, base, added});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // The odd sum gets its pad byte.
  EXPECT_EQ(fs::file_size(base), 45 + std::uintmax_t{0xFFFFFFFFu});
  std::ifstream in(base, std::ios::binary);
  tt::bytes head(44, '\0');
  in.read(head.data(), 44);
  // The RIFF size, pad byte included, wraps modulo 2^32, as every size of
  // the format does.
  tt::Header h;
  h.datasize = 0xFFFFFFFFu;
  h.riffauto = false;
  h.riffsize = 36;
  EXPECT_EQ(head, tt::header(h));
  in.seekg(-20, std::ios::end);
  tt::bytes end(20, '\0');
  in.read(end.data(), 20);
  EXPECT_EQ(end, tt::bytes(4, '\0') + tt::pattern(15, 4) + tt::bytes(1, '\0'));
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
       "base file is shorter than its data size says"},
      {"formats differ",
       {base, mono},
       "the added file holds 1-channel 44100 Hz 16-bit PCM but the base "
       "file 2-channel 44100 Hz 16-bit PCM; tjoin needs the same format in "
       "both"},
  };
  tt::expectrefused(TJOIN, cases, dir);
}

}  // namespace
