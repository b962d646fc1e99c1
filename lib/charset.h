#pragma once

// Text in a named character set turned into UTF-8: iconv on POSIX, the
// code pages of MultiByteToWideChar on Windows. The one place that knows
// how each system converts; everything else sees UTF-8.

#include <string>
#include <string_view>

// Whether text may be converted from charset here ("CP1252", "Shift_JIS").
bool charsetknown(const char* charset);

// Converts text, in charset, to UTF-8 into *out. False, with *out
// unspecified, when text holds a byte sequence that charset does not
// define, or charset is not known: the text is then not in that charset,
// and no character is ever replaced or dropped.
bool toutf8(const char* charset, std::string_view text, std::string* out);

// Whether text is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing past U+10FFFF, no cut sequence.
bool isutf8(std::string_view text);
