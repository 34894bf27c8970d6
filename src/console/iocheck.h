#pragma once
// The I/O check: a failed console or file write ends the program with the run-time error report.
#include <cstdint>

// Does nothing when Code is 0; otherwise ends the program with "Runtime error <Code> at <Place>."
// and exit code Code. Place names the operation that failed.
void IoCheck(uint16_t Code, const char* Place);

[[noreturn]] void RunTimeError(uint16_t Code, const char* Place);
