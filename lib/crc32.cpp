#include "crc32.h"

#include <array>

#ifdef TAM_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {
// The generator with its bits reversed: bit 31 stands for x^0.
constexpr std::uint32_t poly = 0xEDB88320;

using table = std::array<std::array<std::uint32_t, 256>, 16>;

// t[0][b] is the CRC register after byte b alone; t[k][b] the same byte
// followed by k zero bytes, so sixteen bytes are sixteen look-ups.
constexpr table maketables() {
  table t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? (c >> 1) ^ poly : c >> 1;
    }
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < 16; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t c = t[k - 1][b];
      t[k][b] = (c >> 8) ^ t[0][c & 0xFF];
    }
  }
  return t;
}
constexpr table tables = maketables();

std::uint32_t word(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// a x b modulo the generator, both reflected: for each term of a, from
// x^0 (bit 31) up, b is added and then multiplied by x.
std::uint32_t mulmod(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) {
      r ^= b;
    }
    b = (b & 1) != 0 ? (b >> 1) ^ poly : b >> 1;
  }
  return r;
}
}  // namespace

std::uint32_t crc32table(std::uint32_t crc, const unsigned char* p,
                         std::size_t n) {
  std::uint32_t c = ~crc;
  const auto& t = tables;
  for (; n >= 16; n -= 16, p += 16) {
    const std::uint32_t a = word(p) ^ c;
    const std::uint32_t b = word(p + 4);
    const std::uint32_t d = word(p + 8);
    const std::uint32_t e = word(p + 12);
    c = t[15][a & 0xFF] ^ t[14][a >> 8 & 0xFF] ^ t[13][a >> 16 & 0xFF] ^
        t[12][a >> 24] ^ t[11][b & 0xFF] ^ t[10][b >> 8 & 0xFF] ^
        t[9][b >> 16 & 0xFF] ^ t[8][b >> 24] ^ t[7][d & 0xFF] ^
        t[6][d >> 8 & 0xFF] ^ t[5][d >> 16 & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][e >> 8 & 0xFF] ^ t[1][e >> 16 & 0xFF] ^
        t[0][e >> 24];
  }
  for (; n > 0; --n, ++p) {
    c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
  }
  return ~c;
}

std::uint32_t crc32(std::uint32_t crc, const unsigned char* p, std::size_t n) {
#ifdef TAM_LIBDEFLATE
  return libdeflate_crc32(crc, p, n);
#else
  return crc32table(crc, p, n);
#endif
}

crc32shift crc32after(std::uint64_t n) {
  // x^(8n) as a product of the squares x^8, x^16, x^32, ... that the bits
  // of n pick; x^0 is bit 31.
  std::uint32_t r = 1u << 31;
  std::uint32_t sq = 1u << (31 - 8);
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0) {
      r = mulmod(r, sq);
    }
    sq = mulmod(sq, sq);
  }
  return crc32shift{r};
}

std::uint32_t crc32cat(std::uint32_t a, std::uint32_t b, crc32shift s) {
  // The register after A and B is that after A alone, carried through
  // len(B) bytes, plus that after B alone. The presets and final
  // inversions of the two CRCs are of the same length and cancel, except
  // the preset of B's, which the shift of A's final inversion supplies.
  return mulmod(a, s.factor) ^ b;
}
