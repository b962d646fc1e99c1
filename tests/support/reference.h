#pragma once

// The gain and the fade by their definition, apart from the programs' code:
// extended arithmetic (a 64-bit significand, ties to even), written out
// with 128-bit whole numbers. On x86 processors, whose long double is that
// very format, the x87 namespace gives the same results from the hardware;
// the tests hold the whole-number reference to it there, and every build
// to the whole-number reference.

#include <cstdint>

namespace reference {

// Sample s scaled by f: the product, truncated toward zero, low 16 bits.
std::uint16_t gain(std::int16_t s, double f);
// Whether that product, truncated toward zero, lies outside -32768..32767,
// so that its low 16 bits wrapped.
bool gainwraps(std::int16_t s, double f);
// +-2 / len, rounded to 64 bits and then to a double.
double step(bool out, std::uint64_t len);
// Sample s faded at counter k: the gain k x step + offset and its product
// with s, each rounded to 64 bits, the product then to a double, then to
// the nearest whole number with halves going down; its low 16 bits.
std::uint16_t faded(std::uint64_t k, double step, std::uint32_t offset,
                    std::int16_t s);

}  // namespace reference

#if (defined(__x86_64__) || defined(__i386__)) && __LDBL_MANT_DIG__ == 64
#define TAM_HAVE_X87 1
namespace x87 {
std::uint16_t gain(std::int16_t s, double f);
bool gainwraps(std::int16_t s, double f);
double step(bool out, std::uint64_t len);
std::uint16_t faded(std::uint64_t k, double step, std::uint32_t offset,
                    std::int16_t s);
}  // namespace x87
#endif
