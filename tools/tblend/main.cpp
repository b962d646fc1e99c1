// tblend - add two WAVE files sample by sample into a new file; the longer
// one's rest follows unchanged.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "args.h"
#include "core.h"
#include "dest.h"
#include "file.h"
#include "stream.h"
#include "transform.h"
#include "walk.h"
#include "wav.h"

namespace {
#define BANNER TAM_BANNER("Tamblend")
#define USAGE "Usage: tblend source1.wav source2.wav destination.wav"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "\n"
    "Add the two sources sample by sample into a new file; where one ends,\n"
    "the rest of the longer one follows unchanged. Sums wrap at 16 bits and\n"
    "are never clipped, so turn loud sources down with tgain first; how\n"
    "many wrapped is told on standard error. Both sources must be CD audio;\n"
    "the destination may not be one of them.\n"
    "One source may be - (standard input), the destination - (standard\n"
    "output).\n"
    "\n"
    "Example:\n"
    "  tblend voice.wav backing.wav song.wav\n";

[[noreturn]] void usage() { fatal(usagetext); }
}  // namespace

int main(int argc, char** argv) {
  unsigned char* bufa = mepo_malloc(walk::mix_size);
  unsigned char* bufb = mepo_malloc(walk::mix_size);
  helparg(argc, argv, BANNER, helptext);
  if (argc != 4) {
    usage();
  }
  if (isstd(argv[3])) {
    stdoutfile();
  }
  onestdin(argv + 1, 2);
  // Each source is opened once, both before either header is read; a
  // missing one is reported as it always was.
  std::FILE* first = opensource(argv[1], "open error at irf\n");
  std::FILE* second = opensource(argv[2], "open error at irf\n");
  wavinfo wa;
  wavinfo wb;
  if (!wavread(first, bufa, &wa)) {
    fatal("file header error 1");
  }
  if (!wavread(second, bufa, &wb)) {
    fatal("file header error 2");
  }
  needformat(wa, wavneed::cdaudio, "source 1", "tblend");
  needformat(wb, wavneed::cdaudio, "source 2", "tblend");
  // A source would be replaced before it is read, or emptied where the
  // destination is written in place.
  if (samefile(first, argv[3]) || samefile(second, argv[3])) {
    fatal("destination is a source file");
  }
  // A source counts the samples it holds, not a placeholder in its header,
  // a pipe included.
  const std::uint32_t a = sourcesize(wa, &first);
  const std::uint32_t b = sourcesize(wb, &second);
  const std::uint32_t larger = a > b ? a : b;
  const std::uint32_t smaller = a < b ? a : b;
  needriffsize(std::uint64_t{wav::header_size} + larger);
  dest* dst = destopen(argv[3]);
  desthead(dst, larger);
  // Both header reads have just left the streams at their first samples.
  std::uint64_t wrapped = 0;
  blkmix(first, second, smaller, bufa, bufb, dst,
         [&wrapped](unsigned char* p, const unsigned char* q, std::uint32_t n) {
           wrapped += mix(p, q, n);
         });
  blkcopy(a < b ? second : first, larger - smaller, larger - smaller,
          mepo_malloc(walk::block_size), dst);
  destclose(dst);
  // An empty destination path writes nothing anywhere.
  if (*argv[3] != '\0') {
    notewrapped("tblend", wrapped, isstd(argv[3]) ? "standard output" : argv[3],
                "turning the sources down with tgain first avoids it");
  }
  // The sources were only read; the status follows the last close alone.
  std::ignore = std::fclose(first);
  return std::fclose(second);
}
