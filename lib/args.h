#pragma once

// Command-line arguments. A refused argument ends the process with a
// message that names it, before any file is opened.

#include <cstdint>

// When "--help" or "--version" is the only argument, writes text (the
// program's banner and usage line) to standard output and ends the process
// with status 0, or -1 when the text could not be written. Any other command
// line returns untouched, so a file of that name needs "./--help".
void helparg(int argc, char** argv, const char* text);

// "min:sec" in whole seconds, read as "%d:%d" reads it (white space
// before each number, a sign, text after the seconds ignored). Each part
// must fit an int and minutes x 60 + seconds 32 bits; the total may be
// negative (the callers test that themselves). what names the argument in
// the message ("start time").
std::int32_t timearg(const char* arg, const char* what);

// A finite factor, as "%lf" reads it.
double factorarg(const char* arg, const char* what);

// The byte length of secs seconds of sample data; refused when it would
// not fit the header's 32-bit data size. what names it in the message.
std::uint32_t spanlen(std::int64_t secs, const char* what);
