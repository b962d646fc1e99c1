#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "walk.h"

// Every program, run once for each call it makes on a file, with that call
// failing (tests/faults/shim.cpp): the first call, then the second, and so
// on until a run makes fewer calls than the one to fail; each time with
// EIO, then with ENOSPC. After every run:
//   - the status is 0 with the output of a clean run, or 255 with one
//     message (a line; tshow's after its banner), or 255 with none (tshow:
//     its report) when the call that failed was the last close of a file,
//     which the programs report by status alone;
//   - the sources are unchanged, and no file appeared or vanished: no
//     temporary file is left behind;
//   - a builder's destination is the old file or the whole new one; one
//     with a second hard link, written in place, may also hold the first
//     part of the new one, and the link shows the same;
//   - an in-place file is untouched, whole, or its first pieces finished
//     and the rest untouched;
//   - tjoin's base is as it was or fully joined;
//   - a run that succeeded left exactly what a clean run leaves.

namespace {

constexpr std::size_t blk = 65536;

enum class Kind { reads, builds, rewrites, edits, joins };

struct Job {
  const char* name;
  std::vector<std::string> args;  // "%x" stands for the file x in the folder
  Kind kind;
  std::string target;  // the file the job changes or makes; "" for none
};

// A rewrite's target gets a second hard link first, under this name, so
// that it is written in place.
const std::string twin = "twin.wav";

// The files every run starts from: two sources of two and a half and one
// and a bit blocks, a base to join to and an older destination; and, for
// the jobs that name it, a file long enough for the in-place walk at
// offsets, which only those get, as it is slow to write for every run.
const std::map<std::string, tt::bytes>& fixture(const Job& job) {
  static const std::map<std::string, tt::bytes> files = {
      {"f.wav", tt::wavdata(tt::pattern(2 * blk + blk / 2, 1))},
      {"g.wav", tt::wavdata(tt::pattern(blk + 1000, 2))},
      {"base.wav", tt::wavdata(tt::pattern(1001, 3))},
      {"dst.wav", "an older destination"},
  };
  static const std::map<std::string, tt::bytes> withlong = [] {
    std::map<std::string, tt::bytes> all = files;
    all["long.wav"] = tt::wavdata(
        tt::pattern(walk::offsets_from + walk::piece_size + 1000, 4));
    return all;
  }();
  return job.target == "long.wav" ? withlong : files;
}

const std::vector<Job>& jobs() {
  static const std::vector<Job> all = {
      {"tgain", {TGAIN, "0.5", "0.25", "%f.wav"}, Kind::edits, "f.wav"},
      {"tswell", {TSWELL, "0:0", "0.5", "%f.wav"}, Kind::edits, "f.wav"},
      {"tsamelr", {TSAMELR, "%f.wav"}, Kind::edits, "f.wav"},
      {"tsamerl", {TSAMERL, "%f.wav"}, Kind::edits, "f.wav"},
      {"tgain long",
       {TGAIN, "0.5", "-1", "%long.wav"},
       Kind::edits,
       "long.wav"},
      // A second of silence, and a range that runs a second past its
      // source, each hold a whole block of zeros past the first boundary,
      // which the builders reserve instead of writing where they can.
      {"thush", {THUSH, "1", "%dst.wav"}, Kind::builds, "dst.wav"},
      {"thush new", {THUSH, "1", "%new.wav"}, Kind::builds, "new.wav"},
      {"thush linked", {THUSH, "1", "%dst.wav"}, Kind::rewrites, "dst.wav"},
      {"tslice",
       {TSLICE, "0.1", "2", "%f.wav", "%dst.wav"},
       Kind::builds,
       "dst.wav"},
      {"tblend",
       {TBLEND, "%f.wav", "%g.wav", "%dst.wav"},
       Kind::builds,
       "dst.wav"},
      {"tjoin",
       {TJOIN, "%base.wav", "%f.wav", "%g.wav"},
       Kind::joins,
       "base.wav"},
      {"tshow", {TSHOW, "%f.wav"}, Kind::reads, ""},
  };
  return all;
}

struct Outcome {
  tt::Run run;
  std::map<std::string, tt::bytes> files;  // by name
  long calls = 0;                          // file calls the run made
  std::string failed;                      // the call that failed, or "-"
};

// Runs job in a fresh folder with the Nth file call failing with err
// (n = 0: none fails).
Outcome attempt(const Job& job, long n, int err) {
  tt::TempDir dir;
  for (const auto& [name, content] : fixture(job)) {
    dir.put(name, content);
  }
  if (job.kind == Kind::rewrites) {
    std::filesystem::create_hard_link(dir.path(job.target), dir.path(twin));
  }
  std::vector<std::string> argv;
  for (const std::string& a : job.args) {
    argv.push_back(a.starts_with("%") ? dir.path(a.substr(1)) : a);
  }
  tt::TempDir logdir;
  const std::string log = logdir.path("log");
  // The dynamic loader splits LD_PRELOAD at blanks and has no way to
  // quote one, which a build folder may hold: the shim is named from its
  // own folder instead, where the child starts (every path it is given is
  // absolute).
  const std::filesystem::path shim = SHIM;
  tt::How how;
  how.dir = shim.parent_path().string();
  how.env = {"LD_PRELOAD=./" + shim.filename().string(),
             "TAM_FAULT_N=" + std::to_string(n),
             "TAM_FAULT_ERRNO=" + std::to_string(err), "TAM_FAULT_LOG=" + log};
  Outcome o;
  o.run = tt::run(argv, how);
  for (const auto& [path, content] : tt::snapshot(dir)) {
    o.files[std::filesystem::path(path).filename().string()] = content;
  }
  std::ifstream in(log);
  in >> o.calls >> o.failed;
  return o;
}

// One message: a line, or a text without a line end.
bool onemessage(const std::string& out) {
  const std::size_t nl = out.find('\n');
  return !out.empty() && (nl == std::string::npos || nl == out.size() - 1);
}

// An in-place file whose first pieces of samples are finished, and whose
// other bytes are as they were. A walk through the stream ends its pieces
// every block from the first sample on, one at offsets on the file's own
// boundaries of walk::piece_size bytes.
bool finishedprefix(const tt::bytes& got, const tt::bytes& before,
                    const tt::bytes& after) {
  if (got.size() != before.size() || after.size() != before.size()) {
    return false;
  }
  // The finished part reaches at most to the first byte that is not, and
  // then the piece that byte is in is as it was from its start on.
  const auto p = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.end(), after.begin()).first - got.begin());
  if (p == got.size()) {
    return true;
  }
  const std::size_t block = p < 44 ? 0 : p - (p - 44) % blk;
  const std::size_t piece = p - p % walk::piece_size;
  const std::size_t cut = std::max(block, piece);
  return got.compare(cut, std::string::npos, before, cut, std::string::npos) ==
         0;
}

