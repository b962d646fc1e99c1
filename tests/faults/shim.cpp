// A fault-injection shim, loaded into a program with LD_PRELOAD: it counts
// the calls the program makes on files (opens, reads, writes, at offsets too,
// seeks, flushes to disk, looks at and mode changes of open files, closes,
// renames, removals, truncations, reservations of room, at both the
// descriptor and the stream level) and makes the Nth of them fail, as
// SQLite's I/O-error tests do. Calls on standard input, output and error are
// not counted: the messages must still get out.
//
//   TAM_FAULT_N      the call to fail, from 1; unset or 0 fails none
//   TAM_FAULT_ERRNO  the error it fails with (a number: 5 is EIO)
//   TAM_FAULT_LOG    a file that receives, at exit, "COUNT NAME": the
//                    calls counted and the name of the call that failed
//                    ("-" when none did)
//
// glibc's stdio reaches the kernel through its own internal entry points,
// which no preloaded library can take over, so the stream calls are hooked
// themselves. A failed read or write sets the stream's error flag, as a
// real one would.

#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long target = -1;
int failerr = EIO;
long count = 0;
const char* failed = "-";
const char* logpath = nullptr;

__attribute__((constructor)) void setup() {
  if (const char* n = std::getenv("TAM_FAULT_N")) {
    target = std::atol(n);
  }
  if (const char* e = std::getenv("TAM_FAULT_ERRNO")) {
    failerr = std::atoi(e);
  }
  logpath = std::getenv("TAM_FAULT_LOG");
}

// Written with raw system calls, which nothing here counts.
__attribute__((destructor)) void report() {
  if (logpath == nullptr) {
    return;
  }
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%ld %s\n", count, failed);
  const long fd = syscall(SYS_openat, AT_FDCWD, logpath,
                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0 && n > 0) {
    syscall(SYS_write, fd, line, static_cast<size_t>(n));
    syscall(SYS_close, fd);
  }
}

// True when this call is the one to fail; errno is then set.
bool fail(const char* name) {
  if (++count != target) {
    return false;
  }
  failed = name;
  errno = failerr;
  return true;
}

bool ours(int fd) { return fd > 2; }
bool ours(std::FILE* fp) { return fp != nullptr && ours(fileno(fp)); }

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The stream's error flag, which ferror reports (glibc's _IO_ERR_SEEN).
void seterror(std::FILE* fp) { fp->_flags |= 0x20; }

