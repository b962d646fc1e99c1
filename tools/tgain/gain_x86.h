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

// Sixteen samples per instruction, eight frames a group.
[[gnu::target("avx2")]] inline std::uint32_t avx2(unsigned char* p,
                                                  std::uint32_t n,
                                                  const forms& f) {
  const __m256i k = _mm256_set1_epi32(pair(f.first.k, f.second.k));
  const __m256i hi = _mm256_set1_epi32(pair(f.first.hi, f.second.hi));
  const __m256i lo = _mm256_set1_epi32(pair(f.first.lo, f.second.lo));
  const __m256i neg = _mm256_set1_epi32(pair(f.first.neg, f.second.neg));
  const __m256i top = _mm256_set1_epi16(INT16_MIN);
  const __m256i rest = _mm256_set1_epi16(INT16_MAX);
  const __m256i one = _mm256_set1_epi16(1);
  std::uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    auto* q = reinterpret_cast<__m256i*>(p + i);
    const __m256i s = _mm256_loadu_si256(q);
    // |s| as an unsigned number: -32768 gives 32768.
    const __m256i a = _mm256_abs_epi16(s);
    const __m256i ahi = _mm256_mulhi_epu16(a, hi);
    const __m256i alo = _mm256_mullo_epi16(a, hi);
    const __m256i blo = _mm256_mulhi_epu16(a, lo);
    // alo + blo carries when alo > 0xFFFF - blo; compared with the sign
    // bits flipped, as the comparison is a signed one. The mask is -1 on a
    // carry, so taking it away adds the carry.
    const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(alo, top),
                                             _mm256_xor_si256(blo, rest));
    const __m256i r = _mm256_sub_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(a, k), ahi), carry);
    // Negated where the sample's sign and the factor's differ; | 1 keeps a
    // sample of -1 with a negative factor from reading as zero.
    _mm256_storeu_si256(
        q,
        _mm256_sign_epi16(r, _mm256_or_si256(_mm256_xor_si256(s, neg), one)));
  }
  return i;
}

// The widest kernel this processor runs, or none.
inline kernel native() { return cpu::avx2() ? avx2 : nullptr; }

}  // namespace gainkernel
