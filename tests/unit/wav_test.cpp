/*
 * Tests wavread, which parses a WAV header from a stream into a wavinfo and leaves the stream
 * where the samples start, and within, which clamps a byte range to the data size. Each header
 * test writes its bytes to a temporary file through readhead. readhead opens the file, calls
 * wavread with a scratch buffer, and records whether it succeeded, what it filled in and where
 * ftell then stands. The files are built with the tt helpers (layouts, fmt bodies, chunks,
 * canonical headers), and with() patches single fields to make near-miss variants that must be
 * refused or accepted.
 */
#include "wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support.h"

namespace {

// The outcome of one readhead call; ok stays false unless wavread accepts the header.
struct Read {
  bool ok = false;
  wavinfo w;
  long at = -1;  // where the stream stands afterwards
};

// Reads the header of a file holding content.
Read readhead(const tt::bytes& content) {
  tt::TempDir dir;
  const std::string p = dir.put("h.wav", content);
  std::FILE* fp = std::fopen(p.c_str(), "rb");
  // Caller-owned scratch space that wavread reads into; its prior content must not matter, as
  // ShortReadDoesNotTrustStaleBuffer checks.
  unsigned char buf[64];
  Read r;
  r.ok = wavread(fp, buf, &r.w);
  r.at = std::ftell(fp);
  std::fclose(fp);
  return r;
}

// Returns a copy of b with part.size() bytes from at on replaced by part, so with(canonical, 4,
// "\xFF\xFF\xFF\xFF") sets only the RIFF size field.
tt::bytes with(tt::bytes b, std::size_t at, const tt::bytes& part) {
  b.replace(at, part.size(), part);
  return b;
}

// Every layout gives the same description: the format of its fmt chunk,
// the samples where its data chunk says, and the stream left there.
TEST(Wavread, FindsTheSamplesInEveryLayout) {
  const tt::bytes data = tt::pattern(1001, 3);
  tt::Fmt f;
  f.channels = 1;
  f.rate = 48000;
  f.byterate = 96000;
  f.align = 2;
  for (const char* name : tt::layouts) {
    // Below zero, the layout announces the real 1001 bytes; 5000 announces more than the file
    // holds, and datasize must still report 5000 unclamped.
    for (const std::int64_t announced :
         {std::int64_t{-1}, std::int64_t{5000}}) {
      SCOPED_TRACE(std::string(name) + " announcing " +
                   std::to_string(announced));
      const tt::Wav wav = tt::layout(name, data, f, announced);
      const Read r = readhead(wav.file());
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.w.datastart, static_cast<std::int64_t>(wav.head.size()));
      // The data chunk's 4-byte size field sits just before the samples, which is where a later
      // size rewrite goes.
      EXPECT_EQ(r.w.sizeat, r.w.datastart - 4);
      EXPECT_EQ(r.w.datasize, announced < 0 ? data.size() : 5000u);
      EXPECT_EQ(r.at, r.w.datastart);
      EXPECT_EQ(r.w.encoding, 1);
      EXPECT_EQ(r.w.channels, 1);
      EXPECT_EQ(r.w.rate, 48000u);
      EXPECT_EQ(r.w.byterate, 96000u);
      EXPECT_EQ(r.w.align, 2);
      EXPECT_EQ(r.w.bits, 16);
    }
  }
}

TEST(Wavread, TellsTheEncoding) {
  struct Case {
    const char* name;
    tt::Fmt f;
    std::uint16_t tag;
    std::uint16_t encoding;
  };
  tt::Fmt ext;
  // Tag 0xFFFE with a 40-byte body carries a subformat GUID, from which the encoding is taken.
  ext.tag = 0xFFFE;
  ext.size = 40;
  tt::Fmt extfloat = ext;
  extfloat.subtag = 3;
  tt::Fmt shortext = ext;  // extensible tag, but no room for the GUID
  // An 18-byte body has no room for the GUID, so the encoding falls back to the raw tag.
  shortext.size = 18;
  tt::Fmt flt;
  flt.tag = 3;
  const Case cases[] = {
      {"PCM", {}, 1, 1},
      {"float", flt, 3, 3},
      {"extensible PCM", ext, 0xFFFE, 1},
      {"extensible float", extfloat, 0xFFFE, 3},
      {"extensible without its GUID", shortext, 0xFFFE, 0xFFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tt::bytes file = "RIFF" + tt::le32(100) + "WAVE" +
                           tt::chunk("fmt ", tt::fmtbody(c.f)) +
                           tt::chunk("data", tt::pattern(8));
    const Read r = readhead(file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.w.tag, c.tag);
    EXPECT_EQ(r.w.encoding, c.encoding);
  }
  // A GUID that is not one of the standard ones names no known encoding.
  tt::bytes odd = tt::fmtbody(ext);
  // Index 39 is the last byte of the 40-byte body, inside the GUID.
  odd[39] = 'x';
  const Read r = readhead("RIFF" + tt::le32(100) + "WAVE" +
                          tt::chunk("fmt ", odd) + tt::chunk("data", ""));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.w.encoding, 0xFFFE);
}

