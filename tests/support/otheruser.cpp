#include "otheruser.h"

#include <grp.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tt {

namespace {

namespace fs = std::filesystem;

// nobody on Debian and most systems: a user who owns nothing of ours.
constexpr uid_t user = 65534;
constexpr gid_t group = 65534;

// The caller's own how.inchild, run once the child is the user.
void (*then)() = nullptr;

// In a child, before exec: system calls only.
bool become() {
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

void becomeuser() {
  if (!become()) {
    _exit(78);
  }
  if (then != nullptr) {
    then();
  }
}

constexpr fs::perms open755 = fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec;

// Runs test, which may only make system calls, in a child that has become
// the user: true when the child became the user and test held.
template <typename F>
bool asuser(F test) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(become() && test() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Why the user cannot work in dir and run programs from bin; "" when it
// can. Asked of the system as that user: the modes and access control
// lists of the folders and of every folder above them count.
std::string closed(const fs::path& dir, const fs::path& bin) {
  struct statvfs vfs = {};
  if (statvfs(bin.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0) {
    return "mounted noexec";
  }
  const std::string d = dir.string();
  const std::string b = bin.string();
  return asuser([&] {
    return access(d.c_str(), R_OK | W_OK | X_OK) == 0 &&
           access(b.c_str(), R_OK | X_OK) == 0;
  })
             ? ""
             : "closed to it";
}

}  // namespace

OtherUser::OtherUser() {
  if (geteuid() != 0) {
    dir_ = std::make_unique<TempDir>();
    return;
  }
  const std::string who =
      "the tests run as root, and the programs must run "
      "as user " +
      std::to_string(user) + ", ";
  if (!asuser([] { return true; })) {
    unable_ = who + "which root cannot become here";
  } else {
    std::vector<fs::path> tried;
    std::string whys;
    for (const fs::path& base : {fs::temp_directory_path(), fs::path("/tmp"),
                                 fs::path("/var/tmp"), fs::path("/dev/shm")}) {
      std::error_code ec;
      if (std::any_of(tried.begin(), tried.end(), [&](const fs::path& t) {
            return fs::equivalent(t, base, ec);
          })) {
        continue;
      }
      tried.push_back(base);
      std::string why;
      try {
        dir_ = std::make_unique<TempDir>(base);
        bin_ = std::make_unique<TempDir>(base);
        fs::permissions(bin_->root(), open755);
        own(dir_->root().string(), open755);
        why = closed(dir_->root(), bin_->root());
      } catch (const std::exception& e) {
        why = e.what();
      }
      if (why.empty()) {
        return;
      }
      dir_.reset();
      bin_.reset();
      whys += (whys.empty() ? "" : "; ") + base.string() + ": " + why;
    }
    unable_ = who + "who can reach no folder to run them from (" + whys + ")";
  }
  // What dir() gives a test that goes on all the same.
  dir_ = std::make_unique<TempDir>();
}

void OtherUser::own(const std::string& path, fs::perms p) const {
  if (geteuid() == 0 && chown(path.c_str(), user, group) != 0) {
    throw std::system_error(errno, std::generic_category(), "chown " + path);
  }
  fs::permissions(path, p);
}

Run OtherUser::run(const std::vector<std::string>& argv, How how) {
  if (!unable_.empty()) {
    throw std::logic_error(unable_);
  }
  if (geteuid() != 0) {
    return tt::run(argv, how);
  }
  // The emulator, where there is one, before the program.
  std::vector<std::string> words = emulated(argv);
  std::string& prog = words.at(words.size() - argv.size());
  if (built(prog)) {
    const fs::path copy = bin_->root() / fs::path(prog).filename();
    if (!fs::exists(copy)) {
      fs::copy_file(prog, copy);
      fs::permissions(copy, open755);
    }
    prog = copy.string();
  }
  then = how.inchild;
  how.inchild = becomeuser;
  return tt::run(words, how);
}

}  // namespace tt
