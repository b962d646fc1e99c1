#include "wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support.h"

namespace {

// Runs the acceptance check over the bytes as a file's start.
bool check(const tt::bytes& content) {
  tt::TempDir dir;
  const std::string p = dir.put("h.wav", content);
  std::FILE* fp = std::fopen(p.c_str(), "rb");
  unsigned char buf[64];
  const bool ok = hdrok(fp, buf);
  std::fclose(fp);
  return ok;
}

tt::bytes with(tt::bytes b, std::size_t at, const tt::bytes& part) {
  b.replace(at, part.size(), part);
  return b;
}

TEST(Hdrok, AcceptsCanonicalLayoutWhateverTheFormatFields) {
  tt::Header mono;
  mono.channels = 1;
  mono.bits = 8;
  mono.rate = 22050;
  const tt::bytes canonical = tt::header(176400);
  const std::pair<const char*, tt::bytes> cases[] = {
      {"canonical", canonical},
      {"other format fields", tt::header(mono)},
      {"byte 15 is not looked at", with(canonical, 15, "X")},
      {"RIFF size is not looked at", with(canonical, 4, "\xFF\xFF\xFF\xFF")},
      {"header alone, data size far beyond it", tt::header(0xFFFFFFFFu)},
      {"samples follow", canonical + tt::pattern(100)},
  };
  for (const auto& [name, content] : cases) {
    EXPECT_TRUE(check(content)) << name;
  }
}

TEST(Hdrok, RefusesEverythingElse) {
  const tt::bytes canonical = tt::header(16);
  const tt::bytes listchunk = tt::listbeforedata(16);
  const std::pair<const char*, tt::bytes> cases[] = {
      {"empty", ""},
      {"text", "hello, this is not a sound file at all, really.\n"},
      {"43 bytes", canonical.substr(0, 43)},
      {"RIFX", with(canonical, 0, "RIFX")},
      {"not WAVE", with(canonical, 8, "AVI ")},
      {"chunk before fmt", with(canonical, 12, "LIS")},
      {"LIST chunk before data", listchunk},
      {"18-byte fmt chunk", with(canonical, 36, tt::bytes("\0\0da", 4))},
  };
  for (const auto& [name, content] : cases) {
    EXPECT_FALSE(check(content)) << name;
  }
}

TEST(Hdrok, ShortReadDoesNotTrustStaleBuffer) {
  // The buffer already holds a good header; a short file must still fail.
  tt::TempDir dir;
  const std::string p = dir.put("short.wav", tt::header(4).substr(0, 40));
  unsigned char buf[44];
  const tt::bytes good = tt::header(4);
  std::copy(good.begin(), good.end(), buf);
  std::FILE* fp = std::fopen(p.c_str(), "rb");
  EXPECT_FALSE(hdrok(fp, buf));
  std::fclose(fp);
}

}  // namespace
