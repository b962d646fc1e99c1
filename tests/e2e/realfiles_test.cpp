// Every program on the files that ffmpeg and sox write from one sox-made
// source, with the options people use: each file must give what the file
// that sox makes of it ("sox x.wav -t wav twin.wav") gives, which holds the
// same samples in sox's own layout. For CD audio that is the canonical
// 44-byte layout and every program must take the file; other formats must
// be refused, saying what the file holds, by every program that needs CD
// audio. The tests skip, with the reason, where sox or ffmpeg is missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "riff.h"
#include "support.h"

namespace {

struct Variant {
  const char* name;
  std::vector<std::string> options;  // for the writer, after the input
  // How a refusal names the format; "" for CD audio, which every program
  // takes.
  std::string holds;
  bool stereo16;  // 16-bit stereo PCM, which the in-place editors take
};

// What a program takes: CD audio, 16-bit stereo PCM at any rate, anything.
enum class Need { cd, stereo16, any };

// One run, on the file under test ("F") or on its twin: "O" is another CD
// audio file, "OUT" a new file.
struct Job {
  const char* name;
  std::vector<std::string> args;
  const char* result;  // "F", "O" or "OUT"; "" for tshow's report
  Need need;
};

const Job jobs[] = {
    {"tgain", {TGAIN, "0.5", "-0.75", "F"}, "F", Need::stereo16},
    {"tsamelr", {TSAMELR, "F"}, "F", Need::stereo16},
    {"tsamerl", {TSAMERL, "F"}, "F", Need::stereo16},
    {"tswell", {TSWELL, "0:0", "0:2", "F"}, "F", Need::cd},
    // Past the end of the 2.5 s source.
    {"tslice", {TSLICE, "0:1", "0:3", "F", "OUT"}, "OUT", Need::cd},
    {"tblend", {TBLEND, "F", "O", "OUT"}, "OUT", Need::cd},
    {"tblend, second", {TBLEND, "O", "F", "OUT"}, "OUT", Need::cd},
    // The other file is CD audio, so tjoin needs that too.
    {"tjoin", {TJOIN, "F", "O"}, "F", Need::cd},
    {"tjoin, added", {TJOIN, "O", "F"}, "O", Need::cd},
    {"tshow", {TSHOW, "F"}, "", Need::any},
};

tt::bytes chunkdata(const tt::bytes& f) {
  const riff::Scan s = riff::scan(f);
  return f.substr(s.datastart, s.datasize);
}

class RealFiles : public testing::Test {
 protected:
  void SetUp() override {
    sox_ = tt::onpath("sox");
    if (sox_.empty()) {
      GTEST_SKIP() << "sox not found on PATH (Debian: apt-get install sox); "
                      "the real files are made with it";
    }
    src_ = dir_.path("src.wav");
    sox({"-n", "-r", "44100", "-c", "2", "-b", "16", src_, "synth", "2.5",
         "sine", "440", "sine", "660"});
    sox({"-n", "-r", "44100", "-c", "2", "-b", "16", dir_.path("other.wav"),
         "synth", "1.3", "square", "300", "sine", "700", "vol", "0.5"});
    other_ = tt::readfile(dir_.path("other.wav"));
  }

  // Runs sox quietly and without dither; it must succeed.
  void sox(std::vector<std::string> args) const {
    args.insert(args.begin(), {sox_, "-V1", "-D"});
    const tt::Run r = tt::run(args, tt::othertool);
    ASSERT_EQ(r.status, 0) << testing::PrintToString(args);
  }

  // Runs every job on the file at path and on the twin sox makes of it.
  void check(const Variant& v, const std::string& path) const {
    SCOPED_TRACE(v.name);
    const tt::bytes file = tt::readfile(path);
    const riff::Scan scan = riff::scan(file);
    ASSERT_TRUE(scan.ok) << "not a file the tests can read";
    const std::string twinpath = dir_.path("twin.wav");
    sox({path, "-t", "wav", twinpath});
    const tt::bytes twin = tt::readfile(twinpath);
    ASSERT_TRUE(chunkdata(twin) == chunkdata(file)) << "sox's twin differs";
    if (v.holds.empty()) {
      ASSERT_TRUE(twin.substr(0, 44) ==
                  tt::header(static_cast<std::uint32_t>(twin.size() - 44)))
          << "sox's twin of CD audio is not canonical";
    }
    for (const Job& j : jobs) {
      SCOPED_TRACE(j.name);
      const Outcome got = perform(j, file);
      const Outcome want = perform(j, twin);
      // tshow's answers differ in the file size; compare() looks at them.
      if (*j.result != '\0') {
        EXPECT_EQ(got.run.out, want.run.out) << "the twin gets another answer";
      }
      EXPECT_EQ(got.run.status, want.run.status);
      const bool takes = v.holds.empty() || j.need == Need::any ||
                         (j.need == Need::stereo16 && v.stereo16);
      if (!takes) {
        EXPECT_EQ(got.run.status, 255);
        EXPECT_NE(got.run.out.find(v.holds), std::string::npos) << got.run.out;
      } else {
        EXPECT_EQ(got.run.status, 0) << got.run.out;
      }
      if (got.run.status != 0) {
        EXPECT_TRUE(got.f == file) << "a refusal changed the file";
        EXPECT_TRUE(got.o == other_) << "a refusal changed the other file";
        EXPECT_FALSE(got.made) << "a refusal made a file";
        continue;
      }
      compare(j, file, got, want);
    }
  }

