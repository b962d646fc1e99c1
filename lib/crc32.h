#pragma once

// CRC-32 as zip, PNG and EAC's logs use it: the bits of each byte taken
// lowest first, the generator 0x04C11DB7 (0xEDB88320 reflected), the
// register preset to all ones and inverted at the end; "123456789" gives
// 0xCBF43926.

#include <cstddef>
#include <cstdint>

// The CRC of crc's bytes followed by the n bytes at p, where crc is the
// CRC of the bytes before (0 for none). Through libdeflate where the build
// has it, which folds with carry-less multiplies (PCLMULQDQ, PMULL) at
// several times the speed of a table loop; elsewhere crc32table.
std::uint32_t crc32(std::uint32_t crc, const unsigned char* p, std::size_t n);

// The same CRC by a loop of ours, sixteen bytes per step through sixteen
// tables of 256 words: the portable path and what the library is checked
// against.
std::uint32_t crc32table(std::uint32_t crc, const unsigned char* p,
                         std::size_t n);

// What appending n bytes does to a CRC, for crc32cat: multiplying by
// x^(8n) modulo the generator. Costs one step per bit of n; a caller that
// appends pieces of one length makes it once.
struct crc32shift {
  std::uint32_t factor;  // x^(8n) mod the generator, reflected
};
crc32shift crc32after(std::uint64_t n);

// The CRC of A followed by B from the CRC of A, the CRC of B alone, and
// the shift of B's length: no byte is read again.
std::uint32_t crc32cat(std::uint32_t a, std::uint32_t b, crc32shift s);
