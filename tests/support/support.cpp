#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "reference.h"
#include "wrapnote.h"

namespace tt {

namespace {

// The caller's environment with leak reports off for the child; later
// options win, so this holds whatever the caller set.
std::vector<std::string> childenv() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = v + ":";
    } else {
      env.push_back(v);
    }
  }
  env.push_back(asan + "detect_leaks=0");
  return env;
}

std::vector<char*> pointers(const std::vector<std::string>& v) {
  std::vector<char*> p;
  for (const std::string& s : v) {
    p.push_back(const_cast<char*>(s.c_str()));
  }
  p.push_back(nullptr);
  return p;
}

// Starts the child with its standard streams on the pipes; -1 when it
// cannot be started.
pid_t start(const std::vector<char*>& args, const std::vector<char*>& envp,
            const int out[2], const int err[2], const How& how) {
  if (how.inchild == nullptr) {
    // posix_spawn, unlike fork, does not copy the caller's address space,
    // which halves the time of the thousands of hostile runs.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY,
                                     0);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    if (!how.dir.empty()) {
      posix_spawn_file_actions_addchdir_np(&fa, how.dir.c_str());
    }
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 ||
        dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0 ||
        (!how.dir.empty() && chdir(how.dir.c_str()) != 0)) {
      _exit(127);
    }
    how.inchild();
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A pseudo-terminal in raw mode, so that the bytes pass unchanged (no
// "\r" before "\n"): the master side to read, the slave side for the
// child's standard output, both closed at exec.
void openpty(int fds[2]) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("posix_openpt");
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    throw std::runtime_error("pseudo-terminal");
  }
  cfmakeraw(&t);
  if (tcsetattr(slave, TCSANOW, &t) != 0) {
    throw std::runtime_error("tcsetattr");
  }
  fds[0] = master;
  fds[1] = slave;
}

}  // namespace

bool built(const std::string& path) {
  return path.rfind(TAM_BUILD_DIR "/", 0) == 0;
}

std::vector<std::string> emulated(const std::vector<std::string>& argv) {
  const char* emu = std::getenv("TAM_EMULATOR");
  if (emu == nullptr || *emu == '\0' || !built(argv.at(0))) {
    return argv;
  }
  std::vector<std::string> words;
  std::istringstream in(emu);
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    words[0] = onpath(words[0]);
  }
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

