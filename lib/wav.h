#pragma once

// The one file layout of the suite: a 44-byte RIFF/WAVE header followed
// directly by 16-bit stereo samples at 44100 frames per second.

#include <cstdint>
#include <cstdio>

namespace wav {
inline constexpr std::uint32_t header_size = 44;
inline constexpr std::int32_t riff_size_at = 4;   // RIFF chunk size field
inline constexpr std::int32_t data_size_at = 40;  // data size field
// "WAVE" + the 24-byte fmt chunk + the 8-byte data chunk header.
inline constexpr std::uint32_t riff_over_data = 36;
inline constexpr std::uint32_t byte_rate = 176400;
static_assert(byte_rate == 44100 * 2 * 2, "frames/s x channels x bytes");
}  // namespace wav

// Reads the first 44 bytes of fp, which stands at the file's start, into
// buf and tells whether they have the canonical layout: "RIFF", "WAVEfmt"
// at 8 and "data" at 36. A file with any other chunk between the format
// chunk and the samples fails, so that no editor ever takes another
// chunk's bytes for samples. A short read fails too.
bool hdrok(std::FILE* fp, unsigned char* buf);

// Sample data moves in whole pieces of up to 64 KiB, so a stream buffer
// only adds copies, and around every seek a re-aligning read. Call it right
// after opening, before any read.
void nobuffer(std::FILE* fp);

// Opens path in mode ("rb" or "rb+") and checks its header into buf; ends
// the process with "Open error" or with hdrmsg when that fails.
std::FILE* openwav(const char* path, const char* mode, unsigned char* buf,
                   const char* hdrmsg);
