#pragma once
// The status that a failed disk call reports: one table from errno values to BIOS statuses.
#include <cstdint>

// The BIOS status for a transfer that failed with Error (an errno value), reading or writing.
uint8_t DiskStatusOfError(int Error, bool Writing);
