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

// The one-column ASCII stand-in that shows Code where the terminal's character set is not UTF-8:
// the character itself for 32..126, a blank for 0, and for every other code a visible character
// (0x21..0x7E) near its glyph.
char AsciiOfPc(uint8_t Code);

// How glyphs go out: as UTF-8, or as their ASCII stand-ins.
enum GlyphForm : uint8_t { Utf8Glyphs, AsciiGlyphs };

// Writes the glyph of Code in Form to Out (1 to 3 bytes) and returns the number of bytes written.
int GlyphBytes(uint8_t Code, GlyphForm Form, char* Out);
