// The console's output side without a terminal: what each code becomes on the wire, on a terminal
// and in a plain transcript, and where the counted cursor goes.
#include "linux/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RenderCase {
    const char* What;
    int Row, Column;
    uint8_t Code;
    std::string Bytes;
    int NewRow, NewColumn;
};

const std::vector<RenderCase> RenderCases = {
    {"a letter", 1, 1, 'A', "A", 1, 2},
    {"a letter mid-row", 12, 40, 'z', "z", 12, 41},
    {"column 79", 3, 79, 'x', "x", 3, 80},
    {"column 80 wraps at once", 3, 80, 'x', "x\r\n", 4, 1},
    {"column 80 of row 25 scrolls", 25, 80, 'x', "x\r\n", 25, 1},
    {"bell", 5, 7, 7, "\a", 5, 7},
    {"backspace", 5, 7, 8, "\b", 5, 6},
    {"backspace at column 1", 5, 1, 8, "", 5, 1},
    {"line feed", 5, 7, 10, "\n", 6, 7},
    {"line feed on row 25", 25, 7, 10, "\n", 25, 7},
    {"carriage return", 5, 7, 13, "\r", 5, 1},
    {"code 0 is a blank", 1, 1, 0, " ", 1, 2},
    {"esc shows its glyph", 1, 1, 27, "\xe2\x86\x90", 1, 2},
    {"tab shows its glyph", 1, 1, 9, "\xe2\x97\x8b", 1, 2},
    {"a box corner", 2, 2, 0xC9, "\xe2\x95\x94", 2, 3},
    {"a glyph in column 80", 2, 80, 0xDB, "\xe2\x96\x88\r\n", 3, 1},
    {"code 255", 1, 1, 0xFF, "\xc2\xa0", 1, 2},
};

TEST(ScreenRendering, EachCodeBecomesItsBytesAndMovesTheCursor) {
    for (const RenderCase& Case : RenderCases) {
        ScreenCursor Cursor;
        Cursor.Row = Case.Row;
        Cursor.Column = Case.Column;
        char Out[MaxRenderedBytes];
        int Length = RenderCode(Case.Code, Cursor, Utf8Glyphs, Out);
        ASSERT_LE(Length, MaxRenderedBytes) << Case.What;
        EXPECT_EQ(std::string(Out, Length), Case.Bytes) << Case.What;
        EXPECT_EQ(Cursor.Row, Case.NewRow) << Case.What;
        EXPECT_EQ(Cursor.Column, Case.NewColumn) << Case.What;
    }
}

std::string RenderAll(const std::string& Codes, ScreenCursor& Cursor) {
    std::string Out;
    for (unsigned char Code : Codes) {
        char Bytes[MaxRenderedBytes];
        Out.append(Bytes, RenderCode(Code, Cursor, Utf8Glyphs, Bytes));
    }
    return Out;
}

// Without UTF-8 a glyph is one ASCII byte and takes the same one column, so nothing shifts.
TEST(ScreenRendering, AsciiGlyphsKeepTheCursorWhereUtf8GlyphsPutIt) {
    for (int Code = 0; Code < 256; Code++) {
        SCOPED_TRACE(Code);
        ScreenCursor Utf8, Ascii;
        Utf8.Column = Ascii.Column = 79;
        // Column 79, then 80 and its wrap.
        for (int Step = 0; Step < 2; Step++) {
            char Utf8Bytes[MaxRenderedBytes], AsciiBytes[MaxRenderedBytes];
            RenderCode(static_cast<uint8_t>(Code), Utf8, Utf8Glyphs, Utf8Bytes);
            int Length = RenderCode(static_cast<uint8_t>(Code), Ascii, AsciiGlyphs, AsciiBytes);
            EXPECT_EQ(Ascii.Column, Utf8.Column);
            EXPECT_EQ(Ascii.Row, Utf8.Row);
            for (int Index = 0; Index < Length; Index++) EXPECT_LT(static_cast<unsigned char>(AsciiBytes[Index]), 0x80);
        }
    }
}

TEST(ScreenRendering, LongTextWrapsEveryEightyColumnsAndScrollsAtRow25) {
    ScreenCursor Cursor;
    std::string Out = RenderAll(std::string(81, '#'), Cursor);
    EXPECT_EQ(Out, std::string(80, '#') + "\r\n#");
    EXPECT_EQ(Cursor.Row, 2);
    EXPECT_EQ(Cursor.Column, 2);

    // A full screen and one more row: the cursor stays on the bottom row.
    Cursor = ScreenCursor();
    RenderAll(std::string(26 * 80 + 5, '.'), Cursor);
    EXPECT_EQ(Cursor.Row, 25);
    EXPECT_EQ(Cursor.Column, 6);
}

