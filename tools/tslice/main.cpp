// tslice - copy the sample data between two times of a WAVE file into a new
// file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "args.h"
#include "core.h"
#include "dest.h"
#include "file.h"
#include "os.h"
#include "stream.h"
#include "walk.h"
#include "wav.h"

namespace {
#define BANNER TAM_BANNER("Tamslice")
#define USAGE                                      \
  "Usage: tslice startmin:startsec endmin:endsec " \
  "source.wav destination.wav"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "\n"
    "Copy the samples between two times of the source, given in either\n"
    "order, into a new file with a fresh header; the source is only read.\n"
    "The part of the range past the end of the source's data is silence.\n"
    "A source - is standard input, a destination - standard output.\n"
    "\n" TAM_TIMES_HELP
    "Times count from the first sample; the source must be CD audio.\n"
    "\n"
    "Examples:\n"
    "  tslice 1:00 1:30 concert.wav encore.wav\n"
    "  tslice 0 2.5 take.wav intro.wav          the first 2.5 seconds\n";

[[noreturn]] void usage() { fatal(usagetext); }

// Brings src, which stands at its first sample, to byte from. A source
// that cannot seek (a pipe) is read forward to it instead; a short read
// there is the end of the source (or an error, which the walk's first read
// reports), so the walk never reads from wherever a failed seek left it.
void seekstart(std::FILE* src, std::int64_t here, std::int64_t from,
               unsigned char* buf) {
  if (os::seek(src, from, SEEK_SET)) {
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
  helparg(argc, argv, BANNER, helptext);
  if (argc != 5) {
    usage();
  }
  if (isstd(argv[4])) {
    stdoutfile();
  }
  const timerange range = timepair(argv[1], argv[2]);
  const std::uint32_t len = range.len;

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
      static_cast<std::uint64_t>(range.first) * std::uint64_t{wav::cd_align};
  const std::uint32_t held = within(from, len, w.datasize);
  dest* dst = destopen(argv[4]);
  desthead(dst, len);
  if (held > 0) {
    seekstart(src, w.datastart, w.datastart + static_cast<std::int64_t>(from),
              blk);
  }
  blkcopy(src, len, held, blk, dst);
  destclose(dst);
  return std::fclose(src);
}
