#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t S = 2352;  // one sector: 1/75 s

// A file the run must leave: its name, and the stretch of the joined
// image it holds.
struct Piece {
  std::string name;
  std::size_t from;
  std::size_t len;
};

// Runs tsplit in dir with args and expects exactly the pieces as new
// files (each a canonical header and its slice of stream) beside what was
// there before, and nothing printed.
void expectsplit(const tt::TempDir& dir, const std::vector<std::string>& args,
                 const tt::bytes& stream, const std::vector<Piece>& want) {
  const auto before = tt::snapshot(dir);
  std::vector<std::string> argv = {TSPLIT};
  argv.insert(argv.end(), args.begin(), args.end());
  tt::How how;
  how.dir = dir.root().string();
  const tt::Run r = tt::run(argv, how);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  auto expected = before;
  for (const Piece& p : want) {
    expected[dir.path(p.name)] = tt::wavdata(stream.substr(p.from, p.len));
  }
  const auto after = tt::snapshot(dir);
  EXPECT_EQ(after.size(), expected.size());
  for (const auto& [name, content] : expected) {
    const auto it = after.find(name);
    ASSERT_NE(it, after.end()) << name << " is missing";
    EXPECT_TRUE(it->second == content) << name << " differs";
  }
}

// A sheet over one file img.wav with the given lines after its FILE line.
std::string onefile(const std::string& tracks,
                    const std::string& file = "FILE \"img.wav\" WAVE\n") {
  return "PERFORMER \"Band\"\nTITLE \"Disc\"\n" + file + tracks;
}

const std::string three =
    "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
    "TRACK 02 AUDIO\nINDEX 01 00:00:03\n"
    "TRACK 03 AUDIO\nINDEX 01 00:00:07\n";
// Track 2 has a gap of 2 sectors, track 3 one of 1 sector.
const std::string gaps =
    "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
    "TRACK 02 AUDIO\nINDEX 00 00:00:03\nINDEX 01 00:00:05\n"
    "TRACK 03 AUDIO\nINDEX 00 00:00:07\nINDEX 01 00:00:08\n";

