/*
 * Runs tslice as a child process on WAV files in a temporary folder and checks what it leaves
 * behind. A successful run writes a canonical 44-byte header followed by the sample bytes between
 * the two min:sec times, prints nothing and leaves the source unchanged. Times are counted at sec
 * bytes a second. The tests cover exchanged times, ranges past the data, sources read through a
 * pipe, an empty destination name, a full disk and refusals.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string banner =
    "Tamslice v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
const std::string usage =
    banner +
    "Usage: tslice startmin:startsec endmin:endsec source.wav destination.wav";
// One second of 2-channel 16-bit samples at 44100 Hz: 44100 × 2 × 2 bytes.
constexpr std::size_t sec = 176400;

// The expected silence for any part of a range that lies past the data chunk.
tt::bytes zeros(std::size_t n) { return tt::bytes(n, '\0'); }

TEST(Tslice, CopiesTheRangeBetweenTwoTimes) {
  tt::TempDir dir;
  // Three seconds and a bit, so that a range can reach past the end.
  const tt::bytes data = tt::pattern(3 * sec + 1000);
  const tt::bytes source = tt::wavdata(data, "LIST");
  const std::string src = dir.put("src.wav", source);
  const std::string dst = dir.path("out.wav");
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    tt::bytes want;  // the sample data after the header
  };
  // Only the total of min × 60 + sec counts, so 1:-59 gives 60 - 59 = 1 second. The largest start,
  // 35791394:7, is 35791394 × 60 + 7 = 2147483647 seconds. Its end of 35791394:6 is one second
  // earlier, so the times are exchanged.
  const Case cases[] = {
      // 176400 bytes: two whole blocks and a tail of 45328.
      {"first second", "0:0", "0:1", data.substr(0, sec)},
      {"second second", "0:1", "0:2", data.substr(sec, sec)},
      {"times exchanged", "0:2", "0:1", data.substr(sec, sec)},
      {"equal times", "0:1", "0:1", ""},
      {"only the total counts", "1:-59", "0:2", data.substr(sec, sec)},
      // Past the data chunk is silence, even where the file holds a chunk.
      {"range past the end", "0:2", "0:4",
       data.substr(2 * sec) + zeros(sec - 1000)},
      {"start past the end", "0:5", "0:6", zeros(sec)},
      // 24348 s x 176400 wraps to 43904 in 32 bits, inside the source.
      {"start past 4 GiB", "405:48", "405:49", zeros(sec)},
      {"start past anything seekable", "35000000:0", "35000000:1", zeros(sec)},
      {"largest start", "35791394:7", "35791394:6", zeros(sec)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An existing destination is replaced whole.
    tt::writefile(dst, tt::pattern(sec * 2, 9));
    const tt::Run r = tt::run({TSLICE, c.start, c.end, src, dst});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes got = tt::readfile(dst);
    // The 44 is the canonical header, whatever header the source had.
    EXPECT_EQ(got.size(), 44 + c.want.size());
    EXPECT_TRUE(got == tt::wavdata(c.want)) << "destination differs";
    EXPECT_TRUE(tt::readfile(src) == source) << "source changed";
  }
}

TEST(Tslice, CanonicalHeaderWhateverTheSource) {
  tt::TempDir dir;
  // An 18-byte fmt chunk, a fact chunk and a RIFF size that is wrong.
  tt::Wav wav = tt::layout("fact", tt::pattern(sec + 10));
  // Bytes 4 to 7 hold the RIFF size, so the output must not copy this value of 1.
  wav.head.replace(4, 4, tt::le32(1));
  const std::string src = dir.put("src.wav", wav.file());
  const std::string dst = dir.path("out.wav");
  const tt::Run r = tt::run({TSLICE, "0:0", "0:1", src, dst});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // The output is compared with a fresh canonical header, not with the source's 18-byte fmt chunk
  // or its fact chunk.
  EXPECT_TRUE(tt::readfile(dst) == tt::wavdata(wav.data.substr(0, sec)));
}

// A source that cannot seek is read forward to the start instead.
TEST(Tslice, ReadsAPipeFromTheStart) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(2 * sec + 100);
  const std::string src = dir.put("src.wav", tt::wavdata(data));
  const std::string dst = dir.path("out.wav");
  struct Case {
    const char* start;
    const char* end;
    tt::bytes want;
  };
  // With 2 × sec + 100 bytes of data, 0:2 to 0:3 leaves 100 real bytes followed by sec - 100
  // zeros. 0:4 to 0:3 is exchanged to 0:3 to 0:4, which lies wholly past the data, so it is all
  // zeros.
  const Case cases[] = {
      {"0:1", "0:2", data.substr(sec, sec)},
      {"0:2", "0:3", data.substr(2 * sec) + zeros(sec - 100)},
      {"0:4", "0:3", zeros(sec)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // Inside sh -c, "$1" to "$4" are the source, start, end and destination, because "sh" fills
    // $0. The cat makes /dev/stdin a pipe, which tslice cannot seek.
    const tt::Run r = tt::run({"/bin/sh", "-c",
                               "cat \"$1\" | " + tt::shellcommand(TSLICE) +
                                   " \"$2\" \"$3\" /dev/stdin \"$4\"",
                               "sh", src, c.start, c.end, dst});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(tt::readfile(dst) == tt::wavdata(c.want)) << "destination";
  }
}

TEST(Tslice, EmptyDestinationWritesNothing) {
  tt::TempDir dir;
  dir.put("src.wav", tt::wavdata(tt::pattern(1000)));
  const auto before = tt::snapshot(dir);
  // 405:47 is the longest range whose length fits 32 bits; the whole walk
  // still runs.
  for (const char* end : {"0:1", "405:47"}) {
    SCOPED_TRACE(end);
    // 405:47 is 24347 s, and 24347 × 176400 = 4294810800, which is under 2^32 = 4294967296. One
    // more second (405:48) is refused as too long.
    const tt::Run r = tt::run({TSLICE, "0:0", end, dir.path("src.wav"), ""});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::snapshot(dir), before);
  }
}

TEST(Tslice, DiskFull) {
  tt::TempDir dir;
  const std::string src = dir.put("src.wav", tt::wavdata(tt::pattern(1000)));
  const auto before = tt::snapshot(dir);
  // /dev/full fails even the 0:0 case with its empty range, because the header still has to be
  // written.
  for (const char* end : {"0:0", "0:1"}) {
    SCOPED_TRACE(end);
    const tt::Run r = tt::run({TSLICE, "0:0", end, src, "/dev/full"});
    EXPECT_EQ(r.out, "disk full at binsave\n");
    EXPECT_EQ(r.status, 255);
    // A failed run must create no stray file in the folder.
    EXPECT_EQ(tt::snapshot(dir), before);
  }
}

// Files it cannot use and destinations it cannot create, the same for
// every program: tests/e2e/refusals_test.cpp.
TEST(Tslice, RefusalsChangeNothing) {
  tt::TempDir dir;
  const std::string src = dir.put("src.wav", tt::wavdata(tt::pattern(1000)));
  const std::string text = dir.put("notes.txt", tt::notwave);
  fs::create_directory(dir.path("sub"));
  const std::string hardlink = dir.path("hard.wav");
  // The hard link, the symbolic link and the sub/.. spelling each name the same file as src. The
  // check must therefore go by the file itself, not by its path.
  fs::create_hard_link(src, hardlink);
  const std::string symlink = dir.path("sym.wav");
  fs::create_symlink(src, symlink);
  const std::string other = dir.path("sub/../src.wav");
  const std::string old = dir.put("old.wav", tt::wavdata(tt::pattern(50, 3)));
  const std::string fresh = dir.path("new.wav");

  const std::string dst = "@";  // stands for old.wav, then for new.wav
  // An argument "x" is reported before the negative start -1:0, so both times are parsed before
  // either sign is tested. 35791395 × 60 = 2147483700 exceeds 2^31 - 1, which puts that start out
  // of range. Likewise -35791395 × 60 - 9 is below -2^31. When both times are negative, the start
  // is reported first. The empty-destination case still fails on a source that is not WAVE.
  const std::vector<tt::Refusal> cases = {
      {"no argument", {}, usage},
      {"three arguments", {"0:0", "0:1", src}, usage},
      {"start not min:sec",
       {"x", "0:1", src, dst},
       "start time \"x\" is not min:sec"},
      {"start with text after it",
       {"1:30abc", "0:1", src, dst},
       "start time \"1:30abc\" has text after its seconds"},
      {"end not min:sec",
       {"0:0", "0:", src, dst},
       "end time \"0:\" is not min:sec"},
      {"parsed before the sign is tested",
       {"-1:0", "x", src, dst},
       "end time \"x\" is not min:sec"},
      {"start out of range",
       {"35791395:0", "0:0", src, dst},
       "start time is out of range"},
      {"end out of range",
       {"0:0", "-35791395:-9", src, dst},
       "end time is out of range"},
      {"both negative", {"-1:0", "-1:0", src, dst}, "start sec is under zero"},
      {"end negative", {"0:59", "1:-61", src, dst}, "end sec is under zero"},
      {"4 GiB",
       {"0:0", "405:48", src, dst},
       "time range is too long: 4 GiB of samples or more"},
      {"4 GiB exchanged",
       {"405:48", "0:0", src, dst},
       "time range is too long: 4 GiB of samples or more"},
      {"longest",
       {"0:0", "35791394:7", src, dst},
       "time range is too long: 4 GiB of samples or more"},
      {"source checked for an empty destination",
       {"0:0", "0:1", text, ""},
       "file header error"},
      {"destination is the source",
       {"0:0", "0:1", src, src},
       "destination is the source file"},
      {"equal times, destination is the source",
       {"0:1", "0:1", src, src},
       "destination is the source file"},
      {"another spelling",
       {"0:0", "0:1", src, other},
       "destination is the source file"},
      {"hard link",
       {"0:0", "0:1", src, hardlink},
       "destination is the source file"},
      {"symbolic link",
       {"0:0", "0:1", symlink, src},
       "destination is the source file"},
  };
  // The refusals must leave old.wav unchanged and must not create new.wav.
  tt::expectrefused(TSLICE, cases, dir, {old, fresh});
}

}  // namespace
