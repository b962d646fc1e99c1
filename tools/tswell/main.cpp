// tswell - fade a stretch of WAVE files in (silent to full) or out (full
// to silent), in place.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "args.h"
#include "core.h"
#include "edit.h"
#include "os.h"
#include "transform.h"
#include "walk.h"
#include "wav.h"

namespace {
#define BANNER TAM_BANNER("Tamswell")
#define USAGE "Usage: tswell lowmin:lowsec highmin:highsec wavfile"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "       tswell low high file.wav...\n"
    "\n"
    "Fade the stretch between two times linearly, in place, in each file\n"
    "named: silent at the low time, full volume at the high time, so an\n"
    "earlier low time fades in and a later one fades out. Only the samples\n"
    "inside the stretch change. Every file is checked before the first one\n"
    "changes.\n"
    "\n" TAM_TIMES_HELP
    "Times count from the first sample; the files must be CD audio.\n"
    "\n"
    "Examples:\n"
    "  tswell 0:00 0:02 song.wav      fade the first two seconds in\n"
    "  tswell 3:15 3:10 song.wav      fade out from 3:10 to 3:15\n";

[[noreturn]] void usage() { fatal(usagetext); }
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, BANNER, helptext);
  if (argc < 4) {
    usage();
  }
  editargs(argv + 3, argc - 3);
  const timerange range = timepair(argv[1], argv[2]);
  const std::int32_t dir = range.reversed ? -1 : 1;  // +1 fades in
  const std::uint32_t offset = range.reversed ? 1 : 0;
  const std::uint32_t len = range.len;
  const std::uint64_t start =
      static_cast<std::uint64_t>(range.first) * std::uint64_t{wav::cd_align};

  std::vector<editfile> files =
      openedits(argv + 3, argc - 3, blk, wavneed::cdaudio, "tswell", false);
  // Equal times name an empty stretch: nothing to fade, nothing divided.
  if (len == 0) {
    return editeach(files, blk,
                    [](editfile&, unsigned char* b) { mepo_free(b); });
  }
  // Only the data chunk is faded; a trailing chunk or anything else after
  // it keeps its bytes even when the stretch runs past the data.
  checkedits(files, [start](const editfile& f) {
    if (start >= f.w.datasize) {
      fatal("stretch starts after the end of the data");
    }
  });

  // The step comes from the whole stretch, even when only its start lies
  // within the data, so every faded sample gets the gain its time asks for.
  const double step = static_cast<double>(static_cast<long double>(dir * 2) /
                                          static_cast<long double>(len));
  return editeach(files, blk, [&](editfile& f, unsigned char* b) {
    const std::uint32_t walklen = within(start, len, f.w.datasize);
    fader fade{step, offset};
    if (f.filter) {
      filterrange(f.fp, start, walklen, b, fade);
      return;
    }
    // A stretch faded anywhere but where it was asked for would harm the
    // file: no byte is written unless the stream stands at the stretch.
    if (!os::seek(f.fp, f.w.datastart + static_cast<std::int64_t>(start),
                  SEEK_SET)) {
      fatal("seek error at tswell\n");
    }
    blkedit(f.fp, walklen, b, fade);
  });
}
