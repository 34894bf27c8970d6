#pragma once
// The terminal's modes and job control, beyond SetColourTextMode and ConsoleClose in pc/console.h.

// The program's modes on the keyboard and screen terminals (keys one at a time, no echo, no output
// processing), saving the modes found for ConsoleClose. Safe to call again.
void EnterRawMode();

// Follows a SIGTSTP that came (the terminal as it was found while the program is stopped, the
// program's modes, scroll region and colour back when it goes on, where it was) and a SIGCONT:
// after any stop, SIGSTOP too, a shell may have put its own modes back, and the program's come
// back over them.
void FollowJobControl();

// Puts the terminal's modes and attributes back at once, with calls that are safe in a signal
// handler and without waiting: for a fault that ends the program without Halt.
void PutTerminalBackAtOnce();
