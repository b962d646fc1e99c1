#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tt {

namespace {
// In a forked child: becomes argv[0] with the arguments, or ends with 127.
[[noreturn]] void execargs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Starts argv[0] with standard output on out and standard input on
// /dev/null, then reads what it writes from in until every writer has gone
// (end of file on a pipe, EIO on a terminal's master side).
Run collect(const std::vector<std::string>& argv, int in, int out) {
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    close(in);
    close(out);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    execargs(argv);
  }
  close(out);
  Run r{{}, -1};
  char buf[4096];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(in);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}
}  // namespace

Run run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe");
  }
  return collect(argv, fds[0], fds[1]);
}

Run runtty(const std::vector<std::string>& argv) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("posix_openpt");
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    throw std::runtime_error("pseudo-terminal");
  }
  cfmakeraw(&t);
  if (tcsetattr(slave, TCSANOW, &t) != 0) {
    throw std::runtime_error("tcsetattr");
  }
  return collect(argv, master, slave);
}

int spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      std::signal(sig, SIG_DFL);
      sigaddset(&set, sig);
    }
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    execargs(argv);
  }
  return pid;
}

int reap(int pid) {
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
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
    for (const std::string& d : dests) {
      std::vector<std::string> argv = {prog};
      bool placeholder = false;
      for (const std::string& a : c.args) {
        placeholder = placeholder || a == "@";
        argv.push_back(a == "@" ? d : a);
      }
      SCOPED_TRACE(std::string(c.name) + (placeholder ? " -> " + d : ""));
      const Run r = run(argv);
      EXPECT_EQ(r.out, c.want);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(snapshot(dir), before);
      if (!placeholder) {
        break;
      }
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
