#include "reference.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// g++'s 128-bit integers; __extension__ keeps -Wpedantic quiet about them.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// m x 2^e, m of any width up to 126 bits.
struct exact {
  i128 m;
  int e;
};

int width(u128 a) {
  const auto hi = static_cast<std::uint64_t>(a >> 64);
  const auto lo = static_cast<std::uint64_t>(a);
  return hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(lo);
}

// x with its magnitude rounded to the given number of significant bits,
// ties to even.
exact rounded(exact x, int bits) {
  const bool negative = x.m < 0;
  u128 a = static_cast<u128>(negative ? -x.m : x.m);
  const int n = width(a);
  if (n > bits) {
    const int drop = n - bits;
    const u128 rest = a & ((u128{1} << drop) - 1);
    const u128 half = u128{1} << (drop - 1);
    a >>= drop;
    x.e += drop;
    if (rest > half || (rest == half && (a & 1) != 0)) {
      ++a;
    }
  }
  return {negative ? -static_cast<i128>(a) : static_cast<i128>(a), x.e};
}

// f is m x 2^e exactly, m a whole number of 53 bits.
exact of(double f) {
  int e = 0;
  const double frac = std::frexp(f, &e);
  return {static_cast<i128>(std::ldexp(frac, 53)), e - 53};
}

exact times(exact a, exact b) { return rounded({a.m * b.m, a.e + b.e}, 64); }

exact plus(exact a, exact b) {
  if (a.m == 0) {
    return b;
  }
  if (b.m == 0) {
    return a;
  }
  if (a.e < b.e) {
    std::swap(a, b);
  }
  // The magnitudes used here keep a's shifted significand within 126 bits.
  return rounded({a.m * (i128{1} << (a.e - b.e)) + b.m, b.e}, 64);
}

double todouble(exact x) {
  const exact d = rounded(x, 53);
  return std::ldexp(static_cast<double>(static_cast<std::int64_t>(d.m)), d.e);
}

}  // namespace

namespace reference {

std::uint16_t gain(std::int16_t s, double f) {
  const exact p = times({s, 0}, of(f));
  const bool negative = p.m < 0;
  const u128 a = static_cast<u128>(negative ? -p.m : p.m);
  // Scaling up by 2^16 or more leaves nothing in the low 16 bits.
  const u128 whole =
      p.e >= 0 ? (p.e >= 16 ? 0 : a << p.e) : (p.e <= -128 ? 0 : a >> -p.e);
  const auto low = static_cast<std::uint16_t>(whole);
  return negative ? static_cast<std::uint16_t>(0u - low) : low;
}

bool gainwraps(std::int16_t s, double f) {
  const exact p = times({s, 0}, of(f));
  const bool negative = p.m < 0;
  const u128 a = static_cast<u128>(negative ? -p.m : p.m);
  // a has at most 64 bits: scaled up by 2^48 or more it is far past the
  // range unless it is 0.
  const u128 whole = p.e >= 0
                         ? (p.e >= 48 ? (a != 0 ? u128{1} << 64 : 0) : a << p.e)
                         : (p.e <= -128 ? 0 : a >> -p.e);
  return whole > (negative ? 32768u : 32767u);
}

double step(bool out, std::uint64_t len) {
  // 2^126 / len keeps 66 bits or more for any len below 2^60, a guard
  // bit below the 64 kept ones and more; the remainder adds a sticky bit
  // below them.
  const u128 num = u128{1} << 126;
  const u128 q = num / len;
  const u128 r = num % len;
  const exact x =
      rounded({static_cast<i128>(q << 1 | (r != 0 ? 1 : 0)), -126}, 64);
  const double d = todouble(x);
  return out ? -d : d;
}

std::uint16_t faded(std::uint64_t k, double step, std::uint32_t offset,
                    std::int16_t s) {
  const exact g = plus(times({static_cast<i128>(k), 0}, of(step)), {offset, 0});
  const exact d = rounded(times(g, {s, 0}), 53);
  // The nearest whole number to d, halves going down.
  i128 v = d.m;
  if (d.e >= 0) {
    v = d.m << d.e;
  } else if (d.e > -100) {
    const i128 unit = i128{1} << -d.e;
    const i128 lower = d.m >> -d.e;        // an arithmetic shift: the floor
    const i128 rest = d.m - lower * unit;  // 0 <= rest < unit
    v = lower + (2 * rest > unit ? 1 : 0);
  } else {
    v = 0;  // |d| far below a half
  }
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v));
}

}  // namespace reference

#ifdef TAM_HAVE_X87
namespace x87 {

std::uint16_t gain(std::int16_t s, double f) {
  const long double t = std::trunc(static_cast<long double>(s) * f);
  // Past the 64-bit range the remainder modulo 65536 still gives the low
  // 16 bits of the whole product exactly; fmod is exact.
  const long double w = std::fabs(t) < 0x1p63L ? t : std::fmod(t, 65536.0L);
  return static_cast<std::uint16_t>(static_cast<std::int64_t>(w));
}

bool gainwraps(std::int16_t s, double f) {
  const long double t = std::trunc(static_cast<long double>(s) * f);
  return t < -32768 || t > 32767;
}

double step(bool out, std::uint64_t len) {
  return static_cast<double>((out ? -2.0L : 2.0L) /
                             static_cast<long double>(len));
}

std::uint16_t faded(std::uint64_t k, double step, std::uint32_t offset,
                    std::int16_t s) {
  const long double g = static_cast<long double>(k) * step + offset;
  const double p = static_cast<double>(g * s);
  const double lower = std::floor(p);
  // Near a tie |p| is at least 1/4, so p - lower needs at most 54 bits and
  // the extended subtraction is exact; in double, -0.5 + 2^-54 would come
  // out 0.5 above -1 and tie.
  const bool up = static_cast<long double>(p) - lower > 0.5L;
  return static_cast<std::uint16_t>(
      static_cast<std::int64_t>(up ? lower + 1 : lower));
}

}  // namespace x87
#endif
