#pragma once

// The gain kernels of x86 processors (see transform.h), included by
// transform.h alone, each chosen at run time.

#include <immintrin.h>

#include <cstdint>

#include "cpu.h"

namespace gainkernel {

// A frame's two 16-bit values in one 32-bit lane, the first channel low.
inline int pair(std::uint16_t first, std::uint16_t second) {
  return static_cast<int>(first | std::uint32_t{second} << 16);
}

// Sixteen samples per instruction, eight frames a group; counting the
// samples outside the bounds too when count is set.
template <bool count>
[[gnu::target("avx2")]] inline std::uint32_t avx2run(unsigned char* p,
                                                     std::uint32_t n,
                                                     const forms& f,
                                                     std::uint32_t* wrapped) {
  const __m256i k = _mm256_set1_epi32(pair(f.first.k, f.second.k));
  const __m256i hi = _mm256_set1_epi32(pair(f.first.hi, f.second.hi));
  const __m256i lo = _mm256_set1_epi32(pair(f.first.lo, f.second.lo));
  const __m256i neg = _mm256_set1_epi32(pair(f.first.neg, f.second.neg));
  const __m256i over = _mm256_set1_epi32(pair(f.first.over, f.second.over));
  const __m256i under = _mm256_set1_epi32(pair(f.first.under, f.second.under));
  const __m256i top = _mm256_set1_epi16(INT16_MIN);
  const __m256i rest = _mm256_set1_epi16(INT16_MAX);
  const __m256i one = _mm256_set1_epi16(1);
  __m256i total = _mm256_setzero_si256();  // 32-bit lanes
  const std::uint32_t whole = n & ~std::uint32_t{31};
  for (std::uint32_t i = 0; i < whole;) {
    const std::uint32_t stop =
        whole - i > 32 * tally_groups ? i + 32 * tally_groups : whole;
    __m256i tally = _mm256_setzero_si256();  // 16-bit lanes
    for (; i < stop; i += 32) {
      auto* q = reinterpret_cast<__m256i*>(p + i);
      const __m256i s = _mm256_loadu_si256(q);
      // |s| as an unsigned number: -32768 gives 32768.
      const __m256i a = _mm256_abs_epi16(s);
      const __m256i ahi = _mm256_mulhi_epu16(a, hi);
      const __m256i alo = _mm256_mullo_epi16(a, hi);
      const __m256i blo = _mm256_mulhi_epu16(a, lo);
      // alo + blo carries when alo > 0xFFFF - blo; compared with the sign
      // bits flipped, as the comparison is a signed one. The mask is -1 on
      // a carry, so taking it away adds the carry.
      const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(alo, top),
                                               _mm256_xor_si256(blo, rest));
      const __m256i r = _mm256_sub_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(a, k), ahi), carry);
      // Negated where the sample's sign and the factor's differ; | 1 keeps
      // a sample of -1 with a negative factor from reading as zero.
      _mm256_storeu_si256(
          q,
          _mm256_sign_epi16(r, _mm256_or_si256(_mm256_xor_si256(s, neg), one)));
      if constexpr (count) {
        tally = _mm256_sub_epi16(tally,
                                 _mm256_or_si256(_mm256_cmpgt_epi16(s, over),
                                                 _mm256_cmpgt_epi16(under, s)));
      }
    }
    if constexpr (count) {
      // At most tally_groups in a lane: positive as a signed number.
      total = _mm256_add_epi32(total, _mm256_madd_epi16(tally, one));
    }
  }
  if constexpr (count) {
    const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total),
                                    _mm256_extracti128_si256(total, 1));
    const __m128i u = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
    const __m128i v = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0xB1));
    *wrapped += static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  }
  return whole;
}

[[gnu::target("avx2")]] inline std::uint32_t avx2(unsigned char* p,
                                                  std::uint32_t n,
                                                  const forms& f,
                                                  std::uint32_t* wrapped) {
  return wrapped != nullptr ? avx2run<true>(p, n, f, wrapped)
                            : avx2run<false>(p, n, f, nullptr);
}

// The widest kernel this processor runs, or none.
inline kernel native() { return cpu::avx2() ? avx2 : nullptr; }

}  // namespace gainkernel
