// tslice - copy the sample data between two times of a WAVE file into a new
// file.

#include <cstdint>
#include <cstdio>

#include "args.h"
#include "core.h"
#include "file.h"
#include "walk.h"
#include "wav.h"

namespace {
[[noreturn]] void usage() {
  fatal(TAM_BANNER("Tamslice")
        "Usage: tslice startmin:startsec endmin:endsec source.wav "
        "destination.wav");
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  if (argc < 5) {
    usage();
  }
  std::int32_t start = timearg(argv[1], "start time");
  std::int32_t end = timearg(argv[2], "end time");
  if (start < 0) {
    fatal("start sec is under zero");
  }
  if (end < 0) {
    fatal("end sec is under zero");
  }
  if (start > end) {
    iswap(&start, &end);
  }
  const std::uint32_t len = spanlen(std::int64_t{end} - start, "time range");

  // The source is known good before the destination is created, so a bad
  // source leaves an existing destination as it was.
  std::FILE* src = openwav(argv[3], "rb", blk, "file header error");
  if (samefile(argv[3], argv[4])) {
    fatal("destination is the source file");
  }
  wavhead(len, argv[4]);
  const long from =
      static_cast<long>(wav::header_size + std::int64_t{start} * wav::byte_rate);
  // A start the file system cannot seek to lies past the end of any file:
  // stand at the end, so that the range is padded with zeros rather than
  // read from wherever the stream happened to be.
  if (std::fseek(src, from, SEEK_SET) != 0) {
    std::fseek(src, 0, SEEK_END);
  }
  blkcopy(src, len, blk, argv[4]);
  return std::fclose(src);
}
