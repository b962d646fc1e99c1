#pragma once

// Extended arithmetic in whole numbers: values with a 64-bit significand,
// every result rounded to nearest with ties to even, the way an x87 in its
// extended mode rounds. The gain and the fade are defined by that
// arithmetic; computing it here, and not with the host's long double (53
// bits on some machines, 113 on others), gives the same bytes everywhere.
//
// Only what those definitions use is here: whole numbers and doubles in,
// products, one sum, one quotient, and a double or the truncated low 16 bits
// out. Exponents stay far from any limit for the magnitudes involved
// (samples, factors of a double, counters of 32 bits), so there is no
// overflow, underflow or infinity to handle.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "wide.h"

namespace ext {

// (-1)^neg x m x 2^e. m has its top bit set, or is 0 for zero.
struct value {
  std::uint64_t m;
  std::int32_t e;
  bool neg;
};

inline value normal(std::uint64_t m, std::int32_t e, bool neg) {
  if (m == 0) {
    return {0, 0, neg};
  }
  const int z = std::countl_zero(m);
  return {m << z, e - z, neg};
}

inline value fromint(std::int64_t v) {
  const std::uint64_t mag =
      v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return normal(mag, 0, v < 0);
}

// A finite double, exactly.
inline value fromdouble(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  const bool neg = (bits >> 63) != 0;
  const auto field = static_cast<std::int32_t>((bits >> 52) & 0x7ff);
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  if (field == 0) {
    return normal(frac, -1074, neg);  // zero or subnormal
  }
  return normal(frac | std::uint64_t{1} << 52, field - 1075, neg);
}

// The 128-bit magnitude hi:lo x 2^e rounded to 64 significant bits.
inline value round(wide a, std::int32_t e, bool neg) {
  if (a.hi == 0) {
    return normal(a.lo, e, neg);
  }
  const int z = std::countl_zero(a.hi);
  // The 64 - z bits below the kept ones, moved to the top of rest, so that
  // a half is the top bit alone.
  std::uint64_t m = a.hi;
  std::uint64_t rest = a.lo;
  if (z != 0) {
    m = (a.hi << z) | (a.lo >> (64 - z));
    rest = a.lo << z;
  }
  e += 64 - z;
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  if (rest > half || (rest == half && (m & 1) != 0)) {
    if (++m == 0) {
      m = half;
      ++e;
    }
  }
  return {m, e, neg};
}

inline value mul(value a, value b) {
  if (a.m == 0 || b.m == 0) {
    return {0, 0, a.neg != b.neg};
  }
  return round(mul64(a.m, b.m), a.e + b.e, a.neg != b.neg);
}

inline value add(value a, value b) {
  if (b.m == 0) {
    return a;
  }
  if (a.m == 0) {
    return b;
  }
  if (a.e < b.e) {
    std::swap(a, b);
  }
  // Both at the scale of a x 2^64: a's significand is the high word, b's
  // lands d bits further down. Only b can lose bits, and only when d > 64;
  // then a - b keeps 127 bits or more, and one sticky bit at the bottom
  // stands for everything lost, far below where the sum is rounded.
  const std::uint32_t d = static_cast<std::uint32_t>(a.e - b.e);
  wide x{0, a.m};
  wide y;
  if (d == 0) {
    y = {0, b.m};
  } else if (d < 64) {
    y = {b.m << (64 - d), b.m >> d};
  } else if (d == 64) {
    y = {b.m, 0};
  } else if (d < 128) {
    const std::uint64_t lost = b.m << (128 - d);
    y = {(b.m >> (d - 64)) | (lost != 0 ? 1 : 0), 0};
  } else {
    y = {1, 0};
  }
  const std::int32_t e = a.e - 64;
  if (a.neg == b.neg) {
    wide s{x.lo + y.lo, x.hi + y.hi};
    s.hi += s.lo < x.lo ? 1 : 0;
    if (s.hi < x.hi) {
      // A carry out of 128 bits: halve, keeping the lost bit as sticky.
      const std::uint64_t sticky = s.lo & 1;
      s = {(s.lo >> 1) | (s.hi << 63) | sticky,
           (s.hi >> 1) | std::uint64_t{1} << 63};
      return round(s, e + 1, a.neg);
    }
    return round(s, e, a.neg);
  }
  bool neg = a.neg;
  if (x.hi < y.hi || (x.hi == y.hi && x.lo < y.lo)) {
    std::swap(x, y);
    neg = b.neg;
  }
  wide s{x.lo - y.lo, x.hi - y.hi};
  s.hi -= x.lo < y.lo ? 1 : 0;
  if (s.hi == 0 && s.lo == 0) {
    return {0, 0, false};
  }
  return round(s, e, neg);
}

// a / b for b != 0.
inline value div(value a, value b) {
  if (a.m == 0) {
    return {0, 0, a.neg != b.neg};
  }
  // Long division of the significands, one bit at a time: the quotient of
  // two numbers in [2^63, 2^64) lies between 1/2 and 2, and 66 bits of it
  // leave a guard bit below the 64 kept ones whatever its first bit; the
  // remainder becomes a sticky bit below those. Only the step of a fade is
  // a quotient, formed once per run.
  std::uint64_t r = a.m;
  wide q{0, 0};
  for (int i = 0; i < 66; ++i) {
    bool bit;
    if (i == 0) {
      bit = r >= b.m;
    } else {
      const bool carry = (r >> 63) != 0;
      r <<= 1;
      bit = carry || r >= b.m;
    }
    if (bit) {
      r -= b.m;
    }
    q = {(q.lo << 1) | (bit ? 1 : 0), (q.hi << 1) | (q.lo >> 63)};
  }
  q = {(q.lo << 1) | (r != 0 ? 1 : 0), (q.hi << 1) | (q.lo >> 63)};
  return round(q, a.e - b.e - 66, a.neg != b.neg);
}

// The nearest double, ties to even; for magnitudes in the normal range.
inline double todouble(value v) {
  if (v.m == 0) {
    return v.neg ? -0.0 : 0.0;
  }
  std::uint64_t q = v.m >> 11;
  const std::uint64_t rest = v.m & 0x7ff;
  if (rest > 0x400 || (rest == 0x400 && (q & 1) != 0)) {
    ++q;  // 2^53 at most, still exact in a double
  }
  const double d = std::ldexp(static_cast<double>(q), v.e + 11);
  return v.neg ? -d : d;
}

// Whether the value truncated toward zero lies within -32768..32767, so
// that its low 16 bits (trunc16) are the whole of it.
inline bool fits16(value v) {
  if (v.m == 0 || v.e <= -64) {
    return true;  // nothing before the point
  }
  if (v.e >= 0) {
    return false;  // 2^63 or more: m has its top bit set
  }
  return (v.m >> -v.e) <= (v.neg ? 32768u : 32767u);
}

// The low 16 bits of the value truncated toward zero, in two's complement.
inline std::uint16_t trunc16(value v) {
  std::uint64_t whole = 0;
  if (v.e >= 16) {
    whole = 0;  // a multiple of 2^16
  } else if (v.e >= 0) {
    whole = v.m << v.e;
  } else if (v.e > -64) {
    whole = v.m >> -v.e;
  }
  const auto low = static_cast<std::uint16_t>(whole);
  return v.neg ? static_cast<std::uint16_t>(0u - low) : low;
}

}  // namespace ext
