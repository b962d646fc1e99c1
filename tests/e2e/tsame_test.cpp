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
// blocks with a tail; then a header that announces more data than the file
// holds, whose frames that are there are copied, the last odd bytes staying
// and the length too.
TEST(Tsame, CopiesEveryFrame) {
  const std::uint32_t sizes[] = {
      0,     1,     2,     3,     4,     5,     6,      7,      8,      65532,
      65535, 65536, 65537, 65538, 65539, 65540, 131072, 196608, 200606, 200607};
  const tt::bytes trailing = "LIST\x04\0\0\0abcd";
  std::vector<std::pair<std::string, tt::bytes>> files;
  for (const std::uint32_t n : sizes) {
    files.emplace_back(std::to_string(n) + " bytes",
                       tt::wavdata(tt::pattern(n, n + 1), trailing));
  }
  files.emplace_back("three blocks and a tail of 4003 bytes",
                     tt::wavdata(tt::pattern(3 * 65536 + 4003, 11)));
  files.emplace_back("three blocks announced, 70001 bytes there",
                     tt::header(3 * 65536) + tt::pattern(70001, 3));
  tt::TempDir dir;
  for (const Tool& t : tools) {
    for (const auto& [name, before] : files) {
      SCOPED_TRACE(std::string(t.name) + " on " + name);
      const std::string p = dir.put("a.wav", before);
      const tt::Run r = tt::run({t.path, p});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(tt::readfile(p), mono(before, t.lefttoright));
    }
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

// Files neither program can use: tests/e2e/refusals_test.cpp.
TEST(Tsame, Failures) {
  tt::TempDir dir;
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::vector<tt::Refusal> cases = {
        {"no argument", {}, t.banner + "Usage: tsame wavfile"},
    };
    tt::expectrefused(t.path, cases, dir);
  }
}

}  // namespace
