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

// Brings src, which stands at its first sample, to byte from. A source
// that cannot seek (a pipe) is read forward to it instead; a short read
// there is the end of the source (or an error, which the walk's first read
// reports), so the walk never reads from wherever a failed seek left it.
void seekstart(std::FILE* src, std::int64_t here, std::int64_t from,
               unsigned char* buf) {
  static_assert(sizeof(long) >= sizeof(std::int64_t),
                "fseek takes any start offset");
  if (std::fseek(src, static_cast<long>(from), SEEK_SET) == 0) {
    return;
  }
  for (std::int64_t left = from - here; left > 0;) {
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
  wavinfo w;
  std::FILE* src = openwav(argv[3], "rb", blk, "file header error", &w);
  needformat(w, wavneed::cdaudio, "the source", "tslice");
  if (samefile(argv[3], argv[4])) {
    fatal("destination is the source file");
  }
  // Only the data chunk gives samples: the part of the range past it is
  // silence, whether the file ends there or another chunk follows.
  const std::uint64_t from =
      std::uint64_t{wav::byte_rate} * static_cast<std::uint32_t>(start);
  const std::uint32_t held = within(from, len, w.datasize);
  holdsignals();
  wavhead(len, argv[4]);
  if (held > 0) {
    seekstart(src, w.datastart, w.datastart + static_cast<std::int64_t>(from),
              blk);
  }
  blkcopy(src, len, held, blk, argv[4]);
  releasesignals();
  return std::fclose(src);
}
