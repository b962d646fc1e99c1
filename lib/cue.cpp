/*
 * Reads a cue sheet into a cuesheet and then serves its files' samples as one stream. cueload
 * reads the sheet whole and hands it to cueparse, which strips a UTF-8 mark, splits lines, makes
 * each line UTF-8 and feeds them in order to reader, whose line() acts on the upper-cased first
 * word and whose finish() closes the last track. cueopen then opens each FILE or given image,
 * measures its sample bytes and calls cueplace, which lays the files end to end and turns each
 * INDEX into an absolute byte position. cueread then reads across file ends through reading and
 * left, and cueclose closes the files.
 */
#include "cue.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "charset.h"
#include "core.h"
#include "stream.h"
#include "wav.h"

namespace {
// A sheet is a few kilobytes; a file of more is no sheet.
constexpr std::size_t sheet_max = std::size_t{1} << 20;
// The three bytes of the UTF-8 byte order mark; compared as a string of length 3 against the
// sheet's first bytes.
constexpr char bom[] = "\xEF\xBB\xBF";

// Only space and tab separate words; a carriage return is already cut off by lines().
bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view v) {
  while (!v.empty() && blank(v.front())) {
    v.remove_prefix(1);
  }
  while (!v.empty() && blank(v.back())) {
    v.remove_suffix(1);
  }
  return v;
}

