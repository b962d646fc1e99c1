// tjoin - append the sample data of WAVE files to another, in order, and
// update the other's sizes.

#include <cstdint>
#include <cstdio>
#include <tuple>
#include <vector>

#include "args.h"
#include "core.h"
#include "dest.h"
#include "file.h"
#include "os.h"
#include "stream.h"
#include "walk.h"
#include "wav.h"

namespace {
#define BANNER TAM_BANNER("Tamjoin")
#define USAGE "Usage: tjoin moto.wav add.wav"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "       tjoin base.wav add.wav...\n"
    "\n"
    "Append the samples of each added file, in order, to the base file's\n"
    "data chunk, in place, then update the base file's data size and RIFF\n"
    "size once; the added files are only read. All files must be PCM of\n"
    "the same format, and every added file is checked before anything is\n"
    "appended. A run that fails after it began to append puts the base\n"
    "file back as it was. One added file may be - (standard input).\n"
    "\n"
    "Examples:\n"
    "  tjoin take1.wav take2.wav\n"
    "  tjoin all.wav b.wav c.wav       b.wav, then c.wav, after all.wav\n";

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
  return os::seek(fp, at, SEEK_SET) && std::fwrite(b, 1, n, fp) == n;
}

bool putfield(std::FILE* fp, std::int64_t at, std::uint32_t v,
              unsigned char* val) {
  int2le(static_cast<std::int32_t>(v), val, 4);
  return putbytes(fp, at, val, 4);
}

// Runs from fatal() once the append has begun. Best effort: a disk that
// failed once may fail again, and there is nobody left to tell.
void restore() {
  std::ignore = os::resize(before.path, before.dataend);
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
// does not. Appends that byte, a zero, to dst when n is odd.
void padafter(dest* dst, std::uint32_t n) {
  if (n % 2 != 0) {
    const unsigned char zero = 0;
    destput(dst, &zero, 1);
  }
}

// Reads n bytes at at; false when the file does not hold them.
bool getbytes(std::FILE* fp, std::int64_t at, unsigned char* b, std::size_t n) {
  return os::seek(fp, at, SEEK_SET) && std::fread(b, 1, n, fp) == n;
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  unsigned char* val = mepo_malloc(4);
  helparg(argc, argv, BANNER, helptext);
  if (argc < 3) {
    usage();
  }
  const char* basepath = argv[1];
  const int count = argc - 2;
  char* const* addpaths = argv + 2;
  // With several added files, a message names the file it is about: an
  // added file for its own checks and for its append, else the base.
  const auto about = [count](const char* path) {
    msgabout(count > 1 ? path : nullptr);
  };
  // The base is changed in place, which standard input cannot be; it is
  // refused before anything is read.
  if (isstd(basepath)) {
    fatal("the base file cannot be standard input (-)");
  }
  onestdin(addpaths, count);
  // Only irf's messages matter for the base: a missing file is reported as
  // it always was, before any header is read. Each added file is opened
  // here, once, with the same message when it is missing.
  about(basepath);
  std::ignore = irf(basepath, wav::data_size_at);
  std::vector<std::FILE*> adds;
  for (int i = 0; i < count; ++i) {
    about(addpaths[i]);
    adds.push_back(opensource(addpaths[i], "open error at irf\n"));
  }
  // Every file is known good, and the sums known to fit, before the base
  // file changes at all.
  wavinfo wbase;
  about(basepath);
  std::FILE* base =
      openwav(basepath, "rb+", blk, "base file header error", &wbase);
  std::vector<std::uint32_t> sizes;
  std::uint64_t n = wbase.datasize;
  for (int i = 0; i < count; ++i) {
    about(addpaths[i]);
    wavinfo wadd;
    std::FILE*& add = adds[static_cast<std::size_t>(i)];
    if (!wavread(add, blk, &wadd)) {
      fatal("file header error");
    }
    needsameformat(wbase, wadd, "tjoin");
    if (samefile(basepath, addpaths[i])) {
      fatal("base file and added file are the same file");
    }
    // An added file counts the samples it holds, not a placeholder in its
    // header; the base must hold all of its own (below).
    sizes.push_back(sourcesize(wadd, &add));
    n += sizes.back();
    if (n > UINT32_MAX) {
      fatal("joined data is too long: 4 GiB of samples or more");
    }
  }
  about(basepath);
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
      static_cast<std::uint64_t>(dataend) + (n - wbase.datasize) + n % 2 -
      wav::chunk_header);

  before.path = basepath;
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
    if (!os::resize(basepath, before.dataend)) {
      fatal("write error at tjoin\n");
    }
  }
  // The appends all go through one descriptor, opened once.
  dest* dst = destappend(basepath);
  // The walk takes over its block buffer: each added file gets its own.
  for (int i = 0; i < count; ++i) {
    about(addpaths[i]);
    const std::uint32_t s2 = sizes[static_cast<std::size_t>(i)];
    blkcopy(adds[static_cast<std::size_t>(i)], s2, s2,
            i == 0 ? blk : mepo_malloc(walk::block_size), dst);
  }
  about(basepath);
  padafter(dst, static_cast<std::uint32_t>(n));
  destclose(dst);
  // The header grows only once the bytes it announces are there.
  if (!putfield(base, wbase.sizeat, static_cast<std::uint32_t>(n), val) ||
      !putfield(base, wav::riff_size_at, riff, val) || std::fclose(base) != 0) {
    fatal("header update error");
  }
  atfatal(nullptr);
  releasesignals();
  msgabout(nullptr);
  // The added files were only read; the status follows their closes.
  int status = 0;
  for (std::FILE* fp : adds) {
    status = std::fclose(fp) != 0 ? -1 : status;
  }
  return status;
}
