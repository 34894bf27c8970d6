#pragma once
// The status that a failed disk call reports: one table from errno values to BIOS statuses.
#include <cstdint>

// The BIOS status for a transfer that failed with Error (an errno value), reading or writing.
uint8_t DiskStatusOfError(int Error, bool Writing);

// LastDiskProblem (pc/disk.h): "cannot What Path: " and what Error (an errno) means.
void SayDiskProblem(const char* What, const char* Path, int Error);
void SayDiskProblemLine(const char* Line);  // the whole line, as given
void ForgetDiskProblem();
