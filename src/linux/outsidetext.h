#pragma once
// Text from outside the program (paths, mount points, sysfs values, error texts) made safe to
// show: nothing in it may steer the terminal that shows it. Pure: no terminal needed.
#include <cstddef>
#include <cstdint>

// The character set of the terminal (the user's locale).
enum OutsideCharset : uint8_t { Utf8Charset, EightBitCharset };

// The stand-in for every byte, or character, that could steer a terminal.
const char OutsideStandIn = '?';

// One character of outside text at In (Left bytes, at least 1), cleaned: writes its bytes, or the
// stand-in, to Out (room for 4 bytes) and returns how many bytes of In it took; Written gets the
// bytes written. Stood in for:
// - the C0 controls 00h..1Fh and DEL 7Fh, always;
// - with EightBitCharset, the bytes 80h..9Fh, which an 8-bit terminal takes as C1 controls (9Bh is
//   a CSI there);
// - with Utf8Charset, the C1 controls U+0080..U+009F, the bidirectional controls that reorder what
//   the line shows (U+202A..U+202E, U+2066..U+2069), and every byte that is no part of a whole,
//   valid UTF-8 character, one stand-in each.
int CleanOutsideCharacter(const char* In, size_t Left, OutsideCharset Charset, char* Out, int& Written);

// The same for the PC screen: Code gets the code-page-437 code that shows the character, or the
// stand-in where the code page has none or it is a control. Returns how many bytes of In it took.
int ScreenCodeOfOutside(const char* In, size_t Left, OutsideCharset Charset, uint8_t& Code);

// All of In cleaned into Out (Size bytes, at least 1), NUL-terminated, cut before a character
// that does not fit. Returns the bytes written, the NUL aside.
size_t CleanOutsideText(const char* In, OutsideCharset Charset, char* Out, size_t Size);
