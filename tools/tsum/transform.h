#pragma once

// The checksums of a track, taken in one pass over its sample bytes fed in
// pieces of any size: the CRC-32 of all its bytes and of its non-zero
// 16-bit samples only, the AccurateRip v1 and v2 sums, and the peak.
//
// AccurateRip counts the track's stereo frames F_1..F_N (each a
// little-endian 32-bit word, the first channel low) from 1: v1 is the sum
// of i x F_i, v2 the sum of the low and the high 32 bits of each 64-bit
// product i x F_i, both modulo 2^32. On the disc's first track frames
// before 2940 (five sectors less one frame) do not count; on its last
// those after N - 2940.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core.h"
#include "crc32.h"

#if defined(__x86_64__)
#include "cpu.h"
#endif

namespace sums {
// Frames left out at the disc's two ends.
inline constexpr std::uint32_t skip = 5 * 588;

// What a track's frames give.
struct result {
  std::uint32_t crc = 0;    // CRC-32 of every sample byte
  std::uint32_t crcnz = 0;  // CRC-32 of the samples other than 0
  std::uint32_t v1 = 0;
  std::uint32_t v2 = 0;
  std::uint32_t peak = 0;  // the largest |sample|, 0..32768
};

// The frames that AccurateRip counts on a track of n frames: [lo, hi],
// empty when lo > hi.
struct window {
  std::uint64_t lo;
  std::uint64_t hi;
};
inline window counted(std::uint32_t n, bool first, bool last) {
  // A track of at most 2940 frames has none left at its end.
  const std::uint64_t hi = n > skip ? n - skip : 0;
  return window{first ? skip : 1, last ? hi : n};
}

// The definitions, a frame at a time over a whole track held in memory;
// what the pieces below are tested against.
inline result plain(const unsigned char* p, std::uint32_t n, bool first,
                    bool last) {
  result r;
  r.crc = crc32table(0, p, std::size_t{n} * 4);
  const window w = counted(n, first, last);
  for (std::uint32_t i = 1; i <= n; ++i) {
    const std::uint32_t f = load32(p + 4 * (i - 1));
    if (i >= w.lo && i <= w.hi) {
      const std::uint64_t prod = std::uint64_t{i} * f;
      r.v1 += static_cast<std::uint32_t>(prod);
      r.v2 += static_cast<std::uint32_t>(prod) +
              static_cast<std::uint32_t>(prod >> 32);
    }
    for (int c = 0; c < 2; ++c) {
      const unsigned char* s = p + 4 * (i - 1) + 2 * c;
      const auto v = static_cast<std::int16_t>(load16(s));
      if (v != 0) {
        r.crcnz = crc32table(r.crcnz, s, 2);
      }
      const std::uint32_t a = v < 0 ? -std::int32_t{v} : v;
      r.peak = a > r.peak ? a : r.peak;
    }
  }
  return r;
}

// Running AccurateRip sums: of the 64-bit products i x F_i (modulo
// 2^64), and of their high halves.
struct arpair {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};
// Adds i x F_i over the n frames from p, numbered from i0, to *s; i0 + n
// stays below 2^32. Written for the compiler to vectorise: two 32-bit
// numbers to a 64-bit product is one instruction a lane.
[[gnu::always_inline]] inline void arloop(const unsigned char* p,
                                          std::uint32_t n, std::uint32_t i0,
                                          arpair* s) {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint64_t prod = std::uint64_t{i0 + k} * load32(p + 4 * k);
    lo += prod;
    hi += prod >> 32;
  }
  s->lo += lo;
  s->hi += hi;
}

// The largest |sample| (as an unsigned number: -32768 gives 32768) of the
// n 16-bit samples from p, kept in *peak when larger; true when one of
// them is 0.
[[gnu::always_inline]] inline bool peakloop(const unsigned char* p,
                                            std::size_t n,
                                            std::uint32_t* peak) {
  std::uint16_t m = 0;
  std::uint16_t z = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto v = static_cast<std::int16_t>(load16(p + 2 * k));
    const auto a = static_cast<std::uint16_t>(v < 0 ? -v : v);
    m = a > m ? a : m;
    z |= static_cast<std::uint16_t>(v == 0);
  }
  *peak = m > *peak ? m : *peak;
  return z != 0;
}

