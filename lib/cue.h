#pragma once

// Cue sheets: the tracks of a CD image and where each one lies in it.
//
// A sheet's FILE lines name the files (or the images that replace them)
// that, in order, make one stream of CD audio; every position here is a
// byte offset in that joined stream. Reading a sheet has three steps:
//
//   cueparse   the text alone: the tracks, their indexes and texts, each
//              index as a file and an offset in it; refuses a fault in
//              the sheet as "SHEET:LINE: what is wrong"
//   cueopen    opens the files (or images) in order, learns each one's
//              length, and places the tracks in the joined stream; or
//   cueplace   does the placing alone, from lengths the caller knows
//   cueread    then hands out the stream's sample bytes, front to back
//
// The sheet's rules: a position INDEX nn mm:ss:ff counts 75 sectors a
// second (one sector is 588 sample frames, 2352 bytes) from the start of
// its FILE's samples; mm may pass 99, ss is 0-59, ff 0-74. TRACK nn AUDIO
// with nn 1-99, each one more than the one before; a data track (MODE1/2352
// and the like) is refused. A track's indexes start at 00 or 01 and go up
// by one, and it needs an INDEX 01; positions never go back through the
// sheet, and none lies past the end of its file. REM, CATALOG, ISRC, FLAGS,
// SONGWRITER, CDTEXTFILE, PREGAP and POSTGAP are read and ignored (the
// silence PREGAP and POSTGAP stand for is not in any file); any other
// command is refused. Keywords are read in any case.
//
// Character sets: a sheet that starts with a UTF-8 byte-order mark is
// UTF-8, and so is one that is valid UTF-8; any other is read in the
// character set the caller names, or refused naming its first line that
// is not UTF-8. Nothing is ever guessed. All texts come out in UTF-8.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cue {
inline constexpr std::uint32_t sectors_per_second = 75;
inline constexpr std::uint32_t sector_bytes = 2352;
inline constexpr std::uint32_t sector_frames = 588;  // sample frames
static_assert(sector_frames * sectors_per_second == 44100, "CD audio");
static_assert(sector_frames * 4 == sector_bytes, "16-bit stereo frames");
}  // namespace cue

// How a FILE's bytes hold its samples.
enum class cuetype {
  wave,      // a WAVE file, read as the suite reads any (WAVE)
  binary,    // raw 16-bit stereo samples, little-endian (BINARY)
  motorola,  // raw samples, big-endian: each 16-bit sample is swapped
  other,     // AIFF, MP3 and the like: read only when an image replaces it
};

struct cuefile {
  std::string name;  // as the sheet spells it, in UTF-8
  cuetype type = cuetype::wave;
  std::string typeword;  // the type as written, for messages
  int line = 0;          // its FILE line
  // Set by cueopen or cueplace: its sample bytes and where they start in
  // the joined stream.
  std::uint64_t len = 0;
  std::uint64_t start = 0;
  // Set by cueopen: the file opened (the image, or the FILE found beside
  // the sheet), and the open file, standing at its first sample.
  std::string path;
  std::FILE* fp = nullptr;
};

struct cueindex {
  int number = 0;
  std::size_t file = 0;      // which FILE it counts in
  std::uint64_t offset = 0;  // bytes from that file's first sample
  int line = 0;
  std::uint64_t at = 0;  // set by cueplace: the byte in the joined stream
};

struct cuetrack {
  int number = 0;                 // 1-99
  int line = 0;                   // its TRACK line
  std::string title;              // its TITLE, "" if none
  std::string performer;          // its PERFORMER, else the disc's, else ""
  std::vector<cueindex> indexes;  // in the order of the sheet, from 00 or 01
  // Set by cueplace: s_k, its INDEX 01, and g_k, its INDEX 00 where it has
  // one, else s_k; both bytes of the joined stream, so g_k <= s_k.
  std::uint64_t start = 0;
  std::uint64_t gap = 0;
};

struct cuesheet {
  std::string path;              // the sheet as named on the command line
  std::string title;             // the disc's TITLE, "" if none
  std::string performer;         // the disc's PERFORMER, "" if none
  int lines = 0;                 // lines in the sheet
  std::vector<cuefile> files;    // at least one
  std::vector<cuetrack> tracks;  // at least one, numbered one by one
  std::uint64_t end = 0;         // set by cueplace: E, the stream's length
  // Where cueread stands: the file and the bytes left of it.
  std::size_t reading = 0;
  std::uint64_t left = 0;
};

// Reads the bytes of a sheet named path (for messages) into *s. charset
// names the character set of a sheet that is not UTF-8 (nullptr: none).
// False, with the refusal "path:LINE: what is wrong" in *why, for a sheet
// that breaks a rule above that the text alone can show.
bool cueparse(std::string_view text, const char* path, const char* charset,
              cuesheet* s, std::string* why);

// Places the tracks of a parsed sheet in the joined stream, whose files
// hold lens[i] sample bytes each (as many as s->files), in order: sets each
// file's start and len, each index's and track's position and the end.
// False, with the refusal in *why, when an index lies past the end of its
// file.
bool cueplace(cuesheet* s, const std::uint64_t* lens, std::string* why);

// The sheet at path ("-": standard input), parsed and refused as cueparse
// does, through fatal(). The whole text is held: a sheet is small, and one
// of more than 1 MiB is refused.
void cueload(const char* path, const char* charset, cuesheet* s);

// Opens the files of a loaded sheet, or, when count > 0, the count images
// that replace them (as many as the sheet has FILE lines), read as WAVE
// files; either may be "-" (standard input) once. A FILE's name counts
// from the sheet's folder (the current one for a sheet "-"). Each file
// must hold CD audio in whole frames; its length is known before this
// returns (a pipe is copied ahead to a temporary file), and the tracks are
// placed (cueplace). Every failure is fatal; a file that is missing or
// not CD audio is named: "NAME: Open error", "NAME: the file holds ...;
// prog needs ...".
void cueopen(cuesheet* s, char* const* images, int count, const char* prog);

// The next n bytes of the joined stream, which must hold them, into buf;
// n is whole frames (a multiple of 4). They come
// as 16-bit little-endian stereo samples whatever the file's type. The
// stream is read once, front to back: a read error or a file that has
// shrunk is fatal.
void cueread(cuesheet* s, unsigned char* buf, std::uint32_t n);

// Closes the files cueopen opened.
void cueclose(cuesheet* s);

// p bytes of the stream as "m:ss:ff", sectors counted down; p % 2352 !=
// 0 adds "+N", the sample frames past the last whole sector.
std::string cuetime(std::uint64_t p);

// v with its ASCII letters in upper case, and nothing else changed: how
// keywords are read in any case, and names told apart where case is not.
std::string cueupper(std::string_view v);
