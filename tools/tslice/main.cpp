// tslice - copy the sample data between two times of a WAVE file into a new
// file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "args.h"
#include "core.h"
#include "file.h"
#include "walk.h"
#include "wav.h"

namespace {
constexpr char usagetext[] =
    TAM_BANNER("Tamslice") "Usage: tslice startmin:startsec endmin:endsec "
                           "source.wav destination.wav";

[[noreturn]] void usage() { fatal(usagetext); }

// Brings src, which stands just after its header, to byte from. A start the
// file system cannot seek to lies past the end of any file it holds, so the
// stream goes to the end and the range is padded with zeros. A source that
// cannot seek at all (a pipe) is read forward to the start instead. Either
// way the walk never reads from wherever a failed seek left the stream.
void seekstart(std::FILE* src, std::int64_t from, unsigned char* buf) {
  static_assert(sizeof(long) >= sizeof(std::int64_t),
                "fseek takes any start offset");
  if (std::fseek(src, static_cast<long>(from), SEEK_SET) == 0 ||
      std::fseek(src, 0, SEEK_END) == 0) {
    return;
  }
  // A short read is the end of the source (or an error, which the walk's
  // first read reports): there is nothing left to skip.
  for (std::int64_t left = from - wav::header_size; left > 0;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(left, walk::block_size));
    const std::size_t got = std::fread(buf, 1, n, src);
    if (got < n) {
      return;
    }
    left -= static_cast<std::int64_t>(got);
  }
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, usagetext);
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
  seekstart(src, wav::header_size + std::int64_t{start} * wav::byte_rate, blk);
  blkcopy(src, len, blk, argv[4]);
  return std::fclose(src);
}
