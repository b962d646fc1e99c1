// libFuzzer target over everything in the suite that reads untrusted bytes:
// each input names a program, its two number arguments and the contents of
// one or two files; the program's own main runs on them in this process and
// the run is held to the promises of tests/hostile/invariants.h. Then the
// chunk walk reads the first file both ways, forward as on a pipe and by
// seeking, and must give the same answer.
//
// The programs end through exit() and leave their blocks and streams to
// the process. fuzz/build therefore renames, in the library's and the
// programs' objects only, main to <prog>_main and exit, malloc, calloc,
// realloc, free, fopen and fclose to the fz_ versions below: exit throws
// back here, through the destructors of everything the run holds, and
// whatever it leaves allocated or open is released before the next one.
// The code under test is byte for byte what the programs run, with
// coverage, and a run costs no fork.
//
// Input layout (every part may be cut short; missing parts are empty):
//   byte 0   program: tgain tswell tsamelr tsamerl thush tslice tblend
//            tjoin tshow, modulo 9
//   byte 1   bits 0-2 destination: 0-3 a new file, 4 an unrelated existing
//            file, 5 the source, 6 a hard link to the source, 7 /dev/full;
//            bits 3-4 second source (tblend, tjoin): 0-1 its own file,
//            2 the first file again, 3 a symbolic link to the first file;
//            bit 5 the last argument left out; bit 6 the first file
//            named through a symbolic link
//   then     the first and the second number argument, each up to a NUL
//            or 31 bytes
//   then     for tblend and tjoin two bytes, little-endian, where the rest
//            splits into the first and the second file; otherwise the
//            rest is the one file

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../tests/hostile/invariants.h"
#include "os.h"
#include "wav.h"

extern "C" {

int tgain_main(int argc, char** argv);
int tswell_main(int argc, char** argv);
int tsamelr_main(int argc, char** argv);
int tsamerl_main(int argc, char** argv);
int thush_main(int argc, char** argv);
int tslice_main(int argc, char** argv);
int tblend_main(int argc, char** argv);
int tjoin_main(int argc, char** argv);
int tshow_main(int argc, char** argv);
}

namespace {

namespace fs = std::filesystem;
using hostile::Tool;

// The largest file a run may write; a header that announces gigabytes
// ends in "disk full at binsave\n" after a few pieces instead.
constexpr rlim_t file_limit = 1 << 20;

// What fz_exit throws to end a run, with the status the run ends with.
// Not a std::exception, so that no handler in the code under test could
// take it for a failure of its own; none catches everything. The C
// library declares exit as throwing nothing, so a function that calls it
// must hold nothing to destroy (fatal and helparg hold nothing): the
// unwinder would stop there and call std::terminate.
struct Exited {
  int status;
};

bool armed = false;  // a program is running, and its exit ends only the run
std::set<void*> blocks;
std::set<std::FILE*> streams;
fs::path dir;  // the run's folder, canonical

struct Prog {
  Tool tool;
  int (*entry)(int, char**);
};
constexpr Prog progs[] = {
    {Tool::tgain, tgain_main},     {Tool::tswell, tswell_main},
    {Tool::tsamelr, tsamelr_main}, {Tool::tsamerl, tsamerl_main},
    {Tool::thush, thush_main},     {Tool::tslice, tslice_main},
    {Tool::tblend, tblend_main},   {Tool::tjoin, tjoin_main},
    {Tool::tshow, tshow_main}};

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::uint8_t byte() { return n_ > 0 ? (--n_, *p_++) : 0; }
  std::string word() {
    std::string s;
    while (n_ > 0 && s.size() < 31) {
      const char c = static_cast<char>(byte());
      if (c == '\0') {
        break;
      }
      s += c;
    }
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), n_);
    n_ = 0;
    return s;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

void put(const fs::path& p, const std::string& b) {
  std::FILE* fp = std::fopen(p.c_str(), "wb");
  if (fp == nullptr || std::fwrite(b.data(), 1, b.size(), fp) != b.size() ||
      std::fclose(fp) != 0) {
    std::abort();  // the harness's own failure, not a finding
  }
}

