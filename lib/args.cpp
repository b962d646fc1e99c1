#include "args.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core.h"
#include "decibel.h"
#include "wav.h"

namespace {
[[noreturn]] void refuse(const char* what, const char* why) {
  putmsg(what);
  fatal(why);
}

// The argument between double quotes, on one line whatever it holds: a
// control character, a quote or a backslash is written as a C escape.
void putquoted(const char* arg) {
  std::string q = "\"";
  for (const char* p = arg; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += *p;
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      q += hex;
    } else {
      q += *p;
    }
  }
  q += '"';
  putmsg(q.c_str());
}

// what "arg"why, on one line.
[[noreturn]] void refusetext(const char* what, const char* arg,
                             const char* why) {
  putmsg(what);
  putmsg(" ");
  putquoted(arg);
  fatal(why);
}

// The white space that scanf and strtol skip in the C locale.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hexdigit(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* skipblanks(const char* p) {
  while (blank(*p)) {
    ++p;
  }
  return p;
}

// Far beyond any exponent that leaves a double finite and non-zero, and
// far from overflowing when shifted by a few.
constexpr std::int64_t exp_cap = 1000000000;

// A number's digits, [begin, end), around at most one point, in base 10
// or 16, and its exponent (of 10 or of 2), whose digits end at expend.
struct mantissa {
  const char* begin;
  const char* end;
  const char* expend;
  std::int64_t exp;
};

// Reads digits with at most one point from p, then an exponent when
// expchar ('e' or 'p', either case) and at least one digit follow it, as
// from_chars reads them.
mantissa scan(const char* p, bool hex, char expchar) {
  const auto isdig = [hex](char c) { return hex ? hexdigit(c) : digit(c); };
  mantissa m{p, p, p, 0};
  while (isdig(*p)) {
    ++p;
  }
  if (*p == '.') {
    ++p;
    while (isdig(*p)) {
      ++p;
    }
  }
  m.end = p;
  m.expend = p;
  if ((*p | 0x20) == expchar) {
    const char* e = p + 1;
    const bool neg = *e == '-';
    if (*e == '+' || *e == '-') {
      ++e;
    }
    if (digit(*e)) {
      std::int64_t v = 0;
      for (; digit(*e); ++e) {
        v = v < exp_cap ? v * 10 + (*e - '0') : exp_cap;
      }
      m.exp = neg ? -v : v;
      m.expend = e;
    }
  }
  return m;
}

// Whether the number is below 1 in magnitude by far: from_chars says only
// "out of range" for both a value too small for a double (whose correctly
// rounded value is 0) and one too large. digitbits is 1 for decimal digits
// with a decimal exponent, 4 for hexadecimal ones with a binary exponent.
bool tiny(const mantissa& m, std::int64_t exp, std::int64_t digitbits) {
  std::int64_t order = 0;  // digits before the point, from the first non-zero
  bool seen = false;
  bool point = false;
  for (const char* p = m.begin; p != m.end; ++p) {
    if (*p == '.') {
      point = true;
    } else if (*p != '0') {
      seen = true;
      if (!point) {
        ++order;
      }
      if (point) {
        break;
      }
    } else if (seen && !point) {
      ++order;
    } else if (point && !seen) {
      --order;
    }
  }
  return order * digitbits + exp < 0;
}

// The double that digits [b, e) with decimal exponent exp stand for,
// correctly rounded; false when it is too large.
bool decimalvalue(const mantissa& m, std::int64_t exp, double* out) {
  std::string text(m.begin, m.end);
  text += 'e';
  text += std::to_string(exp);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (!tiny(m, exp, 1)) {
      return false;
    }
    v = 0;
  }
  *out = v;
  return true;
}

[[noreturn]] void notfinite(const char* what) {
  refuse(what, " is not a finite number");
}
}  // namespace

double factorarg(const char* arg, const char* what) {
  const char* num = skipblanks(arg);  // the number with its sign
  const bool neg = *num == '-';
  const char* p = num + (*num == '+' || *num == '-' ? 1 : 0);
  enum class kind { decimal, hex, special } k;
  mantissa m{};
  if (p[0] == '0' && (p[1] | 0x20) == 'x' &&
      (hexdigit(p[2]) || (p[2] == '.' && hexdigit(p[3])))) {
    k = kind::hex;
    m = scan(p + 2, true, 'p');
  } else if (digit(*p) || (*p == '.' && digit(p[1]))) {
    k = kind::decimal;
    m = scan(p, false, 'e');
  } else if ((*p | 0x20) == 'i' || (*p | 0x20) == 'n') {
    // Infinities and NaNs as from_chars spells them, only to be refused
    // as such.
    double v = 0;
    const auto r = std::from_chars(p, p + std::strlen(p), v);
    if (r.ptr == p) {
      notfinite(what);
    }
    k = kind::special;
    m = mantissa{p, r.ptr, r.ptr, 0};
  } else {
    notfinite(what);
  }

  const char* end = m.expend;
  enum class unit { none, percent, decibel } u = unit::none;
  const char* q = end;
  if (*q == '%') {
    u = unit::percent;
    ++q;
  } else if (q[0] == 'd' && (q[1] == 'B' || q[1] == 'b')) {
    u = unit::decibel;
    q += 2;
  }
  if (*skipblanks(q) != '\0') {
    if (k == kind::decimal && *end == ',' && digit(end[1])) {
      refusetext(what, arg, ": write a decimal point, not a comma");
    }
    refusetext(what, arg,
               ": a number may be followed only by % or dB, with nothing "
               "between");
  }
  if (k == kind::special) {
    notfinite(what);
  }
  if (k == kind::hex && u != unit::none) {
    refusetext(what, arg, ": % and dB go only with decimal numbers");
  }

  double v = 0;
  switch (u) {
  case unit::none:
    if (k == kind::hex) {
      const auto r = std::from_chars(m.begin, end, v, std::chars_format::hex);
      if (r.ec == std::errc::result_out_of_range) {
        if (!tiny(m, m.exp, 4)) {
          notfinite(what);
        }
        v = 0;
      }
    } else if (!decimalvalue(m, m.exp, &v)) {
      notfinite(what);
    }
    break;
  case unit::percent:
    // Hundredths by moving the point in the text: 12.5% is read as
    // 12.5e-2, so the one rounding is that of the written value / 100.
    if (!decimalvalue(m, m.exp - 2, &v)) {
      notfinite(what);
    }
    break;
  case unit::decibel:
    // The sign belongs to the decibels: -6dB is a factor of about 0.5.
    if (!dbfactor(num, static_cast<std::size_t>(end - num), &v)) {
      notfinite(what);
    }
    return v;
  }
  if (!std::isfinite(v)) {
    notfinite(what);
  }
  return neg ? -v : v;
}

