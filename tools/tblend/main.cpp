// tblend - add two WAVE files sample by sample into a new file; the longer
// one's rest follows unchanged.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "args.h"
#include "core.h"
#include "dest.h"
#include "file.h"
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
    "are never clipped, so turn loud sources down with tgain first. Both\n"
    "sources must be CD audio; the destination may not be one of them.\n"
    "\n"
    "Example:\n"
    "  tblend voice.wav backing.wav song.wav\n";

[[noreturn]] void usage() { fatal(usagetext); }

std::FILE* openstream(const char* path) {
  std::FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    fatal("Open Error");
  }
  nobuffer(fp);
  return fp;
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* bufa = mepo_malloc(walk::mix_size);
  unsigned char* bufb = mepo_malloc(walk::mix_size);
  helparg(argc, argv, BANNER, helptext);
  if (argc != 4) {
    usage();
  }
  // Only irf's messages matter here: a missing source is reported as it
  // always was, before any header is read.
  std::ignore = irf(argv[1], wav::data_size_at);
  std::ignore = irf(argv[2], wav::data_size_at);
  std::FILE* first = openstream(argv[1]);
  std::FILE* second = openstream(argv[2]);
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
  if (samefile(argv[3], argv[1]) || samefile(argv[3], argv[2])) {
    fatal("destination is a source file");
  }
  // A source counts the samples it holds, not a placeholder in its header.
  const std::uint32_t a = heldsize(wa, first);
  const std::uint32_t b = heldsize(wb, second);
  const std::uint32_t larger = a > b ? a : b;
  const std::uint32_t smaller = a < b ? a : b;
  holdsignals();
  dest* dst = destopen(argv[3]);
  desthead(dst, larger);
  // Both header reads have just left the streams at their first samples.
  blkmix(first, second, smaller, bufa, bufb, dst, mix);
  blkcopy(a < b ? second : first, larger - smaller, larger - smaller,
          mepo_malloc(walk::block_size), dst);
  destclose(dst);
  releasesignals();
  // The sources were only read; the status follows the last close alone.
  std::ignore = std::fclose(first);
  return std::fclose(second);
}
