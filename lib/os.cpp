#include "os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "core.h"

namespace {
// The temporary files a signal removes (see guardtemp): names the handler
// reads, changed only while a lock (listed, below) keeps the handler out.
struct templist {
  char** names = nullptr;
  std::size_t count = 0;
  std::size_t room = 0;
};
templist temps;
}  // namespace

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace os {
void binarymode(std::FILE* fp) {
  std::ignore = _setmode(_fileno(fp), _O_BINARY);
}

bool seek(std::FILE* fp, std::int64_t at, int whence) {
  return _fseeki64(fp, at, whence) == 0;
}

std::int64_t tell(std::FILE* fp) { return _ftelli64(fp); }

// ReadFile at an offset moves the handle's position under the stream; the
// walks here stay on the stream, which is all the Windows build needs.
bool offsetio() { return false; }

bool readat(std::FILE* /*fp*/, unsigned char* /*buf*/, std::uint32_t /*n*/,
            std::uint64_t /*at*/, std::uint32_t* got) {
  *got = 0;
  return false;
}

bool writeat(std::FILE* /*fp*/, const unsigned char* /*buf*/,
             std::uint32_t /*n*/, std::uint64_t /*at*/) {
  return false;
}

namespace {
// Standard output's file, opened anew with the right to write anywhere: a
// handle with the right to append only puts every write at the end,
// whatever offset it names. INVALID_HANDLE_VALUE for anything but a file,
// or a file that cannot be opened so (under Wine, one that a Linux program
// opened).
HANDLE writeanywhere() {
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  if (out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) {
    return INVALID_HANDLE_VALUE;
  }
  return ReOpenFile(out, GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
}
}  // namespace

std::int64_t outputend() {
  const HANDLE h = writeanywhere();
  if (h == INVALID_HANDLE_VALUE) {
    return -1;
  }
  std::ignore = CloseHandle(h);
  const std::int64_t end = _lseeki64(_fileno(stdout), 0, SEEK_CUR);
  return end >= 0 ? end : -1;
}

bool outputat(const unsigned char* buf, std::uint32_t n, std::uint64_t at) {
  const HANDLE h = writeanywhere();
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD done = 0;
  const bool ok = WriteFile(h, buf, n, &done, &where) != 0 && done == n;
  return CloseHandle(h) != 0 && ok;
}

namespace {
// The file at path, opened for what access asks (0 to look at it only,
// which also opens a folder), never created; INVALID_HANDLE_VALUE when it
// cannot be. The process's code page is UTF-8 (packaging/windows), so the
// narrow call takes the same names as the C library.
HANDLE openpath(const char* path, DWORD access) {
  return CreateFileA(path, access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     access == 0 ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
}
}  // namespace

namespace {
fileid identifyhandle(HANDLE h) {
  fileid id;
  BY_HANDLE_FILE_INFORMATION info;
  if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0) {
    id.device = info.dwVolumeSerialNumber;
    id.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.known = true;
  }
  return id;
}
}  // namespace

fileid identify(std::FILE* fp) {
  return identifyhandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp))));
}

fileid identify(const char* path) {
  const HANDLE h = openpath(path, 0);
  const fileid id = identifyhandle(h);
  if (h != INVALID_HANDLE_VALUE) {
    std::ignore = CloseHandle(h);
  }
  return id;
}

bool resize(std::FILE* fp, std::uint64_t size) {
  return size <= INT64_MAX &&
         _chsize_s(_fileno(fp), static_cast<__int64>(size)) == 0;
}

int openwrite(const char* path) { return _open(path, _O_WRONLY | _O_BINARY); }

bool empty(int fd) { return _chsize_s(fd, 0) == 0; }

