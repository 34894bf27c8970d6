#pragma once
// The console's output, as the rest of the platform layer sees it beyond pc/console.h.
#include <cstddef>
#include <cstdint>

#include "base/text.h"

const int KeyboardFd = 0;
const int ScreenFd = 1;
const int MessageFd = 2;

// The screen (standard output) or the messages (standard error). For a terminal or a pipe the bytes
// go through a non-blocking twin of the standard descriptor, a file description of our own, so that
// the shell's keeps its flags: a write that cannot go on waits in poll, where an ending signal
// reaches it, and never inside write() for ever.
struct Output {
    int StandardFd;
    int Fd;  // -1 until the first write
};
extern Output ScreenOutput;   // read by a signal handler (PutTerminalBackAtOnce)
extern Output MessageOutput;

// Writes all Count bytes to Out, opening its twin at the first write, through WriteAll with
// OnEndingSignal::Stop. Output that is gone (hung up, a closed pipe) loses the bytes: the
// console's writes do not fail. A reader that stalls (a frozen ssh session, a pipe nobody reads)
// must not hold the way out: once an ending signal is noted, whatever cannot go out at once is
// dropped.
void WriteOutput(Output& Out, const char* Bytes, size_t Count);

// Adds bytes to the screen output gathered for one write; FlushConsole sends them.
void Gather(const char* Bytes, size_t Count);

template <size_t Size>
void GatherSequence(const char (&Sequence)[Size]) {
    Gather(Sequence, Size - 1);
}

// Decides once, before the first output, how the screen goes out (a terminal or plain lines,
// colours, UTF-8 or ASCII glyphs) from the environment and the user's locale.
void DecideOutputForm();

extern bool PlainTranscript;    // no terminal, or TERM says it can do nothing more: plain lines
extern bool ConsoleStarted;     // SetColourTextMode has run: the screen is ours
extern bool AttributesChanged;  // a colour was set: attributes need a reset at close; read by a signal handler
extern uint8_t LastColour;      // the colour set last, to be set again after a stop

// Sends what the console has gathered to the terminal; called before anything that can block or
// take time (a key wait, a pause, a file operation, a message on stderr, the exit).
void FlushConsole();

// For a step that usually takes a few milliseconds but may hang (a disk transfer, a drive's hold):
// what is gathered goes out once 20 ms have passed, even while the program is still inside the
// step, unless a flush came first. On a screen that is not a terminal or a pipe, a flush now.
void FlushConsoleSoon();

// A note for the user before the screen starts: one line, written at once to stderr. Like every
// line on stderr (WriteMessageLine too) it is cleaned of whatever could steer the terminal: a
// control character, and what the user's character set takes for one, shows as "?".
void WriteStartNote(const char* Line);

extern bool StartNotesWritten;  // a note stands on stderr that the screen must not wipe unread

// The screens keep every line up to their prompt in sight only on a terminal of at least 80
// columns and TallestScreenRows rows; on a smaller one this writes a start note saying so.
void NoteSmallTerminal();

// Text from outside the program cleaned as a line of the error output is (WriteStartNote), for
// another plain line of text: into Out (Size bytes, NUL-terminated, cut before what does not fit).
void CleanMessageText(const char* Value, char* Out, size_t Size);

// Text from outside the program (a path, a value read from a file) as the screen shows it, into Out
// (Size bytes, NUL-terminated, cut before what does not fit): each character as its code-page-437
// code where the code page has it, every control and every other character as "?", so that
// nothing in it moves the cursor or sounds the bell. Returns the codes written.
size_t ScreenTextOfOutside(const char* Value, char* Out, size_t Size);