// Runs entry on argv as its main and returns the status a shell would see.
int launch(int (*entry)(int, char**), std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (std::string& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  int status = 0;
  armed = true;
  try {
    status = entry(static_cast<int>(argv.size()), args.data());
  } catch (const Exited& e) {
    status = e.status;
  }
  armed = false;
  // A temporary file a run left listed goes, as a signal would take it,
  // before the blocks that hold its name are released.
  os::removetemps();
  for (std::FILE* fp : streams) {
    std::fclose(fp);
  }
  streams.clear();
  for (void* p : blocks) {
    std::free(p);
  }
  blocks.clear();
  return status & 0xFF;
}

std::string stdoutnow() {
  std::fflush(stdout);
  const off_t n = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0 && pread(STDOUT_FILENO, s.data(), s.size(), 0) != n) {
    std::abort();
  }
  return s;
}

// The chunk walk on a stream that cannot seek reads forward, the one on a
// file seeks; both must give the same answer on the same bytes. The forward
// walk is taken here on the file itself, which wavreadforward always reads
// forward; a pipe differs only in how the header's first read is served.
std::string walkviolation(const fs::path& p) {
  std::FILE* a = std::fopen(p.c_str(), "rb");
  std::FILE* b = std::fopen(p.c_str(), "rb");
  if (a == nullptr || b == nullptr) {
    std::abort();
  }
  unsigned char buf[wav::header_size];
  wavinfo ws;
  wavinfo wf;
  const bool seek = wavread(a, buf, &ws);
  const bool fwd = wavreadforward(b, buf, &wf, nullptr);
  // Where each walk left its stream: at the first sample on success.
  const long at = std::ftell(a);
  const long bt = std::ftell(b);
  std::fclose(a);
  std::fclose(b);
  if (seek != fwd) {
    return seek ? "the forward walk refused a file the seekable walk took"
                : "the forward walk took a file the seekable walk refused";
  }
  if (seek && (ws.tag != wf.tag || ws.encoding != wf.encoding ||
               ws.channels != wf.channels || ws.rate != wf.rate ||
               ws.byterate != wf.byterate || ws.align != wf.align ||
               ws.bits != wf.bits || ws.datastart != wf.datastart ||
               ws.datasize != wf.datasize || ws.sizeat != wf.sizeat ||
               at != ws.datastart || bt != wf.datastart)) {
    return "the forward and the seekable walk describe the file differently";
  }
  return "";
}

void cleardir() {
  std::error_code ec;
  fs::remove_all(dir / "run", ec);
  fs::create_directory(dir / "run");
}

}  // namespace

