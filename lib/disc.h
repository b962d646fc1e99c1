#pragma once

// A CD's identities in the three databases that rippers look up, worked
// out from where its tracks lie, and the AccurateRip database's answer
// file. Positions are in sectors of 588 frames (2352 bytes, 1/75 s),
// counted from the first sector of the program area: the 150 sectors of
// the lead-in before it are added where a database counts them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace disc {
inline constexpr int max_tracks = 99;
inline constexpr std::uint32_t sector_frames = 588;
inline constexpr std::uint32_t sector_bytes = 2352;
inline constexpr std::uint32_t lead_in = 150;
// An Enhanced CD's second session begins this many sectors after the
// first one's lead-out: its lead-out, lead-in and pregap.
inline constexpr std::uint32_t session_gap = 11400;
}  // namespace disc

// The table of contents of an audio CD, optionally followed by one data
// track in a second session (an Enhanced CD).
struct toc {
  int tracks = 0;                           // audio tracks, 1..99
  std::uint32_t start[disc::max_tracks]{};  // each audio track's first sector
  std::uint32_t end = 0;   // the sector after the last audio track
  std::uint32_t data = 0;  // the data track's sectors; 0 for none
};

// The AccurateRip identity: the audio tracks' count, two sums over their
// starts and the disc's lead-out (past the data track, if any), and the
// CDDB identity.
struct arid {
  int tracks;
  std::uint32_t id1;
  std::uint32_t id2;
  std::uint32_t cddb;
};

// The CDDB (freedb) identity: a checksum of the tracks' starts in whole
// seconds, the disc's length in seconds and the count of its tracks, the
// data track's included.
std::uint32_t cddbid(const toc& t);

arid accuraterip(const toc& t);

// "NNN-xxxxxxxx-xxxxxxxx-xxxxxxxx": the count in three decimal digits,
// the three identities in lower-case hexadecimal.
std::string arname(const arid& id);

// Where the AccurateRip database keeps the disc's answer file: three
// folders named after the last three hexadecimal digits of id1, last
// first, then "dBAR-" arname ".bin".
std::string arurl(const arid& id);

// The MusicBrainz disc ID: SHA-1 over the first session's table of
// contents written as hexadecimal text, in Base64 with "._-" for "+/=".
// The data track of a second session is not part of it.
std::string musicbrainz(const toc& t);

// What an AccurateRip answer file says of one track: the confidence with
// which its v1 and its v2 checksum appear, summed over the file's entries
// (0 where it does not appear).
struct armatch {
  std::uint32_t v1 = 0;
  std::uint32_t v2 = 0;
};

enum class arread {
  ok,
  empty,      // no entry at all
  truncated,  // the bytes end inside an entry
  otherdisc,  // an entry names another disc or another track count
};

// Reads the n bytes of an answer file: entries one after the other, each
// a 13-byte head (the track count, id1, id2 and the CDDB identity, the
// last three little-endian) and for each track 9 bytes (the confidence,
// the checksum and a checksum of one frame's worth, little-endian).
// Every entry must be for id. When ok, match[k] gets what the file says
// of track k + 1, whose checksums are v1[k] and v2[k]; a checksum with
// confidence 0 counts as absent. Never reads past n.
arread archeck(const unsigned char* p, std::size_t n, const arid& id,
               const std::uint32_t* v1, const std::uint32_t* v2,
               armatch* match);
