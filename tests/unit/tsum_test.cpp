// The pieces of tsum: CRC-32, SHA-1, the disc identities, the AccurateRip
// answer file and the one-pass sums of a track.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crc32.h"
#include "disc.h"
#include "sha1.h"
#include "tsum/transform.h"

namespace {

const unsigned char* bytesof(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::vector<unsigned char> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) {
    b = static_cast<unsigned char>(rng());
  }
  return v;
}

// The check value of the CRC catalogues, through the library and through
// our loop; the two agree on every length up to a few of the loop's
// sixteen-byte steps and every alignment.
TEST(Crc32, CheckValueAndBothPathsAgree) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32(0, bytesof(check), check.size()), 0xCBF43926u);
  EXPECT_EQ(crc32table(0, bytesof(check), check.size()), 0xCBF43926u);
  EXPECT_EQ(crc32table(0, nullptr, 0), 0u);
  const auto buf = noise(200, 1);
  for (std::size_t off = 0; off < 16; ++off) {
    for (std::size_t n = 0; n + off <= 200; n += 1 + n / 8) {
      ASSERT_EQ(crc32(7, buf.data() + off, n),
                crc32table(7, buf.data() + off, n))
          << off << " " << n;
    }
  }
}

// Joining two CRCs gives the CRC of the joined bytes at every split, the
// empty ends included, and on lengths whose shift takes many bits.
TEST(Crc32, CatIsTheCrcOfTheJoinedBytes) {
  const auto buf = noise(70000, 2);
  const std::uint32_t whole = crc32table(0, buf.data(), buf.size());
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{4096},
        std::size_t{65535}, std::size_t{69999}, std::size_t{70000}}) {
    const std::size_t rest = buf.size() - at;
    const std::uint32_t a = crc32table(0, buf.data(), at);
    const std::uint32_t b = crc32table(0, buf.data() + at, rest);
    EXPECT_EQ(crc32cat(a, b, crc32after(rest)), whole) << at;
  }
  // A run of zero bytes: its CRC by the loop against its CRC by shifting.
  const std::vector<unsigned char> zeros(300000, 0);
  const std::uint32_t head = crc32table(0, buf.data(), 10);
  EXPECT_EQ(crc32cat(head, crc32table(0, zeros.data(), zeros.size()),
                     crc32after(zeros.size())),
            crc32table(head, zeros.data(), zeros.size()));
}

std::string hex(const std::array<unsigned char, 20>& d) {
  std::string s;
  char b[3];
  for (const unsigned char c : d) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

// FIPS 180's examples, then messages of 'a' whose padding fills one block
// to the last byte or spills into a second (55, 56, 63, 64, 119, 120
// bytes; digests from Python's hashlib.sha1).
TEST(Sha1, StandardVectorsAndPaddingEdges) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& [msg, want] : cases) {
    EXPECT_EQ(hex(sha1(bytesof(msg), msg.size())), want) << msg.size();
  }
}

// A table of contents from the audio tracks' lengths in sectors.
toc layout(std::uint32_t pregap, const std::vector<std::uint32_t>& lengths,
           std::uint32_t data = 0) {
  toc t;
  t.tracks = static_cast<int>(lengths.size());
  std::uint32_t at = pregap;
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    t.start[k] = at;
    at += lengths[k];
  }
  t.end = at;
  t.data = data;
  return t;
}

struct ids {
  std::string ar;
  std::string cddb;
  std::string mb;
};

ids idsof(const toc& t) {
  char c[12];
  std::snprintf(c, sizeof c, "%08x", cddbid(t));
  return ids{arname(accuraterip(t)), c, musicbrainz(t)};
}

