#include "linux/screen.h"

#include "pc/console.h"

// The PC palette orders blue, green, red; ANSI orders red, green, blue.
static const uint8_t AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

static void NextRow(ScreenCursor& Cursor) {
    // Row 25 is the bottom of the scroll region: the terminal scrolls and the cursor stays there.
    if (Cursor.Row < ScreenRows) Cursor.Row++;
}

int RenderCode(uint8_t Code, ScreenCursor& Cursor, GlyphForm Form, char* Out) {
    switch (Code) {
    case 7:
        Out[0] = '\a';
        return 1;
    case 8:
        if (Cursor.Column == 1) return 0;
        Cursor.Column--;
        Out[0] = '\b';
        return 1;
    case 10:
        NextRow(Cursor);
        Out[0] = '\n';
        return 1;
    case 13:
        Cursor.Column = 1;
        Out[0] = '\r';
        return 1;
    }
    int Length = GlyphBytes(Code, Form, Out);
    if (Cursor.Column < ScreenColumns) {
        Cursor.Column++;
        return Length;
    }
    // Leave no pending wrap behind on an 80-column terminal, and on a wider one go on where the
    // PC would: the next row, column 1.
    Out[Length++] = '\r';
    Out[Length++] = '\n';
    Cursor.Column = 1;
    NextRow(Cursor);
    return Length;
}

static int Append(char* Out, int Length, const char* Part) {
    while (*Part) Out[Length++] = *Part++;
    return Length;
}

int ColourSequence(uint8_t Colour, char* Out) {
    Colour &= 0x0F;
    int Sgr = Colour < 8 ? 30 + AnsiOfPc[Colour] : 90 + AnsiOfPc[Colour - 8];
    int Length = Append(Out, 0, ColourSequenceStart);
    Out[Length++] = static_cast<char>('0' + Sgr / 10);
    Out[Length++] = static_cast<char>('0' + Sgr % 10);
    return Append(Out, Length, ColourSequenceEnd);
}

// ---- The plain transcript -------------------------------------------------------------------

static int EndLine(TranscriptLine& Line, char* Out, int Length) {
    Out[Length++] = '\r';
    Out[Length++] = '\n';
    Line.Emitted = 0;
    Line.Extent = 0;
    return Length;
}

// Sends the blanks between what is out and column Upto (exclusive).
static int SendBlanksUpTo(TranscriptLine& Line, int Upto, char* Out, int Length) {
    while (Line.Emitted < Upto - 1) {
        Out[Length++] = ' ';
        Line.Emitted++;
    }
    return Length;
}

static int TranscribeGlyph(uint8_t Code, TranscriptLine& Line, GlyphForm Form, char* Out) {
    int Length = 0;
    bool Blank = Code == ' ' || Code == 0;  // code 0 shows as a blank too
    if (!Blank) {
        // Text over text already out: the PC would replace it, the transcript keeps both lines.
        if (Line.Column <= Line.Emitted) Length = EndLine(Line, Out, Length);
        Length = SendBlanksUpTo(Line, Line.Column, Out, Length);
        Length += GlyphBytes(Code, Form, Out + Length);
        Line.Emitted = Line.Column;
    }
    if (Line.Column > Line.Extent) Line.Extent = Line.Column;
    if (Line.Column < ScreenColumns) {
        Line.Column++;
        return Length;
    }
    Length = SendBlanksUpTo(Line, Line.Extent + 1, Out, Length);
    Line.Column = 1;
    return EndLine(Line, Out, Length);
}

int TranscribeCode(uint8_t Code, TranscriptLine& Line, GlyphForm Form, bool Bell, char* Out) {
    switch (Code) {
    case 7:
        if (!Bell) return 0;
        Out[0] = '\a';
        return 1;
    case 8:
        if (Line.Column > 1) Line.Column--;
        return 0;
    case 10: {
        int Length = SendBlanksUpTo(Line, Line.Extent + 1, Out, 0);
        return EndLine(Line, Out, Length);
    }
    case 13:
        Line.Column = 1;
        return 0;
    }
    return TranscribeGlyph(Code, Line, Form, Out);
}

int TranscribeClearToLineEnd(TranscriptLine& Line, char* Out) {
    // Blanking text that is out already (a key prompt going away) ends its line, with the line's
    // own blanks; the next text starts the next one.
    if (Line.Column <= Line.Emitted) return EndLine(Line, Out, SendBlanksUpTo(Line, Line.Extent + 1, Out, 0));
    if (Line.Extent >= Line.Column) Line.Extent = Line.Column - 1;
    return 0;
}

int TranscribeClearScreen(TranscriptLine& Line, char* Out) {
    int Length = Line.Extent > 0 ? EndLine(Line, Out, SendBlanksUpTo(Line, Line.Extent + 1, Out, 0)) : 0;
    Line.Column = 1;
    return Length;
}

int TranscribeHeldBlanks(TranscriptLine& Line, char* Out) { return SendBlanksUpTo(Line, Line.Extent + 1, Out, 0); }