bool alldigits(std::string_view v) {
  if (v.empty()) {
    return false;
  }
  for (const char c : v) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// A number of at most six digits, or -1.
long number(std::string_view v) {
  // Six digits keep n at most 999999, so the loop cannot overflow a long; "007" gives 7, while
  // "1234567" and "" give -1.
  if (!alldigits(v) || v.size() > 6) {
    return -1;
  }
  long n = 0;
  for (const char c : v) {
    n = n * 10 + (c - '0');
  }
  return n;
}

// Splits off the first word of v: a "quoted" text, or what runs to the
// next blank. False for a quote that is not closed.
bool firstword(std::string_view* v, std::string_view* word) {
  *v = trim(*v);
  // Here the first quote after the opening one closes the word, unlike quoted(), which takes the
  // last; "\"a b\" c" gives the word a b and leaves " c".
  if (!v->empty() && v->front() == '"') {
    const std::size_t close = v->find('"', 1);
    if (close == std::string_view::npos) {
      return false;
    }
    *word = v->substr(1, close - 1);
    v->remove_prefix(close + 1);
    return true;
  }
  // An empty or all-blank v gives an empty word and true; callers take an empty word as no word.
  std::size_t n = 0;
  while (n < v->size() && !blank((*v)[n])) {
    ++n;
  }
  *word = v->substr(0, n);
  v->remove_prefix(n);
  return true;
}

// Whether rest is exactly two words, which go to a and b.
bool twowords(std::string_view rest, std::string_view* a, std::string_view* b) {
  // A firstword that fails on an open quote leaves its word unset; the callers' words start empty,
  // so the test below refuses such a line.
  std::ignore = firstword(&rest, a);
  std::ignore = firstword(&rest, b);
  return !a->empty() && !b->empty() && trim(rest).empty();
}

// Splits a quoted text off the front of v, which starts with a quote. The
// text ends at the last quote of the line: some programs write a title's
// own quotes as they are ("12" Mix"). False when there is no other quote.
bool quoted(std::string_view* v, std::string_view* text) {
  // The search runs from the line's end, so "\"12\" Mix\"" gives 12" Mix; close is 0 only when the
  // opening quote is the sole one.
  const std::size_t close = v->rfind('"');
  if (close == 0) {
    return false;
  }
  *text = v->substr(1, close - 1);
  v->remove_prefix(close + 1);
  return true;
}

// What a text command (TITLE, PERFORMER) holds: a quoted text, or the
// rest of the line as it stands.
bool textvalue(std::string_view rest, std::string* value) {
  rest = trim(rest);
  std::string_view text = rest;
  // A value that starts with a quote must be closed and end there; one without a leading quote is
  // taken whole, inner blanks and all, so TITLE Foo Bar gives "Foo Bar".
  if (!rest.empty() && rest.front() == '"' &&
      (!quoted(&rest, &text) || !trim(rest).empty())) {
    return false;
  }
  *value = std::string(text);
  return true;
}

// Reads the lines of one sheet. Every rule the text alone can break is
// checked here, in the order of the lines.
class reader {
 public:
  reader(const char* path, cuesheet* s, std::string* why)
      : path_(path), s_(s), why_(why) {}

  bool line(int no, std::string_view text) {
    no_ = no;
    std::string_view rest = text;
    std::string_view word;
    if (!firstword(&rest, &word)) {
      return bad("a quote is not closed");
    }
    // A line that is empty or holds only blanks is skipped.
    if (word.empty()) {
      return true;
    }
    const std::string key = cueupper(word);
    if (key == "REM") {
      return true;
    }
    if (key == "FILE") {
      return file(rest);
    }
    if (key == "TRACK") {
      return track(rest);
    }
    if (key == "INDEX") {
      return index(rest);
    }
    if (key == "TITLE" || key == "PERFORMER") {
      std::string value;
      if (!textvalue(rest, &value)) {
        // When the last quote of the trimmed rest is its first character no closing quote exists;
        // otherwise quoted() succeeded and text followed it.
        return bad(trim(rest).rfind('"') == 0 ? "a quote is not closed"
                                              : "text after the closing quote");
      }
      // Before the first TRACK the value belongs to the disc, after it to the last track; a
      // track's PERFORMER goes to perf_, parallel to tracks, and finish() copies it over.
      const bool disc = s_->tracks.empty();
      std::string& to = key == "TITLE"
                            ? (disc ? s_->title : s_->tracks.back().title)
                            : (disc ? s_->performer : perf_.back());
      to = value;
      return true;
    }
    // These commands are accepted and dropped; their arguments are not checked at all.
    static const char* const ignored[] = {"CATALOG",    "ISRC",       "FLAGS",
                                          "SONGWRITER", "CDTEXTFILE", "PREGAP",
                                          "POSTGAP"};
    for (const char* k : ignored) {
      if (key == k) {
        return true;
      }
    }
    return bad("unknown command " + std::string(word));
  }

  bool finish() {
    if (s_->tracks.empty()) {
      no_ = s_->lines > 0 ? s_->lines : 1;
      return bad("no TRACK in the sheet");
    }
    // No later TRACK line has checked the last track, so its INDEX 01 is tested here.
    if (!hasone()) {
      return false;
    }
    for (std::size_t i = 0; i < s_->tracks.size(); ++i) {
      // A track with no PERFORMER of its own takes the disc's, which may itself be empty.
      s_->tracks[i].performer = perf_[i].empty() ? s_->performer : perf_[i];
    }
    return true;
  }

 private:
  // Always false, so callers can return bad(...) directly; no_ must already hold the line the
  // message should name.
  bool bad(const std::string& what) {
    *why_ = std::string(path_) + ":" + std::to_string(no_) + ": " + what;
    return false;
  }

  static std::string two(long n) {
    char t[16];
    // Pads to two digits: 3 gives "03", as track and index numbers are written in a sheet.
    std::snprintf(t, sizeof t, "%02ld", n);
    return t;
  }

  // The track before the one that starts now, or the last, has its
  // INDEX 01; the refusal names its TRACK line.
  bool hasone() {
    if (s_->tracks.empty()) {
      return true;
    }
    const cuetrack& t = s_->tracks.back();
    for (const cueindex& x : t.indexes) {
      if (x.number == 1) {
        return true;
      }
    }
    // no_ is moved to the track's own TRACK line, so the message points there rather than at the
    // line that found the gap.
    no_ = t.line;
    return bad("track " + two(t.number) + " has no INDEX 01");
  }

  bool file(std::string_view rest) {
    rest = trim(rest);
    cuefile f;
    f.line = no_;
    std::string_view type;
    if (!rest.empty() && rest.front() == '"') {
      std::string_view name;
      if (!quoted(&rest, &name)) {
        return bad("a quote is not closed");
      }
      f.name = std::string(name);
      type = trim(rest);
    } else {
      // An unquoted name may hold blanks: the type is the last word.
      std::size_t cut = rest.size();
      // Steps back over the last word: "FILE my song.wav WAVE" gives the name "my song.wav" and
      // the type WAVE.
      while (cut > 0 && !blank(rest[cut - 1])) {
        --cut;
      }
      f.name = std::string(trim(rest.substr(0, cut)));
      type = rest.substr(cut);
    }
    if (f.name.empty()) {
      return bad("FILE needs a file name and a type");
    }
    if (type.empty()) {
      return bad("FILE needs a type after its name");
    }
    // After a quoted name the type is the trimmed rest, so a second word or a stray quote shows up
    // here as a blank or a quote inside it.
    for (const char c : type) {
      if (blank(c) || c == '"') {
        return bad("FILE takes a name and one type");
      }
    }
    f.typeword = std::string(type);
    const std::string t = cueupper(type);
    // An unknown type is kept as other together with its own spelling, so cueopen can name it; it
    // is refused only when no images are given.
    f.type = t == "WAVE"       ? cuetype::wave
             : t == "BINARY"   ? cuetype::binary
             : t == "MOTOROLA" ? cuetype::motorola
                               : cuetype::other;
    s_->files.push_back(f);
    return true;
  }

  bool track(std::string_view rest) {
    std::string_view num;
    std::string_view type;
    if (!twowords(rest, &num, &type)) {
      return bad("TRACK needs a number and a type");
    }
    if (s_->files.empty()) {
      return bad("TRACK before any FILE");
    }
    // number() gives -1 for anything but digits, which the range test below refuses too.
    const long n = number(num);
    if (n < 1 || n > 99) {
      return bad("track number must be 01 to 99");
    }
    // A new TRACK closes the one before, which must have had its INDEX 01 by now.
    if (!hasone()) {
      return false;
    }
    // The first track may have any number from 1 to 99; every later one must be the previous plus
    // one, so TRACK 03 after TRACK 01 is refused.
    if (!s_->tracks.empty() && n != s_->tracks.back().number + 1) {
      return bad("TRACK " + two(n) + " after TRACK " +
                 two(s_->tracks.back().number) + ": tracks go up by one");
    }
    if (cueupper(type) != "AUDIO") {
      return bad("track " + two(n) + " is a data track (" + std::string(type) +
                 "); only audio is read");
    }
    cuetrack t;
    t.number = static_cast<int>(n);
    t.line = no_;
    s_->tracks.push_back(t);
    // perf_ grows with tracks, so perf_.back() always stands for the track just added.
    perf_.emplace_back();
    return true;
  }

  bool index(std::string_view rest) {
    std::string_view num;
    std::string_view at;
    if (!twowords(rest, &num, &at)) {
      return bad("INDEX needs a number and a position mm:ss:ff");
    }
    if (s_->tracks.empty()) {
      return bad("INDEX before any TRACK");
    }
    const long n = number(num);
    if (n < 0 || n > 99) {
      return bad("index number must be 00 to 99");
    }
    cuetrack& t = s_->tracks.back();
    // The first index must be 00 or 01 and each later one the previous plus one: 00, 01, 02 is
    // accepted, while a first INDEX 02 is refused.
    if (t.indexes.empty() ? n > 1 : n != t.indexes.back().number + 1) {
      return bad(t.indexes.empty() ? "a track's first index must be 00 or 01"
                                   : "INDEX " + two(n) + " after INDEX " +
                                         two(t.indexes.back().number) +
                                         ": indexes go up by one");
    }
    // The position is cut at its first two colons; a third colon stays in ff and fails the digit
    // test.
    const std::size_t c1 = at.find(':');
    const std::size_t c2 =
        c1 == std::string_view::npos ? c1 : at.find(':', c1 + 1);
    if (c2 == std::string_view::npos) {
      return bad("position must be mm:ss:ff");
    }
    const std::string_view mm = at.substr(0, c1);
    const std::string_view ss = at.substr(c1 + 1, c2 - c1 - 1);
    const std::string_view ff = at.substr(c2 + 1);
    if (!alldigits(mm) || !alldigits(ss) || !alldigits(ff)) {
      return bad("position must be mm:ss:ff");
    }
    const long m = number(mm);
    const long sec = number(ss);
    const long fr = number(ff);
    // Digits have already passed, so a negative m here means mm had more than six digits.
    if (m < 0) {
      return bad("position's minutes are too many");
    }
    if (sec < 0 || sec > 59) {
      return bad("position's seconds must be 00 to 59");
    }
    if (fr < 0 || fr > 74) {
      return bad("position's sectors must be 00 to 74");
    }
    cueindex x;
    x.number = static_cast<int>(n);
    x.file = s_->files.size() - 1;
    // The position as a byte offset into its file: whole seconds times sectors per second plus fr
    // sectors, each sector_bytes long; 01:02:03 is 62 seconds and 3 sectors.
    x.offset =
        (static_cast<std::uint64_t>(m) * 60 + static_cast<std::uint64_t>(sec)) *
            cue::sectors_per_second * cue::sector_bytes +
        static_cast<std::uint64_t>(fr) * cue::sector_bytes;
    x.line = no_;
    // Within one file a position may not go back; a new file starts
    // after all of the last one, which cueplace makes sure of.
    if (lastline_ > 0 && x.file == lastfile_ && x.offset < lastoffset_) {
      return bad("position " + std::string(at) +
                 " goes back before the one on line " +
                 std::to_string(lastline_));
    }
    lastfile_ = x.file;
    lastoffset_ = x.offset;
    lastline_ = no_;
    t.indexes.push_back(x);
    return true;
  }

  const char* path_;
  cuesheet* s_;
  std::string* why_;
  int no_ = 0;
  std::vector<std::string> perf_;  // each track's own PERFORMER
  std::size_t lastfile_ = 0;
  std::uint64_t lastoffset_ = 0;
  int lastline_ = 0;
};

// Splits text into lines at "\n", each without its "\r\n" or "\n".
std::vector<std::string_view> lines(std::string_view text) {
  // "a\r\nb" gives "a" and "b", "a\n\n" gives "a" and "", and an empty text gives no lines at all.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view l = text.substr(0, end);
    // npos marks a last line with no newline, which takes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!l.empty() && l.back() == '\r') {
      l.remove_suffix(1);
    }
    out.push_back(l);
  }
  return out;
}
}  // namespace