// Public examples: an Enhanced CD of ten audio tracks (the lengths that
// MusicBrainz lists for it, its data track 52066 sectors long) whose IDs
// EAC and dBpoweramp print with the data track and MusicBrainz without;
// and the four-track table of contents 4+96+2D2B+6256+B327+D84A whose IDs
// a Rust library's documentation gives. Then one worked by hand: a pregap
// of 33 sectors, tracks of 1000 and 2000 sectors, so starts 33 and 1033,
// lead-out 3033: id1 = 33 + 1033 + 3033 = 0x1003, id2 = 33 x 1 + 1033 x 2
// + 3033 x 3 = 0x2bbe; CDDB: seconds (with the lead-in) 183/75 = 2 and
// 1183/75 = 15, digit sums 2 + 6 = 8, length 3183/75 - 2 = 40 = 0x28, two
// tracks; its MusicBrainz ID from Python's hashlib and base64 over the
// text "0102" "00000C6F" "000000B7" "00000483" and 97 x "00000000".
TEST(DiscId, PublicExamplesAndOneByHand) {
  const std::vector<std::uint32_t> liquid = {12617, 27720, 22738, 30185, 24705,
                                             33750, 32475, 30920, 32195, 22880};
  const std::pair<toc, ids> cases[] = {
      {layout(0, liquid, 52066),
       {"010-00164419-00b9f6e2-9e11600b", "9e11600b",
        "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-"}},
      {layout(0, liquid),
       {"010-00154c2f-00af4fd4-890e120a", "890e120a",
        "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-"}},
      {layout(0, {0x2D2B - 0x96, 0x6256 - 0x2D2B, 0xB327 - 0x6256,
                  0xD84A - 0xB327}),
       {"004-0002189a-00087f33-1f02e004", "1f02e004",
        "nljDXdC8B_pDwbdY1vZJvdrAZI4-"}},
      {layout(33, {1000, 2000}),
       {"002-00001003-00002bbe-08002802", "08002802",
        "hZX_CIEtHWR7ih6aMeZvs66QXuk-"}},
  };
  for (const auto& [t, want] : cases) {
    const ids got = idsof(t);
    EXPECT_EQ(got.ar, want.ar);
    EXPECT_EQ(got.cddb, want.cddb);
    EXPECT_EQ(got.mb, want.mb);
  }
  EXPECT_EQ(arurl(accuraterip(layout(0, liquid, 52066))),
            "http://www.accuraterip.com/accuraterip/9/1/4/"
            "dBAR-010-00164419-00b9f6e2-9e11600b.bin");
}

// An answer file's bytes: for each entry the disc's head, then per track
// its confidence and sum (and a sum of one frame's worth, never read).
std::string entry(const arid& id, const std::vector<std::uint32_t>& conf,
                  const std::vector<std::uint32_t>& sum) {
  const auto le = [](std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
      s += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return s;
  };
  std::string e(1, static_cast<char>(conf.size()));
  e += le(id.id1) + le(id.id2) + le(id.cddb);
  for (std::size_t k = 0; k < conf.size(); ++k) {
    e += static_cast<char>(conf[k]) + le(sum[k]) + le(0xDEADBEEF);
  }
  return e;
}

// Confidences add up over the entries; a sum with confidence 0 is absent;
// any entry for another disc, or cut short, refuses the whole file.
TEST(AnswerFile, MatchesAddUpAndOtherFilesAreRefused) {
  const arid id{2, 0x1003, 0x2bbe, 0x08002802};
  const std::uint32_t v1[] = {0x11111111, 0x22222222};
  const std::uint32_t v2[] = {0xAAAAAAAA, 0xBBBBBBBB};
  const std::string good = entry(id, {3, 0}, {0x11111111, 0x22222222}) +
                           entry(id, {4, 9}, {0x11111111, 0xBBBBBBBB}) +
                           entry(id, {7, 1}, {0xAAAAAAAA, 0x12345678});
  armatch m[2];
  ASSERT_EQ(archeck(bytesof(good), good.size(), id, v1, v2, m), arread::ok);
  EXPECT_EQ(m[0].v1, 7u);
  EXPECT_EQ(m[0].v2, 7u);
  EXPECT_EQ(m[1].v1, 0u);
  EXPECT_EQ(m[1].v2, 9u);

  arid other = id;
  other.id2 += 1;
  arid fewer = id;
  fewer.tracks = 1;
  const std::pair<std::string, arread> bad[] = {
      {"", arread::empty},
      {good.substr(0, 12), arread::truncated},
      {good.substr(0, good.size() - 1), arread::truncated},
      {good + good.substr(0, 13), arread::truncated},
      {entry(other, {1, 1}, {0, 0}), arread::otherdisc},
      {good + entry(other, {1, 1}, {0, 0}), arread::otherdisc},
      {entry(fewer, {1}, {0x11111111}) + good, arread::otherdisc},
  };
  for (const auto& [bytes, want] : bad) {
    EXPECT_EQ(archeck(bytesof(bytes), bytes.size(), id, v1, v2, m), want)
        << bytes.size();
  }
}

