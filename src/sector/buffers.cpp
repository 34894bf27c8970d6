#include "sector/buffers.h"

#include "sector/random.h"

uint8_t TargetDrive = 0;
Text TargetDriveName;

SectorBuffer WorkBuffer;
SectorBuffer ExpectedBuffer;
SectorBuffer BackupBuffer;
SectorBuffer CopyBuffer;
SectorBuffer CheckBuffer;
BufferAddress WorkAddress = nullptr;
BufferAddress ExpectedAddress = nullptr;
BufferAddress BackupAddress = nullptr;
BufferAddress CopyAddress = nullptr;
uint16_t BufferPosition = 0;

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
    TargetDrive = TargetDrive == 0x80 ? 0x81 : 0x80;
    TargetDriveName = DriveName(TargetDrive);
}

void FillBuffer(SectorBuffer& Buffer, uint8_t Value) {
    for (BufferPosition = 1; BufferPosition <= SectorSize; BufferPosition++) Buffer.Bytes[BufferPosition - 1] = Value;
}

void FillIncrementing() {
    for (BufferPosition = 1; BufferPosition <= SectorSize; BufferPosition++) {
        int Value = BufferPosition - 1;
        if (Value >= 256) Value -= 256;
        WorkBuffer.Bytes[BufferPosition - 1] = static_cast<uint8_t>(Value);
        ExpectedBuffer.Bytes[BufferPosition - 1] = static_cast<uint8_t>(Value);
    }
}

void FillRandom() {
    for (BufferPosition = 1; BufferPosition <= SectorSize; BufferPosition++) {
        uint8_t Value = static_cast<uint8_t>(RandomBelow(255));
        WorkBuffer.Bytes[BufferPosition - 1] = Value;
        ExpectedBuffer.Bytes[BufferPosition - 1] = Value;
    }
}

void DrawRandomFill(uint32_t Start, uint8_t* Bytes) {
    uint32_t Saved = RandomState;
    RandomState = Start;
    for (int Index = 0; Index < SectorSize; Index++) Bytes[Index] = static_cast<uint8_t>(RandomBelow(255));
    RandomState = Saved;
}

uint16_t CountMatches(uint8_t Value) {
    uint16_t Count = 0;
    for (BufferPosition = 1; BufferPosition <= SectorSize; BufferPosition++)
        if (WorkBuffer.Bytes[BufferPosition - 1] == Value) Count++;
    return Count;
}

uint16_t CountDifferingBytes(const uint8_t* One, const uint8_t* Other) {
    uint16_t Count = 0;
    for (int Index = 0; Index < SectorSize; Index++)
        if (One[Index] != Other[Index]) Count++;
    return Count;
}

uint16_t CountDifferences(const SectorBuffer& Other) {
    uint16_t Count = 0;
    for (BufferPosition = 1; BufferPosition <= SectorSize; BufferPosition++)
        if (WorkBuffer.Bytes[BufferPosition - 1] != Other.Bytes[BufferPosition - 1]) Count++;
    return Count;
}
