#include "decibel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "wide.h"

// How the factor is found. x is kept as its decimal digits. When x/20 is a
// whole q >= 0, 10^q is made exactly as a big integer and rounded once: it
// can be a tie, as 10^23 = 5^23 * 2^23 (460 dB) is, with 5^23 odd and 54
// bits wide, and a tie goes to the even neighbour.
//
// Every other factor is found from bounds. It is never on a rounding edge of
// the doubles: those edges (midpoints between neighbours, the overflow
// threshold, half the least subnormal) are all dyadic rationals, m / 2^j.
// 10^-q for a whole q > 0 is rational but has 5^q in its denominator. For
// x/20 = p/q in lowest terms with q > 1, 10^(p/q) is irrational: were it a
// rational r, 10^p = r^q would need q to divide the exponents of 2 and 5 in
// 10^p, that is q | p. So the factor lies strictly inside one double's
// rounding interval. It is enclosed in an interval computed with
// fixed-point integers, every rounding outward; when both ends round to the
// same double, so does the factor, for rounding never goes down as its
// argument goes up. Else the precision is doubled. The width shrinks
// towards zero as the precision grows, so the loop would end for every
// text; a cap bounds the time a text made to lie extremely close to an edge
// can take.

namespace {

using limb = std::uint64_t;

// A fixed-point number of p fraction bits: p/64 fraction limbs, little
// endian, and one integer limb on top. Also used as a plain big integer.
using num = std::vector<limb>;

// a += v; a carry out of the top limb is lost, and never happens with the
// magnitudes used here.
void addsmall(num& a, limb v) {
  for (std::size_t i = 0; i < a.size() && v != 0; ++i) {
    a[i] += v;
    v = a[i] < v ? 1 : 0;
  }
}

void add(num& a, const num& b) {
  limb carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const limb s = a[i] + carry;
    carry = s < carry ? 1 : 0;
    a[i] = s + b[i];
    carry += a[i] < s ? 1 : 0;
  }
}

// a -= b; false, with a left undefined, when b > a.
bool sub(num& a, const num& b) {
  limb borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const limb d = a[i] - b[i];
    const limb nb = (a[i] < b[i] ? 1 : 0) + (d < borrow ? 1 : 0);
    a[i] = d - borrow;
    borrow = nb;
  }
  return borrow == 0;
}

// a *= m exactly (the result must fit).
void mulsmall(num& a, std::uint32_t m) {
  limb carry = 0;
  for (limb& w : a) {
    const wide p = mul64(w, m);
    w = p.lo + carry;
    carry = p.hi + (w < carry ? 1 : 0);
  }
}

// a /= d, rounded down, or up when up is set. The divisor stays below 2^32
// so that each step divides a 64-bit number, with no wider type.
void divsmall(num& a, std::uint32_t d, bool up) {
  limb rem = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const limb hi = (rem << 32) | (a[i] >> 32);
    const limb qh = hi / d;
    const limb lo = ((hi % d) << 32) | (a[i] & 0xffffffffu);
    a[i] = (qh << 32) | (lo / d);
    rem = lo % d;
  }
  if (up && rem != 0) {
    addsmall(a, 1);
  }
}

// The fixed-point product a * b, rounded down or up to the last fraction
// bit. Both have the same length; the integer part must fit in one limb.
num mulfix(const num& a, const num& b, bool up) {
  const std::size_t n = a.size();
  num p(2 * n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    limb carry = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const wide m = mul64(a[i], b[j]);
      limb s = p[i + j] + m.lo;
      limb c = s < m.lo ? 1 : 0;
      s += carry;
      c += s < carry ? 1 : 0;
      p[i + j] = s;
      carry = m.hi + c;
    }
    p[i + n] = carry;
  }
  const bool inexact =
      std::any_of(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n - 1),
                  [](limb w) { return w != 0; });
  num r(p.begin() + static_cast<std::ptrdiff_t>(n - 1),
        p.begin() + static_cast<std::ptrdiff_t>(2 * n - 1));
  if (up && inexact) {
    addsmall(r, 1);
  }
  return r;
}

// At most one unit in the last place.
bool tiny(const num& a) {
  return a[0] <= 1 &&
         std::all_of(a.begin() + 1, a.end(), [](limb w) { return w == 0; });
}

num one(std::size_t n) {
  num a(n, 0);
  a[n - 1] = 1;
  return a;
}

