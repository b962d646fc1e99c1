// tshow - print the channel count, sample rate, bits per sample, file size
// and playing time that the header of a WAVE file, or of each of several,
// announces.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <tuple>

#include "args.h"
#include "core.h"
#include "os.h"
#include "stream.h"
#include "wav.h"

namespace {
#define BANNER TAM_BANNER("Tamshow")
#define USAGE "Usage: tshow wavfile"
constexpr char helptext[] = USAGE
    "\n"
    "       tshow file.wav...\n"
    "\n"
    "Print the channel count, sample rate, bits per sample, file size and\n"
    "playing time in whole seconds that each file's header announces,\n"
    "behind Japanese labels (code page 932; text on a UTF-8 terminal or a\n"
    "Windows console).\n"
    "With several files each report follows an empty line and a line\n"
    "\"==> file.wav <==\"; a file that cannot be reported gets one line\n"
    "\"file.wav: message\" instead, the others are still reported, and the\n"
    "exit status is then 255. The file - is standard input.\n"
    "\n"
    "Examples:\n"
    "  tshow song.wav\n"
    "  tshow *.wav | iconv -f CP932\n";

// Each label as the code-page-932 bytes that scripts read, and as the same
// text in UTF-8 for a terminal that shows UTF-8.
struct label {
  const char* cp932;
  const char* utf8;
};
constexpr label labels[] = {
    {"\x83\x60\x83\x83\x83\x6C\x83\x8B\x90\x94(1=mono, 2=stereo)\x81\x46",
     "チャネル数(1=mono, 2=stereo)："},
    {"\x83\x54\x83\x93\x83\x76\x83\x8A\x83\x93\x83\x4F\x83\x8C\x81\x5B\x83\x67"
     "(Hz)\x81\x40\x81\x40\x81\x40\x81\x46",
     "サンプリングレート(Hz)　　　："},
    {"\x82\x50\x89\xB9\x82\xA0\x82\xBD\x82\xE8\x82\xCC\x8E\x67\x97\x70\x83\x72"
     "\x83\x62\x83\x67\x90\x94\x81\x40\x81\x40\x81\x46",
     "１音あたりの使用ビット数　　："},
    {"\x83\x74\x83\x40\x83\x43\x83\x8B\x83\x54\x83\x43\x83\x59(bytes)"
     "\x81\x40\x81\x40\x81\x40 \x81\x46",
     "ファイルサイズ(bytes)　　　 ："},
    {"\x89\x89\x91\x74\x8E\x9E\x8A\xD4(\x95\x62)"
     "\x81\x40\x81\x40\x81\x40\x81\x40"
     "\x81\x40\x81\x40\x81\x40\x81\x40\x81\x46",
     "演奏時間(秒)　　　　　　　　："},
};

// The channel count, the rate and the bits print as signed numbers, as they
// always have.
std::int32_t asint(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// A zero byte rate has no playing time; 0 keeps the report whole.
std::uint32_t seconds(std::uint32_t size, std::uint32_t rate) {
  return rate == 0 ? 0 : size / rate;
}

// Sizes and times are unsigned: a data size of 2 GiB or more is as long as
// it says, not negative.
void putcount(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64 "\n", v);
  putmsg(text);
}

// Reports the file at path: the empty line, then the five lines. In a run
// over several files the empty line is followed by "==> path <==", and a
// file that cannot be reported gets the line "path: message" instead of
// ending the run. Returns the result of closing the file, or -1 when it
// could not be reported.
int report(const char* path, unsigned char* hdr, bool text, bool several) {
  const auto refused = [several, path](const char* msg) {
    if (!several) {
      fatal(msg);
    }
    putmsg("\n");
    msgabout(path);
    putmsg(msg);
    putmsg("\n");
    return -1;
  };
  std::FILE* fp = openread(path);
  if (fp == nullptr) {
    return refused("Open Error");
  }
  wavinfo w;
  if (!wavread(fp, hdr, &w)) {
    std::ignore = std::fclose(fp);
    return refused("Not Wav File");
  }
  putmsg("\n");
  if (several) {
    putmsg("==> ");
    putmsg(path);
    putmsg(" <==\n");
  }
  // The file size is where the samples end by the header: data size + 44
  // for a canonical file, which can pass 4 GiB.
  const std::int32_t fields[] = {w.channels, asint(w.rate), w.bits};
  const std::uint64_t counts[] = {
      static_cast<std::uint64_t>(w.datastart) + w.datasize,
      seconds(w.datasize, w.byterate),
  };
  for (int i = 0; i < 5; ++i) {
    if (text) {
      os::puttext(labels[i].utf8);
    } else {
      putmsg(labels[i].cp932);
    }
    if (i < 3) {
      putint(fields[i]);
    } else {
      putcount(counts[i - 3]);
    }
  }
  return std::fclose(fp);
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* hdr = mepo_malloc(wav::header_size);
  putmsg(BANNER);
  helparg(argc, argv, "", helptext);
  if (argc < 2) {
    fatal(USAGE);
  }
  onestdin(argv + 1, argc - 1);
  const bool text = os::textconsole();
  if (argc == 2) {
    const int closed = report(argv[1], hdr, text, false);
    // The report is the whole job: one that could not be written (a full
    // disk, a closed pipe) is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      return -1;
    }
    return closed;
  }
  // Several files are reported as head shows several: each after an empty
  // line and its name, and one that cannot be read does not stop the rest.
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (report(argv[i], hdr, text, true) != 0) {
      status = -1;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return -1;
  }
  return status;
}
