// Several files in one run: the in-place editors edit each the same way,
// tjoin appends each in order, tshow reports each; the builders take
// exactly their arguments. With several files every message names its
// file.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// A write past 300000 bytes of any file fails as on a full disk, as under
// a shell's ulimit -f; the files below are smaller or larger on purpose.
constexpr rlim_t file_limit = 300000;

void limitfiles() {
  const rlimit lim{file_limit, file_limit};
  setrlimit(RLIMIT_FSIZE, &lim);
}

tt::Run runlimited(const std::vector<std::string>& argv) {
  tt::How how;
  how.inchild = limitfiles;
  return tt::run(argv, how);
}

struct Editor {
  std::string prog;
  std::vector<std::string> args;  // before the files
  std::string name;               // as its format refusal names it
  bool viairf;                    // a missing file is irf's to report
};

const Editor editors[] = {
    {TGAIN, {"0.5", "-3dB"}, "tgain", true},
    {TSWELL, {"0:1", "0:0.5"}, "tswell", false},
    {TSAMELR, {}, "tsamelr", true},
    {TSAMERL, {}, "tsamerl", true},
};

// Each file of a run over several comes out as a run over it alone makes
// it.
TEST(Several, EditorsEditEachFileAsAlone) {
  const tt::bytes files[] = {
      tt::wavdata(tt::pattern(176400, 1)),
      tt::wavdata(tt::pattern(100004, 2)),
      tt::layout("list", tt::pattern(100000, 3)).file(),
  };
  for (const Editor& e : editors) {
    SCOPED_TRACE(e.prog);
    tt::TempDir dir;
    std::vector<std::string> argv = {e.prog};
    argv.insert(argv.end(), e.args.begin(), e.args.end());
    std::vector<std::string> paths;
    std::vector<tt::bytes> want;
    for (std::size_t i = 0; i < std::size(files); ++i) {
      const std::string name = std::to_string(i) + ".wav";
      const std::string alone = dir.put("alone" + name, files[i]);
      std::vector<std::string> single = argv;
      single.push_back(alone);
      ASSERT_EQ(tt::run(single).status, 0);
      want.push_back(tt::readfile(alone));
      paths.push_back(dir.put(name, files[i]));
    }
    argv.insert(argv.end(), paths.begin(), paths.end());
    const tt::Run r = tt::run(argv);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_TRUE(tt::readfile(paths[i]) == want[i]) << paths[i];
      EXPECT_FALSE(tt::readfile(paths[i]) == files[i]) << paths[i];
    }
  }
}

// Every file is checked before the first one changes: one bad name in the
// middle leaves them all as they were, and the message names it.
TEST(Several, OneBadFileChangesNone) {
  for (const Editor& e : editors) {
    SCOPED_TRACE(e.prog);
    tt::TempDir dir;
    const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(100000, 1)));
    const std::string c = dir.put("c.wav", tt::wavdata(tt::pattern(100000, 2)));
    const std::string missing = dir.path("b.wav");
    const std::string text = dir.put("t.wav", tt::notwave);
    const std::string mono = dir.put(
        "m.wav", tt::layout("canonical", tt::pattern(400),
                            {.channels = 1, .byterate = 88200, .align = 2})
                     .file());
    struct Bad {
      std::string path;
      std::string want;
    };
    std::vector<Bad> bads = {
        {missing,
         missing + ": " + (e.viairf ? "open error at irf\n" : "Open error")},
        {text, text + ": file header error"},
        {mono, mono + ": the file holds 1-channel 44100 Hz 16-bit PCM; " +
                   e.name + " needs 16-bit 2-channel PCM" +
                   (e.prog == TSWELL ? " at 44100 Hz (CD audio)" : "")},
    };
    if (e.prog == TSWELL) {
      // The stretch starts at 0.5 s: past the end of a short file.
      const std::string s =
          dir.put("s.wav", tt::wavdata(tt::pattern(88200, 4)));
      bads.push_back({s, s + ": stretch starts after the end of the data"});
    }
    std::vector<tt::Refusal> cases;
    for (const Bad& b : bads) {
      std::vector<std::string> args = e.args;
      args.insert(args.end(), {a, b.path, c});
      cases.push_back({b.path, args, b.want});
    }
    tt::expectrefused(e.prog, cases, dir);
  }
}

