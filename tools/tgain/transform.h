#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core.h"
#include "extended.h"

// The stored value of sample s scaled by f: the product in extended
// arithmetic, truncated toward zero, its low 16 bits.
inline std::uint16_t gain(std::int16_t s, ext::value f) {
  return ext::trunc16(ext::mul(ext::fromint(s), f));
}
inline std::uint16_t gain(std::int16_t s, double f) {
  return gain(s, ext::fromdouble(f));
}

// The whole-number form of a channel's factor, for the kernels: the
// magnitude of a result is floor(|s| x m / 2^32) in 16 bits, with
// m = k 2^16 2^16 + hi 2^16 + lo, and its sign that of s times the
// factor's (neg is 0xFFFF for a negative factor). The kernels do this in
// 16-bit lanes, many samples per instruction, with no table to look into.
//
// The definition's truncated products of one factor f are those of
// floor(|s| x g) for every g of an interval around |f| whose ends are
// fractions with denominators of at most 32768: wider than 2^-30, so it
// holds floor(|f| 2^32) / 2^32 or the next multiple of 2^-32. The
// definition's rounding to 64 bits may still break that for a factor
// whose product lies within a 2^-49 of a whole number; so the form is only
// ever used after the kernel has been run on every sample value and has
// given the table's result for each.
namespace gainkernel {

struct form {
  std::uint16_t k = 0;
  std::uint16_t hi = 0;
  std::uint16_t lo = 0;
  std::uint16_t neg = 0;
};

struct forms {
  form first;
  form second;
};

// Edits the whole groups of the n bytes at p (a frame first) and returns
// how many bytes it edited; the rest is left for the table.
using kernel = std::uint32_t (*)(unsigned char* p, std::uint32_t n,
                                 const forms& f);

// The form of m = floor(|f| 2^32) + up, or none for a factor of 2^16 or
// more (or not a number).
inline bool formof(double f, std::uint32_t up, form& out) {
  const double a = std::fabs(f);
  if (!(a < 0x1p16)) {
    return false;
  }
  const auto m = static_cast<std::uint64_t>(a * 0x1p32) + up;
  out.k = static_cast<std::uint16_t>(m >> 32);
  out.hi = static_cast<std::uint16_t>(m >> 16);
  out.lo = static_cast<std::uint16_t>(m);
  out.neg = std::signbit(f) ? 0xFFFF : 0;
  return (m >> 32) < 0x10000;
}

}  // namespace gainkernel

#if defined(__x86_64__) || defined(__i386__)
#include "gain_x86.h"
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include "gain_neon.h"
#else
namespace gainkernel {
inline kernel native() { return nullptr; }
}  // namespace gainkernel
#endif

// A result depends only on the sample and its channel's factor, so each
// channel's 65536 results are computed once per run. The walk takes them
// from a kernel where one runs and its form has been proven on every
// sample value, and looks them up otherwise.
struct gaintable {
  std::uint16_t first[65536];
  std::uint16_t second[65536];
  gainkernel::kernel fast = nullptr;
  gainkernel::forms forms;

  void make(double f1, double f2) { make(f1, f2, gainkernel::native()); }

  // With a given kernel, or none: the tests run each one.
  void make(double f1, double f2, gainkernel::kernel run) {
    fill(first, f1);
    // Both channels alike (the usual case) are worked out once.
    const bool same = std::memcmp(&f1, &f2, sizeof f1) == 0;
    if (same) {
      std::memcpy(second, first, sizeof second);
    } else {
      fill(second, f2);
    }
    fast = nullptr;
    if (run != nullptr && prove(f1, first, run, forms.first)) {
      forms.second = forms.first;
      if (same || prove(f2, second, run, forms.second)) {
        fast = run;
      }
    }
  }

  // Finds the form of f that gives the results in t: floor(|f| 2^32) or
  // the next multiple, each tried with the kernel on every sample value,
  // both channels of a frame alike. Each value goes through one lane only:
  // the kernels work lane by lane, every lane alike but for its channel's
  // form, so one lane's result is every lane's.
  static bool prove(double f, const std::uint16_t (&t)[65536],
                    gainkernel::kernel run, gainkernel::form& out) {
    for (std::uint32_t up = 0; up < 2; ++up) {
      if (!gainkernel::formof(f, up, out)) {
        return false;
      }
      const gainkernel::forms both{out, out};
      bool good = true;
      unsigned char buf[4096];
      for (std::uint32_t base = 0; good && base < 65536;
           base += sizeof buf / 2) {
        for (std::uint32_t j = 0; j < sizeof buf / 2; ++j) {
          store16(buf + 2 * j, static_cast<std::uint16_t>(base + j));
        }
        // A kernel that left bytes to the table would prove nothing there.
        if (run(buf, sizeof buf, both) != sizeof buf) {
          return false;
        }
        for (std::uint32_t j = 0; good && j < sizeof buf / 2; ++j) {
          good = load16(buf + 2 * j) == t[base + j];
        }
      }
      if (good) {
        return true;
      }
    }
    return false;
  }

  // The product of -s is that of s negated, exactly, and rounding to
  // nearest and truncation toward zero are both symmetric about zero: so
  // the negative samples take their results from the positive ones, which
  // halves the work.
  static void fill(std::uint16_t (&t)[65536], double f) {
    const ext::value e = ext::fromdouble(f);
    for (std::uint32_t v = 0; v < 32768; ++v) {
      const std::uint16_t r = gain(static_cast<std::int16_t>(v), e);
      t[v] = r;
      t[(65536 - v) & 0xFFFF] = static_cast<std::uint16_t>(0u - r);
    }
    t[32768] = gain(std::int16_t{-32768}, e);
  }

  // A piece always starts on a frame: its first sample is the first
  // channel's. A tail may end on a lone first-channel sample.
  void operator()(unsigned char* p, std::uint32_t n) const {
    std::uint32_t i = fast != nullptr ? fast(p, n, forms) : 0;
    for (; i + 4 <= n; i += 4) {
      store16(p + i, first[load16(p + i)]);
      store16(p + i + 2, second[load16(p + i + 2)]);
    }
    if (i + 2 <= n) {
      store16(p + i, first[load16(p + i)]);
    }
  }
};
