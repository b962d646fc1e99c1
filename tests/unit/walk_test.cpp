#include "walk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "core.h"
#include "support.h"

namespace {

constexpr std::uint32_t blk = 65536;

// The pieces with bytes that a walk over len bytes must hand out, in order.
// Whether it also hands out an empty tail is its own business.
std::vector<std::uint32_t> pieces(std::uint32_t len) {
  std::vector<std::uint32_t> v(len / blk, blk);
  if (len % blk != 0) {
    v.push_back(len % blk);
  }
  return v;
}

// The lengths of the pieces that held bytes.
std::vector<std::uint32_t> nonempty(std::vector<std::uint32_t> seen) {
  std::erase(seen, 0u);
  return seen;
}

// A block buffer full of stale bytes, so that a byte the walk forgot to
// set shows up in what it writes.
unsigned char* stale(std::uint32_t len) {
  unsigned char* b = mepo_malloc(len);
  std::memset(b, 0xAA, len);
  return b;
}

// The walks write through one destination, opened once; the tests give it
// the bytes of a file they made first, so that a byte written before the
// walk must stay.
dest* appendto(const std::string& path) {
  const tt::bytes before = tt::readfile(path);
  dest* d = destopen(path.c_str());
  destput(d, reinterpret_cast<const unsigned char*>(before.data()),
          static_cast<std::uint32_t>(before.size()));
  return d;
}

std::FILE* openpos(const std::string& path, const char* mode, long at) {
  std::FILE* fp = std::fopen(path.c_str(), mode);
  EXPECT_NE(fp, nullptr) << path;
  EXPECT_EQ(std::fseek(fp, at, SEEK_SET), 0);
  return fp;
}

// Adds k + 1 to every byte of block k of the range, found from the place
// the walk gives with the piece, so a piece handed with a wrong place gives
// different bytes.
struct Stamp {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // pos, n

  void operator()(unsigned char* p, std::uint32_t n, std::uint32_t pos) {
    calls.emplace_back(pos, n);
    for (std::uint32_t i = 0; i < n; ++i) {
      p[i] = static_cast<unsigned char>(p[i] + (pos + i) / blk + 1);
    }
  }

  // The pieces' lengths in the order of their places. The pieces with
  // bytes must follow one another without a gap or an overlap, each
  // starting on a whole frame; an empty piece may come anywhere.
  std::vector<std::uint32_t> seen() {
    std::sort(calls.begin(), calls.end());
    std::vector<std::uint32_t> v;
    std::uint32_t at = 0;
    for (const auto& [pos, n] : calls) {
      v.push_back(n);
      if (n == 0) {
        continue;
      }
      EXPECT_EQ(pos, at) << "a gap or an overlap before this piece";
      EXPECT_EQ(pos % 4, 0u) << "a piece that starts inside a frame";
      at = pos + n;
    }
    return v;
  }
};

// What Stamp makes of data that starts a walk.
tt::bytes stamped(tt::bytes data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>(data[i] + static_cast<char>(i / blk + 1));
  }
  return data;
}

// The combination a mix test hands blkmix: the sum of the two bytes plus
// k + 1 for the k-th piece.
tt::bytes mixed(const tt::bytes& a, const tt::bytes& b) {
  tt::bytes out = a;
  for (std::size_t i = 0; i < a.size(); ++i) {
    out[i] = static_cast<char>(a[i] + b[i] + static_cast<char>(i / blk + 1));
  }
  return out;
}

class WalkLength : public testing::TestWithParam<std::uint32_t> {};

INSTANTIATE_TEST_SUITE_P(
    Edges, WalkLength,
    testing::Values(0u, 1u, 2u, 3u, 4u, 65535u, 65536u, 65537u, 65538u,
                    2u * 65536u, 3u * 65536u + 5u, walk::offsets_from - 1,
                    walk::offsets_from, walk::offsets_from + 65536u + 3u),
    [](const testing::TestParamInfo<std::uint32_t>& i) {
      // Not "L" + to_string(): g++ 12 warns falsely about
      // that (-Wrestrict).
      std::string name = "L";
      name += std::to_string(i.param);
      return name;
    });

