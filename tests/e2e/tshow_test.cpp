#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string banner =
    "Tamshow v0.2 on Win32 console by Mepo(tamtools@example.org)\n";

// The five labels, byte for byte in code page 932.
const std::string labels[] = {
    "\x83\x60\x83\x83\x83\x6C\x83\x8B\x90\x94\x28\x31\x3D\x6D\x6F\x6E\x6F\x2C"
    "\x20\x32\x3D\x73\x74\x65\x72\x65\x6F\x29\x81\x46",
    "\x83\x54\x83\x93\x83\x76\x83\x8A\x83\x93\x83\x4F\x83\x8C\x81\x5B\x83\x67"
    "\x28\x48\x7A\x29\x81\x40\x81\x40\x81\x40\x81\x46",
    "\x82\x50\x89\xB9\x82\xA0\x82\xBD\x82\xE8\x82\xCC\x8E\x67\x97\x70\x83\x72"
    "\x83\x62\x83\x67\x90\x94\x81\x40\x81\x40\x81\x46",
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x83\x54\x83\x43\x83\x59\x28\x62\x79\x74"
    "\x65\x73\x29\x81\x40\x81\x40\x81\x40\x20\x81\x46",
    "\x89\x89\x91\x74\x8E\x9E\x8A\xD4\x28\x95\x62\x29\x81\x40\x81\x40\x81\x40"
    "\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x46",
};

// The same labels as UTF-8 text, for a terminal that shows it.
const std::string textlabels[] = {
    "チャネル数(1=mono, 2=stereo)：", "サンプリングレート(Hz)　　　：",
    "１音あたりの使用ビット数　　：", "ファイルサイズ(bytes)　　　 ：",
    "演奏時間(秒)　　　　　　　　：",
};

std::string report(long ch, long rate, long bits, long size, long secs,
                   const std::string* l = labels) {
  const long v[] = {ch, rate, bits, size, secs};
  std::string out = banner + "\n";
  for (int i = 0; i < 5; ++i) {
    out += l[i] + std::to_string(v[i]) + "\n";
  }
  return out;
}

// The text shown on a terminal must be what the bytes say: glibc's own
// CP932 table converts one into the other.
TEST(Tshow, LabelsAreThirtyBytesOfTheSameText) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(textlabels[i]);
    EXPECT_EQ(labels[i].size(), 30u);
    std::string in = labels[i];
    std::string out(4 * in.size(), '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t left = in.size();
    std::size_t room = out.size();
    ASSERT_EQ(iconv(cd, &src, &left, &dst, &room), 0u);
    out.resize(out.size() - room);
    EXPECT_EQ(out, textlabels[i]);
  }
  iconv_close(cd);
}

TEST(Tshow, ReportsHeaderFields) {
  tt::TempDir dir;
  tt::Header mono;
  mono.channels = 1;
  mono.bits = 8;
  mono.rate = 22050;
  mono.byterate = 22050;
  mono.datasize = 44100;
  tt::Header zero;
  zero.byterate = 0;
  zero.datasize = 500;
  tt::Header overflow;
  overflow.byterate = 0xFFFFFFFFu;
  overflow.datasize = 0x80000000u;
  tt::Header negrate;
  negrate.byterate = 0xFFFFFFFFu;
  negrate.datasize = 7;
  struct Case {
    const char* name;
    tt::bytes file;
    std::string want;
  };
  const Case cases[] = {
      {"one second", tt::header(176400), report(2, 44100, 16, 176444, 1)},
      {"a byte short of a second", tt::header(176399),
       report(2, 44100, 16, 176443, 0)},
      {"a byte short of two seconds", tt::header(352799),
       report(2, 44100, 16, 352843, 1)},
      // Sizes of 2 GiB and more are as long as they say, past 4 GiB too.
      {"2^31", tt::header(0x80000000u),
       report(2, 44100, 16, 2147483692L, 12173)},
      {"3 GiB", tt::header(0xC0000000u),
       report(2, 44100, 16, 3221225516L, 18260)},
      {"largest data size", tt::header(0xFFFFFFFFu),
       report(2, 44100, 16, 4294967339L, 24347)},
      {"real fields", tt::header(mono), report(1, 22050, 8, 44144, 2)},
      {"byte rate 0", tt::header(zero), report(2, 44100, 16, 544, 0)},
      {"both fields 2^31 or more", tt::header(overflow),
       report(2, 44100, 16, 2147483692L, 0)},
      {"byte rate 2^32 - 1", tt::header(negrate), report(2, 44100, 16, 51, 0)},
      {"trailing bytes change nothing", tt::wavdata(tt::pattern(8), "LIST1234"),
       report(2, 44100, 16, 52, 0)},
      {"cut short changes nothing", tt::header(176400) + "ab",
       report(2, 44100, 16, 176444, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.put("a.wav", c.file);
    const tt::Run r = tt::run({TSHOW, p});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tt::readfile(p), c.file);
  }
}

// A person at a UTF-8 terminal reads the labels as text; anything else,
// above all a pipe, gets the bytes scripts were written against. The
// locale comes from the environment as for any program.
TEST(Tshow, LabelsAreTextOnlyOnAUtf8Terminal) {
  tt::TempDir dir;
  const std::string p = dir.put("a.wav", tt::header(176400));
  const std::string text = report(2, 44100, 16, 176444, 1, textlabels);
  const std::string cp932 = report(2, 44100, 16, 176444, 1);
  struct Case {
    const char* name;
    bool tty;
    std::vector<std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"UTF-8 terminal", true, {"LC_ALL=C.UTF-8"}, text},
      {"UTF-8 from LANG",
       true,
       {"-u", "LC_ALL", "-u", "LC_CTYPE", "LANG=C.UTF-8"},
       text},
      {"UTF-8 pipe", false, {"LC_ALL=C.UTF-8"}, cp932},
      {"C terminal", true, {"LC_ALL=C"}, cp932},
      {"no locale set",
       true,
       {"-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "LANG"},
       cp932},
      {"locale not installed", true, {"LC_ALL=xx_XX.UTF-8"}, cp932},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {TSHOW, p});
    const tt::Run r = c.tty ? tt::runtty(argv) : tt::run(argv);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 0);
  }
}

// Files tshow cannot read: tests/e2e/refusals_test.cpp.
TEST(Tshow, Failures) {
  tt::TempDir dir;
  const std::vector<tt::Refusal> cases = {
      {"no argument", {}, banner + "Usage: tshow wavfile"},
  };
  tt::expectrefused(TSHOW, cases, dir);
}

}  // namespace

namespace {

// The report is tshow's whole job, so a report that cannot be written is a
// failure: standard output on a full disk or closed.
TEST(Tshow, LostReportIsNoSuccess) {
  tt::TempDir dir;
  const std::string p = dir.put("a.wav", tt::header(176400));
  for (const char* redirect : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    const tt::Run r = tt::run(
        {"/bin/sh", "-c", std::string("\"$0\" \"$1\" ") + redirect, TSHOW, p});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(tt::readfile(p), tt::header(176400));
  }
}

}  // namespace
