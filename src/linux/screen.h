#pragma once
// The PC text screen as terminal output: every escape sequence the console sends, and the step
// that turns one code written to the screen into terminal bytes while counting the cursor. Pure:
// no terminal needed.
#include <cstdint>

// The escape sequences of the console, all of them.
const char SetScrollRegionSequence[] = "\x1b[1;25r";  // rows 1..25 scroll; homes the cursor
const char ResetScrollRegionSequence[] = "\x1b[r";
const char ClearScreenSequence[] = "\x1b[H\x1b[2J";
const char ClearToLineEndSequence[] = "\x1b[K";
const char ResetAttributesSequence[] = "\x1b[0m";
const char SaveCursorSequence[] = "\x1b" "7";
const char RestoreCursorSequence[] = "\x1b" "8";
const char ForegroundSequenceStart[] = "\x1b[";  // then the SGR number of the colour, then "m"
const char ForegroundSequenceEnd[] = "m";

// The cursor as the console counts it: row 1..25, column 1..80, whatever the terminal's size.
struct ScreenCursor {
    int Row = 1;
    int Column = 1;
};

// The most bytes that RenderCode or ColourSequence writes.
const int MaxRenderedBytes = 8;

// Writes to Out the terminal bytes that show Code at Cursor, and moves Cursor as the PC screen
// does: 7 sounds the bell, 8 moves one column left but not past column 1, 10 one row down, 13 to
// column 1; any other code shows its glyph and moves one column right, and once a glyph lands in
// column 80 the cursor goes at once to column 1 of the next row. A move down from row 25 scrolls.
// Returns the number of bytes written.
int RenderCode(uint8_t Code, ScreenCursor& Cursor, char* Out);

// Writes to Out the sequence that sets the foreground to PC colour Colour (0..15; higher values
// taken modulo 16): the dark eight as SGR 30..37, the bright eight as SGR 90..97.
int ColourSequence(uint8_t Colour, char* Out);
