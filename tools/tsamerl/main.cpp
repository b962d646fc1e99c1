// tsamerl - copy the second channel over the first in every frame of a WAVE
// file, in place.

#include "args.h"
#include "core.h"
#include "edit.h"
#include "transform.h"
#include "walk.h"

namespace {
constexpr char usagetext[] = TAM_BANNER("Tamsame(RtoL)") "Usage: tsame wavfile";

[[noreturn]] void usage() { fatal(usagetext); }
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, usagetext);
  if (argc < 2) {
    usage();
  }
  return editsamples(argv[1], blk, "tsamerl", righttoleft);
}
