// Hostile inputs for every program: many generated files and command lines
// from fixed seeds, each run checked against the promises of invariants.h.
// A run that is killed by a signal, reports through a sanitizer (which
// ends with status 1 and writes to standard error) or leaves a file in a
// state it may not leave fails the test with its inputs spelt out.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "invariants.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using hostile::Tool;
using tt::bytes;

// Each child may write at most this much to any one file. A header that
// announces gigabytes then ends in "disk full at binsave\n" after a few
// pieces instead of filling the disk, which keeps every run small while
// still going through the walk's arithmetic for the whole size.
constexpr rlim_t file_limit = 1 << 20;

// A small, portable generator: the standard distributions may differ
// between libraries, and the cases must not.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(next() % n);
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(next()); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }

 private:
  std::uint64_t s_;
};

struct Made {
  std::string what;
  bytes data;
};

// Sizes at the edges of a block and of a second of sound.
constexpr std::uint32_t edges[] = {
    0,      1,      2,      3,      4,      5,      7,
    8,      65532,  65533,  65534,  65535,  65536,  65537,
    65538,  65540,  131071, 131072, 131073, 176399, 176400,
    176401, 176404, 196608, 196609, 262143, 262144, 262145};

// Data size fields far past any file here: at and above 2^31, next to
// 2^32, and where adding the header or a second file wraps.
constexpr std::uint32_t huge[] = {0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                                  0x8000FFFFu, 0x80010000u, 0xFFFF0000u,
                                  0xFFFD4EF0u, 0xFFFFFFD4u, 0xFFFFFFDCu,
                                  0xFFFFFFFCu, 0xFFFFFFFEu, 0xFFFFFFFFu};

std::uint32_t smallsize(Rng& g) {
  return g.chance(50) ? g.pick(edges) : g.below(4096);
}

bytes randombytes(Rng& g, std::size_t n) {
  bytes b(n, '\0');
  for (char& c : b) {
    c = static_cast<char>(g.below(256));
  }
  return b;
}

