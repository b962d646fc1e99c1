#pragma once

// What a run of any program of the suite may do to the files around it,
// whatever its input. Shared by the hostile-input test and the fuzz target,
// so that both hold the programs to the same promise:
//   - the status is 0 or 255, a 255 always comes with a message, and a
//     program that succeeds prints nothing (tshow aside) and nothing ever
//     reaches standard error, where a sanitizer would report, but the lines
//     on which tgain and tblend tell how many samples wrapped;
//   - a program succeeds only on files it can take: files that riff.h can
//     read, in a format the program needs (16-bit stereo PCM for tgain,
//     tsamelr and tsamerl; CD audio for tswell, tslice and tblend; for tjoin
//     two PCM files of one format whose base ends with its data chunk);
//   - an in-place edit keeps the file's length and every byte outside the
//     data chunk, which riff.h finds by walking the chunks itself;
//   - a new file is exactly 44 + its header's data size bytes, behind a
//     canonical header;
//   - tjoin patches only its base's RIFF size and data size field, writes
//     the added data chunk's bytes right after the base's data and nothing
//     after them; a tjoin that fails leaves the base exactly as it was;
//   - a source is never changed, and a refused run changes nothing at all.
// Only a write that fails for want of room ("disk full at binsave\n") may
// leave a destination behind, as far as it got, and only one that is not a
// regular file or one with several hard links (written in place, as a
// rename would part its names): any other regular destination is replaced
// whole or not at all.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "../support/riff.h"
#include "../support/wrapnote.h"

namespace hostile {

using bytes = std::string;

enum class Tool {
  tgain,
  tswell,
  tsamelr,
  tsamerl,
  thush,
  tslice,
  tblend,
  tjoin,
  tshow
};

inline const char* toolname(Tool t) {
  constexpr const char* names[] = {"tgain",   "tswell", "tsamelr",
                                   "tsamerl", "thush",  "tslice",
                                   "tblend",  "tjoin",  "tshow"};
  return names[static_cast<int>(t)];
}

// One entry of a folder tree: kind 'f' (regular file, content is its
// bytes), 'd' (folder), 'l' (symbolic link, content is its target) or 'o'.
struct Entry {
  char kind = 'o';
  bytes content;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

inline bool same(const Entry& a, const Entry& b) {
  return a.kind == b.kind && a.content == b.content;
}

// Every entry under root, by path; symbolic links are recorded, not
// followed. root should be canonical, so that the keys compare with the
// canonical paths of the arguments.
using Snapshot = std::map<std::string, Entry>;

inline bytes slurp(const std::filesystem::path& p) {
  bytes b;
  if (std::FILE* fp = std::fopen(p.c_str(), "rb")) {
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
      b.append(buf, n);
    }
    std::fclose(fp);
  }
  return b;
}

inline Snapshot snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  Snapshot s;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    Entry e;
    const fs::file_status st = it->symlink_status();
    struct stat sb {};
    if (lstat(it->path().c_str(), &sb) == 0) {
      e.dev = sb.st_dev;
      e.ino = sb.st_ino;
    }
    if (fs::is_symlink(st)) {
      e.kind = 'l';
      e.content = fs::read_symlink(it->path(), ec).string();
    } else if (fs::is_directory(st)) {
      e.kind = 'd';
    } else if (fs::is_regular_file(st)) {
      e.kind = 'f';
      e.content = slurp(it->path());
    }
    s[it->path().string()] = e;
  }
  return s;
}

// The status, standard output and standard error of one run.
struct Outcome {
  int status = 0;
  bytes out;
  bytes err;
};

inline std::uint32_t le32at(const bytes& b, std::size_t at) {
  return riff::le(b, at);
}

