#include "os.h"

#include <tuple>

#include "core.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

bool samefile(const char* a, const char* b) {
  const auto identify = [](const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    const HANDLE h = openpath(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
      return false;
    }
    const bool got = GetFileInformationByHandle(h, info) != 0;
    std::ignore = CloseHandle(h);
    return got;
  };
  BY_HANDLE_FILE_INFORMATION ia;
  BY_HANDLE_FILE_INFORMATION ib;
  return identify(a, &ia) && identify(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

bool resize(const char* path, std::uint64_t size) {
  const HANDLE h = openpath(path, GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  const bool ok =
      SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(h) != 0;
  return CloseHandle(h) != 0 && ok;
}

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
SRWLOCK lock = SRWLOCK_INIT;
bool holding = false;
bool pending = false;
HANDLE released = nullptr;  // set while nothing is held

BOOL WINAPI onctrl(DWORD event) {
  AcquireSRWLockExclusive(&lock);
  const bool held = holding;
  if (held) {
    pending = true;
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
}  // namespace

void holdsignals() {
  if (released == nullptr) {
    released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    std::ignore = SetConsoleCtrlHandler(onctrl, TRUE);
  }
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

#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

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

bool samefile(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool resize(const char* path, std::uint64_t size) {
  int r;
  do {
    r = truncate(path, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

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
// Nothing runs in a signal handler: the signals are only blocked, and one
// that came meanwhile ends the process by its default action when they
// are let go. The mask is the calling thread's; a thread started while
// they are held starts with them held, and holds them itself too.
sigset_t held() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void holdsignals() {
  const sigset_t set = held();
  std::ignore = pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void releasesignals() {
  const sigset_t set = held();
  std::ignore = pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

#endif
