#pragma once

// Helpers shared by the unit and end-to-end tests: run a built program or
// a death test, build WAVE fixtures in code, a temporary folder per test,
// and the references that more than one test compares with.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tt {

// File contents and program output are plain byte strings.
using bytes = std::string;

struct Run {
  bytes out;   // everything the program wrote to standard output
  bytes err;   // everything it wrote to standard error
  int status;  // exit status 0..255, or 128 + signal number
};

// How run starts a program; the defaults suit the suite's own programs.
struct How {
  // The suite's programs write every message to standard output, so by
  // default a byte on standard error fails the calling test, but for the
  // lines on which tgain and tblend tell how many samples wrapped
  // (wrapnote.h), which the tests of that count judge. Off for other tools
  // (sox, python) and for callers that judge standard error themselves.
  bool stdoutonly = true;
  std::string dir;  // the child's working folder; "" keeps the caller's
  // Seconds the child may run. A child still running then is killed, and
  // the calling test fails, so that a program that hangs cannot hang the
  // suite. Generous: the slowest run of the suite, under the sanitizers on
  // a busy machine, takes a small part of it.
  int timeout = 120;
  // More environment variables for the child, as "NAME=value".
  std::vector<std::string> env;
  // Runs in the child right before exec; it may only make system calls.
  void (*inchild)() = nullptr;
  // Standard output is a pseudo-terminal instead of a pipe, so that the
  // program sees a terminal; it passes bytes unchanged (no "\r" added).
  bool tty = false;
};

// How to run another tool (sox, ffmpeg, python): its standard error is
// its own; only the suite's programs must keep theirs empty.
inline const How othertool = [] {
  How h;
  h.stdoutonly = false;
  return h;
}();

// Whether path is one of the suite's own programs: a file of the build
// folder.
bool built(const std::string& path);

// The command line that starts argv: the suite's own programs (those in
// the build folder), when built for another processor, start through the
// emulator that TAM_EMULATOR names, its words split at spaces (such as
// "qemu-aarch64 -L /usr/aarch64-linux-gnu"); other tools start as they
// are. run and spawn start every program this way.
std::vector<std::string> emulated(const std::vector<std::string>& argv);
// The same for a shell script: the words that start prog, each quoted.
std::string shellcommand(const std::string& prog);

// Runs argv[0] with the arguments, without a shell; standard input is
// /dev/null. The child's ASAN_OPTIONS end in detect_leaks=0: the programs
// leave sized blocks allocated when they end through a fatal exit, by
// design, and a leak report would change that exit's status.
Run run(const std::vector<std::string>& argv, const How& how = {});

// A death test: runs f in a child process, which then ends with status 0
// if f has not ended it, and expects the status and an output that the
// regular expression want matches whole. The child sends its standard
// output, where the suite writes every message, to standard error, which
// is all a death test can match; and it checks no leaks, since a fatal
// exit leaves sized blocks allocated by design.
void expectexit(const std::function<void()>& f, int status,
                const std::string& want);

// Starts argv[0] with the arguments, without a shell, with standard input,
// output and error on /dev/null and every signal at its default action and
// let through, whatever the test runner set; returns its process id.
int spawn(const std::vector<std::string>& argv);
// Waits for a spawned process; its status as Run gives it. One still running
// after timeout seconds is killed, and the calling test fails.
int reap(int pid, int timeout = 120);

// Writes all n bytes at p to fd (a pipe a program reads); false, with a
// test failure, when the reader stopped reading.
bool feed(int fd, const char* p, std::size_t n);

// Waits until ready() holds, looking every millisecond; false after a
// minute. Only for a program that is itself waiting for the test (on a
// pipe the test feeds, or held at a system call), never to wait out time.
bool until(const std::function<bool()>& ready);

// As run, with standard output on a pseudo-terminal (How::tty).
Run runtty(const std::vector<std::string>& argv);

// A fresh folder under base, the system's temporary folder unless told,
// removed with all it holds when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base =
                       std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const;
  // Writes the bytes to name and returns the file's path.
  std::string put(const std::string& name, const bytes& content) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

bytes readfile(const std::string& path);

// Every entry under the folder with its bytes (or where a link points, or
// "folder"), so that a refused run can be shown to have changed and created
// nothing.
std::map<std::string, bytes> snapshot(const TempDir& dir);
void writefile(const std::string& path, const bytes& content);
bool exists(const std::string& path);

// Little-endian fields, spelt out independently of the library under test.
bytes le16(std::uint32_t v);
bytes le32(std::uint32_t v);