  struct Outcome {
    tt::Run run;
    tt::bytes f, o, out;
    bool made = false;
  };

  Outcome perform(const Job& j, const tt::bytes& file) const {
    tt::TempDir dir;
    const std::string f = dir.put("f.wav", file);
    const std::string o = dir.put("o.wav", other_);
    const std::string out = dir.path("out.wav");
    std::vector<std::string> args = j.args;
    for (std::string& a : args) {
      a = a == "F" ? f : a == "O" ? o : a == "OUT" ? out : a;
    }
    Outcome r{tt::run(args), tt::readfile(f), tt::readfile(o),
              tt::readfile(out), tt::exists(out)};
    return r;
  }

  // A run that succeeded must give the twin's samples, and keep every byte
  // of the file outside its data chunk but the sizes that tjoin patches.
  void compare(const Job& j, const tt::bytes& file, const Outcome& got,
               const Outcome& want) const {
    const std::string result = j.result;
    if (result.empty()) {
      const tt::Report a = tt::report(got.run.out);
      tt::Report b = tt::report(want.run.out);
      ASSERT_EQ(b.values.size(), 5u);
      // The file size line is where the data chunk ends.
      const riff::Scan s = riff::scan(file);
      b.values[3] = static_cast<long>(s.datastart + s.datasize);
      EXPECT_EQ(a.labels, b.labels);
      EXPECT_EQ(a.values, b.values);
    } else if (result == "OUT" || result == "O") {
      const tt::bytes& a = result == "OUT" ? got.out : got.o;
      const tt::bytes& b = result == "OUT" ? want.out : want.o;
      EXPECT_TRUE(a == b) << "the file made differs from the twin's";
    } else {
      const riff::Scan before = riff::scan(file);
      const riff::Scan s = riff::scan(got.f);
      ASSERT_TRUE(s.ok);
      EXPECT_TRUE(chunkdata(got.f) == chunkdata(want.f))
          << "other samples than the twin's";
      tt::bytes head = file.substr(0, before.datastart);
      tt::bytes rest = file.substr(before.dataend());
      if (j.args[0] == TJOIN) {
        head.replace(4, 4,
                     tt::le32(static_cast<std::uint32_t>(got.f.size() - 8)));
        head.replace(before.sizeat, 4, tt::le32(s.datasize));
        EXPECT_EQ(s.datasize, before.datasize + chunkdata(other_).size());
        rest.clear();
      }
      EXPECT_TRUE(got.f.substr(0, s.datastart) == head)
          << "a byte before the data chunk changed";
      EXPECT_TRUE(got.f.substr(s.dataend()) == rest)
          << "a byte after the data chunk changed";
    }
  }

