// Every program on every chunk layout that common software writes, and on
// every format that a program may or may not take. Where the samples stand
// must change nothing but where they stand: an editor gives the data chunk
// the bytes it gives a canonical file holding the same samples and leaves
// every other byte alone, a builder makes the same new file, tshow reports
// the same fields. thush reads no file and has no part here.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

constexpr std::size_t sec = 176400;
const char* const cdaudio = "16-bit 2-channel PCM at 44100 Hz (CD audio)";

// Runs args, in which a word "@x" stands for the path of x.wav in dir, and
// expects a silent success.
void runok(const tt::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  for (const std::string& a : args) {
    argv.push_back(a.starts_with("@") ? dir.path(a.substr(1) + ".wav") : a);
  }
  const tt::Run r = tt::run(argv);
  EXPECT_EQ(r.out, "") << testing::PrintToString(args);
  EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
}

// The file that runs args leaves behind as result, once dir holds files
// beside what it already held.
tt::bytes made(const tt::TempDir& dir,
               const std::map<std::string, tt::bytes>& files,
               const std::vector<std::string>& args,
               const std::string& result) {
  for (const auto& [name, content] : files) {
    dir.put(name + ".wav", content);
  }
  runok(dir, args);
  return tt::readfile(dir.path(result + ".wav"));
}

// The base file after tjoin: its head, both files' samples and a zero pad
// byte when their sum is odd. The RIFF size counts the joined file but its
// first 8 bytes, and the data size field, the head's last 4 bytes, both
// files' samples.
tt::bytes joined(tt::bytes head, const tt::bytes& d1, const tt::bytes& d2) {
  const tt::bytes data = d1 + d2;
  const tt::bytes pad(data.size() % 2, '\0');
  head.replace(4, 4,
               tt::le32(static_cast<std::uint32_t>(head.size() + data.size() +
                                                   pad.size() - 8)));
  head.replace(head.size() - 4, 4,
               tt::le32(static_cast<std::uint32_t>(data.size())));
  return head + data + pad;
}

tt::Report show(const std::string& path) {
  const tt::Run r = tt::run({TSHOW, path});
  EXPECT_EQ(r.status, 0) << r.out;
  return tt::report(r.out);
}

// Every layout twice: with its data chunk's size, and with a size that
// runs 5000 bytes past the end of the file. The data sizes are a second
// and a bit, even and odd: the odd one carries a pad byte.
struct Sample {
  std::string name;
  tt::Wav w;
  tt::bytes inside;   // the file's bytes that lie inside the data chunk
  tt::bytes outside;  // the file's bytes after the data chunk
  tt::bytes canon;    // the canonical file with the same data chunk
  std::int64_t announced;
};

std::vector<Sample> samples() {
  std::vector<Sample> all;
  for (const std::size_t n : {sec + 1000, sec + 1001}) {
    const tt::bytes data = tt::pattern(n, static_cast<std::uint32_t>(n));
    for (const std::int64_t extra : {0, 5000}) {
      const std::int64_t announced =
          extra == 0 ? -1 : static_cast<std::int64_t>(n) + extra;
      for (const char* name : tt::layouts) {
        Sample s;
        s.name = std::string(name) + ", " + std::to_string(n) + " bytes" +
                 (extra == 0 ? "" : ", size past the end");
        s.w = tt::layout(name, data, {}, announced);
        // A size past the end takes in everything after the data chunk's
        // header.
        s.inside = extra == 0 ? s.w.data : s.w.data + s.w.tail;
        s.outside = extra == 0 ? s.w.tail : "";
        s.announced = extra == 0 ? static_cast<std::int64_t>(n) : announced;
        s.canon = tt::layout("canonical", s.inside, {}, announced).file();
        all.push_back(s);
      }
    }
  }
  return all;
}

// What runs give on canonical files, as f.wav in dir, each run once: most
// layouts share their canonical twin.
class Canonical {
 public:
  explicit Canonical(const tt::TempDir& dir) : dir_(dir) {}
  const tt::bytes& made(const tt::bytes& file,
                        const std::vector<std::string>& args,
                        const std::string& result) {
    tt::bytes& r = runs_[{file, args}];
    if (r.empty()) {
      r = ::made(dir_, {{"f", file}}, args, result);
    }
    return r;
  }

