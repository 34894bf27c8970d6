/*
 * Keeps the drive under test and the sector buffers as globals. The pattern fills put the same
 * bytes into WorkBuffer and ExpectedBuffer, so that once a sector is read back into WorkBuffer,
 * the counts tell how many positions changed. The random fills draw from the shared RandomState,
 * so their order matters.
 */
#include "sector/buffers.h"

#include "sector/random.h"

uint8_t TargetDrive = 0;
Text TargetDriveName;

SectorBuffer WorkBuffer;
SectorBuffer ExpectedBuffer;
SectorBuffer BackupBuffer;
SectorBuffer CopyBuffer;
SectorBuffer CheckBuffer;
// Null until RecordBufferAddresses has run.
BufferAddress WorkAddress = nullptr;
BufferAddress ExpectedAddress = nullptr;
BufferAddress BackupAddress = nullptr;
BufferAddress CopyAddress = nullptr;

void RecordBufferAddresses() {
    WorkAddress = WorkBuffer.Bytes;
    ExpectedAddress = ExpectedBuffer.Bytes;
    BackupAddress = BackupBuffer.Bytes;
    CopyAddress = CopyBuffer.Bytes;
}

Text DriveName(uint8_t Drive) {
    return Drive == 0x81 ? Text("Hard drive 1 (BIOS drive 81h)") : Text("Hard drive 0 (BIOS drive 80h)");
}

void ToggleTargetDrive() {
    // The initial 0 also becomes 80h, so the first call selects a drive.
    TargetDrive = TargetDrive == 0x80 ? 0x81 : 0x80;
    TargetDriveName = DriveName(TargetDrive);
}

void FillBuffer(SectorBuffer& Buffer, uint8_t Value) {
    for (int Index = 0; Index < SectorSize; Index++) Buffer.Bytes[Index] = Value;
}

void FillIncrementing() {
    for (int Index = 0; Index < SectorSize; Index++) {
        const uint8_t Value = static_cast<uint8_t>(Index % 256);
        WorkBuffer.Bytes[Index] = Value;
        ExpectedBuffer.Bytes[Index] = Value;
    }
}

void FillRandom() {
    for (int Index = 0; Index < SectorSize; Index++) {
        // RandomBelow(255) gives 0 to 254, so FFh never occurs in a random pattern.
        const uint8_t Value = static_cast<uint8_t>(RandomBelow(255));
        WorkBuffer.Bytes[Index] = Value;
        ExpectedBuffer.Bytes[Index] = Value;
    }
}

// Must draw exactly as FillRandom does, or its bytes would not match that fill. RandomBelow works
// on the global state alone, so the state is replaced for the loop and then restored.
void DrawRandomFill(uint32_t Start, uint8_t* Bytes) {
    uint32_t Saved = RandomState;
    RandomState = Start;
    for (int Index = 0; Index < SectorSize; Index++) Bytes[Index] = static_cast<uint8_t>(RandomBelow(255));
    RandomState = Saved;
}

uint16_t CountMatches(const SectorBuffer& Buffer, uint8_t Value) {
    // Can reach 512, too many for a byte.
    uint16_t Count = 0;
    for (int Index = 0; Index < SectorSize; Index++)
        if (Buffer.Bytes[Index] == Value) Count++;
    return Count;
}

uint16_t CountMatches(uint8_t Value) { return CountMatches(WorkBuffer, Value); }

uint16_t CountDifferences(const uint8_t* One, const uint8_t* Other) {
    uint16_t Count = 0;
    for (int Index = 0; Index < SectorSize; Index++)
        if (One[Index] != Other[Index]) Count++;
    return Count;
}

uint16_t CountDifferences(const SectorBuffer& Other) { return CountDifferences(WorkBuffer.Bytes, Other.Bytes); }