namespace {
enum class parsed { ok, none, range };

// One whole number as "%d" reads it (leading white space, a sign, decimal
// digits), except that a number beyond int is told apart instead of being
// undefined, which glibc's scanf wraps into another number. p moves past
// what was read.
parsed readint(const char*& p, std::int64_t* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(p, &end, 10);
  if (end == p) {
    return parsed::none;
  }
  p = end;
  if (errno == ERANGE || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max()) {
    return parsed::range;
  }
  *out = v;
  return parsed::ok;
}

// 44100 x 2: a frame's two halves.
constexpr std::int64_t half_frames = 2 * frame_rate;

// The frames that the decimal fraction 0.[b, e) of a second adds to a time,
// negated when neg: floor(+-f x 44100 + 1/2), worked out on the digits
// exactly, however many there are.
std::int64_t fractionframes(const char* b, const char* e, bool neg) {
  // x = f x 88200 from the last digit to the first, keeping only what
  // carries past the point: the whole part of x, and whether x is whole.
  std::int64_t carry = 0;
  bool whole = true;
  for (const char* p = e; p != b;) {
    --p;
    const std::int64_t v = (*p - '0') * half_frames + carry;
    whole = whole && v % 10 == 0;
    carry = v / 10;
  }
  // floor(f x 44100 + 1/2) = floor((floor(x) + 1) / 2), and for -f it is
  // floor((1 - ceil(x)) / 2) = -floor(ceil(x) / 2): divisions of
  // non-negative numbers, which truncate as floor does.
  if (!neg) {
    return (carry + 1) / 2;
  }
  return -((carry + (whole ? 0 : 1)) / 2);
}
}  // namespace

std::int64_t timearg(const char* arg, const char* what) {
  std::int64_t parts[3] = {0, 0, 0};
  int count = 0;
  bool range = false;
  bool lastneg = false;
  const char* p = arg;
  for (;;) {
    lastneg = *skipblanks(p) == '-';
    const parsed r = readint(p, &parts[count]);
    if (r == parsed::none) {
      refusetext(what, arg, " is not min:sec");
    }
    range = range || r == parsed::range;
    ++count;
    if (*p != ':' || count == 3) {
      break;
    }
    ++p;
  }
  const char* frac = nullptr;
  const char* fracend = nullptr;
  if (*p == '.' && digit(p[1])) {
    frac = ++p;
    while (digit(*p)) {
      ++p;
    }
    fracend = p;
    if (*p == ':') {
      refusetext(what, arg, ": only the seconds may have a fraction");
    }
  }
  if (*skipblanks(p) != '\0') {
    if (*p == ',' && digit(p[1])) {
      refusetext(what, arg, ": write a decimal point, not a comma");
    }
    refusetext(what, arg, " has text after its seconds");
  }
  std::int64_t secs = 0;
  for (int i = 0; i < count; ++i) {
    secs = secs * 60 + parts[i];
  }
  std::int64_t frames = secs * frame_rate;
  if (frac != nullptr) {
    frames += fractionframes(frac, fracend, lastneg);
  }
  constexpr std::int64_t lo =
      std::int64_t{std::numeric_limits<std::int32_t>::min()} * frame_rate;
  constexpr std::int64_t hi =
      std::int64_t{std::numeric_limits<std::int32_t>::max()} * frame_rate;
  if (range || frames < lo || frames > hi) {
    refuse(what, " is out of range");
  }
  return frames;
}

std::uint32_t spanlen(std::int64_t frames, const char* what) {
  const std::int64_t len = frames * std::int64_t{wav::cd_align};
  if (len > std::numeric_limits<std::uint32_t>::max()) {
    refuse(what, " is too long: 4 GiB of samples or more");
  }
  return static_cast<std::uint32_t>(len);
}

timerange timepair(const char* start, const char* end) {
  std::int64_t lo = timearg(start, "start time");
  std::int64_t hi = timearg(end, "end time");
  if (lo < 0) {
    fatal("start sec is under zero");
  }
  if (hi < 0) {
    fatal("end sec is under zero");
  }
  const bool reversed = lo > hi;
  if (reversed) {
    std::swap(lo, hi);
  }
  return timerange{lo, spanlen(hi - lo, "time range"), reversed};
}
