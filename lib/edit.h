#pragma once

// The run that the in-place editors share: every file named is checked
// before the first one changes, then each is edited in turn. Given "-" an
// editor is a filter instead: it reads the file from standard input and
// writes it to standard output, every byte as it came but the edited
// samples, header, placeholder sizes and every other chunk included.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core.h"
#include "stream.h"
#include "walk.h"
#include "wav.h"

// One file of an in-place run, open for update, its header read.
struct editfile {
  const char* path = nullptr;
  std::FILE* fp = nullptr;
  wavinfo w;
  // A filter reads fp (standard input) forward and writes standard
  // output; keep holds what its header read has passed.
  bool filter = false;
  headbytes keep;
};

// Called before any other argument is read: when one of the count files
// is "-", standard output carries the filter's file from now on (messages
// go to standard error), and "-" must be the only file.
void editargs(char* const* paths, int count);

// Opens each of the count files at paths for update, once, and reads its
// header (into buf, at least 44 bytes); a file whose format falls short of
// need is refused, with prog named in the refusal, and so is a file named
// twice (by any spelling, symbolic or hard link), with both names.
// Everything is checked before anything is written, so one bad name leaves
// every file as it was. With viairf a missing file is reported with irf's
// message, as tgain and the mono tools always have. With several files
// every other message starts with the file's name. "-" must be the only file:
// the run is then a filter, whose stream is read forward.
std::vector<editfile> openedits(char* const* paths, int count,
                                unsigned char* buf, wavneed need,
                                const char* prog, bool viairf);

// Calls check(file) for each file, with its messages named as openedits
// names them; check refuses through fatal, before anything is written.
template <typename F>
void checkedits(const std::vector<editfile>& files, F&& check) {
  for (const editfile& f : files) {
    msgabout(files.size() > 1 ? f.path : nullptr);
    check(f);
  }
  msgabout(nullptr);
}

// A filter's bytes from where its stream stands to the end, as they came.
void passrest(std::FILE* in);

// Ends a filter's output, whose header w describes: where standard output
// is a file that can be written anywhere, and the header announced more
// than came (or 0 for the RIFF size), the header written there gets the
// sizes of what came, as a program that writes such a file itself would
// give it. A pipe or a terminal keeps every byte as it came.
void finishfilter(const wavinfo& w);

// Edits the files in turn: edit(file, blk) walks file.fp with a block
// buffer of its own (the first file gets blk), then the file is closed and
// done(file) called. Signals are held from the first write to the close of
// each file. A filter writes its header's bytes first and, after edit, the
// rest of its stream to the end, then finishes its output (finishfilter);
// it holds no signals, having no file to keep whole. A failure stops the
// run at that file, named in the message, and leaves the files after it
// unchanged. Returns the exit status: with one file the result of closing
// it, as it always was; with several, 0, a failed close being a failure
// like any other.
template <typename F, typename D>
int editeach(std::vector<editfile>& files, unsigned char* blk, F&& edit,
             D&& done) {
  const bool several = files.size() > 1;
  int status = 0;
  for (editfile& f : files) {
    msgabout(several ? f.path : nullptr);
    unsigned char* b = blk != nullptr ? blk : mepo_malloc(walk::block_size);
    blk = nullptr;
    if (f.filter) {
      f.keep.flush();
      edit(f, b);
      passrest(f.fp);
      finishfilter(f.w);
      done(f);
      continue;
    }
    holdsignals();
    edit(f, b);
    status = std::fclose(f.fp);
    if (status != 0 && several) {
      fatal("close error");
    }
    releasesignals();
    done(f);
  }
  msgabout(nullptr);
  return status;
}
template <typename F>
int editeach(std::vector<editfile>& files, unsigned char* blk, F&& edit) {
  return editeach(files, blk, edit, [](const editfile&) {});
}

// A filter's edit of the len bytes from byte skip of the data: the bytes
// before them pass as they came, then each piece goes through f(buf, n,
// pos), in the blocks of a walk through the stream (walk.h), and out. blk
// is released.
void passbytes(std::FILE* in, std::uint64_t n, unsigned char* blk);
template <typename F>
void filterrange(std::FILE* in, std::uint64_t skip, std::uint32_t len,
                 unsigned char* blk, F&& f) {
  passbytes(in, skip, blk);
  std::uint32_t pos = 0;
  walk::pieces(len, blk, 0, [&](unsigned char* buf, std::uint32_t n) {
    const std::uint32_t got = walk::readpiece(in, buf, n, "blkedit");
    f(buf, got, pos);
    pos += got;
    putout(buf, got);
    return got == n;
  });
}

// The editors that walk the whole data chunk of every file with one
// stateless transform f(buf, n), calling done(file) after each file.
template <typename F, typename D>
int editsamples(char* const* paths, int count, unsigned char* blk,
                const char* prog, F&& f, D&& done) {
  std::vector<editfile> files =
      openedits(paths, count, blk, wavneed::stereo16, prog, true);
  // The header read has just left each stream at its first sample.
  const auto g = [&f](unsigned char* p, std::uint32_t n, std::uint32_t) {
    f(p, n);
  };
  return editeach(
      files, blk,
      [&g](editfile& e, unsigned char* b) {
        if (e.filter) {
          filterrange(e.fp, 0, e.w.datasize, b, g);
        } else {
          blkedit(e.fp, e.w.datasize, b, g);
        }
      },
      done);
}
template <typename F>
int editsamples(char* const* paths, int count, unsigned char* blk,
                const char* prog, F&& f) {
  return editsamples(paths, count, blk, prog, f, [](const editfile&) {});
}
