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

// Whether that product lay outside -32768..32767, so that the stored value
// wrapped: past full scale, with the opposite sign or far from the product.
inline bool gainwraps(std::int16_t s, ext::value f) {
  return !ext::fits16(ext::mul(ext::fromint(s), f));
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
  // The samples whose products wrap: those above over and those below
  // under, as signed values (stored here as their 16 bits). The size of a
  // product grows with the size of its sample, so these two bounds tell
  // them all; the defaults say none wraps.
  std::uint16_t over = 0x7FFF;
  std::uint16_t under = 0x8000;
};

// Whether the sample stored as v wraps under the bounds of f.
inline bool wraps(std::uint16_t v, const form& f) {
  const auto s = static_cast<std::int16_t>(v);
  return s > static_cast<std::int16_t>(f.over) ||
         s < static_cast<std::int16_t>(f.under);
}

struct forms {
  form first;
  form second;
};

// Edits the whole groups of the n bytes at p (a frame first) and returns
// how many bytes it edited; the rest is left for the table. Unless wrapped
// is nullptr, it adds to *wrapped how many of the samples edited lie
// outside their channel's bounds (form::over, form::under).
using kernel = std::uint32_t (*)(unsigned char* p, std::uint32_t n,
                                 const forms& f, std::uint32_t* wrapped);

// A kernel's lane counts of wrapped samples are 16 bits wide and are added
// up after at most this many groups, so that none can overflow.
inline constexpr std::uint32_t tally_groups = 16384;

// The form of m = floor(|f| 2^32) + up, or none for a factor of 2^16 or
// more (or not a number); out's bounds stay as they are.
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
// sample value, and looks them up otherwise. It also counts the samples
// whose products wrapped, in wrapped, where a factor lets any wrap (only
// -1 and factors of a magnitude above 1 do): a factor that cannot wrap
// costs the walk nothing.
struct gaintable {
  std::uint16_t first[65536];
  std::uint16_t second[65536];
  gainkernel::kernel fast = nullptr;
  // The kernel's forms, and the bounds of each channel in any case.
  gainkernel::forms forms;
  bool counts = false;  // some sample value of a channel wraps
  // Samples that wrapped since the caller last took the count.
  mutable std::uint64_t wrapped = 0;

  void make(double f1, double f2) { make(f1, f2, gainkernel::native()); }

  // With a given kernel, or none: the tests run each one.
  void make(double f1, double f2, gainkernel::kernel run) {
    forms = {};
    fill(first, f1, forms.first);
    // Both channels alike (the usual case) are worked out once.
    const bool same = std::memcmp(&f1, &f2, sizeof f1) == 0;
    if (same) {
      std::memcpy(second, first, sizeof second);
      forms.second = forms.first;
    } else {
      fill(second, f2, forms.second);
    }
    counts = gainkernel::wraps(0x7FFF, forms.first) ||
             gainkernel::wraps(0x8000, forms.first) ||
             gainkernel::wraps(0x7FFF, forms.second) ||
             gainkernel::wraps(0x8000, forms.second);
    wrapped = 0;
    fast = nullptr;
    if (run != nullptr && prove(f1, first, run, forms.first)) {
      if (same) {
        forms.second = forms.first;
      }
      if (same || prove(f2, second, run, forms.second)) {
        fast = run;
      }
    }
  }