std::string shellcommand(const std::string& prog) {
  std::string cmd;
  for (const std::string& w : emulated({prog})) {
    std::string quoted = "'";
    for (const char c : w) {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    cmd += (cmd.empty() ? "" : " ") + quoted + "'";
  }
  return cmd;
}

Run run(const std::vector<std::string>& argv, const How& how) {
  // Everything the child needs is made first: between fork and exec only
  // system calls are safe. The pipes close themselves at exec; the copies
  // the child keeps as its standard streams do not.
  std::vector<std::string> env = childenv();
  env.insert(env.end(), how.env.begin(), how.env.end());
  const std::vector<std::string> full = emulated(argv);
  const std::vector<char*> args = pointers(full);
  const std::vector<char*> envp = pointers(env);
  int out[2];
  int err[2];
  if (how.tty) {
    openpty(out);
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = start(args, envp, out, err, how);
  if (pid < 0) {
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
      close(fd);
    }
    throw std::runtime_error("cannot start " + argv[0]);
  }
  close(out[1]);
  close(err[1]);
  // Both pipes are drained together: a child that fills one while the
  // other is being read would wait for ever. A terminal's master side
  // ends with EIO once the child has gone, a pipe with end of file.
  Run r{{}, {}, -1};
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  bytes* into[] = {&r.out, &r.err};
  int live = 2;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(how.timeout);
  while (live > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int n =
        left.count() > 0 ? poll(fds, 2, static_cast<int>(left.count()) + 1) : 0;
    if (n == 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << argv[0] << " still ran after " << how.timeout
                    << " s and was killed";
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buf[4096];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        into[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --live;
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) {
      close(f.fd);
    }
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  if (how.stdoutonly && !onlywrapnotes(r.err)) {
    EXPECT_EQ(r.err, "") << argv[0] << " wrote to standard error";
  }
  return r;
}

bool feed(int fd, const char* p, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = write(fd, p + done, n - done);
    if (w <= 0) {
      ADD_FAILURE() << "the program stopped reading";
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool until(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    usleep(1000);
  }
  return true;
}

Run runtty(const std::vector<std::string>& argv) {
  How how;
  how.tty = true;
  return run(argv, how);
}

int spawn(const std::vector<std::string>& argv) {
  const std::vector<std::string> env = childenv();
  const std::vector<std::string> full = emulated(argv);
  const std::vector<char*> args = pointers(full);
  const std::vector<char*> envp = pointers(env);
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // What a fresh shell gives a program: every signal at its default
    // action (a test may ignore SIGPIPE while it feeds a pipe), none held.
    for (int sig = 1; sig < NSIG; ++sig) {
      std::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int reap(int pid, int timeout) {
  // As run does: a child that hangs is killed and fails the test.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  int ws = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &ws, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "a spawned program still ran after " << timeout
                    << " s and was killed";
      while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(1000);
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

namespace {
bool indeathtest = false;
}  // namespace

void expectexit(const std::function<void()>& f, int status,
                const std::string& want) {
  // What the parent has buffered would otherwise be written twice.
  std::fflush(stdout);
  EXPECT_EXIT(
      {
        indeathtest = true;
        dup2(STDERR_FILENO, STDOUT_FILENO);
        f();
        std::exit(0);
      },
      testing::ExitedWithCode(status), want);
}

TempDir::TempDir(const std::filesystem::path& base) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    root_ = base / ("tamtest-" + std::to_string(getpid()) + "-" +
                    std::to_string(counter++));
    if (std::filesystem::create_directory(root_)) {
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string TempDir::path(const std::string& name) const {
  return (root_ / name).string();
}

std::string TempDir::put(const std::string& name, const bytes& content) const {
  const std::string p = path(name);
  writefile(p, content);
  return p;
}

bytes readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return "<missing>";
  }
  // One read of the whole file: the tests read files of hundreds of MB.
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(path, ec);
  if (ec) {
    return bytes(std::istreambuf_iterator<char>(in), {});
  }
  bytes b(static_cast<std::size_t>(n), '\0');
  in.read(b.data(), static_cast<std::streamsize>(n));
  b.resize(static_cast<std::size_t>(in.gcount()));
  return b;
}

std::map<std::string, bytes> snapshot(const TempDir& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, bytes> s;
  for (const auto& e : fs::recursive_directory_iterator(dir.root())) {
    const std::string p = e.path().string();
    if (e.is_symlink()) {
      s[p] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      s[p] = readfile(p);
    } else {
      s[p] = "folder";
    }
  }
  return s;
}

void expectrefused(const std::string& prog, const std::vector<Refusal>& cases,
                   const TempDir& dir, const std::vector<std::string>& dests) {
  const auto before = snapshot(dir);
  for (const Refusal& c : cases) {
    const bool placeholder =
        std::find(c.args.begin(), c.args.end(), "@") != c.args.end();
    const std::vector<std::string> none = {""};
    for (const std::string& d : placeholder ? dests : none) {
      std::vector<std::string> argv = {prog};
      for (const std::string& a : c.args) {
        argv.push_back(a == "@" ? d : a);
      }
      SCOPED_TRACE(c.name + (placeholder ? " -> " + d : ""));
      const Run r = run(argv);
      EXPECT_EQ(r.out, c.want);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(snapshot(dir), before);
    }
  }
}

void writefile(const std::string& path, const bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

bytes le16(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

bytes le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

bytes header(const Header& h) {
  const std::uint32_t riff = h.riffauto ? h.datasize + 36 : h.riffsize;
  return h.riff + le32(riff) + h.wavefmt + le32(16) + le16(1) +
         le16(h.channels) + le32(h.rate) + le32(h.byterate) + le16(h.align) +
         le16(h.bits) + h.data + le32(h.datasize);
}

bytes header(std::uint32_t datasize) {
  Header h;
  h.datasize = datasize;
  return header(h);
}

bytes pcm(const std::vector<std::int16_t>& samples) {
  bytes b;
  for (const std::int16_t s : samples) {
    b += le16(static_cast<std::uint16_t>(s));
  }
  return b;
}

bytes wavfile(const std::vector<std::int16_t>& samples) {
  return wavdata(pcm(samples));
}

bytes wavdata(const bytes& data, const bytes& trailing) {
  return header(static_cast<std::uint32_t>(data.size())) + data + trailing;
}

bytes databeforefmt(std::uint32_t datasize) {
  return "RIFF" + le32(datasize + 36) + "WAVE" + "data" + le32(datasize) +
         chunk("fmt ", header(16).substr(20, 16));
}

bytes chunk(const std::string& id, const bytes& body) {
  bytes c = id + le32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 != 0) {
    c += '\0';
  }
  return c;
}

bytes fmtbody(const Fmt& f) {
  bytes b = le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.byterate) +
            le16(f.align) + le16(f.bits);
  if (f.size >= 18) {
    b += le16(f.size >= 40 ? 22 : 0);  // extension size
  }
  if (f.size >= 40) {
    // Valid bits, channel mask, then the GUID of the sub-format.
    b += le16(f.bits) + le32(3) + le16(f.subtag) +
         bytes("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  b.resize(f.size, '\0');
  return b;
}

Wav layout(const std::string& name, const bytes& data, const Fmt& f,
           std::int64_t announced) {
  const auto size = static_cast<std::uint32_t>(
      announced < 0 ? static_cast<std::int64_t>(data.size()) : announced);
  const bytes datahead = "data" + le32(size);
  const bytes pad = data.size() % 2 != 0 ? bytes(1, '\0') : bytes();
  const bytes list = chunk("LIST", "INFOISFT" + le32(14) + "Lavf60.3.100\0\0");
  Fmt f18 = f;
  f18.size = 18;
  Fmt fext = f;
  fext.size = 40;
  fext.tag = 0xFFFE;
  bytes before;  // the chunks between "WAVE" and the data chunk
  bytes after;   // the chunks after the data chunk
  if (name == "canonical" || name == "trailing") {
    Fmt f16 = f;
    f16.size = 16;
    Wav w;
    w.head = "RIFF" + le32(size + 36) + "WAVE" + chunk("fmt ", fmtbody(f16)) +
             datahead;
    w.data = data;
    w.tail = name == "trailing" ? chunk("LIST", "INFOIART" + le32(2) + "me")
                                : bytes();
    return w;
  }
  if (name == "list") {
    before = chunk("fmt ", fmtbody(f)) + list;
  } else if (name == "junk") {
    before = chunk("JUNK", bytes(28, '\0')) + chunk("fmt ", fmtbody(f));
  } else if (name == "bext") {
    before = chunk("bext", pattern(602, 9)) + chunk("fmt ", fmtbody(f));
  } else if (name == "fact") {
    before = chunk("fmt ", fmtbody(f18)) +
             chunk("fact", le32(static_cast<std::uint32_t>(data.size() / 4)));
  } else if (name == "fmt18") {
    before = chunk("fmt ", fmtbody(f18));
  } else if (name == "extensible") {
    before = chunk("fmt ", fmtbody(fext));
  } else if (name == "odd") {
    before = chunk("fmt ", fmtbody(f)) + chunk("odd ", "abc");
  } else if (name == "listtrailing") {
    before = chunk("fmt ", fmtbody(f)) + list;
    after = chunk("id3 ", pattern(33, 4));
  } else {
    throw std::runtime_error("no layout " + name);
  }
  Wav w;
  const bytes rest = before + datahead;
  // The RIFF size counts what follows its own 8 bytes, as far as the
  // file goes.
  const std::size_t total =
      4 + rest.size() + data.size() + pad.size() + after.size();
  w.head = "RIFF" + le32(static_cast<std::uint32_t>(total)) + "WAVE" + rest;
  w.data = data;
  w.tail = pad + after;
  return w;
}

std::string onpath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string p = (dir.empty() ? "." : dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) {
      return p;
    }
  }
  return "";
}

Report report(const bytes& out) {
  Report rep;
  std::istringstream in(out);
  std::string line;
  // The banner and an empty line, then a 30-byte label and a number a line.
  for (int i = 0; std::getline(in, line); ++i) {
    if (i < 2) {
      rep.labels += line + "\n";
      continue;
    }
    const std::size_t cut = std::min<std::size_t>(30, line.size());
    rep.labels += line.substr(0, cut) + "\n";
    rep.values.push_back(std::atol(line.c_str() + cut));
  }
  return rep;
}

bytes faded(bytes file, std::int64_t lo, std::int64_t hi) {
  return fadedframes(std::move(file), lo * 44100, hi * 44100);
}

bytes fadedframes(bytes file, std::int64_t lo, std::int64_t hi) {
  constexpr std::uint64_t rate = 4;  // bytes per frame
  const bool out = lo > hi;
  const auto start = static_cast<std::uint64_t>(std::min(lo, hi));
  const auto len =
      static_cast<std::uint64_t>(std::max(lo, hi)) * rate - start * rate;
  if (len == 0) {
    return file;  // an empty stretch fades nothing
  }
  const double step = reference::step(out, len);
  const std::uint32_t offset = out ? 1 : 0;
  std::uint64_t datasize = 0;
  for (std::size_t i = 4; i-- > 0;) {
    datasize = datasize << 8 | static_cast<unsigned char>(file.at(40 + i));
  }
  const std::uint64_t first = 44 + start * rate;
  const std::uint64_t end =
      std::min<std::uint64_t>({first + len, 44 + datasize, file.size()});
  std::uint64_t k = 0;
  for (std::uint64_t at = first; at + 2 <= end; at += 2, ++k) {
    const std::uint16_t v = reference::faded(k, step, offset, sample(file, at));
    file.replace(at, 2, le16(v));
  }
  return file;
}

bytes pattern(std::size_t n, std::uint32_t seed) {
  bytes b(n, '\0');
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<char>(x >> 24);
  }
  return b;
}

std::int16_t sample(const bytes& b, std::size_t at) {
  const auto lo = static_cast<unsigned char>(b.at(at));
  const auto hi = static_cast<unsigned char>(b.at(at + 1));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
}

}  // namespace tt

namespace {
// With CI set (.ci/run sets it), a test that skips fails instead: a tool
// that is missing (python3, sox, ffmpeg) or a system that refuses what a
// test needs must not let CI pass on fewer checks than it seems to run.
class SkipIsFailure : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    if (info.result()->Skipped()) {
      std::string why;
      for (int i = 0; i < info.result()->total_part_count(); ++i) {
        const testing::TestPartResult& part =
            info.result()->GetTestPartResult(i);
        if (part.skipped()) {
          why += std::string(": ") + part.message();
        }
      }
      ADD_FAILURE() << "the test skipped, which counts as a failure when CI "
                       "is set"
                    << why;
    }
  }
};

const bool skipsfail = [] {
  const char* ci = std::getenv("CI");
  const std::string v = ci != nullptr ? ci : "";
  if (!v.empty() && v != "0" && v != "false") {
    // The listeners own what they are given.
    testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
  }
  return true;
}();
}  // namespace

// LeakSanitizer asks this before its check at exit, where there is one: a
// death test's child ends through exit in the middle of a walk, with blocks
// allocated, so only the test process itself is checked.
extern "C" int __lsan_is_turned_off() { return tt::indeathtest ? 1 : 0; }
