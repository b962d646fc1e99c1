#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct Tool {
  const char* path;
  const char* name;
  bool lefttoright;  // first channel over second, or the other way
  std::string banner;
};

const Tool tools[] = {
    {TSAMELR, "tsamelr", true,
     "Tamsame(LtoR) v0.2 on Win32 console by Mepo(tamtools@example.org)\n"},
    {TSAMERL, "tsamerl", false,
     "Tamsame(RtoL) v0.2 on Win32 console by Mepo(tamtools@example.org)\n"},
};

// What the tool must make of file: in every whole frame of the announced
// data that the file really holds, one sample's two bytes over the other's.
tt::bytes mono(tt::bytes file, bool lefttoright) {
  const std::size_t datasize =
      static_cast<std::size_t>(static_cast<unsigned char>(file.at(40))) |
      static_cast<std::size_t>(static_cast<unsigned char>(file.at(41))) << 8 |
      static_cast<std::size_t>(static_cast<unsigned char>(file.at(42))) << 16 |
      static_cast<std::size_t>(static_cast<unsigned char>(file.at(43))) << 24;
  const std::size_t end = std::min(44 + datasize, file.size());
  for (std::size_t f = 44; f + 4 <= end; f += 4) {
    if (lefttoright) {
      file.replace(f + 2, 2, file.substr(f, 2));
    } else {
      file.replace(f, 2, file.substr(f + 2, 2));
    }
  }
  return file;
}

// Data sizes around the piece edges: empty, tails of 1 to 3 bytes with and
// without a frame before them, whole blocks with an empty tail, and several
// blocks with a tail.
TEST(Tsame, CopiesEveryFrame) {
  const std::uint32_t sizes[] = {
      0,     1,     2,     3,     4,     5,     6,      7,      8,      65532,
      65535, 65536, 65537, 65538, 65539, 65540, 131072, 196608, 200606, 200607};
  const tt::bytes trailing = "LIST\x04\0\0\0abcd";
  tt::TempDir dir;
  for (const Tool& t : tools) {
    for (const std::uint32_t n : sizes) {
      SCOPED_TRACE(std::string(t.name) + " on " + std::to_string(n));
      const tt::bytes before = tt::wavdata(tt::pattern(n, n + 1), trailing);
      const std::string p = dir.put("a.wav", before);
      const tt::Run r = tt::run({t.path, p});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(tt::readfile(p), mono(before, t.lefttoright));
    }
  }
}

// The last frame of each block and of the tail, and the tail's odd bytes,
// spelt out: the data is three blocks and a tail of 4003 bytes.
TEST(Tsame, PieceEdges) {
  const std::size_t n = 3 * 65536 + 4003;
  const tt::bytes data = tt::pattern(n, 11);
  tt::TempDir dir;
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string p = dir.put("a.wav", tt::wavdata(data));
    const tt::Run r = tt::run({t.path, p});
    ASSERT_EQ(r.status, 0);
    const tt::bytes after = tt::readfile(p).substr(44);
    ASSERT_EQ(after.size(), n);
    const std::size_t frames[] = {0,      65532,  65536,    131068,
                                  196604, 196608, n - 3 - 4};
    for (const std::size_t f : frames) {
      SCOPED_TRACE(f);
      const std::size_t from = t.lefttoright ? f : f + 2;
      EXPECT_EQ(after.substr(f, 2), data.substr(from, 2));
      EXPECT_EQ(after.substr(f + 2, 2), data.substr(from, 2));
    }
    EXPECT_EQ(after.substr(n - 3), data.substr(n - 3));
  }
}

TEST(Tsame, DataSizeSix) {
  const tt::bytes data("\x01\x02\x03\x04\x05\x06", 6);
  tt::TempDir dir;
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string p = dir.put("a.wav", tt::wavdata(data, "\x07\x08"));
    const tt::Run r = tt::run({t.path, p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes want = t.lefttoright
                               ? tt::bytes("\x01\x02\x01\x02\x05\x06")
                               : tt::bytes("\x03\x04\x03\x04\x05\x06");
    EXPECT_EQ(tt::readfile(p), tt::wavdata(want, "\x07\x08"));
  }
}

// Once both channels are equal, neither tool has anything left to do.
TEST(Tsame, SecondRunChangesNothing) {
  const tt::bytes before = tt::wavdata(tt::pattern(2 * 65536 + 1030, 2));
  tt::TempDir dir;
  for (const Tool& first : tools) {
    const tt::bytes once = mono(before, first.lefttoright);
    ASSERT_NE(once, before);
    for (const Tool& second : tools) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      const std::string p = dir.put("a.wav", before);
      ASSERT_EQ(tt::run({first.path, p}).status, 0);
      const tt::Run r = tt::run({second.path, p});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(tt::readfile(p), once);
    }
  }
}

// A header that announces more data than the file holds: the frames that
// are there are copied, the last odd bytes stay, the length stays.
TEST(Tsame, DataCutShort) {
  const tt::bytes before = tt::header(3 * 65536) + tt::pattern(70001, 3);
  tt::TempDir dir;
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string p = dir.put("a.wav", before);
    const tt::Run r = tt::run({t.path, p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::readfile(p), mono(before, t.lefttoright));
  }
}

TEST(Tsame, Failures) {
  tt::TempDir dir;
  const tt::bytes text = tt::notwave;
  const tt::bytes listfile = tt::databeforefmt(0);
  struct Case {
    const char* name;
    std::string arg;  // "" for no argument at all
    tt::bytes file;   // written to arg first unless arg is missing
    bool write;
    std::string want;  // after the banner for a usage case
  };
  const Case cases[] = {
      {"no argument", "", "", false, "usage"},
      {"missing file", dir.path("nope.wav"), "", false, "open error at irf\n"},
      {"directory", dir.root().string(), "", false, "Open error"},
      {"text file", dir.path("t.txt"), text, true, "file header error"},
      {"short header", dir.path("s.wav"), tt::header(0).substr(0, 43), true,
       "file header error"},
      {"empty file", dir.path("e.wav"), "", true, "file header error"},
      {"data chunk before the fmt chunk", dir.path("l.wav"), listfile, true,
       "file header error"},
  };
  for (const Tool& t : tools) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ": " + c.name);
      if (c.write) {
        tt::writefile(c.arg, c.file);
      }
      const tt::Run r =
          c.arg.empty() ? tt::run({t.path}) : tt::run({t.path, c.arg});
      EXPECT_EQ(r.out,
                c.want == "usage" ? t.banner + "Usage: tsame wavfile" : c.want);
      EXPECT_EQ(r.status, 255);
      if (c.write) {
        EXPECT_EQ(tt::readfile(c.arg), c.file);
      }
    }
  }
  EXPECT_FALSE(tt::exists(dir.path("nope.wav")));
}

}  // namespace
