#include "dest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core.h"
#include "os.h"
#include "stream.h"
#include "wav.h"

#ifdef _WIN32
#include <io.h>
#else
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
  // Written from the file's start, so that all past the position is the
  // file's end: zeros may be reserved there (see destzeros).
  bool fromstart = false;
};

namespace {
// A destination the temporary file of which waits for destcommit.
struct waiting {
  std::string temp;
  std::string path;
};

dest current;
bool batching = false;
std::vector<waiting> batch;
constexpr std::uint32_t align = 65536;
// The held bytes of the one destination at a time. Static, so that no run
// can leave it to be freed twice (the fuzz target runs the programs in
// one process); its pages cost nothing until bytes are held.
unsigned char pendbuf[align];
// Zeros for destzeros to write where none can be reserved; never written.
unsigned char zeroblock[align];

// Writes n bytes; false when the system takes no more (a full disk, a
// file size limit, an error). A pipe whose reader has gone ends the
// process quietly, as it ends any filter.
bool putall(int fd, const unsigned char* buf, std::uint32_t n) {
  if (os::writeall(fd, buf, n)) {
    return true;
  }
#ifdef EPIPE
  if (errno == EPIPE) {
    readergone();
  }
#endif
  return false;
}

// The temporary file of current, unfinished: closed and removed.
void dropcurrent() {
  if (current.fd >= 0) {
    std::ignore = ::close(current.fd);
    current.fd = -1;
  }
  if (!current.temp.empty()) {
    std::ignore = ::unlink(current.temp.c_str());
    os::unguardtemp(current.temp.c_str());
    current.temp.clear();
  }
}

// Runs from fatal(): every temporary file goes, the batch's too, and every
// destination stays as it was.
void abandon() {
  dropcurrent();
  os::removetemps();
  batch.clear();
  batching = false;
}

// Starts the use of current afresh. A destination still open is one a run
// left behind when it ended without fatal() (a program run in process, as
// the fuzz target runs them): closed, and its unfinished file removed.
void restart() {
  dropcurrent();
  current = dest{};
}

constexpr const char* separators =
#ifdef _WIN32
    "/\\:";
#else
    "/";
#endif

std::string folderof(const std::string& path) {
  const std::size_t slash = path.find_last_of(separators);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// What a name leads to. A symbolic link stays a link, and the file at the
// end of its chain is the one replaced; a loop or an unreadable link is
// left as it is, and the open that follows fails as it would have. A link
// to an open descriptor (/dev/stdout, /dev/fd/N) is not followed by name.
struct target {
  std::string path;
  bool descriptor = false;
};

target resolve(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char next[4096];
    const std::ptrdiff_t n = os::linkof(path.c_str(), next, sizeof next);
    if (n <= 0) {
      return {path, n < 0};
    }
    std::string to(next, static_cast<std::size_t>(n));
    if (to[0] != '/') {
      to = folderof(path) + to;
    }
    path = to;
  }
  return {path, false};
}

// Makes ".NAME.tamtools-XXXXXX" beside path, for this process alone (0600
// until its mode is set), listed for removal by a signal before a signal
// can find it unlisted. The name keeps at most 200 bytes of NAME, so that
// it fits where the destination's name fits. Returns the descriptor, or -1
// with errno set.
int maketemp(const std::string& path, std::string* temp) {
  const std::string folder = folderof(path);
  const std::string name = path.substr(folder.size()).substr(0, 200);
  std::string t = folder + "." + name + ".tamtools-XXXXXX";
  holdsignals();
  const int fd = os::maketemp(t.data());
  const int err = errno;
  if (fd >= 0) {
    os::guardtemp(t.c_str());
    *temp = t;
  }
  releasesignals();
  errno = err;
  return fd;
}

// Opens a destination that is no regular file to replace (a pipe, a
// device, a descriptor's link) once, for writing straight. One that turns
// out to be a regular file after all (a descriptor of a file, or a file
// put in the place of a device since it was looked at) is emptied first,
// as a shell's ">" empties it.
void openonce(const char* path) {
  current.fd = os::openwrite(path);
  struct stat st;
  if (current.fd < 0 || ::fstat(current.fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && !os::empty(current.fd))) {
    fatal("open error at binsave\n");
  }
  current.fromstart = S_ISREG(st.st_mode);
}

// A file that a rename cannot replace whole (see dest.h) is emptied and
// written in place. In a batch that would break the all or nothing, so it
// is refused before anything is written.
void openinplace(const char* path) {
  if (batching) {
    putmsg(path);
    fatal(
        ": cannot be replaced whole (other hard links, or a folder that"
        " takes no new file)\n");
  }
  openonce(path);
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
  os::nofilesizesignal();
  const target t = resolve(path);
  current.path = t.path;
  const char* real = current.path.c_str();
  struct stat st;
  const bool exists = ::stat(real, &st) == 0;
  const bool fresh = !exists && errno == ENOENT;
  if (t.descriptor || (exists && !S_ISREG(st.st_mode))) {
    openonce(real);
    return &current;
  }
  if (exists && !os::writable(real)) {
    fatal("open error at binsave\n");
  }
  if (exists && (os::hardlinked(real, st) ||
                 !os::renamable(folderof(current.path).c_str(), real, st))) {
    openinplace(real);
    return &current;
  }
  if (!exists && !fresh) {
    fatal("open error at binsave\n");
  }
  std::string temp;
  const int fd = maketemp(current.path, &temp);
  if (fd < 0) {
    // Only a folder that takes no new file means in place; anything else
    // would fail the same way there, and so does a name yet to be made.
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      openinplace(real);
      return &current;
    }
    fatal("open error at binsave\n");
  }
  current.fd = fd;
  current.temp = temp;
  current.replacing = exists;
  current.pend = pendbuf;
  current.fromstart = true;
  atfatal(abandon);
  if (exists) {
    os::keepowner(fd, st);
  }
  // After the owner: a change of owner clears the set-id bits.
  if (!os::setmode(fd, exists ? static_cast<unsigned>(st.st_mode & 07777)
                              : os::newmode())) {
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
  if (!os::writetwo(d->fd, d->pend, d->held, buf, room)) {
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

namespace {
void putzeros(dest* d, std::uint32_t len) {
  while (len > 0) {
    const std::uint32_t n = len < align ? len : align;
    destput(d, zeroblock, n);
    len -= n;
  }
}
}  // namespace

// The zeros up to the next block boundary go out with the held bytes
// before them, as any bytes would; the whole blocks after are reserved;
// the rest is held, so that the blocks of a temporary file stay aligned.
void destzeros(dest* d, std::uint32_t len) {
  if (d->fd < 0) {
    return;
  }
  const std::uint32_t room = d->pend == nullptr ? 0 : (align - d->held) % align;
  const std::uint32_t head = len < room ? len : room;
  putzeros(d, head);
  len -= head;
  const std::uint32_t whole = len - len % align;
  if (d->fromstart && whole > 0) {
    switch (os::reserve(d->fd, whole)) {
    case os::reserved::done:
      len -= whole;
      break;
    case os::reserved::unsupported:
      break;
    case os::reserved::failed:
      fatal("disk full at binsave\n");
    }
  }
  putzeros(d, len);
}

void desthead(dest* d, std::uint32_t datasize) {
  unsigned char h[wav::header_size];
  wavheader(datasize, h);
  destput(d, h, wav::header_size);
}

namespace {
// Renames temp over path, with the signals held so that a signal finds
// the file either still listed under its temporary name or renamed, and
// takes it off the list. A failure leaves the old file and says why.
void commit(const std::string& temp, const std::string& path) {
  holdsignals();
  if (!os::replace(temp.c_str(), path.c_str())) {
    const char* why = std::strerror(errno);
    putmsg("rename error at binsave: ");
    putmsg(path.c_str());
    putmsg(": ");
    putmsg(why);
    fatal("\n");
  }
  os::unguardtemp(temp.c_str());
  releasesignals();
}
}  // namespace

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
  if ((d->replacing || !d->temp.empty()) && !os::flush(d->fd)) {
    fatal("disk full at binsave\n");
  }
  const int fd = d->fd;
  d->fd = -1;
  // A full disk may show only at the close, on a network file system.
  if (::close(fd) != 0) {
    fatal("disk full at binsave\n");
  }
  if (d->temp.empty()) {
    return;
  }
  if (batching) {
    batch.push_back({d->temp, d->path});
  } else {
    commit(d->temp, d->path);
    atfatal(nullptr);
  }
  d->temp.clear();
}

void destbatch() {
  abandon();
  batching = true;
}

void destcommit() {
  for (const waiting& w : batch) {
    commit(w.temp, w.path);
  }
  batch.clear();
  batching = false;
  atfatal(nullptr);
}
