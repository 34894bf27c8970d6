#pragma once
// The end of the program, on the ordinary road and on every other.

// The ordinary end after the main menu: the report is closed, then one empty line.
void ShutDown();

// The exit hook, run once by Halt before any end: a first sector that may hold a test pattern
// is put back first (PutBackAtExit), then whatever the report has gathered reaches its file.
void ProgramExitHook();

// The last lines, on the error output after the console is closed: the drives that still hold
// test data, and where their records are.
void ProgramFinalLines();
