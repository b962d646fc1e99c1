// tswell - fade a stretch of a WAVE file in (silent to full) or out (full
// to silent), in place.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "args.h"
#include "core.h"
#include "transform.h"
#include "walk.h"
#include "wav.h"

namespace {
constexpr char usagetext[] = TAM_BANNER(
    "Tamswell") "Usage: tswell lowmin:lowsec highmin:highsec wavfile";

[[noreturn]] void usage() { fatal(usagetext); }
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, usagetext);
  if (argc < 4) {
    usage();
  }
  std::int32_t lo = timearg(argv[1], "start time");
  std::int32_t hi = timearg(argv[2], "end time");
  if (lo < 0) {
    fatal("start sec is under zero");
  }
  if (hi < 0) {
    fatal("end sec is under zero");
  }
  std::int32_t dir = 1;  // +1 fades in, -1 fades out
  std::uint32_t offset = 0;
  if (lo > hi) {
    iswap(&lo, &hi);
    dir = -1;
    offset = 1;
  }
  const std::uint32_t len = spanlen(std::int64_t{hi} - lo, "time range");

  wavinfo w;
  std::FILE* fp = openwav(argv[3], "rb+", blk, "file header error", &w);
  needformat(w, wavneed::cdaudio, "the file", "tswell");
  // Equal times name an empty stretch: nothing to fade, nothing divided.
  if (len == 0) {
    return std::fclose(fp);
  }
  // Only the data chunk is faded; a trailing chunk or anything else after
  // it keeps its bytes even when the stretch runs past the data.
  const std::uint64_t start =
      std::uint64_t{wav::byte_rate} * static_cast<std::uint32_t>(lo);
  if (start >= w.datasize) {
    fatal("stretch starts after the end of the data");
  }
  const std::uint32_t walklen = within(start, len, w.datasize);

  // The step comes from the whole stretch, even when only its start lies
  // within the data, so every faded sample gets the gain its time asks for.
  const double step = static_cast<double>(static_cast<long double>(dir * 2) /
                                          static_cast<long double>(len));
  fader fade{step, offset};
  std::ignore = std::fseek(
      fp, static_cast<long>(w.datastart) + static_cast<long>(start), SEEK_SET);
  holdsignals();
  blkedit(fp, walklen, blk, fade);
  const int closed = std::fclose(fp);
  releasesignals();
  return closed;
}
