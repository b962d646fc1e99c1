#pragma once

// Command-line numbers. A refused argument ends the process with a message
// that names it, before any file is opened.

#include <cstdint>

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
