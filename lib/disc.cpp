/*
 * Works out a CD's CDDB, AccurateRip and MusicBrainz identities from its table of contents, and
 * reads an AccurateRip answer file. cddbid and accuraterip share leadout, so a data track moves
 * the lead-out past the second session for both. accuraterip embeds cddbid's result, and arname
 * and arurl format that arid. archeck walks the answer file entry by entry, adding each entry's
 * confidences into match.
 */
#include "disc.h"

#include <cstdio>

#include "core.h"
#include "sha1.h"

namespace {
// Sums the decimal digits: 234 gives 9, and 0 gives 0.
std::uint32_t digitsum(std::uint32_t v) {
  std::uint32_t s = 0;
  for (; v > 0; v /= 10) {
    s += v % 10;
  }
  return s;
}

// The disc's lead-out, past the data track when there is one.
std::uint32_t leadout(const toc& t) {
  // With a data track the lead-out lies past it: end 200000 and data 5000 give 216400.
  return t.data == 0 ? t.end : t.end + disc::session_gap + t.data;
}

std::uint32_t le32(const unsigned char* p) { return le2int(p, 0, 4); }

constexpr std::size_t head_bytes = 13;
constexpr std::size_t track_bytes = 9;
}  // namespace

std::uint32_t cddbid(const toc& t) {
  constexpr std::uint32_t fps = 75;  // sectors a second
  std::uint32_t sum = 0;
  for (int k = 0; k < t.tracks; ++k) {
    // Each start, counted from the lead-in, in whole seconds: a track at sector 0 gives 150 / 75 =
    // 2.
    sum += digitsum((t.start[k] + disc::lead_in) / fps);
  }
  int count = t.tracks;
  // The data track counts as one more track, starting a session gap after the audio's end.
  if (t.data != 0) {
    sum += digitsum((t.end + disc::session_gap + disc::lead_in) / fps);
    ++count;
  }
  // Each end is floored to seconds separately before subtracting.
  const std::uint32_t secs =
      (leadout(t) + disc::lead_in) / fps - (t.start[0] + disc::lead_in) / fps;
  // The checksum modulo 255 goes in the top byte, the seconds above the low byte, and the count in
  // the low byte.
  return (sum % 255) << 24 | secs << 8 | static_cast<std::uint32_t>(count);
}

arid accuraterip(const toc& t) {
  arid id{t.tracks, 0, 0, cddbid(t)};
  for (int k = 0; k < t.tracks; ++k) {
    id.id1 += t.start[k];
    // A first track at sector 0 still weighs in.
    id.id2 +=
        (t.start[k] > 0 ? t.start[k] : 1) * static_cast<std::uint32_t>(k + 1);
  }
  const std::uint32_t out = leadout(t);
  id.id1 += out;
  // The lead-out weighs in as track tracks + 1.
  id.id2 += out * static_cast<std::uint32_t>(t.tracks + 1);
  return id;
}

std::string arname(const arid& id) {
  char s[40];
  std::snprintf(s, sizeof s, "%03d-%08x-%08x-%08x", id.tracks, id.id1, id.id2,
                id.cddb);
  return s;
}

std::string arurl(const arid& id) {
  char s[64];
  // The folders take id1's lowest hexadecimal digit first.
  std::snprintf(s, sizeof s, "http://www.accuraterip.com/accuraterip/%x/%x/%x/",
                id.id1 & 0xF, id.id1 >> 4 & 0xF, id.id1 >> 8 & 0xF);
  return s + ("dBAR-" + arname(id) + ".bin");
}

std::string musicbrainz(const toc& t) {
  // The first and the last track's numbers, the first session's lead-out,
  // then 99 track starts, absent tracks as 0; upper-case hexadecimal.
  char text[2 + 2 + 8 + 8 * disc::max_tracks + 1];
  // The first track's number is fixed at 1, and the lead-out is the audio's end, without the data
  // track.
  int at = std::snprintf(text, sizeof text, "%02X%02X%08X", 1, t.tracks,
                         t.end + disc::lead_in);
  for (int k = 0; k < disc::max_tracks; ++k) {
    const std::uint32_t v = k < t.tracks ? t.start[k] + disc::lead_in : 0;
    at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at),
                        "%08X", v);
  }
  const auto d = sha1(reinterpret_cast<const unsigned char*>(text),
                      static_cast<std::size_t>(at));
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  // 20 bytes: six groups of three and two left over, which make three
  // digits and one pad.
  std::string id;
  // The 20 bytes give seven groups: the last, at 18, has two bytes, so three digits and one '-',
  // 28 characters in all.
  for (std::size_t i = 0; i < d.size(); i += 3) {
    const std::uint32_t b0 = d[i];
    const std::uint32_t b1 = i + 1 < d.size() ? d[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < d.size() ? d[i + 2] : 0;
    const std::uint32_t v = b0 << 16 | b1 << 8 | b2;
    id += digits[v >> 18];
    id += digits[v >> 12 & 63];
    id += i + 1 < d.size() ? digits[v >> 6 & 63] : '-';
    id += i + 2 < d.size() ? digits[v & 63] : '-';
  }
  return id;
}

arread archeck(const unsigned char* p, std::size_t n, const arid& id,
               const std::uint32_t* v1, const std::uint32_t* v2,
               armatch* match) {
  // An empty file returns before match is cleared, so match keeps what it held.
  if (n == 0) {
    return arread::empty;
  }
  const auto tracks = static_cast<std::size_t>(id.tracks);
  for (int k = 0; k < id.tracks; ++k) {
    match[k] = armatch{};
  }
  std::size_t at = 0;
  while (at < n) {
    if (n - at < head_bytes) {
      return arread::truncated;
    }
    const unsigned char* h = p + at;
    if (h[0] != tracks || le32(h + 1) != id.id1 || le32(h + 5) != id.id2 ||
        le32(h + 9) != id.cddb) {
      return arread::otherdisc;
    }
    // Cannot wrap: the check before ensured at least head_bytes remain.
    if (n - at - head_bytes < tracks * track_bytes) {
      return arread::truncated;
    }
    for (std::size_t k = 0; k < tracks; ++k) {
      const unsigned char* e = h + head_bytes + k * track_bytes;
      const std::uint32_t conf = e[0];
      const std::uint32_t sum = le32(e + 1);
      if (conf == 0) {
        continue;
      }
      if (sum == v1[k]) {
        match[k].v1 += conf;
      }
      if (sum == v2[k]) {
        match[k].v2 += conf;
      }
    }
    at += head_bytes + tracks * track_bytes;
  }
  return arread::ok;
}
