#include "trap.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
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
#include <thread>
#include <tuple>

namespace tt {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t native = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t native = 0;  // no filter: nothing is trapped
#endif

// Made before fork: the child may only make system calls.
std::vector<sock_filter> code;
// The socket on which the child hands its end of the filter to the test.
int handover = -1;

std::vector<sock_filter> filter(const std::vector<long>& calls) {
  const auto k = static_cast<unsigned char>(calls.size());
  std::vector<sock_filter> c = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // The i-th test jumps over the rest and the allow after them.
  for (unsigned char i = 0; i < k; ++i) {
    c.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                         static_cast<std::uint32_t>(calls[i]),
                         static_cast<unsigned char>(k - i), 0));
  }
  c.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  c.push_back(
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  c.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1));
  c.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  c.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return c;
}

// In the child, right before exec: SIGINT, SIGTERM and SIGHUP at their
// default actions, whatever the test runner set, as spawn leaves them;
// then installs the filter and sends its descriptor to the test. Both the
// socket and the filter's descriptor close themselves at exec, without a
// call the filter could hold. A child that cannot do this ends with status
// 77 and never runs the program.
void install() {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &dfl, nullptr);
    sigaddset(&set, sig);
  }
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  const sock_fprog prog = {static_cast<unsigned short>(code.size()),
                           code.data()};
  if (native == 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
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

// Answers the child's held calls until done.
void serve(int listener, const std::function<int(const Call&)>& answer,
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
    const std::filesystem::path names = std::filesystem::read_symlink(fd, ec);
    const Call call = {static_cast<int>(req.pid), req.data.nr,
                       ec ? std::string() : names.string()};
    seccomp_notif_resp resp = {};
    resp.id = req.id;
    resp.error = answer(call);
    if (resp.error == 0) {
      resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    // A call whose process has gone needs no answer.
    std::ignore = ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
  }
}

}  // namespace

Trapped runtrapped(const std::vector<std::string>& argv,
                   const std::vector<long>& calls,
                   const std::function<int(const Call&)>& answer) {
  int sv[2];
  if (native == 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)) {
    return {{}, false};
  }
  code = filter(calls);
  handover = sv[1];
  std::atomic<bool> done{false};
  bool trapped = false;
  std::thread supervisor([&] {
    const int listener = receive(sv[0]);
    if (listener >= 0) {
      trapped = true;
      serve(listener, answer, done);
      close(listener);
    }
  });
  How how;
  how.inchild = install;
  const Run r = run(argv, how);
  // A child that sent nothing leaves the supervisor waiting for this.
  close(sv[1]);
  done = true;
  supervisor.join();
  close(sv[0]);
  return {r, trapped};
}

}  // namespace tt