  std::string sox_, src_;
  tt::bytes other_;
  tt::TempDir dir_;
};

TEST_F(RealFiles, WrittenByFfmpeg) {
  const std::string ffmpeg = tt::onpath("ffmpeg");
  if (ffmpeg.empty()) {
    GTEST_SKIP() << "ffmpeg not found on PATH (Debian: apt-get install "
                    "ffmpeg); the files it writes cannot be made";
  }
  const Variant variants[] = {
      // A LIST chunk that names ffmpeg between the format and the data.
      {"ffmpeg, default options", {}, "", true},
      {"ffmpeg -bitexact", {"-bitexact"}, "", true},
      // A 602-byte bext chunk as well.
      {"ffmpeg -write_bext 1", {"-write_bext", "1"}, "", true},
      // A JUNK chunk before the format, kept for an RF64 header.
      {"ffmpeg -rf64 auto", {"-rf64", "auto"}, "", true},
      {"ffmpeg -metadata title=x", {"-metadata", "title=x"}, "", true},
      {"ffmpeg, 24-bit",
       {"-c:a", "pcm_s24le"},
       "2-channel 44100 Hz 24-bit PCM",
       false},
      {"ffmpeg, 32-bit float",
       {"-c:a", "pcm_f32le"},
       "2-channel 44100 Hz 32-bit floating-point",
       false},
      {"ffmpeg, mono", {"-ac", "1"}, "1-channel 44100 Hz 16-bit PCM", false},
      {"ffmpeg, 48 kHz",
       {"-ar", "48000"},
       "2-channel 48000 Hz 16-bit PCM",
       true},
  };
  for (const Variant& v : variants) {
    const std::string p = dir_.path("ffmpeg.wav");
    std::vector<std::string> args = {ffmpeg, "-v", "error", "-i", src_};
    args.insert(args.end(), v.options.begin(), v.options.end());
    args.insert(args.end(), {"-y", p});
    const tt::Run r = tt::run(args, tt::othertool);
    ASSERT_EQ(r.status, 0) << testing::PrintToString(args);
    check(v, p);
  }
}

TEST_F(RealFiles, WrittenBySox) {
  const Variant variants[] = {
      {"sox, 16-bit stereo", {}, "", true},
      // An extensible format chunk and a fact chunk.
      {"sox, 24-bit", {"-b", "24"}, "2-channel 44100 Hz 24-bit PCM", false},
      {"sox, mono", {"-c", "1"}, "1-channel 44100 Hz 16-bit PCM", false},
      {"sox, 48 kHz", {"-r", "48000"}, "2-channel 48000 Hz 16-bit PCM", true},
  };
  for (const Variant& v : variants) {
    const std::string p = dir_.path("sox.wav");
    std::vector<std::string> args = {src_};
    args.insert(args.end(), v.options.begin(), v.options.end());
    args.push_back(p);
    sox(args);
    check(v, p);
  }
}

// ffmpeg and sox writing to a pipe cannot seek back to fill in the sizes:
// they leave placeholders (ffmpeg 0xFFFFFFFF, sox 0x7FFFF000) that announce
// far more than the file holds. Joined and blended, such a file gives the
// samples it holds, and sox reads the result back at the length they make.
TEST_F(RealFiles, WrittenToAPipe) {
  const std::string ffmpeg = tt::onpath("ffmpeg");
  // sox knows the length of a WAVE input and writes it even to a pipe;
  // from raw samples on a pipe it does not.
  std::vector<std::string> writers = {
      "\"$0\" -V1 -D \"$1\" -t raw - | \"$0\" -V1 -D -t raw -r 44100 -c 2 "
      "-b 16 -e signed-integer - -t wav - | cat > \"$2\""};
  std::vector<std::string> programs = {sox_};
  if (!ffmpeg.empty()) {
    writers.push_back("\"$0\" -v error -i \"$1\" -f wav - | cat > \"$2\"");
    programs.push_back(ffmpeg);
  }
  const tt::bytes src = tt::readfile(src_);
  const std::string soxi = tt::onpath("soxi");
  const auto frames = [&](const std::string& path) {
    const tt::Run r = tt::run({soxi, "-s", path}, tt::othertool);
    EXPECT_EQ(r.status, 0);
    return r.out;
  };
  for (std::size_t i = 0; i < writers.size(); ++i) {
    SCOPED_TRACE(programs[i]);
    tt::TempDir dir;
    const std::string piped = dir.path("piped.wav");
    const tt::Run w = tt::run(
        {"/bin/sh", "-c", writers[i], programs[i], src_, piped}, tt::othertool);
    ASSERT_EQ(w.status, 0);
    const tt::bytes file = tt::readfile(piped);
    const riff::Scan scan = riff::scan(file);
    ASSERT_TRUE(scan.ok);
    ASSERT_GT(scan.dataend(), file.size()) << "no placeholder size";
    ASSERT_TRUE(chunkdata(file) == chunkdata(src));

    const std::string base = dir.put("base.wav", other_);
    ASSERT_EQ(tt::run({TJOIN, base, piped}).status, 0);
    EXPECT_TRUE(tt::readfile(base) ==
                tt::wavdata(chunkdata(other_) + chunkdata(src)));
    EXPECT_EQ(frames(base), "167580\n");  // 1.3 s + 2.5 s at 44100 Hz

    const std::string o = dir.put("o.wav", other_);
    const std::string mix = dir.path("mix.wav");
    const std::string want = dir.path("want.wav");
    ASSERT_EQ(tt::run({TBLEND, o, piped, mix}).status, 0);
    ASSERT_EQ(tt::run({TBLEND, o, src_, want}).status, 0);
    EXPECT_TRUE(tt::readfile(mix) == tt::readfile(want));
    EXPECT_EQ(frames(mix), "110250\n");  // the longer source's 2.5 s
  }
}

}  // namespace