bool cueparse(std::string_view text, const char* path, const char* charset,
              cuesheet* s, std::string* why) {
  *s = cuesheet{};
  s->path = path;
  // With the mark every line must be UTF-8, whatever charset says.
  const bool marked = text.substr(0, 3) == bom;
  if (marked) {
    text.remove_prefix(3);
  }
  const std::vector<std::string_view> raw = lines(text);
  // Counted before any check, so finish() can name the last line.
  s->lines = static_cast<int>(raw.size());
  // A sheet that is valid UTF-8 as a whole is read as UTF-8 and the given charset is not used; the
  // charset converts only the other sheets.
  const bool utf8 = marked || isutf8(text);
  std::vector<std::string> conv;
  conv.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string where =
        std::string(path) + ":" + std::to_string(i + 1) + ": ";
    // A NUL is refused before any conversion, whatever the charset.
    if (raw[i].find('\0') != std::string_view::npos) {
      *why = where + "a NUL byte";
      return false;
    }
    // With no charset given, every line must already be UTF-8, and the message asks for -c unless
    // the sheet was marked.
    if (utf8 || charset == nullptr) {
      if (!isutf8(raw[i])) {
        *why = where + (marked ? "not UTF-8, though the sheet is marked so"
                               : "not UTF-8; name the sheet's character "
                                 "set with -c");
        return false;
      }
      conv.emplace_back(raw[i]);
      continue;
    }
    std::string u;
    if (!toutf8(charset, raw[i], &u)) {
      *why = where + "not " + charset;
      return false;
    }
    conv.push_back(u);
  }
  // Parsing starts only after every line has converted, so an encoding error on any line is
  // reported before a command error on an earlier one.
  reader r(path, s, why);
  for (std::size_t i = 0; i < conv.size(); ++i) {
    if (!r.line(static_cast<int>(i + 1), conv[i])) {
      return false;
    }
  }
  return r.finish();
}

