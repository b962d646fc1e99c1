#include "wav.h"

#include <cstring>
#include <tuple>

#include "core.h"

bool hdrok(std::FILE* fp, unsigned char* buf) {
  if (std::fread(buf, 1, wav::header_size, fp) != wav::header_size) {
    return false;
  }
  // Byte 15, the fmt chunk's trailing space, is not looked at.
  return std::memcmp(buf, "RIFF", 4) == 0 &&
         std::memcmp(buf + 8, "WAVEfmt", 7) == 0 &&
         std::memcmp(buf + 36, "data", 4) == 0;
}

void nobuffer(std::FILE* fp) {
  std::ignore = std::setvbuf(fp, nullptr, _IONBF, 0);
}

std::FILE* openwav(const char* path, const char* mode, unsigned char* buf,
                   const char* hdrmsg) {
  std::FILE* fp = std::fopen(path, mode);
  if (fp == nullptr) {
    fatal("Open error");
  }
  nobuffer(fp);
  if (!hdrok(fp, buf)) {
    fatal(hdrmsg);
  }
  return fp;
}
