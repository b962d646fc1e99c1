// "-" as standard input and output, and streams that cannot seek: every
// program that reads a source takes it from a pipe, a FIFO or a process
// substitution and gives what it gives on the same bytes in a file; the
// in-place editors given "-" are filters whose output is the file they
// would have edited in place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "riff.h"
#include "support.h"

namespace {

constexpr std::size_t sec = 176400;

// The path in single quotes, for a shell script.
std::string quote(const std::string& path) {
  std::string q = "'";
  q += path;
  q += '\'';
  return q;
}

// Runs script with bash in dir: $0 is the first of args, $1 the next...
tt::Run sh(const tt::TempDir& dir, const std::string& script,
           const std::vector<std::string>& args, bool stdoutonly = true) {
  std::vector<std::string> argv = {"/bin/bash", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  tt::How how;
  how.dir = dir.root().string();
  how.stdoutonly = stdoutonly;
  return tt::run(argv, how);
}

// The jobs that read a source, each as it runs on a file ("F") and as it
// runs on the stream ("S"); "O" is another CD audio file, "B" a base file
// made afresh, "OUT" a new file.
struct Job {
  const char* name;
  std::vector<std::string> args;
  const char* result;  // "OUT", "B", or "" for what the program prints
};

const Job sourcejobs[] = {
    // Past the end of a 2.5 s source.
    {"tslice", {TSLICE, "0:1", "0:3", "S", "OUT"}, "OUT"},
    {"tslice to standard output", {TSLICE, "0:0.5", "0:2", "S", "-"}, ""},
    {"tblend", {TBLEND, "S", "O", "OUT"}, "OUT"},
    {"tblend, second, to standard output", {TBLEND, "O", "S", "-"}, ""},
    {"tjoin", {TJOIN, "B", "S"}, "B"},
    {"tjoin, two added", {TJOIN, "B", "O", "S"}, "B"},
    {"tshow", {TSHOW, "S"}, ""},
};

// The four editors in a row, as a chain of filters and as edits in place.
const char* const chain =
    "\"$1\" 0.5 -0.75 - | \"$2\" 0:0.3 0:2 - | \"$3\" - | \"$4\" -";

void editinplace(const std::string& f) {
  ASSERT_EQ(tt::run({TGAIN, "0.5", "-0.75", f}).status, 0);
  ASSERT_EQ(tt::run({TSWELL, "0:0.3", "0:2", f}).status, 0);
  ASSERT_EQ(tt::run({TSAMELR, f}).status, 0);
  ASSERT_EQ(tt::run({TSAMERL, f}).status, 0);
}

class Pipes : public testing::Test {
 protected:
  void SetUp() override {
    other_ = tt::wavdata(tt::pattern(sec + 1000, 9));
    dir_.put("o.wav", other_);
  }

  // Runs job twice, with the same bytes as its source: once read from the
  // stream that feed makes (a shell command put before the program, such
  // as "cat x |"), reached through src as the shell spells it ("-",
  // "<(cat x)"), and once from file. Both must succeed with the same
  // output and the same result.
  void same(const Job& job, const std::string& feed, const std::string& src,
            const std::string& file) {
    SCOPED_TRACE(job.name);
    const auto line = [&](const std::string& source, const std::string& out,
                          const std::string& base) {
      std::string s;
      for (const std::string& a : job.args) {
        s += ' ';
        s += a == "S"     ? source
             : a == "O"   ? quote(dir_.path("o.wav"))
             : a == "OUT" ? quote(out)
             : a == "B"   ? quote(base)
                          : quote(a);
      }
      return s;
    };
    const std::string basef = dir_.put("basef.wav", other_);
    const std::string bases = dir_.put("bases.wav", other_);
    const tt::Run f =
        sh(dir_, line(quote(file), dir_.path("outf.wav"), basef), {});
    const tt::Run s =
        sh(dir_, feed + line(src, dir_.path("outs.wav"), bases), {});
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_TRUE(s.out == f.out) << "standard output";
    const std::string r = job.result;
    if (r == "OUT") {
      EXPECT_TRUE(tt::readfile(dir_.path("outs.wav")) ==
                  tt::readfile(dir_.path("outf.wav")));
    } else if (r == "B") {
      EXPECT_TRUE(tt::readfile(bases) == tt::readfile(basef));
    }
  }

  // The filter chain on writer's stream against the four edits in place
  // on file.
  void samechain(const std::string& writer, const std::string& file) {
    const std::string copy = dir_.path("edited.wav");
    tt::writefile(copy, tt::readfile(file));
    editinplace(copy);
    const tt::Run s =
        sh(dir_, writer + " | " + chain, {"", TGAIN, TSWELL, TSAMELR, TSAMERL});
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(s.out == tt::readfile(copy)) << "filtered";
    EXPECT_EQ(s.out.size(), tt::readfile(file).size());
  }

  tt::TempDir dir_;
  tt::bytes other_;
};

// ffmpeg and sox writing to a pipe, with their placeholder sizes (ffmpeg
// 0xFFFFFFFF behind a LIST chunk, sox 0x7FFFF000), into every program that
// reads a source and into the chain of filters: each gives what the same
// bytes in a file give.
TEST_F(Pipes, FfmpegAndSoxWritingToAPipe) {
  const std::string sox = tt::onpath("sox");
  const std::string ffmpeg = tt::onpath("ffmpeg");
  if (sox.empty() || ffmpeg.empty()) {
    GTEST_SKIP() << "sox or ffmpeg not found on PATH (Debian: apt-get "
                    "install sox ffmpeg)";
  }
  const std::string src = dir_.path("src.wav");
  ASSERT_EQ(tt::run({sox, "-V1", "-D", "-n", "-r", "44100", "-c", "2", "-b",
                     "16", src, "synth", "2.5", "sine", "440", "sine", "660"},
                    tt::othertool)
                .status,
            0);
  // Each writes to a pipe, which it cannot seek back on to fill in sizes;
  // sox from raw samples, since it knows the length of a WAVE input.
  const std::vector<std::string> writers = {
      quote(ffmpeg) + " -v error -i " + quote(src) + " -f wav - 2>/dev/null",
      quote(sox) + " -V1 -D " + quote(src) + " -t raw - | " + quote(sox) +
          " -V1 -D -t raw -r 44100 -c 2 -b 16 -e signed-integer - -t wav - "
          "2>/dev/null",
  };
  for (const std::string& w : writers) {
    SCOPED_TRACE(w);
    const std::string file = dir_.path("piped.wav");
    ASSERT_EQ(sh(dir_, w + " | cat > " + quote(file), {}).status, 0);
    const tt::bytes piped = tt::readfile(file);
    ASSERT_GT(piped.size(), 44u);
    // A placeholder: the header announces more than the file holds.
    ASSERT_GT(riff::scan(piped).dataend(), piped.size());
    for (const Job& job : sourcejobs) {
      same(job, w + " |", "-", file);
    }
    samechain(w, file);
  }
}

// A source named by path that cannot seek: /dev/stdin on a pipe, a FIFO,
// a process substitution, in every layout, each as the file gives.
TEST_F(Pipes, FifosAndProcessSubstitution) {
  const tt::bytes data = tt::pattern(2 * sec + sec / 2, 4);
  for (const char* name : tt::layouts) {
    SCOPED_TRACE(name);
    const std::string file = dir_.put("src.wav", tt::layout(name, data).file());
    std::remove(dir_.path("fifo").c_str());
    ASSERT_EQ(mkfifo(dir_.path("fifo").c_str(), 0600), 0);
    const std::string fifo = quote(dir_.path("fifo"));
    const std::string cat = "cat " + quote(file);
    // Every layout through "-"; the ways to reach a stream by name
    // through the plain layout and ffmpeg's.
    const bool byname =
        std::string(name) == "canonical" || std::string(name) == "list";
    for (const Job& job : sourcejobs) {
      same(job, cat + " |", "-", file);
      if (byname) {
        same(job, cat + " |", "/dev/stdin", file);
        // Nothing on standard input.
        same(job, "exec </dev/null;", "<(" + cat + ")", file);
        same(job, "exec </dev/null; " + cat + " > " + fifo + " &", fifo, file);
      }
    }
    samechain(cat, file);
  }
}

}  // namespace

namespace {

// A file really named "-" is reached as "./-", by every kind of program;
// "-" alone is a standard stream and leaves that file alone.
TEST(Dash, AFileNamedDashIsDotSlashDash) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(2 * sec, 5);
  const tt::bytes file = tt::wavdata(data);
  const std::string dash = dir.put("-", file);
  const auto here = [&](std::vector<std::string> argv) {
    tt::How how;
    how.dir = dir.root().string();
    return tt::run(argv, how);
  };
  // A source, as a file.
  const tt::Run show = here({TSHOW, "./-"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(tt::report(show.out).values[3], 44 + 2 * 176400);
  EXPECT_EQ(here({TSLICE, "0", "1", "./-", "cut.wav"}).status, 0);
  EXPECT_TRUE(tt::readfile(dir.path("cut.wav")) ==
              tt::wavdata(data.substr(0, sec)));
  // Edited in place, as a file.
  EXPECT_EQ(here({TSAMELR, "./-"}).status, 0);
  tt::bytes mono = data;
  for (std::size_t i = 0; i + 4 <= mono.size(); i += 4) {
    mono[i + 2] = mono[i];
    mono[i + 3] = mono[i + 1];
  }
  EXPECT_TRUE(tt::readfile(dash) == tt::wavdata(mono));
  // A destination, as a file; "-" alone writes to standard output.
  EXPECT_EQ(here({THUSH, "0:0.5", "./-"}).status, 0);
  EXPECT_TRUE(tt::readfile(dash) == tt::wavdata(tt::bytes(88200, '\0')));
  const tt::Run out = here({THUSH, "0:1", "-"});
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(out.out == tt::wavdata(tt::bytes(sec, '\0')));
  EXPECT_TRUE(tt::readfile(dash) == tt::wavdata(tt::bytes(88200, '\0')));
}

// Standard input can be read once: two "-" are refused before anything is
// read or written, and so is "-" as tjoin's base, which is changed in
// place; a filter edits standard input alone. The refusals of a run whose
// standard output carries a file go to standard error.
TEST(Dash, StandardInputOnce) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(1000, 1)));
  const std::string once = "standard input (-) can be read only once";
  const std::string alone =
      "- (a filter from standard input) must be the only file";
  struct Case {
    std::vector<std::string> argv;
    std::string out;  // the message on standard output
    std::string err;  // the message on standard error
  };
  const Case cases[] = {
      {{TBLEND, "-", "-", "mix.wav"}, once, ""},
      {{TBLEND, "-", "-", "-"}, "", once},
      {{TJOIN, a, "-", "-"}, once, ""},
      {{TJOIN, "-", a}, "the base file cannot be standard input (-)", ""},
      {{TSHOW, a, "-", "-"},
       "Tamshow v0.2 on Win32 console by Mepo(tamtools@example.org)\n" + once,
       ""},
      {{TGAIN, "1", "1", "-", "-"}, "", alone},
      {{TSWELL, "0", "1", a, "-"}, "", alone},
      {{TSAMELR, "-", a}, "", alone},
      {{TSAMERL, a, "-"}, "", alone},
  };
  const auto before = tt::snapshot(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1] + " " + c.argv[2]);
    // What is on standard input must still be there after the refusal.
    std::vector<std::string> argv = {"/bin/bash", "-c",
                                     "printf unread | { \"$@\"; cat; }", "sh"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    tt::How how;
    how.dir = dir.root().string();
    how.stdoutonly = false;
    const tt::Run r = tt::run(argv, how);
    EXPECT_EQ(r.out, c.out + "unread");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(tt::snapshot(dir) == before);
  }
}

