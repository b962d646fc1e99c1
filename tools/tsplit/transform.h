#pragma once

// tsplit's plan: the stretch of the joined stream that each new file gets,
// and its name. Apart from main so that the tests and the fuzz target can
// hold any sheet to it without writing a file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cue.h"

enum class gapmode {
  append,   // a gap ends the track before it (the hidden track is 00)
  prepend,  // a gap starts its own track (track 1 from the stream's start)
  split,    // as append, and each gap of track 2 on is a file of its own
};

struct piece {
  int track = 0;  // 0: the audio before track 1's INDEX 01
  bool gap = false;
  std::uint64_t from = 0;  // bytes of the joined stream
  std::uint64_t len = 0;
  std::string name;  // under the output folder, "/" between folders
};

// The pieces of a placed sheet in stream order. They tile the stream: each
// starts where the one before ends, the first at 0, the last ends at E,
// and none is empty but a track whose INDEX 01 meets the next one's.
inline std::vector<piece> plan(const cuesheet& s, gapmode m) {
  std::vector<piece> out;
  const std::vector<cuetrack>& t = s.tracks;
  const auto add = [&out](int track, bool gap, std::uint64_t from,
                          std::uint64_t to) {
    piece p;
    p.track = track;
    p.gap = gap;
    p.from = from;
    p.len = to - from;
    out.push_back(p);
  };
  if (m != gapmode::prepend && t[0].start > 0) {
    add(0, false, 0, t[0].start);
  }
  for (std::size_t k = 0; k < t.size(); ++k) {
    const bool last = k + 1 == t.size();
    const std::uint64_t from =
        m == gapmode::prepend ? (k == 0 ? 0 : t[k].gap) : t[k].start;
    const std::uint64_t to = last                   ? s.end
                             : m == gapmode::append ? t[k + 1].start
                                                    : t[k + 1].gap;
    add(t[k].number, false, from, to);
    if (m == gapmode::split && !last && t[k + 1].gap < t[k + 1].start) {
      add(t[k + 1].number, true, t[k + 1].gap, t[k + 1].start);
    }
  }
  return out;
}

namespace tsplit {
#ifdef _WIN32
inline constexpr std::string_view separators = "/\\";
inline constexpr std::string_view unsafe = "/\\:*?\"<>|";
#else
inline constexpr std::string_view separators = "/";
inline constexpr std::string_view unsafe = "/";
#endif
}  // namespace tsplit

// A sheet's text as part of a name: a folder separator (and on Windows
// the other characters no name may hold) and every control character
// become "-", so that a value never reaches into another folder.
inline std::string namesafe(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || tsplit::unsafe.find(c) != std::string::npos) {
      c = '-';
    }
  }
  return out;
}

// Why a template cannot be used ("" when it can): only %n %t %p %a and %%
// are known, and it must name a file inside the output folder.
inline std::string badtemplate(std::string_view tmpl) {
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%') {
      if (i + 1 == tmpl.size() ||
          std::string_view("ntpa%").find(tmpl[i + 1]) == std::string::npos) {
        return "the template knows %n %t %p %a and %% only";
      }
      ++i;
    }
  }
#ifdef _WIN32
  const bool drive = tmpl.size() > 1 && tmpl[1] == ':';
#else
  const bool drive = false;
#endif
  if (tmpl.empty() || tsplit::separators.find(tmpl[0]) != std::string::npos ||
      drive) {
    return "the template must name a file inside the output folder";
  }
  return "";
}

// Whether name, made from a template, stays inside the output folder: no
// part between separators is empty, "." or "..".
inline bool inside(std::string_view name) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = name.find_first_of(tsplit::separators, from);
    const std::string_view part = name.substr(from, cut - from);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    if (cut == std::string_view::npos) {
      return true;
    }
    from = cut + 1;
  }
}

// A track's number as the sheet writes it: "03".
inline std::string twodigits(int n) {
  char t[16];
  std::snprintf(t, sizeof t, "%02d", n);
  return t;
}

// "track 03", or "the gap of track 03", for messages.
inline std::string pieceword(const piece& p) {
  return (p.gap ? "the gap of track " : "track ") + twodigits(p.track);
}

// Whether two names differ only in the case of ASCII letters. Windows and
// macOS keep such names apart in their spelling but not as files, and so
// do the FAT sticks that music is carried on: the second piece would
// replace the first. A sheet gives the same names everywhere, so such
// names are refused everywhere.
inline bool samebutcase(std::string_view a, std::string_view b) {
  return cueupper(a) == cueupper(b);
}

// Names the pieces from tmpl (which badtemplate accepts): %n the two-digit
// track number, %t its TITLE, %p its PERFORMER (else the disc's), %a the
// disc's TITLE, %% a percent sign. A gap's
// name has ".gap" before the extension of its track's ("03.gap.wav").
// False, with *why, for a name that would not be a file inside the folder
// ("%t" of a track titled "..") or that two pieces would share. Track 00
// has no title and the disc's performer.
inline bool namepieces(const cuesheet& s, std::string_view tmpl,
                       std::vector<piece>* pieces, std::string* why) {
  for (piece& p : *pieces) {
    const cuetrack* t = nullptr;
    for (const cuetrack& k : s.tracks) {
      t = k.number == p.track ? &k : t;
    }
    std::string name;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
      if (tmpl[i] != '%' || i + 1 == tmpl.size()) {
        name += tmpl[i];
        continue;
      }
      switch (tmpl[++i]) {
      case 'n':
        name += twodigits(p.track);
        break;
      case 't':
        name += namesafe(t != nullptr ? t->title : "");
        break;
      case 'p':
        name += namesafe(t != nullptr ? t->performer : s.performer);
        break;
      case 'a':
        name += namesafe(s.title);
        break;
      default:
        name += tmpl[i];
      }
    }
    if (p.gap) {
      const std::size_t base = name.find_last_of(tsplit::separators);
      const std::size_t start = base == std::string::npos ? 0 : base + 1;
      const std::size_t dot = name.rfind('.');
      const bool ext = dot != std::string::npos && dot > start;
      name.insert(ext ? dot : name.size(), ".gap");
    }
    if (!inside(name)) {
      *why = "the name \"" + name + "\" of " + pieceword(p) +
             " is not a file inside the output folder";
      return false;
    }
    p.name = name;
  }
  for (std::size_t i = 0; i < pieces->size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const std::string& a = (*pieces)[j].name;
      const std::string& b = (*pieces)[i].name;
      if (a == b) {
        *why = pieceword((*pieces)[j]) + " and " + pieceword((*pieces)[i]) +
               " would both be written to " + b;
        return false;
      }
      if (samebutcase(a, b)) {
        *why = pieceword((*pieces)[j]) + " and " + pieceword((*pieces)[i]) +
               " would be written to " + a + " and " + b +
               ", one name where case is not told apart";
        return false;
      }
    }
  }
  return true;
}