// Every field of a 44-byte header; the defaults make a canonical one.
struct Header {
  std::uint32_t datasize = 0;
  std::uint32_t riffsize = 0;  // 0: datasize + 36
  bool riffauto = true;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint32_t byterate = 176400;
  std::uint16_t align = 4;
  std::uint16_t bits = 16;
  std::string riff = "RIFF";
  std::string wavefmt = "WAVEfmt ";
  std::string data = "data";
};
bytes header(const Header& h);
bytes header(std::uint32_t datasize);

// Samples as little-endian 16-bit values.
bytes pcm(const std::vector<std::int16_t>& samples);
// A canonical file holding the samples.
bytes wavfile(const std::vector<std::int16_t>& samples);
// A canonical header announcing data.size() bytes, then data, then trailing
// bytes that are not announced.
bytes wavdata(const bytes& data, const bytes& trailing = "");

// One RIFF chunk: its id, its size, its body and a pad byte when the size
// is odd.
bytes chunk(const std::string& id, const bytes& body);

// A fmt chunk body. size 16 is the plain form, 18 adds an empty extension,
// 40 is the extensible form, whose sub-format GUID carries subtag.
struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint32_t byterate = 176400;
  std::uint16_t align = 4;
  std::uint16_t bits = 16;
  std::uint32_t size = 16;
  std::uint16_t subtag = 1;
};
bytes fmtbody(const Fmt& f);

// A WAVE file split where its samples start and end, so that a test can
// tell which bytes a program may change.
struct Wav {
  bytes head;  // everything before the first sample
  bytes data;  // the samples the file holds
  bytes tail;  // everything after them
  bytes file() const { return head + data + tail; }
};

// The samples in a named layout, with the format f; the data chunk
// announces announced bytes (-1: as many as data holds). The layouts are
// those that common software writes: see layouts below.
Wav layout(const std::string& name, const bytes& data, const Fmt& f = {},
           std::int64_t announced = -1);
// "canonical" (the 44-byte header; only it ignores f's size), "list" (a
// LIST chunk between fmt and data, as ffmpeg writes), "junk" (JUNK before
// fmt), "bext", "fact" (an 18-byte fmt and a fact chunk), "fmt18",
// "extensible" (f as a 40-byte extensible fmt), "odd" (an odd-sized chunk
// and its pad byte before the data), "trailing" (a canonical file with a
// LIST chunk after the data), "listtrailing" (a LIST chunk before and
// after the data).
inline const char* const layouts[] = {
    "canonical", "list",       "junk", "bext",     "fact",
    "fmt18",     "extensible", "odd",  "trailing", "listtrailing"};

// A run that must be refused: its arguments after the program, where an
// argument "@" stands for the destination, and its exact output.
struct Refusal {
  std::string name;
  std::vector<std::string> args;
  std::string want;
};

// Runs prog with each refusal's arguments, once, or with "@" replaced in
// turn by every path of dests (an existing file, a new one), and checks
// the output, status 255, and that nothing under dir was changed or
// created.
void expectrefused(const std::string& prog, const std::vector<Refusal>& cases,
                   const TempDir& dir,
                   const std::vector<std::string>& dests = {});

// Text that is no WAVE file but long enough to fill a header.
inline const bytes notwave = "just some text, long enough to fill 44 bytes";

// A RIFF/WAVE file whose data chunk comes before its fmt chunk, which no
// program can read; the data chunk announces datasize bytes and holds none.
bytes databeforefmt(std::uint32_t datasize = 0);

// The absolute path of an executable found on PATH, or "" when there is
// none: run() starts programs without a shell.
std::string onpath(const std::string& name);

// tshow's report: its lines with the numbers cut off, and the numbers.
struct Report {
  std::string labels;
  std::vector<long> values;  // channels, rate, bits, file size, seconds
};
Report report(const bytes& out);

// What tswell must make of file for the times lo and hi (in seconds),
// worked out sample by sample from the definition: the step from the whole
// stretch, rounded once to a double; the gain and the product in extended
// precision; the product rounded to the nearest whole number with halves
// going down. Only samples inside the stretch, the announced data and the
// file itself change.
bytes faded(bytes file, std::int64_t lo, std::int64_t hi);
// The same for times given in frames (1/44100 s).
bytes fadedframes(bytes file, std::int64_t lo, std::int64_t hi);

// n deterministic, varied bytes; different seeds give different bytes.
bytes pattern(std::size_t n, std::uint32_t seed = 1);

// The signed 16-bit sample at byte offset at.
std::int16_t sample(const bytes& b, std::size_t at);

}  // namespace tt