TEST_P(WalkLength, BlkeditRewritesRangeInPlace) {
  const std::uint32_t len = GetParam();
  tt::TempDir dir;
  const tt::bytes head = tt::pattern(44, 1);
  const tt::bytes data = tt::pattern(len, 2);
  const tt::bytes rest = tt::pattern(9, 3);
  const std::string p = dir.put("a.wav", head + data + rest);

  std::FILE* fp = openpos(p, "rb+", 44);
  Stamp f;
  blkedit(fp, len, mepo_malloc(walk::block_size), f);
  EXPECT_EQ(std::ftell(fp), 44 + static_cast<long>(len));
  std::fclose(fp);

  const std::vector<std::uint32_t> seen = f.seen();
  if (len < walk::offsets_from) {
    EXPECT_EQ(nonempty(seen), pieces(len));
  } else {
    // Pieces cut where the file is best read; seen() checks they tile.
    EXPECT_EQ(std::accumulate(seen.begin(), seen.end(), 0u), len);
  }
  EXPECT_EQ(tt::readfile(p), head + stamped(data) + rest);
}

TEST_P(WalkLength, BlkcopyAppendsRange) {
  const std::uint32_t len = GetParam();
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(len, 2);
  const std::string src = dir.put("src.wav", tt::pattern(44, 1) + data + "xy");
  const tt::bytes old = tt::pattern(44, 4);
  const std::string dst = dir.put("dst.wav", old);

  std::FILE* fp = openpos(src, "rb", 44);
  dest* d = appendto(dst);
  blkcopy(fp, len, len, stale(walk::block_size), d);
  destclose(d);
  EXPECT_EQ(std::ftell(fp), 44 + static_cast<long>(len));
  std::fclose(fp);

  EXPECT_EQ(tt::readfile(dst), old + data);
}

TEST_P(WalkLength, BlkmixCombinesPiecesInOrder) {
  const std::uint32_t len = GetParam();
  tt::TempDir dir;
  const tt::bytes da = tt::pattern(len, 2);
  const tt::bytes db = tt::pattern(len, 5);
  const std::string a = dir.put("a.wav", tt::pattern(44, 1) + da + "tail");
  const std::string b = dir.put("b.wav", tt::pattern(10, 6) + db);
  const tt::bytes old = tt::pattern(44, 4);
  const std::string dst = dir.put("dst.wav", old);

  std::FILE* fa = openpos(a, "rb", 44);
  std::FILE* fb = openpos(b, "rb", 10);
  unsigned char* bufb = stale(walk::mix_size);
  std::vector<std::uint32_t> seen;
  dest* d = appendto(dst);
  blkmix(fa, fb, len, stale(walk::mix_size), bufb, d,
         [&](unsigned char* pa, const unsigned char* pb, std::uint32_t n) {
           const auto add = static_cast<unsigned char>(seen.size() + 1);
           seen.push_back(n);
           for (std::uint32_t i = 0; i < n; ++i) {
             pa[i] = static_cast<unsigned char>(pa[i] + pb[i] + add);
           }
         });
  destclose(d);
  EXPECT_EQ(std::ftell(fa), 44 + static_cast<long>(len));
  EXPECT_EQ(std::ftell(fb), 10 + static_cast<long>(len));
  std::fclose(fa);
  std::fclose(fb);
  mepo_free(bufb);  // the second buffer stays the caller's

  EXPECT_EQ(nonempty(seen), pieces(len));
  EXPECT_EQ(tt::readfile(dst), old + mixed(da, db));
}

TEST_P(WalkLength, BlkfillAppendsZeros) {
  const std::uint32_t len = GetParam();
  tt::TempDir dir;
  const tt::bytes old = tt::pattern(44, 4);
  const std::string dst = dir.put("dst.wav", old);
  dest* d = appendto(dst);
  blkfill(len, mepo_calloc(1, walk::block_size), d);
  destclose(d);
  EXPECT_EQ(tt::readfile(dst), old + tt::bytes(len, '\0'));
}

// Ranges that run past the end of what the file holds.
struct Short {
  const char* name;
  std::uint32_t len;  // the range length asked for
  std::size_t have;   // bytes the file holds from the range start on
  long start;         // the range start; past the end when have is 0
};
const Short shorts[] = {
    {"tail cut short", blk + 10, blk + 3, 44},
    {"block cut short, then nothing", 3 * blk, blk + 7, 44},
    {"first block cut short", blk + 1, 100, 44},
    {"range starts at the end", 100, 0, 44},
    {"range starts past the end", blk + 5, 0, 1000},
    // Long enough for an in-place walk at offsets.
    {"long range cut short", walk::offsets_from + 4 * blk, 40 * blk + 7, 44},
    {"long range cut at a block", walk::offsets_from + 9, 3 * blk, 44},
};

