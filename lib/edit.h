#pragma once

// The run that the whole-file in-place editors share.

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "file.h"
#include "walk.h"
#include "wav.h"

// Reads the data size of path, opens it for update, checks its header into
// blk and walks every byte of its sample data through f in place. Returns
// the result of closing the file, which is the editor's exit status.
template <typename F>
int editsamples(const char* path, unsigned char* blk, F&& f) {
  const std::uint32_t datasize = irf(path, wav::data_size_at);
  std::FILE* fp = openwav(path, "rb+", blk, "file header error");
  // The header read has just left the stream there.
  std::ignore = std::fseek(fp, wav::header_size, SEEK_SET);
  blkedit(fp, datasize, blk, f);
  return std::fclose(fp);
}
