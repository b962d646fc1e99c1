// tsplit - split a CD image into its tracks by its cue sheet, exact to the
// sample, all files or none.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "charset.h"
#include "core.h"
#include "cue.h"
#include "dest.h"
#include "file.h"
#include "stream.h"
#include "transform.h"
#include "walk.h"
#include "wav.h"

namespace {
#define BANNER TAM_BANNER("Tamsplit")
#define USAGE                                                           \
  "Usage: tsplit [-g append|prepend|split] [-t TEMPLATE] [-d DIR] [-c " \
  "CHARSET] [-l] SHEET [IMAGE...]"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "\n"
    "Split the CD image that a cue sheet describes into one WAVE file per\n"
    "track, exact to the sample: the pieces hold every sample of the image\n"
    "once. SHEET may be - (standard input). Its FILE lines, in order, make\n"
    "the image (WAVE, BINARY or MOTOROLA files of CD audio, found beside\n"
    "the sheet); IMAGE... replaces them, one WAVE file for each FILE line,\n"
    "one of them perhaps - (standard input).\n"
    "\n"
    "  -g MODE      where a gap (INDEX 00 to INDEX 01) goes: append (the\n"
    "               default) ends the track before it, prepend starts its\n"
    "               own track, split makes it a file of its own, named like\n"
    "               its track with .gap before the extension (03.gap.wav).\n"
    "               Audio before track 1's INDEX 01 is track 00, but with\n"
    "               prepend, where track 1 starts at the image's start.\n"
    "  -t TEMPLATE  the files' names (default %n.wav): %n the two-digit\n"
    "               track number, %t its title, %p its performer (else the\n"
    "               disc's), %a the disc's title, %% a percent sign; a / in\n"
    "               a value becomes -, a / in the template is a folder,\n"
    "               which must exist\n"
    "  -d DIR       the folder the files go to (default the current one)\n"
    "  -c CHARSET   the sheet's character set when it is not UTF-8\n"
    "               (CP1252, CP1251, CP932, GBK, ISO-8859-1...)\n"
    "  -l           list the files (track, start and length as m:ss:ff,\n"
    "               name) and write nothing\n"
    "\n"
    "Every file is written to a temporary name and renamed only when all\n"
    "are complete: a failed run leaves no new name and every old file as\n"
    "it was. A fault in the sheet is refused as SHEET:LINE: what is wrong.\n"
    "\n"
    "Examples:\n"
    "  tsplit CDImage.cue\n"
    "  tsplit -g split -t '%n - %t.wav' -d tracks CDImage.cue\n"
    "  tsplit -l Album.cue Album.wav      Album.wav for Album.flac\n";

[[noreturn]] void usage() { fatal(usagetext); }

// Takes a std::string so that callers can build a message by concatenation, with a path or a
// piece's name in it.
[[noreturn]] void refuse(const std::string& text) { fatal(text.c_str()); }

// False when stat fails (a missing path, no permission) as well as for anything that is not a
// directory.
bool isfolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of name, "" when it has none.
std::string folderpart(const std::string& name) {
  // On Windows either slash cuts: "cd1\\03.wav" gives "cd1", and "03.wav" gives "".
  const std::size_t cut = name.find_last_of(tsplit::separators);
  return cut == std::string::npos ? "" : name.substr(0, cut);
}

struct options {
  gapmode mode = gapmode::append;
  std::string tmpl = "%n.wav";
  std::string dir;
  const char* charset = nullptr;
  bool list = false;
  int first = 0;  // the index of SHEET in argv
};

options readoptions(int argc, char** argv) {
  options o;
  int i = 1;
  // Options end at the first argument that does not start with '-', so a lone "-" is taken as
  // SHEET (standard input), not as an option.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const char* a = argv[i];
    // "--" ends the options, so a SHEET whose name starts with '-' can follow it.
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    // -l takes no value; "-lx" falls through to the check below and is refused, because 'l' is not
    // in "gtdc".
    if (a[1] == 'l' && a[2] == '\0') {
      o.list = true;
      continue;
    }
    // a[1] is never the terminator here, so strchr cannot match the string's own end.
    if (std::strchr("gtdc", a[1]) == nullptr) {
      usage();
    }
    // The value follows in the same argument (-gsplit) or the next.
    const char* v = a[2] != '\0' ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
    if (v == nullptr) {
      usage();
    }
    switch (a[1]) {
    case 'g':
      if (std::strcmp(v, "append") == 0) {
        o.mode = gapmode::append;
      } else if (std::strcmp(v, "prepend") == 0) {
        o.mode = gapmode::prepend;
      } else if (std::strcmp(v, "split") == 0) {
        o.mode = gapmode::split;
      } else {
        fatal("the gap mode is append, prepend or split");
      }
      break;
    case 't':
      o.tmpl = v;
      break;
    case 'd':
      o.dir = v;
      break;
    // Only 'c' can reach here, since the strchr check let through only g, t, d and c.
    default:
      o.charset = v;
    }
  }
  // Nothing left after the options means there is no SHEET.
  if (i >= argc) {
    usage();
  }
  o.first = i;
  return o;
}

