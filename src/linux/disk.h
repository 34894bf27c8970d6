#pragma once
// Opening the wired drives and moving sectors on them (the BIOS disk service of pc/disk.h), and what
// drives.cpp tells of a drive. Every failed transfer reports the status of diskerrors.h.
#include <cstdint>

#include "linux/diskerrors.h"
#include "linux/drive.h"
#include "pc/disk.h"

// KELDRON_FORCE=1: use a block device that the system holds, deliberately.
bool Forced();

// Opens the drive at its first transfer. 0 when open, else the status for this transfer (20h, with
// LastDiskProblem saying why, where a call that a promise rests on failed: the size, the lock of
// a partition's disk).
uint8_t OpenDrive(DriveUnit& Unit, bool Writing);

// Gives Unit's locks back, after dropping the system's cached copy of its first block where a
// command wrote to it (a program that reads it through the page cache then reads the medium).
void LetGoOfDrive(DriveUnit& Unit);
// At the end of the program: every drive's cached first block dropped where it may be stale.
void LetGoOfDrives();

// The drive numbered Number (80h, 81h) when it is wired, else nullptr.
DriveUnit* WiredDrive(uint8_t Number);

// The wired path and the identity of the medium behind Drive, opening it if need be; false when
// the drive is absent or cannot be opened.
bool DriveIdentity(uint8_t Drive, const char*& Path, const char*& Identity);

// The wiring of Drive as it stands: its absolute path, its descriptor (-1 while not open) and, once
// open, whether it opened for reading only. False when Drive is not wired.
bool DriveWiring(uint8_t Drive, const char*& Path, int& Fd, bool& ReadOnly);