extern "C" {

[[noreturn]] void fz_exit(int status) {
  if (!armed) {
    std::exit(status);
  }
  throw Exited{status};
}

void* fz_malloc(std::size_t n) {
  void* p = std::malloc(n);
  if (p != nullptr) {
    blocks.insert(p);
  }
  return p;
}

void* fz_calloc(std::size_t count, std::size_t n) {
  void* p = std::calloc(count, n);
  if (p != nullptr) {
    blocks.insert(p);
  }
  return p;
}

void* fz_realloc(void* old, std::size_t n) {
  void* p = std::realloc(old, n);
  if (p != nullptr) {
    blocks.erase(old);
    blocks.insert(p);
  }
  return p;
}

void fz_free(void* p) {
  blocks.erase(p);
  std::free(p);
}

std::FILE* fz_fopen(const char* path, const char* mode) {
  std::FILE* fp = std::fopen(path, mode);
  if (fp != nullptr) {
    streams.insert(fp);
  }
  return fp;
}

int fz_fclose(std::FILE* fp) {
  streams.erase(fp);
  return std::fclose(fp);
}

int LLVMFuzzerInitialize(int*, char***) {
  // Standard output goes to memory, so that each run's messages can be
  // looked at and nothing floods the terminal.
  const int fd = memfd_create("tamout", 0);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    std::abort();
  }
  const rlimit lim{file_limit, file_limit};
  setrlimit(RLIMIT_FSIZE, &lim);
  // The folder's name takes part in the compares that libFuzzer watches to
  // steer its mutations, so a random name would make two runs from one
  // seed differ: the first free name of a fixed sequence instead.
  for (int i = 0; dir.empty(); ++i) {
    const fs::path p =
        fs::temp_directory_path() / ("tamfuzz." + std::to_string(1000000 + i));
    if (mkdir(p.c_str(), 0700) == 0) {
      dir = fs::canonical(p);
    } else if (errno != EEXIST) {
      std::abort();
    }
  }
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
  return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Ignored, a write past the limit fails like a full disk. libFuzzer sets
  // its own handler after initialising the target, so this goes here.
  static const bool once = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  std::ignore = once;
  Reader in(data, size);
  const Prog& prog = progs[in.byte() % 9];
  const std::uint8_t flags = in.byte();
  const std::string n1 = in.word();
  const std::string n2 = in.word();
  const bool twofiles = prog.tool == Tool::tblend || prog.tool == Tool::tjoin;
  std::string a;
  std::string b;
  if (twofiles) {
    const std::size_t at = in.byte() | std::size_t{in.byte()} << 8;
    a = in.rest();
    b = a.substr(std::min(at, a.size()));
    a.resize(std::min(at, a.size()));
  } else {
    a = in.rest();
  }

  cleardir();
  const fs::path run = dir / "run";
  put(run / "a.wav", a);
  put(run / "b.wav", b);
  put(run / "old.wav", "an unrelated file");
  fs::create_directory(run / "sub");
  fs::create_hard_link(run / "a.wav", run / "ha.wav");
  fs::create_symlink("a.wav", run / "sa.wav");

  const char* dests[] = {"new.wav", "new.wav", "new.wav", "new.wav",
                         "old.wav", "a.wav",   "ha.wav",  nullptr};
  const char* seconds[] = {"b.wav", "b.wav", "a.wav", "sa.wav"};
  const char* d = dests[flags & 7];
  const std::string dest = d != nullptr ? (run / d).string() : "/dev/full";
  const std::string first = (run / (flags & 64 ? "sa.wav" : "a.wav")).string();
  const std::string second = (run / seconds[(flags >> 3) & 3]).string();
  std::vector<std::string> argv = {hostile::toolname(prog.tool)};
  switch (prog.tool) {
  case Tool::tgain:
  case Tool::tswell:
    argv.insert(argv.end(), {n1, n2, first});
    break;
  case Tool::tsamelr:
  case Tool::tsamerl:
  case Tool::tshow:
    argv.push_back(first);
    break;
  case Tool::thush:
    argv.insert(argv.end(), {n1, dest});
    break;
  case Tool::tslice:
    argv.insert(argv.end(), {n1, n2, first, dest});
    break;
  case Tool::tblend:
    argv.insert(argv.end(), {first, second, dest});
    break;
  case Tool::tjoin:
    argv.insert(argv.end(), {first, second});
    break;
  }
  if ((flags & 32) != 0) {
    argv.pop_back();
  }

  const hostile::Snapshot before = hostile::snapshot(run);
  const hostile::Roles roles = hostile::roles(prog.tool, argv, before);
  std::fflush(stdout);
  if (ftruncate(STDOUT_FILENO, 0) != 0 ||
      lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
    std::abort();
  }
  hostile::Outcome o;
  o.status = launch(prog.entry, argv);
  o.out = stdoutnow();
  const hostile::Snapshot after = hostile::snapshot(run);
  std::string why = hostile::violation(prog.tool, roles, before, after, o);
  if (why.empty()) {
    put(run / "a.wav", a);
    why = walkviolation(run / "a.wav");
  }
  if (!why.empty()) {
    std::fprintf(stderr, "\n%s broke a promise: %s\n",
                 hostile::toolname(prog.tool), why.c_str());
    std::abort();
  }
  return 0;
}

}  // extern "C"
