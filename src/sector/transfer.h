#pragma once
// The program's only road to the disk: two BIOS primitives and the seven first-sector operations.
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
uint8_t ReadIntoBackup();
uint8_t ReadIntoCopy();
uint8_t WriteBackup();
uint8_t WriteCopy();
uint8_t ReadIntoCheck();  // into CheckBuffer, for the check of a write

// Takes TargetDrive for this program alone (HoldDrive) and stores the status in BiosStatus; a drive
// that stays held by another program is reported as a failed transfer with 80h.
uint8_t HoldTargetDrive();
