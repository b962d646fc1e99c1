#pragma once

// The fade kernel of 64-bit Arm processors (see fade.h), included by
// fade.h alone. Advanced SIMD with doubles is part of every AArch64
// processor, so there is nothing to choose at run time.

#include <arm_neon.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fade {

// Two doubles per instruction, four samples a group.
inline std::uint32_t neon(unsigned char* p, std::uint32_t n, std::uint32_t k,
                          double step, std::uint32_t offset) {
  const float64x2_t st = vdupq_n_f64(step);
  const float64x2_t of = vdupq_n_f64(offset);
  const float64x2_t lim = vdupq_n_f64(edge);
  const float64x2_t four = vdupq_n_f64(4);
  const double kd = k;
  float64x2_t k0 = vcombine_f64(vdup_n_f64(kd), vdup_n_f64(kd + 1));
  float64x2_t k1 = vcombine_f64(vdup_n_f64(kd + 2), vdup_n_f64(kd + 3));
  const std::uint32_t samples = n / 2;
  std::uint32_t slow = 0;
  std::uint32_t i = 0;
  for (; i + 4 <= samples; i += 4) {
    std::uint64_t word;
    std::memcpy(&word, p + 2 * i, 8);
    const int32x4_t w = vmovl_s16(vreinterpret_s16_u64(vcreate_u64(word)));
    const float64x2_t s0 = vcvtq_f64_s64(vmovl_s32(vget_low_s32(w)));
    const float64x2_t s1 = vcvtq_f64_s64(vmovl_s32(vget_high_s32(w)));
    const float64x2_t p0 = vmulq_f64(vaddq_f64(vmulq_f64(k0, st), of), s0);
    const float64x2_t p1 = vmulq_f64(vaddq_f64(vmulq_f64(k1, st), of), s1);
    k0 = vaddq_f64(k0, four);
    k1 = vaddq_f64(k1, four);
    // The nearest whole numbers (ties to even: a tie falls back anyway).
    const float64x2_t r0 = vrndnq_f64(p0);
    const float64x2_t r1 = vrndnq_f64(p1);
    const uint64x2_t near = vorrq_u64(vcageq_f64(vsubq_f64(p0, r0), lim),
                                      vcageq_f64(vsubq_f64(p1, r1), lim));
    if ((vgetq_lane_u64(near, 0) | vgetq_lane_u64(near, 1)) != 0) {
      slow += exactrun(p, i, 4, k, step, offset);
      continue;
    }
    // Every r is a whole number within the 16-bit range: |P| <= 2^15 and
    // +2^15 needs a gain above 1.
    const int32x4_t r = vcombine_s32(vmovn_s64(vcvtq_s64_f64(r0)),
                                     vmovn_s64(vcvtq_s64_f64(r1)));
    const int16x4_t out = vqmovn_s32(r);
    word = vget_lane_u64(vreinterpret_u64_s16(out), 0);
    std::memcpy(p + 2 * i, &word, 8);
  }
  return slow + exactrun(p, i, samples - i, k, step, offset);
}

inline std::vector<named> native() { return {{"neon", neon}}; }

}  // namespace fade
