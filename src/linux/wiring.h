#pragma once
// The wiring of the BIOS drives to the devices and images named by KELDRON_HD0 and KELDRON_HD1.

// Takes the two names from the environment, making a relative one absolute from the current
// directory, and forgets any earlier wiring (closing what it had opened). Drives are opened at
// their first transfer. Safe to call again. Only the first Count drives are wired; the others'
// variables are not looked at.
void WireDrives(int Count = 2);

// At start, before the screen: refuses (on stderr, exit code 2) a wired path that does not exist or
// is neither a block device nor a regular file, and a block device that the system uses (a mounted
// partition, swap, a RAID or LVM member) unless KELDRON_FORCE=1; opens the block devices, exclusively,
// and writes start notes for a wired partition and for kept copies that would live on a drive
// under test.
void CheckWiredDrives();