bool writeall(int fd, const unsigned char* buf, std::size_t n) {
  while (n > 0) {
    const unsigned k = n < 0x40000000 ? static_cast<unsigned>(n) : 0x40000000;
    const int w = _write(fd, buf, k);
    if (w <= 0) {
      return false;
    }
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Windows has no gathered write; two writes give the same bytes.
bool writetwo(int fd, const unsigned char* a, std::size_t na,
              const unsigned char* b, std::size_t nb) {
  return writeall(fd, a, na) && writeall(fd, b, nb);
}

bool flush(int fd) { return _commit(fd) == 0; }

reserved reserve(int /*fd*/, std::uint64_t /*len*/) {
  return reserved::unsupported;
}

// Windows has no links that the C library follows.
std::ptrdiff_t linkof(const char* /*path*/, char* /*buf*/,
                      std::size_t /*room*/) {
  return 0;
}

bool hardlinked(const char* path, const struct stat& /*st*/) {
  const HANDLE h = openpath(path, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  std::ignore = CloseHandle(h);
  return got && info.nNumberOfLinks > 1;
}

bool writable(const char* path) { return _access(path, 2) == 0; }

// Rights on a folder are not what _access tells; a folder that takes no
// new file shows when the temporary file cannot be made there.
bool renamable(const char* /*folder*/, const char* /*path*/,
               const struct stat& /*st*/) {
  return true;
}

// Windows files have no owner or group that a copy could keep.
void keepowner(int /*fd*/, const struct stat& /*st*/) {}

// The permission bits are only the read-only flag, which a new file
// lacks, as a writable destination does.
bool setmode(int /*fd*/, unsigned /*mode*/) { return true; }

unsigned newmode() { return _S_IREAD | _S_IWRITE; }

// mkostemp's work: six letters from a generator seeded with the time, the
// process and a count, and the file created only where no file is. It is
// opened with FILE_SHARE_DELETE, so that a console event can remove it
// while it is open (see onctrl); in binary mode, as without _O_TEXT.
int maketemp(char* name) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static std::uint64_t made = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.QuadPart) * 2654435761u +
                       GetCurrentProcessId() + 97 * ++made;
  char* x = name + std::strlen(name) - 6;
  for (int tries = 0; tries < 100; ++tries) {
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      x[i] = digits[(seed >> 33) % 36];
    }
    const HANDLE h =
        CreateFileA(name, GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), 0);
      if (fd < 0) {
        std::ignore = CloseHandle(h);
        std::ignore = DeleteFileA(name);
      }
      return fd;
    }
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
      errno = e == ERROR_ACCESS_DENIED ? EACCES : EIO;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool replace(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

// Windows has no file size signal.
void nofilesizesignal() {}

namespace {
// Standard output in binary mode: a report or a message is the same bytes
// as on every other system, with no carriage return added before each
// newline. The files themselves are always opened with "b".
const bool binaryout = [] {
  os::binarymode(stdout);
  return true;
}();

HANDLE consoleout() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)
             ? h
             : nullptr;
}
}  // namespace

bool textconsole() { return consoleout() != nullptr; }

void puttext(const char* utf8) {
  HANDLE h = consoleout();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (h == nullptr || n <= 1) {
    return;
  }
  std::vector<wchar_t> wide(static_cast<std::size_t>(n));
  std::ignore = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), n);
  // What stdio holds must reach the console before the text that follows.
  std::ignore = std::fflush(stdout);
  DWORD written = 0;
  std::ignore = WriteConsoleW(h, wide.data(), static_cast<DWORD>(n - 1),
                              &written, nullptr);
}
}  // namespace os

