#pragma once

#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "core.h"

// The linear fade. Sample k of the stretch (both channels counted) gets the
// gain k x step + offset and becomes dround(double(gain x s)), the gain and
// the product formed in extended precision. One fader runs over all pieces
// of a stretch, so k runs on from piece to piece.
//
// The extended arithmetic is the definition, but it is scalar x87 code at
// about 2 ns a sample. The fade kernels below form the gain and the product
// in double precision, several samples at a time, and keep their result only
// where the error bound proves it equal to the definition's; the few samples
// next to a rounding edge go through the extended arithmetic itself.
//
// The bound. Let G = k x step + offset and P = G x s be exact, with
// |s| <= 2^15 and, inside the stretch, |k x step| < 1 and 0 <= G <= 1.
// - The definition: k x step rounded to 64 bits is off by at most 2^-65,
//   the sum with the offset (at most 1) by 2^-65 more, so the gain is
//   within 2^-64 of G and its product with s within 2^-49 of P. Rounding
//   that product to 64 bits adds 2^-50 and then to a double 2^-39 (half an
//   ulp below 2^15; 2^15 itself is exact): x = double(product) is within
//   2^-38 of P.
// - The kernels: k is exact in a double; k x step and the sum with the
//   offset are each off by at most 2^-54 (half an ulp below 1), so the gain
//   is within 2^-53 of G, its product with s within 2^-38 of P, and
//   rounding the product adds 2^-39: p is within 2^-37 of P.
// So |x - p| < 2^-36. dround(x) is the whole number r with
// r - 1/2 < x <= r + 1/2; when p lies farther than 2^-36 from every half,
// x lies strictly between the same two halves as p, and r is simply the
// whole number nearest to p. The kernels take the nearest whole number r
// of p and fall back when |p - r| >= 1/2 - 2^-35, twice the bound. P is
// (+-2k / LEN + offset) x s, give or take k x s times the rounding error of
// the step, so it lies either on a half to within that (a gain such as 1/6
// with a sample of -3) or at least about 1/(2 LEN) > 2^-33 away from every
// half: only a kernel group holding a sample on a half falls back.
//
// A build that lets the compiler fuse a multiply with an add only removes
// roundings from these sums, or moves one of them onto p - r, where it is
// smaller than the margin between 2^-36 and 2^-35.

namespace fade {

static_assert(std::numeric_limits<long double>::digits == 64);

// The definition for one sample: s faded at counter k.
inline std::uint16_t exact(std::uint32_t k, double step, std::uint32_t offset,
                           std::uint16_t s) {
  const long double g = static_cast<long double>(k) * step + offset;
  return static_cast<std::uint16_t>(
      dround(static_cast<double>(g * static_cast<std::int16_t>(s))));
}

// Fades the n / 2 whole samples at p, the first at counter k, and returns
// how many of them took the extended arithmetic. Each kernel is exact on any
// processor that runs it.
using kernel = std::uint32_t (*)(unsigned char* p, std::uint32_t n,
                                 std::uint32_t k, double step,
                                 std::uint32_t offset);

// 1.5 x 2^52: adding and taking it away again rounds any |x| < 2^51 to the
// nearest whole number.
inline constexpr double rounder = 0x1.8p52;
inline constexpr double edge = 0.5 - 0x1p-35;

// Samples first .. first + count - 1 through the definition.
inline std::uint32_t exactrun(unsigned char* p, std::uint32_t first,
                              std::uint32_t count, std::uint32_t k, double step,
                              std::uint32_t offset) {
  for (std::uint32_t j = first; j < first + count; ++j) {
    store16(p + 2 * j, exact(k + j, step, offset, load16(p + 2 * j)));
  }
  return count;
}

// Two doubles per instruction: runs on every x86-64 processor.
inline std::uint32_t sse2(unsigned char* p, std::uint32_t n, std::uint32_t k,
                          double step, std::uint32_t offset) {
  const __m128d st = _mm_set1_pd(step);
  const __m128d of = _mm_set1_pd(offset);
  const __m128d rnd = _mm_set1_pd(rounder);
  const __m128d lim = _mm_set1_pd(edge);
  const __m128d mag = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const __m128d four = _mm_set1_pd(4);
  const double kd = k;
  __m128d k0 = _mm_set_pd(kd + 1, kd);
  __m128d k1 = _mm_set_pd(kd + 3, kd + 2);
  const std::uint32_t samples = n / 2;
  std::uint32_t slow = 0;
  std::uint32_t i = 0;
  for (; i + 4 <= samples; i += 4) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<__m128i*>(p + 2 * i));
    // Sign-extend the four samples to 32 bits.
    const __m128i w = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128d s0 = _mm_cvtepi32_pd(w);
    const __m128d s1 = _mm_cvtepi32_pd(_mm_shuffle_epi32(w, 0xEE));
    const __m128d p0 = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(k0, st), of), s0);
    const __m128d p1 = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(k1, st), of), s1);
    k0 = _mm_add_pd(k0, four);
    k1 = _mm_add_pd(k1, four);
    const __m128d r0 = _mm_sub_pd(_mm_add_pd(p0, rnd), rnd);
    const __m128d r1 = _mm_sub_pd(_mm_add_pd(p1, rnd), rnd);
    const __m128d near =
        _mm_or_pd(_mm_cmpge_pd(_mm_and_pd(_mm_sub_pd(p0, r0), mag), lim),
                  _mm_cmpge_pd(_mm_and_pd(_mm_sub_pd(p1, r1), mag), lim));
    if (_mm_movemask_pd(near) != 0) {
      slow += exactrun(p, i, 4, k, step, offset);
      continue;
    }
    // Every r is a whole number within the 16-bit range: |P| <= 2^15 and
    // +2^15 needs a gain above 1.
    const __m128i r =
        _mm_unpacklo_epi64(_mm_cvttpd_epi32(r0), _mm_cvttpd_epi32(r1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 2 * i),
                     _mm_packs_epi32(r, r));
  }
  return slow + exactrun(p, i, samples - i, k, step, offset);
}

