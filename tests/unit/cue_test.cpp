#include "cue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "charset.h"
#include "support.h"

namespace {

constexpr std::uint64_t sector = 2352;
constexpr std::uint64_t second = 75 * sector;

// The refusal of a sheet, or "" when it is read.
std::string refusal(const std::string& text, const char* charset = nullptr) {
  cuesheet s;
  std::string why;
  return cueparse(text, "d.cue", charset, &s, &why) ? "" : why;
}

cuesheet parsed(const std::string& text, const char* charset = nullptr) {
  cuesheet s;
  std::string why;
  EXPECT_TRUE(cueparse(text, "d.cue", charset, &s, &why)) << why;
  return s;
}

const std::string head = "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n";

// Each fault names the line it is on (the ideas after the bad sheets that
// FLAC's tests keep: missing, malformed and out-of-order tracks and
// indexes, a sheet without tracks) and says what is wrong.
TEST(Cueparse, RefusesAFaultNamingItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d.cue:1: no TRACK in the sheet"},
      {"REM only\nTITLE \"x\"\n", "d.cue:2: no TRACK in the sheet"},
      {"TRACK 01 AUDIO\n", "d.cue:1: TRACK before any FILE"},
      {"FILE \"a.wav\" WAVE\nINDEX 01 00:00:00\n",
       "d.cue:2: INDEX before any TRACK"},
      {"FILE \"a.wav\" WAVE\nTRACK\n",
       "d.cue:2: TRACK needs a number and a type"},
      {"FILE \"a.wav\" WAVE\nTRACK 01\n",
       "d.cue:2: TRACK needs a number and a type"},
      {"FILE \"a.wav\" WAVE\nTRACK 1x AUDIO\n",
       "d.cue:2: track number must be 01 to 99"},
      {"FILE \"a.wav\" WAVE\nTRACK 00 AUDIO\n",
       "d.cue:2: track number must be 01 to 99"},
      {"FILE \"a.wav\" WAVE\nTRACK 100 AUDIO\n",
       "d.cue:2: track number must be 01 to 99"},
      {head + "INDEX 01 00:00:00\nTRACK 03 AUDIO\n",
       "d.cue:4: TRACK 03 after TRACK 01: tracks go up by one"},
      {head + "INDEX 01 00:00:00\nTRACK 02 MODE1/2352\n",
       "d.cue:4: track 02 is a data track (MODE1/2352); only audio is read"},
      {head + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       "d.cue:2: track 01 has no INDEX 01"},
      {head + "INDEX 00 00:00:00\n", "d.cue:2: track 01 has no INDEX 01"},
      {head + "INDEX 02 00:00:00\n",
       "d.cue:3: a track's first index must be 00 or 01"},
      {head + "INDEX 00 00:00:00\nINDEX 02 00:01:00\n",
       "d.cue:4: INDEX 02 after INDEX 00: indexes go up by one"},
      {head + "INDEX 100 00:00:00\n", "d.cue:3: index number must be 00 to 99"},
      {head + "INDEX 01\n",
       "d.cue:3: INDEX needs a number and a position mm:ss:ff"},
      {head + "INDEX 01 00:00\n", "d.cue:3: position must be mm:ss:ff"},
      {head + "INDEX 01 0a:00:00\n", "d.cue:3: position must be mm:ss:ff"},
      {head + "INDEX 01 -1:00:00\n", "d.cue:3: position must be mm:ss:ff"},
      {head + "INDEX 01 00:60:00\n",
       "d.cue:3: position's seconds must be 00 to 59"},
      {head + "INDEX 01 00:00:75\n",
       "d.cue:3: position's sectors must be 00 to 74"},
      {head + "INDEX 01 1234567:00:00\n",
       "d.cue:3: position's minutes are too many"},
      {head + "INDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:01:74\n",
       "d.cue:5: position 00:01:74 goes back before the one on line 3"},
      {head + "INDEX 00 00:02:00\nINDEX 01 00:01:00\n",
       "d.cue:4: position 00:01:00 goes back before the one on line 3"},
      {"FILE \"a.wav\n", "d.cue:1: a quote is not closed"},
      {"FILE \"a.wav\"\n", "d.cue:1: FILE needs a type after its name"},
      {"FILE WAVE\n", "d.cue:1: FILE needs a file name and a type"},
      {"FILE \"a.wav\" WAVE extra\n",
       "d.cue:1: FILE takes a name and one type"},
      {"TITLE \"a\" b\n", "d.cue:1: text after the closing quote"},
      {"FILE \"a\" b\" WAVE x\n", "d.cue:1: FILE takes a name and one type"},
      {"\"TITLE x\n", "d.cue:1: a quote is not closed"},
      {"TITEL \"x\"\n", "d.cue:1: unknown command TITEL"},
      {std::string("TITLE \"a\0b\"\n", 12), "d.cue:1: a NUL byte"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(refusal(text), want) << text;
  }
}

// What the sheet says of the disc and its tracks, read whatever the case
// of the keywords, the line ends and the quoting; the commands that do not
// change the split are read and ignored.
TEST(Cueparse, ReadsTracksTextsAndIgnoredCommands) {
  const cuesheet s = parsed(
      "REM GENRE Rock\r\n"
      "CATALOG 0123456789012\r\n"
      "PERFORMER \"The Band\"\r\n"
      "TITLE Live at Home\r\n"
      "CDTEXTFILE \"x.cdt\"\r\n"
      "FILE My Disc.bin BINARY\r\n"
      "  track 01 audio\r\n"
      "    FLAGS DCP\r\n"
      "    ISRC ABCDE1234567\r\n"
      "    TITLE \"One\"\r\n"
      "    SONGWRITER \"Someone\"\r\n"
      "    PREGAP 00:02:00\r\n"
      "    index 01 00:00:00\r\n"
      "    POSTGAP 00:01:00\r\n"
      "\r\n"
      "  TRACK 02 AUDIO\r\n"
      "    TITLE \"Two 12\" mix\"\r\n"
      "    PERFORMER \"Guest\"\r\n"
      "    INDEX 00 00:59:70\r\n"
      "    INDEX 01 01:00:00\r\n"
      "    INDEX 02 01:30:00\r\n");
  EXPECT_EQ(s.title, "Live at Home");
  EXPECT_EQ(s.performer, "The Band");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "My Disc.bin");
  EXPECT_EQ(s.files[0].type, cuetype::binary);
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0].title, "One");
  EXPECT_EQ(s.tracks[0].performer, "The Band");
  EXPECT_EQ(s.tracks[1].performer, "Guest");
  EXPECT_EQ(s.tracks[1].line, 16);
  ASSERT_EQ(s.tracks[1].indexes.size(), 3u);
  EXPECT_EQ(s.tracks[1].indexes[0].offset, 59 * second + 70 * sector);
  EXPECT_EQ(s.tracks[1].indexes[2].line, 21);
  // An unquoted text runs to the end of the line, quotes and all.
  EXPECT_EQ(refusal(head + "TITLE Two 12\" mix\nINDEX 01 00:00:00\n"), "");
  EXPECT_EQ(parsed("FILE \"a\" WAVE\nTRACK 01 AUDIO\nTITLE 12\" mix\n"
                   "INDEX 01 00:00:00\n")
                .tracks[0]
                .title,
            "12\" mix");
}

