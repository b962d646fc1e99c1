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
#include <tuple>

#include "core.h"
#include "crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>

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

// The whole pass over n frames from p but for the CRCs: the AccurateRip
// sums as arloop, the peak as peakloop; true when a sample is 0.
inline bool scanbase(const unsigned char* p, std::uint32_t n, std::uint32_t i0,
                     arpair* s, std::uint32_t* peak) {
  arloop(p, n, i0, s);
  return peakloop(p, std::size_t{n} * 2, peak);
}

// Copies the samples other than 0 of the n bytes at p (whole samples) to
// out, in order; returns the bytes copied.
inline std::size_t nonzerobase(const unsigned char* p, std::size_t n,
                               unsigned char* out) {
  std::size_t m = 0;
  for (std::size_t k = 0; k < n; k += 2) {
    std::memcpy(out + m, p + k, 2);
    m += (p[k] | p[k + 1]) != 0 ? 2 : 0;
  }
  return m;
}

#if defined(__x86_64__)
// scanbase, eight frames a step: the even frames' products from the low
// halves of the 64-bit lanes, the odd ones' from the high halves shifted
// down, each against its own frame numbers, which stay below 2^32 and so
// within the multiplier's 32 bits; from the same eight frames the peak
// (|sample| as an unsigned 16-bit number, so -32768 gives 32768) and
// whether a sample is 0. The rest, under eight frames, through scanbase.
[[gnu::target("avx2")]] inline bool scanavx2(const unsigned char* p,
                                             std::uint32_t n, std::uint32_t i0,
                                             arpair* s, std::uint32_t* peak) {
  __m256i lo = _mm256_setzero_si256();
  __m256i hi = _mm256_setzero_si256();
  __m256i top = _mm256_setzero_si256();
  __m256i zeros = _mm256_setzero_si256();
  const __m256i zero = _mm256_setzero_si256();
  __m256i even = _mm256_setr_epi64x(i0, std::int64_t{i0} + 2,
                                    std::int64_t{i0} + 4, std::int64_t{i0} + 6);
  __m256i odd = _mm256_add_epi64(even, _mm256_set1_epi64x(1));
  const __m256i eight = _mm256_set1_epi64x(8);
  std::uint32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i f =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k));
    const __m256i pe = _mm256_mul_epu32(f, even);
    const __m256i po = _mm256_mul_epu32(_mm256_srli_epi64(f, 32), odd);
    lo = _mm256_add_epi64(lo, _mm256_add_epi64(pe, po));
    hi = _mm256_add_epi64(hi, _mm256_add_epi64(_mm256_srli_epi64(pe, 32),
                                               _mm256_srli_epi64(po, 32)));
    even = _mm256_add_epi64(even, eight);
    odd = _mm256_add_epi64(odd, eight);
    top = _mm256_max_epu16(top, _mm256_abs_epi16(f));
    zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi16(f, zero));
  }
  alignas(32) std::uint64_t l[4];
  alignas(32) std::uint64_t h[4];
  alignas(32) std::uint16_t t[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h), hi);
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), top);
  s->lo += l[0] + l[1] + l[2] + l[3];
  s->hi += h[0] + h[1] + h[2] + h[3];
  for (const std::uint16_t v : t) {
    *peak = v > *peak ? v : *peak;
  }
  const bool z = _mm256_testz_si256(zeros, zeros) == 0;
  return scanbase(p + 4 * k, n - k, i0 + k, s, peak) || z;
}

// For each set of non-zero samples among eight (a bit each), the byte
// shuffle that packs them to the front.
struct packtable {
  alignas(16) unsigned char at[256][16];
};
constexpr packtable makepack() {
  packtable t{};
  for (int m = 0; m < 256; ++m) {
    int o = 0;
    for (int k = 0; k < 8; ++k) {
      if ((m >> k & 1) != 0) {
        t.at[m][o++] = static_cast<unsigned char>(2 * k);
        t.at[m][o++] = static_cast<unsigned char>(2 * k + 1);
      }
    }
    for (; o < 16; ++o) {
      t.at[m][o] = 0x80;  // zero
    }
  }
  return t;
}
inline constexpr packtable pack = makepack();

// Copies the samples other than 0 of the n bytes at p (whole samples) to
// out, in order; returns the bytes copied. out has room for n + 16.
[[gnu::target("avx2,popcnt")]] inline std::size_t nonzeroavx2(
    const unsigned char* p, std::size_t n, unsigned char* out) {
  std::size_t m = 0;
  std::size_t k = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i z = _mm_cmpeq_epi16(v, zero);
    const auto keep = static_cast<unsigned>(
        ~_mm_movemask_epi8(_mm_packs_epi16(z, zero)) & 0xFF);
    const __m128i shuf =
        _mm_load_si128(reinterpret_cast<const __m128i*>(pack.at[keep]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m),
                     _mm_shuffle_epi8(v, shuf));
    m += 2 * static_cast<std::size_t>(__builtin_popcount(keep));
  }
  return m + nonzerobase(p + k, n - k, out + m);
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
      scan_ = scanavx2;
      nonzero_ = nonzeroavx2;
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
    // The frames of the piece that count: [next, next + frames) within
    // [lo, hi]. All of them but in a first or last track's outer pieces:
    // there the sums of the whole piece are dropped, and those of the
    // frames that count taken apart.
    const std::uint64_t last = next_ + frames - 1;
    const bool inside = next_ >= w_.lo && last <= w_.hi;
    arpair dropped;
    const auto i0 = static_cast<std::uint32_t>(next_);
    if (!scan_(p, frames, i0, inside ? &ar_sum_ : &dropped, &r_.peak)) {
      r_.crcnz = crc32cat(r_.crcnz, c, shift_);
    } else {
      nonzero(p, len);
    }
    const std::uint64_t from = next_ > w_.lo ? next_ : w_.lo;
    const std::uint64_t to = last < w_.hi ? last : w_.hi;
    if (!inside && from <= to) {
      std::uint32_t peak = 0;
      std::ignore = scan_(p + 4 * (from - next_),
                          static_cast<std::uint32_t>(to - from + 1),
                          static_cast<std::uint32_t>(from), &ar_sum_, &peak);
    }
    next_ += frames;
  }

  // The piece's samples other than 0, gathered and taken by the CRC.
  void nonzero(const unsigned char* p, std::size_t len) {
    r_.crcnz = crc32(r_.crcnz, gather_, nonzero_(p, len, gather_));
  }

  window w_;
  std::uint64_t next_ = 1;  // the number of the next frame fed
  arpair ar_sum_;
  result r_;
  std::size_t shiftlen_ = 0;
  crc32shift shift_{1u << 31};  // appending nothing
  bool (*scan_)(const unsigned char*, std::uint32_t, std::uint32_t, arpair*,
                std::uint32_t*) = scanbase;
  std::size_t (*nonzero_)(const unsigned char*, std::size_t,
                          unsigned char*) = nonzerobase;
  unsigned char gather_[piece + 16];  // room for the last 16-byte store
};
}  // namespace sums
