#pragma once
// The wiring of the BIOS drives to the devices and images named by KELDRON_HD0 and KELDRON_HD1.
#include <cstdint>

// Takes the two names from the environment, making a relative one absolute from the current
// directory, and forgets any earlier wiring (closing what it had opened). Drives are opened at
// their first transfer. Safe to call again.
void WireDrives();

// The BIOS status for a transfer that failed with Error (an errno value), reading or writing.
uint8_t DiskStatusOfError(int Error, bool Writing);

// BIOS status values the disk service returns.
const uint8_t DiskOk = 0x00;
const uint8_t DiskBadFunction = 0x01;
const uint8_t DiskWriteProtected = 0x03;
const uint8_t DiskSectorNotFound = 0x04;
const uint8_t DiskReadError = 0x10;
const uint8_t DiskControllerError = 0x20;
const uint8_t DiskTimeOut = 0x80;   // also: no such drive