// The pieces go into the folder: each name's own folder must be there
// already, and no name may be one. Checked before anything is written.
void checkplaces(const std::vector<piece>& pieces, const std::string& dir,
                 const cuesheet& s) {
  for (const piece& p : pieces) {
    const std::string path = dir + p.name;
    const std::string folder = dir + folderpart(p.name);
    // dir is empty or ends in a separator (main sees to that), so a name with no folder of its own
    // checks dir itself, or "." when dir is empty.
    if (!isfolder(folder.empty() ? "." : folder)) {
      refuse("folder " + folder + " does not exist");
    }
    if (isfolder(path)) {
      refuse(path + " is a folder");
    }
    // A piece's path must not be a source file of the sheet, which is still read while the pieces
    // are written.
    for (const cuefile& f : s.files) {
      if (samefile(f.path.c_str(), path.c_str())) {
        refuse(path + " is " + f.path + ", a file being split");
      }
    }
    // desthead and the copy loop take 32-bit lengths; main casts p.len on the strength of this
    // check.
    if (p.len > UINT32_MAX) {
      refuse(pieceword(p) + " holds 4 GiB of samples or more");
    }
  }
}

void list(const std::vector<piece>& pieces) {
  for (const piece& p : pieces) {
    // Each line is the track, its start and its length as m:ss:ff, and the name.
    const std::string line = twodigits(p.track) + "  " + cuetime(p.from) +
                             "  " + cuetime(p.len) + "  " + p.name + "\n";
    putmsg(line.c_str());
  }
}
}  // namespace

int main(int argc, char** argv) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  helparg(argc, argv, BANNER, helptext);
  const options o = readoptions(argc, argv);
  // Option faults are refused before the sheet or any image is opened.
  if (o.charset != nullptr && !charsetknown(o.charset)) {
    refuse(std::string("unknown character set ") + o.charset);
  }
  if (const std::string bad = badtemplate(o.tmpl); !bad.empty()) {
    refuse(bad);
  }
  std::string dir = o.dir;
  // "tracks" becomes "tracks/", so that dir + p.name joins them with one separator.
  if (!dir.empty() &&
      tsplit::separators.find(dir.back()) == std::string::npos) {
    dir += '/';
  }
  if (!dir.empty() && !isfolder(dir)) {
    // The message names the folder as it was typed, without the added slash.
    refuse("folder " + o.dir + " does not exist");
  }

  // SHEET and the IMAGE arguments go to onestdin together, since either may be -.
  onestdin(argv + o.first, argc - o.first);
  cuesheet s;
  cueload(argv[o.first], o.charset, &s);
  cueopen(&s, argv + o.first + 1, argc - o.first - 1, "tsplit");
  std::vector<piece> pieces = plan(s, o.mode);
  // Names are made before -l lists them, so a listing refuses the same bad names a real run would.
  if (std::string why; !namepieces(s, o.tmpl, &pieces, &why)) {
    refuse(why);
  }
  if (o.list) {
    list(pieces);
    cueclose(&s);
    // A listing that could not be written out is a failed run.
    return std::fflush(stdout) == 0 ? 0 : -1;
  }
  checkplaces(pieces, dir, s);

  // Until the last rename, a failure or a signal removes every temporary
  // file of the batch: every file or none.
  destbatch();
  for (const piece& p : pieces) {
    const auto len = static_cast<std::uint32_t>(p.len);  // checked above
    dest* d = destopen((dir + p.name).c_str());
    desthead(d, len);
    // Pieces tile the joined stream in order, so each piece reads the next len bytes through
    // cueread with no seek; a final block shorter than walk::block_size takes what is left.
    for (std::uint32_t left = len; left > 0;) {
      const std::uint32_t n = left < walk::block_size ? left : walk::block_size;
      cueread(&s, blk, n);
      destput(d, blk, n);
      left -= n;
    }
    destclose(d);
  }
  // Nothing takes a final name before this, when every piece is closed.
  destcommit();
  cueclose(&s);
  mepo_free(blk);
  return 0;
}
