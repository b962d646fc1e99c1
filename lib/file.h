#pragma once

// Whole-call file access: each routine opens its file, does one job and
// closes it again. Every failure is fatal with a message ending in "\n".

#include <cstdint>
#include <cstdio>

// The 4 bytes at offset as a little-endian number; bytes past the end of
// the file read as 0.
std::uint32_t irf(const char* path, std::int32_t offset);

// The whole file in a new sized block with spare uninitialised bytes behind
// it; an empty file is a read error. binload0 is binload with no spare
// bytes.
unsigned char* binload(const char* path, std::int32_t spare);
unsigned char* binload0(const char* path);

// Writes len bytes to path, appended or replacing the file. An empty path
// does nothing at all. A short write or a failed close is "disk full".
// These writers and wavhead open their file for every call (README.md
// says why they are kept).
void binsave(const char* path, const unsigned char* buf, std::uint32_t len,
             int append);
void binwrite(const char* path, const unsigned char* buf, std::uint32_t len);
void binappend(const char* path, const unsigned char* buf, std::uint32_t len);

// Creates or truncates path and writes a canonical header for datasize.
void wavhead(std::uint32_t datasize, const char* path);

// True when both paths exist and name the same file, however spelt; "-"
// names a standard stream, never a file.
bool samefile(const char* a, const char* b);

// True when the open stream fp (standard input included, which may come
// from any file) reads the file at path, however spelt or linked; a
// source is compared as it was opened, whatever its name names now.
bool samefile(std::FILE* fp, const char* path);
