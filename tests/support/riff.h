#pragma once

// The tests' own reading of a WAVE file's header: where the samples are and
// what format the file announces, by the rules the programs promise, spelt
// out here rather than taken from the library under test. Header-only and
// standard C++ only, so that the fuzz target can share it.
//   - A file of at least 44 bytes with "RIFF" at 0, "WAVE" at 8, "fmt" at
//     12 and "data" at 36 is canonical: format at 20, data size at 40,
//     samples from 44 (byte 15 and the RIFF size are not looked at).
//   - Any other "RIFF"/"WAVE" file is a chunk list from byte 12: a 4-byte
//     id, a 32-bit size, the body, a pad byte after an odd size. The first
//     "fmt " chunk (16 bytes or more) gives the format, the first "data"
//     chunk the samples; the data chunk must come after the format chunk and
//     be one of the first 1024 chunks, and every chunk before it must lie
//     within the file, its pad byte included.

#include <cstddef>
#include <cstdint>
#include <string>

namespace riff {

// The n-byte little-endian number at at; bytes past the end read as 0.
inline std::uint32_t le(const std::string& b, std::size_t at, int n = 4) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) {
    const std::size_t k = at + static_cast<std::size_t>(i);
    v = v << 8 | (k < b.size() ? static_cast<unsigned char>(b[k]) : 0u);
  }
  return v;
}

// The chunk headers a reader looks at before it gives up.
inline constexpr int max_chunks = 1024;

struct Scan {
  bool ok = false;  // a file the programs can read
  std::uint16_t tag = 0;
  std::uint16_t encoding = 0;  // the tag, or an extensible sub-format's code
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t byterate = 0;
  std::uint16_t align = 0;
  std::uint16_t bits = 0;
  std::uint64_t datastart = 0;  // the first sample byte
  std::uint32_t datasize = 0;   // the data chunk's size field
  std::uint64_t sizeat = 0;     // where that field stands

  // Where the data chunk ends by its size, which may lie past the file.
  std::uint64_t dataend() const { return datastart + datasize; }
  bool pcm() const { return encoding == 1; }
  // What the in-place editors and the CD-audio programs take.
  bool stereo16() const {
    return pcm() && channels == 2 && bits == 16 && align == 4;
  }
  bool cdaudio() const {
    return stereo16() && rate == 44100 && byterate == 176400;
  }
  // The sample bytes a source of filesize bytes gives: its data size, or
  // the whole frames after its data start when the file ends first.
  std::uint32_t held(std::uint64_t filesize) const {
    const std::uint64_t there = filesize > datastart ? filesize - datastart : 0;
    if (there >= datasize) {
      return datasize;
    }
    return static_cast<std::uint32_t>(align == 0 ? there
                                                 : there / align * align);
  }
};

inline void format(const std::string& f, std::size_t at, std::uint32_t size,
                   Scan* s) {
  s->tag = static_cast<std::uint16_t>(le(f, at, 2));
  s->channels = static_cast<std::uint16_t>(le(f, at + 2, 2));
  s->rate = le(f, at + 4);
  s->byterate = le(f, at + 8);
  s->align = static_cast<std::uint16_t>(le(f, at + 12, 2));
  s->bits = static_cast<std::uint16_t>(le(f, at + 14, 2));
  s->encoding = s->tag;
  // The sub-format GUID of an extensible format: its code, then the tail
  // that every standard one shares.
  static const std::string tail(
      "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  if (s->tag == 0xFFFE && size >= 40 && f.compare(at + 26, 14, tail) == 0) {
    s->encoding = static_cast<std::uint16_t>(le(f, at + 24, 2));
  }
}

inline Scan scan(const std::string& f) {
  Scan s;
  if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 ||
      f.compare(8, 4, "WAVE") != 0) {
    return s;
  }
  if (f.size() >= 44 && f.compare(12, 3, "fmt") == 0 &&
      f.compare(36, 4, "data") == 0) {
    format(f, 20, 16, &s);
    s.ok = true;
    s.datastart = 44;
    s.datasize = le(f, 40);
    s.sizeat = 40;
    return s;
  }
  bool fmt = false;
  std::uint64_t at = 12;
  for (int i = 0; i < max_chunks && at + 8 <= f.size(); ++i) {
    const auto p = static_cast<std::size_t>(at);
    const std::uint32_t size = le(f, p + 4);
    if (f.compare(p, 4, "data") == 0) {
      s.ok = fmt;
      s.datastart = at + 8;
      s.datasize = size;
      s.sizeat = at + 4;
      return s;
    }
    const std::uint64_t next = at + 8 + size + (size & 1);
    if (next > f.size()) {
      return s;
    }
    if (!fmt && f.compare(p, 4, "fmt ") == 0) {
      if (size < 16) {
        return s;
      }
      format(f, p + 8, size, &s);
      fmt = true;
    }
    at = next;
  }
  return s;
}

}  // namespace riff
