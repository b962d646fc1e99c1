#pragma once

// What differs between the systems the suite runs on, kept in one place:
// 64-bit file offsets, reads and writes at an offset, telling files apart
// and cutting them by name, holding the interrupts while a file is half
// done, and how a console shows text. POSIX is the default; Windows (MinGW-w64)
// has its own branch of each routine in os.cpp.

#include <cstdint>
#include <cstdio>

namespace os {
// Puts fp, a standard stream, in binary mode: standard input and output
// carry bytes, never text, and Windows would otherwise turn line ends and
// stop at a 0x1A byte. Nothing to do elsewhere.
void binarymode(std::FILE* fp);

// Moves fp to at, counted as fseek's whence says, with 64-bit offsets on
// every system (long is 32 bits on Windows); false when the move failed,
// and then nothing may be written that depends on it.
bool seek(std::FILE* fp, std::int64_t at, int whence);

// fp's position with 64-bit offsets, or -1 when it cannot tell (a pipe).
std::int64_t tell(std::FILE* fp);

// Whether readat and writeat work here: reads and writes at an offset of
// a stream's file, leaving its position alone, so that blocks may be read
// ahead and written behind without a seek between. False on Windows, where
// the callers go through the stream instead.
bool offsetio();

// Reads up to n bytes at offset at of fp's file into buf; false on an
// error. *got is less than n only where the file ends. What fp buffers is
// not seen: it is meant for an unbuffered stream.
bool readat(std::FILE* fp, unsigned char* buf, std::uint32_t n,
            std::uint64_t at, std::uint32_t* got);

// Writes the n bytes of buf at offset at of fp's file; false unless all
// were written.
bool writeat(std::FILE* fp, const unsigned char* buf, std::uint32_t n,
             std::uint64_t at);

// Whether paths a and b name one file that exists (the same device and
// file number, however each is spelled or linked).
bool samefile(const char* a, const char* b);

// Cuts or extends the file at path to size bytes; false on a failure.
bool resize(const char* path, std::uint64_t size);

// True when standard output is a console on which a person reads the
// labels as text: a terminal whose locale uses UTF-8, or a Windows console.
// Anything else, above all a pipe or a file, takes bytes as they are.
bool textconsole();

// Writes UTF-8 text to the console that textconsole() found: as it is on
// a UTF-8 terminal, as wide characters on a Windows console, whose code
// page may be any.
void puttext(const char* utf8);
}  // namespace os
