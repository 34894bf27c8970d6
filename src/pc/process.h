#pragma once
// The program's process: how it starts, and its one way out.
#include <cstdint>

// Once, first thing in main: takes the command line, makes the standard descriptors safe, installs
// the signal handlers and wires the drives (a relative path is taken from the current directory now).
void StartPlatform(int ArgumentCount, char** Arguments);

// The one hook that runs before the program ends through Halt, set by the program. It runs once,
// with the console still open; whatever it writes appears before LastLine.
extern void (*ExitProc)();

// Ends the program: runs ExitProc, writes LastLine (when given) on a line of its own, puts the
// console back and leaves through EndProcess with ExitCode. Every way out of the program comes here.
[[noreturn]] void Halt(uint8_t ExitCode, const char* LastLine = nullptr);

// The last step of Halt, the platform's own: leaves the process with ExitCode, or, once a signal
// that ends the program has been noted, by that signal itself.
[[noreturn]] void EndProcess(uint8_t ExitCode);