// Each sheet against the pieces it must give, in every mode it has a
// difference for; the pieces always tile the image.
TEST(Tsplit, SplitsTheImageAtItsIndexes) {
  const tt::bytes data = tt::pattern(10 * S + 100 * 4, 5);  // a partial end
  const std::size_t E = data.size();
  struct Case {
    const char* name;
    std::string sheet;
    std::vector<std::string> options;
    std::vector<Piece> want;
  };
  const Case cases[] = {
      {"three tracks",
       onefile(three),
       {},
       {{"01.wav", 0, 3 * S},
        {"02.wav", 3 * S, 4 * S},
        {"03.wav", 7 * S, E - 7 * S}}},
      {"hidden track after INDEX 00",
       onefile("TRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:04\n"
               "TRACK 02 AUDIO\nINDEX 01 00:00:06\n"),
       {},
       {{"00.wav", 0, 4 * S},
        {"01.wav", 4 * S, 2 * S},
        {"02.wav", 6 * S, E - 6 * S}}},
      {"hidden track without INDEX 00",
       onefile("TRACK 01 AUDIO\nINDEX 01 00:00:04\n"
               "TRACK 02 AUDIO\nINDEX 01 00:00:06\n"),
       {},
       {{"00.wav", 0, 4 * S},
        {"01.wav", 4 * S, 2 * S},
        {"02.wav", 6 * S, E - 6 * S}}},
      {"hidden track prepended",
       onefile("TRACK 01 AUDIO\nINDEX 01 00:00:04\n"
               "TRACK 02 AUDIO\nINDEX 01 00:00:06\n"),
       {"-g", "prepend"},
       {{"01.wav", 0, 6 * S}, {"02.wav", 6 * S, E - 6 * S}}},
      {"gaps appended",
       onefile(gaps),
       {"-g", "append"},
       {{"01.wav", 0, 5 * S},
        {"02.wav", 5 * S, 3 * S},
        {"03.wav", 8 * S, E - 8 * S}}},
      {"gaps prepended",
       onefile(gaps),
       {"-gprepend"},
       {{"01.wav", 0, 3 * S},
        {"02.wav", 3 * S, 4 * S},
        {"03.wav", 7 * S, E - 7 * S}}},
      {"gaps split",
       onefile(gaps),
       {"-g", "split"},
       {{"01.wav", 0, 3 * S},
        {"02.gap.wav", 3 * S, 2 * S},
        {"02.wav", 5 * S, 2 * S},
        {"03.gap.wav", 7 * S, S},
        {"03.wav", 8 * S, E - 8 * S}}},
      {"names from the template, values made safe",
       onefile("TRACK 01 AUDIO\nTITLE \"A/B\"\nINDEX 01 00:00:00\n"
               "TRACK 02 AUDIO\nTITLE \"C\"\nPERFORMER \"Guest\"\n"
               "INDEX 00 00:00:01\nINDEX 01 00:00:02\n"),
       {"-g", "split", "-t", "%a/%n %p - %t 100%%.wav"},
       {{"Disc/01 Band - A-B 100%.wav", 0, S},
        {"Disc/02 Guest - C 100%.gap.wav", S, S},
        {"Disc/02 Guest - C 100%.wav", 2 * S, E - 2 * S}}},
      {"a template without an extension",
       onefile(gaps),
       {"-g", "split", "-t", "t%n"},
       {{"t01", 0, 3 * S},
        {"t02.gap", 3 * S, 2 * S},
        {"t02", 5 * S, 2 * S},
        {"t03.gap", 7 * S, S},
        {"t03", 8 * S, E - 8 * S}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    dir.put("img.wav", tt::layout("list", data).file());
    dir.put("s.cue", c.sheet);
    fs::create_directory(dir.path("Disc"));
    std::vector<std::string> args = c.options;
    args.push_back("s.cue");
    expectsplit(dir, args, data, c.want);
  }
}

// One file per track as EAC writes it, the gap of each track at the end
// of the file before: the files join into one stream, whatever their
// lengths, and every mode cuts it where the indexes say.
TEST(Tsplit, JoinsTheFilesOfAMultiFileSheet) {
  // The first file is not a whole number of sectors.
  const tt::bytes a = tt::pattern(5 * S + 40, 1);
  const tt::bytes b = tt::pattern(4 * S, 2);
  const tt::bytes ab = a + b;
  const std::string sheet =
      "FILE \"Range 1.wav\" WAVE\n"
      "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nINDEX 00 00:00:03\n"
      "FILE \"Range 2.wav\" WAVE\n"
      "INDEX 01 00:00:00\n"
      "TRACK 03 AUDIO\nINDEX 00 00:00:02\nINDEX 01 00:00:03\n";
  const std::size_t A = a.size();
  const std::pair<const char*, std::vector<Piece>> cases[] = {
      {"append",
       {{"01.wav", 0, A}, {"02.wav", A, 3 * S}, {"03.wav", A + 3 * S, S}}},
      {"prepend",
       {{"01.wav", 0, 3 * S},
        {"02.wav", 3 * S, A - 3 * S + 2 * S},
        {"03.wav", A + 2 * S, 2 * S}}},
      {"split",
       {{"01.wav", 0, 3 * S},
        {"02.gap.wav", 3 * S, A - 3 * S},
        {"02.wav", A, 2 * S},
        {"03.gap.wav", A + 2 * S, S},
        {"03.wav", A + 3 * S, S}}},
  };
  for (const auto& [mode, want] : cases) {
    SCOPED_TRACE(mode);
    tt::TempDir dir;
    dir.put("Range 1.wav", tt::wavdata(a));
    dir.put("Range 2.wav", tt::layout("extensible", b).file());
    dir.put("s.cue", sheet);
    expectsplit(dir, {"-g", mode, "s.cue"}, ab, want);
  }
}

// Raw images: BINARY holds little-endian samples as a WAVE file does,
// MOTOROLA big-endian ones, which come out swapped. A sheet in another
// folder finds its files beside it.
TEST(Tsplit, ReadsRawImages) {
  const tt::bytes data = tt::pattern(8 * S, 3);
  tt::bytes big = data;
  for (std::size_t i = 0; i < big.size(); i += 2) {
    std::swap(big[i], big[i + 1]);
  }
  const std::pair<const char*, tt::bytes> cases[] = {{"BINARY", data},
                                                     {"MOTOROLA", big}};
  for (const auto& [type, content] : cases) {
    SCOPED_TRACE(type);
    tt::TempDir dir;
    fs::create_directory(dir.path("cd"));
    dir.put("cd/img.bin", content);
    dir.put("cd/s.cue", "FILE \"img.bin\" " + std::string(type) + "\n" + three);
    expectsplit(
        dir, {"cd/s.cue"}, data,
        {{"01.wav", 0, 3 * S}, {"02.wav", 3 * S, 4 * S}, {"03.wav", 7 * S, S}});
  }
}

// Images named on the command line stand for the FILE lines (a sheet for
// a FLAC file, split from its decoded WAVE file), and either the sheet or
// an image may come on standard input.
TEST(Tsplit, TakesImagesAndStandardInput) {
  const tt::bytes data = tt::pattern(8 * S, 4);
  const std::string sheet = onefile(three, "FILE \"Album.flac\" WAVE\n");
  const std::vector<Piece> want = {
      {"01.wav", 0, 3 * S}, {"02.wav", 3 * S, 4 * S}, {"03.wav", 7 * S, S}};
  {
    tt::TempDir dir;
    dir.put("Album.wav", tt::wavdata(data));
    dir.put("s.cue", sheet);
    expectsplit(dir, {"s.cue", "Album.wav"}, data, want);
  }
  const std::string prog = tt::shellcommand(TSPLIT);
  const std::pair<const char*, std::string> piped[] = {
      {"sheet", "cat s.cue | " + prog + " - Album.wav"},
      {"image", "cat Album.wav | " + prog + " s.cue -"},
      {"sheet naming its file", "cat t.cue | " + prog + " -"},
  };
  for (const auto& [what, line] : piped) {
    SCOPED_TRACE(what);
    tt::TempDir dir;
    // A pipe's header may announce a placeholder length.
    tt::bytes wav = tt::wavdata(data);
    wav.replace(40, 4, tt::le32(0xFFFFFFFF));
    dir.put("Album.wav", wav);
    dir.put("s.cue", sheet);
    dir.put("t.cue", onefile(three, "FILE Album.wav WAVE\n"));
    tt::How how;
    how.dir = dir.root().string();
    const tt::Run r = tt::run({"/bin/sh", "-c", line}, how);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    for (const Piece& p : want) {
      EXPECT_TRUE(tt::readfile(dir.path(p.name)) ==
                  tt::wavdata(data.substr(p.from, p.len)))
          << p.name;
    }
  }
}

// -l shows the files it would write, with each start and length as
// m:ss:ff (and the sample frames past the last whole sector), and writes
// none.
TEST(Tsplit, ListsWithoutWriting) {
  tt::TempDir dir;
  dir.put("img.wav", tt::wavdata(tt::pattern(75 * 62 * S + 8, 1)));
  dir.put("s.cue", onefile("TRACK 01 AUDIO\nINDEX 01 00:00:30\n"
                           "TRACK 02 AUDIO\nINDEX 00 00:59:74\n"
                           "INDEX 01 01:00:00\n"));
  const auto before = tt::snapshot(dir);
  tt::How how;
  how.dir = dir.root().string();
  const tt::Run r =
      tt::run({TSPLIT, "-l", "-g", "split", "-t", "%n %t.wav", "s.cue"}, how);
  EXPECT_EQ(r.out,
            "00  0:00:00  0:00:30  00 .wav\n"
            "01  0:00:30  0:59:44  01 .wav\n"
            "02  0:59:74  0:00:01  02 .gap.wav\n"
            "02  1:00:00  0:02:00+2  02 .wav\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tt::snapshot(dir), before);
}

// A fault is refused before anything is written: in the sheet with its
// line, in a file with its name, on the command line with what is wrong.
TEST(Tsplit, RefusesAndWritesNothing) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(8 * S, 4);
  dir.put("img.wav", tt::wavdata(data));
  dir.put("short.wav", tt::wavdata(tt::pattern(5 * S, 4)));
  dir.put("mono.wav",
          tt::layout("canonical", data, {1, 1, 44100, 88200, 2, 16}).file());
  dir.put("odd.bin", tt::pattern(4 * S + 2, 1));
  dir.put("01.wav", "an old file");
  fs::create_directory(dir.path("f"));
  const auto sheet = [&](const std::string& name, const std::string& text) {
    return dir.put(name, text);
  };
  const std::string ok = sheet("ok.cue", onefile(three));
  const std::string banner =
      "Tamsplit v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
  const std::string usage =
      banner +
      "Usage: tsplit [-g append|prepend|split] [-t TEMPLATE] [-d DIR] [-c "
      "CHARSET] [-l] SHEET [IMAGE...]";
  const std::string bad =
      sheet("bad.cue", onefile("TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                               "TRACK 02 AUDIO\nINDEX 01 00:61:00\n"));
  const std::string data1 =
      sheet("data.cue", onefile("TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "TRACK 02 MODE1/2352\nINDEX 01 00:01:00\n"));
  const std::string past =
      sheet("past.cue", onefile(three, "FILE short.wav WAVE\n"));
  const std::string aiff =
      sheet("aiff.cue", onefile(three, "FILE \"x.aiff\" AIFF\n"));
  const std::string twice = sheet(
      "twice.cue", onefile("TRACK 01 AUDIO\nTITLE \"x\"\nINDEX 01 00:00:00\n"
                           "TRACK 02 AUDIO\nTITLE \"x\"\nINDEX 01 00:00:01\n"));
  const std::string cased =
      sheet("cased.cue",
            onefile("TRACK 01 AUDIO\nTITLE \"Intro\"\nINDEX 01 00:00:00\n"
                    "TRACK 02 AUDIO\nTITLE \"INTRO\"\nINDEX 01 00:00:01\n"));
  const std::string dots = sheet(
      "dots.cue", onefile("TRACK 01 AUDIO\nTITLE \"..\"\nINDEX 01 00:00:00\n"));
  const std::string latin =
      sheet("latin.cue",
            onefile("TRACK 01 AUDIO\nTITLE \"Caf\xE9\"\nINDEX 01 00:00:00\n"));
  const std::string odd =
      sheet("odd.cue", onefile(three, "FILE odd.bin BINARY\n"));
  const std::string mono =
      sheet("mono.cue", onefile(three, "FILE mono.wav WAVE\n"));
  const std::string missing =
      sheet("missing.cue", onefile(three, "FILE gone.wav WAVE\n"));
  const std::vector<tt::Refusal> cases = {
      {"no sheet", {}, usage},
      {"an unknown option", {"-x", ok}, usage},
      {"an option without its value", {"-g"}, usage},
      {"an unknown gap mode",
       {"-g", "between", ok},
       "the gap mode is append, prepend or split"},
      {"an unknown character set",
       {"-c", "NO-SUCH", ok},
       "unknown character set NO-SUCH"},
      {"an unknown template field",
       {"-t", "%x.wav", ok},
       "the template knows %n %t %p %a and %% only"},
      {"a template outside the folder",
       {"-t", "/tmp/%n.wav", ok},
       "the template must name a file inside the output folder"},
      {"a template through ..",
       {"-t", "../%n.wav", ok},
       "the name \"../01.wav\" of track 01 is not a file inside the output "
       "folder"},
      {"a title that is ..",
       {"-t", "%t", dots},
       "the name \"..\" of track 01 is not a file inside the output folder"},
      {"two pieces of one name",
       {"-t", "%t.wav", twice},
       "track 01 and track 02 would both be written to x.wav"},
      {"two names apart only in case",
       {"-t", "%t.wav", cased},
       "track 01 and track 02 would be written to Intro.wav and INTRO.wav, "
       "one name where case is not told apart"},
      {"a folder that is missing",
       {"-t", "no/%n.wav", ok},
       "folder no does not exist"},
      {"an output folder that is missing",
       {"-d", dir.path("none"), ok},
       "folder " + dir.path("none") + " does not exist"},
      {"a name that is a folder",
       {"-t", "f", "-d", dir.path(""), twice},
       "track 01 and track 02 would both be written to f"},
      {"a position out of range",
       {bad},
       bad + ":7: position's seconds must be 00 to 59"},
      {"a data track",
       {data1},
       data1 + ":6: track 02 is a data track (MODE1/2352); only audio is read"},
      {"a position past the end of its file",
       {past},
       past + ":9: INDEX 01 lies past the end of short.wav (0:00:05)"},
      {"a file type that is not read",
       {aiff},
       aiff + ":3: AIFF files are not read; give the decoded WAVE file as an "
              "image"},
      {"a sheet that is not UTF-8",
       {latin},
       latin + ":5: not UTF-8; name the sheet's character set with -c"},
      {"images not one for each file",
       {ok, "img.wav", "img.wav"},
       ok + " names 1 file but 2 images were given"},
      {"a raw image of a part of a frame",
       {odd},
       dir.path("odd.bin") + ": the samples end in a part of a frame"},
      {"an image that is not CD audio",
       {mono},
       dir.path("mono.wav") + ": the file holds 1-channel 44100 Hz 16-bit PCM; "
                              "tsplit needs 16-bit "
                              "2-channel PCM at 44100 Hz (CD audio)"},
      {"a missing file", {missing}, dir.path("gone.wav") + ": Open error"},
      {"a missing sheet",
       {dir.path("none.cue")},
       dir.path("none.cue") + ": Open error"},
      {"standard input twice",
       {"-", "-"},
       "standard input (-) can be read only once"},
  };
  tt::expectrefused(TSPLIT, cases, dir);
}

// All or nothing: a name that is a folder is refused before any file is
// written, and a destination that fails on the way (a link into a missing
// folder) takes every finished file of the run with it; the old file of a
// name stays as it was.
TEST(Tsplit, WritesEveryFileOrNone) {
  const tt::bytes data = tt::pattern(8 * S, 4);
  const std::pair<const char*, std::string> cases[] = {
      {"a folder", "folder"},
      {"a link into a missing folder", "link"},
  };
  for (const auto& [what, kind] : cases) {
    SCOPED_TRACE(what);
    tt::TempDir dir;
    dir.put("img.wav", tt::wavdata(data));
    dir.put("s.cue", onefile(three));
    dir.put("01.wav", "an old file");
    if (kind == "folder") {
      fs::create_directory(dir.path("03.wav"));
    } else {
      fs::create_symlink("missing/x.wav", dir.path("03.wav"));
    }
    const auto before = tt::snapshot(dir);
    tt::How how;
    how.dir = dir.root().string();
    const tt::Run r = tt::run({TSPLIT, "s.cue"}, how);
    EXPECT_EQ(r.out, kind == "folder" ? "03.wav is a folder"
                                      : "open error at binsave\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(tt::snapshot(dir), before);
  }
}

// The pieces of an append split, joined again, are the image's samples.
TEST(Tsplit, JoinedPiecesGiveBackTheImage) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(10 * S + 12, 6);
  dir.put("img.wav", tt::wavdata(data));
  dir.put("s.cue", onefile("TRACK 01 AUDIO\nINDEX 00 00:00:00\n"
                           "INDEX 01 00:00:02\n" +
                           gaps.substr(gaps.find("TRACK 02"))));
  tt::How how;
  how.dir = dir.root().string();
  ASSERT_EQ(tt::run({TSPLIT, "s.cue"}, how).status, 0);
  const tt::Run j = tt::run({TJOIN, dir.path("00.wav"), dir.path("01.wav"),
                             dir.path("02.wav"), dir.path("03.wav")});
  ASSERT_EQ(j.status, 0) << j.out;
  EXPECT_TRUE(tt::readfile(dir.path("00.wav")) == tt::wavdata(data));
}

// A sheet's texts reach the names in UTF-8: as they are when the sheet is
// UTF-8, with or without a byte-order mark, converted from the character
// set -c names otherwise.
TEST(Charset, NamesComeOutInUtf8) {
  struct Case {
    const char* name;
    std::string title;  // as the sheet holds it
    std::vector<std::string> options;
    std::string want;  // the file's name
  };
  const std::string cafe = "Caf\xC3\xA9";
  const Case cases[] = {
      {"UTF-8", cafe, {}, cafe + ".wav"},
      {"UTF-8 with a byte-order mark", cafe, {}, cafe + ".wav"},
      {"CP1252", "Caf\xE9 \x80", {"-c", "CP1252"}, cafe + " \xE2\x82\xAC.wav"},
      {"Shift-JIS",
       "\x89\xB9\x8A\x79",
       {"-c", "SHIFT_JIS"},
       "\xE9\x9F\xB3\xE6\xA5\xBD.wav"},
  };
  const tt::bytes data = tt::pattern(2 * S, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    dir.put("img.wav", tt::wavdata(data));
    const std::string bom =
        std::string(c.name).find("mark") != std::string::npos ? "\xEF\xBB\xBF"
                                                              : "";
    dir.put("s.cue", bom + onefile("TRACK 01 AUDIO\nTITLE \"" + c.title +
                                   "\"\nINDEX 01 00:00:00\n"));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-t", "%t.wav", "s.cue"});
    expectsplit(dir, args, data, {{c.want, 0, data.size()}});
  }
}

}  // namespace
