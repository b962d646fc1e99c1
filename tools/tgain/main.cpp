// tgain - multiply the first and the second channel of a WAVE file by two
// factors, in place.

#include <cmath>
#include <cstdint>

#include "args.h"
#include "core.h"
#include "edit.h"
#include "walk.h"

namespace {
[[noreturn]] void usage() {
  fatal(TAM_BANNER("Tamgain")
        "Usage: tgain rightvol(<=1) leftvol(<=1) srcfile.wav\n");
}

// The stored value of sample s scaled by f: the product in extended
// precision, truncated toward zero, its low 16 bits.
std::uint16_t gain(std::int16_t s, double f) {
  const long double t = std::trunc(static_cast<long double>(s) * f);
  // Past the 64-bit range the remainder modulo 65536 still gives the low
  // 16 bits of the whole product exactly; fmod is exact.
  const long double w =
      std::fabs(t) < 0x1p63L ? t : std::fmod(t, 65536.0L);
  return static_cast<std::uint16_t>(static_cast<std::int64_t>(w));
}

// A result depends only on the sample and its channel's factor, so each
// channel's 65536 results are computed once per run.
std::uint16_t table[2][65536];

void maketable(int ch, double f) {
  for (std::uint32_t v = 0; v < 65536; ++v) {
    table[ch][v] = gain(static_cast<std::int16_t>(v), f);
  }
}

// A piece starts on a frame, so i % 4 tells the channel.
void scale(unsigned char* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i + 2 <= n; i += 2) {
    const std::uint16_t v = table[(i >> 1) & 1][le2int(p, i, 2) & 0xFFFF];
    int2le(v, p + i, 2);
  }
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  if (argc < 4) {
    usage();
  }
  maketable(0, factorarg(argv[1], "first factor"));
  maketable(1, factorarg(argv[2], "second factor"));
  return editsamples(argv[3], blk, scale);
}