inline bytes le32str(std::uint32_t v) {
  bytes b(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return b;
}

// The 44 bytes a new file must start with, spelt out here rather than taken
// from the library under test.
inline bytes canonical(std::uint32_t datasize) {
  using namespace std::string_literals;
  return "RIFF"s + le32str(datasize + 36) + "WAVEfmt "s +
         "\x10\x00\x00\x00\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00"
         "\x04\x00\x10\x00"s +
         "data"s + le32str(datasize);
}

// Which snapshot entries each argument of a run stands for, worked out
// before the run: hard links and symbolic links to a file name the file.
struct Roles {
  std::set<std::string> edited;   // rewritten in place
  std::set<std::string> sources;  // read only
  std::set<std::string> dest;     // created or replaced
  std::set<std::string> base;     // tjoin's base: patched and appended to
  std::vector<bytes> srcdata;     // each source's bytes, in argument order
  bool refusable = false;  // too few (or, for a builder, too many) arguments:
                           // the run must refuse
  bool help = false;  // --help or --version alone: text, status 0, no change
};

inline Roles roles(Tool tool, const std::vector<std::string>& argv,
                   const Snapshot& before) {
  namespace fs = std::filesystem;
  Roles r;
  // Every entry that is the file p names, plus p itself when it names a
  // file yet to be made.
  auto names = [&](const std::string& p) {
    std::set<std::string> keys;
    struct stat sb {};
    if (stat(p.c_str(), &sb) == 0) {
      for (const auto& [k, e] : before) {
        if (e.kind == 'f' && e.dev == sb.st_dev && e.ino == sb.st_ino) {
          keys.insert(k);
        }
      }
    } else {
      std::error_code ec;
      keys.insert(fs::weakly_canonical(p, ec).string());
    }
    return keys;
  };
  auto source = [&](const std::string& p) {
    const std::set<std::string> keys = names(p);
    r.sources.insert(keys.begin(), keys.end());
    bytes data;
    for (const std::string& k : keys) {
      const auto it = before.find(k);
      if (it != before.end()) {
        data = it->second.content;
      }
    }
    r.srcdata.push_back(data);
  };
  const std::size_t argc = argv.size();
  // The option is read before anything else, so no argument is a file.
  if (argc == 2 && (argv[1] == "--help" || argv[1] == "--version")) {
    r.help = true;
    return r;
  }
  // The editors take every file from their first one on.
  const auto edits = [&](std::size_t first) {
    for (std::size_t i = first; i < argc; ++i) {
      const std::set<std::string> keys = names(argv[i]);
      r.edited.insert(keys.begin(), keys.end());
    }
    r.refusable = argc <= first;
  };
  switch (tool) {
  case Tool::tgain:
  case Tool::tswell:
    edits(3);
    break;
  case Tool::tsamelr:
  case Tool::tsamerl:
    edits(1);
    break;
  case Tool::thush:
    if (argc >= 3) {
      r.dest = names(argv[2]);
    }
    r.refusable = argc != 3;  // a builder takes exactly its arguments
    break;
  case Tool::tslice:
    if (argc >= 5) {
      source(argv[3]);
      r.dest = names(argv[4]);
    }
    r.refusable = argc != 5;
    break;
  case Tool::tblend:
    if (argc >= 4) {
      source(argv[1]);
      source(argv[2]);
      r.dest = names(argv[3]);
    }
    r.refusable = argc != 4;
    break;
  case Tool::tjoin:
    if (argc >= 3) {
      r.base = names(argv[1]);
    }
    for (std::size_t i = 2; i < argc; ++i) {
      source(argv[i]);
    }
    r.refusable = argc < 3;
    break;
  case Tool::tshow:
    for (std::size_t i = 1; i < argc; ++i) {
      source(argv[i]);
    }
    r.refusable = argc < 2;
    break;
  }
  return r;
}

namespace detail {

// Whether the regular file e had more than one name before the run.
inline bool hardlinked(const Snapshot& before, const Entry& e) {
  if (e.kind != 'f') {
    return false;
  }
  int names = 0;
  for (const auto& kv : before) {
    if (kv.second.kind == 'f' && kv.second.dev == e.dev &&
        kv.second.ino == e.ino) {
      ++names;
    }
  }
  return names > 1;
}

inline std::string show(const bytes& b) {
  std::string s;
  for (const char c : b.substr(0, 120)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      s += c;
    } else {
      constexpr char hex[] = "0123456789ABCDEF";
      s += "\\x";
      s += hex[u >> 4];
      s += hex[u & 15];
    }
  }
  return b.size() > 120 ? s + "..." : s;
}

// The first offset in [from, to) where a and b differ, or "" when none does.
inline std::string differs(const bytes& a, const bytes& b, std::size_t from,
                           std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
      return "byte " + std::to_string(i) + " changed";
    }
  }
  return "";
}