  // Finds the form of f that gives the results in t: floor(|f| 2^32) or
  // the next multiple, each tried with the kernel on every sample value,
  // both channels of a frame alike, which must also count the values that
  // wrap under out's bounds. Each value goes through one lane only: the
  // kernels work lane by lane, every lane alike but for its channel's
  // form, so one lane's result is every lane's.
  static bool prove(double f, const std::uint16_t (&t)[65536],
                    gainkernel::kernel run, gainkernel::form& out) {
    for (std::uint32_t up = 0; up < 2; ++up) {
      if (!gainkernel::formof(f, up, out)) {
        return false;
      }
      const gainkernel::forms both{out, out};
      bool good = true;
      // A copy the stores below cannot alias, so the count vectorises.
      const gainkernel::form bounds = out;
      unsigned char buf[4096];
      for (std::uint32_t base = 0; good && base < 65536;
           base += sizeof buf / 2) {
        std::uint32_t want = 0;
        for (std::uint32_t j = 0; j < sizeof buf / 2; ++j) {
          const auto v = static_cast<std::uint16_t>(base + j);
          store16(buf + 2 * j, v);
          want += gainkernel::wraps(v, bounds) ? 1 : 0;
        }
        // A kernel that left bytes to the table would prove nothing there.
        std::uint32_t got = 0;
        if (run(buf, sizeof buf, both, &got) != sizeof buf || got != want) {
          return false;
        }
        std::uint16_t differ = 0;
        for (std::uint32_t j = 0; j < sizeof buf / 2; ++j) {
          differ |=
              static_cast<std::uint16_t>(load16(buf + 2 * j) ^ t[base + j]);
        }
        good = differ == 0;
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
  // halves the work. The size of a rounded product never falls as the
  // sample grows, so the first value of each sign whose product wraps is
  // found by halving, some 16 products, outside the loop, which stays as
  // tight as the table alone needs.
  static void fill(std::uint16_t (&t)[65536], double f,
                   gainkernel::form& bounds) {
    const ext::value e = ext::fromdouble(f);
    for (std::uint32_t v = 0; v < 32768; ++v) {
      const std::uint16_t r = ext::trunc16(ext::mul(ext::fromint(v), e));
      t[v] = r;
      t[(65536 - v) & 0xFFFF] = static_cast<std::uint16_t>(0u - r);
    }
    t[32768] = ext::trunc16(ext::mul(ext::fromint(-32768), e));
    // The first v >= 0 whose product wraps, and the first whose -v's does.
    const std::uint32_t over = firstwrap(32768, [&](std::uint32_t v) {
      return !ext::fits16(ext::mul(ext::fromint(v), e));
    });
    const std::uint32_t under = firstwrap(32769, [&](std::uint32_t v) {
      return !ext::fits16(ext::mul(ext::fromint(-std::int64_t{v}), e));
    });
    bounds.over = static_cast<std::uint16_t>(over - 1);
    bounds.under = static_cast<std::uint16_t>(65536 - under + 1);
  }

  // The first v below end for which wraps(v) holds, or end; it holds for
  // every v after the first one.
  template <typename W>
  static std::uint32_t firstwrap(std::uint32_t end, W wraps) {
    std::uint32_t lo = 0;
    while (lo < end) {
      const std::uint32_t mid = lo + (end - lo) / 2;
      if (wraps(mid)) {
        end = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }

  // A piece always starts on a frame: its first sample is the first
  // channel's. A tail may end on a lone first-channel sample.
  void operator()(unsigned char* p, std::uint32_t n) const {
    if (counts) {
      std::uint32_t w = 0;
      const std::uint32_t i = fast != nullptr ? fast(p, n, forms, &w) : 0;
      w += lookup<true>(p + i, n - i);
      wrapped += w;
    } else {
      const std::uint32_t i = fast != nullptr ? fast(p, n, forms, nullptr) : 0;
      lookup<false>(p + i, n - i);
    }
  }

  // The table's part of a piece, from a frame; returns the samples that
  // wrapped, when asked to count.
  template <bool count>
  std::uint32_t lookup(unsigned char* p, std::uint32_t n) const {
    std::uint32_t w = 0;
    const auto one = [&](unsigned char* q, const std::uint16_t(&t)[65536],
                         const gainkernel::form& f) {
      const std::uint16_t v = load16(q);
      if constexpr (count) {
        w += gainkernel::wraps(v, f) ? 1 : 0;
      }
      store16(q, t[v]);
    };
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      one(p + i, first, forms.first);
      one(p + i + 2, second, forms.second);
    }
    if (i + 2 <= n) {
      one(p + i, first, forms.first);
    }
    return w;
  }
};