// The EAC way of one file per track: track 2's gap (INDEX 00) lies at the
// end of the first file, its INDEX 01 at the start of the second, whose
// first position is the first file's length on.
TEST(Cueplace, PositionsCountAcrossFiles) {
  cuesheet s = parsed(
      "FILE \"1.wav\" WAVE\n"
      "TRACK 01 AUDIO\n"
      "INDEX 00 00:00:00\n"
      "INDEX 01 00:00:33\n"
      "TRACK 02 AUDIO\n"
      "INDEX 00 00:03:10\n"
      "FILE \"2.wav\" WAVE\n"
      "INDEX 01 00:00:00\n"
      "TRACK 03 AUDIO\n"
      "INDEX 01 00:02:00\n"
      "FILE \"3.bin\" MOTOROLA\n"
      "TRACK 04 AUDIO\n"
      "INDEX 01 00:00:01\n");
  // The first file is not whole sectors: 4 s and 100 frames.
  const std::uint64_t lens[] = {4 * second + 400, 3 * second, 2 * sector};
  std::string why;
  ASSERT_TRUE(cueplace(&s, lens, &why)) << why;
  EXPECT_EQ(s.end, lens[0] + lens[1] + lens[2]);
  EXPECT_EQ(s.files[1].start, lens[0]);
  EXPECT_EQ(s.files[2].type, cuetype::motorola);
  const std::uint64_t want[][2] = {
      {0, 33 * sector},
      {3 * second + 10 * sector, lens[0]},
      {lens[0] + 2 * second, lens[0] + 2 * second},
      {lens[0] + lens[1] + sector, lens[0] + lens[1] + sector},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.tracks[i].gap, want[i][0]) << i;
    EXPECT_EQ(s.tracks[i].start, want[i][1]) << i;
  }
  // A position at the end of its file is still in it; one past it is not.
  cuesheet t = parsed(head +
                      "INDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                      "INDEX 01 00:04:00\n");
  const std::uint64_t exact[] = {4 * second};
  EXPECT_TRUE(cueplace(&t, exact, &why)) << why;
  const std::uint64_t shorter[] = {4 * second - 4};
  EXPECT_FALSE(cueplace(&t, shorter, &why));
  EXPECT_EQ(why, "d.cue:5: INDEX 01 lies past the end of a.wav (0:03:74+587)");
}

TEST(Cuetime, CountsSectorsAndTheFramesPastThem) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0:00:00"},
      {sector - 4, "0:00:00+587"},
      {74 * sector, "0:00:74"},
      {second, "0:01:00"},
      {60 * second + 4, "1:00:00+1"},
      {100 * 60 * second, "100:00:00"},
  };
  for (const auto& [p, want] : cases) {
    EXPECT_EQ(cuetime(p), want);
  }
}

