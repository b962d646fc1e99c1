// The suite's files against real audio tools: what it writes must read back
// in sox, soxi and python's wave module, what sox writes it must process as
// sox itself does, and the layouts that other tools write beyond the
// canonical one must be refused without a byte changed. The tests skip, with
// the reason, on a machine that lacks sox or python3.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// What a reader makes of a file. soxi reports no samples.
struct Audio {
  long channels = 0;
  long rate = 0;
  long bits = 0;
  long frames = 0;
  tt::bytes samples;
};

// What every reader must see in a 16-bit stereo file at 44.1 kHz holding
// these sample bytes.
Audio stereo(const tt::bytes& samples) {
  return {2, 44100, 16, static_cast<long>(samples.size() / 4), samples};
}

// The payload of the first "data" chunk, found by walking the chunks as a
// general reader does, so that it works for any layout.
tt::bytes datachunk(const tt::bytes& f) {
  std::size_t at = 12;
  while (at + 8 <= f.size()) {
    const std::uint32_t len =
        static_cast<unsigned char>(f[at + 4]) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(f[at + 5])) << 8 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(f[at + 6]))
            << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(f[at + 7])) << 24;
    if (f.compare(at, 4, "data") == 0) {
      return f.substr(at + 8, len);
    }
    at += 8 + len + (len & 1);
  }
  return "<no data chunk>";
}

// True when f is exactly a canonical 44-byte header followed by the data
// it announces, and nothing else.
bool canonical(const tt::bytes& f) {
  return f.size() >= 44 &&
         f.substr(0, 44) ==
             tt::header(static_cast<std::uint32_t>(f.size() - 44));
}

// The LIST/INFO chunk in which ffmpeg names itself; other editors write
// the same kind of chunk after the samples.
tt::bytes infochunk() {
  return tt::bytes("LIST") + tt::le32(26) + "INFO" + "ISFT" + tt::le32(14) +
         "Lavf59.27.100" + '\0';
}

class Interop : public testing::Test {
 protected:
  void SetUp() override {
    sox_ = tt::onpath("sox");
    soxi_ = tt::onpath("soxi");
    python_ = interpreter();
    if (sox_.empty() || soxi_.empty()) {
      GTEST_SKIP() << "sox/soxi not found on PATH (Debian: apt-get install "
                      "sox); the interoperability checks need them";
    }
    if (python_.empty()) {
      GTEST_SKIP() << "python3 with its wave module not found on PATH";
    }
  }

  // The interpreter that python3 on PATH runs, asked once: a version
  // manager's shim in front of it can take a second per start.
  static std::string interpreter() {
    static const std::string exe = [] {
      const std::string py = tt::onpath("python3");
      if (py.empty()) {
        return std::string();
      }
      const tt::Run r = tt::run(
          {py, "-c", "import sys, wave; sys.stdout.write(sys.executable)"},
          tt::othertool);
      return r.status == 0 ? r.out : std::string();
    }();
    return exe;
  }

  // Runs sox quietly (failures only) and without dither, so that what it
  // writes is a pure function of the effect; sox must succeed.
  void sox(std::vector<std::string> args) const {
    args.insert(args.begin(), {sox_, "-V1", "-D"});
    const tt::Run r = tt::run(args, tt::othertool);
    ASSERT_EQ(r.status, 0) << testing::PrintToString(args);
  }

  // A few seconds of 16-bit stereo sound that sox synthesises from the
  // given generators (one per channel) at the given volume; fixed random
  // numbers make the noise the same on every run. sox writes the canonical
  // layout for this format, which the tests rely on, so that is checked.
  std::string synth(const std::string& name, const std::string& secs,
                    const std::vector<std::string>& gens,
                    const std::string& vol) const {
    const std::string p = dir_.path(name);
    std::vector<std::string> args = {
        "-R", "-n",    "-r", "44100", "-c",
        "2",  "-b",    "16", "-e",    "signed-integer",
        p,    "synth", secs};
    args.insert(args.end(), gens.begin(), gens.end());
    args.insert(args.end(), {"vol", vol});
    sox(args);
    EXPECT_TRUE(canonical(tt::readfile(p))) << name << ": sox's layout";
    return p;
  }

  Audio bysoxi(const std::string& path) const {
    Audio a;
    long* fields[] = {&a.channels, &a.rate, &a.bits, &a.frames};
    const char* opts[] = {"-c", "-r", "-b", "-s"};
    for (int i = 0; i < 4; ++i) {
      const tt::Run r = tt::run({soxi_, opts[i], path}, tt::othertool);
      EXPECT_EQ(r.status, 0) << "soxi " << opts[i];
      *fields[i] = std::atol(r.out.c_str());
    }
    return a;
  }

