#include "file.h"

#include <cstdio>
#include <tuple>

#include "core.h"
#include "os.h"
#include "stream.h"
#include "wav.h"

std::uint32_t irf(const char* path, std::int32_t offset) {
  unsigned char b[4] = {0, 0, 0, 0};
  std::FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    fatal("open error at irf\n");
  }
  std::ignore = os::seek(fp, offset, SEEK_SET);
  // A file that ends early leaves the missing high bytes 0.
  std::ignore = std::fread(b, 1, 4, fp);
  if (os::tell(fp) == -1) {
    fatal("seek set error at irf\n");
  }
  std::fclose(fp);
  return le2int(b, 0, 4);
}

unsigned char* binload(const char* path, std::int32_t spare) {
  std::FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    putmsg(path);
    fatal(" open error at binload\n");
  }
  std::ignore = os::seek(fp, 0, SEEK_END);
  const std::int64_t len = os::tell(fp);
  if (len < 0) {
    fatal("read error at binload\n");
  }
  // A block whose length word cannot hold the file and its spare bytes
  // would be smaller than the read into it.
  const std::int64_t size = len + spare;
  if (size < len || size > std::int64_t{UINT32_MAX} - 4) {
    fatal("memory over at mepo_malloc\n");
  }
  unsigned char* blk = mepo_malloc(static_cast<std::uint32_t>(size));
  if (!os::seek(fp, 0, SEEK_SET)) {
    fatal("read error at binload\n");
  }
  // An item of zero bytes is never counted as read, so an empty file fails.
  if (std::fread(blk, static_cast<std::size_t>(len), 1, fp) != 1) {
    fatal("read error at binload\n");
  }
  std::fclose(fp);
  return blk;
}

unsigned char* binload0(const char* path) { return binload(path, 0); }

void binsave(const char* path, const unsigned char* buf, std::uint32_t len,
             int append) {
  if (path[0] == '\0') {
    return;
  }
  std::FILE* fp = std::fopen(path, append != 0 ? "ab" : "wb");
  if (fp == nullptr) {
    fatal("open error at binsave\n");
  }
  // One write of the whole buffer: a stream buffer would only add a stat of
  // the file and split the write in two.
  nobuffer(fp);
  const bool whole = len == 0 || std::fwrite(buf, len, 1, fp) == 1;
  // With stdio buffering a full disk often shows only when the close
  // flushes, so the close counts as part of the write.
  const bool closed = std::fclose(fp) == 0;
  if (!whole || !closed) {
    fatal("disk full at binsave\n");
  }
}

void binwrite(const char* path, const unsigned char* buf, std::uint32_t len) {
  binsave(path, buf, len, 0);
}

void binappend(const char* path, const unsigned char* buf, std::uint32_t len) {
  binsave(path, buf, len, 1);
}

void wavhead(std::uint32_t datasize, const char* path) {
  unsigned char* h = mepo_malloc(wav::header_size);
  wavheader(datasize, h);
  binwrite(path, h, wav::header_size);
  mepo_free(h);
}

bool samefile(const char* a, const char* b) {
  // "-" is a standard stream, whatever a file of that name is.
  if (isstd(a) || isstd(b)) {
    return false;
  }
  return os::same(os::identify(a), os::identify(b));
}

bool samefile(std::FILE* fp, const char* path) {
  return !isstd(path) && os::same(os::identify(fp), os::identify(path));
}
