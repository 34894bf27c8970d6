#pragma once
// The BIOS fixed-disk service, interrupt 13h, served over block devices and disk images.
//
// The environment variables KELDRON_HD0 and KELDRON_HD1 name the device or image behind BIOS
// drives 80h and 81h (unset or empty: no such drive); they are the machine's own knowledge of its
// fixed disks. Cylinder, head and sector map to a block with 255 heads and 63 sectors per track.
//
// Function 02h reads AL sectors into Buffer, 03h writes them from it; AH holds the status after the
// call. A write never changes its buffer.
#include <cstdint>

#include "base/text.h"

struct DiskRegisters {
    uint8_t AH, AL, CH, CL, DH, DL;
    uint8_t* Buffer;  // takes the place of ES:BX
};

void BiosDiskService(DiskRegisters& Registers);

// The two functions of the service.
const uint8_t ReadFunction = 0x02;
const uint8_t WriteFunction = 0x03;

// The status values the service returns in AH.
const uint8_t DiskOk = 0x00;
const uint8_t DiskBadFunction = 0x01;
const uint8_t DiskWriteProtected = 0x03;
const uint8_t DiskSectorNotFound = 0x04;
const uint8_t DiskReadError = 0x10;
const uint8_t DiskControllerError = 0x20;
const uint8_t DiskTimeOut = 0x80;   // also: no such drive

// ---- Beyond the BIOS: owning a drive, and a kept first sector that outlives the program --------

// Takes Drive for this program alone until ReleaseDrive: another program's transfers on it wait, and
// after 5 seconds fail with DiskTimeOut. Waits the same way while another program holds it. Returns
// DiskOk, or DiskTimeOut when it stayed held or there is no such drive. Holds nest.
uint8_t HoldDrive(uint8_t Drive);
void ReleaseDrive(uint8_t Drive);

// True when another program holds Drive at this moment; asks without waiting.
bool DriveHeldElsewhere(uint8_t Drive);

// A first sector kept before a test wrote patterns over it: a record in the state directory, on
// disk before the first pattern reaches the drive, so that it survives the program, a crash or a
// power cut.
struct KeptSector {
    uint8_t Bytes[512];
    Text Began;      // when the test began, "dd/mm/yyyy hh:mm:ss"
    Text WiredPath;  // what stood behind the drive then
    bool Intact;     // the record reads back whole and its checksum matches
    bool SameDrive;  // what is wired as the drive now is what the record was made for
};

// Makes the record of Drive durable (written, synced, renamed into place, its directory synced)
// and returns true; false with Reason in words when it could not be, and when a record of Drive is
// there already: that one was never written back, and is never replaced.
bool StoreKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, Text& Reason);
bool FindKeptSector(uint8_t Drive, KeptSector& Kept);  // false when Drive has no record
void RemoveKeptSector(uint8_t Drive);                  // removed, and the removal durable
// Renames the record under a dated name that nothing else uses and gives its new place; false
// when it could not be moved (it then stays where it was).
bool SetKeptSectorAside(uint8_t Drive, Text& Location);
Text KeptSectorLocation(uint8_t Drive);  // the record's file, as a user can find it