// A sheet is UTF-8 when it says so with a byte-order mark, or when it is
// valid UTF-8; any other is refused at its first line that is not, never
// guessed at. ISO-8859-1 needs no converter module in any C library.
TEST(Cueparse, TakesUtf8AndRefusesAnyOtherUnlessNamed) {
  const std::string body = "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"";
  const std::string end = "\"\nINDEX 01 00:00:00\n";
  const std::string cafe = "Caf\xC3\xA9";
  EXPECT_EQ(parsed(body + cafe + end).tracks[0].title, cafe);
  EXPECT_EQ(parsed("\xEF\xBB\xBF" + body + cafe + end).tracks[0].title, cafe);
  EXPECT_EQ(parsed("\xEF\xBB\xBF"
                   "FILE a.wav WAVE\nTRACK 01 AUDIO\n"
                   "INDEX 01 00:00:00\n")
                .files[0]
                .name,
            "a.wav");
  const std::string latin = body + "Caf\xE9" + end;
  EXPECT_EQ(refusal(latin),
            "d.cue:3: not UTF-8; name the sheet's character set with -c");
  EXPECT_EQ(refusal("\xEF\xBB\xBF" + latin),
            "d.cue:3: not UTF-8, though the sheet is marked so");
  EXPECT_EQ(parsed(latin, "ISO-8859-1").tracks[0].title, cafe);
  // A valid UTF-8 sheet stays UTF-8 whatever is named.
  EXPECT_EQ(parsed(body + cafe + end, "ISO-8859-1").tracks[0].title, cafe);
}

TEST(Isutf8, AcceptsWellFormedTextOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x8E\xB5", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // a stray continuation byte
      {"\xE9t\xE9", false},         // Latin-1
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(isutf8(text), want) << testing::PrintToString(text);
  }
}

// The character sets a user names, converted by the system's own tables.
// Apart, because a cross-built C library may lack those tables.
TEST(Charset, NamedSheetsComeOutInUtf8) {
  const std::string body = "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"";
  const std::string end = "\"\nINDEX 01 00:00:00\n";
  struct Case {
    const char* charset;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      // Windows-1252's euro sign and curly quotes, which ISO-8859-1 lacks.
      {"CP1252", "\x80 \x93x\x94 Caf\xE9",
       "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D Caf\xC3\xA9"},
      // "Music" in Russian.
      {"CP1251", "\xCC\xF3\xE7\xFB\xEA\xE0",
       "\xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0"},
      // "Ongaku" (music) in Japanese, and a second byte that is a
      // backslash in ASCII.
      {"CP932", "\x89\xB9\x8A\x79 \x95\x5C",
       "\xE9\x9F\xB3\xE6\xA5\xBD \xE8\xA1\xA8"},
      {"SHIFT_JIS", "\x89\xB9\x8A\x79", "\xE9\x9F\xB3\xE6\xA5\xBD"},
      // "Yinyue" (music) in Chinese.
      {"GBK", "\xD2\xF4\xC0\xD6", "\xE9\x9F\xB3\xE4\xB9\x90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_TRUE(charsetknown(c.charset));
    EXPECT_EQ(parsed(body + c.in + end, c.charset).tracks[0].title, c.want);
    // Without the name, refused at the line.
    EXPECT_EQ(refusal(body + c.in + end),
              "d.cue:3: not UTF-8; name the sheet's character set with -c");
  }
  // A byte the named set does not define is refused, never replaced.
  EXPECT_EQ(refusal(body + "\x81\xFF" + end, "CP932"), "d.cue:3: not CP932");
  EXPECT_FALSE(charsetknown("NO-SUCH-SET"));
}

// The joined stream: the files' samples in order, each as little-endian
// samples, a MOTOROLA file's bytes swapped, a WAVE file's from its data
// chunk whatever its layout.
TEST(Cueread, JoinsTheFilesInOrder) {
  tt::TempDir dir;
  const tt::bytes a = tt::pattern(2352 + 8, 1);
  const tt::bytes b = tt::pattern(16, 2);
  const tt::bytes c = tt::pattern(12, 3);
  dir.put("a.wav", tt::layout("list", a).file());
  dir.put("b.raw", b);
  tt::bytes swapped = c;
  for (std::size_t i = 0; i < swapped.size(); i += 2) {
    std::swap(swapped[i], swapped[i + 1]);
  }
  dir.put("c.raw", swapped);
  const std::string sheet =
      dir.put("s.cue",
              "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
              "FILE b.raw BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
              "FILE c.raw MOTOROLA\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
  cuesheet s;
  cueload(sheet.c_str(), nullptr, &s);
  cueopen(&s, nullptr, 0, "test");
  const tt::bytes all = a + b + c;
  EXPECT_EQ(s.end, all.size());
  EXPECT_EQ(s.tracks[2].start, a.size() + b.size());
  // Pieces that cross the files' ends.
  tt::bytes got;
  for (const std::uint32_t n : {4u, 2360u, 12u, 12u}) {
    std::string buf(n, '\0');
    cueread(&s, reinterpret_cast<unsigned char*>(buf.data()), n);
    got += buf;
  }
  cueclose(&s);
  EXPECT_EQ(got, all);
}

}  // namespace
