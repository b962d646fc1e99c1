#pragma once

// The run that the whole-file in-place editors share.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "file.h"
#include "walk.h"
#include "wav.h"

// Opens path for update, checks its header into blk and walks every byte
// of the sample data that the header announces through f in place. Returns
// the result of closing the file, which is the editor's exit status.
template <typename F>
int editsamples(const char* path, unsigned char* blk, F&& f) {
  // irf's read keeps its messages first, but the walk takes the data size
  // from the header it has just checked on the stream it edits: were the
  // file replaced between the two opens, the size would still belong to
  // the file being rewritten.
  std::ignore = irf(path, wav::data_size_at);
  std::FILE* fp = openwav(path, "rb+", blk, "file header error");
  const std::uint32_t datasize = le2int(blk, wav::data_size_at, 4);
  // The header read has just left the stream there.
  std::ignore = std::fseek(fp, wav::header_size, SEEK_SET);
  blkedit(fp, datasize, blk, f);
  return std::fclose(fp);
}