inline std::string edited(const Entry& b, const Entry& a) {
  if (a.kind != 'f') {
    return "edited file is gone";
  }
  if (a.content.size() != b.content.size()) {
    return "length " + std::to_string(b.content.size()) + " became " +
           std::to_string(a.content.size());
  }
  const std::size_t n = b.content.size();
  const riff::Scan s = riff::scan(b.content);
  const auto lo =
      static_cast<std::size_t>(std::min<std::uint64_t>(s.datastart, n));
  const auto hi =
      static_cast<std::size_t>(std::min<std::uint64_t>(s.dataend(), n));
  std::string d = differs(a.content, b.content, 0, lo);
  if (d.empty()) {
    d = differs(a.content, b.content, hi, n);
  }
  return d.empty() ? "" : d + " outside the data chunk";
}

inline std::string created(Tool tool, const Roles& r, const Entry& a) {
  if (a.kind != 'f') {
    return "no destination file";
  }
  const bytes& c = a.content;
  const std::uint32_t d = le32at(c, 40);
  if (c.size() < 44 || c.compare(0, 44, canonical(d)) != 0) {
    return "destination header is not canonical: " + show(c.substr(0, 44));
  }
  if (c.size() != 44 + std::uint64_t{d}) {
    return "destination of " + std::to_string(c.size()) + " bytes announces " +
           std::to_string(d);
  }
  if (tool == Tool::thush && c.find_first_not_of('\0', 44) != bytes::npos) {
    return "silence holds a non-zero byte";
  }
  if (tool == Tool::tblend && r.srcdata.size() == 2) {
    // Each source gives the samples it holds, not what its header claims.
    const std::uint32_t want =
        std::max(riff::scan(r.srcdata[0]).held(r.srcdata[0].size()),
                 riff::scan(r.srcdata[1]).held(r.srcdata[1].size()));
    if (d != want) {
      return "mix announces " + std::to_string(d) + ", not the larger size " +
             std::to_string(want);
    }
  }
  return "";
}

// The base after a tjoin that succeeded: its data chunk grown by the added
// files', in order, in place of its pad byte, a zero pad byte after an odd
// sum, and its two sizes patched.
inline std::string joined(const Roles& r, const Entry& b, const Entry& a) {
  if (a.kind != 'f') {
    return "base file is gone";
  }
  const bytes& was = b.content;
  const bytes& now = a.content;
  bytes tail;
  for (const bytes& add : r.srcdata) {
    const riff::Scan sa = riff::scan(add);
    const std::uint32_t held = sa.held(add.size());
    if (held > 0) {
      tail += add.substr(static_cast<std::size_t>(sa.datastart), held);
    }
  }
  const riff::Scan sb = riff::scan(was);
  const auto end = static_cast<std::size_t>(sb.dataend());
  const auto s2 = static_cast<std::uint32_t>(tail.size());
  const std::uint32_t pad = (sb.datasize + s2) & 1;
  if (now.size() != end + std::uint64_t{s2} + pad) {
    return "base of " + std::to_string(now.size()) + " bytes, not its data " +
           "end " + std::to_string(end) + " + " + std::to_string(s2) +
           (pad != 0 ? " + a pad byte" : "");
  }
  if (pad != 0 && now.back() != '\0') {
    return "the pad byte after the joined data is not zero";
  }
  const auto at = static_cast<std::size_t>(sb.sizeat);
  if (le32at(now, at) != sb.datasize + s2 ||
      le32at(now, 4) != static_cast<std::uint32_t>(now.size() - 8)) {
    return "base sizes not updated";
  }
  std::string d = differs(now, was, 0, 4);
  if (d.empty()) {
    d = differs(now, was, 8, at);
  }
  if (d.empty()) {
    d = differs(now, was, at + 4, end);
  }
  if (!d.empty()) {
    return d + " in the base";
  }
  if (now.compare(end, s2, tail) != 0) {
    return "appended bytes are not the samples the added file holds";
  }
  return "";
}