TEST(Blkedit, ShortReadWritesBackOnlyWhatWasRead) {
  tt::TempDir dir;
  for (const Short& c : shorts) {
    SCOPED_TRACE(c.name);
    const tt::bytes head = tt::pattern(44, 1);
    const tt::bytes data = tt::pattern(c.have, 2);
    const std::string p = dir.put("a.wav", head + data);

    std::FILE* fp = openpos(p, "rb+", c.start);
    Stamp f;
    blkedit(fp, c.len, mepo_malloc(walk::block_size), f);
    std::fclose(fp);

    // The transform sees only bytes that were read, a whole block first
    // while there is one.
    const std::vector<std::uint32_t> seen = f.seen();
    std::uint32_t total = 0;
    for (const std::uint32_t n : seen) {
      total += n;
    }
    EXPECT_EQ(total, c.have);
    if (c.len < walk::offsets_from) {
      EXPECT_EQ(seen.front(), std::min<std::size_t>(c.have, blk));
    }
    EXPECT_EQ(tt::readfile(p), head + stamped(data));
  }
}

TEST(Blkcopy, ShortReadAppendsZerosForWhatWasNotRead) {
  tt::TempDir dir;
  for (const Short& c : shorts) {
    SCOPED_TRACE(c.name);
    const tt::bytes data = tt::pattern(c.have, 2);
    const std::string src = dir.put("src.wav", tt::pattern(44, 1) + data);
    const std::string dst = dir.put("dst.wav", "HDR");

    std::FILE* fp = openpos(src, "rb", c.start);
    dest* d = appendto(dst);
    blkcopy(fp, c.len, c.len, stale(walk::block_size), d);
    destclose(d);
    std::fclose(fp);

    EXPECT_EQ(tt::readfile(dst), "HDR" + data + tt::bytes(c.len - c.have, 0));
  }
}

// A range that runs past the samples a source may give: the source is read
// only for the held bytes, however much more it holds, and zeros follow.
TEST(Blkcopy, ReadsOnlyTheHeldBytes) {
  constexpr std::uint32_t len = 2 * walk::block_size + 5;
  const std::uint32_t helds[] = {
      0,       1,  walk::block_size - 1, walk::block_size, walk::block_size + 1,
      len - 1, len};
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(len + 100, 2);
  const std::string src = dir.put("src.wav", tt::pattern(44, 1) + data);
  for (const std::uint32_t held : helds) {
    SCOPED_TRACE(held);
    const std::string dst = dir.put("dst.wav", "HDR");
    std::FILE* fp = openpos(src, "rb", 44);
    dest* d = appendto(dst);
    blkcopy(fp, len, held, stale(walk::block_size), d);
    destclose(d);
    EXPECT_EQ(std::ftell(fp), 44 + static_cast<long>(held));
    std::fclose(fp);
    EXPECT_EQ(tt::readfile(dst),
              "HDR" + data.substr(0, held) + tt::bytes(len - held, 0));
  }
}

TEST(Blkmix, ShortReadOfEitherSourceMixesZeros) {
  tt::TempDir dir;
  for (const Short& c : shorts) {
    for (const bool firstshort : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (firstshort ? ", first" : ", second"));
      // The short source holds have bytes, the other the whole range.
      const std::size_t ha = firstshort ? c.have : c.len;
      const std::size_t hb = firstshort ? c.len : c.have;
      const tt::bytes da = tt::pattern(ha, 2);
      const tt::bytes db = tt::pattern(hb, 5);
      const std::string a = dir.put("a.wav", tt::pattern(44, 1) + da);
      const std::string b = dir.put("b.wav", tt::pattern(44, 6) + db);
      const std::string dst = dir.put("dst.wav", "");

      std::FILE* fa = openpos(a, "rb", firstshort ? c.start : 44);
      std::FILE* fb = openpos(b, "rb", firstshort ? 44 : c.start);
      // B keeps the bytes of the last block when the tail is read into it.
      unsigned char* bufb = stale(walk::mix_size);
      dest* d = appendto(dst);
      blkmix(fa, fb, c.len, stale(walk::mix_size), bufb, d,
             [&, k = 0](unsigned char* pa, const unsigned char* pb,
                        std::uint32_t n) mutable {
               ++k;
               for (std::uint32_t i = 0; i < n; ++i) {
                 pa[i] = static_cast<unsigned char>(pa[i] + pb[i] + k);
               }
             });
      destclose(d);
      std::fclose(fa);
      std::fclose(fb);
      mepo_free(bufb);

      const tt::bytes za = da + tt::bytes(c.len - ha, 0);
      const tt::bytes zb = db + tt::bytes(c.len - hb, 0);
      EXPECT_EQ(tt::readfile(dst), mixed(za, zb));
    }
  }
}

