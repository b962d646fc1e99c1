// tsum - check a rip: each track's CRC-32s, AccurateRip sums and peak, and
// the disc's identities in the AccurateRip, CDDB and MusicBrainz databases,
// optionally checked against an AccurateRip answer file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "args.h"
#include "charset.h"
#include "core.h"
#include "cue.h"
#include "disc.h"
#include "stream.h"
#include "transform.h"
#include "wav.h"

namespace {
#define BANNER TAM_BANNER("Tamsum")
#define USAGE                                                       \
  "Usage: tsum [--data SECTORS] [--db FILE] FILE...\n"              \
  "       tsum [--data SECTORS] [--db FILE] [-c CHARSET] -s SHEET " \
  "[IMAGE...]\n"
constexpr char usagetext[] = BANNER USAGE;
constexpr char helptext[] = BANNER USAGE
    "\n"
    "Check a rip of a CD: for each track print its CRC-32 (EAC's copy CRC),\n"
    "the CRC-32 of its samples other than 0 (EAC's CRC without null\n"
    "samples), its AccurateRip v1 and v2 sums and its peak, then the disc's\n"
    "AccurateRip, CDDB and MusicBrainz disc IDs and the address of its\n"
    "AccurateRip answer file. Each FILE is one track of one disc, in disc\n"
    "order: the first is track 1, the last the disc's last. With -s the\n"
    "tracks are those of a cue sheet, read as tsplit reads it (IMAGEs in\n"
    "place of its FILEs, -c for a sheet not in UTF-8); audio before track\n"
    "1's INDEX 01 is the disc's pregap, not a track, but it moves every\n"
    "track on the disc.\n"
    "\n"
    "  --data SECTORS  the disc is an Enhanced CD whose data track (its\n"
    "                  second session) has SECTORS sectors\n"
    "  --db FILE       an AccurateRip answer file (dBAR-....bin, from the\n"
    "                  address printed): each track says whether its v1 or\n"
    "                  v2 sum is in it, with what confidence; the exit\n"
    "                  status is 0 when every track is accurate, 1 when\n"
    "                  one is not\n"
    "\n"
    "The output is stable, for scripts: a heading line starting with #,\n"
    "a line per track, then the disc's lines. A * after the peak marks a\n"
    "track that is not a whole number of sectors (2352 bytes). The file -\n"
    "is standard input. Errors end the run with status 255.\n"
    "\n"
    "Examples:\n"
    "  tsum track*.wav\n"
    "  tsum --db dBAR-012-0012a4c7-00b4d5e1-a70a4f0c.bin -s disc.cue\n";

[[noreturn]] void usage() { fatal(usagetext); }

constexpr char heading[] =
    "#  crc32    crc32-nz ar-v1    ar-v2     peak  file\n";

// An answer file is a few kilobytes; anything past this is no answer file.
constexpr std::size_t db_max = 1 << 20;
// Sample bytes read at a time.
constexpr std::uint32_t read_size = 1 << 18;

// One track: its name in the report, its file (nullptr: the sheet's
// stream), its bytes (whole frames) and where it starts on the disc.
struct trackin {
  std::string name;
  std::FILE* fp;
  std::uint32_t bytes;
  std::uint64_t at;  // bytes before it on the disc, the pregap's included
  bool whole;        // a whole number of sectors
};

// A positive whole number of sectors, as written: digits only.
std::uint32_t sectorsarg(const char* arg) {
  std::uint64_t v = 0;
  const char* p = arg;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > 450000) {
      break;
    }
  }
  if (p == arg || *p != '\0' || v == 0 || v > 450000) {
    putmsg("--data \"");
    putmsg(arg);
    fatal(
        "\": the data track's length is a whole number of sectors, 1 to "
        "450000\n");
  }
  return static_cast<std::uint32_t>(v);
}

// The answer file whole, in a sized block; *n its length.
unsigned char* loaddb(const char* path, std::size_t* n) {
  std::FILE* fp = openread(path);
  msgabout(path);
  if (fp == nullptr) {
    fatal("Open error\n");
  }
  unsigned char* buf = mepo_malloc(db_max + 1);
  const std::size_t got = std::fread(buf, 1, db_max + 1, fp);
  if (std::ferror(fp) != 0) {
    fatal("read error\n");
  }
  if (got > db_max) {
    fatal("too large for an AccurateRip answer file\n");
  }
  std::ignore = std::fclose(fp);
  msgabout(nullptr);
  *n = got;
  return buf;
}