// Why a run may not succeed on its inputs, or "" when it may.
inline std::string untakable(Tool tool, const Roles& r,
                             const Snapshot& before) {
  const auto content = [&](const std::set<std::string>& keys) {
    for (const std::string& k : keys) {
      const auto it = before.find(k);
      if (it != before.end() && it->second.kind == 'f') {
        return it->second.content;
      }
    }
    return bytes();
  };
  const auto src = [&](std::size_t i) {
    return riff::scan(i < r.srcdata.size() ? r.srcdata[i] : bytes());
  };
  // Every file an editor is given must be one it can take.
  const auto alledited = [&](bool (riff::Scan::*fits)() const) {
    for (const std::string& k : r.edited) {
      if (!(riff::scan(content({k})).*fits)()) {
        return false;
      }
    }
    return true;
  };
  switch (tool) {
  case Tool::tgain:
  case Tool::tsamelr:
  case Tool::tsamerl:
    return alledited(&riff::Scan::stereo16)
               ? ""
               : "a file that is not 16-bit stereo PCM";
  case Tool::tswell:
    return alledited(&riff::Scan::cdaudio) ? "" : "a file of no CD audio";
  case Tool::tslice:
    return src(0).cdaudio() ? "" : "a source of no CD audio";
  case Tool::tblend:
    return src(0).cdaudio() && src(1).cdaudio() ? ""
                                                : "a source of no CD audio";
  case Tool::tjoin: {
    const bytes base = content(r.base);
    const riff::Scan b = riff::scan(base);
    for (std::size_t i = 0; i < r.srcdata.size(); ++i) {
      const riff::Scan a = src(i);
      if (!b.pcm() || !a.pcm() || b.channels != a.channels ||
          b.rate != a.rate || b.bits != a.bits || b.align != a.align) {
        return "files of no one PCM format";
      }
    }
    if (base.size() < b.dataend() ||
        base.size() > b.dataend() + (b.datasize & 1)) {
      return "a base that does not end with its data chunk";
    }
    return "";
  }
  case Tool::tshow:
    for (std::size_t i = 0; i < r.srcdata.size(); ++i) {
      if (!src(i).ok) {
        return "a file it cannot read";
      }
    }
    return "";
  case Tool::thush:
    return "";
  }
  return "";
}

}  // namespace detail