// lens holds one length per file, in the order of the FILE lines; files of A and B bytes start at
// 0 and A, and end is A + B.
bool cueplace(cuesheet* s, const std::uint64_t* lens, std::string* why) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < s->files.size(); ++i) {
    s->files[i].start = at;
    s->files[i].len = lens[i];
    at += lens[i];
  }
  s->end = at;
  for (cuetrack& t : s->tracks) {
    for (cueindex& x : t.indexes) {
      const cuefile& f = s->files[x.file];
      // An offset equal to the file's length is accepted: an index that stands at its very end.
      if (x.offset > f.len) {
        *why = s->path + ":" + std::to_string(x.line) + ": INDEX " +
               (x.number < 10 ? "0" : "") + std::to_string(x.number) +
               " lies past the end of " + f.name + " (" + cuetime(f.len) + ")";
        return false;
      }
      x.at = f.start + x.offset;
      // gap is INDEX 00's position; a track whose first index is 01 has its gap equal to its
      // start.
      if (x.number == 0) {
        t.gap = x.at;
      } else if (x.number == 1) {
        t.start = x.at;
        if (t.indexes.front().number == 1) {
          t.gap = x.at;
        }
      }
    }
  }
  // cueread starts at the first file with all of its bytes still to read.
  s->reading = 0;
  s->left = s->files.empty() ? 0 : s->files[0].len;
  return true;
}

