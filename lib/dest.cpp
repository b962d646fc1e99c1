#include "dest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core.h"
#include "stream.h"
#include "wav.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

struct dest {
  int fd = -1;             // -1: the empty name, nothing is written
  std::string temp;        // the temporary file, "" when written straight
  std::string path;        // the file the temporary file replaces
  bool replacing = false;  // an existing file is written over
  // A temporary file is written in whole aligned blocks (see destput):
  // held bytes wait in pend for the rest of their block.
  unsigned char* pend = nullptr;
  std::uint32_t held = 0;
};

namespace {
// Writes n bytes; false when the system takes no more (a full disk, a
// file size limit, an error).
bool putall(int fd, const unsigned char* buf, std::uint32_t n) {
  while (n > 0) {
    const auto k = ::write(fd, buf, n);
    if (k < 0 && errno == EINTR) {
      continue;
    }
#ifdef EPIPE
    if (k < 0 && errno == EPIPE) {
      readergone();
    }
#endif
    if (k <= 0) {
      return false;
    }
    buf += k;
    n -= static_cast<std::uint32_t>(k);
  }
  return true;
}

// What differs between systems in replacing a file, in one place (the
// offsets, signals and console are in os.h). Windows has no owners,
// groups, symbolic links to follow or link counts to keep, and its rename
// does not replace an existing file; elsewhere POSIX.
namespace fsys {
#ifdef _WIN32
constexpr int binary = O_BINARY;
constexpr const char* separators = "/\\:";
int pid() { return _getpid(); }
int flush(int fd) { return _commit(fd); }
bool replace(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
bool writable(const char* path) { return _access(path, 2) == 0; }
std::string resolve(const std::string& path) { return path; }
bool hardlinked(const struct stat&) { return false; }
void keepowner(int, const struct stat&) {}
bool setmode(int, int) { return true; }
int newmode() { return _S_IREAD | _S_IWRITE; }
void ignorefsize() {}
// Windows has no gathered write; two writes give the same bytes.
bool writetwo(int fd, const unsigned char* a, std::uint32_t na,
              const unsigned char* b, std::uint32_t nb) {
  return putall(fd, a, na) && putall(fd, b, nb);
}
#else
constexpr int binary = 0;
constexpr const char* separators = "/";
int pid() { return static_cast<int>(::getpid()); }
int flush(int fd) { return ::fsync(fd); }
bool replace(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}
bool writable(const char* path) { return ::access(path, W_OK) == 0; }

// The file a chain of symbolic links ends at, so that the link stays and
// its target is replaced. A loop or an unreadable link is left as it is:
// the open that follows fails as it would have.
std::string resolve(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
      return path;
    }
    std::string next(target, static_cast<std::size_t>(n));
    if (next[0] != '/') {
      const std::size_t slash = path.rfind('/');
      next =
          (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + next;
    }
    path = next;
  }
  return path;
}

bool hardlinked(const struct stat& st) { return st.st_nlink > 1; }

// Best effort, as a copy by cp -p: a user may give a file to nobody else,
// and only to a group of their own.
void keepowner(int fd, const struct stat& st) {
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    std::ignore = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
}

bool setmode(int fd, int mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

// What a file created by fopen gets: everything the umask lets through.
int newmode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~static_cast<int>(mask);
}

// A file size limit (ulimit -f) would end the process by SIGXFSZ in the
// middle of a write, leaving the temporary file; ignored, the write fails
// with EFBIG and the run cleans up like on a full disk.
void ignorefsize() { std::signal(SIGXFSZ, SIG_IGN); }

// a then b, in one call where the system takes them whole.
bool writetwo(int fd, const unsigned char* a, std::uint32_t na,
              const unsigned char* b, std::uint32_t nb) {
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
  const auto done = static_cast<std::uint32_t>(n);
  if (done < na) {
    return putall(fd, a + done, na - done) && putall(fd, b, nb);
  }
  return putall(fd, b + (done - na), nb - (done - na));
}
#endif
}  // namespace fsys

dest current;
// A batch's complete temporary files, each with the file it replaces,
// waiting for destcommit.
bool batching = false;
std::vector<std::pair<std::string, std::string>> batch;
constexpr std::uint32_t align = 65536;
// The held bytes of the one destination at a time. Static, so that no run
// can leave it to be freed twice (the fuzz target runs the programs in
// one process); its pages cost nothing until bytes are held.
unsigned char pendbuf[align];

// Starts the use of current afresh. A descriptor still open is one a run
// left behind when it ended without fatal() (a program run in process, as
// the fuzz target runs them); it is closed, not leaked.
void restart() {
  if (current.fd >= 0) {
    std::ignore = ::close(current.fd);
  }
  current = dest{};
}

// Runs from fatal(): the temporary file goes, the destination stays.
void abandon() {
  if (current.fd >= 0) {
    std::ignore = ::close(current.fd);
    current.fd = -1;
  }
  if (!current.temp.empty()) {
    std::ignore = ::unlink(current.temp.c_str());
    current.temp.clear();
  }
  for (const auto& [temp, path] : batch) {
    std::ignore = ::unlink(temp.c_str());
  }
  batch.clear();
}

std::string folderof(const std::string& path) {
  const std::size_t slash = path.find_last_of(fsys::separators);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Makes ".NAME.tamtools-XXXXXX" beside path, for this process alone (0600
// until its mode is set). The name keeps at most 200 bytes of NAME, so
// that it fits where the destination's name fits. Returns the descriptor,
// or -1 with errno set.
int maketemp(const std::string& path, std::string* temp) {
  const std::string folder = folderof(path);
  const std::string name = path.substr(folder.size()).substr(0, 200);
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  auto seed = static_cast<std::uint64_t>(std::time(nullptr)) * 2654435761u +
              static_cast<std::uint64_t>(fsys::pid());
  for (int tries = 0; tries < 100; ++tries) {
    std::string t = folder + "." + name + ".tamtools-";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      t += digits[(seed >> 33) % 36];
    }
    const int fd =
        ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | fsys::binary, 0600);
    if (fd >= 0 || errno != EEXIST) {
      *temp = t;
      return fd;
    }
  }
  return -1;
}

// The way every destination was written before: created or emptied.
int openstraight(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | fsys::binary, 0666);
}
}  // namespace

