#pragma once
// The PC text console, played on the terminal: an 80x25 screen in the 16 colours of the PC text
// palette, and the keyboard.
//
// Output: characters go to the cursor, which moves right; past column 80 the text goes on at the
// start of the next row, and a move down from row 25 scrolls the screen up one row. Code 7 sounds
// the bell (the cursor stays), 8 moves one column left (not past column 1), 10 one row down, 13 to
// column 1; every other code, 0 and 27 included, shows its code-page-437 glyph.
//
// Keys: a key that gives a character returns its code (Enter 13, Backspace 8, a lone Esc 27). A key
// that gives none (cursor, Home/End, PgUp/PgDn, Ins/Del, F1..F12, an unknown sequence) returns 0,
// and its PC scan code is the next code read.
//
// When the keyboard input ends, or a signal that ends the program arrives (Ctrl-C, SIGTERM, SIGHUP
// and every other whose default action ends a process), the next key wait or pause ends the
// program through Halt with a one-line message (outside the screen) and a non-zero exit code.
#include <cstdint>
#include "base/text.h"

const int ScreenColumns = 80;
const int ScreenRows = 25;
// The rows of the tallest screen, from its clear down to the prompt it waits at: the advanced menu.
// A terminal with fewer rows scrolls the top of that screen away before it can be read.
const int TallestScreenRows = 22;

void SetColourTextMode();            // once, before any output: blank screen, cursor at the top-left
void SetTextColour(uint8_t Colour);  // 0..15, the foreground only; the background is never touched
void ClearScreen();                  // blanks the screen, cursor to the top-left
void ClearToLineEnd();               // blanks from the cursor to the end of its row; the cursor stays

void ConsoleWrite(const Text& Value);  // at the cursor in the current colour, with no line end
inline void ConsoleWrite(char Value) { ConsoleWrite(CharText(Value)); }
inline void ConsoleWriteLn() { ConsoleWrite(Text("\r\n")); }
inline void ConsoleWriteLn(const Text& Value) { ConsoleWrite(Value); ConsoleWriteLn(); }
inline void ConsoleWriteLn(char Value) { ConsoleWrite(Value); ConsoleWriteLn(); }

bool KeyWaiting();               // true while a key code can be read without waiting
uint8_t ReadKeyCode();           // the next key code, waiting for a key if none is there
void Pause(uint16_t Milliseconds);

// At a prompt where a key typed ahead must not choose (a key bounce, a double press): drops every
// key that came before the prompt goes out, those read and not yet taken and those still queued at
// the terminal, then sends what was gathered, the prompt with it. With the keys not from a terminal
// (a pipe, a file) nothing is dropped: every key of a script is typed ahead.
void DropTypedAheadKeys();

// For a run with no screen (--test): from now on every write, colour and clear of the screen is
// dropped, and nothing of it reaches the standard output or the terminal.
void SilenceConsole();

// A progress line on the error output, redrawn in place, where that is a terminal (nothing
// otherwise), at most 10 times a second; any other line of the error output erases it first.
void ShowProgress(const Text& Line);
void EraseProgress();

// Puts the terminal back as it was found: attributes and scroll region reset, the screen left as
// the program left it. Safe to call more than once.
void ConsoleClose();

// A line for the user that is no part of the screen (why the program ends), on the error output;
// a screen row left open is ended first, so the line stands on its own. Also after ConsoleClose.
void WriteMessageLine(const char* Line);
