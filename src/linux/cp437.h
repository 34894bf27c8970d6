#pragma once
// Code page 437, the character set of the PC text screen, and its way to and from Unicode.
#include <cstdint>

// The Unicode code point of the glyph that the PC screen shows for Code. Code 0 shows as a blank.
uint32_t UnicodeOfPc(uint8_t Code);

// The PC code whose glyph is CodePoint, or -1 when the code page has none. Printable ASCII maps to
// itself; the blank of code 0 is never given back (a blank is 32).
int PcOfUnicode(uint32_t CodePoint);

// Writes the glyph of Code to Out as UTF-8 (1 to 3 bytes, Out holds at least 3) and returns the
// number of bytes written.
int Utf8OfPc(uint8_t Code, char* Out);
