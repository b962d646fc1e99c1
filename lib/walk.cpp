#include "walk.h"

#include <cstring>

#include "file.h"
#include "os.h"

namespace walk {
std::uint32_t readpiece(std::FILE* fp, unsigned char* buf, std::uint32_t n,
                        const char* who) {
  const std::size_t got = std::fread(buf, 1, n, fp);
  if (got < n && std::ferror(fp) != 0) {
    putmsg("read error at ");
    putmsg(who);
    fatal("\n");
  }
  return static_cast<std::uint32_t>(got);
}

void fillpiece(std::FILE* fp, unsigned char* buf, std::uint32_t n,
               const char* who) {
  const std::uint32_t got = readpiece(fp, buf, n, who);
  std::memset(buf + got, 0, n - got);
}

void putback(std::FILE* fp, const unsigned char* buf, std::uint32_t got) {
  // An update stream must be flushed between a write and the next read;
  // on the unbuffered sample streams that costs no system call, where a
  // seek by 0 would.
  if (!os::seek(fp, -std::int64_t{got}, SEEK_CUR) ||
      std::fwrite(buf, 1, got, fp) != got || std::fflush(fp) != 0) {
    fatal("write error at blkedit\n");
  }
}
}  // namespace walk

void blkcopy(std::FILE* src, std::uint32_t len, std::uint32_t held,
             unsigned char* blk, dest* dst) {
  walk::pieces(held, blk, 0, [&](unsigned char* buf, std::uint32_t n) {
    walk::fillpiece(src, buf, n, "blkcopy");
    destput(dst, buf, n);
    return true;
  });
  destzeros(dst, len - held);
}

void blkfill(std::uint32_t len, unsigned char* blk, dest* dst) {
  mepo_free(blk);
  destzeros(dst, len);
}
