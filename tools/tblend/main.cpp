// tblend - add two WAVE files sample by sample into a new file; the longer
// one's rest follows unchanged.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "args.h"
#include "core.h"
#include "file.h"
#include "transform.h"
#include "walk.h"
#include "wav.h"

namespace {
constexpr char usagetext[] = TAM_BANNER(
    "Tamblend") "Usage: tblend source1.wav source2.wav destination.wav";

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
  helparg(argc, argv, usagetext);
  if (argc < 4) {
    usage();
  }
  const std::uint32_t a = irf(argv[1], wav::data_size_at);
  const std::uint32_t b = irf(argv[2], wav::data_size_at);
  std::FILE* first = openstream(argv[1]);
  std::FILE* second = openstream(argv[2]);
  if (!hdrok(first, bufa)) {
    fatal("file header error 1");
  }
  if (!hdrok(second, bufa)) {
    fatal("file header error 2");
  }
  // Creating the destination would empty a source before it is read.
  if (samefile(argv[3], argv[1]) || samefile(argv[3], argv[2])) {
    fatal("destination is a source file");
  }
  const std::uint32_t larger = a > b ? a : b;
  const std::uint32_t smaller = a < b ? a : b;
  wavhead(larger, argv[3]);
  // Both header reads have just left the streams there.
  std::ignore = std::fseek(first, wav::header_size, SEEK_SET);
  std::ignore = std::fseek(second, wav::header_size, SEEK_SET);
  blkmix(first, second, smaller, bufa, bufb, argv[3], mix);
  blkcopy(a < b ? second : first, larger - smaller,
          mepo_malloc(walk::block_size), argv[3]);
  // The sources were only read; the status follows the last close alone.
  std::ignore = std::fclose(first);
  return std::fclose(second);
}