// Checks the answer file against the disc, before any sample is read.
void checkdb(const char* path, const unsigned char* db, std::size_t n,
             const arid& id, std::vector<sums::result>* got,
             std::vector<armatch>* match) {
  std::vector<std::uint32_t> none(static_cast<std::size_t>(id.tracks), 0);
  std::vector<std::uint32_t> v1 = none;
  std::vector<std::uint32_t> v2 = none;
  if (got != nullptr) {
    for (std::size_t k = 0; k < got->size(); ++k) {
      v1[k] = (*got)[k].v1;
      v2[k] = (*got)[k].v2;
    }
  }
  match->assign(none.size(), armatch{});
  const arread r = archeck(db, n, id, v1.data(), v2.data(), match->data());
  if (r == arread::ok) {
    return;
  }
  msgabout(path);
  switch (r) {
  case arread::empty:
    fatal("holds no AccurateRip entry\n");
  case arread::truncated:
    fatal("ends inside an entry: not a whole AccurateRip answer file\n");
  default:
    fatal(("is an AccurateRip answer file for another disc, not for " +
           arname(id) + "\n")
              .c_str());
  }
}

std::string hex8(std::uint32_t v) {
  char s[12];
  std::snprintf(s, sizeof s, "%08x", v);
  return s;
}

// A track's line: its number, the four sums, the peak in tenths of a
// percent of full scale (halves going up), its mark, its name.
void putrow(int number, const sums::result& r, bool whole, const char* name) {
  const std::uint32_t tenths = (r.peak * 1000 + 16384) / 32768;
  char s[80];
  std::snprintf(s, sizeof s, "%02d %08x %08x %08x %08x %3u.%u%c ", number,
                r.crc, r.crcnz, r.v1, r.v2, tenths / 10, tenths % 10,
                whole ? ' ' : '*');
  putmsg(s);
  putmsg(name);
  putmsg("\n");
}

// Reads the track's bytes through the sums, from its file or, in a sheet,
// the sheet's stream.
sums::result sumtrack(const trackin& t, cuesheet* sheet, bool first, bool last,
                      unsigned char* buf) {
  sums::track s(t.bytes / 4, first, last);
  for (std::uint32_t left = t.bytes; left > 0;) {
    const std::uint32_t n = left < read_size ? left : read_size;
    if (t.fp == nullptr) {
      cueread(sheet, buf, n);
    } else if (std::fread(buf, 1, n, t.fp) != n) {
      msgabout(t.name.c_str());
      fatal(std::ferror(t.fp) != 0 ? "read error\n"
                                   : "the file ends before its samples do\n");
    }
    s.feed(buf, n);
    left -= n;
  }
  return s.end();
}

// Each file a track, one after the other on the disc.
std::vector<trackin> filetracks(char* const* paths, int count) {
  unsigned char hdr[wav::header_size];
  std::vector<trackin> tracks;
  std::uint64_t at = 0;
  for (int k = 0; k < count; ++k) {
    const char* path = paths[k];
    msgabout(path);
    wavinfo w;
    std::FILE* fp = openwav(path, "rb", hdr, "Not Wav File\n", &w);
    msgabout(path);
    needformat(w, wavneed::cdaudio, "the file", "tsum");
    msgabout(nullptr);
    const std::uint32_t held = sourcesize(w, &fp);
    // A part of a frame at the end is no sample: left out, and marked.
    const std::uint32_t bytes = held - held % 4;
    tracks.push_back(
        trackin{path, fp, bytes, at, held % disc::sector_bytes == 0});
    at += bytes;
  }
  return tracks;
}

// The sheet's tracks in its stream, track 1 at its INDEX 01: what comes
// before it is the pregap, on the disc but in no track.
std::vector<trackin> sheettracks(const cuesheet& s) {
  // The disc IDs and the sums of the disc's ends need the whole disc.
  if (s.tracks[0].number != 1) {
    msgabout(s.path.c_str());
    fatal(
        "the sheet's first track is not track 01: tsum needs a whole "
        "disc\n");
  }
  std::vector<trackin> tracks;
  for (std::size_t k = 0; k < s.tracks.size(); ++k) {
    const cuetrack& t = s.tracks[k];
    const std::uint64_t end =
        k + 1 < s.tracks.size() ? s.tracks[k + 1].start : s.end;
    const std::uint64_t len = end - t.start;
    if (len > UINT32_MAX) {
      char msg[64];
      std::snprintf(msg, sizeof msg,
                    "track %02d holds 4 GiB of samples or more\n", t.number);
      fatal(msg);
    }
    // The file that holds its INDEX 01 names it.
    std::size_t file = 0;
    for (const cueindex& i : t.indexes) {
      file = i.number == 1 ? i.file : file;
    }
    tracks.push_back(trackin{s.files[file].path, nullptr,
                             static_cast<std::uint32_t>(len), t.start,
                             len % disc::sector_bytes == 0});
  }
  return tracks;
}
}  // namespace

