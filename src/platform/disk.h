#pragma once
// The BIOS fixed-disk service, interrupt 13h, served over block devices and disk images.
//
// The environment variables KELDRON_HD0 and KELDRON_HD1 name the device or image behind BIOS
// drives 80h and 81h (unset or empty: no such drive); they are the machine's own knowledge of its
// fixed disks. Cylinder, head and sector map to a block with 255 heads and 63 sectors per track.
//
// Function 02h reads AL sectors into Buffer, 03h writes them from it; AH holds the status after the
// call: 00h success, 80h no such drive or time-out, 03h write-protected, 04h sector not found,
// 10h read error, 20h any other failure. A write never changes its buffer.
#include <cstdint>

struct DiskRegisters {
    uint8_t AH, AL, CH, CL, DH, DL;
    uint8_t* Buffer;  // takes the place of ES:BX
};

void BiosDiskService(DiskRegisters& Registers);
