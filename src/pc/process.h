#pragma once
// The program's process: how it starts, and its one way out.
#include <cstdint>

#include "base/text.h"

// Once, first thing in main: takes the command line, makes the standard descriptors safe and
// installs the signal handlers. Touches no drive.
void StartPlatform(int ArgumentCount, char** Arguments);

// Once, after the program has decided that it runs (not for a question answered on the command
// line alone) and before the screen starts: wires the drives (a relative path is taken from the
// current directory now), checks them and refuses what cannot be used (exit code 2), describes
// them (DriveDescription), and waits for a key after any note it wrote where the note can be seen.
void StartDrives();

// The same for a run with no screen and no keyboard (--test): wires drive 80h alone (KELDRON_HD1 is
// not looked at), checks it and refuses what cannot be used as StartDrives does, and describes it;
// nothing waits for a key.
void StartTestDrive();

// Why the start refused a drive (its first line on the error output, "keldron: " and the reason),
// set before the program ends through Halt with exit code 2; null otherwise.
extern const char* StartRefusal;

// For a run that waits for no key, which is where the other runs follow their signals: the ending
// signal noted so far (0 for none), and its name ("SIGTERM", "SIGRTMIN+3").
int EndingSignalNoted();
Text EndingSignalName(int Signal);
// Ends the program through Halt, as a key wait does, when an ending signal has been noted.
void HaltOnNotedSignal();
// Stops the process when a stop (SIGTSTP) has been asked for since the last call, and returns
// once it is continued; the terminal's modes are never touched.
void StopWhenAsked();

// The one hook that runs before the program ends through Halt, set by the program. It runs once,
// with the console still open; whatever it writes appears before LastLine. It may change ExitCode.
extern void (*ExitProc)();
extern uint8_t ExitCode;  // the code the program ends with, set by Halt before it runs the hook
// The program's last words, run once by Halt after the console is closed and Message written: lines
// for the error output only (WriteMessageLine), so that they come last.
extern void (*FinalLinesProc)();

// Ends the program: runs ExitProc, puts the console back, writes Message (when given) on a line of
// its own outside the screen (WriteMessageLine) and leaves through EndProcess with ExitCode. Every
// way out of the program once StartDrives has wired the drives comes here or through
// HaltWithReport; only StartPlatform (a standard descriptor that cannot be made safe) and
// StartDrives (a refusal, exit code 2) end the process before that, with no drive written.
[[noreturn]] void Halt(uint8_t ExitCode, const char* Message = nullptr);

// The same, but Report is the program's own last line and goes to the screen, on a clean row of
// its own after whatever ExitProc wrote (the run-time error report); Message, when given, goes to
// the error output as Halt's does.
[[noreturn]] void HaltWithReport(uint8_t ExitCode, const Text& Report, const char* Message = nullptr);

// The last step of Halt, the platform's own: leaves the process with ExitCode, or, once a signal
// that ends the program has been noted, by that signal itself.
[[noreturn]] void EndProcess(uint8_t ExitCode);
