/*
 * Holds the console messages, the fatal exit with its one-shot undo, and the length-prefixed heap
 * blocks. Messages go to msgout once msgtostderr has set it, and to standard output before that; a
 * name given to msgabout prefixes only the next putmsg. fatal writes its message, runs the pending
 * undo, flushes, lets held signals go and exits with -1. The block makers allocate four bytes more
 * than asked, store the length in that first word and hand back the address after it, so
 * mepo_size, mepo_realloc and mepo_free each step back four bytes.
 */
#include "core.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace {
constexpr std::size_t word = sizeof(std::uint32_t);

// Writes len into the block's first word with memcpy, so no alignment is assumed, and returns the
// address just past it; each maker ends here.
unsigned char* stamp(void* heap, std::uint32_t len) {
  auto* p = static_cast<unsigned char*>(heap);
  std::memcpy(p, &len, word);
  return p + word;
}
}  // namespace

namespace {
const char* about = nullptr;
std::FILE* msgout = nullptr;  // standard output until it carries a file
}  // namespace

void putmsg(const char* text) {
  std::FILE* out = msgout != nullptr ? msgout : stdout;
  if (about != nullptr) {
    std::fputs(about, out);
    std::fputs(": ", out);
    // Cleared at once so the name stands before only the first piece of a message written in
    // several calls.
    about = nullptr;
  }
  std::fputs(text, out);
}

void msgtostderr() { msgout = stderr; }

void msgabout(const char* name) { about = name; }

void notewrapped(const char* prog, std::uint64_t count, const char* what,
                 const char* avoid) {
  if (count != 0) {
    std::fprintf(stderr,
                 "%s: %" PRIu64
                 " sample%s in %s passed full scale "
                 "and wrapped; %s\n",
                 prog, count, count == 1 ? "" : "s", what, avoid);
  }
}

void putint(std::int32_t v) { std::printf("%d\n", v); }

namespace {
void (*pending)() = nullptr;
}  // namespace

void fatal(const char* msg) {
  putmsg(msg);
  // Cleared first: an undo that fails itself must not run again.
  if (void (*undo)() = pending; undo != nullptr) {
    pending = nullptr;
    undo();
  }
  // The message must be out before a held signal may end the process,
  // which flushes nothing.
  std::ignore = std::fflush(msgout != nullptr ? msgout : stdout);
  releasesignals();
  std::exit(-1);
}

void atfatal(void (*undo)()) { pending = undo; }

unsigned char* mepo_malloc(std::uint32_t len) {
  void* p = std::malloc(std::size_t{len} + word);
  if (p == nullptr) {
    fatal("memory over at mepo_malloc\n");
  }
  return stamp(p, len);
}

unsigned char* mepo_calloc(std::uint32_t count, std::uint32_t size) {
  // calloc zeroes count x (size + 4) bytes, but the stamp records size alone, which agrees with
  // the block only when count is 1.
  void* p = std::calloc(count, std::size_t{size} + word);
  if (p == nullptr) {
    fatal("memory over at mepo_calloc\n");
  }
  return stamp(p, size);
}

unsigned char* mepo_realloc(unsigned char* blk, std::uint32_t len) {
  void* p = std::realloc(blk - word, std::size_t{len} + word);
  if (p == nullptr) {
    fatal("memory over at mepo_realloc\n");
  }
  return stamp(p, len);
}

std::int32_t mepo_size(const unsigned char* blk) {
  std::uint32_t len;
  std::memcpy(&len, blk - word, word);
  return static_cast<std::int32_t>(len);
}

void mepo_free(unsigned char* blk) { std::free(blk - word); }

void iswap(std::int32_t* a, std::int32_t* b) {
  const std::int32_t t = *a;
  *a = *b;
  *b = t;
}

void memclr(unsigned char* buf, std::uint32_t count, std::uint32_t off) {
  std::memset(buf + off, 0, count);
}

std::uint32_t strput(const char* text, unsigned char* dst) {
  const std::size_t n = std::strlen(text);
  std::memcpy(dst, text, n);
  return static_cast<std::uint32_t>(n);
}
