#pragma once

// What differs between the systems the suite runs on, kept in one place:
// 64-bit file offsets, reads and writes at an offset, telling files apart
// and cutting them, the processors a
// thread may run on, holding the interrupts while a file is half done, and
// how a console shows text. POSIX is the default; Windows (MinGW-w64)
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

// A file once it is open is known by what it is, never again by its name,
// which a rename may give to another file meanwhile.
//
// What tells a file from every other: its device and file number (on
// Windows its volume and file index), however it is spelled or linked.
// known is false where the system cannot tell (a missing file, a pipe on
// Windows, a failed call): such a file is taken for one of its own.
struct fileid {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool known = false;
};
fileid identify(std::FILE* fp);
fileid identify(const char* path);
// Whether a and b are known to be one file.
inline bool same(const fileid& a, const fileid& b) {
  return a.known && b.known && a.device == b.device && a.number == b.number;
}

// Cuts or extends fp's file to size bytes; false on a failure. fp is
// unbuffered, so nothing it holds is lost.
bool resize(std::FILE* fp, std::uint64_t size);

// Makes a write past the file size limit (ulimit -f) fail, as on a full
// disk, instead of ending the process by SIGXFSZ, so that a run that
// changes a file in place can put it back. Nothing to do on Windows.
void writelimitfails();

// How many processors this process may run on at once (at least 1).
unsigned processors();

// Tells the processor that the thread is spinning on a value another
// thread will change, which spares the other thread of the same core.
void relax();

// True when standard output is a console on which a person reads the
// labels as text: a terminal whose locale uses UTF-8, or a Windows console.
// Anything else, above all a pipe or a file, takes bytes as they are.
bool textconsole();

// Writes UTF-8 text to the console that textconsole() found: as it is on
// a UTF-8 terminal, as wide characters on a Windows console, whose code
// page may be any.
void puttext(const char* utf8);
}  // namespace os