TEST(Blkedit, LengthWithTopBitSetSplitsUnsigned) {
  // 65535 blocks and a tail of 65535 asked of a file that ends long before:
  // the length is taken unsigned, the walk hands out exactly the bytes the
  // file holds and never changes the file's length.
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(70000, 2);
  const std::string p = dir.put("a.wav", tt::pattern(44, 1) + data);
  std::FILE* fp = openpos(p, "rb+", 44);
  Stamp f;
  blkedit(fp, 0xFFFFFFFFu, mepo_malloc(walk::block_size), f);
  std::fclose(fp);
  const std::vector<std::uint32_t> seen = f.seen();
  EXPECT_EQ(std::accumulate(seen.begin(), seen.end(), 0u), 70000u);
  EXPECT_EQ(tt::readfile(p), tt::pattern(44, 1) + stamped(data));
}

// A long range walked at offsets is cut where the file is best read,
// on its own 128 KiB boundaries, whatever the range start; every piece
// still holds whole frames of the range, also where the range starts 2
// bytes into the file's 4-byte grid, and every byte gets the edit of its
// place.
TEST(Blkedit, LongRangeKeepsWholeFramesWhereverItStarts) {
  tt::TempDir dir;
  const std::uint32_t len = walk::offsets_from + 3 * blk + 6;
  for (const long start : {44L, 46L, 2L * blk - 2, 2L * blk, 2L * blk + 2}) {
    SCOPED_TRACE(start);
    const tt::bytes head = tt::pattern(static_cast<std::size_t>(start), 1);
    const tt::bytes data = tt::pattern(len, 2);
    const std::string p = dir.put("a.wav", head + data + "end");
    std::FILE* fp = openpos(p, "rb+", start);
    Stamp f;
    blkedit(fp, len, mepo_malloc(walk::block_size), f);
    EXPECT_EQ(std::ftell(fp), start + static_cast<long>(len));
    std::fclose(fp);
    const std::vector<std::uint32_t> seen = f.seen();
    EXPECT_EQ(std::accumulate(seen.begin(), seen.end(), 0u), len);
    EXPECT_EQ(tt::readfile(p), head + stamped(data) + "end");
  }
}

TEST(WalkDeathTest, EmptyDestinationStillReadsEveryPiece) {
  tt::TempDir dir;
  const std::uint32_t len = 2 * blk + 3;
  const std::string src = dir.put("src.wav", tt::pattern(44 + len + 5));
  const std::string work = dir.path("work");
  std::filesystem::create_directory(work);
  tt::expectexit(
      [&] {
        if (chdir(work.c_str()) != 0) {
          std::exit(3);
        }
        std::FILE* a = openpos(src, "rb", 44);
        std::FILE* b = openpos(src, "rb", 0);
        dest* none = destopen("");
        blkcopy(a, len, len, mepo_malloc(walk::block_size), none);
        if (std::ftell(a) != 44 + static_cast<long>(len)) {
          std::exit(4);
        }
        unsigned char* bufb = mepo_malloc(walk::mix_size);
        int calls = 0;
        blkmix(a, b, 5, mepo_malloc(walk::mix_size), bufb, none,
               [&](unsigned char*, const unsigned char*, std::uint32_t) {
                 ++calls;
               });
        if (std::ftell(a) != 49 + static_cast<long>(len) ||
            std::ftell(b) != 5 || calls != 1) {
          std::exit(5);
        }
        blkfill(len, mepo_calloc(1, walk::block_size), none);
        destclose(none);
        std::exit(std::filesystem::is_empty(".") ? 0 : 6);
      },
      0, "^$");
}

