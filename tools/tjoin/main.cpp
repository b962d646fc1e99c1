// tjoin - append the sample data of one WAVE file to another and update the
// other's sizes.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "args.h"
#include "core.h"
#include "file.h"
#include "walk.h"
#include "wav.h"

namespace {
constexpr char usagetext[] =
    TAM_BANNER("Tamjoin") "Usage: tjoin moto.wav add.wav";

[[noreturn]] void usage() { fatal(usagetext); }

bool putfield(std::FILE* fp, std::int32_t at, std::uint32_t v,
              unsigned char* val) {
  int2le(static_cast<std::int32_t>(v), val, 4);
  return std::fseek(fp, at, SEEK_SET) == 0 && std::fwrite(val, 4, 1, fp) == 1;
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  unsigned char* val = mepo_malloc(4);
  helparg(argc, argv, usagetext);
  if (argc < 3) {
    usage();
  }
  const std::uint32_t s1 = irf(argv[1], wav::data_size_at);
  const std::uint32_t s2 = irf(argv[2], wav::data_size_at);
  // Both files are known good, and the sum known to fit, before the base
  // file changes at all.
  std::FILE* base = openwav(argv[1], "rb+", blk, "base file header error");
  std::FILE* add = openwav(argv[2], "rb", blk, "file header error");
  if (samefile(argv[1], argv[2])) {
    fatal("base file and added file are the same file");
  }
  if (std::uint64_t{s1} + s2 > UINT32_MAX) {
    fatal("joined data is too long: 4 GiB of samples or more");
  }
  std::ignore = std::fseek(add, wav::header_size, SEEK_SET);
  blkcopy(add, s2, blk, argv[1]);
  // The header grows only once the bytes it announces are there.
  const std::uint32_t n = s1 + s2;
  if (!putfield(base, wav::data_size_at, n, val) ||
      !putfield(base, wav::riff_size_at, n + wav::riff_over_data, val) ||
      std::fclose(base) != 0) {
    fatal("header update error");
  }
  return std::fclose(add);
}