// A filter's refusals are the file's refusals, on standard error, with
// nothing on standard output: the header is held until the file is known
// good.
TEST(Dash, FilterRefusesWithNothingWritten) {
  tt::TempDir dir;
  const tt::bytes mono =
      tt::layout("list", tt::pattern(400, 2),
                 tt::Fmt{.channels = 1, .byterate = 88200, .align = 2})
          .file();
  struct Case {
    const char* name;
    tt::bytes input;
    std::vector<std::string> argv;
    std::string err;
  };
  const Case cases[] = {
      {"not a WAVE file",
       tt::notwave,
       {TGAIN, "1", "1", "-"},
       "file header error"},
      {"data before fmt",
       tt::databeforefmt(8),
       {TSAMELR, "-"},
       "file header error"},
      {"a chunk that runs past the end",
       tt::layout("list", tt::pattern(40)).head.substr(0, 60),
       {TSAMERL, "-"},
       "file header error"},
      {"mono",
       mono,
       {TSAMERL, "-"},
       "the file holds 1-channel 44100 Hz 16-bit PCM; tsamerl needs 16-bit "
       "2-channel PCM"},
      {"stretch after the data",
       tt::wavdata(tt::pattern(400)),
       {TSWELL, "0:1", "0:2", "-"},
       "stretch starts after the end of the data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.put("in", c.input);
    std::vector<std::string> argv = {"/bin/bash", "-c", "cat \"$0\" | \"$@\"",
                                     in};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    tt::How how;
    how.stdoutonly = false;
    const tt::Run r = tt::run(argv, how);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A reader that stops early ends a writer to standard output the Unix way:
// by SIGPIPE, or where that is ignored by a quiet failure; never with a
// message about a full disk.
TEST(Dash, ReaderClosingEarly) {
  tt::TempDir dir;
  const std::string src =
      dir.put("src.wav", tt::wavdata(tt::pattern(20 * sec, 6)));
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"tslice", "\"$1\" 0 20 \"$0\" -"},
      {"tblend", "\"$2\" \"$0\" \"$0\" -"},
      {"thush", "\"$3\" 0:20 -"},
      {"filter", "cat \"$0\" 2>/dev/null | \"$4\" -"},
  };
  for (const bool ignored : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ignored ? ", SIGPIPE ignored" : ""));
      const std::string script =
          std::string(ignored ? "trap '' PIPE; " : "") + c.script +
          " | head -c 100 | wc -c; echo \"${PIPESTATUS[-3]}\"";
      tt::How how;
      how.stdoutonly = false;
      const tt::Run r = tt::run(
          {"/bin/bash", "-c", script, src, TSLICE, TBLEND, THUSH, TSAMELR},
          how);
      // The writer's status comes from the left of the pipe.
      const std::string status = ignored ? "255" : "141";
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "100\n" + status + "\n");
    }
  }
}

}  // namespace

