// thush - create a WAVE file of silence of a given length.

#include <cstdint>

#include "args.h"
#include "core.h"
#include "file.h"
#include "walk.h"

namespace {
constexpr char usagetext[] =
    TAM_BANNER("Tamhush") "Usage: thush min:sec filename.wav";

[[noreturn]] void usage() { fatal(usagetext); }
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_calloc(1, walk::block_size);
  helparg(argc, argv, usagetext);
  if (argc < 3) {
    usage();
  }
  const std::int32_t total = timearg(argv[1], "time");
  if (total <= 0) {
    fatal("sec is under zero");
  }
  const std::uint32_t len = spanlen(total, "time");
  holdsignals();
  wavhead(len, argv[2]);
  blkfill(len, blk, argv[2]);
  releasesignals();
  return 0;
}
