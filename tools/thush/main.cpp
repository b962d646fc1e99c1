// thush - create a WAVE file of silence of a given length.

#include <cstdint>

#include "args.h"
#include "core.h"
#include "dest.h"
#include "stream.h"
#include "walk.h"

namespace {
#define BANNER TAM_BANNER("Tamhush")
#define USAGE "Usage: thush min:sec filename.wav"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "\n"
    "Create a file holding a canonical header and the given length of\n"
    "silence, replacing any file of that name; - writes it to standard\n"
    "output.\n"
    "\n" TAM_TIMES_HELP
    "The length must come to at least one frame.\n"
    "\n"
    "Examples:\n"
    "  thush 0:2 quiet.wav       two seconds of silence\n"
    "  thush 0.5 gap.wav         half a second\n";

[[noreturn]] void usage() { fatal(usagetext); }
}  // namespace

int main(int argc, char** argv) {
  // Zeroed once and never written to, so every block sent to the destination is all zero bytes,
  // the 16-bit samples of silence.
  unsigned char* blk = mepo_calloc(1, walk::block_size);
  helparg(argc, argv, BANNER, helptext);
  if (argc != 3) {
    usage();
  }
  if (isstd(argv[2])) {
    stdoutfile();
  }
  const std::int64_t total = timearg(argv[1], "time");
  // Zero is refused along with negative totals, since the length must come to at least one frame.
  if (total <= 0) {
    fatal("sec is under zero");
  }
  // The one length goes to both the header and the fill below, so the header always states exactly
  // the data that follows.
  const std::uint32_t len = spanlen(total, "time");
  dest* dst = destopen(argv[2]);
  desthead(dst, len);
  blkfill(len, blk, dst);
  destclose(dst);
  return 0;
}
