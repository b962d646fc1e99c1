#pragma once

// The run that the whole-file in-place editors share.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "file.h"
#include "walk.h"
#include "wav.h"

// Opens path for update, reads its header and walks every byte of the data
// chunk that the header announces through f in place; bytes outside the
// data chunk are never written. A file whose format is not 16-bit stereo
// PCM is refused before anything is written. prog names the program in
// that refusal. Returns the result of closing the file, which is the
// editor's exit status.
template <typename F>
int editsamples(const char* path, unsigned char* blk, const char* prog, F&& f) {
  // Only irf's message matters here: a missing file is reported as it
  // always was. The size the walk takes comes from the header read on the
  // stream it edits, so were the file replaced between the two opens, the
  // size would still belong to the file being rewritten.
  std::ignore = irf(path, wav::data_size_at);
  wavinfo w;
  std::FILE* fp = openwav(path, "rb+", blk, "file header error", &w);
  needformat(w, wavneed::stereo16, "the file", prog);
  // The header read has just left the stream at the first sample.
  holdsignals();
  blkedit(fp, w.datasize, blk, f);
  const int closed = std::fclose(fp);
  releasesignals();
  return closed;
}
