// tsamerl - copy the second channel over the first in every frame of a WAVE
// file, in place.

#include <cstdint>

#include "core.h"
#include "edit.h"
#include "walk.h"

namespace {
[[noreturn]] void usage() {
  fatal(TAM_BANNER("Tamsame(RtoL)") "Usage: tsame wavfile");
}

// A piece always starts on a frame; 1 to 3 bytes after the last whole frame
// stay as they are.
void righttoleft(unsigned char* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
    p[i] = p[i + 2];
    p[i + 1] = p[i + 3];
  }
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  if (argc < 2) {
    usage();
  }
  return editsamples(argv[1], blk, righttoleft);
}
