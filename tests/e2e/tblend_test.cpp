#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "wrapnote.h"

namespace {

namespace fs = std::filesystem;

const std::string banner =
    "Tamblend v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
const std::string usage =
    banner + "Usage: tblend source1.wav source2.wav destination.wav";

tt::bytes u16s(const std::vector<std::uint16_t>& v) {
  tt::bytes b;
  for (const std::uint16_t x : v) {
    b += tt::le16(x);
  }
  return b;
}

// The expected output, worked out apart from the program: the 16-bit sums
// over the shorter data, a last odd byte from the first source, then the
// longer data's rest.
tt::bytes blended(const tt::bytes& a, const tt::bytes& b) {
  const std::size_t n = std::min(a.size(), b.size());
  tt::bytes out = a.substr(0, n);
  for (std::size_t i = 0; i + 2 <= n; i += 2) {
    const auto x = static_cast<std::uint16_t>(tt::sample(a, i));
    const auto y = static_cast<std::uint16_t>(tt::sample(b, i));
    out.replace(i, 2, tt::le16((x + y) & 0xFFFFu));
  }
  out += a.size() > b.size() ? a.substr(n) : b.substr(n);
  return tt::wavdata(out);
}

// How many of the sums over the shorter data lie outside -32768..32767,
// as sums of whole numbers.
std::uint64_t sumswrapped(const tt::bytes& a, const tt::bytes& b) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i + 2 <= std::min(a.size(), b.size()); i += 2) {
    const int sum = tt::sample(a, i) + tt::sample(b, i);
    n += sum < -32768 || sum > 32767 ? 1 : 0;
  }
  return n;
}

// Runs tblend over two files and checks the whole destination, and the
// count of wrapped sums on standard error.
void expectblend(const tt::bytes& filea, const tt::bytes& fileb,
                 const tt::bytes& want, std::uint64_t wraps) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", filea);
  const std::string b = dir.put("b.wav", fileb);
  // An existing destination is replaced whole.
  const std::string dst = dir.put("out.wav", tt::pattern(200000, 7));
  const tt::Run r = tt::run({TBLEND, a, b, dst}, tt::othertool);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, tt::wrapnote("tblend", wraps, dst));
  EXPECT_EQ(r.status, 0);
  const tt::bytes got = tt::readfile(dst);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "destination differs";
  EXPECT_TRUE(tt::readfile(a) == filea) << "first source changed";
  EXPECT_TRUE(tt::readfile(b) == fileb) << "second source changed";
}

// Sums next to each end of the range and far past it; the count of those
// that wrapped goes to standard error, none when none did.
TEST(Tblend, SumsWrapAt16BitsAndAreCounted) {
  struct Case {
    std::vector<std::uint16_t> a;
    std::vector<std::uint16_t> b;
    std::vector<std::uint16_t> sum;
    std::uint64_t wraps;
  };
  const Case cases[] = {
      {{0x7FFF, 0xFFFF, 0x8000, 0x1234, 0x0000},
       {0x0001, 0x0001, 0x8000, 0x0000, 0xABCD},
       {0x8000, 0x0000, 0x0000, 0x1234, 0xABCD},
       2},
      {{0x7FFE, 0x8001, 0x8000, 0x4000, 0xC000},
       {0x0001, 0xFFFF, 0x0000, 0x3FFF, 0xC000},
       {0x7FFF, 0x8000, 0x8000, 0x7FFF, 0x8000},
       0},
      {{0x7FFF, 0x8000, 0x8001, 0x4000},
       {0x7FFF, 0xFFFF, 0x8000, 0x4000},
       {0xFFFE, 0x7FFF, 0x0001, 0x8000},
       4},
  };
  for (const Case& c : cases) {
    const tt::bytes a = u16s(c.a);
    const tt::bytes b = u16s(c.b);
    ASSERT_EQ(sumswrapped(a, b), c.wraps);
    expectblend(tt::wavdata(a), tt::wavdata(b), tt::wavdata(u16s(c.sum)),
                c.wraps);
  }
}

TEST(Tblend, SameFileAsBothSourcesDoublesIt) {
  tt::TempDir dir;
  const tt::bytes file = tt::wavdata(u16s({1, 0xFFFF, 0x4000, 0xC000, 0x7FFF}));
  const std::string a = dir.put("a.wav", file);
  const std::string dst = dir.path("out.wav");
  const tt::Run r = tt::run({TBLEND, a, a, dst}, tt::othertool);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, tt::wrapnote("tblend", 2, dst));
  EXPECT_EQ(r.status, 0);
  const tt::bytes doubled =
      tt::wavdata(u16s({2, 0xFFFE, 0x8000, 0x8000, 0xFFFE}));
  EXPECT_TRUE(tt::readfile(dst) == doubled);
  EXPECT_TRUE(tt::readfile(a) == file);
  // On standard output, the note names it.
  const tt::Run out = tt::run({TBLEND, a, a, "-"}, tt::othertool);
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(out.out == doubled);
  EXPECT_EQ(out.err, tt::wrapnote("tblend", 2, "standard output"));
}