// The sums of n frames fed in pieces of the given byte lengths, in turn.
sums::result fed(const std::vector<unsigned char>& buf, std::uint32_t n,
                 bool first, bool last, const std::vector<std::size_t>& cuts) {
  sums::track t(n, first, last);
  std::size_t at = 0;
  for (std::size_t k = 0; at < std::size_t{n} * 4; ++k) {
    std::size_t len = cuts[k % cuts.size()];
    len = len < n * std::size_t{4} - at ? len : n * std::size_t{4} - at;
    t.feed(buf.data() + at, len);
    at += len;
  }
  return t.end();
}

void expectsame(const sums::result& a, const sums::result& b) {
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_EQ(a.crcnz, b.crcnz);
  EXPECT_EQ(a.v1, b.v1);
  EXPECT_EQ(a.v2, b.v2);
  EXPECT_EQ(a.peak, b.peak);
}

// The pieces against the definitions at every edge the pieces have: track
// lengths next to 2940 and 2 x 2940 frames (where the counted frames of a
// first, last or only track begin or end), pieces that split a window's
// edge or the inner 32 KiB steps, samples of 0 here and there and
// everywhere, the extreme sample values.
TEST(TrackSums, PiecesGiveTheDefinitionsAtTheEdges) {
  const std::uint32_t lengths[] = {1,    2,    2939, 2940, 2941, 5879,
                                   5880, 5881, 8192, 8193, 20000};
  const std::vector<std::vector<std::size_t>> cuts = {
      {std::size_t{1} << 20}, {4}, {11756, 4, 8}, {32768, 32772, 4}};
  for (const std::uint32_t n : lengths) {
    auto buf = noise(std::size_t{n} * 4, n);
    // Zeros: a lone one, a run across a step's edge, and the extremes.
    for (std::size_t k = 0; k < buf.size(); k += 1999) {
      buf[k & ~std::size_t{1}] = 0;
      buf[(k & ~std::size_t{1}) + 1] = 0;
    }
    if (buf.size() > 40000) {
      std::memset(buf.data() + 32760, 0, 20);
      buf[100] = 0x00;
      buf[101] = 0x80;  // -32768
    }
    for (const auto& c : cuts) {
      for (int ends = 0; ends < 4; ++ends) {
        SCOPED_TRACE(std::to_string(n) + " frames, ends " +
                     std::to_string(ends) + ", first cut " +
                     std::to_string(c[0]));
        const bool first = (ends & 1) != 0;
        const bool last = (ends & 2) != 0;
        expectsame(fed(buf, n, first, last, c),
                   sums::plain(buf.data(), n, first, last));
      }
    }
  }
  // Silence: no sample counts for the second CRC, whose CRC is of nothing.
  const std::vector<unsigned char> quiet(40000, 0);
  const sums::result q = fed(quiet, 10000, true, true, {32768});
  EXPECT_EQ(q.crcnz, 0u);
  EXPECT_EQ(q.peak, 0u);
  expectsame(q, sums::plain(quiet.data(), 10000, true, true));
  // Full scale both ways: the largest products and sums that wrap many
  // times, and the peak of -32768.
  for (const std::uint32_t f : {0xFFFFFFFFu, 0x80008000u, 0x7FFF7FFFu}) {
    std::vector<unsigned char> full(4 * 30000);
    for (std::size_t k = 0; k < full.size(); k += 4) {
      store32(full.data() + k, f);
    }
    expectsame(fed(full, 30000, false, false, {32768, 12}),
               sums::plain(full.data(), 30000, false, false));
  }
}