bytes chunk(const std::string& id, const bytes& body) {
  return id + tt::le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A chunk whose size field says size, whatever body follows it.
bytes rawchunk(const std::string& id, std::uint32_t size, const bytes& body) {
  return id + tt::le32(size) + body;
}

// Chunk sizes that a walk must add without overflow: near 2^31 and 2^32,
// and odd ones whose pad byte takes the sum past 2^32.
constexpr std::uint32_t hugechunks[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u,
                                        0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFEu,
                                        0xFFFFFFFFu};

// A fmt chunk body: CD audio in its three common sizes, or another format.
std::pair<std::string, bytes> anyformat(Rng& g) {
  struct Named {
    const char* name;
    tt::Fmt f;
  };
  const Named formats[] = {
      {"CD audio", {}},
      {"CD audio, 18-byte fmt", {.size = 18}},
      {"CD audio, extensible", {.tag = 0xFFFE, .size = 40}},
      {"mono", {.channels = 1, .byterate = 88200, .align = 2}},
      {"48 kHz", {.rate = 48000, .byterate = 192000}},
      {"8-bit", {.byterate = 88200, .align = 2, .bits = 8}},
      {"24-bit extensible",
       {.tag = 0xFFFE, .byterate = 264600, .align = 6, .bits = 24, .size = 40}},
      {"float", {.tag = 3, .byterate = 352800, .align = 8, .bits = 32}},
      {"extensible float",
       {.tag = 0xFFFE,
        .byterate = 352800,
        .align = 8,
        .bits = 32,
        .size = 40,
        .subtag = 3}},
      {"extensible, cut short", {.tag = 0xFFFE, .size = 24}},
      {"byte rate off", {.byterate = 176000}},
      {"block align 2", {.align = 2}},
      {"14-byte fmt", {.size = 14}},
      {"no fields", {.size = 0}},
  };
  const Named& n = g.pick(formats);
  return {n.name, tt::fmtbody(n.f)};
}

// A RIFF chunk list as writers make it and as they get it wrong: chunks of
// every size before and after the data chunk, thousands of tiny ones, sizes
// past the end and near 2^32, the format after the data or missing, two
// data chunks, other containers and formats.
Made chunklist(Rng& g, std::uint32_t seed) {
  std::string what;
  const auto [fname, fbody] = anyformat(g);
  const bytes fmt = chunk("fmt ", fbody);
  const std::uint32_t n = g.chance(50) ? g.below(3000) : g.pick(edges);
  const bytes samples = tt::pattern(n, seed);
  bytes before;  // between "WAVE" and the data chunk
  bool fmtfirst = !g.chance(8);
  if (fmtfirst) {
    before = fmt;
  }
  what = fname;
  for (std::uint32_t k = g.chance(30) ? 0 : 1 + g.below(4); k > 0; --k) {
    switch (g.below(8)) {
    case 0: {
      const std::uint32_t len = g.below(40);
      before += tt::chunk("JUNK", bytes(len, '\0'));
      what += ", JUNK of " + std::to_string(len);
      break;
    }
    case 1:
      before += tt::chunk("LIST", "INFOISFT" + tt::le32(14) + "Lavf60.16.100");
      what += ", LIST";
      break;
    case 2:
      before += tt::chunk("bext", tt::pattern(602, seed));
      what += ", bext";
      break;
    case 3: {
      // An odd size, with or without the pad byte that belongs to it.
      const bool pad = g.chance(70);
      before += rawchunk("odd ", 3, pad ? "abc\0" : "abc");
      what += pad ? ", odd chunk" : ", odd chunk without its pad";
      break;
    }
    case 4: {
      const std::uint32_t count =
          g.chance(50) ? 1020 + g.below(8) : 1 + g.below(3000);
      for (std::uint32_t i = 0; i < count; ++i) {
        before += rawchunk("tiny", 0, "");
      }
      what += ", " + std::to_string(count) + " empty chunks";
      break;
    }
    case 5: {
      const std::uint32_t size =
          g.chance(50) ? g.pick(hugechunks) : n + 8 + g.below(100);
      before += rawchunk("JUNK", size, "");
      what += ", a chunk of " + std::to_string(size) + " bytes";
      break;
    }
    case 6:
      before += chunk("fmt ", anyformat(g).second);
      what += ", a second fmt";
      break;
    default:
      before += tt::chunk("fact", tt::le32(n / 4));
      what += ", fact";
      break;
    }
  }
  if (!fmtfirst && g.chance(60)) {
    before += fmt;
    what += ", fmt last";
  }
  std::uint32_t announced = n;
  if (g.chance(20)) {
    announced = g.chance(50) ? g.pick(hugechunks) : n + 1 + g.below(5000);
    what += ", data size " + std::to_string(announced);
  }
  bytes after = n % 2 != 0 && g.chance(70) ? bytes(1, '\0') : bytes();
  if (g.chance(25)) {
    switch (g.below(4)) {
    case 0:
      after += tt::chunk("LIST", "INFOIART" + tt::le32(2) + "me");
      what += ", LIST after";
      break;
    case 1:
      after += tt::chunk("data", tt::pattern(g.below(200), seed + 1));
      what += ", a second data chunk";
      break;
    case 2:
      after += fmt;
      what += ", fmt after the data";
      break;
    default:
      after += rawchunk("id3 ", g.pick(hugechunks), "ID3");
      what += ", a huge chunk after";
      break;
    }
  }
  const bytes body =
      "WAVE" + before + rawchunk("data", announced, samples) + after;
  std::uint32_t riff = static_cast<std::uint32_t>(body.size());
  std::string tag = "RIFF";
  switch (g.below(12)) {
  case 0:
    riff = g.u32();
    what += ", RIFF size " + std::to_string(riff);
    break;
  case 1:
    tag = g.chance(50) ? "RIFX" : g.chance(50) ? "RF64" : "BW64";
    what += ", " + tag;
    break;
  default:
    break;
  }
  return {"chunks: " + what + ", " + std::to_string(n) + " data bytes",
          tag + tt::le32(riff) + body};
}

// One generated input file and how it was made.
Made hostilefile(Rng& g) {
  const std::uint32_t seed = g.u32();
  // Most kinds pass the header check, so that the walks get to run; the
  // rest must be refused without a byte changed.
  constexpr std::uint32_t weights[] = {15, 20, 12, 10, 8, 8, 5, 10, 7, 5, 35};
  std::uint32_t total = 0;
  for (const std::uint32_t w : weights) {
    total += w;
  }
  std::uint32_t kind = 0;
  for (std::uint32_t r = g.below(total); r >= weights[kind]; ++kind) {
    r -= weights[kind];
  }
  switch (kind) {
  case 10:
    return chunklist(g, seed);
  case 0: {
    const std::uint32_t d = smallsize(g);
    return {"canonical, " + std::to_string(d) + " data bytes",
            tt::wavdata(tt::pattern(d, seed))};
  }
  case 1: {
    // The header announces far more than the file holds.
    const std::uint32_t n = g.chance(50) ? g.below(3000) : smallsize(g);
    std::uint32_t d = 0;
    switch (g.below(4)) {
    case 0:
      d = n + 1 + g.below(4);
      break;
    case 1:
      d = n + 65536 + g.below(70000);
      break;
    case 2:
      d = 0x80000000u + g.u32() % 0x80000000u;
      break;
    default:
      d = g.pick(huge);
      break;
    }
    return {"data size " + std::to_string(d) + " over " + std::to_string(n) +
                " bytes",
            tt::header(d) + tt::pattern(n, seed)};
  }
  case 2: {
    // A chunk after the samples, as many writers add one.
    const std::uint32_t d = smallsize(g);
    const char* ids[] = {"LIST", "id3 ", "JUNK", "smpl", "data"};
    const std::string id = g.pick(ids);
    return {"canonical, " + std::to_string(d) + " data bytes, then " + id,
            tt::wavdata(tt::pattern(d, seed),
                        chunk(id, tt::pattern(g.below(300), seed + 1)))};
  }
  case 3: {
    // Fewer bytes announced than follow.
    const std::uint32_t d = smallsize(g);
    const std::uint32_t more = 1 + g.below(5000);
    return {"data size " + std::to_string(d) + " under " +
                std::to_string(d + more) + " bytes",
            tt::header(d) + tt::pattern(d + more, seed)};
  }
  case 4: {
    // Another chunk before the samples, or a longer format chunk: the
    // samples no longer start at byte 44.
    const std::uint32_t d = g.below(3000);
    const bytes fmt = tt::header(d).substr(12, 24);
    const bytes samples = chunk("data", tt::pattern(d, seed));
    bytes body;
    std::string what;
    switch (g.below(4)) {
    case 0:
      what = "LIST chunk before the data";
      body = fmt + chunk("LIST", "INFOISFT" + tt::le32(14) + "Lavf60.16.100\0");
      break;
    case 1:
      what = "18-byte format chunk";
      body = "fmt " + tt::le32(18) + fmt.substr(8) + tt::le16(0);
      break;
    case 2:
      what = "fact chunk before the data";
      body = fmt + chunk("fact", tt::le32(d / 4));
      break;
    default:
      what = "JUNK chunk before the format chunk";
      body = chunk("JUNK", bytes(28, '\0')) + fmt;
      break;
    }
    body = "WAVE" + body + samples;
    return {what,
            "RIFF" + tt::le32(static_cast<std::uint32_t>(body.size())) + body};
  }
  case 5: {
    // Shorter than a header, or only just longer.
    const std::uint32_t n = g.chance(80) ? g.below(44) : 44 + g.below(8);
    const bytes full =
        tt::header(g.chance(50) ? n : g.u32()) + tt::pattern(8, seed);
    return {"first " + std::to_string(n) + " bytes of a file",
            full.substr(0, n)};
  }
  case 6: {
    const std::uint32_t n = g.below(600);
    return {"random header and " + std::to_string(n) + " bytes",
            randombytes(g, 44 + n)};
  }
  case 7: {
    // Every field random but the three tags the check looks at.
    bytes h = randombytes(g, 44);
    h.replace(0, 4, "RIFF");
    h.replace(8, 7, "WAVEfmt");
    h.replace(36, 4, "data");
    const std::uint32_t n = g.below(3000);
    return {
        "random fields, data size " + std::to_string(hostile::le32at(h, 40)),
        h + tt::pattern(n, seed)};
  }
  case 8: {
    // A canonical file with a few header bytes changed.
    const std::uint32_t d = smallsize(g);
    bytes f = tt::wavdata(tt::pattern(d, seed));
    std::string what = "canonical, " + std::to_string(d) + " data bytes, byte";
    for (std::uint32_t k = 1 + g.below(4); k > 0; --k) {
      const std::uint32_t at = g.below(44);
      f[at] = static_cast<char>(g.chance(50) ? f[at] ^ (1 << g.below(8))
                                             : g.below(256));
      what += " " + std::to_string(at);
    }
    return {what + " changed", f};
  }
  default: {
    // Tags that nearly match.
    struct Near {
      std::size_t at;
      const char* tag;
    };
    const Near near[] = {
        {0, "RIFX"}, {0, "RF64"}, {0, "riff"},  {8, "WAVEfmx"}, {8, "WAVE fm"},
        {15, "\0"},  {15, "X"},   {36, "DATA"}, {36, "dat "},   {36, "LIST"}};
    const Near& n = g.pick(near);
    const std::uint32_t d = g.below(3000);
    bytes f = tt::wavdata(tt::pattern(d, seed));
    const std::string tag = n.at == 15 ? bytes(n.tag, 1) : bytes(n.tag);
    f.replace(n.at, tag.size(), tag);
    return {"\"" + hostile::detail::show(tag) + "\" at " + std::to_string(n.at),
            f};
  }
  }
}

const char* const goodtimes[] = {"0:0",  "0:1",   "0:1",    "0:2",  "0:0",
                                 "0:1",  "1:-59", " 0:1",   "+0:1", "-0:1",
                                 "0:1x", "0:1:9", "00:002", "0:3",  "0:5"};
const char* const wildtimes[] = {"2147483647:0",
                                 "-2147483648:0",
                                 "0:2147483647",
                                 "0:-2147483648",
                                 "35791394:7",
                                 "35791394:8",
                                 "-35791394:-8",
                                 "0:24347",
                                 "0:24348",
                                 "405:47",
                                 "405:48",
                                 "1:0",
                                 "0:60",
                                 "0:99",
                                 "-1:0",
                                 "0:-1",
                                 "-1:59",
                                 "1:-61",
                                 "2147483647:2147483647",
                                 "-2147483648:-2147483648"};
const char* const badtimes[] = {"",
                                "x",
                                "1",
                                "1:",
                                ":1",
                                "1:x",
                                "1.5:0",
                                "0x1:0",
                                "::",
                                "a:b",
                                "1 :2",
                                "99999999999:0",
                                "0:99999999999",
                                "-",
                                ":",
                                "1:+"};

std::string anytime(Rng& g) {
  const std::uint32_t k = g.below(100);
  return k < 60   ? g.pick(goodtimes)
         : k < 92 ? g.pick(wildtimes)
                  : g.pick(badtimes);
}

const char* const goodfactors[] = {
    "0.5",    "1",    "0",     "-0",     "-1",         "2",      "0.999",
    "1.0001", "-0.5", "32768", "-32768", "65536",      "1e-320", "1e308",
    "-1e308", "1e19", "-1e19", "9.3e18", "4294967296", "0x1p-1", "0x1p70",
    " 2",     "0.5x", "1,5",   "+.5",    "1e-5"};
const char* const badfactors[] = {"nan",      "NaN",   "-nan",   "inf", "-inf",
                                  "infinity", "1e400", "-1e400", "",    "x",
                                  "-",        "e5",    ".",      "0x"};

std::string anyfactor(Rng& g) {
  return g.chance(80) ? g.pick(goodfactors) : g.pick(badfactors);
}

// Paths: "@x" names x in the run's folder, which always holds a.wav and
// b.wav (the generated inputs), old.wav (an unrelated file), sub/ (a
// folder), ha.wav (a hard link to a.wav) and sa.wav (a symbolic link to
// a.wav); new.wav, missing.wav and nodir/ never exist.
const char* const oddfiles[] = {"@ha",       "@sa",    "@sub",
                                "@missing",  "@nodir", "/dev/full",
                                "/dev/null", "@b",     "@old"};
const char* const dests[] = {"@new", "@new",   "@new",     "@new", "@old",
                             "@old", "@a",     "@ha",      "@sa",  "@b",
                             "@sub", "@nodir", "/dev/full"};

std::string anyfile(Rng& g, const char* usual) {
  return g.chance(80) ? usual : g.pick(oddfiles);
}

struct Case {
  std::string what;
  bytes a, b;
  std::vector<std::string> args;  // after the program's path
};

// Sometimes too few arguments, sometimes one too many.
void trim(Rng& g, Case& c) {
  if (g.chance(4)) {
    c.args.resize(g.below(static_cast<std::uint32_t>(c.args.size())));
  } else if (g.chance(3)) {
    c.args.push_back("@b");
  }
}

Case makecase(Tool tool, Rng& g) {
  Case c;
  // The programs that read two files or take two times refuse most
  // hostile inputs; a share of plain files lets their walks run as often.
  const bool plain = (tool == Tool::tslice || tool == Tool::tblend ||
                      tool == Tool::tjoin || tool == Tool::tswell) &&
                     g.chance(35);
  const std::uint32_t n = smallsize(g);
  const Made a = plain ? Made{"canonical, " + std::to_string(n) + " data bytes",
                              tt::wavdata(tt::pattern(n, 3))}
                       : hostilefile(g);
  const std::uint32_t d = g.below(3000);
  const Made b = g.chance(20) ? a
                 : g.chance(40)
                     ? Made{"canonical, " + std::to_string(d) + " data bytes",
                            tt::wavdata(tt::pattern(d, 7))}
                     : hostilefile(g);
  c.a = a.data;
  c.b = b.data;
  c.what = "a.wav: " + a.what + "; b.wav: " + b.what;
  switch (tool) {
  case Tool::tgain:
    c.args = {anyfactor(g), anyfactor(g), anyfile(g, "@a")};
    break;
  case Tool::tswell:
    c.args = {anytime(g), anytime(g), anyfile(g, "@a")};
    break;
  case Tool::tsamelr:
  case Tool::tsamerl:
  case Tool::tshow:
    c.args = {anyfile(g, "@a")};
    break;
  case Tool::thush:
    c.args = {anytime(g), g.chance(50) ? "@new" : g.pick(dests)};
    break;
  case Tool::tslice:
    c.args = {anytime(g), anytime(g), anyfile(g, "@a"),
              g.chance(40) ? "@new" : g.pick(dests)};
    break;
  case Tool::tblend:
    c.args = {anyfile(g, "@a"), anyfile(g, g.chance(15) ? "@a" : "@b"),
              g.chance(40) ? "@new" : g.pick(dests)};
    break;
  case Tool::tjoin: {
    const char* added[] = {"@b", "@b", "@b", "@b", "@a", "@ha", "@sa"};
    c.args = {anyfile(g, "@a"), anyfile(g, g.pick(added))};
    break;
  }
  }
  trim(g, c);
  return c;
}

std::string resolve(const fs::path& dir, const std::string& arg) {
  if (arg.empty() || arg[0] != '@') {
    return arg;
  }
  const std::string n = arg.substr(1);
  if (n == "sub") {
    return (dir / "sub").string();
  }
  if (n == "nodir") {
    return (dir / "nodir" / "x.wav").string();
  }
  return (dir / (n + ".wav")).string();
}

// Lays out the run's folder afresh.
void prepare(const fs::path& dir, const Case& c) {
  fs::remove_all(dir);
  fs::create_directory(dir);
  tt::writefile((dir / "a.wav").string(), c.a);
  tt::writefile((dir / "b.wav").string(), c.b);
  tt::writefile((dir / "old.wav").string(), tt::wavdata(tt::pattern(40)));
  fs::create_directory(dir / "sub");
  fs::create_hard_link(dir / "a.wav", dir / "ha.wav");
  fs::create_symlink("a.wav", dir / "sa.wav");
}

// The limit every child inherits, as from a shell's ulimit -f: at most
// file_limit bytes to any one file, where a write past it fails like a
// full disk. The test's own files are far smaller.
void limitchildren() {
  static const bool once = [] {
    const rlimit lim{file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    return true;
  }();
  std::ignore = once;
}

// Runs argv in dir; standard error is the invariants' to judge, since a
// sanitizer reports there. A run that takes over a minute is killed.
hostile::Outcome launch(const std::vector<std::string>& argv,
                        const fs::path& dir) {
  limitchildren();
  tt::How how;
  how.stdoutonly = false;
  how.dir = dir.string();
  how.timeout = 60;
  const tt::Run r = tt::run(argv, how);
  hostile::Outcome o;
  o.status = r.status;
  o.out = r.out;
  o.err = r.err;
  return o;
}

struct Tally {
  int runs = 0;
  int refused = 0;
  int full = 0;
  int failed = 0;
  std::chrono::duration<double, std::milli> last{0};  // the last run's time
};

// Runs one case and checks it; returns what it broke, or "".
std::string attempt(Tool tool, const char* prog, const Case& c,
                    const fs::path& dir, Tally& t) {
  prepare(dir, c);
  std::vector<std::string> argv = {prog};
  for (const std::string& a : c.args) {
    argv.push_back(resolve(dir, a));
  }
  const hostile::Snapshot before = hostile::snapshot(dir);
  const hostile::Roles roles = hostile::roles(tool, argv, before);
  const auto start = std::chrono::steady_clock::now();
  const hostile::Outcome o = launch(argv, dir);
  t.last = std::chrono::steady_clock::now() - start;
  const hostile::Snapshot after = hostile::snapshot(dir);
  ++t.runs;
  t.refused += o.status == 255 ? 1 : 0;
  t.full += o.out == "disk full at binsave\n" ? 1 : 0;
  return hostile::violation(tool, roles, before, after, o);
}

std::string spell(Tool tool, const Case& c) {
  std::string s = hostile::toolname(tool);
  for (const std::string& a : c.args) {
    s += " '" + hostile::detail::show(a) + "'";
  }
  return s + "\n  with " + c.what;
}

// Every program gets its own seed, so that adding cases to one leaves the
// others' inputs as they were.
void hammer(Tool tool, const char* prog, std::uint64_t seed, int count) {
  Rng g(seed);
  tt::TempDir tmp;
  const fs::path dir = fs::canonical(tmp.root()) / "run";
  Tally t;
  // The slowest run is reported, not judged: a bounded walk shows here as
  // a run that takes no longer than a canonical file's.
  std::chrono::duration<double, std::milli> slowest{0};
  std::string slowcase;
  for (int i = 0; i < count; ++i) {
    const Case c = makecase(tool, g);
    const std::string why = attempt(tool, prog, c, dir, t);
    if (t.last > slowest) {
      slowest = t.last;
      slowcase = "case " + std::to_string(i) + ": " + spell(tool, c);
    }
    if (!why.empty() && ++t.failed <= 5) {
      ADD_FAILURE() << "case " << i << ": " << spell(tool, c) << "\n  " << why;
    }
  }
  std::cout << hostile::toolname(tool) << ": " << t.runs << " hostile runs, "
            << t.refused << " refused (" << t.full
            << " of them for a full disk); slowest " << slowest.count()
            << " ms, " << slowcase << "\n";
  testing::Test::RecordProperty("runs", t.runs);
  EXPECT_EQ(t.failed, 0);
}

// The same hostile files on a stream: tshow's report and a filter's output
// must be what the seekable walk gives on the file.
void stream(Tool tool, const char* prog, std::uint64_t seed, int count) {
  Rng g(seed);
  tt::TempDir tmp;
  const fs::path dir = fs::canonical(tmp.root()) / "run";
  const bool filter = tool != Tool::tshow;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const Made m = hostilefile(g);
    Case c;
    c.a = m.data;
    c.what = "a.wav: " + m.what;
    c.args = {"@a"};
    prepare(dir, c);
    const std::string a = (dir / "a.wav").string();
    const hostile::Outcome seek = launch({prog, a}, dir);
    const bytes edited = tt::readfile(a);
    tt::writefile(a, c.a);
    const hostile::Outcome piped =
        launch({"/bin/bash", "-c", "cat \"$0\" | \"$1\" -", a, prog}, dir);
    const std::string why =
        hostile::streamviolation(seek, piped, filter, edited);
    if (!why.empty() && ++failed <= 5) {
      ADD_FAILURE() << "case " << i << ": " << spell(tool, c) << " | -\n  "
                    << why;
    }
  }
  EXPECT_EQ(failed, 0);
}

TEST(Hostile, TshowOnAStream) { stream(Tool::tshow, TSHOW, 0x5374, 200); }
TEST(Hostile, TsamelrAsAFilter) { stream(Tool::tsamelr, TSAMELR, 0x5366, 200); }

TEST(Hostile, Tgain) { hammer(Tool::tgain, TGAIN, 0x7a61, 240); }
TEST(Hostile, Tswell) { hammer(Tool::tswell, TSWELL, 0x7377, 320); }
TEST(Hostile, Tsamelr) { hammer(Tool::tsamelr, TSAMELR, 0x6c72, 200); }
TEST(Hostile, Tsamerl) { hammer(Tool::tsamerl, TSAMERL, 0x726c, 200); }
TEST(Hostile, Thush) { hammer(Tool::thush, THUSH, 0x6875, 150); }
TEST(Hostile, Tslice) { hammer(Tool::tslice, TSLICE, 0x736c, 320); }
TEST(Hostile, Tblend) { hammer(Tool::tblend, TBLEND, 0x626c, 240); }
TEST(Hostile, Tjoin) { hammer(Tool::tjoin, TJOIN, 0x6a6f, 240); }
TEST(Hostile, Tshow) { hammer(Tool::tshow, TSHOW, 0x7368, 200); }

}  // namespace