TEST(Wavread, CanonicalLayoutIsReadAsItStands) {
  tt::Header mono;
  mono.channels = 1;
  mono.bits = 8;
  mono.rate = 22050;
  // A 44-byte canonical header whose data size is 176400; the cases show that fields other than
  // the ones checked do not stop the fixed-offset read.
  const tt::bytes canonical = tt::header(176400);
  const std::pair<const char*, tt::bytes> cases[] = {
      {"canonical", canonical},
      {"other format fields", tt::header(mono)},
      {"byte 15 is not looked at", with(canonical, 15, "X")},
      {"RIFF size is not looked at", with(canonical, 4, "\xFF\xFF\xFF\xFF")},
      {"fmt size is not looked at", with(canonical, 16, "\x40")},
      {"header alone, data size far beyond it", tt::header(0xFFFFFFFFu)},
      {"samples follow", canonical + tt::pattern(100)},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const Read r = readhead(content);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.w.datastart, 44);
    EXPECT_EQ(r.at, 44);
  }
}

TEST(Wavread, RefusesWhatItCannotRead) {
  const tt::bytes fmt = tt::chunk("fmt ", tt::fmtbody({}));
  const tt::bytes data = tt::chunk("data", tt::pattern(8));
  const auto riff = [](const tt::bytes& chunks) {
    return "RIFF" + tt::le32(static_cast<std::uint32_t>(chunks.size() + 4)) +
           "WAVE" + chunks;
  };
  tt::bytes shortfmt = tt::chunk("fmt ", tt::fmtbody({}).substr(0, 14));
  const tt::bytes canonical = tt::header(16);
  const tt::bytes tiny = tt::chunk("JUNK", "");
  // max_chunks - 1 empty JUNK chunks of 8 bytes each; with fmt and data that is one chunk more
  // than wav::max_chunks, and dropping 8 bytes reaches the limit exactly.
  tt::bytes many;
  // With the fmt and the data chunk, one chunk past the limit.
  for (int i = 0; i < wav::max_chunks - 1; ++i) {
    many += tiny;
  }
  const std::pair<const char*, tt::bytes> cases[] = {
      {"empty", ""},
      {"text", "hello, this is not a sound file at all, really.\n"},
      {"11 bytes", canonical.substr(0, 11)},
      {"43 bytes of a canonical header", canonical.substr(0, 43)},
      {"RIFX", with(canonical, 0, "RIFX")},
      {"RF64", with(riff(fmt + data), 0, "RF64")},
      {"BW64", with(riff(fmt + data), 0, "BW64")},
      {"not WAVE", with(canonical, 8, "AVI ")},
      {"no fmt", riff(data)},
      {"fmt after data", riff(data + fmt)},
      {"fmt of 14 bytes", riff(shortfmt + data)},
      {"no data", riff(fmt)},
      {"no data, a chunk cut short",
       riff(fmt + tt::chunk("LIST", "abcd")).substr(0, 50)},
      {"chunk before data runs past the end",
       riff(fmt + "LIST" + tt::le32(1000) + "abcd" + data)},
      {"chunk size near 2^32",
       riff(fmt + "LIST" + tt::le32(0xFFFFFFF0u) + data)},
      {"odd chunk without its pad byte",
       riff(fmt + "odd " + tt::le32(3) + "abc" + data)},
      {"the chunk limit reached before the data", riff(fmt + many + data)},
  };
  for (const auto& [name, content] : cases) {
    EXPECT_FALSE(readhead(content).ok) << name;
  }
  // At the limit it is still read.
  EXPECT_TRUE(readhead(riff(fmt + many.substr(8) + data)).ok);
}

TEST(Within, ClampsARangeToTheData) {
  struct Case {
    std::uint64_t from;
    std::uint32_t len;
    std::uint32_t datasize;
    std::uint32_t want;
  };
  // The result is len cut to what remains after from, or 0 once from reaches datasize; {4, 10, 5}
  // gives 5 - 4 = 1, and a from of 2^32 gives 0 instead of wrapping.
  const Case cases[] = {
      {0, 10, 5, 5},
      {0, 3, 5, 3},
      {4, 10, 5, 1},
      {5, 10, 5, 0},
      {6, 10, 5, 0},
      {0, 0, 5, 0},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu},
      {0x100000000u, 1, 0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(within(c.from, c.len, c.datasize), c.want)
        << c.from << " + " << c.len << " of " << c.datasize;
  }
}

TEST(Wavread, ShortReadDoesNotTrustStaleBuffer) {
  // The buffer already holds a good header; a short file must still fail.
  tt::TempDir dir;
  // The file holds 40 of the 44 header bytes while buf already holds all 44, so success would mean
  // wavread used bytes it never read.
  const std::string p = dir.put("short.wav", tt::header(4).substr(0, 40));
  unsigned char buf[44];
  const tt::bytes good = tt::header(4);
  std::copy(good.begin(), good.end(), buf);
  std::FILE* fp = std::fopen(p.c_str(), "rb");
  wavinfo w;
  EXPECT_FALSE(wavread(fp, buf, &w));
  std::fclose(fp);
}

}  // namespace