struct Tally {
  long runs = 0;
  long failed = 0;     // runs that ended with status 255
  long succeeded = 0;  // runs the failed call did no harm to
};

void check(const Job& job, const Outcome& clean, const Outcome& o, long n,
           int err, Tally* tally) {
  SCOPED_TRACE(std::string(job.name) + ": call " + std::to_string(n) + " (" +
               o.failed + ") fails with " + (err == EIO ? "EIO" : "ENOSPC"));
  ++tally->runs;
  const auto& before = fixture(job);
  if (o.run.status == 0) {
    ++tally->succeeded;
    EXPECT_EQ(o.run.out, clean.run.out);
    EXPECT_TRUE(o.files == clean.files) << "a success left other files";
    return;
  }
  ++tally->failed;
  EXPECT_EQ(o.run.status, 255);
  // A failed last close is reported by the status alone, after what a
  // clean run prints. tshow's banner comes before anything else.
  const bool closing = o.failed == "fclose" || o.failed == "close";
  std::string out = o.run.out;
  if (job.kind == Kind::reads) {
    const std::string banner =
        clean.run.out.substr(0, clean.run.out.find('\n') + 1);
    EXPECT_TRUE(out.starts_with(banner)) << "output: " << out;
    out = out.substr(std::min(banner.size(), out.size()));
  }
  EXPECT_TRUE(onemessage(out) ||
              (closing && (out.empty() || o.run.out == clean.run.out)))
      << "output: " << o.run.out;
  // The same files, and the sources as they were.
  std::vector<std::string> names;
  std::vector<std::string> want;
  for (const auto& [name, content] : o.files) {
    names.push_back(name);
  }
  for (const auto& [name, content] : before) {
    want.push_back(name);
  }
  if (job.kind == Kind::builds && job.target == "new.wav" &&
      o.files.contains("new.wav")) {
    want.push_back("new.wav");
  }
  if (job.kind == Kind::rewrites) {
    want.push_back(twin);
    EXPECT_TRUE(o.files.contains(twin) && o.files.contains(job.target) &&
                o.files.at(twin) == o.files.at(job.target))
        << "the link no longer shows the file";
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want) << "a file appeared or vanished";
  for (const auto& [name, content] : before) {
    if (name == job.target || !o.files.contains(name)) {
      continue;
    }
    EXPECT_TRUE(o.files.at(name) == content) << name << " changed";
  }
  if (job.target.empty() || !o.files.contains(job.target)) {
    return;
  }
  const tt::bytes& got = o.files.at(job.target);
  const tt::bytes& whole = clean.files.at(job.target);
  switch (job.kind) {
  case Kind::builds:
  case Kind::joins:
    EXPECT_TRUE((before.contains(job.target) && got == before.at(job.target)) ||
                got == whole)
        << job.target << " is neither the old file nor the whole new one";
    break;
  case Kind::rewrites:
    EXPECT_TRUE(got == before.at(job.target) || whole.starts_with(got))
        << job.target << " is neither the old file nor a part of the new one";
    break;
  case Kind::edits:
    EXPECT_TRUE(finishedprefix(got, before.at(job.target), whole))
        << job.target << " is not a prefix of finished blocks";
    break;
  case Kind::reads:
    break;
  }
}

TEST(Faults, EveryFileCallFailingInTurn) {
#ifdef TAM_SANITIZED
  // The sanitizer runtime wants to be the first library loaded; the shim
  // comes first here, and the runtime's own hooks still sit behind it.
  std::string asan = "verify_asan_link_order=0";
  if (const char* e = std::getenv("ASAN_OPTIONS")) {
    asan = std::string(e) + ":" + asan;
  }
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
  Tally tally;
  for (const Job& job : jobs()) {
    const Outcome clean = attempt(job, 0, 0);
    ASSERT_EQ(clean.run.status, 0) << job.name << ": " << clean.run.out;
    ASSERT_GT(clean.calls, 0) << job.name << ": the shim counted nothing";
    for (const int err : {EIO, ENOSPC}) {
      for (long n = 1;; ++n) {
        const Outcome o = attempt(job, n, err);
        if (o.failed == "-") {
          // Fewer calls than n: nothing failed, the run is a clean one.
          EXPECT_LT(o.calls, n) << job.name;
          break;
        }
        check(job, clean, o, n, err, &tally);
      }
    }
  }
  std::cout << "fault injection: " << tally.runs << " runs, " << tally.failed
            << " ended with status 255, " << tally.succeeded
            << " succeeded as if nothing had failed\n";
}

}  // namespace
