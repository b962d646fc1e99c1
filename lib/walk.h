#pragma once

// The block walk: a range of len bytes of sample data moves as len >> 16
// blocks of 65536 bytes and one tail of len & 0xFFFF bytes, one piece at a
// time, so memory stays fixed whatever the size of a file. The walk takes
// over the block buffer it is given and releases it after the last block;
// it makes and releases the tail buffer itself.

#include <cstdint>
#include <cstdio>

#include "core.h"
#include "file.h"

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

// The in-place walk behind blkedit, f type-erased as fn(ctx, buf, n). A
// range of threaded_from bytes or more, on a system that reads and writes
// at an offset, is walked by two threads where two processors may run
// them: a worker transforms blocks while the calling thread reads and
// writes them back, a few blocks in flight. A shorter range, for which
// starting a thread and more buffers cost more than the overlap gives back,
// or a stream without a position, goes block by block through the stream.
// Either way fn sees the same blocks in the same order, one call at a time.
inline constexpr std::uint32_t threaded_from = 64 * block_size;
using piecefn = void (*)(void* ctx, unsigned char* buf, std::uint32_t n);
void editrange(std::FILE* fp, std::uint32_t len, unsigned char* blk, piecefn fn,
               void* ctx);
}  // namespace walk

// In place: each piece of fp is read, handed to f(buf, n) and written back
// over the bytes it came from. fp is open for update and stands at the range
// start. Only bytes that were read are written back, so a range that runs
// past the end of the file leaves its length and every other byte alone.
// f may run on a thread of its own (see walk::editrange).
template <typename F>
void blkedit(std::FILE* fp, std::uint32_t len, unsigned char* blk, F&& f) {
  auto g = [&f](unsigned char* p, std::uint32_t n) { f(p, n); };
  walk::editrange(
      fp, len, blk,
      [](void* ctx, unsigned char* p, std::uint32_t n) {
        (*static_cast<decltype(g)*>(ctx))(p, n);
      },
      &g);
}

// Copy: each piece is appended to the file at dst. The first held bytes
// come from src (zeros where it ends early), the rest of len are zeros, so
// that a range may run past the samples a source holds and the destination
// still grows by exactly len.
void blkcopy(std::FILE* src, std::uint32_t len, std::uint32_t held,
             unsigned char* blk, const char* dst);

// Mix: each piece is read from a into bufa and from b into bufb, combined
// by f(bufa, bufb, n) into bufa and appended to dst. bufa is released after
// the blocks; bufb stays the caller's.
template <typename F>
void blkmix(std::FILE* a, std::FILE* b, std::uint32_t len, unsigned char* bufa,
            unsigned char* bufb, const char* dst, F&& f);

// Fill: len zero bytes appended to dst; blk is a zeroed block.
void blkfill(std::uint32_t len, unsigned char* blk, const char* dst);

template <typename F>
void blkmix(std::FILE* a, std::FILE* b, std::uint32_t len, unsigned char* bufa,
            unsigned char* bufb, const char* dst, F&& f) {
  for (std::uint32_t i = 0; i < walk::blocks(len); ++i) {
    walk::fillpiece(a, bufa, walk::block_size, "blkmix");
    walk::fillpiece(b, bufb, walk::block_size, "blkmix");
    f(bufa, static_cast<const unsigned char*>(bufb), walk::block_size);
    binappend(dst, bufa, walk::block_size);
  }
  mepo_free(bufa);
  const std::uint32_t t = walk::tail(len);
  unsigned char* tb = mepo_malloc(t + 2);
  walk::fillpiece(a, tb, t, "blkmix");
  walk::fillpiece(b, bufb, t, "blkmix");
  f(tb, static_cast<const unsigned char*>(bufb), t);
  binappend(dst, tb, t);
  mepo_free(tb);
}
