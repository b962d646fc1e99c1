#include "sha1.h"

#include <cstring>

namespace {
std::uint32_t rotl(std::uint32_t v, int n) { return v << n | v >> (32 - n); }

// One 64-byte block into the five-word state h.
void block(std::uint32_t* h, const unsigned char* b) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = std::uint32_t{b[4 * t]} << 24 | std::uint32_t{b[4 * t + 1]} << 16 |
           std::uint32_t{b[4 * t + 2]} << 8 | std::uint32_t{b[4 * t + 3]};
  }
  for (int t = 16; t < 80; ++t) {
    w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  }
  std::uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (t < 20) {
      f = (bb & c) | (~bb & d);  // choose
      k = 0x5A827999;
    } else if (t < 40) {
      f = bb ^ c ^ d;  // parity
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (bb & c) | (bb & d) | (c & d);  // majority
      k = 0x8F1BBCDC;
    } else {
      f = bb ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotl(bb, 30);
    bb = a;
    a = temp;
  }
  h[0] += a;
  h[1] += bb;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}
}  // namespace

std::array<unsigned char, 20> sha1(const unsigned char* p, std::size_t n) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                        0xC3D2E1F0};
  const std::size_t whole = n / 64 * 64;
  for (std::size_t i = 0; i < whole; i += 64) {
    block(h, p + i);
  }
  // The tail, the 0x80 that ends the message, zeros, and the message's
  // length in bits as a 64-bit big-endian number: one block, or two when
  // the tail leaves fewer than 9 bytes.
  unsigned char last[128] = {};
  const std::size_t tail = n - whole;
  if (tail > 0) {
    std::memcpy(last, p + whole, tail);
  }
  last[tail] = 0x80;
  const std::size_t len = tail + 9 <= 64 ? 64 : 128;
  const std::uint64_t bits = std::uint64_t{n} * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    last[len - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  block(h, last);
  if (len == 128) {
    block(h, last + 64);
  }
  std::array<unsigned char, 20> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
  }
  return out;
}
