#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core.h"
#include "wav.h"

namespace {
[[noreturn]] void refuse(const char* what, const char* why) {
  putmsg(what);
  fatal(why);
}

enum class parsed { ok, none, range };

// One "%d" as scanf reads it (leading white space, a sign, decimal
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
}  // namespace

void helparg(int argc, char** argv, const char* text) {
  if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 &&
                    std::strcmp(argv[1], "--version") != 0)) {
    return;
  }
  putmsg(text);
  // Asked-for text that never arrived (a full disk, a closed pipe) is no
  // success.
  std::exit(std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : -1);
}

std::int32_t timearg(const char* arg, const char* what) {
  std::int64_t min = 0;
  std::int64_t sec = 0;
  const char* p = arg;
  const parsed m = readint(p, &min);
  if (m == parsed::none || *p != ':') {
    refuse(what, " is not min:sec");
  }
  ++p;
  const parsed s = readint(p, &sec);
  if (s == parsed::none) {
    refuse(what, " is not min:sec");
  }
  // Anything after the seconds is ignored, as scanf ignores it.
  const std::int64_t total = min * 60 + sec;
  if (m == parsed::range || s == parsed::range ||
      total < std::numeric_limits<std::int32_t>::min() ||
      total > std::numeric_limits<std::int32_t>::max()) {
    refuse(what, " is out of range");
  }
  return static_cast<std::int32_t>(total);
}

double factorarg(const char* arg, const char* what) {
  double f = 0;
  if (std::sscanf(arg, "%lf", &f) != 1 || !std::isfinite(f)) {
    refuse(what, " is not a finite number");
  }
  return f;
}

std::uint32_t spanlen(std::int64_t secs, const char* what) {
  const std::int64_t len = secs * std::int64_t{wav::byte_rate};
  if (len > std::numeric_limits<std::uint32_t>::max()) {
    refuse(what, " is too long: 4 GiB of samples or more");
  }
  return static_cast<std::uint32_t>(len);
}
