#pragma once

// The smallest routines of the suite: console output, the fatal exit, sized
// blocks, byte order and rounding. None of them returns an error: a failure
// writes its message to standard output and ends the process with status -1.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Every banner of the suite names the same contact.
#define TAM_CONTACT "tamtools@example.org"
#define TAM_BANNER(product) \
  product " v0.2 on Win32 console by Mepo(" TAM_CONTACT ")\n"

// Writes text to standard output as it is; adds no newline. After
// msgabout(name), the next text written starts with name and ": ".
void putmsg(const char* text);

// A program that works through several files names, in every message, the
// file it is about: the message that follows starts with name and ": ",
// once, however many pieces it is written in. nullptr names no file.
void msgabout(const char* name);

// From now on every message goes to standard error: standard output
// carries a file ("-" as a destination, or a filter's output), which a
// message would corrupt.
void msgtostderr();

// When count is not 0, tells on standard error, apart from the messages
// (standard output may carry a file or a script's reading of it), that
// count samples in what (a file's name) passed full scale and wrapped, and
// what avoids it: "tgain: 400 samples in a.wav passed full scale and
// wrapped; a smaller factor avoids it".
void notewrapped(const char* prog, std::uint64_t count, const char* what,
                 const char* avoid);

// Writes v as "%d\n".
void putint(std::int32_t v);

// Writes msg to standard output and ends the process with status -1. Every
// failure of the suite goes through here; std::exit flushes what the
// program already wrote to its streams.
[[noreturn]] void fatal(const char* msg);

// Makes the next fatal() run undo, once, after its message and before the
// process ends, so that a program that has begun to change a file can put
// it back; nullptr clears it. Nothing else is ever undone.
void atfatal(void (*undo)());

// An interrupted change would leave a file half done, so a program that
// changes a file in place holds the signals that end a process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, the
// timers' and the CPU limit's; on Windows Ctrl-C, Ctrl-Break and closing
// the console) from right before it first changes a file until that file
// is whole again; the builders hold them only for the moment of a rename.
// One that came meanwhile ends the process, as it would have, when they
// are let go. Holding them also ignores SIGXFSZ for good, so that a file
// size limit is a write error with its message, not the end of the
// process. Both live in os.cpp.
void holdsignals();
// Lets the held signals go; one that is pending ends the process here.
// fatal() lets them go too, after its message and its undo.
void releasesignals();

// Sized blocks: the caller holds a pointer 4 bytes past the start of the
// heap block, whose first word holds the length. The makers never return
// null; they end the process when the heap is exhausted. The whole set is
// part of the library's contract.
unsigned char* mepo_malloc(std::uint32_t len);
// The length word holds size, not count x size; every caller passes count 1.
unsigned char* mepo_calloc(std::uint32_t count, std::uint32_t size);
// Keeps the bytes up to the smaller of the old and the new length; the
// block may move, so only the returned pointer is valid afterwards.
unsigned char* mepo_realloc(unsigned char* blk, std::uint32_t len);
// The length word of a block that one of the makers above returned.
std::int32_t mepo_size(const unsigned char* blk);
void mepo_free(unsigned char* blk);

// Exchanges the values that a and b point to.
void iswap(std::int32_t* a, std::int32_t* b);

// Zero-extended on purpose: a caller that wants a signed sample takes the
// low 16 bits itself. Only the low 32 bits of a wider field survive.
inline std::uint32_t le2int(const unsigned char* buf, std::int32_t pos,
                            std::int32_t n) {
  std::uint32_t acc = 0;
  for (; n - 1 > 0; --n) {
    acc += buf[pos + n - 1];
    acc <<= 8;
  }
  return buf[pos] + acc;
}

// Stores the low n bytes of v's two's-complement form, least significant
// first; -1 with n = 2 stores FF FF. v has 4 bytes, so n is at most 4; the
// bound also tells the compiler how far dst can be written.
inline void int2le(std::int32_t v, unsigned char* dst, std::int32_t n) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::int32_t i = 0; i < n && i < 4; ++i) {
    dst[i] = static_cast<unsigned char>(u >> (8 * i));
  }
}

// Whole 16- and 32-bit words for the per-sample loops, which the compiler
// can then vectorise. On a little-endian host a word's bytes are already
// the file's byte order, so these agree with le2int and int2le.
static_assert(std::endian::native == std::endian::little,
              "samples are loaded as host words");
inline std::uint16_t load16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(unsigned char* p, std::uint16_t v) {
  std::memcpy(p, &v, 2);
}
inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(unsigned char* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Sets count bytes from buf + off to zero. Part of the library's contract,
// kept and tested although no program calls it today.
void memclr(unsigned char* buf, std::uint32_t count, std::uint32_t off);

// Copies text without its terminating NUL; returns the bytes copied.
std::uint32_t strput(const char* text, unsigned char* dst);

// The nearest whole number; a value exactly halfway goes to the lower one
// (2.5 gives 2, -2.5 gives -3). NaN gives 0 and magnitudes of 2^63 or more
// give the nearest end of the 64-bit range, so that no input is undefined.
inline std::int64_t dround(double x) {
  if (std::fabs(x) < 0x1p52) {
    // Truncation toward zero leaves the fraction d = x - t, which is exact
    // (it is x's own low bits), so the comparisons with the halves round
    // nothing: positive fractions above a half go up, negative ones of a
    // half or more go down. Forming x - 0.5 instead can round onto a whole
    // number: -0.5 + 2^-54 would give -1. A truncating conversion instead
    // of floor and ceil keeps the fade's per-sample loop free of libm calls.
    const auto t = static_cast<std::int64_t>(x);
    const double d = x - static_cast<double>(t);
    return t + (d > 0.5 ? 1 : 0) - (d <= -0.5 ? 1 : 0);
  }
  if (std::isnan(x)) {
    return 0;
  }
  if (std::fabs(x) >= 0x1p63) {
    return x < 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  }
  // From 2^52 on every double is a whole number.
  return static_cast<std::int64_t>(x);
}
