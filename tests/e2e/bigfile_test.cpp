// Files of nearly 4 GiB: every program that seeks must reach offsets past
// 2^31 and past 2^32 - 1 MiB, where a 32-bit offset would wrap or fail.
// The files are sparse: a header, a few patterned windows where the
// programs work, and holes that cost no disk and read as zeros. Each
// result is compared with the same run on a small file holding the same
// window at its start, since no result may depend on where it stands.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Just under 4 GiB of samples: whole frames, and room for the join below.
constexpr std::uint32_t bigdata = 0xFFFF0000u;
constexpr std::int64_t cdrate = 176400;
// Windows past 2^31 and past 2^32 - 1 MiB, in whole seconds.
constexpr std::int64_t past31 = 12200;   // byte 2152080000
constexpr std::int64_t pastend = 24342;  // byte 4293928800
static_assert(past31 * cdrate > (std::int64_t{1} << 31));
static_assert(pastend * cdrate > (std::int64_t{1} << 32) - (1 << 20));
static_assert((pastend + 1) * cdrate < bigdata);
constexpr std::size_t window = 88200;  // half a second
constexpr std::size_t tailsize = 4096;

// Writes b at byte at of path, which keeps its other bytes.
void putat(const std::string& path, std::int64_t at, const tt::bytes& b) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(f.good());
}

tt::bytes getat(const std::string& path, std::int64_t at, std::size_t n) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(at);
  tt::bytes b(n, '\0');
  f.read(b.data(), static_cast<std::streamsize>(n));
  b.resize(static_cast<std::size_t>(f.gcount()));
  return b;
}

// A sparse file of head and bigdata announced sample bytes, with a
// patterned window at the data start, at each given second and at the
// data's end.
struct Big {
  std::string path;
  std::int64_t start = 0;  // where the samples begin
  std::vector<std::int64_t> seconds;
};

Big makebig(const tt::TempDir& dir, const std::string& layout,
            const std::vector<std::int64_t>& seconds) {
  Big big;
  big.path = dir.path(layout + ".wav");
  const tt::Wav w = tt::layout(layout, "", {}, bigdata);
  big.start = static_cast<std::int64_t>(w.head.size());
  big.seconds = seconds;
  tt::writefile(big.path, w.head);
  std::filesystem::resize_file(big.path, w.head.size() + bigdata);
  putat(big.path, big.start, tt::pattern(window, 7));
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    putat(big.path, big.start + seconds[i] * cdrate,
          tt::pattern(window, static_cast<std::uint32_t>(i + 1)));
  }
  putat(big.path, big.start + bigdata - tailsize, tt::pattern(tailsize, 9));
  return big;
}

std::string secs(std::int64_t s, const char* frac = "") {
  return std::to_string(s) + frac;
}

TEST(BigFile, FadesPastTwoAndFourGiB) {
  tt::TempDir dir;
  for (const char* layout : {"canonical", "list"}) {
    SCOPED_TRACE(layout);
    const Big big = makebig(dir, layout, {past31, pastend});
    for (std::size_t i = 0; i < big.seconds.size(); ++i) {
      const std::int64_t s = big.seconds[i];
      SCOPED_TRACE(s);
      const tt::Run r = tt::run({TSWELL, secs(s), secs(s, ".5"), big.path});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      // The same fade of the same window at the start of a small file.
      const auto seed = static_cast<std::uint32_t>(i + 1);
      const tt::bytes want =
          tt::fadedframes(tt::wavdata(tt::pattern(window, seed)), 0, 22050)
              .substr(44);
      EXPECT_EQ(getat(big.path, big.start + s * cdrate, window), want);
    }
    // Nothing else moved: the first samples, where a wrapped offset
    // would land, and the file's length.
    EXPECT_EQ(getat(big.path, big.start, window), tt::pattern(window, 7));
    EXPECT_EQ(std::filesystem::file_size(big.path),
              static_cast<std::uintmax_t>(big.start) + bigdata);
    std::filesystem::remove(big.path);
  }
}

TEST(BigFile, SlicesPastTwoAndFourGiB) {
  tt::TempDir dir;
  const Big big = makebig(dir, "list", {past31, pastend});
  const std::string dst = dir.path("slice.wav");
  struct Case {
    const char* name;
    std::string from, to;
    tt::bytes want;
  };
  // The data ends inside the last second: what it holds, then silence.
  const std::int64_t last = bigdata / cdrate;
  const std::size_t held = bigdata - static_cast<std::size_t>(last * cdrate);
  const tt::bytes end = tt::bytes(held - tailsize, '\0') +
                        tt::pattern(tailsize, 9) +
                        tt::bytes(cdrate - held, '\0');
  const Case cases[] = {
      {"past 2^31", secs(past31), secs(past31, ".5"),
       tt::wavdata(tt::pattern(window, 1))},
      {"past 2^32 - 1 MiB", secs(pastend), secs(pastend, ".5"),
       tt::wavdata(tt::pattern(window, 2))},
      {"over the end of the data", secs(last), secs(last + 1),
       tt::wavdata(end)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tt::Run r = tt::run({TSLICE, c.from, c.to, big.path, dst});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::readfile(dst), c.want);
  }
}

