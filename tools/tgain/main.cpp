// tgain - multiply the first and the second channel of a WAVE file by two
// factors, in place.

#include "args.h"
#include "core.h"
#include "edit.h"
#include "transform.h"
#include "walk.h"

namespace {
constexpr char usagetext[] = TAM_BANNER(
    "Tamgain") "Usage: tgain rightvol(<=1) leftvol(<=1) srcfile.wav\n";

[[noreturn]] void usage() { fatal(usagetext); }

gaintable table;  // 256 KiB: kept off the stack
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, usagetext);
  if (argc < 4) {
    usage();
  }
  const double f1 = factorarg(argv[1], "first factor");
  const double f2 = factorarg(argv[2], "second factor");
  table.make(f1, f2);
  return editsamples(argv[3], blk, "tgain", table);
}