// "" when the run kept every promise, else the first one it broke.
inline std::string violation(Tool tool, const Roles& r, const Snapshot& before,
                             const Snapshot& after, const Outcome& o) {
  using detail::show;
  const std::string said =
      " (stdout \"" + show(o.out) + "\", stderr \"" + show(o.err) + "\")";
  if (o.status != 0 && o.status != 255) {
    return "status " + std::to_string(o.status) + said;
  }
  // tgain tells it after each file it edited, also when a later one fails.
  const bool notes =
      (tool == Tool::tgain || tool == Tool::tblend) && tt::onlywrapnotes(o.err);
  if (!o.err.empty() && !notes) {
    return "wrote to standard error" + said;
  }
  if (o.status == 255 && o.out.empty()) {
    return "status 255 without a message";
  }
  if (r.help && (o.status != 0 || o.out.empty())) {
    return "--help alone without its text and status 0" + said;
  }
  if (o.status == 0 && tool != Tool::tshow && !r.help && !o.out.empty()) {
    return "status 0 with output" + said;
  }
  if (o.status == 0 && r.refusable) {
    return "too few arguments yet status 0";
  }
  if (o.status == 0 && !r.refusable) {
    const std::string why = detail::untakable(tool, r, before);
    if (!why.empty()) {
      return "status 0 on " + why + said;
    }
  }
  const bool done = o.status == 0;
  const bool full = o.status == 255 && o.out == "disk full at binsave\n";

  std::set<std::string> keys;
  for (const auto& kv : before) {
    keys.insert(kv.first);
  }
  for (const auto& kv : after) {
    keys.insert(kv.first);
  }
  keys.insert(r.dest.begin(), r.dest.end());
  keys.insert(r.edited.begin(), r.edited.end());
  for (const std::string& k : keys) {
    const auto b = before.find(k);
    const auto a = after.find(k);
    const Entry none;
    const Entry& eb = b == before.end() ? none : b->second;
    const Entry& ea = a == after.end() ? none : a->second;
    const bool existed = b != before.end();
    const bool exists = a != after.end();
    const bool changed = existed != exists || !same(eb, ea);
    std::string why;
    bool allowed = false;  // may this entry change in this run at all?
    if (r.sources.count(k) != 0) {
      // A source is never written, even when it is also named in another
      // role: the checks that refuse such a run are part of what is tested.
    } else if (r.edited.count(k) != 0 && done) {
      allowed = true;
      why = existed ? detail::edited(eb, ea) : "";
    } else if (r.dest.count(k) != 0 && done) {
      allowed = true;
      why = detail::created(tool, r, ea);
    } else if (r.dest.count(k) != 0 && full &&
               ((eb.kind != 'f' && ea.kind != 'f') ||
                detail::hardlinked(before, eb))) {
      // A failed write leaves what it managed to write only where no file
      // could be made beside the destination (a device), or where the
      // destination is written in place because it has other names; any
      // other regular file is the old one or none.
      allowed = true;
    } else if (r.base.count(k) != 0 && done && existed) {
      allowed = true;
      why = detail::joined(r, eb, ea);
    }
    if (why.empty() && changed && !allowed) {
      why = existed && exists ? "changed" : existed ? "removed" : "created";
    }
    if (!why.empty()) {
      return k + ": " + why + said;
    }
  }
  return "";
}

// A stream that cannot seek is walked forward, a file by seeking; both
// walks must give the same answer. seek is a run on a file, stream the same
// run with the same bytes on standard input: a report (tshow) must be the
// same, status and all. For a filter (an editor given "-"), edited is what
// the in-place run left in the file: a filter that succeeds writes exactly
// those bytes, and one that is refused says the same on standard error and
// writes nothing.
inline std::string streamviolation(const Outcome& seek, const Outcome& stream,
                                   bool filter, const bytes& edited) {
  using detail::show;
  const std::string said =
      " (file: " + std::to_string(seek.status) + ", \"" + show(seek.out) +
      "\"; stream: " + std::to_string(stream.status) + ", \"" +
      show(stream.out) + "\", \"" + show(stream.err) + "\")";
  if (stream.status != seek.status) {
    return "the stream's status differs" + said;
  }
  if (!filter) {
    return stream.out == seek.out && stream.err.empty()
               ? ""
               : "the stream's report differs" + said;
  }
  if (seek.status != 0) {
    return stream.out.empty() && stream.err == seek.out
               ? ""
               : "the filter's refusal differs" + said;
  }
  return stream.out == edited && stream.err.empty()
             ? ""
             : "the filter's output is not the file edited in place" + said;
}

}  // namespace hostile
