#pragma once

// What differs between the systems the suite runs on, kept in one place:
// 64-bit file offsets, holding the interrupts while a file is half done,
// and how a console shows text. POSIX is the default; Windows (MinGW-w64)
// has its own branch of each routine in os.cpp.

#include <cstdint>
#include <cstdio>

namespace os {
// Moves fp to at, counted as fseek's whence says, with 64-bit offsets on
// every system (long is 32 bits on Windows); false when the move failed,
// and then nothing may be written that depends on it.
bool seek(std::FILE* fp, std::int64_t at, int whence);

// fp's position with 64-bit offsets, or -1 when it cannot tell (a pipe).
std::int64_t tell(std::FILE* fp);

// True when standard output is a console on which a person reads the
// labels as text: a terminal whose locale uses UTF-8, or a Windows console.
// Anything else, above all a pipe or a file, takes bytes as they are.
bool textconsole();

// Writes UTF-8 text to the console that textconsole() found: as it is on
// a UTF-8 terminal, as wide characters on a Windows console, whose code
// page may be any.
void puttext(const char* utf8);
}  // namespace os