 private:
  const tt::TempDir& dir_;
  std::map<std::pair<tt::bytes, std::vector<std::string>>, tt::bytes> runs_;
};

TEST(Layouts, EditorsChangeOnlyTheDataChunk) {
  const std::vector<std::vector<std::string>> edits = {
      {TGAIN, "0.5", "-0.75", "@f"},
      // Fades in over two seconds, past the end of the data.
      {TSWELL, "0:0", "0:2", "@f"},
      // Fades out from one second on: the stretch starts inside the data.
      {TSWELL, "0:2", "0:1", "@f"},
      {TSAMELR, "@f"},
      {TSAMERL, "@f"},
  };
  tt::TempDir dir;
  Canonical canonical(dir);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (const auto& args : edits) {
      SCOPED_TRACE(testing::PrintToString(args));
      const tt::bytes want = canonical.made(s.canon, args, "f").substr(44);
      ASSERT_EQ(want.size(), s.inside.size());
      const tt::bytes got = made(dir, {{"f", s.w.file()}}, args, "f");
      EXPECT_TRUE(got == s.w.head + want + s.outside)
          << "the data chunk differs from the canonical file's, or a byte "
             "outside it changed";
    }
  }
}

TEST(Layouts, BuildersMakeTheSameFileAsFromTheCanonicalOne) {
  tt::TempDir dir;
  // The layout's file as the longer source and as the shorter one.
  dir.put("short.wav", tt::wavdata(tt::pattern(100000, 7)));
  dir.put("long.wav", tt::wavdata(tt::pattern(250002, 8)));
  const std::vector<std::vector<std::string>> builds = {
      {TSLICE, "0:0", "0:2", "@f", "@out"},
      // From one second on: the start is sought from the data chunk.
      {TSLICE, "0:3", "0:1", "@f", "@out"},
      {TBLEND, "@f", "@short", "@out"},
      {TBLEND, "@long", "@f", "@out"},
  };
  Canonical canonical(dir);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (const auto& args : builds) {
      SCOPED_TRACE(testing::PrintToString(args));
      const tt::bytes got = made(dir, {{"f", s.w.file()}}, args, "out");
      EXPECT_TRUE(got == canonical.made(s.canon, args, "out"))
          << "the new file differs";
    }
  }
}

// The base's samples must be its last bytes, so that the added ones follow
// them; the added file's samples are taken from its data chunk alone.
TEST(Layouts, TjoinAppendsToTheDataChunkAndPatchesItsSize) {
  const tt::bytes d2 = tt::pattern(70001, 5);
  const tt::bytes other = tt::wavdata(d2);
  tt::TempDir dir;
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    // A pad byte may follow an odd data chunk; anything more is a chunk.
    const bool after = s.outside.size() > 1;
    const std::string shortfall =
        "base file's header says " + std::to_string(s.announced) +
        " bytes of samples but the file holds " +
        std::to_string(s.w.data.size() + s.w.tail.size()) +
        ": it looks written to a pipe, which leaves placeholder sizes, or "
        "cut short";
    const std::string refusal =
        s.announced > static_cast<std::int64_t>(s.w.data.size()) ? shortfall
        : after ? "base file holds other chunks after its data"
                : "";
    if (!refusal.empty()) {
      const std::string base = dir.put("base.wav", s.w.file());
      const std::string add = dir.put("add.wav", other);
      tt::expectrefused(TJOIN, {{"base", {base, add}, refusal}}, dir, {""});
    } else {
      // Over the pad byte, if any; a new one follows an odd sum.
      const tt::bytes want = joined(s.w.head, s.w.data, d2);
      const tt::bytes got = made(dir, {{"base", s.w.file()}, {"add", other}},
                                 {TJOIN, "@base", "@add"}, "base");
      EXPECT_TRUE(got == want) << "the joined base differs";
    }
    // As the added file, any layout gives what its canonical twin gives.
    const tt::bytes want = made(dir, {{"base", other}, {"add", s.canon}},
                                {TJOIN, "@base", "@add"}, "base");
    const tt::bytes got = made(dir, {{"base", other}, {"add", s.w.file()}},
                               {TJOIN, "@base", "@add"}, "base");
    EXPECT_TRUE(got == want) << "joined with the layout as the added file";
  }
}

