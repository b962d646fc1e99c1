#include "args.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core.h"
#include "wav.h"

namespace {
[[noreturn]] void refuse(const char* what, const char* why) {
  putmsg(what);
  fatal(why);
}
}  // namespace

std::int32_t timearg(const char* arg, const char* what) {
  int min = 0;
  int sec = 0;
  if (std::sscanf(arg, "%d:%d", &min, &sec) != 2) {
    refuse(what, " is not min:sec");
  }
  const std::int64_t total = std::int64_t{min} * 60 + sec;
  if (total < std::numeric_limits<std::int32_t>::min() ||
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