TEST(WalkDeathTest, ReadAndWriteErrorsAreFatal) {
  tt::TempDir dir;
  const std::string data = dir.put("a.wav", tt::pattern(44 + 3 * blk));
  const std::string folder = dir.root().string();
  const std::string dst = dir.path("dst.wav");
  struct Case {
    const char* name;
    void (*walk)(const std::string&, const std::string&, const std::string&);
    const char* msg;
  };
  // Reading a folder or a stream opened for appending fails with an error,
  // not with the end of the file.
  const Case cases[] = {
      {"blkedit on a stream that cannot read",
       [](const std::string& d, const std::string&, const std::string&) {
         blkedit(std::fopen(d.c_str(), "ab"), 5, mepo_malloc(blk),
                 [](unsigned char*, std::uint32_t, std::uint32_t) {});
       },
       "^read error at blkedit\n$"},
      {"blkedit on a stream that cannot write",
       [](const std::string& d, const std::string&, const std::string&) {
         blkedit(openpos(d, "rb", 44), blk + 5, mepo_malloc(blk),
                 [](unsigned char*, std::uint32_t, std::uint32_t) {});
       },
       "^write error at blkedit\n$"},
      {"blkedit over a long range of a stream that cannot read",
       [](const std::string& d, const std::string&, const std::string&) {
         blkedit(std::fopen(d.c_str(), "ab"), walk::offsets_from,
                 mepo_malloc(blk),
                 [](unsigned char*, std::uint32_t, std::uint32_t) {});
       },
       "^read error at blkedit\n$"},
      {"blkedit over a long range of a stream that cannot write",
       [](const std::string& d, const std::string&, const std::string&) {
         blkedit(openpos(d, "rb", 44), walk::offsets_from, mepo_malloc(blk),
                 [](unsigned char*, std::uint32_t, std::uint32_t) {});
       },
       "^write error at blkedit\n$"},
      {"blkcopy from a folder",
       [](const std::string&, const std::string& f, const std::string& o) {
         blkcopy(std::fopen(f.c_str(), "rb"), 1, 1, mepo_malloc(blk),
                 destopen(o.c_str()));
       },
       "^read error at blkcopy\n$"},
      {"blkmix with a folder first",
       [](const std::string& d, const std::string& f, const std::string& o) {
         blkmix(std::fopen(f.c_str(), "rb"), openpos(d, "rb", 44), blk,
                mepo_malloc(walk::mix_size), mepo_malloc(walk::mix_size),
                destopen(o.c_str()),
                [](unsigned char*, const unsigned char*, std::uint32_t) {});
       },
       "^read error at blkmix\n$"},
      {"blkmix with a folder second, in the tail",
       [](const std::string& d, const std::string& f, const std::string& o) {
         blkmix(openpos(d, "rb", 44), std::fopen(f.c_str(), "rb"), 7,
                mepo_malloc(walk::mix_size), mepo_malloc(walk::mix_size),
                destopen(o.c_str()),
                [](unsigned char*, const unsigned char*, std::uint32_t) {});
       },
       "^read error at blkmix\n$"},
      {"blkcopy into a missing folder",
       [](const std::string& d, const std::string& f, const std::string&) {
         blkcopy(openpos(d, "rb", 44), 10, 10, mepo_malloc(blk),
                 destopen((f + "/no/such.wav").c_str()));
       },
       "^open error at binsave\n$"},
      {"blkfill of whole blocks on a full disk",
       [](const std::string&, const std::string&, const std::string&) {
         blkfill(blk, mepo_calloc(1, blk), destopen("/dev/full"));
       },
       "^disk full at binsave\n$"},
      {"blkfill of a short tail on a full disk",
       [](const std::string&, const std::string&, const std::string&) {
         blkfill(5, mepo_calloc(1, blk), destopen("/dev/full"));
       },
       "^disk full at binsave\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::expectexit([&] { c.walk(data, folder, dst); }, 255, c.msg);
  }
  // The failed walks left no destination, nor a temporary file.
  EXPECT_FALSE(tt::exists(dst));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()),
                          std::filesystem::directory_iterator()),
            1);
}

// A write that fails partway through a long in-place walk (here the file
// size limit, as on a full disk) ends it there: the blocks before are
// rewritten, the bytes after the limit keep their values.
TEST(WalkDeathTest, WriteErrorStopsLongEditWhereItFailed) {
  tt::TempDir dir;
  const std::uint32_t len = walk::offsets_from + 2 * blk;
  const tt::bytes head = tt::pattern(44, 1);
  const tt::bytes data = tt::pattern(len, 2);
  const std::string p = dir.put("a.wav", head + data);
  const std::size_t limit = 44 + 10 * blk + 100;
  tt::expectexit(
      [&] {
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        // As the editors do around every walk: this also makes the limit
        // a write error rather than SIGXFSZ.
        holdsignals();
        blkedit(openpos(p, "rb+", 44), len, mepo_malloc(blk), Stamp{});
      },
      255, "^write error at blkedit\n$");
  const tt::bytes want = head + stamped(data);
  EXPECT_TRUE(tt::readfile(p) ==
              want.substr(0, limit) + data.substr(limit - 44))
      << "not rewritten up to the limit alone";
}

}  // namespace
