// mksample - write a deterministic, music-like canonical WAVE file of a
// given number of seconds, for the demo and the benchmark.
//
// Usage: mksample seconds out.wav [seed]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "core.h"
#include "dest.h"
#include "walk.h"
#include "wav.h"

namespace {
// A few notes of a scale, changing every half second, with a decaying
// envelope and a quieter fifth on the second channel.
std::int16_t voice(std::uint64_t frame, int ch, std::uint32_t seed) {
  static constexpr double scale[] = {261.63, 293.66, 329.63, 349.23,
                                     392.00, 440.00, 493.88, 523.25};
  const std::uint64_t note = frame / 22050;
  const double f =
      scale[(note * 5 + seed + static_cast<std::uint64_t>(ch) * 3) % 8];
  const double t = static_cast<double>(frame % 22050) / 44100.0;
  const double env = std::exp(-3.0 * t);
  const double x = 0.6 * std::sin(2 * std::numbers::pi * f * t) +
                   0.2 * std::sin(2 * std::numbers::pi * 1.5 * f * t);
  return static_cast<std::int16_t>(std::lround(20000.0 * env * x));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fatal("Usage: mksample seconds out.wav [seed]\n");
  }
  const auto secs = std::strtoul(argv[1], nullptr, 10);
  const auto seed = static_cast<std::uint32_t>(
      argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0);
  if (secs == 0 || secs * wav::byte_rate > UINT32_MAX) {
    fatal("seconds out of range\n");
  }
  const auto len = static_cast<std::uint32_t>(secs * wav::byte_rate);
  holdsignals();
  dest* dst = destopen(argv[2]);
  desthead(dst, len);
  std::uint64_t frame = 0;
  walk::pieces(len, mepo_malloc(walk::block_size), 0,
               [&](unsigned char* buf, std::uint32_t n) {
                 for (std::uint32_t i = 0; i < n; i += 4, ++frame) {
                   int2le(voice(frame, 0, seed), buf + i, 2);
                   int2le(voice(frame, 1, seed), buf + i + 2, 2);
                 }
                 destput(dst, buf, n);
                 return true;
               });
  destclose(dst);
  releasesignals();
  return 0;
}