void cueload(const char* path, const char* charset, cuesheet* s) {
  std::FILE* fp = openread(path);
  if (fp == nullptr) {
    msgabout(path);
    fatal("Open error");
  }
  std::string text;
  // The sheet is read in 64 KiB pieces, and the size test after each append stops at most one
  // piece past 1 MiB.
  unsigned char* blk = mepo_malloc(65536);
  for (;;) {
    const std::size_t got = std::fread(blk, 1, 65536, fp);
    text.append(reinterpret_cast<const char*>(blk), got);
    if (text.size() > sheet_max) {
      msgabout(path);
      fatal("a cue sheet of more than 1 MiB");
    }
    // A short read means the end or an error; ferror below tells which.
    if (got < 65536) {
      break;
    }
  }
  mepo_free(blk);
  if (std::ferror(fp) != 0) {
    msgabout(path);
    fatal("read error");
  }
  // Standard input is left open.
  if (fp != stdin) {
    std::ignore = std::fclose(fp);
  }
  std::string why;
  // cueparse's message already starts with the path and line, so no msgabout is needed.
  if (!cueparse(text, path, charset, s, &why)) {
    fatal(why.c_str());
  }
}

namespace {
// The folder part of a sheet's path, with its separator, or "".
std::string folderof(const std::string& path) {
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("/\\:");
#else
  const std::size_t cut = path.rfind('/');
#endif
  return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

bool absolute(const std::string& name) {
#ifdef _WIN32
  // name is never empty here: file() refuses an empty FILE name.
  return name[0] == '/' || name[0] == '\\' ||
         (name.size() > 1 && name[1] == ':');
#else
  return name[0] == '/';
#endif
}

// Where a FILE line's file is: beside the sheet, or where an absolute name
// says. A name "-" is a file of that name, never standard input.
std::string located(const cuesheet& s, const std::string& name) {
  if (absolute(name)) {
    return name;
  }
  // A sheet read from standard input has no folder, so its names are taken from the current one.
  const std::string folder = isstd(s.path.c_str()) ? "" : folderof(s.path);
  const std::string p = folder + name;
  // A name that comes out as "-" gets "./" before it, so it names a file and not standard input.
  return isstd(p.c_str()) ? "./-" : p;
}

// A raw image's bytes from where fp stands: its length, or for a stream
// that cannot tell (a pipe) what it holds, copied ahead to a temporary
// file that then stands in for it.
std::uint64_t rawsize(std::FILE** fp) {
  const std::int64_t len = streamlength(*fp);
  if (len >= 0) {
    return static_cast<std::uint64_t>(len);
  }
  wavinfo w;
  w.datasize = UINT32_MAX;
  w.align = 1;
  return sourcesize(w, fp);
}
}  // namespace

void cueopen(cuesheet* s, char* const* images, int count, const char* prog) {
  // count 0 means no images were given and the sheet's FILE lines name the files; otherwise there
  // must be one image per FILE, in order.
  if (count > 0 && static_cast<std::size_t>(count) != s->files.size()) {
    const std::size_t n = s->files.size();
    const std::string text =
        s->path + " names " + std::to_string(n) +
        (n == 1 ? " file" : " files") + " but " + std::to_string(count) +
        (count == 1 ? " image was" : " images were") + " given";
    fatal(text.c_str());
  }
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < s->files.size(); ++i) {
    const cuefile& f = s->files[i];
    // Without images a FILE of another type is refused, naming its line and its own type word.
    if (count == 0 && f.type == cuetype::other) {
      const std::string text = s->path + ":" + std::to_string(f.line) + ": " +
                               f.typeword +
                               " files are not read; give the decoded WAVE "
                               "file as an image";
      fatal(text.c_str());
    }
    paths.push_back(count > 0 ? std::string(images[i]) : located(*s, f.name));
  }
  // Counts each use of standard input, the sheet's and the images'; more than one is refused.
  int fromstdin = isstd(s->path.c_str()) ? 1 : 0;
  for (const std::string& p : paths) {
    fromstdin += isstd(p.c_str()) ? 1 : 0;
  }
  if (fromstdin > 1) {
    fatal("standard input (-) can be read only once");
  }
  std::vector<std::uint64_t> lens;
  unsigned char* blk = mepo_malloc(wav::header_size);
  for (std::size_t i = 0; i < s->files.size(); ++i) {
    cuefile& f = s->files[i];
    const char* p = paths[i].c_str();
    // Set before each open, so any fatal for this file names it; cleared after the loop.
    msgabout(p);
    std::FILE* fp = opensource(p, "Open error");
    std::uint64_t len = 0;
    if (count > 0 || f.type == cuetype::wave) {
      // An image is a WAVE file whatever the sheet says its FILE is.
      f.type = cuetype::wave;
      wavinfo w;
      if (!wavread(fp, blk, &w)) {
        fatal("file header error");
      }
      needformat(w, wavneed::cdaudio, "the file", prog);
      len = sourcesize(w, &fp);
    } else {
      len = rawsize(&fp);
    }
    // Each file must end on a whole frame of wav::cd_align bytes.
    if (len % wav::cd_align != 0) {
      fatal("the samples end in a part of a frame");
    }
    f.path = paths[i];
    f.fp = fp;
    lens.push_back(len);
  }
  msgabout(nullptr);
  mepo_free(blk);
  std::string why;
  if (!cueplace(s, lens.data(), &why)) {
    fatal(why.c_str());
  }
}

