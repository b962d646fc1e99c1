#pragma once

#include <cstdint>
#include <limits>

#include "core.h"

// The linear fade. Sample k of the stretch (both channels counted) gets the
// gain k x step + offset and becomes dround(double(gain x s)), the gain and
// the product formed in extended precision. One fader runs over all pieces
// of a stretch, so k runs on from piece to piece.
struct fader {
  static_assert(std::numeric_limits<long double>::digits == 64);

  double step;           // +-2 / stretch length, rounded to double once
  std::uint32_t offset;  // 0 fading in, 1 fading out
  std::uint32_t k = 0;   // samples of the stretch already faded

  void operator()(unsigned char* p, std::uint32_t n) {
    for (std::uint32_t i = 0; i + 2 <= n; i += 2) {
      const auto s = static_cast<std::int16_t>(load16(p + i));
      const long double g = static_cast<long double>(k) * step + offset;
      store16(p + i,
              static_cast<std::uint16_t>(dround(static_cast<double>(g * s))));
      ++k;
    }
  }
};
