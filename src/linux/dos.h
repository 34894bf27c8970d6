#pragma once
// The DOS services on Linux, as the rest of the platform layer sees them: the one mapping from errno
// values to DOS error codes, and the command line kept at start.
#include <cstdint>

// The DOS code for a failed file call that set Error (an errno value):
//   2 no such file, 3 no such path, 4 too many open files, 5 access denied, 6 invalid handle,
//   8 out of memory, 12 invalid access, 15 invalid drive, 17 not the same device, 80 file exists,
//   101 the disk is full (also a file grown past its size limit), 31 general failure for the rest.
uint16_t DosErrorCode(int Error);

// The codes the file services give without an errno behind them.
const uint16_t DosAccessDenied = 5;
const uint16_t DosReadPastEnd = 100;    // a read that returned no byte
const uint16_t DosDiskFull = 101;       // a write that wrote fewer bytes than asked

// Keeps the command line for CommandLine: the arguments joined with single blanks, cut at 255.
void RecordCommandLine(int ArgumentCount, char** Arguments);