// A bound on atanh(1/m) = sum of m^-(2i+1) / (2i+1): from below, or from
// above when up is set.
num atanhinv(std::size_t n, std::uint32_t m, bool up) {
  num pw = one(n);
  divsmall(pw, m, up);
  num sum(n, 0);
  for (std::uint32_t j = 1;; j += 2) {
    num term = pw;
    divsmall(term, j, up);
    add(sum, term);
    divsmall(pw, m * m, up);
    if (tiny(pw)) {
      break;
    }
  }
  if (up) {
    // The terms left out are each below the power of their own, and the
    // powers fall by m^2 >= 9 from one to the next: all of them together
    // stay below twice the first.
    add(sum, pw);
    add(sum, pw);
  }
  return sum;
}

// ln 2 = 2 atanh(1/3); ln 10 = 3 ln 2 + ln(5/4) = 6 atanh(1/3) + 2 atanh(1/9).
void constants(std::size_t n, bool up, num* ln2, num* ln10) {
  *ln2 = atanhinv(n, 3, up);
  mulsmall(*ln2, 2);
  *ln10 = *ln2;
  mulsmall(*ln10, 3);
  num a = atanhinv(n, 9, up);
  mulsmall(a, 2);
  add(*ln10, a);
}

// A bound on e^r for 0 <= r < 1.4 from the power series, below or above.
num expfix(const num& r, bool up) {
  const std::size_t n = r.size();
  num sum = one(n);
  num term = one(n);
  for (std::uint32_t i = 1;; ++i) {
    term = mulfix(term, r, up);
    divsmall(term, i, up);
    if (i >= 2 && tiny(term)) {
      // Past the second term each term is at most r/3 < 1/2 of the one
      // before, so the rest of the series stays below twice this term.
      if (up) {
        add(sum, term);
        add(sum, term);
      }
      return sum;
    }
    add(sum, term);
  }
}

std::int64_t bitlength(const num& w) {
  for (std::size_t i = w.size(); i-- > 0;) {
    if (w[i] != 0) {
      return static_cast<std::int64_t>(64 * i) +
             static_cast<std::int64_t>(std::bit_width(w[i]));
    }
  }
  return 0;
}

// The 64 bits of w from bit pos up; bits past the top are zero.
limb field(const num& w, std::int64_t pos) {
  const auto i = static_cast<std::size_t>(pos / 64);
  const int off = static_cast<int>(pos % 64);
  if (i >= w.size()) {
    return 0;
  }
  limb v = w[i] >> off;
  if (off != 0 && i + 1 < w.size()) {
    v |= w[i + 1] << (64 - off);
  }
  return v;
}

bool bitset(const num& w, std::int64_t pos) {
  return pos >= 0 && (field(w, pos) & 1) != 0;
}

// Whether any of the bits of w below pos is set.
bool anybelow(const num& w, std::int64_t pos) {
  const auto whole = static_cast<std::size_t>(pos / 64);
  for (std::size_t i = 0; i < whole && i < w.size(); ++i) {
    if (w[i] != 0) {
      return true;
    }
  }
  const int off = static_cast<int>(pos % 64);
  return off != 0 && whole < w.size() &&
         (w[whole] & ((limb{1} << off) - 1)) != 0;
}

constexpr limb inf_bits = 0x7ff0000000000000u;

// The bits of the double nearest w * 2^e, ties to even; w > 0. Overflow
// gives the bits of +infinity, underflow a subnormal or +0. The double is
// put together from its fields, so no floating-point operation rounds.
limb nearest(const num& w, std::int64_t e) {
  const std::int64_t len = bitlength(w);
  const std::int64_t top = len - 1 + e;  // 2^top <= w * 2^e < 2^(top+1)
  if (top > 1023) {
    return inf_bits;
  }
  const bool normal = top >= -1022;
  // The bits of w below shift fall off: 53 significant bits are kept for a
  // normal number, whole multiples of 2^-1074 for a subnormal one.
  const std::int64_t shift = normal ? len - 53 : -1074 - e;
  limb q = 0;
  if (shift <= 0) {
    q = w[0] << -shift;  // w is below 2^53 here: exact
  } else {
    q = field(w, shift);
    if (bitset(w, shift - 1) && ((q & 1) != 0 || anybelow(w, shift - 1))) {
      ++q;
    }
  }
  if (!normal) {
    return q;  // 2^52, rounded up from below, is the least normal's bits
  }
  // q counts the hidden bit, 2^52, which adds one to the exponent field;
  // a carry to 2^53 moves on to the next binade, or to infinity.
  return (static_cast<limb>(top + 1022) << 52) + q;
}

