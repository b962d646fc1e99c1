#include "stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "core.h"
#include "os.h"

namespace {
// Chunks before the samples are small in every real file; a hostile one
// may announce gigabytes, which must not all be held.
constexpr std::size_t held_max = std::size_t{1} << 20;

std::uint64_t putbytes = 0;  // what putout has written
}  // namespace

void nobuffer(std::FILE* fp) {
  std::ignore = std::setvbuf(fp, nullptr, _IONBF, 0);
}

bool isstd(const char* path) { return std::strcmp(path, "-") == 0; }

void onestdin(char* const* paths, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    n += isstd(paths[i]) ? 1 : 0;
  }
  if (n > 1) {
    fatal("standard input (-) can be read only once");
  }
}

std::FILE* openread(const char* path) {
  std::FILE* fp = stdin;
  if (isstd(path)) {
    os::binarymode(fp);
  } else {
    fp = std::fopen(path, "rb");
    if (fp == nullptr) {
      return nullptr;
    }
  }
  nobuffer(fp);
  return fp;
}

std::FILE* opensource(const char* path, const char* openmsg) {
  std::FILE* fp = openread(path);
  if (fp == nullptr) {
    fatal(openmsg);
  }
  return fp;
}

std::FILE* openupdate(const char* path, bool viairf) {
  std::FILE* fp = std::fopen(path, "rb+");
  if (fp != nullptr) {
    nobuffer(fp);
    if (viairf && os::tell(fp) < 0) {
      fatal("seek set error at irf\n");
    }
    return fp;
  }
  // Only which message applies is learnt here; nothing is read.
  std::FILE* look = std::fopen(path, "rb");
  if (look == nullptr) {
    fatal(viairf ? "open error at irf\n" : "Open error");
  }
  std::ignore = std::fclose(look);
  return nullptr;
}

void stdoutfile() {
  os::binarymode(stdout);
  // Standard output may be a file: a size limit is a write error there.
  os::nofilesizesignal();
  // Pieces of up to 64 KiB go out whole, with no copy.
  nobuffer(stdout);
  msgtostderr();
}

void putout(const unsigned char* buf, std::size_t n) {
  if (n == 0 || std::fwrite(buf, 1, n, stdout) == n) {
    putbytes += n;
    return;
  }
#ifdef EPIPE
  if (errno == EPIPE) {
    readergone();
  }
#endif
  fatal("write error");
}

std::uint64_t putcount() { return putbytes; }

void readergone() {
  // The reader has all it wanted; where SIGPIPE is ignored the write fails
  // instead of ending the process, and ends it here, as quietly. Nothing
  // is flushed: standard output is the pipe that has gone.
  releasesignals();
  std::_Exit(255);
}

void headbytes::put(const unsigned char* b, std::size_t n) {
  if (n == 0) {
    return;  // an empty file's first read: nothing to hold or copy
  }
  if (through_ || used_ + n > held_max) {
    flush();
    putout(b, n);
    return;
  }
  // Twice the room it needs, so that many small pieces cost few copies.
  const auto room =
      static_cast<std::size_t>(held_ != nullptr ? mepo_size(held_) : 0);
  if (used_ + n > room) {
    const auto grown = static_cast<std::uint32_t>(2 * (used_ + n));
    held_ = held_ != nullptr ? mepo_realloc(held_, grown) : mepo_malloc(grown);
  }
  std::memcpy(held_ + used_, b, n);
  used_ += n;
}

void headbytes::flush() {
  if (held_ != nullptr) {
    putout(held_, used_);
    mepo_free(held_);
    held_ = nullptr;
  }
  used_ = 0;
  through_ = true;
}
