#pragma once
// What the rest of the platform layer asks of the terminal console, beyond pc/console.h.
#include "base/text.h"

// Sends what the console has gathered to the terminal; called before anything that can block or
// take time (a disk transfer, a file operation, the exit).
void FlushConsole();

// A note for the user before the screen starts: one line, written at once to stderr. Like every
// line on stderr (WriteMessageLine too) it is cleaned of whatever could steer the terminal: a
// control character, and what the user's character set takes for one, shows as "?".
void WriteStartNote(const char* Line);

// Text from outside the program (a path, a value read from a file) as the screen shows it: each
// character as its code-page-437 code where the code page has it, every control and every other
// character as "?", so that nothing in it moves the cursor or sounds the bell. Cut at the text's
// capacity.
Text OutsideText(const char* Value);

// After the start notes: when any was written and both the keys and the error output are
// terminals, waits for a key; Esc ends the program, any other key goes on. With keys piped in it
// goes on at once, so that a script keeps its keys, and so it does with the error output in a
// file or a pipe, where the notes and the prompt are out of sight.
void ConfirmStartNotes();

// Puts the terminal's modes and attributes back at once, with calls that are safe in a signal
// handler: for a fault that ends the program without Halt.
void PutTerminalBackAtOnce();