void cueread(cuesheet* s, unsigned char* buf, std::uint32_t n) {
  while (n > 0) {
    // Moves on when a file is used up, passing over any file of length 0; n must not exceed what
    // remains of all the files together.
    while (s->left == 0) {
      s->left = s->files[++s->reading].len;
    }
    const cuefile& f = s->files[s->reading];
    // k is the smaller of what this file still holds and what is asked; left is 64-bit, so it is
    // cast only when it is below n.
    const std::uint32_t k =
        s->left < n ? static_cast<std::uint32_t>(s->left) : n;
    if (std::fread(buf, 1, k, f.fp) != k) {
      // A file shorter now than when it was measured has changed under
      // the run; what it would give is not what was planned.
      msgabout(f.name.c_str());
      fatal(std::ferror(f.fp) != 0 ? "read error" : "the file has shrunk");
    }
    // A MOTOROLA file holds each 16-bit sample high byte first; swapping the bytes of every pair
    // gives the file order the rest reads.
    if (f.type == cuetype::motorola) {
      for (std::uint32_t i = 0; i + 1 < k; i += 2) {
        const unsigned char b = buf[i];
        buf[i] = buf[i + 1];
        buf[i + 1] = b;
      }
    }
    buf += k;
    n -= k;
    s->left -= k;
  }
}

void cueclose(cuesheet* s) {
  for (cuefile& f : s->files) {
    // Standard input is left open, and fp is set to null so a second cueclose does nothing.
    if (f.fp != nullptr && f.fp != stdin) {
      std::ignore = std::fclose(f.fp);
    }
    f.fp = nullptr;
  }
}

std::string cuetime(std::uint64_t p) {
  // A position as minutes:seconds:sectors, with "+n" for the cd_align-byte frames left inside a
  // sector; minutes are not wrapped, so 62 seconds and 3 sectors gives 1:02:03.
  const std::uint64_t sectors = p / cue::sector_bytes;
  const std::uint64_t rest = p % cue::sector_bytes / wav::cd_align;
  // Both below 100, so the casts keep them.
  char t[16];
  std::snprintf(t, sizeof t, ":%02u:%02u",
                static_cast<unsigned>(sectors / cue::sectors_per_second % 60),
                static_cast<unsigned>(sectors % cue::sectors_per_second));
  std::string out = std::to_string(sectors / (cue::sectors_per_second * 60));
  out += t;
  if (rest != 0) {
    out += "+";
    out += std::to_string(rest);
  }
  return out;
}

// Only ASCII letters change; every other byte, UTF-8 included, is kept as it is.
std::string cueupper(std::string_view v) {
  std::string u(v);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return u;
}