namespace {
// Ctrl-C, Ctrl-Break and closing the console run the handler on a thread
// of their own. While a file is half done it only notes the event; the
// hold's release then ends the process as the event would have. A closed
// console ends the process as soon as the handler returns, so for that
// one the handler waits until the file is whole.
// The temporary files listed go first, whenever the event ends the
// process.
SRWLOCK lock = SRWLOCK_INIT;
bool holding = false;
bool pending = false;
HANDLE released = nullptr;  // set while nothing is held

// Keeps the handler out of the list, and the list still, while it lives.
struct listed {
  listed() { AcquireSRWLockExclusive(&lock); }
  ~listed() { ReleaseSRWLockExclusive(&lock); }
  listed(const listed&) = delete;
  listed& operator=(const listed&) = delete;
};

void removefile(const char* path) { std::ignore = DeleteFileA(path); }

// With the lock held.
void removelisted() {
  for (std::size_t i = 0; i < temps.count; ++i) {
    removefile(temps.names[i]);
  }
}

BOOL WINAPI onctrl(DWORD event) {
  AcquireSRWLockExclusive(&lock);
  const bool held = holding;
  if (held) {
    pending = true;
  } else {
    removelisted();
  }
  ReleaseSRWLockExclusive(&lock);
  if (!held) {
    return FALSE;  // the default action: the process ends
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  std::ignore = WaitForSingleObject(released, INFINITE);
  return FALSE;
}

void install() {
  if (released == nullptr) {
    released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    std::ignore = SetConsoleCtrlHandler(onctrl, TRUE);
  }
}
}  // namespace

void holdsignals() {
  install();
  AcquireSRWLockExclusive(&lock);
  holding = true;
  if (released != nullptr) {
    std::ignore = ResetEvent(released);
  }
  ReleaseSRWLockExclusive(&lock);
}

void releasesignals() {
  AcquireSRWLockExclusive(&lock);
  holding = false;
  const bool end = pending;
  if (end) {
    removelisted();
  }
  ReleaseSRWLockExclusive(&lock);
  if (released != nullptr) {
    std::ignore = SetEvent(released);
  }
  if (end) {
    // What an unhandled Ctrl-C does: the process ends at once, with the
    // status Windows gives it, and flushes nothing.
    std::ignore = TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
}

#else  // POSIX

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace os {
void binarymode(std::FILE*) {}

// With _FILE_OFFSET_BITS=64 (set for the whole build) off_t is 64 bits on
// 32-bit systems too.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "64-bit file offsets");

bool seek(std::FILE* fp, std::int64_t at, int whence) {
  return fseeko(fp, static_cast<off_t>(at), whence) == 0;
}

std::int64_t tell(std::FILE* fp) { return ftello(fp); }

bool offsetio() { return true; }

namespace {
// Moves n bytes at offset at, op(done, offset) moving the rest from done
// on as pread or pwrite does, until all have moved, op moves none (the end
// of the file) or fails. The bytes moved, or -1 on a failure.
template <typename Op>
std::int64_t allat(std::uint32_t n, std::uint64_t at, Op op) {
  std::uint32_t done = 0;
  while (done < n) {
    const ssize_t r = op(done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      return -1;
    }
    if (r == 0) {
      break;
    }
    done += static_cast<std::uint32_t>(r);
  }
  return done;
}
}  // namespace

bool readat(std::FILE* fp, unsigned char* buf, std::uint32_t n,
            std::uint64_t at, std::uint32_t* got) {
  const int fd = fileno(fp);
  const std::int64_t r = allat(n, at, [&](std::uint32_t done, off_t off) {
    return pread(fd, buf + done, n - done, off);
  });
  *got = r > 0 ? static_cast<std::uint32_t>(r) : 0;
  return r >= 0;
}

bool writeat(std::FILE* fp, const unsigned char* buf, std::uint32_t n,
             std::uint64_t at) {
  const int fd = fileno(fp);
  return allat(n, at, [&](std::uint32_t done, off_t off) {
           return pwrite(fd, buf + done, n - done, off);
         }) == std::int64_t{n};
}

std::int64_t outputend() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  return lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

// Linux writes at the end of a file opened to append whatever offset
// pwrite names, so the flag is let go for the write and set again.
bool outputat(const unsigned char* buf, std::uint32_t n, std::uint64_t at) {
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  const bool append = flags >= 0 && (flags & O_APPEND) != 0;
  if (flags < 0 ||
      (append && fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_APPEND) != 0)) {
    return false;
  }
  const bool ok = writeat(stdout, buf, n, at);
  return (!append || fcntl(STDOUT_FILENO, F_SETFL, flags) == 0) && ok;
}

namespace {
fileid identifystat(const struct stat& st) {
  fileid id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.number = static_cast<std::uint64_t>(st.st_ino);
  id.known = true;
  return id;
}
}  // namespace

fileid identify(std::FILE* fp) {
  struct stat st;
  return fstat(fileno(fp), &st) == 0 ? identifystat(st) : fileid{};
}

fileid identify(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? identifystat(st) : fileid{};
}

bool resize(std::FILE* fp, std::uint64_t size) {
  int r;
  do {
    r = ftruncate(fileno(fp), static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

int openwrite(const char* path) {
  return ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

bool empty(int fd) { return ::ftruncate(fd, 0) == 0; }

bool writeall(int fd, const unsigned char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, buf, n);
    if (k < 0 && errno == EINTR) {
      continue;
    }
    if (k <= 0) {
      return false;
    }
    buf += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool writetwo(int fd, const unsigned char* a, std::size_t na,
              const unsigned char* b, std::size_t nb) {
  iovec v[2] = {{const_cast<unsigned char*>(a), na},
                {const_cast<unsigned char*>(b), nb}};
  ssize_t n = 0;
  do {
    n = ::writev(fd, v, 2);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return false;
  }
  // Whatever the call left, written the plain way.
  const auto done = static_cast<std::size_t>(n);
  if (done < na) {
    return writeall(fd, a + done, na - done) && writeall(fd, b, nb);
  }
  return writeall(fd, b + (done - na), nb - (done - na));
}

bool flush(int fd) { return ::fsync(fd) == 0; }

// Linux's fallocate, mode 0: the room is allocated (not a hole, so that
// the disk's being full shows now) as unwritten extents, which read as
// zeros. posix_fallocate would not do: where the file system lacks the
// call, glibc's emulation writes a byte into every block instead.
reserved reserve(int fd, std::uint64_t len) {
#ifdef __linux__
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) {
    return reserved::failed;
  }
  const auto n = static_cast<off_t>(len);
  int r;
  do {
    r = ::fallocate(fd, 0, at, n);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // The call is not to be had here: a file system without it (FAT,
    // some network and FUSE ones: EOPNOTSUPP, or EINVAL), a kernel
    // without it (ENOSYS), a sandbox that forbids it (EPERM, which an
    // open file of ours gets for nothing else). The writes that take its
    // place report any real trouble themselves.
    const int e = errno;
    return e == EOPNOTSUPP || e == ENOSYS || e == EINVAL || e == EPERM
               ? reserved::unsupported
               : reserved::failed;
  }
  return ::lseek(fd, at + n, SEEK_SET) < 0 ? reserved::failed : reserved::done;
#else
  static_cast<void>(fd);
  static_cast<void>(len);
  return reserved::unsupported;
#endif
}

// A descriptor's link lies on the /proc file system, whose every entry
// has /proc's device; a system without /proc has no such links.
std::ptrdiff_t linkof(const char* path, char* buf, std::size_t room) {
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
    return 0;
  }
  struct stat proc;
  if (::stat("/proc", &proc) == 0 && proc.st_dev == st.st_dev) {
    return -1;
  }
  const ssize_t n = ::readlink(path, buf, room);
  return n > 0 && static_cast<std::size_t>(n) < room ? n : 0;
}

bool hardlinked(const char* /*path*/, const struct stat& st) {
  return st.st_nlink > 1;
}

bool writable(const char* path) { return ::access(path, W_OK) == 0; }

// Root may rename over anyone's file; a user without root who holds the
// capability to (CAP_FOWNER) is rare enough to be told by the rename
// failing, which leaves the old file.
bool renamable(const char* folder, const char* /*path*/,
               const struct stat& st) {
  const char* dir = folder[0] != '\0' ? folder : ".";
  struct stat ds;
  if (::access(dir, W_OK | X_OK) != 0 || ::stat(dir, &ds) != 0) {
    return false;
  }
  const uid_t me = ::geteuid();
  return (ds.st_mode & S_ISVTX) == 0 || me == 0 || ds.st_uid == me ||
         st.st_uid == me;
}

void keepowner(int fd, const struct stat& st) {
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    std::ignore = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
}

bool setmode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

unsigned newmode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~static_cast<unsigned>(mask);
}

int maketemp(char* name) { return ::mkostemp(name, O_CLOEXEC); }

bool replace(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

void nofilesizesignal() { std::signal(SIGXFSZ, SIG_IGN); }

// The locale is taken from the environment as ls takes it for its colours;
// the C locale comes back so that nothing else changes.
bool textconsole() {
  if (isatty(STDOUT_FILENO) == 0 || std::setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::ignore = std::setlocale(LC_CTYPE, "C");
  return utf8;
}

void puttext(const char* utf8) { putmsg(utf8); }
}  // namespace os

namespace {
// The signals that end a process unless it catches them, and that a user,
// a shell or another program sends to end it: the terminal's (SIGINT,
// SIGQUIT, SIGHUP), kill's (SIGTERM, SIGUSR1, SIGUSR2, the real-time
// ones), the timers' and CPU limit's, and SIGPIPE. SIGXFSZ is ignored
// instead (nofilesizesignal). Signals of a fault in the process itself
// (SIGSEGV, SIGBUS, SIGABRT, ...) are not among them: after one, nothing
// the process holds can be trusted to clean up with.
sigset_t ending() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                        SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE}) {
    sigaddset(&set, sig);
  }
#ifdef SIGPOLL
  sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    sigaddset(&set, sig);
  }
#endif
  return set;
}

// Keeps the handler out of the list, and the list still, while it lives:
// the calling thread holds the signals; a builder has no other thread.
struct listed {
  sigset_t before;
  listed() {
    const sigset_t set = ending();
    std::ignore = pthread_sigmask(SIG_BLOCK, &set, &before);
  }
  ~listed() { std::ignore = pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  listed(const listed&) = delete;
  listed& operator=(const listed&) = delete;
};

void removefile(const char* path) { std::ignore = ::unlink(path); }

// Only what a handler may do: unlink the listed names (built before they
// were listed), then end by the signal at its default action, which the
// return lets through (the signal is blocked while its handler runs).
void onending(int sig) {
  const int saved = errno;
  for (std::size_t i = 0; i < temps.count; ++i) {
    removefile(temps.names[i]);
  }
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  std::ignore = sigaction(sig, &dfl, nullptr);
  std::ignore = raise(sig);
  errno = saved;
}

// Once, at the first temporary file: a signal the user's shell ignores
// stays ignored, and one that the process handles already (a program that
// runs the library inside itself, as a fuzzer does) keeps its handler.
void install() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  const sigset_t set = ending();
  struct sigaction act = {};
  act.sa_handler = onending;
  act.sa_mask = set;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old;
    if (sigismember(&set, sig) == 1 && sigaction(sig, nullptr, &old) == 0 &&
        (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL) {
      std::ignore = sigaction(sig, &act, nullptr);
    }
  }
}
}  // namespace