  // sox decodes the file and writes its samples raw, as 16-bit signed
  // little-endian, to standard output.
  tt::bytes bysox(const std::string& path) const {
    const tt::Run r = tt::run({sox_, "-V1", path, "-t", "raw", "-e",
                               "signed-integer", "-b", "16", "-L", "-"},
                              tt::othertool);
    EXPECT_EQ(r.status, 0) << "sox reading " << path;
    return r.out;
  }

  Audio bypython(const std::string& path) const {
    static const char* script =
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "n = w.getnframes()\n"
        "d = w.readframes(n)\n"
        "sys.stdout.buffer.write(b'%d %d %d %d\\n' % (w.getnchannels(),\n"
        "    w.getframerate(), 8 * w.getsampwidth(), n) + d)\n";
    const tt::Run r = tt::run({python_, "-c", script, path}, tt::othertool);
    EXPECT_EQ(r.status, 0) << "python's wave module reading " << path;
    Audio a;
    const std::size_t eol = r.out.find('\n');
    std::istringstream(r.out.substr(0, eol)) >> a.channels >> a.rate >>
        a.bits >> a.frames;
    a.samples = eol == std::string::npos ? "" : r.out.substr(eol + 1);
    return a;
  }

  // Every reader sees the file as 16-bit stereo at 44.1 kHz holding
  // exactly these samples.
  void readsback(const std::string& path, const tt::bytes& samples) const {
    SCOPED_TRACE(path);
    const Audio want = stereo(samples);
    const Audio si = bysoxi(path);
    EXPECT_EQ(si.channels, want.channels) << "soxi";
    EXPECT_EQ(si.rate, want.rate) << "soxi";
    EXPECT_EQ(si.bits, want.bits) << "soxi";
    EXPECT_EQ(si.frames, want.frames) << "soxi";
    EXPECT_TRUE(bysox(path) == samples) << "sox decodes other samples";
    const Audio py = bypython(path);
    EXPECT_EQ(py.channels, want.channels) << "python";
    EXPECT_EQ(py.rate, want.rate) << "python";
    EXPECT_EQ(py.bits, want.bits) << "python";
    EXPECT_EQ(py.frames, want.frames) << "python";
    EXPECT_TRUE(py.samples == samples) << "python decodes other samples";
  }

  // Copies a file under a new name in the test's folder.
  std::string copy(const std::string& from, const std::string& name) const {
    return dir_.put(name, tt::readfile(from));
  }

  std::string sox_, soxi_, python_;
  tt::TempDir dir_;
};