// Four doubles per instruction.
[[gnu::target("avx2")]] inline std::uint32_t avx2(unsigned char* p,
                                                  std::uint32_t n,
                                                  std::uint32_t k, double step,
                                                  std::uint32_t offset) {
  const __m256d st = _mm256_set1_pd(step);
  const __m256d of = _mm256_set1_pd(offset);
  const __m256d rnd = _mm256_set1_pd(rounder);
  const __m256d lim = _mm256_set1_pd(edge);
  const __m256d mag = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  const __m256d eight = _mm256_set1_pd(8);
  const double kd = k;
  __m256d k0 = _mm256_set_pd(kd + 3, kd + 2, kd + 1, kd);
  __m256d k1 = _mm256_set_pd(kd + 7, kd + 6, kd + 5, kd + 4);
  const std::uint32_t samples = n / 2;
  std::uint32_t slow = 0;
  std::uint32_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<__m128i*>(p + 2 * i));
    const __m256d s0 = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(x));
    const __m256d s1 =
        _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_srli_si128(x, 8)));
    const __m256d p0 =
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(k0, st), of), s0);
    const __m256d p1 =
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(k1, st), of), s1);
    k0 = _mm256_add_pd(k0, eight);
    k1 = _mm256_add_pd(k1, eight);
    const __m256d r0 = _mm256_sub_pd(_mm256_add_pd(p0, rnd), rnd);
    const __m256d r1 = _mm256_sub_pd(_mm256_add_pd(p1, rnd), rnd);
    const __m256d near =
        _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(p0, r0), mag),
                                   lim, _CMP_GE_OQ),
                     _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(p1, r1), mag),
                                   lim, _CMP_GE_OQ));
    if (_mm256_movemask_pd(near) != 0) {
      slow += exactrun(p, i, 8, k, step, offset);
      continue;
    }
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(p + 2 * i),
        _mm_packs_epi32(_mm256_cvttpd_epi32(r0), _mm256_cvttpd_epi32(r1)));
  }
  return slow + exactrun(p, i, samples - i, k, step, offset);
}

// Whether this processor, and the system on it, runs the avx2 kernel. The
// build targets every x86-64 processor, so the wider kernel is chosen here,
// at run time, and never by the compiler's flags.
inline bool hasavx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// The widest kernel this processor runs.
inline kernel fastest() { return hasavx2() ? avx2 : sse2; }

}  // namespace fade

struct fader {
  double step;           // +-2 / stretch length, rounded to double once
  std::uint32_t offset;  // 0 fading in, 1 fading out
  std::uint32_t k = 0;   // samples of the stretch already faded
  fade::kernel run = fade::fastest();
  std::uint64_t slow = 0;  // samples that took the extended arithmetic

  void operator()(unsigned char* p, std::uint32_t n) {
    slow += run(p, n, k, step, offset);
    k += n / 2;
  }
};
