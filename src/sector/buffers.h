#pragma once
// The target drive, the four sector buffers and CheckBuffer, their fills and counts.
#include <cstdint>
#include "base/text.h"

const int SectorSize = 512;

// One disk sector; position p (1 to 512) is Bytes[p - 1].
struct SectorBuffer {
    uint8_t Bytes[SectorSize];
};

// How a buffer is handed to the disk service: the address of its first byte.
typedef uint8_t* BufferAddress;

extern uint8_t TargetDrive;     // the BIOS drive under test, 80h or 81h
extern Text TargetDriveName;    // "Hard drive 0 (BIOS drive 80h)" or "Hard drive 1 (BIOS drive 81h)"

extern SectorBuffer WorkBuffer;      // #1: the pattern written, then the bytes read back
extern SectorBuffer ExpectedBuffer;  // #2: the expected incrementing or random pattern
extern SectorBuffer BackupBuffer;    // #3: the first sector as it was before the test (the kept sector); put back at its end
extern SectorBuffer CopyBuffer;      // #4: the temporary copy of the first sector
extern BufferAddress WorkAddress, ExpectedAddress, BackupAddress, CopyAddress;
// Where a write that must be checked is read back, so that the four buffers keep what the
// operations leave in them.
extern SectorBuffer CheckBuffer;

void RecordBufferAddresses();  // once at start-up, in buffer order
void ToggleTargetDrive();      // 80h -> 81h, anything else -> 80h, with its name
void FillBuffer(SectorBuffer& Buffer, uint8_t Value);  // all 512 positions
void FillIncrementing();       // WorkBuffer and ExpectedBuffer: (p - 1) mod 256
void FillRandom();             // WorkBuffer and ExpectedBuffer: the same 512 draws of RandomBelow(255)
// The 512 bytes that FillRandom gives when RandomState is Start, into Bytes; RandomState stays as it
// was, so that a later FillRandom gives them again.
void DrawRandomFill(uint32_t Start, uint8_t* Bytes);
uint16_t CountMatches(uint8_t Value);               // positions of WorkBuffer holding Value
uint16_t CountMatches(const SectorBuffer& Buffer, uint8_t Value);  // positions of Buffer holding Value
uint16_t CountDifferences(const SectorBuffer& Other);  // positions where WorkBuffer and Other differ
uint16_t CountDifferences(const uint8_t* One, const uint8_t* Other);  // of two sectors of 512 bytes
Text DriveName(uint8_t Drive);  // "Hard drive 0 (BIOS drive 80h)" for 80h, "Hard drive 1 (BIOS drive 81h)" for 81h
