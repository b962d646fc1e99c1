#pragma once

// The fade kernels of x86 processors (see fade.h), included by fade.h
// alone: SSE2, which every x86-64 processor has, and AVX2 where the
// processor and its system run it.

#include <immintrin.h>

#include <cstdint>
#include <vector>

#include "cpu.h"

namespace fade {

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

// Eight doubles per instruction. The gain is one fused multiply-add (one
// rounding fewer, see fade.h); p's distance from its nearest whole number
// and that number itself each take one instruction, rounding to nearest
// whatever the processor's rounding mode. GCC 12's own AVX-512 headers fill
// unused lanes from variables they leave undefined on purpose, which its
// uninitialized-value check reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::target("avx512f,avx512dq,fma")]] inline std::uint32_t avx512(
    unsigned char* p, std::uint32_t n, std::uint32_t k, double step,
    std::uint32_t offset) {
  constexpr int nearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  const __m512d st = _mm512_set1_pd(step);
  const __m512d of = _mm512_set1_pd(offset);
  const __m512d lim = _mm512_set1_pd(edge);
  const __m512d sixteen = _mm512_set1_pd(16);
  const __m512d kd = _mm512_set1_pd(k);
  __m512d k0 = _mm512_add_pd(kd, _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0));
  __m512d k1 = _mm512_add_pd(kd, _mm512_set_pd(15, 14, 13, 12, 11, 10, 9, 8));
  const std::uint32_t samples = n / 2;
  std::uint32_t slow = 0;
  std::uint32_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    auto* q = reinterpret_cast<__m256i*>(p + 2 * i);
    const __m512i w = _mm512_cvtepi16_epi32(_mm256_loadu_si256(q));
    const __m512d s0 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(w));
    const __m512d s1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(w, 1));
    const __m512d p0 = _mm512_mul_pd(_mm512_fmadd_pd(k0, st, of), s0);
    const __m512d p1 = _mm512_mul_pd(_mm512_fmadd_pd(k1, st, of), s1);
    k0 = _mm512_add_pd(k0, sixteen);
    k1 = _mm512_add_pd(k1, sixteen);
    // p minus its nearest whole number, exactly.
    const __m512d d0 = _mm512_reduce_pd(p0, nearest);
    const __m512d d1 = _mm512_reduce_pd(p1, nearest);
    const __mmask8 near0 =
        _mm512_cmp_pd_mask(_mm512_abs_pd(d0), lim, _CMP_GE_OQ);
    const __mmask8 near1 =
        _mm512_cmp_pd_mask(_mm512_abs_pd(d1), lim, _CMP_GE_OQ);
    if ((near0 | near1) != 0) {
      slow += exactrun(p, i, 16, k, step, offset);
      continue;
    }
    const __m512i r = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm512_cvt_roundpd_epi32(p0, nearest)),
        _mm512_cvt_roundpd_epi32(p1, nearest), 1);
    _mm256_storeu_si256(q, _mm512_cvtsepi32_epi16(r));
  }
  return slow + exactrun(p, i, samples - i, k, step, offset);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The kernels this processor runs, the widest last.
inline std::vector<named> native() {
  std::vector<named> ks = {{"sse2", sse2}};
  if (cpu::avx2()) {
    ks.push_back({"avx2", avx2});
  }
  if (cpu::avx512dq()) {
    ks.push_back({"avx512", avx512});
  }
  return ks;
}

}  // namespace fade
