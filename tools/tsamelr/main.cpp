// tsamelr - copy the first channel over the second in every frame of a WAVE
// file, in place.

#include "core.h"
#include "edit.h"
#include "transform.h"
#include "walk.h"

namespace {
[[noreturn]] void usage() {
  fatal(TAM_BANNER("Tamsame(LtoR)") "Usage: tsame wavfile");
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  if (argc < 2) {
    usage();
  }
  return editsamples(argv[1], blk, "tsamelr", lefttoright);
}
