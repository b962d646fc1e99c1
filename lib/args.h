#pragma once

// Command-line arguments. A refused argument ends the process with a
// message that names it, before any file is opened. Every argument is read
// whole: text after a number or a time is refused, never ignored.

#include <cstdint>

// When "--help" or "--version" is the only argument, writes help or version
// to standard output and ends the process with status 0, or -1 when the
// text could not be written. Any other command line returns untouched, so a
// file of that name needs "./--help".
void helparg(int argc, char** argv, const char* version, const char* help);

// White space (space, tab, newline, vertical tab, form feed, carriage
// return) may stand before and after a factor or a time, and before each
// part of a time.

// A finite factor: a decimal or hexadecimal ("0x1p-1") floating-point
// number with an optional sign, read exactly as written (correctly rounded,
// whatever the locale or the C library), optionally followed by a unit:
// "%" for hundredths (the double nearest the written value / 100) or "dB"
// ("db") for amplitude decibels (the double nearest 10^(x/20)). A unit
// goes with decimal numbers only. what names the argument in a refusal
// ("first factor").
double factorarg(const char* arg, const char* what);

// What --help says of times, in every program that takes one.
#define TAM_TIMES_HELP                                                       \
  "A time is [h:]m:s or a number of seconds; the seconds may carry a\n"      \
  "decimal fraction (1:30.5, 0:0.25, 90.5, 1:02:03.040). It is counted in\n" \
  "frames of 1/44100 s, to the nearest frame with halves going up\n"         \
  "(0.005 s is frame 221).\n"

// Frames (1/44100 s) of CD audio.
inline constexpr std::int64_t frame_rate = 44100;

// A time, "[h:]m:s" or a plain number of seconds "s", as frames: each part
// a whole number with an optional sign, the last one optionally with a
// decimal fraction. The total h x 3600 + m x 60 + s, taken exactly, becomes
// frames once, to the nearest frame with halves going up:
// floor(total x 44100 + 1/2). Each part must fit an int and the total a
// signed 32-bit count of seconds; the total may be negative (the callers
// test that themselves). what names the argument ("start time").
std::int64_t timearg(const char* arg, const char* what);

// The byte length of frames frames of sample data; refused when it would
// not fit the header's 32-bit data size. what names it in the message.
std::uint32_t spanlen(std::int64_t frames, const char* what);

// The stretch between two times given in either order.
struct timerange {
  std::int64_t first;  // frame of the earlier time
  std::uint32_t len;   // bytes from there to the later time
  bool reversed;       // the first argument was the later time
};

// Reads the start and the end time, refuses either when it is negative
// (the first argument first), orders them and measures the stretch, which
// must stay under 4 GiB of samples.
timerange timepair(const char* start, const char* end);
