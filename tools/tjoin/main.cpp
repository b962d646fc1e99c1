// tjoin - append the sample data of one WAVE file to another and update the
// other's sizes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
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

// What the base file was before the join began, so that a failure on the
// way can put it back: its length without the pad byte, that byte, and its
// two size fields.
struct Before {
  const char* path = nullptr;
  std::uintmax_t dataend = 0;
  bool padded = false;
  unsigned char pad = 0;
  std::int64_t sizeat = 0;
  unsigned char datasize[4] = {};
  unsigned char riffsize[4] = {};
} before;

// Writes n bytes at at; false when they could not all be written.
bool putbytes(std::FILE* fp, std::int64_t at, const unsigned char* b,
              std::size_t n) {
  return std::fseek(fp, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fwrite(b, 1, n, fp) == n;
}

bool putfield(std::FILE* fp, std::int64_t at, std::uint32_t v,
              unsigned char* val) {
  int2le(static_cast<std::int32_t>(v), val, 4);
  return putbytes(fp, at, val, 4);
}

// Runs from fatal() once the append has begun. Best effort: a disk that
// failed once may fail again, and there is nobody left to tell.
void restore() {
  std::error_code ec;
  std::filesystem::resize_file(before.path, before.dataend, ec);
  std::FILE* fp = std::fopen(before.path, "rb+");
  if (fp == nullptr) {
    return;
  }
  if (before.padded) {
    std::ignore =
        putbytes(fp, static_cast<std::int64_t>(before.dataend), &before.pad, 1);
  }
  std::ignore = putbytes(fp, before.sizeat, before.datasize, 4);
  std::ignore = putbytes(fp, wav::riff_size_at, before.riffsize, 4);
  std::ignore = std::fclose(fp);
}

// RIFF keeps every chunk at an even offset, so a data chunk of odd size n
// is followed by one pad byte, which the RIFF size counts and the data size
// does not. Appends that byte, a zero, to path when n is odd.
void padafter(const char* path, std::uint32_t n) {
  if (n % 2 != 0) {
    const unsigned char zero = 0;
    binappend(path, &zero, 1);
  }
}

// Reads n bytes at at; false when the file does not hold them.
bool getbytes(std::FILE* fp, std::int64_t at, unsigned char* b, std::size_t n) {
  return std::fseek(fp, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fread(b, 1, n, fp) == n;
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  unsigned char* val = mepo_malloc(4);
  helparg(argc, argv, usagetext);
  if (argc < 3) {
    usage();
  }
  // Only irf's messages matter here: a missing file is reported as it
  // always was, before any header is read.
  std::ignore = irf(argv[1], wav::data_size_at);
  std::ignore = irf(argv[2], wav::data_size_at);
  // Both files are known good, and the sums known to fit, before the base
  // file changes at all.
  wavinfo wbase;
  wavinfo wadd;
  std::FILE* base =
      openwav(argv[1], "rb+", blk, "base file header error", &wbase);
  std::FILE* add = openwav(argv[2], "rb", blk, "file header error", &wadd);
  needsameformat(wbase, wadd, "tjoin");
  if (samefile(argv[1], argv[2])) {
    fatal("base file and added file are the same file");
  }
  const std::uint32_t s1 = wbase.datasize;
  // The added file counts the samples it holds, not a placeholder in its
  // header; the base must hold all of its own (below).
  const std::uint32_t s2 = heldsize(wadd, add);
  if (std::uint64_t{s1} + s2 > UINT32_MAX) {
    fatal("joined data is too long: 4 GiB of samples or more");
  }
  const std::uint32_t n = s1 + s2;
  // The added samples must follow the base's own last sample: a chunk
  // behind the data would be announced as samples, and missing samples
  // would leave a gap.
  const std::int64_t dataend = wbase.datastart + wbase.datasize;
  const std::int64_t baselen = streamlength(base);
  if (baselen < dataend) {
    fatal("base file is shorter than its data size says");
  }
  if (baselen > dataend + (wbase.datasize & 1)) {
    fatal("base file holds other chunks after its data");
  }
  // The RIFF size counts the whole joined file, pad byte included, but its
  // first 8 bytes; it wraps modulo 2^32 like every size of the format.
  const auto riff = static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(dataend) + s2 + n % 2 - wav::chunk_header);

  before.path = argv[1];
  before.dataend = static_cast<std::uintmax_t>(dataend);
  before.padded = baselen > dataend;
  before.sizeat = wbase.sizeat;
  if ((before.padded && !getbytes(base, dataend, &before.pad, 1)) ||
      !getbytes(base, wbase.sizeat, before.datasize, 4) ||
      !getbytes(base, wav::riff_size_at, before.riffsize, 4)) {
    fatal("read error at tjoin\n");
  }
  holdsignals();
  atfatal(restore);
  // The added samples start right after the base's last sample, over its
  // pad byte: no byte but samples may stand between them.
  if (before.padded) {
    std::error_code ec;
    std::filesystem::resize_file(argv[1], before.dataend, ec);
    if (ec) {
      fatal("write error at tjoin\n");
    }
  }
  blkcopy(add, s2, s2, blk, argv[1]);
  padafter(argv[1], n);
  // The header grows only once the bytes it announces are there.
  if (!putfield(base, wbase.sizeat, n, val) ||
      !putfield(base, wav::riff_size_at, riff, val) || std::fclose(base) != 0) {
    fatal("header update error");
  }
  atfatal(nullptr);
  releasesignals();
  return std::fclose(add);
}
