#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

// Every program refuses a file that it cannot use in the same way: one
// message, status 255, and nothing changed or created. One table holds the
// files, and one row per program and file role says where such a file goes
// and what the program says about it.

namespace {

TEST(Refusals, FilesNoProgramCanUse) {
  tt::TempDir dir;
  const std::string good =
      dir.put("good.wav", tt::wavdata(tt::pattern(70000, 2)));
  const std::string old = dir.put("old.wav", tt::wavdata(tt::pattern(50, 3)));
  const std::string fresh = dir.path("new.wav");
  std::filesystem::create_directory(dir.path("folder"));

  // How a program can fail to read a file: it is not there, it is a
  // folder, or it holds no WAVE header the suite can read.
  enum Kind { missing, folder, notwave };
  struct File {
    const char* name;
    std::string path;
    Kind kind;
  };
  const File files[] = {
      {"missing", dir.path("none.wav"), missing},
      {"folder", dir.path("folder"), folder},
      {"text", dir.put("text.txt", tt::notwave), notwave},
      {"43 bytes", dir.put("short.wav", tt::header(0).substr(0, 43)), notwave},
      {"empty", dir.put("empty.wav", ""), notwave},
      {"data before fmt",
       dir.put("databeforefmt.wav", tt::databeforefmt(8) + tt::pattern(8)),
       notwave},
  };

  const std::string irf = "open error at irf\n";
  const std::string open = "Open error";
  const std::string header = "file header error";
  const std::string show =
      "Tamshow v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
  struct Role {
    const char* name;
    const char* prog;
    // "F" stands for the file of the table, "@" for a destination, which
    // is an existing file and then a new one.
    std::vector<std::string> args;
    std::string said[3];  // the message for each Kind
  };
  const Role roles[] = {
      // An editor opens its file for update, which a folder refuses.
      {"tgain", TGAIN, {"0.5", "0.5", "F"}, {irf, open, header}},
      {"tswell", TSWELL, {"0:00", "0:01", "F"}, {open, open, header}},
      {"tsamelr", TSAMELR, {"F"}, {irf, open, header}},
      {"tsamerl", TSAMERL, {"F"}, {irf, open, header}},
      // A source is only read: a folder opens, and has no header.
      {"tslice", TSLICE, {"0:0", "0:1", "F", "@"}, {open, header, header}},
      {"tblend, first source",
       TBLEND,
       {"F", good, "@"},
       {irf, header + " 1", header + " 1"}},
      {"tblend, second source",
       TBLEND,
       {good, "F", "@"},
       {irf, header + " 2", header + " 2"}},
      {"tjoin, base file",
       TJOIN,
       {"F", good},
       {irf, open, "base file header error"}},
      {"tjoin, added file", TJOIN, {old, "F"}, {irf, header, header}},
      {"tshow",
       TSHOW,
       {"F"},
       {show + "Open Error", show + "Not Wav File", show + "Not Wav File"}},
  };
  for (const Role& r : roles) {
    SCOPED_TRACE(r.name);
    std::vector<tt::Refusal> cases;
    for (const File& f : files) {
      std::vector<std::string> args = r.args;
      for (std::string& a : args) {
        a = a == "F" ? f.path : a;
      }
      cases.push_back({f.name, args, r.said[f.kind]});
    }
    tt::expectrefused(r.prog, cases, dir, {old, fresh});
  }
}

// A destination that cannot be created is refused before anything is
// written, by the three programs that create one.
TEST(Refusals, DestinationsNoProgramCanCreate) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", tt::wavdata(tt::pattern(1000, 1)));
  const std::string b = dir.put("b.wav", tt::wavdata(tt::pattern(70000, 2)));
  std::filesystem::create_directory(dir.path("folder"));
  const std::string binsave = "open error at binsave\n";
  const std::vector<std::pair<const char*, std::vector<std::string>>> progs = {
      {THUSH, {"0:1"}},
      {TSLICE, {"0:0", "0:1", a}},
      {TBLEND, {a, b}},
  };
  for (const auto& [prog, args] : progs) {
    SCOPED_TRACE(prog);
    std::vector<std::string> folder = args;
    folder.push_back(dir.path("folder"));
    std::vector<std::string> nowhere = args;
    nowhere.push_back(dir.path("nowhere/out.wav"));
    tt::expectrefused(prog,
                      {{"destination folder missing", nowhere, binsave},
                       {"destination is a folder", folder, binsave}},
                      dir);
  }
}

// A source is compared with the destination as the file it reads, so
// standard input redirected from the destination is the destination too.
// With a second hard link the destination is written in place, where the
// source would be emptied before it is read.
TEST(Refusals, SourceRedirectedFromTheDestination) {
  tt::TempDir dir;
  const tt::bytes before = tt::wavdata(tt::pattern(70000, 1));
  const std::string dst = dir.put("dst.wav", before);
  std::filesystem::create_hard_link(dst, dir.path("link.wav"));
  const std::string other =
      dir.put("other.wav", tt::wavdata(tt::pattern(1000, 2)));
  struct Case {
    const char* prog;
    std::vector<std::string> args;  // before the destination
    std::string want;
  };
  const Case cases[] = {
      {TSLICE, {"0", "0.1", "-"}, "destination is the source file"},
      {TBLEND, {other, "-"}, "destination is a source file"},
      {TBLEND, {"-", other}, "destination is a source file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string cmd = "exec " + tt::shellcommand(c.prog);
    for (const std::string& a : c.args) {
      cmd += " '" + a + "'";
    }
    cmd += " \"$1\" < \"$1\"";
    const tt::Run r = tt::run({"/bin/sh", "-c", cmd, "sh", dst});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(tt::readfile(dst) == before);
  }
}

}  // namespace