dest* destopen(const char* path) {
  restart();
  if (path[0] == '\0') {
    return &current;
  }
  // "-" is standard output, written straight like any other stream.
  if (isstd(path)) {
    current.fd = ::fileno(stdout);
    return &current;
  }
  fsys::ignorefsize();
  current.path = fsys::resolve(path);
  struct stat st;
  const bool exists = ::stat(current.path.c_str(), &st) == 0;
  const bool fresh = !exists && errno == ENOENT;
  if (exists && S_ISREG(st.st_mode) && !fsys::writable(current.path.c_str())) {
    fatal("open error at binsave\n");
  }
  if (fresh || (exists && S_ISREG(st.st_mode) && !fsys::hardlinked(st))) {
    std::string temp;
    const int fd = maketemp(current.path, &temp);
    if (fd >= 0) {
      current.fd = fd;
      current.temp = temp;
      current.replacing = exists;
      current.pend = pendbuf;
      atfatal(abandon);
      if (exists) {
        fsys::keepowner(fd, st);
      }
      // After the owner: a change of owner clears the set-id bits.
      if (!fsys::setmode(fd, exists ? static_cast<int>(st.st_mode & 07777)
                                    : fsys::newmode())) {
        fatal("open error at binsave\n");
      }
      return &current;
    }
    // Only a folder that takes no new file means in place; anything else
    // would fail the same way there.
    if (errno != EACCES && errno != EPERM && errno != EROFS) {
      fatal("open error at binsave\n");
    }
  }
  if (batching && (fresh || (exists && S_ISREG(st.st_mode)))) {
    fatal("open error at binsave\n");
  }
  current.fd = openstraight(path);
  if (current.fd < 0) {
    fatal("open error at binsave\n");
  }
  return &current;
}

dest* destappend(const char* path) {
  restart();
  fsys::ignorefsize();
  current.fd = ::open(path, O_WRONLY | O_APPEND | fsys::binary);
  if (current.fd < 0) {
    fatal("open error at binsave\n");
  }
  return &current;
}

// A temporary file gets its bytes in writes that start and end on the
// file's 64 KiB boundaries: the header's 44 bytes would otherwise shift
// every block across a boundary, and the system then keeps the file in
// smaller pieces, which took about 40 % longer to flush to the disk
// (measured with dd writing 100 MB from byte 44 and from byte 0). The
// bytes past the last boundary are held in pend; each block goes out with
// the held bytes before it in one call.
void destput(dest* d, const unsigned char* buf, std::uint32_t len) {
  if (d->fd < 0) {
    return;
  }
  if (d->pend == nullptr) {
    if (!putall(d->fd, buf, len)) {
      fatal("disk full at binsave\n");
    }
    return;
  }
  const std::uint32_t room = align - d->held;
  if (len < room) {
    std::memcpy(d->pend + d->held, buf, len);
    d->held += len;
    return;
  }
  if (!fsys::writetwo(d->fd, d->pend, d->held, buf, room)) {
    fatal("disk full at binsave\n");
  }
  buf += room;
  len -= room;
  const std::uint32_t whole = len - len % align;
  if (!putall(d->fd, buf, whole)) {
    fatal("disk full at binsave\n");
  }
  d->held = len - whole;
  std::memcpy(d->pend, buf + whole, d->held);
}

void desthead(dest* d, std::uint32_t datasize) {
  unsigned char h[wav::header_size];
  wavheader(datasize, h);
  destput(d, h, wav::header_size);
}

void destclose(dest* d) {
  if (d->fd < 0) {
    return;
  }
  if (d->held > 0 && !putall(d->fd, d->pend, d->held)) {
    fatal("disk full at binsave\n");
  }
  d->pend = nullptr;
  d->held = 0;
  // A name gets its new file only once the bytes are on the disk:
  // otherwise a power cut soon after the rename could find the new name
  // there before the bytes it names, an empty or short file where the old
  // one (or nothing) was. The wait for the disk is the price of that.
  if ((d->replacing || !d->temp.empty()) && fsys::flush(d->fd) != 0) {
    fatal("disk full at binsave\n");
  }
  const int fd = d->fd;
  d->fd = -1;
  // A full disk may show only at the close, on a network file system.
  if (::close(fd) != 0) {
    fatal("disk full at binsave\n");
  }
  if (!d->temp.empty() && batching) {
    batch.emplace_back(d->temp, d->path);
    d->temp.clear();
    return;
  }
  if (!d->temp.empty()) {
    if (!fsys::replace(d->temp.c_str(), d->path.c_str())) {
      fatal("rename error at binsave\n");
    }
    d->temp.clear();
    atfatal(nullptr);
  }
}

void destbatch() {
  batching = true;
  batch.clear();
}

void destcommit() {
  for (const auto& [temp, path] : batch) {
    if (!fsys::replace(temp.c_str(), path.c_str())) {
      fatal("rename error at binsave\n");
    }
  }
  batch.clear();
  batching = false;
  atfatal(nullptr);
}
