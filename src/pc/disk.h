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

// Where the last transfer or hold failed in the operating system rather than on the drive, in
// words naming the call and its reason ("cannot lock /dev/loop3: Permission denied"); "" when
// nothing did. Emptied as each transfer and each hold begins.
const char* LastDiskProblem();

// What the drive itself said about the last transfer of BiosDiskService, beyond the status: the
// SCSI sense (key, additional sense code and qualifier) or the NVMe status, where the drive gave
// one, also for a transfer that succeeded (a recovered error). Neither is set where the transfer
// went through the operating system's plain reads and writes.
struct DriveAnswer {
    bool HasSense = false;
    uint8_t SenseKey = 0, Asc = 0, Ascq = 0;
    bool HasNvmeStatus = false;
    uint16_t NvmeStatus = 0;
};
DriveAnswer LastDriveAnswer();


// The two functions of the service.
const uint8_t ReadFunction = 0x02;
const uint8_t WriteFunction = 0x03;

// The status values the service returns in AH.
const uint8_t DiskOk = 0x00;
const uint8_t DiskBadFunction = 0x01;
const uint8_t DiskAddressMarkNotFound = 0x02;
const uint8_t DiskWriteProtected = 0x03;
const uint8_t DiskSectorNotFound = 0x04;
const uint8_t DiskChanged = 0x06;   // the medium may have been changed: no write reaches it any more
const uint8_t DiskReadError = 0x10;
const uint8_t DiskCorrected = 0x11;  // the data arrived, corrected: a failure all the same
const uint8_t DiskControllerError = 0x20;
const uint8_t DiskSeekFailed = 0x40;
const uint8_t DiskTimeOut = 0x80;   // also: no such drive