TEST(BigFile, JoinsOntoANearlyFullBase) {
  tt::TempDir dir;
  const Big big = makebig(dir, "canonical", {pastend});
  const std::string add = dir.put("add.wav", tt::wavdata(tt::pattern(4000)));
  const std::string more =
      dir.put("more.wav", tt::wavdata(tt::pattern(0x10000, 3)));

  // Past 2^32 bytes of samples the sizes could not say what the file holds.
  const tt::Run refused = tt::run({TJOIN, big.path, add, more});
  EXPECT_EQ(refused.out,
            more + ": joined data is too long: 4 GiB of samples or more");
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(std::filesystem::file_size(big.path), 44u + bigdata);

  const tt::Run r = tt::run({TJOIN, big.path, add});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  const std::uint32_t n = bigdata + 4000;
  tt::Header h;
  h.datasize = n;
  EXPECT_EQ(getat(big.path, 0, 44), tt::header(h));
  EXPECT_EQ(std::filesystem::file_size(big.path), 44u + n);
  EXPECT_EQ(getat(big.path, 44 + std::int64_t{bigdata}, 4000),
            tt::pattern(4000));
  EXPECT_EQ(getat(big.path, 44 + pastend * cdrate, window),
            tt::pattern(window, 1));

  // tshow reports it as the sizes say, unsigned.
  const tt::Report rep = tt::report(tt::run({TSHOW, big.path}).out);
  EXPECT_EQ(rep.values,
            (std::vector<long>{2, 44100, 16, 44 + long{n}, long{n} / 176400}));
}

// Every program that writes a header refuses a file whose RIFF size, all
// its bytes but the first 8, would not fit 32 bits, before it writes
// anything; one more frame or byte less passes the check (and here fails
// at once on a destination folder that does not exist). The big files are
// sparse; none of them changes.
TEST(BigFile, RiffSizeMustFit) {
  tt::TempDir dir;
  const auto sparse = [&](const std::string& name, const tt::bytes& head,
                          std::uint32_t datasize) {
    const std::string p = dir.put(name, head);
    std::filesystem::resize_file(p, head.size() + datasize);
    return p;
  };
  // 2^32 - 36 bytes of samples make a canonical file of 2^32 + 8 bytes.
  constexpr std::uint32_t over = 0xFFFFFFDCu;
  constexpr std::uint32_t fits = over - 4;
  const std::string overfile = sparse("over.wav", tt::header(over), over);
  const std::string fitsfile = sparse("fits.wav", tt::header(fits), fits);
  const std::string base =
      sparse("base.wav", tt::header(0xFFFFFFC0u), 0xFFFFFFC0u);
  const tt::Wav list = tt::layout("list", "", {}, 0xFFFFFFC0u);
  const std::string listbase = sparse("list.wav", list.head, 0xFFFFFFC0u);
  const std::string small = dir.put("small.wav", tt::wavdata(tt::pattern(400)));
  const std::string add25 = dir.put("add25.wav", tt::wavdata(tt::pattern(25)));
  const std::string add27 = dir.put("add27.wav", tt::wavdata(tt::pattern(27)));
  const std::string fresh = dir.path("new.wav");
  const std::string nowhere = dir.path("nowhere/new.wav");
  const auto sizes = [&] {
    std::map<std::string, std::uintmax_t> all;
    for (const auto& e : std::filesystem::directory_iterator(dir.root())) {
      all[e.path().filename().string()] = e.file_size();
    }
    return all;
  };
  const auto before = sizes();

  const std::string refused =
      "result would be too long: a WAVE file's RIFF size cannot count 4 GiB "
      "or more";
  const std::string passed = "open error at binsave\n";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string want;
  };
  // 24347.88696 s is 1073741815 frames, 2^32 - 36 bytes; 24347.88693 s
  // is one frame less.
  const Case cases[] = {
      {"thush", {THUSH, "24347.88696", fresh}, refused},
      {"thush, a frame less", {THUSH, "405:47.88693", nowhere}, passed},
      {"tslice", {TSLICE, "0", "24347.88696", small, fresh}, refused},
      {"tslice, a frame less",
       {TSLICE, "0", "24347.88693", small, nowhere},
       passed},
      {"tblend", {TBLEND, small, overfile, fresh}, refused},
      {"tblend, a frame less", {TBLEND, fitsfile, small, nowhere}, passed},
      // With its pad byte the odd sum makes 2^32 + 8 bytes.
      {"tjoin", {TJOIN, base, add27}, refused},
      // A chunk before the data leaves less room for samples.
      {"tjoin, a chunk before the data", {TJOIN, listbase, add25}, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tt::Run r = tt::run(c.argv);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(sizes(), before) << "a file changed or appeared";
  }
}

}  // namespace