// A write that fails on the second of three files stops the run there: the
// first is edited, the third untouched, the message names the second.
TEST(Several, FailedWriteStopsAtItsFile) {
  tt::TempDir dir;
  const tt::bytes small = tt::wavdata(tt::pattern(100000, 1));
  const tt::bytes large = tt::wavdata(tt::pattern(400000, 2));
  const std::string a = dir.put("a.wav", small);
  const std::string b = dir.put("b.wav", large);
  const std::string c = dir.put("c.wav", small);
  const std::string alone = dir.put("alone.wav", small);
  ASSERT_EQ(tt::run({TSAMELR, alone}).status, 0);
  const tt::Run r = runlimited({TSAMELR, a, b, c});
  EXPECT_EQ(r.out, b + ": write error at blkedit\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(tt::readfile(a) == tt::readfile(alone));
  EXPECT_TRUE(tt::readfile(c) == small);
  EXPECT_EQ(tt::readfile(b).size(), large.size());
}

TEST(Several, TjoinAppendsEachInOrder) {
  tt::TempDir dir;
  const tt::bytes d0 = tt::pattern(1000, 1);
  const tt::bytes d1 = tt::pattern(70000, 2);
  const tt::bytes d2 = tt::pattern(4, 3);
  const std::string base = dir.put("base.wav", tt::wavdata(d0));
  const std::string b = dir.put("b.wav", tt::wavdata(d1));
  const std::string c = dir.put("c.wav", tt::layout("list", d2).file());
  const tt::Run r = tt::run({TJOIN, base, b, c, b});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(tt::readfile(base) == tt::wavdata(d0 + d1 + d2 + d1));
  EXPECT_TRUE(tt::readfile(b) == tt::wavdata(d1));
}

TEST(Several, TjoinChecksEveryAddedFileFirst) {
  tt::TempDir dir;
  const std::string base = dir.put("base.wav", tt::wavdata(tt::pattern(40)));
  const std::string b = dir.put("b.wav", tt::wavdata(tt::pattern(80)));
  const std::string text = dir.put("t.wav", tt::notwave);
  const std::string mono = dir.put(
      "m.wav", tt::layout("canonical", tt::pattern(40),
                          {.channels = 1, .byterate = 88200, .align = 2})
                   .file());
  const std::string missing = dir.path("none.wav");
  const std::vector<tt::Refusal> cases = {
      {"missing", {base, b, missing, b}, missing + ": open error at irf\n"},
      {"not wave", {base, b, text, b}, text + ": file header error"},
      {"another format",
       {base, b, mono},
       mono + ": the added file holds 1-channel 44100 Hz 16-bit PCM but the "
              "base file 2-channel 44100 Hz 16-bit PCM; tjoin needs the same "
              "format in both"},
      {"the base again",
       {base, b, base},
       base + ": base file and added file are the same file"},
  };
  tt::expectrefused(TJOIN, cases, dir);
}

// A failure after the append began puts the base back byte for byte: here
// the third file would take the base past what a file may hold.
TEST(Several, TjoinFailingLateRestoresTheBase) {
  tt::TempDir dir;
  const tt::bytes before = tt::layout("list", tt::pattern(1001, 1)).file();
  const std::string base = dir.put("base.wav", before);
  const std::string b = dir.put("b.wav", tt::wavdata(tt::pattern(100000, 2)));
  const std::string c = dir.put("c.wav", tt::wavdata(tt::pattern(250000, 3)));
  const tt::Run r = runlimited({TJOIN, base, b, b, c});
  EXPECT_EQ(r.out, c + ": disk full at binsave\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(tt::readfile(base) == before);
}

TEST(Several, TshowReportsEachAfterItsName) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(176400)));
  const std::string text = dir.put("t.wav", tt::notwave);
  const std::string missing = dir.path("none.wav");
  const tt::Run one = tt::run({TSHOW, a});
  ASSERT_EQ(one.status, 0);
  const std::string banner = one.out.substr(0, one.out.find('\n') + 1);
  const std::string report = one.out.substr(banner.size() + 1);
  const tt::Run r = tt::run({TSHOW, a, missing, text, a});
  EXPECT_EQ(r.out, banner + "\n==> " + a + " <==\n" + report + "\n" + missing +
                       ": Open Error\n\n" + text + ": Not Wav File\n\n==> " +
                       a + " <==\n" + report);
  EXPECT_EQ(r.status, 255);
  const tt::Run good = tt::run({TSHOW, a, a});
  EXPECT_EQ(good.status, 0);
}

// The builders take exactly their arguments: one more is refused with the
// usage line before anything is read or written.
TEST(Several, BuildersRefuseExtraArguments) {
  tt::TempDir dir;
  const std::string src = dir.put("s.wav", tt::wavdata(tt::pattern(400)));
  const std::string dst = dir.put("d.wav", tt::wavdata(tt::pattern(40)));
  const std::string fresh = dir.path("new.wav");
  const std::string banner =
      "v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
  tt::expectrefused(
      THUSH,
      {{"thush",
        {"0:1", fresh, dst},
        "Tamhush " + banner + "Usage: thush min:sec filename.wav"}},
      dir);
  tt::expectrefused(
      TSLICE,
      {{"tslice",
        {"0:0", "0:1", src, fresh, dst},
        "Tamslice " + banner +
            "Usage: tslice startmin:startsec endmin:endsec source.wav "
            "destination.wav"}},
      dir);
  tt::expectrefused(
      TBLEND,
      {{"tblend",
        {src, src, fresh, dst},
        "Tamblend " + banner +
            "Usage: tblend source1.wav source2.wav destination.wav"}},
      dir);
}

// Fractional times reach the files to the frame: 0.005 s is frame 221.
TEST(Several, FractionalTimesCountFrames) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(4 * 44100, 5);
  const std::string src = dir.put("s.wav", tt::wavdata(data));
  const std::string dst = dir.path("d.wav");
  const tt::Run r = tt::run({TSLICE, "0:0.01", "0.005", src, dst});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(tt::readfile(dst) ==
              tt::wavdata(data.substr(221 * 4, (441 - 221) * 4)));
}

// A stretch is any whole number of frames: the fade's groups of samples
// and its counter carried from block to tail hold for every length.
TEST(Several, FadesOfAnyFrameCount) {
  tt::TempDir dir;
  const tt::bytes file = tt::wavdata(tt::pattern(70000 * 4, 6));
  struct Case {
    const char* lo;
    const char* hi;
    std::int64_t lofr;
    std::int64_t hifr;
  };
  const Case cases[] = {
      {"0.005", "0", 221, 0},           // 221 frames, fading out
      {"0:0.0001", "0:0.0003", 4, 13},  // 9 frames
      {"1", "0:1.371655", 44100, 60490},
      {"0", "0:0.37155", 0, 16385},  // a block and one frame
      {"1.5", "0.01", 66150, 441},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lo) + " " + c.hi);
    const std::string p = dir.put("a.wav", file);
    const tt::Run r = tt::run({TSWELL, c.lo, c.hi, p});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(tt::readfile(p) == tt::fadedframes(file, c.lofr, c.hifr));
  }
}

}  // namespace