TEST(ScreenRendering, ALineEndAfterAFullRowLeavesAnEmptyRow) {
    ScreenCursor Cursor;
    std::string Out = RenderAll(std::string(80, '-') + "\r\n", Cursor);
    EXPECT_EQ(Out, std::string(80, '-') + "\r\n\r\n");
    EXPECT_EQ(Cursor.Row, 3);
    EXPECT_EQ(Cursor.Column, 1);
}

// Each colour comes with the black background of the PC screen.
TEST(ScreenRendering, PcColoursBecomeAnsiForegroundsOnBlack) {
    const std::vector<std::pair<int, std::string>> Cases = {
        {0, "\x1b[40;30m"}, {1, "\x1b[40;34m"}, {2, "\x1b[40;32m"}, {3, "\x1b[40;36m"},
        {4, "\x1b[40;31m"}, {5, "\x1b[40;35m"}, {6, "\x1b[40;33m"}, {7, "\x1b[40;37m"},
        {8, "\x1b[40;90m"}, {9, "\x1b[40;94m"}, {10, "\x1b[40;92m"}, {11, "\x1b[40;96m"},
        {12, "\x1b[40;91m"}, {13, "\x1b[40;95m"}, {14, "\x1b[40;93m"}, {15, "\x1b[40;97m"},
        {16 + 12, "\x1b[40;91m"},
    };
    for (const auto& [Colour, Sequence] : Cases) {
        char Out[MaxRenderedBytes];
        int Length = ColourSequence(static_cast<uint8_t>(Colour), Out);
        EXPECT_EQ(std::string(Out, Length), Sequence) << Colour;
    }
}

// ---- The plain transcript -------------------------------------------------------------------

// Feeds Steps to one transcript line: plain codes, with "~K" for a clear to the line's end, "~C"
// for a clear of the screen and "~F" for the flush before a wait.
std::string Transcribe(const std::string& Steps, bool Bell = false) {
    TranscriptLine Line;
    std::string Out;
    char Bytes[MaxTranscribedBytes];
    for (size_t Index = 0; Index < Steps.size(); Index++) {
        int Length;
        if (Steps[Index] == '~') {
            char Kind = Steps[++Index];
            Length = Kind == 'K'   ? TranscribeClearToLineEnd(Line, Bytes)
                     : Kind == 'C' ? TranscribeClearScreen(Line, Bytes)
                                   : TranscribeHeldBlanks(Line, Bytes);
        } else {
            Length = TranscribeCode(static_cast<uint8_t>(Steps[Index]), Line, Utf8Glyphs, Bell, Bytes);
        }
        EXPECT_LE(Length, MaxTranscribedBytes);
        Out.append(Bytes, static_cast<size_t>(Length));
    }
    return Out;
}

struct TranscriptCase {
    const char* What;
    std::string Steps;
    std::string Out;
};

const std::vector<TranscriptCase> TranscriptCases = {
    {"lines as written", "ab\r\ncd\r\n", "ab\r\ncd\r\n"},
    {"a line's trailing blanks go with it", " W  -   \r\n \r\n", " W  -   \r\n \r\n"},
    {"an empty line", "\r\n\r\n", "\r\n\r\n"},
    // The key prompt: out whole before its wait, then blanked; it stays a line of its own.
    {"a prompt blanked for the next line", "Press a key to continue ~F\r~K---\r\n",
     "Press a key to continue \r\n---\r\n"},
    {"a prompt blanked before any flush (a key typed ahead)", "Press a key to continue \r~K---\r\n",
     "Press a key to continue \r\n---\r\n"},
    // The announcement's prompt, blanked over 20 columns and written over by the warning.
    {"a prompt written over", "Press ~F\r      \r W A\r\n", "Press \r\n W A\r\n"},
    {"blanks over text end no line", "abc\r   \r\n", "abc\r\n"},
    {"a lone line feed keeps the column", "ab\ncd", "ab\r\n  cd"},
    {"a cleared screen ends the line in progress", "menu: ~Cnext", "menu: \r\nnext"},
    {"a clear after a line end adds nothing", "done\r\n~Cnext", "done\r\nnext"},
    {"clearing the rest of a line drops its held blanks", "ab   \b\b\b~K\r\n", "ab\r\n"},
    {"a line blanked whole stays, an empty one follows", "ab\r~K\r\n", "ab\r\n\r\n"},
    {"a full row wraps", std::string(81, 'x'), std::string(80, 'x') + "\r\nx"},
    {"a backspace over text starts a new line", "ab\bc", "ab\r\n c"},
    {"no escape byte for code 27, its glyph", "\x1b", "\xe2\x86\x90"},
    {"the bell is dropped off a terminal", "a\ab", "ab"},
};

TEST(ScreenTranscript, LinesComeOutAsTheScreenShowedThem) {
    for (const TranscriptCase& Case : TranscriptCases) EXPECT_EQ(Transcribe(Case.Steps), Case.Out) << Case.What;
}

TEST(ScreenTranscript, TheBellSoundsOnADumbTerminal) {
    EXPECT_EQ(Transcribe("a\ab", true), "a\ab");
}

}  // namespace
