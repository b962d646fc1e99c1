#pragma once

// The block walk: a range of len bytes of sample data moves one piece at a
// time, so memory stays fixed whatever the size of a file. walk::pieces
// cuts it into len >> 16 blocks of 65536 bytes and one tail of len & 0xFFFF
// bytes, for copy (blkcopy) and mix (blkmix), and for an in-place edit
// (blkedit) through the stream. A long in-place range of a file that can be
// read and written at offsets goes instead in pieces cut at the file's own
// boundaries (walk::atoffsets). Zeros are known without a walk: fill mode
// (blkfill) and the part of a copy past its source hand them to the
// destination whole (destzeros), which may reserve them instead of writing
// them.
//
// Who frees what, for every mode alike: the walk takes over the block
// buffer it is given (in mix mode the first of the two buffers) and
// releases it after the last block (fill mode at once); it makes the tail
// buffer itself and releases it after the tail. The second buffer of mix
// mode stays the caller's, to release when it likes.
//
// The modes that make a file write it through one open destination
// (dest.h), never by reopening a path.

#include <cstdint>
#include <cstdio>

#include "core.h"
#include "dest.h"

namespace walk {
inline constexpr std::uint32_t block_size = 65536;
static_assert(block_size % 4 == 0, "a block holds whole frames");
// The mixer's buffers carry two spare bytes.
inline constexpr std::uint32_t mix_size = block_size + 2;

inline std::uint32_t blocks(std::uint32_t len) { return len >> 16; }
inline std::uint32_t tail(std::uint32_t len) { return len & 0xFFFF; }

// Reads up to n bytes; a read error (not the end of the file) is fatal.
// Returns the bytes read.
std::uint32_t readpiece(std::FILE* fp, unsigned char* buf, std::uint32_t n,
                        const char* who);
// Reads n bytes and sets what the file did not hold to zero, so that a
// destination never receives stale bytes.
void fillpiece(std::FILE* fp, unsigned char* buf, std::uint32_t n,
               const char* who);
// Writes back the got bytes just read, over themselves; a failed seek or
// write is fatal.
void putback(std::FILE* fp, const unsigned char* buf, std::uint32_t got);

// The one loop: piece(buf, n) for each block, in blk, then blk released;
// then piece(tail buffer, t) on a fresh zeroed tail buffer of t + spare
// bytes, released after. piece returns false when nothing more can come,
// which skips the blocks left and the tail.
template <typename P>
void pieces(std::uint32_t len, unsigned char* blk, std::uint32_t spare,
            P&& piece) {
  bool more = true;
  for (std::uint32_t i = 0; more && i < blocks(len); ++i) {
    more = piece(blk, block_size);
  }
  mepo_free(blk);
  const std::uint32_t t = more ? tail(len) : 0;
  unsigned char* tb = mepo_calloc(1, t + spare);
  static_cast<void>(piece(tb, t));
  mepo_free(tb);
}

// The in-place walk where the system reads and writes at an offset (os.h):
// each piece is read with one call and written back over itself with one
// more, fn(ctx, buf, n, pos) being blkedit's f, and the stream is never
// moved in between. The pieces end on the file's boundaries of piece_size
// bytes, where the system reads and writes whole pages of its cache, always
// after whole frames of the range. Taken for a range of offsets_from bytes
// or more of a stream with a position; then it walks the whole range,
// releases blk, leaves fp after the bytes walked and returns true.
// Otherwise (a short range, whose few blocks gain nothing; a pipe; a
// system without such reads) it touches nothing and returns false, and the
// walk goes through the stream.
inline constexpr std::uint32_t offsets_from = 64 * block_size;
inline constexpr std::uint32_t piece_size = 2 * block_size;
using piecefn = void (*)(void* ctx, unsigned char* buf, std::uint32_t n,
                         std::uint32_t pos);
bool atoffsets(std::FILE* fp, std::uint32_t len, unsigned char* blk, piecefn fn,
               void* ctx);
}  // namespace walk

// In place: each piece of fp is read, handed to f(buf, n, pos) and written
// back over the bytes it came from; pos is the place of buf[0] in the
// range, so that f needs no count of its own; every piece but the last
// holds whole frames (a multiple of 4 bytes). fp is open for update and
// stands at the range start. Only bytes that were read are written back, so
// a range that runs past the end of the file leaves its length and every
// other byte alone. f must depend only on the bytes and pos, not on how the
// range is cut (see walk::atoffsets).
template <typename F>
void blkedit(std::FILE* fp, std::uint32_t len, unsigned char* blk, F&& f) {
  auto g = [&f](unsigned char* p, std::uint32_t n, std::uint32_t pos) {
    f(p, n, pos);
  };
  if (walk::atoffsets(
          fp, len, blk,
          [](void* ctx, unsigned char* p, std::uint32_t n, std::uint32_t pos) {
            (*static_cast<decltype(g)*>(ctx))(p, n, pos);
          },
          &g)) {
    return;
  }
  // A short read means the file ends inside the range; nothing after it can
  // be read, so the walk ends there instead of asking again block by block.
  std::uint32_t pos = 0;
  walk::pieces(len, blk, 0, [&](unsigned char* buf, std::uint32_t n) {
    const std::uint32_t got = walk::readpiece(fp, buf, n, "blkedit");
    f(buf, got, pos);
    pos += got;
    walk::putback(fp, buf, got);
    return got == n;
  });
}

// Copy: each piece of the first held bytes is read from src (zeros where
// it ends early) and appended to dst; the rest of len are zeros (see
// destzeros), so that a range may run past the samples a source holds and
// the destination still grows by exactly len. held is at most len.
void blkcopy(std::FILE* src, std::uint32_t len, std::uint32_t held,
             unsigned char* blk, dest* dst);

// Mix: each piece is read from a into bufa and from b into bufb, combined
// by f(bufa, bufb, n) into bufa and appended to dst. bufb must hold
// walk::mix_size bytes.
template <typename F>
void blkmix(std::FILE* a, std::FILE* b, std::uint32_t len, unsigned char* bufa,
            unsigned char* bufb, dest* dst, F&& f) {
  // The tail buffer carries the same two spare bytes as the blocks.
  walk::pieces(len, bufa, 2, [&](unsigned char* buf, std::uint32_t n) {
    walk::fillpiece(a, buf, n, "blkmix");
    walk::fillpiece(b, bufb, n, "blkmix");
    f(buf, static_cast<const unsigned char*>(bufb), n);
    destput(dst, buf, n);
    return true;
  });
}

// Fill: len zero bytes appended to dst (see destzeros); blk, a zeroed
// block, is released unused.
void blkfill(std::uint32_t len, unsigned char* blk, dest* dst);
