#include "sector/transfer.h"

#include "pc/disk.h"
#include "pc/drives.h"
#include "sector/status.h"

uint8_t BiosStatus = 0;

static uint8_t CallDiskService(uint8_t Function, uint8_t Drive, uint8_t Head, uint16_t Cylinder, uint16_t Sector,
                               BufferAddress Buffer) {
    DiskRegisters Registers;
    Registers.AH = Function;
    Registers.AL = 1;
    // Cylinder 2A5h with sector 3 gives CH = A5h and CL = 80h | 03h = 83h.
    Registers.CH = static_cast<uint8_t>(Cylinder & 0xFF);
    // Bits 8 and 9 of the cylinder ride in the top two bits of CL; anything higher is dropped.
    Registers.CL = static_cast<uint8_t>(((Cylinder & 0x300) >> 2) | (Sector & 0x3F));
    Registers.DH = Head;
    Registers.DL = Drive;
    Registers.Buffer = Buffer;
    BiosDiskService(Registers);
    return Registers.AH;
}

uint8_t BiosReadSector(uint8_t Drive, uint8_t Head, uint16_t Cylinder, uint16_t Sector, BufferAddress Buffer) {
    return CallDiskService(ReadFunction, Drive, Head, Cylinder, Sector, Buffer);
}

uint8_t BiosWriteSector(uint8_t Drive, uint8_t Head, uint16_t Cylinder, uint16_t Sector, BufferAddress Buffer) {
    return CallDiskService(WriteFunction, Drive, Head, Cylinder, Sector, Buffer);
}

// Stores the status of a first-sector transfer in BiosStatus and, when it is a failure, shows the
// BIOS status report with its key wait.
static uint8_t StoreStatusAndReport(uint8_t Status) {
    BiosStatus = Status;
    if (BiosStatus != 0) ShowBiosError(BiosStatus);
    return BiosStatus;
}

// The fill comes before the transfer, so the buffer's earlier contents are lost even when the read
// fails.
static uint8_t ReadFirstSector(SectorBuffer& Buffer, BufferAddress Address) {
    FillBuffer(Buffer, ReadPreFill);
    return StoreStatusAndReport(BiosReadSector(TargetDrive, 0, 0, 1, Address));
}

static uint8_t WriteFirstSector(BufferAddress Address) {
    return StoreStatusAndReport(BiosWriteSector(TargetDrive, 0, 0, 1, Address));
}

uint8_t FillAndWriteWork(uint8_t Value) {
    FillBuffer(WorkBuffer, Value);
    return WriteFirstSector(WorkAddress);
}

uint8_t WriteWork() { return WriteFirstSector(WorkAddress); }
uint8_t ReadIntoWork() { return ReadFirstSector(WorkBuffer, WorkAddress); }

// What goes back at the end of a test must have come from the drive: a read that left nothing but
// the pre-fill may have moved nothing, so it counts as a failed read, before any pattern is
// written. A real sector of 512 times 99h is refused with it.
uint8_t ReadIntoBackup() {
    FillBuffer(BackupBuffer, ReadPreFill);
    uint8_t Status = BiosReadSector(TargetDrive, 0, 0, 1, BackupAddress);
    if (Status == DiskOk && CountMatches(BackupBuffer, ReadPreFill) == SectorSize) Status = DiskControllerError;
    return StoreStatusAndReport(Status);
}
uint8_t ReadIntoCopy() { return ReadFirstSector(CopyBuffer, CopyAddress); }
uint8_t WriteBackup() { return WriteFirstSector(BackupAddress); }
uint8_t WriteCopy() { return WriteFirstSector(CopyAddress); }
uint8_t ReadIntoCheck() { return ReadFirstSector(CheckBuffer, CheckBuffer.Bytes); }
uint8_t HoldTargetDrive() { return StoreStatusAndReport(HoldDrive(TargetDrive)); }

// Drive is declared before Status, so it is copied before the hold is attempted.
DriveHold::DriveHold() : Drive(TargetDrive), Status(HoldTargetDrive()) {}

DriveHold::~DriveHold() {
    // A hold that failed took nothing, so there is none to give back.
    if (Status == 0) ReleaseDrive(Drive);
}

// A non-null Bytes takes precedence over Value. Otherwise the matches are subtracted: 500 matching
// bytes of 512 give 12 differences.
uint16_t WriteCheck::CountAgainst(const SectorBuffer& ReadBack, const Expectation& Expected) {
    if (Expected.Bytes != nullptr) return CountDifferences(ReadBack.Bytes, Expected.Bytes);
    return static_cast<uint16_t>(SectorSize - CountMatches(ReadBack, Expected.Value));
}