TEST(Tblend, MixesThenCopiesTheLongerRest) {
  struct Case {
    const char* name;
    std::size_t a;
    std::size_t b;
  };
  const Case cases[] = {
      {"equal, a block and a tail", 70000, 70000},
      {"first longer by an odd rest", 131075, 65536},
      {"second longer", 65535, 140000},
      {"first empty", 0, 1001},
      {"second empty", 1001, 0},
      {"both empty", 0, 0},
      {"odd smaller, second longer", 7, 10},
      {"odd smaller, first longer", 65537, 65540},
      {"odd and equal", 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tt::bytes a = tt::pattern(c.a, 1);
    const tt::bytes b = tt::pattern(c.b, 2);
    expectblend(tt::wavdata(a), tt::wavdata(b), blended(a, b),
                sumswrapped(a, b));
  }
}

// A source holds what its data chunk announces and the file has: a header
// written to a pipe announces a placeholder (ffmpeg 0xFFFFFFFF, sox
// 0x7FFFF000), a cut-short file less than it says. Only the whole frames
// it holds are mixed, nothing is padded, and bytes past a data size are
// not used.
TEST(Tblend, CountsTheSamplesEachSourceHolds) {
  const tt::bytes a = tt::pattern(3000, 1);
  const tt::bytes b = tt::pattern(70000, 2);
  // a's samples under a header that announces more than the file holds.
  struct Source {
    const char* name;
    tt::bytes file;
    tt::bytes held;
  };
  const Source sources[] = {
      {"ffmpeg's placeholder", tt::header(0xFFFFFFFFu) + a, a},
      {"sox's placeholder", tt::header(0x7FFFF000u) + a, a},
      {"a frame more than it holds", tt::header(3004) + a, a},
      {"a partial last frame", tt::header(3004) + a + "xy", a},
      {"a partial frame, an odd byte", tt::header(3008) + a + "xyz", a},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::uint64_t wraps = sumswrapped(s.held, b);
    expectblend(s.file, tt::wavdata(b), blended(s.held, b), wraps);
    expectblend(tt::wavdata(b), s.file, blended(b, s.held), wraps);
    expectblend(s.file, s.file, blended(s.held, s.held),
                sumswrapped(s.held, s.held));
    expectblend(s.file, tt::header(0xFFFFFFFFu) + b, blended(s.held, b), wraps);
  }
  const tt::bytes c = b.substr(0, 2000);
  expectblend(tt::wavdata(a, "LIST"), tt::wavdata(c, "junk"), blended(a, c),
              sumswrapped(a, c));
  // A data size that the file holds is kept whole, odd or not.
  expectblend(tt::wavdata(a + "x"), tt::wavdata(b), blended(a + "x", b),
              sumswrapped(a + "x", b));
}

TEST(Tblend, EmptyDestinationWritesNothing) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(70000, 1)));
  const std::string b = dir.put("b.wav", tt::wavdata(tt::pattern(1000, 2)));
  const auto before = tt::snapshot(dir);
  const tt::Run r = tt::run({TBLEND, a, b, ""});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tt::snapshot(dir), before);
}

TEST(Tblend, DiskFull) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(1000, 1)));
  const std::string b = dir.put("b.wav", tt::wavdata(tt::pattern(0, 2)));
  const auto before = tt::snapshot(dir);
  const tt::Run r = tt::run({TBLEND, a, b, "/dev/full"});
  EXPECT_EQ(r.out, "disk full at binsave\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(tt::snapshot(dir), before);
}

// Files it cannot use and destinations it cannot create, the same for
// every program: tests/e2e/refusals_test.cpp.
TEST(Tblend, RefusalsChangeNothing) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(1000, 1)));
  const std::string b = dir.put("b.wav", tt::wavdata(tt::pattern(70000, 2)));
  const std::string text = dir.put("notes.txt", tt::notwave);
  const std::string shortfile =
      dir.put("short.wav", tt::header(0).substr(0, 43));
  fs::create_directory(dir.path("sub"));
  const std::string hardlink = dir.path("hard.wav");
  fs::create_hard_link(a, hardlink);
  const std::string symlink = dir.path("sym.wav");
  fs::create_symlink(b, symlink);
  const std::string other = dir.path("sub/../b.wav");
  const std::string old = dir.put("old.wav", tt::wavdata(tt::pattern(50, 3)));
  const std::string fresh = dir.path("new.wav");

  const std::string dst = "@";  // stands for old.wav, then for new.wav
  const std::vector<tt::Refusal> cases = {
      {"no argument", {}, usage},
      {"two arguments", {a, b}, usage},
      {"neither WAVE", {text, shortfile, dst}, "file header error 1"},
      {"sources checked for an empty destination",
       {a, text, ""},
       "file header error 2"},
      {"destination is the first", {a, b, a}, "destination is a source file"},
      {"destination is the second", {a, b, b}, "destination is a source file"},
      {"both sources and destination",
       {a, a, a},
       "destination is a source file"},
      {"hard link to the first",
       {a, b, hardlink},
       "destination is a source file"},
      {"another spelling of the second",
       {a, b, other},
       "destination is a source file"},
      {"symbolic link", {a, symlink, b}, "destination is a source file"},
  };
  tt::expectrefused(TBLEND, cases, dir, {old, fresh});
}

}  // namespace