// |x| = 0.s * 10^mag as a fixed-point lower bound of p fraction bits; *err
// is set to how many units in the last place it may lie below |x|. Needs
// 0 <= mag <= 4 for the integer part, or a few zeros after the point.
num fixdec(const std::string& s, std::int64_t mag, std::size_t p, limb* err) {
  const std::size_t n = p / 64 + 1;
  const auto ns = static_cast<std::int64_t>(s.size());
  auto digit = [&](std::int64_t i) -> limb {
    return i >= 0 && i < ns
               ? static_cast<limb>(s[static_cast<std::size_t>(i)] - '0')
               : 0;
  };
  limb ip = 0;
  for (std::int64_t i = 0; i < mag; ++i) {
    ip = ip * 10 + digit(i);
  }
  // Digits past the first k after the point add less than 10^-k <= 2^-p:
  // one unit at most.
  const auto k = static_cast<std::int64_t>(p * 30103 / 100000 + 2);
  const std::int64_t nfrac = ns - mag;
  const std::int64_t cnt = std::min(nfrac, k);
  *err = nfrac > k ? 3 : 2;
  num w(n, 0);
  // The fraction is taken nine digits at a time from its end,
  // f <- (chunk + f) / 10^9, each time rounded down by less than a unit;
  // the units lost before shrink by 10^9 at each step, so the whole loss
  // stays below 2 units.
  for (std::int64_t c = cnt > 0 ? (cnt + 8) / 9 : 0; c-- > 0;) {
    limb v = 0;
    for (std::int64_t d = 1; d <= 9; ++d) {
      const std::int64_t j = 9 * c + d;  // its place after the point
      v = v * 10 + (j <= cnt ? digit(mag + j - 1) : 0);
    }
    w[n - 1] = v;
    divsmall(w, 1000000000, false);
  }
  w[n - 1] = ip;
  return w;
}

// 10^q for a whole 0 <= q <= 308, rounded once.
double exactpow(int q) {
  num w(17, 0);  // 10^308 < 2^1024
  w[0] = 1;
  for (int i = 0; i < q; ++i) {
    mulsmall(w, 10);
  }
  return std::bit_cast<double>(nearest(w, 0));
}

// The factor for x = (neg ? -1 : 1) * 0.s * 10^mag, |x| < 10^4, when it is
// no whole power of ten, by intervals of growing precision.
bool inexactpow(bool neg, const std::string& s, std::int64_t mag, double* out) {
  // The cap, 12288 bits (some 3700 digits), decides every text whose factor
  // lies farther than about 2^-12200 of its size from a rounding edge; a
  // text that close has to be made on purpose, thousands of digits long.
  // For such a text the lower end's double is returned, one of the two next
  // to the edge and the same on every machine; the cap keeps its time
  // within a second.
  constexpr std::size_t cap = 12288;
  for (std::size_t p = 192;; p *= 2) {
    const std::size_t n = p / 64 + 1;
    limb err = 0;
    const num xlo = fixdec(s, mag, p, &err);
    num xhi = xlo;
    addsmall(xhi, err);
    num ln2lo, ln10lo, ln2hi, ln10hi;
    constants(n, false, &ln2lo, &ln10lo);
    constants(n, true, &ln2hi, &ln10hi);
    // t = |x| ln(10) / 20
    num tlo = mulfix(xlo, ln10lo, false);
    divsmall(tlo, 20, false);
    num thi = mulfix(xhi, ln10hi, true);
    divsmall(thi, 20, true);
    // x ln(10) / 20 = +-t = k ln 2 + r, with r between about 0.014 and
    // ln 2 + 0.014: r stays positive whatever the widths of the bounds, and
    // e^r below 2.1. Any k that does so is right, so k comes from t in
    // doubles, whose sum is exact (43 bits) and far closer than the margin.
    const double td = static_cast<double>(tlo[n - 1]) +
                      static_cast<double>(tlo[n - 2] >> 32) * 0x1p-32;
    const double ln2d = 0x1.62e42fefa39efp-1;
    num rlo(n, 0), rhi(n, 0);
    std::int64_t k = 0;
    if (!neg) {
      k = static_cast<std::int64_t>(std::floor(td / ln2d - 0.02));
      if (k >= 0) {
        num a = ln2hi;
        mulsmall(a, static_cast<std::uint32_t>(k));
        rlo = tlo;
        if (!sub(rlo, a)) {
          rlo.assign(n, 0);  // a lower bound; r itself is positive
        }
        a = ln2lo;
        mulsmall(a, static_cast<std::uint32_t>(k));
        rhi = thi;
        sub(rhi, a);
      } else {  // only k = -1, for t below 0.014
        rlo = tlo;
        add(rlo, ln2lo);
        rhi = thi;
        add(rhi, ln2hi);
      }
    } else {
      k = static_cast<std::int64_t>(std::ceil(td / ln2d + 0.02));
      rlo = ln2lo;
      mulsmall(rlo, static_cast<std::uint32_t>(k));
      if (!sub(rlo, thi)) {
        rlo.assign(n, 0);
      }
      rhi = ln2hi;
      mulsmall(rhi, static_cast<std::uint32_t>(k));
      sub(rhi, tlo);
      k = -k;
    }
    const std::int64_t e = k - static_cast<std::int64_t>(p);
    const limb lo = nearest(expfix(rlo, false), e);
    const limb hi = nearest(expfix(rhi, true), e);
    if (lo == hi || p >= cap) {
      if (lo == inf_bits) {
        return false;
      }
      *out = std::bit_cast<double>(lo);
      return true;
    }
  }
}

