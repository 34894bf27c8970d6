#pragma once
// The PC text screen as terminal output: every escape sequence the console sends, and the steps
// that turn one code written to the screen into output bytes, on a terminal (RenderCode) or as a
// plain transcript (TranscribeCode). Pure: no terminal needed.
#include <cstdint>

#include "linux/cp437.h"

// The escape sequences of the console, all of them. The PC screen is drawn on black whatever the
// terminal's own background, so the black background goes with every colour and every clear.
const char SetScrollRegionSequence[] = "\x1b[1;25r";  // rows 1..25 scroll; homes the cursor
const char ResetScrollRegionSequence[] = "\x1b[r";
const char BlackBackgroundSequence[] = "\x1b[40m";
const char ClearScreenSequence[] = "\x1b[H\x1b[2J";
const char ClearToLineEndSequence[] = "\x1b[K";
const char ResetAttributesSequence[] = "\x1b[0m";
const char SaveCursorSequence[] = "\x1b" "7";
const char RestoreCursorSequence[] = "\x1b" "8";
const char ColourSequenceStart[] = "\x1b[40;";  // black background, then the foreground's SGR number
const char ColourSequenceEnd[] = "m";

// The cursor as the console counts it: row 1..25, column 1..80, whatever the terminal's size.
struct ScreenCursor {
    int Row = 1;
    int Column = 1;
};

// The most bytes that RenderCode or ColourSequence writes.
const int MaxRenderedBytes = 12;

// Writes to Out the terminal bytes that show Code at Cursor, its glyph in Form, and moves Cursor as
// the PC screen does: 7 sounds the bell, 8 moves one column left but not past column 1, 10 one row
// down, 13 to column 1; any other code shows its glyph and moves one column right, and once a glyph
// lands in column 80 the cursor goes at once to column 1 of the next row. A move down from row 25
// scrolls. Returns the number of bytes written.
int RenderCode(uint8_t Code, ScreenCursor& Cursor, GlyphForm Form, char* Out);

// Writes to Out the sequence that sets the black background and the foreground to PC colour Colour
// (0..15; higher values taken modulo 16): the dark eight as SGR 30..37, the bright eight as 90..97.
int ColourSequence(uint8_t Colour, char* Out);

// ---- The plain transcript -------------------------------------------------------------------
// Where the output is no terminal, the screen goes out as lines of text and nothing else: no
// escape sequence, no carriage return that moves back over text already out. What the PC screen
// would write over (a key prompt blanked for the next line, a row written anew from column 1)
// stays in the transcript as a line of its own, and the new text starts the next line, indented to
// its column. Blanks are held back until text follows them or their line ends, so that blanking a
// row leaves no line of blanks behind; a line's own trailing blanks still go out with it.

// One output line as far as it has gone out.
struct TranscriptLine {
    int Column = 1;   // the PC cursor's column
    int Emitted = 0;  // columns of this line already out
    int Extent = 0;   // columns written on this line, held-back blanks included
};

// The most bytes that one call below writes: a line end, a line's held-back blanks, a glyph and the
// line end of a wrap.
const int MaxTranscribedBytes = 2 + 80 + 3 + 2;

// Writes to Out the transcript bytes for Code, as RenderCode does for a terminal (the bell only
// when Bell is true). Returns the number of bytes written.
int TranscribeCode(uint8_t Code, TranscriptLine& Line, GlyphForm Form, bool Bell, char* Out);

// The transcript's forms of clearing the rest of the row, and of clearing the screen (the line in
// progress ends; the next screen starts on a line of its own).
int TranscribeClearToLineEnd(TranscriptLine& Line, char* Out);
int TranscribeClearScreen(TranscriptLine& Line, char* Out);

// The blanks held back at the end of the line, sent before the program waits (a prompt's blank).
int TranscribeHeldBlanks(TranscriptLine& Line, char* Out);
