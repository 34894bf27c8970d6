#pragma once
// The program's only road to the disk: two BIOS primitives, the eight first-sector operations of
// TargetDrive, its hold, and the verified write that every write site makes.
#include <cstdint>
#include "sector/buffers.h"

extern uint8_t BiosStatus;  // the status of the last transfer, 0 for success

const uint8_t ReadPreFill = 0x99;  // what every read puts in its buffer first: a read that moves no byte leaves it

// One sector through interrupt 13h, function 02h or 03h. They report nothing and leave BiosStatus
// alone; the result is AH after the call.
uint8_t BiosReadSector(uint8_t Drive, uint8_t Head, uint16_t Cylinder, uint16_t Sector, BufferAddress Buffer);
uint8_t BiosWriteSector(uint8_t Drive, uint8_t Head, uint16_t Cylinder, uint16_t Sector, BufferAddress Buffer);

// Each works on the first sector of TargetDrive, stores its status in BiosStatus, shows the BIOS
// status report when it is not 0, and returns it. Every read fills its buffer with 99h first.
uint8_t FillAndWriteWork(uint8_t Value);
uint8_t WriteWork();
uint8_t ReadIntoWork();
uint8_t ReadIntoBackup();  // also fails, with 20h, when the sector read holds nothing but the pre-fill
uint8_t ReadIntoCopy();
uint8_t WriteBackup();
uint8_t WriteCopy();
uint8_t ReadIntoCheck();  // into CheckBuffer, for the check of a write

// Takes TargetDrive for this program alone (HoldDrive) and stores the status in BiosStatus; a drive
// that stays held by another program is reported as a failed transfer with 80h.
uint8_t HoldTargetDrive();

// TargetDrive held for this program alone (HoldTargetDrive) from here to the end of the scope, and
// let go there whatever way the scope is left. A program that ends on the way (Halt) lets go of
// its drives with the process either way.
class DriveHold {
  public:
    DriveHold();
    ~DriveHold();
    DriveHold(const DriveHold&) = delete;
    DriveHold& operator=(const DriveHold&) = delete;
    bool Held() const { return Status == 0; }  // false: the failure has been reported (BiosStatus 80h)

  private:
    uint8_t Drive;   // the drive taken, should TargetDrive change within the scope
    uint8_t Status;
};

// What a first sector should read back as after a write: the 512 Bytes of a sector, or, with Bytes
// null, Value in every byte.
struct Expectation {
    const uint8_t* Bytes;
    uint8_t Value;
};
inline Expectation ExpectingBytes(const uint8_t* Bytes) { return {Bytes, 0}; }
inline Expectation ExpectingEvery(uint8_t Value) { return {nullptr, Value}; }

// What one verified write came to: the write, the read-back and the count of what came back.
struct WriteCheck {
    uint8_t Status = 0;         // the write's, or the read-back's once the write went through; 0: both did
    bool Written = false;       // the write went through
    uint16_t Differences = 0;   // bytes read back otherwise than expected, when Status is 0
    bool Good() const { return Status == 0 && Differences == 0; }
    static uint16_t CountAgainst(const SectorBuffer& ReadBack, const Expectation& Expected);
};

// The verified write of the first sector, the one way every site writes and checks it: Write()
// (one transfer, its status returned), then AfterWrite() once it went through (what the caller
// says between the two), then ReadBack() into ReadInto, then the bytes there counted against
// Expected. Each stops at the first transfer that fails; what those transfers report is theirs
// (the reported ones above, or quiet ones). Nothing here is shown.
template <typename WriteStep, typename ReadStep, typename BetweenStep>
WriteCheck VerifiedWrite(WriteStep Write, BetweenStep AfterWrite, ReadStep ReadBack, const SectorBuffer& ReadInto,
                         const Expectation& Expected) {
    WriteCheck Check;
    Check.Status = Write();
    if (Check.Status != 0) return Check;
    Check.Written = true;
    AfterWrite();
    Check.Status = ReadBack();
    if (Check.Status == 0) Check.Differences = WriteCheck::CountAgainst(ReadInto, Expected);
    return Check;
}

template <typename WriteStep, typename ReadStep>
WriteCheck VerifiedWrite(WriteStep Write, ReadStep ReadBack, const SectorBuffer& ReadInto, const Expectation& Expected) {
    return VerifiedWrite(Write, [] {}, ReadBack, ReadInto, Expected);
}
