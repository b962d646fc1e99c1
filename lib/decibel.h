#pragma once

// Gains written in decibels, turned into the factor they stand for. The
// factor is computed with integer arithmetic only, so it is the same double
// on every machine and with every C library.

#include <cstddef>

// The double nearest 10^(x/20), where x is the decimal number spelt by
// text[0..len): an optional sign, digits with at most one '.', and an
// optional exponent (e/E, optional sign, digits); no blanks, no hex, no unit.
// Returns false when the text is not such a number or the result is not a
// finite double (too large); results that underflow give the correctly
// rounded subnormal or zero.
bool dbfactor(const char* text, std::size_t len, double* out);
