// A close that fails at the very end of a run. Nothing on disk makes
// close(2) fail at will, so the run is started under a seccomp filter that
// hands every close of a descriptor above 2 to this test, which fails the
// one that names the chosen file with EIO and lets every other go through
// (the loader's, the destination's). The test skips where the kernel or a
// container refuses such a filter.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// The socket on which the child hands its end of the filter to the test.
int handover = -1;

// In the child, right before exec: from now on every close of a descriptor
// above 2 waits for the test's answer. Both the socket and the filter's
// descriptor close themselves at exec, without a close call. A child that
// cannot do this ends with status 77 and never runs the program.
void trapcloses() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog prog = {static_cast<unsigned short>(std::size(code)), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    _exit(77);
  }
  const long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
  if (listener < 0) {
    _exit(77);
  }
  const int fd = static_cast<int>(listener);
  char one = 0;
  iovec iov = {&one, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof fd)] = {};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = space;
  msg.msg_controllen = sizeof space;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fd);
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  if (sendmsg(handover, &msg, 0) != 1) {
    _exit(77);
  }
}

// The filter's descriptor as the child sent it, or -1 when the socket
// closed without one.
int receive(int sock) {
  char one = 0;
  iovec iov = {&one, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = space;
  msg.msg_controllen = sizeof space;
  if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != 1) {
    return -1;
  }
  const cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS) {
    return -1;
  }
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

// Answers the child's closes until done: EIO for the file at target, go
// ahead for every other.
void answer(int listener, const std::string& target,
            const std::atomic<bool>& done) {
  pollfd p = {listener, POLLIN, 0};
  while (!done) {
    if (poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0) {
      continue;
    }
    seccomp_notif req = {};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
      continue;
    }
    const std::string fd = "/proc/" + std::to_string(req.pid) + "/fd/" +
                           std::to_string(req.data.args[0]);
    std::error_code ec;
    const fs::path names = fs::read_symlink(fd, ec);
    seccomp_notif_resp resp = {};
    resp.id = req.id;
    if (!ec && names == target) {
      resp.error = -EIO;
    } else {
      resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    std::ignore = ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
  }
}

struct Trapped {
  tt::Run run;
  bool trapped;  // false: the system refused the filter
};

// Runs argv with every close of the file at target failing.
Trapped failclose(const std::vector<std::string>& argv,
                  const std::string& target) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return {{}, false};
  }
  handover = sv[1];
  std::atomic<bool> done{false};
  bool trapped = false;
  const std::string file = fs::canonical(target).string();
  std::thread supervisor([&] {
    const int listener = receive(sv[0]);
    if (listener >= 0) {
      trapped = true;
      answer(listener, file, done);
      close(listener);
    }
  });
  tt::How how;
  how.inchild = trapcloses;
  const tt::Run r = tt::run(argv, how);
  // A child that sent nothing leaves the supervisor waiting for this.
  close(sv[1]);
  done = true;
  supervisor.join();
  close(sv[0]);
  return {r, trapped};
}

// The exit status is the result of closing the last stream: a failed close
// turns a finished run into status 255, with no message and with every
// byte written as usual. Each run is made twice on fresh files, first with
// closes that succeed, which gives what the trapped run must leave.
TEST(FailedClose, IsTheExitStatus) {
  const tt::bytes a = tt::wavdata(tt::pattern(176400 + 1000, 1));
  const tt::bytes b = tt::wavdata(tt::pattern(70000, 2));
  struct Case {
    const char* name;
    // "A" and "B" stand for fresh copies of a and b, "OUT" for a new file.
    std::vector<std::string> args;
    const char* fails;  // the file whose close fails: "A" or "B"
    int status;
  };
  const Case cases[] = {
      {"tgain", {TGAIN, "0.5", "-1", "A"}, "A", 255},
      {"tsamelr", {TSAMELR, "A"}, "A", 255},
      {"tsamerl", {TSAMERL, "A"}, "A", 255},
      {"tswell", {TSWELL, "0:1", "0:0", "A"}, "A", 255},
      {"tswell, equal times", {TSWELL, "0:1", "0:1", "A"}, "A", 255},
      {"tslice", {TSLICE, "0:0", "0:1", "A", "OUT"}, "A", 255},
      {"tblend, second source", {TBLEND, "A", "B", "OUT"}, "B", 255},
      // Only the last stream's close counts; the first source was only read.
      {"tblend, first source", {TBLEND, "A", "B", "OUT"}, "A", 0},
      {"tjoin, added file", {TJOIN, "A", "B"}, "B", 255},
      {"tshow", {TSHOW, "A"}, "A", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::TempDir dir;
    std::vector<std::string> argv = c.args;
    for (std::string& s : argv) {
      s = s == "A"     ? dir.path("a.wav")
          : s == "B"   ? dir.path("b.wav")
          : s == "OUT" ? dir.path("out.wav")
                       : s;
    }
    const auto fresh = [&] {
      std::filesystem::remove(dir.path("out.wav"));
      dir.put("a.wav", a);
      dir.put("b.wav", b);
    };
    fresh();
    const tt::Run plain = tt::run(argv);
    ASSERT_EQ(plain.status, 0);
    const auto want = tt::snapshot(dir);
    fresh();
    const Trapped t =
        failclose(argv, dir.path(c.fails[0] == 'A' ? "a.wav" : "b.wav"));
    if (!t.trapped) {
      GTEST_SKIP() << "this system refuses a seccomp filter with a listener";
    }
    EXPECT_EQ(t.run.out, plain.out);
    EXPECT_EQ(t.run.status, c.status);
    EXPECT_EQ(tt::snapshot(dir), want);
  }
}

}  // namespace