// A signal that comes meanwhile ends the process by its action when they
// are let go: the default one, or removing the temporary files first. The
// mask is the calling thread's; a thread started while they are held
// starts with them held, and holds them itself too.
void holdsignals() {
  os::nofilesizesignal();
  const sigset_t set = ending();
  std::ignore = pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void releasesignals() {
  const sigset_t set = ending();
  std::ignore = pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

#endif

namespace {
// An empty list holds no memory: a run in process (the fuzz target), whose
// blocks are all released when it ends, then leaves nothing behind for
// the next one. Called with the signals held.
void dropemptylist() {
  if (temps.count == 0) {
    std::free(temps.names);
    temps = templist{};
  }
}
}  // namespace

void os::guardtemp(const char* path) {
  install();
  const std::size_t n = std::strlen(path) + 1;
  auto* name =
      reinterpret_cast<char*>(mepo_malloc(static_cast<std::uint32_t>(n)));
  std::memcpy(name, path, n);
  const listed keep;
  if (temps.count == temps.room) {
    // A new array, filled before it takes the old one's place; plain
    // malloc, since a sized block would misalign the pointers.
    const std::size_t room = temps.room == 0 ? 8 : 2 * temps.room;
    auto** names = static_cast<char**>(std::malloc(room * sizeof(char*)));
    if (names == nullptr) {
      fatal("memory over at mepo_malloc\n");
    }
    if (temps.count > 0) {
      std::memcpy(names, temps.names, temps.count * sizeof(char*));
    }
    char** old = temps.names;
    temps.names = names;
    temps.room = room;
    std::free(old);
  }
  temps.names[temps.count] = name;
  ++temps.count;
}

void os::unguardtemp(const char* path) {
  const listed keep;
  for (std::size_t i = temps.count; i-- > 0;) {
    if (std::strcmp(temps.names[i], path) == 0) {
      char* name = temps.names[i];
      temps.names[i] = temps.names[temps.count - 1];
      --temps.count;
      mepo_free(reinterpret_cast<unsigned char*>(name));
      dropemptylist();
      return;
    }
  }
}

void os::removetemps() {
  const listed keep;
  for (; temps.count > 0; --temps.count) {
    char* name = temps.names[temps.count - 1];
    removefile(name);
    mepo_free(reinterpret_cast<unsigned char*>(name));
  }
  dropemptylist();
}