TEST_F(Interop, NewFilesReadBackEverywhere) {
  const std::string a =
      synth("a.wav", "2.5", {"sine", "440", "whitenoise"}, "0.3");
  const std::string b =
      synth("b.wav", "1.3", {"square", "300", "sine", "700"}, "0.3");
  const tt::bytes da = datachunk(tt::readfile(a));
  const tt::bytes db = datachunk(tt::readfile(b));
  // tblend's sum, wrapping in 16 bits; a is the longer source.
  tt::bytes mixed = da;
  for (std::size_t i = 0; i + 1 < db.size(); i += 2) {
    const auto s =
        static_cast<std::uint16_t>(tt::sample(da, i) + tt::sample(db, i));
    mixed.replace(i, 2, tt::le16(s));
  }
  const std::string join = copy(a, "join.wav");
  const std::string gain = copy(a, "gain.wav");
  tt::bytes halved;
  for (std::size_t i = 0; i + 1 < da.size(); i += 2) {
    halved += tt::le16(static_cast<std::uint16_t>(tt::sample(da, i) / 2));
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path;  // the file the run writes
    tt::bytes samples;
  };
  const Case cases[] = {
      {"thush",
       {THUSH, "0:2", dir_.path("hush.wav")},
       dir_.path("hush.wav"),
       tt::bytes(2 * 176400, '\0')},
      {"tslice",
       {TSLICE, "0:1", "0:2", a, dir_.path("s1.wav")},
       dir_.path("s1.wav"),
       da.substr(176400, 176400)},
      // The range reaches past the source's end; the rest is silence.
      {"tslice past the end",
       {TSLICE, "0:2", "0:3", a, dir_.path("s2.wav")},
       dir_.path("s2.wav"),
       da.substr(2 * 176400) + tt::bytes(88200, '\0')},
      {"tblend",
       {TBLEND, a, b, dir_.path("blend.wav")},
       dir_.path("blend.wav"),
       mixed},
      {"tblend, shorter first",
       {TBLEND, b, a, dir_.path("blend2.wav")},
       dir_.path("blend2.wav"),
       mixed},
      {"tjoin", {TJOIN, join, b}, join, da + db},
      {"tgain", {TGAIN, "0.5", "0.5", gain}, gain, halved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tt::Run r = tt::run(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(canonical(tt::readfile(c.path)));
    readsback(c.path, c.samples);
  }
}

// Each program against the sox command that does the same job. The inputs
// are quiet enough that sox never clips where the suite would wrap.
TEST_F(Interop, ProcessesSoxFilesAsSoxDoes) {
  const std::string a =
      synth("a.wav", "3.3", {"sine", "440", "whitenoise"}, "0.3");
  const std::string b =
      synth("b.wav", "1.7", {"square", "300", "sine", "700"}, "0.3");
  struct Case {
    const char* name;
    // The suite's run and sox's: "A" and "B" stand for the two inputs (for
    // the suite, fresh copies), "OUT" for a new file.
    std::vector<std::string> ours;
    std::vector<std::string> theirs;
    const char* result;  // where the suite's run leaves its result
  };
  const Case cases[] = {
      {"tsamelr", {TSAMELR, "A"}, {"A", "OUT", "remix", "1", "1"}, "A"},
      {"tsamerl", {TSAMERL, "A"}, {"A", "OUT", "remix", "2", "2"}, "A"},
      {"tslice",
       {TSLICE, "0:1", "0:3", "A", "OUT"},
       {"A", "OUT", "trim", "1", "=3"},
       "OUT"},
      {"tslice, times exchanged",
       {TSLICE, "0:3", "0:1", "A", "OUT"},
       {"A", "OUT", "trim", "1", "=3"},
       "OUT"},
      {"tjoin", {TJOIN, "A", "B"}, {"A", "B", "OUT"}, "A"},
      {"tjoin, longer added", {TJOIN, "B", "A"}, {"B", "A", "OUT"}, "B"},
      {"tblend",
       {TBLEND, "A", "B", "OUT"},
       {"-m", "-v", "1", "A", "-v", "1", "B", "OUT"},
       "OUT"},
      {"tblend, shorter first",
       {TBLEND, "B", "A", "OUT"},
       {"-m", "-v", "1", "A", "-v", "1", "B", "OUT"},
       "OUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ca = copy(a, "ca.wav");
    const std::string cb = copy(b, "cb.wav");
    const std::string ours = dir_.path("ours.wav");
    const std::string theirs = dir_.path("theirs.wav");
    auto subst = [](std::vector<std::string> args, const std::string& pa,
                    const std::string& pb, const std::string& out) {
      for (std::string& s : args) {
        s = s == "A" ? pa : s == "B" ? pb : s == "OUT" ? out : s;
      }
      return args;
    };
    const tt::Run r = tt::run(subst(c.ours, ca, cb, ours));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    sox(subst(c.theirs, a, b, theirs));
    const tt::bytes got = tt::readfile(subst({c.result}, ca, cb, ours).front());
    const tt::bytes want = tt::readfile(theirs);
    ASSERT_TRUE(canonical(want)) << "sox wrote another layout";
    // Both files are canonical, so equal files mean equal samples.
    EXPECT_TRUE(canonical(got));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the samples differ from sox's";
    std::filesystem::remove(ours);
  }
}

// tgain truncates its products toward zero where sox rounds them, so the
// two may differ by one step in a sample, never more, and nothing else may
// differ.
TEST_F(Interop, GainAgreesWithSoxWithinOneStep) {
  const std::string a =
      synth("a.wav", "2.2", {"square", "440", "whitenoise"}, "1");
  struct Case {
    std::string first, second;
    std::vector<std::string> effect;
  };
  const Case cases[] = {
      {"0.5", "0.5", {"vol", "0.5"}},
      {"0.3", "0.8", {"remix", "1v0.3", "2v0.8"}},
      {"-0.7", "0.1", {"remix", "1v-0.7", "2v0.1"}},
      {"1", "0", {"remix", "1v1", "2v0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second);
    const std::string in = copy(a, "in.wav");
    const tt::bytes before = tt::readfile(in);
    const tt::Run r = tt::run({TGAIN, c.first, c.second, in});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> args = {a, dir_.path("sox.wav")};
    args.insert(args.end(), c.effect.begin(), c.effect.end());
    sox(args);
    const tt::bytes got = tt::readfile(in);
    const tt::bytes want = tt::readfile(dir_.path("sox.wav"));
    ASSERT_TRUE(canonical(want)) << "sox wrote another layout";
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, 44), before.substr(0, 44));
    std::size_t far = 0;
    for (std::size_t i = 44; i < got.size(); i += 2) {
      const int d = tt::sample(got, i) - tt::sample(want, i);
      far += d < -1 || d > 1 ? 1 : 0;
    }
    EXPECT_EQ(far, 0u) << "samples more than one step from sox's";
  }
}

// Many editors write a LIST chunk after the samples. That layout passes the
// header check, and the data size says where the samples end, so no program
// may take the chunk's bytes for samples, nor harm the chunk in a file it
// edits in place.
class TrailingChunk : public Interop {
 protected:
  void SetUp() override {
    Interop::SetUp();
    if (IsSkipped()) {
      return;
    }
    const std::string a =
        synth("a.wav", "1", {"sine", "440", "whitenoise"}, "0.5");
    b_ = synth("b.wav", "0.5", {"square", "300", "sine", "700"}, "0.5");
    da_ = datachunk(tt::readfile(a));
    db_ = datachunk(tt::readfile(b_));
    trailed_ = "RIFF" +
               tt::le32(static_cast<std::uint32_t>(44 - 8 + da_.size() +
                                                   infochunk().size())) +
               tt::readfile(a).substr(8) + infochunk();
  }

  struct Case {
    const char* name;
    // "T" is a fresh copy of the file with the trailing chunk, "B" of b,
    // "OUT" a new file.
    std::vector<std::string> args;
    const char* result;  // the file that holds the result
    tt::bytes samples;   // what every reader must find there
    bool inplace;        // the result must still end in the same chunk
  };

  void check(const Case& c) const {
    SCOPED_TRACE(c.name);
    const std::string t = dir_.put("t.wav", trailed_);
    const std::string cb = copy(b_, "b2.wav");
    const std::string out = dir_.path("out.wav");
    std::filesystem::remove(out);
    std::vector<std::string> args = c.args;
    for (std::string& s : args) {
      s = s == "T" ? t : s == "B" ? cb : s == "OUT" ? out : s;
    }
    const std::string result = c.result[0] == 'T'   ? t
                               : c.result[0] == 'B' ? cb
                                                    : out;
    const tt::Run r = tt::run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    const tt::bytes got = tt::readfile(result);
    if (c.inplace) {
      ASSERT_EQ(got.size(), trailed_.size());
      EXPECT_EQ(got.substr(0, 44), trailed_.substr(0, 44));
      EXPECT_EQ(got.substr(44 + da_.size()), infochunk());
    }
    readsback(result, c.samples);
  }

  std::string b_;
  tt::bytes da_, db_, trailed_;
};

TEST_F(TrailingChunk, EditorsAndMixerLeaveItAlone) {
  tt::bytes halved;
  tt::bytes lefts;
  tt::bytes mixed = da_;
  for (std::size_t i = 0; i + 1 < da_.size(); i += 2) {
    const std::int16_t s = tt::sample(da_, i);
    halved += tt::le16(static_cast<std::uint16_t>(s / 2));
    lefts += tt::le16(static_cast<std::uint16_t>(tt::sample(da_, i - i % 4)));
    if (i < db_.size()) {
      mixed.replace(
          i, 2, tt::le16(static_cast<std::uint16_t>(s + tt::sample(db_, i))));
    }
  }
  // The fade runs on past the data, which ends at 0:01; the chunk keeps
  // its bytes.
  const tt::bytes faded = datachunk(tt::faded(trailed_, 2, 0));
  const Case cases[] = {
      {"tgain", {TGAIN, "0.5", "0.5", "T"}, "T", halved, true},
      {"tsamelr", {TSAMELR, "T"}, "T", lefts, true},
      {"tswell", {TSWELL, "0:2", "0:0", "T"}, "T", faded, true},
      {"tblend", {TBLEND, "T", "B", "OUT"}, "OUT", mixed, false},
      {"tjoin, added", {TJOIN, "B", "T"}, "B", db_ + da_, false},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// tshow reports what soxi reports for a file that sox wrote.
TEST_F(Interop, ShowAgreesWithSoxi) {
  for (const char* secs : {"0.5", "2", "3.9"}) {
    SCOPED_TRACE(secs);
    const std::string p =
        synth("s.wav", secs, {"sine", "440", "sine", "660"}, "0.5");
    const Audio si = bysoxi(p);
    const tt::Run r = tt::run({TSHOW, p});
    EXPECT_EQ(r.status, 0);
    // The banner, an empty line, then five lines of a 30-byte label and a
    // number.
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    std::vector<long> v = {0};
    while (std::getline(lines, line)) {
      ASSERT_GT(line.size(), 30u);
      v.push_back(std::atol(line.c_str() + 30));
    }
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[1], si.channels);
    EXPECT_EQ(v[2], si.rate);
    EXPECT_EQ(v[3], si.bits);
    EXPECT_EQ(v[4], 44 + 4 * si.frames);
    EXPECT_EQ(v[5], si.frames / 44100);
  }
}

}  // namespace
