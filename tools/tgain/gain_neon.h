#pragma once

// The gain kernel of 64-bit Arm processors (see transform.h), included by
// transform.h alone. Advanced SIMD is part of every AArch64 processor, so
// there is nothing to choose at run time.

#include <arm_neon.h>

#include <cstdint>

namespace gainkernel {

// Eight samples per instruction, four frames a group. The 16-bit lanes
// widen to 32 bits for the products, so the sum of the high part and the
// low part's carry needs no separate test. Counts the samples outside the
// bounds too when count is set.
template <bool count>
inline std::uint32_t neonrun(unsigned char* p, std::uint32_t n, const forms& f,
                             std::uint32_t* wrapped) {
  const auto pair = [](std::uint16_t first, std::uint16_t second) {
    return vreinterpretq_u16_u32(
        vdupq_n_u32(first | std::uint32_t{second} << 16));
  };
  const uint16x8_t k = pair(f.first.k, f.second.k);
  const uint16x8_t hi = pair(f.first.hi, f.second.hi);
  const uint16x8_t lo = pair(f.first.lo, f.second.lo);
  const int16x8_t neg = vreinterpretq_s16_u16(pair(f.first.neg, f.second.neg));
  const int16x8_t over =
      vreinterpretq_s16_u16(pair(f.first.over, f.second.over));
  const int16x8_t under =
      vreinterpretq_s16_u16(pair(f.first.under, f.second.under));
  std::uint32_t total = 0;
  const std::uint32_t whole = n & ~std::uint32_t{15};
  for (std::uint32_t i = 0; i < whole;) {
    const std::uint32_t stop =
        whole - i > 16 * tally_groups ? i + 16 * tally_groups : whole;
    uint16x8_t tally = vdupq_n_u16(0);
    for (; i < stop; i += 16) {
      const int16x8_t s = vreinterpretq_s16_u8(vld1q_u8(p + i));
      // |s| as an unsigned number: -32768 gives 32768 (vabs wraps).
      const uint16x8_t a = vreinterpretq_u16_s16(vabsq_s16(s));
      const uint16x4_t a0 = vget_low_u16(a);
      // a x hi + (a x lo >> 16), each under 2^31 + 2^15, then >> 16: the
      // whole part of a x (hi 2^16 + lo) / 2^32.
      const uint32x4_t m0 = vsraq_n_u32(vmull_u16(a0, vget_low_u16(hi)),
                                        vmull_u16(a0, vget_low_u16(lo)), 16);
      const uint32x4_t m1 =
          vsraq_n_u32(vmull_high_u16(a, hi), vmull_high_u16(a, lo), 16);
      const uint16x8_t r =
          vmlaq_u16(vshrn_high_n_u32(vshrn_n_u32(m0, 16), m1, 16), a, k);
      // Negated where the sample's sign and the factor's differ: -1 there,
      // 0 elsewhere (a sample of 0 gives 0 either way).
      const int16x8_t flip = vshrq_n_s16(veorq_s16(s, neg), 15);
      const int16x8_t out =
          vsubq_s16(veorq_s16(vreinterpretq_s16_u16(r), flip), flip);
      vst1q_u8(p + i, vreinterpretq_u8_s16(out));
      if constexpr (count) {
        // The masks are all ones where a sample wraps: taking them away
        // adds one.
        tally = vsubq_u16(tally,
                          vorrq_u16(vcgtq_s16(s, over), vcltq_s16(s, under)));
      }
    }
    if constexpr (count) {
      total += vaddlvq_u16(tally);
    }
  }
  if constexpr (count) {
    *wrapped += total;
  }
  return whole;
}

inline std::uint32_t neon(unsigned char* p, std::uint32_t n, const forms& f,
                          std::uint32_t* wrapped) {
  return wrapped != nullptr ? neonrun<true>(p, n, f, wrapped)
                            : neonrun<false>(p, n, f, nullptr);
}

inline kernel native() { return neon; }

}  // namespace gainkernel
