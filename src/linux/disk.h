#pragma once
// The wiring of the BIOS drives to the devices and images named by KELDRON_HD0 and KELDRON_HD1.
#include <cstdint>

#include "pc/disk.h"

// Takes the two names from the environment, making a relative one absolute from the current
// directory, and forgets any earlier wiring (closing what it had opened). Drives are opened at
// their first transfer. Safe to call again.
void WireDrives();

// At start, before the screen: refuses (on stderr, exit code 2) a wired path that does not exist or
// is neither a block device nor a regular file, and a block device that the system uses (a mounted
// partition, swap, a RAID or LVM member) unless KELDRON_FORCE=1; opens the block devices, exclusively,
// and writes start notes for a wired partition and for kept copies that would live on a drive
// under test.
void CheckWiredDrives();

// The wired path and the identity of the medium behind Drive, opening it if need be; false when
// the drive is absent or cannot be opened.
bool DriveIdentity(uint8_t Drive, const char*& Path, const char*& Identity);

// The wiring of Drive as it stands: its absolute path, its descriptor (-1 while not open) and, once
// open, whether it opened for reading only. False when Drive is not wired.
bool DriveWiring(uint8_t Drive, const char*& Path, int& Fd, bool& ReadOnly);

// The BIOS status for a transfer that failed with Error (an errno value), reading or writing.
uint8_t DiskStatusOfError(int Error, bool Writing);