bool isdig(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool dbfactor(const char* text, std::size_t len, double* out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  std::string digits;
  std::size_t before = 0;  // how many digits stand before the point
  bool point = false;
  for (; i < len; ++i) {
    if (isdig(text[i])) {
      digits.push_back(text[i]);
    } else if (text[i] == '.' && !point) {
      point = true;
      before = digits.size();
    } else {
      break;
    }
  }
  if (digits.empty()) {
    return false;
  }
  if (!point) {
    before = digits.size();
  }
  // Any exponent beyond this already puts x far outside the range where
  // the result is neither infinite nor zero nor 1, whatever the digits.
  constexpr std::int64_t bigexp = 1000000000000000;
  std::int64_t ex = 0;
  if (i < len && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
      eneg = text[i] == '-';
      ++i;
    }
    const std::size_t start = i;
    for (; i < len && isdig(text[i]); ++i) {
      ex = std::min(ex * 10 + (text[i] - '0'), bigexp);
    }
    if (i == start) {
      return false;
    }
    if (eneg) {
      ex = -ex;
    }
  }
  if (i != len) {
    return false;
  }

  const std::size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    *out = 1.0;
    return true;
  }
  const std::size_t last = digits.find_last_not_of('0');
  const std::string s = digits.substr(lead, last + 1 - lead);
  // x = 0.s * 10^mag, with s starting and ending in a nonzero digit.
  const std::int64_t mag =
      static_cast<std::int64_t>(before) - static_cast<std::int64_t>(lead) + ex;
  if (mag >= 5) {
    // |x| >= 10^4: 10^500 is far above the largest double, and 10^-500 far
    // below half the least subnormal.
    if (neg) {
      *out = 0.0;
      return true;
    }
    return false;
  }
  if (mag <= -18) {
    // |x| < 10^-18, so |x| ln(10) / 20 < 2^-54 and 10^(x/20) lies within
    // half a unit of 1 on either side (the units are 2^-52 above 1 and
    // 2^-53 below).
    *out = 1.0;
    return true;
  }
  // x/20 is a whole number exactly when 20 divides s * 10^(mag - size):
  // s ends in a nonzero digit, so that takes at least two zeros, or one
  // zero after an even digit.
  const std::int64_t zeros = mag - static_cast<std::int64_t>(s.size());
  if (zeros >= 2 || (zeros == 1 && (s.back() - '0') % 2 == 0)) {
    int q = 0;
    for (const char c : s) {
      q = q * 10 + (c - '0');  // at most 3 digits, the rest are zeros
    }
    for (std::int64_t z = 0; z < zeros; ++z) {
      q *= 10;
    }
    q /= 20;
    if (!neg) {
      if (q > 308) {
        return false;  // 10^309 is above the largest double
      }
      *out = exactpow(q);
      return true;
    }
    // 1/10^q is no dyadic rational, so it is never a rounding edge and
    // the general way decides it.
  }
  return inexactpow(neg, s, mag, out);
}
