// tgain - multiply the first and the second channel of WAVE files by two
// factors, in place.

#include <utility>

#include "args.h"
#include "core.h"
#include "edit.h"
#include "transform.h"
#include "walk.h"

namespace {
#define BANNER TAM_BANNER("Tamgain")
#define USAGE "Usage: tgain leftvol(<=1) rightvol(<=1) srcfile.wav\n"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "       tgain leftvol rightvol file.wav...\n"
    "\n"
    "Multiply every sample of the first channel (the left one) by leftvol\n"
    "and every sample of the second channel (the right one) by rightvol,\n"
    "in place, in each file named; the files' lengths and every byte\n"
    "outside their data chunks stay as they were. Every file is checked\n"
    "before the first one changes.\n"
    "\n"
    "A factor is a decimal or hexadecimal number (0.5, -1, 1e-3, 0x1p-1),\n"
    "optionally followed by a unit with nothing between:\n"
    "  %    hundredths: 50% is 0.5, 12.5% is 0.125\n"
    "  dB   amplitude decibels (also db): -6dB is 10^(-6/20), about 0.501\n"
    "Products are truncated toward zero and wrap past -32768..32767; how\n"
    "many samples of a file wrapped is told on standard error.\n"
    "\n"
    "Examples:\n"
    "  tgain 0.5 0.5 song.wav      halve both channels\n"
    "  tgain -3dB 100% *.wav       left 3 dB down, right as it is\n";

[[noreturn]] void usage() { fatal(usagetext); }

gaintable table;  // 256 KiB: kept off the stack
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, BANNER, helptext);
  // Two factors and at least one file name are needed; any further arguments are more files, each
  // edited alike.
  if (argc < 4) {
    usage();
  }
  editargs(argv + 3, argc - 3);
  const double f1 = factorarg(argv[1], "first factor");
  const double f2 = factorarg(argv[2], "second factor");
  // Both channels' results, their wrap bounds and the choice of kernel are settled once here,
  // before any file is touched, so every file of the run is edited with the same table.
  table.make(f1, f2);
  return editsamples(argv + 3, argc - 3, blk, "tgain", table,
                     [](const editfile& f) {
                       // std::exchange hands over the count gathered since it was last taken and
                       // leaves zero, so each report tells only its own file's wrapped samples
                       // rather than a running total across files.
                       notewrapped("tgain", std::exchange(table.wrapped, 0),
                                   f.filter ? "standard input" : f.path,
                                   "a smaller factor avoids it");
                     });
}
