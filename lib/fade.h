#pragma once

#include <cstdint>
#include <vector>

#include "core.h"
#include "extended.h"

// The linear fade. Sample k of the stretch (both channels counted) gets the
// gain k x step + offset and becomes dround(double(gain x s)), the gain and
// the product formed in extended arithmetic (extended.h). One fader runs
// over all pieces of a stretch, so k runs on from piece to piece.
//
// The extended arithmetic is the definition, but it is slow whole-number
// code. The fade kernels form the gain and the product in double precision,
// several samples at a time where the processor can, and keep their result
// only where the error bound proves it equal to the definition's; the few
// samples next to a rounding edge go through the extended arithmetic.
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

// The step of a stretch of len bytes: +-2 / len in extended arithmetic,
// then rounded to a double once; negative fading out.
inline double step(bool out, std::uint64_t len) {
  return ext::todouble(ext::div(ext::fromint(out ? -2 : 2),
                                ext::fromint(static_cast<std::int64_t>(len))));
}

// The definition for one sample: s faded at counter k.
inline std::uint16_t exact(std::uint32_t k, double step, std::uint32_t offset,
                           std::uint16_t s) {
  const ext::value g = ext::add(
      ext::mul(ext::fromint(k), ext::fromdouble(step)), ext::fromint(offset));
  const ext::value p = ext::mul(g, ext::fromint(static_cast<std::int16_t>(s)));
  return static_cast<std::uint16_t>(dround(ext::todouble(p)));
}

// Fades the n / 2 whole samples at p, the first at counter k, and returns
// how many of them took the extended arithmetic. Each kernel is exact on any
// processor that runs it.
using kernel = std::uint32_t (*)(unsigned char* p, std::uint32_t n,
                                 std::uint32_t k, double step,
                                 std::uint32_t offset);

struct named {
  const char* name;
  kernel run;
};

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

// One double at a time, on any processor.
inline std::uint32_t scalar(unsigned char* p, std::uint32_t n, std::uint32_t k,
                            double step, std::uint32_t offset) {
  const std::uint32_t samples = n / 2;
  std::uint32_t slow = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const auto s = static_cast<std::int16_t>(load16(p + 2 * i));
    const double x = (static_cast<double>(k + i) * step + offset) * s;
    // x - trunc(x) is exact (x's own low bits); its distance from the
    // nearest whole number is the smaller of d and 1 - d.
    const double d =
        std::fabs(x - static_cast<double>(static_cast<std::int64_t>(x)));
    if (d >= edge && d <= 1 - edge) {
      slow += exactrun(p, i, 1, k, step, offset);
      continue;
    }
    store16(p + 2 * i, static_cast<std::uint16_t>(dround(x)));
  }
  return slow;
}

}  // namespace fade

// The processor's own kernels, each in one header: fade::native() lists
// those this processor runs, the widest last.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#include "fade_x86.h"
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include "fade_neon.h"
#else
namespace fade {
inline std::vector<named> native() { return {}; }
}  // namespace fade
#endif

namespace fade {

// Every kernel this processor runs, the portable one first.
inline std::vector<named> kernels() {
  std::vector<named> ks = {{"scalar", scalar}};
  for (const named& n : native()) {
    ks.push_back(n);
  }
  return ks;
}

// The widest kernel this processor runs.
inline kernel fastest() { return kernels().back().run; }

}  // namespace fade
