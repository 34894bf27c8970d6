#include "linux/screen.h"

#include "linux/cp437.h"
#include "pc/console.h"

// The PC palette orders blue, green, red; ANSI orders red, green, blue.
static const uint8_t AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

static void NextRow(ScreenCursor& Cursor) {
    // Row 25 is the bottom of the scroll region: the terminal scrolls and the cursor stays there.
    if (Cursor.Row < ScreenRows) Cursor.Row++;
}

int RenderCode(uint8_t Code, ScreenCursor& Cursor, char* Out) {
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
    int Length = Utf8OfPc(Code, Out);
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

int ColourSequence(uint8_t Colour, char* Out) {
    Colour &= 0x0F;
    int Sgr = Colour < 8 ? 30 + AnsiOfPc[Colour] : 90 + AnsiOfPc[Colour - 8];
    int Length = 0;
    for (const char* Part = ForegroundSequenceStart; *Part; Part++) Out[Length++] = *Part;
    Out[Length++] = static_cast<char>('0' + Sgr / 10);
    Out[Length++] = static_cast<char>('0' + Sgr % 10);
    for (const char* Part = ForegroundSequenceEnd; *Part; Part++) Out[Length++] = *Part;
    return Length;
}