// Every kernel of this processor against the definition where frame
// numbers are near 2^32, so that the high halves of the products are
// large, and the 64-bit sums wrap.
TEST(TrackSums, KernelsKeepTheHighHalves) {
  auto buf = noise(4 * 1000, 9);
  for (std::size_t k = 0; k < 40; ++k) {
    store32(buf.data() + 4 * k, 0xFFFFFFFF);
  }
  using kernel = bool (*)(const unsigned char*, std::uint32_t, std::uint32_t,
                          sums::arpair*, std::uint32_t*);
  std::vector<kernel> kernels = {sums::scanbase};
#if defined(__x86_64__)
  if (cpu::avx2()) {
    kernels.push_back(sums::scanavx2);
  }
#endif
  for (const std::uint32_t i0 : {1u, 0x7FFFFFFFu, 0xFFFFFFFFu - 1000u}) {
    std::uint32_t v1 = 0;
    std::uint32_t v2 = 0;
    for (std::uint32_t k = 0; k < 1000; ++k) {
      const std::uint64_t prod =
          std::uint64_t{i0 + k} * load32(buf.data() + 4 * k);
      v1 += static_cast<std::uint32_t>(prod);
      v2 += static_cast<std::uint32_t>(prod) +
            static_cast<std::uint32_t>(prod >> 32);
    }
    for (const kernel f : kernels) {
      for (const std::uint32_t split : {0u, 1u, 7u, 999u}) {
        sums::arpair s;
        std::uint32_t peak = 0;
        std::ignore = f(buf.data(), split, i0, &s, &peak);
        std::ignore =
            f(buf.data() + 4 * split, 1000 - split, i0 + split, &s, &peak);
        EXPECT_EQ(static_cast<std::uint32_t>(s.lo), v1) << i0;
        EXPECT_EQ(
            static_cast<std::uint32_t>(s.lo) + static_cast<std::uint32_t>(s.hi),
            v2)
            << i0;
      }
    }
  }
}

// The gathering of non-zero samples, eight at a time: every set of zeros
// among eight samples, with samples that are zero in one byte only
// (0x0100, 0x0001) and -32768, which must all be kept; and lengths that
// end between the eight-sample steps.
TEST(TrackSums, GatherKeepsExactlyTheNonZeroSamples) {
  const std::uint16_t kept[] = {0x0100, 0x0001, 0x8000, 0xFFFF};
  std::vector<unsigned char> buf;
  for (unsigned m = 0; m < 256; ++m) {
    for (unsigned k = 0; k < 8; ++k) {
      const std::uint16_t v = (m >> k & 1) != 0 ? kept[(m + k) % 4] : 0;
      buf.push_back(static_cast<unsigned char>(v & 0xFF));
      buf.push_back(static_cast<unsigned char>(v >> 8));
    }
  }
  using kernel =
      std::size_t (*)(const unsigned char*, std::size_t, unsigned char*);
  std::vector<kernel> kernels = {sums::nonzerobase};
#if defined(__x86_64__)
  if (cpu::avx2()) {
    kernels.push_back(sums::nonzeroavx2);
  }
#endif
  for (const kernel f : kernels) {
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{2}, std::size_t{14}, std::size_t{18}}) {
      std::vector<unsigned char> out(buf.size() + 16);
      const std::size_t n = buf.size() - cut;
      std::vector<unsigned char> w;
      for (std::size_t k = 0; k < n; k += 2) {
        if ((buf[k] | buf[k + 1]) != 0) {
          w.push_back(buf[k]);
          w.push_back(buf[k + 1]);
        }
      }
      const std::size_t m = f(buf.data(), n, out.data());
      out.resize(m);
      EXPECT_EQ(out, w) << cut;
    }
  }
}

}  // namespace
