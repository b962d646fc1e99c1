// tsamelr - copy the first channel over the second in every frame of a WAVE
// file or several, in place.

#include "args.h"
#include "core.h"
#include "edit.h"
#include "transform.h"
#include "walk.h"

namespace {
#define BANNER TAM_BANNER("Tamsame(LtoR)")
#define USAGE "Usage: tsame wavfile"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "       tsamelr file.wav...\n"
    "\n"
    "Copy the first channel (the left one) over the second (the right one)\n"
    "in every frame, in place, in each file named, so that the file\n"
    "sounds mono and stays two-channel. The files' lengths and every byte\n"
    "outside their data chunks stay as they were. Every file is checked\n"
    "before the first one changes.\n"
    "\n"
    "Example:\n"
    "  tsamelr interview.wav\n";

[[noreturn]] void usage() { fatal(usagetext); }
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, BANNER, helptext);
  if (argc < 2) {
    usage();
  }
  // Each named file goes to editargs before editsamples changes a sample, the order the help text
  // promises: a bad file in the list stops the run with every file as it was.
  editargs(argv + 1, argc - 1);
  // lefttoright is handed over as the edit applied to each piece of sample data, with blk as the
  // buffer; whatever editsamples returns becomes the exit status.
  return editsamples(argv + 1, argc - 1, blk, "tsamelr", lefttoright);
}
