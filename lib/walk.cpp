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

bool atoffsets(std::FILE* fp, std::uint32_t len, unsigned char* blk, piecefn fn,
               void* ctx) {
  // Pieces are read and written at offsets from the stream's position.
  const std::int64_t here =
      len >= offsets_from && os::offsetio() ? os::tell(fp) : -1;
  if (here < 0) {
    return false;
  }
  // The pieces are larger than the block the walk was given.
  mepo_free(blk);
  unsigned char* buf = mepo_malloc(piece_size);
  const auto start = static_cast<std::uint64_t>(here);
  const std::uint64_t stop = start + len;
  std::uint64_t at = start;
  const char* failed = nullptr;
  while (at < stop) {
    // Pieces end on the file's piece boundaries, where the system reads
    // and writes whole pages in large pieces of its cache; the first ends
    // at the first boundary after the range start, or 2 bytes before it
    // where the range starts 2 bytes into a frame, so that every piece
    // holds whole frames of the range.
    std::uint32_t want =
        piece_size - static_cast<std::uint32_t>(at % piece_size);
    want -= static_cast<std::uint32_t>((want + at - start) % 4);
    if (want == 0) {
      want = piece_size;
    }
    if (stop - at < want) {
      want = static_cast<std::uint32_t>(stop - at);
    }
    std::uint32_t got = 0;
    if (!os::readat(fp, buf, want, at, &got)) {
      failed = "read error at blkedit\n";
      break;
    }
    fn(ctx, buf, got, static_cast<std::uint32_t>(at - start));
    if (!os::writeat(fp, buf, got, at)) {
      failed = "write error at blkedit\n";
      break;
    }
    at += got;
    if (got < want) {
      break;
    }
  }
  mepo_free(buf);
  // The stream stands after the bytes walked, as a walk through it leaves
  // it.
  if (failed == nullptr &&
      !os::seek(fp, static_cast<std::int64_t>(at), SEEK_SET)) {
    failed = "write error at blkedit\n";
  }
  if (failed != nullptr) {
    fatal(failed);
  }
  return true;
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