int main(int argc, char** argv) {
  helparg(argc, argv, BANNER, helptext);
  std::uint32_t data = 0;
  const char* dbpath = nullptr;
  const char* sheet = nullptr;
  const char* charset = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--data") == 0 && i + 1 < argc) {
      data = sectorsarg(argv[++i]);
    } else if (std::strcmp(a, "--db") == 0 && i + 1 < argc) {
      dbpath = argv[++i];
    } else if (std::strcmp(a, "-c") == 0 && i + 1 < argc) {
      charset = argv[++i];
    } else if (std::strcmp(a, "-s") == 0 && i + 1 < argc) {
      sheet = argv[++i];
      ++i;
      break;
    } else if (a[0] == '-' && a[1] != '\0') {
      putmsg("unknown option \"");
      putmsg(a);
      putmsg("\"\n");
      usage();
    } else {
      break;
    }
  }
  const int count = argc - i;
  if ((sheet == nullptr && count < 1) ||
      (sheet == nullptr && charset != nullptr)) {
    usage();
  }
  if (charset != nullptr && !charsetknown(charset)) {
    putmsg("unknown character set ");
    putmsg(charset);
    fatal("\n");
  }

  // Every file is opened and measured first, so that the disc's layout and
  // the answer file are checked before the long part.
  cuesheet cs;
  std::vector<trackin> tracks;
  std::uint64_t at = 0;  // the disc's audio bytes
  if (sheet != nullptr) {
    if (count > 0) {
      onestdin(argv + i, count);
    }
    cueload(sheet, charset, &cs);
    cueopen(&cs, argv + i, count, "tsum");
    tracks = sheettracks(cs);
    at = cs.end;
  } else {
    if (count > disc::max_tracks) {
      fatal("a CD holds at most 99 tracks\n");
    }
    onestdin(argv + i, count);
    tracks = filetracks(argv + i, count);
    at = tracks.back().at + tracks.back().bytes;
  }
  const auto ntracks = static_cast<int>(tracks.size());

  toc t;
  t.tracks = ntracks;
  t.data = data;
  for (int k = 0; k < ntracks; ++k) {
    t.start[k] = static_cast<std::uint32_t>(
        tracks[static_cast<std::size_t>(k)].at / disc::sector_bytes);
  }
  // A disc's length fits its table of contents in whole seconds, 16 bits.
  if (at / disc::sector_bytes + disc::session_gap + data + disc::lead_in >=
      std::uint64_t{0xFFFF} * 75) {
    fatal("the tracks are too long for one CD\n");
  }
  t.end = static_cast<std::uint32_t>(at / disc::sector_bytes);
  const arid id = accuraterip(t);

  unsigned char* db = nullptr;
  std::size_t dblen = 0;
  std::vector<armatch> match;
  if (dbpath != nullptr) {
    db = loaddb(dbpath, &dblen);
    checkdb(dbpath, db, dblen, id, nullptr, &match);
  }

  putmsg(heading);
  unsigned char* buf = mepo_malloc(read_size);
  if (sheet != nullptr) {
    // The pregap is read past: the stream goes front to back.
    for (std::uint64_t left = tracks[0].at; left > 0;) {
      const auto n = static_cast<std::uint32_t>(
          left < read_size ? left : std::uint64_t{read_size});
      cueread(&cs, buf, n);
      left -= n;
    }
  }
  std::vector<sums::result> got;
  for (int k = 0; k < ntracks; ++k) {
    const trackin& tr = tracks[static_cast<std::size_t>(k)];
    got.push_back(sumtrack(tr, &cs, k == 0, k == ntracks - 1, buf));
    putrow(k + 1, got.back(), tr.whole, tr.name.c_str());
    if (tr.fp != nullptr) {
      std::ignore = std::fclose(tr.fp);
    }
  }
  if (sheet != nullptr) {
    cueclose(&cs);
  }
  mepo_free(buf);

  putmsg(("AccurateRip disc ID  " + arname(id) + "\n").c_str());
  putmsg(("CDDB disc ID         " + hex8(id.cddb) + "\n").c_str());
  putmsg(("MusicBrainz disc ID  " + musicbrainz(t) + "\n").c_str());
  putmsg(("AccurateRip address  " + arurl(id) + "\n").c_str());

  int status = 0;
  if (db != nullptr) {
    checkdb(dbpath, db, dblen, id, &got, &match);
    for (int k = 0; k < ntracks; ++k) {
      const armatch& m = match[static_cast<std::size_t>(k)];
      char s[96];
      if (m.v1 == 0 && m.v2 == 0) {
        std::snprintf(
            s, sizeof s,
            "AccurateRip track %02d  not accurate (neither sum in the "
            "file)\n",
            k + 1);
        status = 1;
      } else if (m.v2 == 0) {
        std::snprintf(s, sizeof s,
                      "AccurateRip track %02d  accurate (v1 confidence %u)\n",
                      k + 1, m.v1);
      } else if (m.v1 == 0) {
        std::snprintf(s, sizeof s,
                      "AccurateRip track %02d  accurate (v2 confidence %u)\n",
                      k + 1, m.v2);
      } else {
        std::snprintf(s, sizeof s,
                      "AccurateRip track %02d  accurate (v1 confidence %u, v2 "
                      "confidence %u)\n",
                      k + 1, m.v1, m.v2);
      }
      putmsg(s);
    }
    mepo_free(db);
  }
  // The report is the whole job: one that could not be written (a full
  // disk, a closed pipe) is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return -1;
  }
  return status;
}
