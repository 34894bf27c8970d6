#pragma once
// The wiring of the BIOS drives to the devices and images named by KELDRON_HD0 and KELDRON_HD1.
#include <cstdint>

#include "pc/disk.h"

// Takes the two names from the environment, making a relative one absolute from the current
// directory, and forgets any earlier wiring (closing what it had opened). Drives are opened at
// their first transfer. Safe to call again.
void WireDrives();

// The BIOS status for a transfer that failed with Error (an errno value), reading or writing.
uint8_t DiskStatusOfError(int Error, bool Writing);
