// tjoin - append the sample data of WAVE files to another, in order, and
// update the other's sizes.

#include <cstdint>
#include <cstdio>
#include <tuple>
#include <vector>

#include "args.h"
#include "core.h"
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
// way can put it back through the stream it was opened with: its length
// without the pad byte, that byte, and its two size fields.
struct Before {
  std::FILE* fp = nullptr;  // nullptr once there is nothing to put back
  std::uint64_t dataend = 0;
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
  std::FILE* fp = before.fp;
  if (fp == nullptr) {
    return;
  }
  std::ignore = os::resize(fp, before.dataend);
  if (before.padded) {
    std::ignore =
        putbytes(fp, static_cast<std::int64_t>(before.dataend), &before.pad, 1);
  }
  std::ignore = putbytes(fp, before.sizeat, before.datasize, 4);
  std::ignore = putbytes(fp, wav::riff_size_at, before.riffsize, 4);
}

// Reads n bytes at at; false when the file does not hold them.
bool getbytes(std::FILE* fp, std::int64_t at, unsigned char* b, std::size_t n) {
  return os::seek(fp, at, SEEK_SET) && std::fread(b, 1, n, fp) == n;
}

// Writes n bytes where base stands; a short write is a full disk (or a
// file size limit).
void append(std::FILE* base, const unsigned char* b, std::uint32_t n) {
  if (std::fwrite(b, 1, n, base) != n) {
    fatal("disk full at binsave\n");
  }
}

// The added samples must follow the base's own last sample, which its data
// size says where: a chunk behind the data would be announced as samples,
// and samples the file does not hold would leave a gap. A writer that
// could not seek back (to a pipe) leaves a placeholder there instead of
// the size: more than the file holds, or 0 with samples behind it and a
// RIFF size that is not the file's. len is the base's length, riff its
// RIFF size field.
void needwholebase(const wavinfo& w, std::int64_t len, std::uint32_t riff) {
  const std::int64_t dataend = w.datastart + w.datasize;
  const std::int64_t held = len > w.datastart ? len - w.datastart : 0;
  if (len < dataend || (w.datasize == 0 && held > 0 &&
                        std::int64_t{riff} != len - wav::chunk_header)) {
    const bool placeholder = w.datasize == 0 || w.datasize == UINT32_MAX;
    char text[256];
    std::snprintf(text, sizeof text,
                  "base file's header says %lu bytes of samples but the file "
                  "holds %lld: it looks written to a pipe, which leaves "
                  "placeholder sizes%s",
                  static_cast<unsigned long>(w.datasize),
                  static_cast<long long>(held),
                  placeholder ? "" : ", or cut short");
    fatal(text);
  }
  if (len > dataend + (w.datasize & 1)) {
    fatal("base file holds other chunks after its data");
  }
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
  // The base is opened once, before anything else: its checks, the
  // append, the header update and any putting back all go through this
  // one stream, so a base renamed or replaced meanwhile is still the file
  // joined, and a file that takes its name is never touched. A missing
  // base (or a pipe) is reported with irf's messages, as it always was,
  // before any added file is opened; each of those is opened once too,
  // with the same message when it is missing.
  about(basepath);
  std::FILE* base = openupdate(basepath, true);
  std::vector<std::FILE*> adds;
  for (int i = 0; i < count; ++i) {
    about(addpaths[i]);
    adds.push_back(opensource(addpaths[i], "open error at irf\n"));
  }
  // Every file is known good, and the sums known to fit, before the base
  // file changes at all.
  about(basepath);
  if (base == nullptr) {
    fatal("Open error");
  }
  wavinfo wbase;
  if (!wavread(base, blk, &wbase)) {
    fatal("base file header error");
  }
  // However it is named or linked, or - redirected from the base: the
  // base would be read while it grows.
  const os::fileid baseid = os::identify(base);
  for (int i = 0; i < count; ++i) {
    if (os::same(baseid, os::identify(adds[static_cast<std::size_t>(i)]))) {
      about(addpaths[i]);
      fatal("base file and added file are the same file");
    }
  }
  about(basepath);
  const std::int64_t dataend = wbase.datastart + wbase.datasize;
  const std::int64_t baselen = streamlength(base);
  if (baselen < 0 || !getbytes(base, wav::riff_size_at, before.riffsize, 4)) {
    fatal("read error at tjoin\n");
  }
  needwholebase(wbase, baselen, le2int(before.riffsize, 0, 4));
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
    // An added file counts the samples it holds, not a placeholder in its
    // header; the base must hold all of its own (above).
    sizes.push_back(sourcesize(wadd, &add));
    n += sizes.back();
    if (n > UINT32_MAX) {
      fatal("joined data is too long: 4 GiB of samples or more");
    }
  }
  about(basepath);
  // The RIFF size counts the whole joined file, pad byte included, but its
  // first 8 bytes.
  const std::uint64_t joinedlen =
      static_cast<std::uint64_t>(wbase.datastart) + n + n % 2;
  needriffsize(joinedlen);
  const auto riff = static_cast<std::uint32_t>(joinedlen - wav::chunk_header);

  before.dataend = static_cast<std::uint64_t>(dataend);
  before.padded = baselen > dataend;
  before.sizeat = wbase.sizeat;
  if ((before.padded && !getbytes(base, dataend, &before.pad, 1)) ||
      !getbytes(base, wbase.sizeat, before.datasize, 4)) {
    fatal("read error at tjoin\n");
  }
  // Held signals include a file size limit's, which then fails a write
  // that the join undoes, instead of ending it with the base half joined.
  holdsignals();
  before.fp = base;
  atfatal(restore);
  // The added samples start right after the base's last sample, over its
  // pad byte: no byte but samples may stand between them.
  if ((before.padded && !os::resize(base, before.dataend)) ||
      !os::seek(base, dataend, SEEK_SET)) {
    fatal("write error at tjoin\n");
  }
  // The walk takes over its block buffer: each added file gets its own.
  // An added file that shrank since it was measured gives zeros for what
  // it no longer holds, so the base grows by exactly what its sizes say.
  for (int i = 0; i < count; ++i) {
    about(addpaths[i]);
    std::FILE* add = adds[static_cast<std::size_t>(i)];
    walk::pieces(sizes[static_cast<std::size_t>(i)],
                 i == 0 ? blk : mepo_malloc(walk::block_size), 0,
                 [&](unsigned char* buf, std::uint32_t k) {
                   walk::fillpiece(add, buf, k, "blkcopy");
                   append(base, buf, k);
                   return true;
                 });
  }
  about(basepath);
  // RIFF keeps every chunk at an even offset, so a data chunk of odd size
  // is followed by one pad byte, a zero, which the RIFF size counts and
  // the data size does not.
  if (n % 2 != 0) {
    const unsigned char zero = 0;
    append(base, &zero, 1);
  }
  // The header grows only once the bytes it announces are there.
  if (!putfield(base, wbase.sizeat, static_cast<std::uint32_t>(n), val) ||
      !putfield(base, wav::riff_size_at, riff, val)) {
    fatal("header update error");
  }
  // A close that fails leaves no stream to put the base back through; the
  // run still fails, its base joined.
  before.fp = nullptr;
  atfatal(nullptr);
  if (std::fclose(base) != 0) {
    fatal("header update error");
  }
  releasesignals();
  msgabout(nullptr);
  // The added files were only read; the status follows their closes.
  int status = 0;
  for (std::FILE* fp : adds) {
    status = std::fclose(fp) != 0 ? -1 : status;
  }
  return status;
}