TEST(Layouts, TshowReportsTheSameFields) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    tt::TempDir dir;
    const tt::Report want = show(dir.put("canon.wav", s.canon));
    const tt::Report got = show(dir.put("f.wav", s.w.file()));
    EXPECT_EQ(got.labels, want.labels);
    ASSERT_EQ(got.values.size(), 5u);
    ASSERT_EQ(want.values.size(), 5u);
    // The file size is where the data chunk ends by its size.
    std::vector<long> values = want.values;
    values[3] = static_cast<long>(s.w.head.size()) + s.announced;
    EXPECT_EQ(got.values, values);
  }
}

// Files in formats other than CD audio, each in the canonical layout and
// in another: every program that cannot take one refuses it, saying what it
// holds, with status 255 and nothing changed or created; the others take
// it.
TEST(Formats, RefusedByEveryProgramThatCannotTakeThemTakenByTheRest) {
  struct Format {
    const char* name;
    tt::Fmt fmt;
    std::vector<std::string> layouts;
    std::string holds;  // how a refusal names it
    bool stereo16;      // the in-place editors take it
    bool pcm;
    bool joinscd;  // it joins with a CD-audio file
  };
  // Every size a multiple of each format's block align.
  const tt::bytes data = tt::pattern(400008, 3);
  const std::string cd = "2-channel 44100 Hz 16-bit PCM";
  const Format formats[] = {
      {"mono",
       {.channels = 1, .byterate = 88200, .align = 2},
       {"canonical", "list"},
       "1-channel 44100 Hz 16-bit PCM",
       false,
       true,
       false},
      {"48 kHz",
       {.rate = 48000, .byterate = 192000},
       {"canonical", "junk"},
       "2-channel 48000 Hz 16-bit PCM",
       true,
       true,
       false},
      {"8-bit",
       {.byterate = 88200, .align = 2, .bits = 8},
       {"canonical", "fact"},
       "2-channel 44100 Hz 8-bit PCM",
       false,
       true,
       false},
      {"24-bit",
       {.byterate = 264600, .align = 6, .bits = 24},
       {"canonical", "extensible"},
       "2-channel 44100 Hz 24-bit PCM",
       false,
       true,
       false},
      {"32-bit float",
       {.tag = 3, .byterate = 352800, .align = 8, .bits = 32},
       {"canonical", "fmt18"},
       "2-channel 44100 Hz 32-bit floating-point",
       false,
       false,
       false},
      {"extensible float",
       {.byterate = 352800, .align = 8, .bits = 32, .subtag = 3},
       {"extensible"},
       "2-channel 44100 Hz 32-bit floating-point",
       false,
       false,
       false},
      // CD audio in every field but the encoding.
      {"extensible, another sub-format",
       {.subtag = 0x55},
       {"extensible"},
       "2-channel 44100 Hz 16-bit encoding 0x0055",
       false,
       false,
       false},
      // The times count in the byte rate; the editors and tjoin need not.
      {"byte rate off",
       {.byterate = 176000},
       {"canonical", "list"},
       "2-channel 44100 Hz 16-bit PCM with byte rate 176000",
       true,
       true,
       true},
  };
  const tt::bytes cddata = tt::pattern(5000, 4);
  const tt::Wav cdfile = tt::layout("canonical", cddata);
  const std::vector<std::vector<std::string>> editors = {
      {TGAIN, "0.5", "-0.75", "@x"}, {TSAMELR, "@x"}, {TSAMERL, "@x"}};
  const tt::Report cdreport = [&] {
    tt::TempDir dir;
    return show(dir.put("cd.wav", cdfile.file()));
  }();
  for (const Format& f : formats) {
    for (const std::string& layout : f.layouts) {
      SCOPED_TRACE(std::string(f.name) + ", " + layout);
      const tt::Wav w = tt::layout(layout, data, f.fmt);
      tt::TempDir dir;
      tt::TempDir work;  // for the runs that succeed
      const std::string x = dir.put("x.wav", w.file());
      const std::string c = dir.put("cd.wav", cdfile.file());
      const std::string old = dir.put("old.wav", "an existing destination");
      const std::string fresh = dir.path("new.wav");
      const std::string needs = "; tblend needs " + std::string(cdaudio);
      std::vector<std::pair<const char*, tt::Refusal>> refused = {
          {TSWELL,
           {"tswell",
            {"0:0", "0:1", x},
            "the file holds " + f.holds + "; tswell needs " + cdaudio}},
          {TSLICE,
           {"tslice",
            {"0:0", "0:1", x, "@"},
            "the source holds " + f.holds + "; tslice needs " + cdaudio}},
          {TBLEND,
           {"tblend, first", {x, c, "@"}, "source 1 holds " + f.holds + needs}},
          {TBLEND,
           {"tblend, second",
            {c, x, "@"},
            "source 2 holds " + f.holds + needs}},
      };
      if (!f.stereo16) {
        for (const auto& e : editors) {
          const std::string prog = e[0].substr(e[0].rfind('/') + 1);
          std::vector<std::string> args(e.begin() + 1, e.end());
          args.back() = x;
          refused.push_back({e[0].c_str(),
                             {"editor", args,
                              "the file holds " + f.holds + "; " + prog +
                                  " needs 16-bit 2-channel PCM"}});
        }
      }
      if (!f.pcm) {
        refused.push_back(
            {TJOIN,
             {"tjoin, base",
              {x, c},
              "the base file holds " + f.holds + "; tjoin needs PCM"}});
        refused.push_back(
            {TJOIN,
             {"tjoin, added",
              {c, x},
              "the added file holds " + f.holds + "; tjoin needs PCM"}});
        refused.push_back(
            {TJOIN,
             {"tjoin, both",
              {x, dir.path("x2.wav")},
              "the base file holds " + f.holds + "; tjoin needs PCM"}});
      } else if (!f.joinscd) {
        const std::string same = "; tjoin needs the same format in both";
        refused.push_back({TJOIN,
                           {"tjoin, base",
                            {x, c},
                            "the added file holds " + cd +
                                " but the base file " + f.holds + same}});
        refused.push_back({TJOIN,
                           {"tjoin, added",
                            {c, x},
                            "the added file holds " + f.holds +
                                " but the base file " + cd + same}});
      }
      // A second copy, for joining the format with itself.
      dir.put("x2.wav", w.file());
      for (const auto& [prog, refusal] : refused) {
        tt::expectrefused(prog, {refusal}, dir, {fresh, old});
      }

      if (f.stereo16) {
        for (const auto& e : editors) {
          SCOPED_TRACE(e[0]);
          const tt::bytes want =
              made(work, {{"x", tt::layout("canonical", data).file()}}, e, "x");
          EXPECT_TRUE(made(work, {{"x", w.file()}}, e, "x") ==
                      w.head + want.substr(44) + w.tail);
        }
      }
      if (f.pcm) {
        const tt::bytes twice = joined(w.head, data, data);
        EXPECT_TRUE(made(work, {{"a", w.file()}, {"b", w.file()}},
                         {TJOIN, "@a", "@b"}, "a") == twice)
            << "joined with itself";
      }
      if (f.joinscd) {
        EXPECT_TRUE(made(work, {{"a", w.file()}, {"b", cdfile.file()}},
                         {TJOIN, "@a", "@b"},
                         "a") == joined(w.head, data, cddata));
        EXPECT_TRUE(made(work, {{"a", cdfile.file()}, {"b", w.file()}},
                         {TJOIN, "@a", "@b"},
                         "a") == joined(cdfile.head, cddata, data));
      }
      const tt::Report got = show(x);
      EXPECT_EQ(got.labels, cdreport.labels);
      const std::vector<long> want = {
          f.fmt.channels, static_cast<long>(f.fmt.rate), f.fmt.bits,
          static_cast<long>(w.head.size() + data.size()),
          static_cast<long>(data.size() / f.fmt.byterate)};
      EXPECT_EQ(got.values, want);
    }
  }
}

}  // namespace