namespace {

// A filter holds the bytes before the samples until the header is known
// good, but only up to a bound: a chunk before the data larger than that
// goes out as it comes, and the output is still every byte as it came.
TEST(Dash, FilterPassesALargeChunkBeforeTheData) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(sec, 8);
  const tt::bytes body =
      tt::bytes("WAVE") + tt::chunk("fmt ", tt::fmtbody({})) +
      tt::chunk("JUNK", tt::pattern(3 << 20, 3)) + tt::chunk("data", data);
  const tt::bytes file =
      "RIFF" + tt::le32(static_cast<std::uint32_t>(body.size())) + body;
  const std::string in = dir.put("in.wav", file);
  const std::string edited = dir.put("edited.wav", file);
  ASSERT_EQ(tt::run({TSAMERL, edited}).status, 0);
  const tt::Run r =
      tt::run({"/bin/bash", "-c", "cat \"$0\" | \"$1\" -", in, TSAMERL});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == tt::readfile(edited));
  EXPECT_FALSE(r.out == file) << "nothing was edited";
}

}  // namespace

namespace {

// A filter whose standard output is a file gives that file the sizes of
// what came where the header announced more (a writer to a pipe cannot go
// back to fill them in) or a RIFF size of 0: counted from where the output
// began, also when standard output stood past a file's start or was opened
// to append. Every other byte is what the same edit in place makes. Into a
// pipe every byte stays as it came.
TEST(Dash, FilterIntoAFileFinishesItsSizes) {
  tt::TempDir dir;
  const tt::bytes data = tt::pattern(sec + 1000, 3);
  const auto n = static_cast<std::uint32_t>(data.size());
  struct Case {
    const char* name;
    const char* layout;
    std::uint32_t datasize;
    std::int64_t riffsize;  // -1: the file's own
    bool fixdata;
    bool fixriff;
  };
  const Case cases[] = {
      {"ffmpeg to a pipe", "list", 0xFFFFFFFFu, 0xFFFFFFFFu, true, true},
      {"sox to a pipe", "canonical", 0x7FFFF000u, 0x7FFFF024u, true, true},
      {"cut short", "canonical", n + 4000, n + 4036, true, true},
      {"RIFF size 0", "junk", n, 0, false, true},
      // Its filter edits no sample, so no sample becomes data.
      {"data size 0", "canonical", 0, 0, false, true},
      {"true sizes, a chunk after the data", "listtrailing", n, -1, false,
       false},
  };
  struct Program {
    std::vector<std::string> argv;
  };
  const Program programs[] = {{{TGAIN, "0.5", "-0.75"}}, {{TSWELL, "0", "1"}}};
  for (const Case& c : cases) {
    tt::bytes in = tt::layout(c.layout, data, {}, c.datasize).file();
    if (c.riffsize >= 0) {
      in.replace(4, 4, tt::le32(static_cast<std::uint32_t>(c.riffsize)));
    }
    const std::string src = dir.put("in.wav", in);
    const riff::Scan scan = riff::scan(in);
    ASSERT_TRUE(scan.ok) << c.name;
    for (const Program& p : programs) {
      // No stretch lies within an empty data chunk.
      if (c.datasize == 0 && p.argv[0] == TSWELL) {
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + ", " + p.argv[0]);
      const std::string edited = dir.put("edited.wav", in);
      std::vector<std::string> inplace = p.argv;
      inplace.push_back(edited);
      ASSERT_EQ(tt::run(inplace).status, 0);
      const tt::bytes asitcame = tt::readfile(edited);
      tt::bytes finished = asitcame;
      if (c.fixdata) {
        finished.replace(
            scan.sizeat, 4,
            tt::le32(static_cast<std::uint32_t>(in.size() - scan.datastart)));
      }
      if (c.fixriff) {
        finished.replace(4, 4,
                         tt::le32(static_cast<std::uint32_t>(in.size() - 8)));
      }
      struct Way {
        const char* name;
        const char* redirect;  // after the filter
        tt::bytes before;      // what the output file held first
        tt::bytes want;
      };
      const Way ways[] = {
          {"into a file", "> out.wav", "", finished},
          {"appended to a file", ">> out.wav", "earlier bytes", finished},
          {"into a file past its start", "", "", "abc" + finished},
          {"into a pipe", "| cat > out.wav", "", asitcame},
      };
      for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        dir.put("out.wav", w.before);
        std::string line = "\"$@\" - < " + quote(src);
        line = *w.redirect != '\0' ? line + " " + w.redirect
                                   : "{ printf abc; " + line + "; } > out.wav";
        std::vector<std::string> args = {"sh"};
        args.insert(args.end(), p.argv.begin(), p.argv.end());
        const tt::Run r = sh(dir, line, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(tt::readfile(dir.path("out.wav")) == w.before + w.want);
      }
    }
  }
}

}  // namespace
