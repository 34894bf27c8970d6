#pragma once
// The output channel, which copies the first-sector test's output to the report file, and the
// key readers.
#include <cstdint>
#include "base/text.h"
#include "console/colours.h"
#include "pc/console.h"

const char BellCode = 7;
const char EscCode = 27;

extern bool ReportEcho;   // a first-sector test is running: echoed output goes to the report too
extern uint8_t AnswerKey; // the last key read by ReadAnswerKey, upper-cased
extern uint8_t MenuKey;   // the last key read by ReadMenuKey, upper-cased

// A run with no screen and no keyboard (--test): no key prompt waits, and what the output channel
// echoes is gathered as plain lines (LF) for the standard output instead of the screen and the
// report file.
extern bool Unattended;
// The echoed output gathered since the last ClearEchoed; a run's lines are a few kilobytes, and
// what would not fit is cut.
void ClearEchoed();
const char* EchoedLines(size_t& Count);

// To the screen, and to the report file while FileSwitch and ReportEcho are both on.
void EchoWrite(const Text& Value);
void EchoWriteLn(const Text& Value = Text());
void EchoWriteLnRed(const Text& Value);    // in colour 12, then colour 7
void EchoWriteLnGreen(const Text& Value);  // in colour 2, then colour 7

// Text from outside the program (a path, a reason the system gave) whole, however long, in pieces
// of at most a Text each, with no line end; the screen wraps it at its last column. The codes that
// the screen takes as controls (bell, backspace, line feed, carriage return) show as "?", so that
// nothing in it moves the cursor or sounds the bell; every other code is a glyph.
void ConsoleWriteWhole(const char* Value);
void EchoWriteWhole(const char* Value);

// Line in Colour on a line of its own, then colour 7 again.
void SayInColour(uint8_t Colour, const Text& Line);
// Start, then Whole (a path that may be longer than a text) written in pieces, on a line of its
// own in Colour, then colour 7 again; through the output channel's echo when Echoed.
void SayWhole(uint8_t Colour, const Text& Start, const char* Whole, bool Echoed = false);

uint8_t UpperCaseKey(uint8_t Code);  // a to z become A to Z; every other code stays

// One key press: a key without a character (0 and its scan code) is read whole and gives 0, so a
// scan code can never pass for a typed character.
uint8_t ReadWholeKey();

void ReadAnswerKey();  // sets AnswerKey and echoes it as one character
void ReadMenuKey();    // sets MenuKey and echoes nothing
// Whether a prompt takes the keys typed before it was shown. Where its key starts something at once
// that cannot be undone, a bounce or a double press must not choose there (DropTypedAheadKeys).
enum class TypeAhead : bool { Kept, Dropped };

// Writes Question and reads answers (echoed) until Y or N, ringing the bell and asking again on a
// new line for any other key; then a line end. True for Y.
bool AskYesNo(const Text& Question, TypeAhead Keys = TypeAhead::Kept);
void WaitForAnyKey();  // polls until a key is there and takes it whole
void PressAnyKey();    // "Press a key to continue ", one key, then the prompt's row is blanked

// How a failure report ends: an empty line in red, "Aborting ..." in colour 7 and an empty line
// through the output channel, then the key prompt.
void EndFailureReport();

// How a finished operation ends: an empty line, Lines in Colour, colour 7, an empty line and the
// key prompt.
void StartResult(uint8_t Colour);  // the empty line, then Colour
void EndResult();                  // colour 7, the empty line and the key prompt
template <size_t Count>
void ShowResult(uint8_t Colour, const Text (&Lines)[Count]) {
    StartResult(Colour);
    for (const Text& Line : Lines) ConsoleWriteLn(Line);
    EndResult();
}
inline void ShowResult(uint8_t Colour, const Text& Line) {
    const Text Lines[] = {Line};
    ShowResult(Colour, Lines);
}