// The mode an open passes only when it may create a file.
int modeof(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int mode = modeof(flags, ap);
  va_end(ap);
  return fail("open")
             ? -1
             : real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int mode = modeof(flags, ap);
  va_end(ap);
  return fail("open") ? -1
                      : real<int (*)(const char*, int, ...)>("open64")(
                            path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int mode = modeof(flags, ap);
  va_end(ap);
  return fail("open") ? -1
                      : real<int (*)(int, const char*, int, ...)>("openat")(
                            dir, path, flags, mode);
}

// The temporary files of the builders are made by mkostemp, which opens
// them through glibc's own entry points.
int mkostemp(char* name, int flags) {
  return fail("open") ? -1 : real<int (*)(char*, int)>("mkostemp")(name, flags);
}

int mkostemp64(char* name, int flags) {
  return fail("open") ? -1
                      : real<int (*)(char*, int)>("mkostemp64")(name, flags);
}

int fchmod(int fd, mode_t mode) {
  if (ours(fd) && fail("fchmod")) {
    return -1;
  }
  return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int fstat(int fd, struct stat* st) {
  if (ours(fd) && fail("fstat")) {
    return -1;
  }
  return real<int (*)(int, struct stat*)>("fstat")(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (ours(fd) && fail("fstat")) {
    return -1;
  }
  return real<int (*)(int, struct stat64*)>("fstat64")(fd, st);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (ours(fd) && fail("read")) {
    return -1;
  }
  return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (ours(fd) && fail("write")) {
    return -1;
  }
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (ours(fd) && fail("pread")) {
    return -1;
  }
  return real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  if (ours(fd) && fail("pread")) {
    return -1;
  }
  return real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buf, n,
                                                                   at);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (ours(fd) && fail("pwrite")) {
    return -1;
  }
  return real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buf,
                                                                      n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  if (ours(fd) && fail("pwrite")) {
    return -1;
  }
  return real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(
      fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* v, int n) {
  if (ours(fd) && fail("write")) {
    return -1;
  }
  return real<ssize_t (*)(int, const struct iovec*, int)>("writev")(fd, v, n);
}

off_t lseek(int fd, off_t off, int whence) {
  if (ours(fd) && fail("lseek")) {
    return -1;
  }
  return real<off_t (*)(int, off_t, int)>("lseek")(fd, off, whence);
}

off_t lseek64(int fd, off_t off, int whence) {
  if (ours(fd) && fail("lseek")) {
    return -1;
  }
  return real<off_t (*)(int, off_t, int)>("lseek64")(fd, off, whence);
}

int fsync(int fd) {
  if (ours(fd) && fail("fsync")) {
    return -1;
  }
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (ours(fd) && fail("fdatasync")) {
    return -1;
  }
  return real<int (*)(int)>("fdatasync")(fd);
}

// A failed close still closes, as the kernel's does.
int close(int fd) {
  const bool f = ours(fd) && fail("close");
  const int r = real<int (*)(int)>("close")(fd);
  if (f) {
    errno = failerr;
    return -1;
  }
  return r;
}

int ftruncate(int fd, off_t len) {
  if (ours(fd) && fail("ftruncate")) {
    return -1;
  }
  return real<int (*)(int, off_t)>("ftruncate")(fd, len);
}

int ftruncate64(int fd, off_t len) {
  if (ours(fd) && fail("ftruncate")) {
    return -1;
  }
  return real<int (*)(int, off_t)>("ftruncate64")(fd, len);
}

// Room reserved for zeros: a full disk fails here instead of a write.
int fallocate(int fd, int mode, off_t at, off_t len) {
  if (ours(fd) && fail("fallocate")) {
    return -1;
  }
  return real<int (*)(int, int, off_t, off_t)>("fallocate")(fd, mode, at, len);
}

int fallocate64(int fd, int mode, off64_t at, off64_t len) {
  if (ours(fd) && fail("fallocate")) {
    return -1;
  }
  return real<int (*)(int, int, off64_t, off64_t)>("fallocate64")(fd, mode, at,
                                                                  len);
}

int truncate(const char* path, off_t len) {
  if (fail("truncate")) {
    return -1;
  }
  return real<int (*)(const char*, off_t)>("truncate")(path, len);
}

int rename(const char* from, const char* to) {
  if (fail("rename")) {
    return -1;
  }
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) {
  if (fail("unlink")) {
    return -1;
  }
  return real<int (*)(const char*)>("unlink")(path);
}

std::FILE* fopen(const char* path, const char* mode) {
  if (fail("fopen")) {
    return nullptr;
  }
  return real<std::FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

std::FILE* fopen64(const char* path, const char* mode) {
  if (fail("fopen")) {
    return nullptr;
  }
  return real<std::FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

size_t fread(void* buf, size_t size, size_t n, std::FILE* fp) {
  if (ours(fp) && size * n > 0 && fail("fread")) {
    seterror(fp);
    return 0;
  }
  return real<size_t (*)(void*, size_t, size_t, std::FILE*)>("fread")(buf, size,
                                                                      n, fp);
}

size_t fwrite(const void* buf, size_t size, size_t n, std::FILE* fp) {
  if (ours(fp) && size * n > 0 && fail("fwrite")) {
    seterror(fp);
    return 0;
  }
  return real<size_t (*)(const void*, size_t, size_t, std::FILE*)>("fwrite")(
      buf, size, n, fp);
}

int fseek(std::FILE* fp, long off, int whence) {
  if (ours(fp) && fail("fseek")) {
    return -1;
  }
  return real<int (*)(std::FILE*, long, int)>("fseek")(fp, off, whence);
}

int fseeko(std::FILE* fp, off_t off, int whence) {
  if (ours(fp) && fail("fseek")) {
    return -1;
  }
  return real<int (*)(std::FILE*, off_t, int)>("fseeko")(fp, off, whence);
}

// The build asks for 64-bit offsets, under which glibc's headers send the
// programs' fseeko, ftello, lseek and ftruncate to these names.
int fseeko64(std::FILE* fp, off_t off, int whence) {
  if (ours(fp) && fail("fseek")) {
    return -1;
  }
  return real<int (*)(std::FILE*, off_t, int)>("fseeko64")(fp, off, whence);
}

off_t ftello(std::FILE* fp) {
  if (ours(fp) && fail("ftell")) {
    return -1;
  }
  return real<off_t (*)(std::FILE*)>("ftello")(fp);
}

off_t ftello64(std::FILE* fp) {
  if (ours(fp) && fail("ftell")) {
    return -1;
  }
  return real<off_t (*)(std::FILE*)>("ftello64")(fp);
}

long ftell(std::FILE* fp) {
  if (ours(fp) && fail("ftell")) {
    return -1;
  }
  return real<long (*)(std::FILE*)>("ftell")(fp);
}

int fflush(std::FILE* fp) {
  if (ours(fp) && fail("fflush")) {
    seterror(fp);
    return EOF;
  }
  return real<int (*)(std::FILE*)>("fflush")(fp);
}

int fclose(std::FILE* fp) {
  const bool f = ours(fp) && fail("fclose");
  const int r = real<int (*)(std::FILE*)>("fclose")(fp);
  if (f) {
    errno = failerr;
    return EOF;
  }
  return r;
}

}  // extern "C"