inline void arbase(const unsigned char* p, std::uint32_t n, std::uint32_t i0,
                   arpair* s) {
  arloop(p, n, i0, s);
}
inline bool peakbase(const unsigned char* p, std::size_t n,
                     std::uint32_t* peak) {
  return peakloop(p, n, peak);
}

#if defined(__x86_64__)
// The same loops compiled for AVX2, chosen at run time: twice the lanes.
[[gnu::target("avx2")]] inline void aravx2(const unsigned char* p,
                                           std::uint32_t n, std::uint32_t i0,
                                           arpair* s) {
  arloop(p, n, i0, s);
}
[[gnu::target("avx2")]] inline bool peakavx2(const unsigned char* p,
                                             std::size_t n,
                                             std::uint32_t* peak) {
  return peakloop(p, n, peak);
}
#endif

// Takes one track's bytes, piece by piece, and gives its result.
class track {
 public:
  // A track of n frames; first and last say whether it is the disc's
  // first or last.
  track(std::uint32_t n, bool first, bool last) : w_(counted(n, first, last)) {
#if defined(__x86_64__)
    if (cpu::avx2()) {
      ar_ = aravx2;
      peak_ = peakavx2;
    }
#endif
  }

  // The next len bytes of the track, whole frames. The caller feeds the n
  // frames it announced, no more.
  void feed(const unsigned char* p, std::size_t len) {
    // Pieces small enough to stay in the processor's nearest caches
    // through the three passes over them.
    while (len > 0) {
      const std::size_t n = len < piece ? len : piece;
      step(p, n);
      p += n;
      len -= n;
    }
  }

  result end() {
    r_.v1 = static_cast<std::uint32_t>(ar_sum_.lo);
    r_.v2 = static_cast<std::uint32_t>(ar_sum_.lo) +
            static_cast<std::uint32_t>(ar_sum_.hi);
    return r_;
  }

 private:
  static constexpr std::size_t piece = 32768;

  void step(const unsigned char* p, std::size_t len) {
    const auto frames = static_cast<std::uint32_t>(len / 4);
    // One CRC of the piece alone, appended to both running CRCs: the
    // non-zero samples are the piece itself unless it holds a zero.
    const std::uint32_t c = crc32(0, p, len);
    if (len != shiftlen_) {
      shift_ = crc32after(len);
      shiftlen_ = len;
    }
    r_.crc = crc32cat(r_.crc, c, shift_);
    if (!peak_(p, len / 2, &r_.peak)) {
      r_.crcnz = crc32cat(r_.crcnz, c, shift_);
    } else {
      nonzero(p, len);
    }
    // The frames of the piece that count: [i, i + frames) within [lo, hi].
    const std::uint64_t from = next_ > w_.lo ? next_ : w_.lo;
    const std::uint64_t last = next_ + frames - 1;
    const std::uint64_t to = last < w_.hi ? last : w_.hi;
    if (frames > 0 && from <= to) {
      ar_(p + 4 * (from - next_), static_cast<std::uint32_t>(to - from + 1),
          static_cast<std::uint32_t>(from), &ar_sum_);
    }
    next_ += frames;
  }

  // The piece's samples other than 0, gathered and taken by the CRC.
  void nonzero(const unsigned char* p, std::size_t len) {
    std::size_t m = 0;
    for (std::size_t k = 0; k < len; k += 2) {
      std::memcpy(gather_ + m, p + k, 2);
      m += (p[k] | p[k + 1]) != 0 ? 2 : 0;
    }
    r_.crcnz = crc32(r_.crcnz, gather_, m);
  }

  window w_;
  std::uint64_t next_ = 1;  // the number of the next frame fed
  arpair ar_sum_;
  result r_;
  std::size_t shiftlen_ = 0;
  crc32shift shift_{1u << 31};  // appending nothing
  void (*ar_)(const unsigned char*, std::uint32_t, std::uint32_t,
              arpair*) = arbase;
  bool (*peak_)(const unsigned char*, std::size_t, std::uint32_t*) = peakbase;
  unsigned char gather_[piece];
};
}  // namespace sums
