#pragma once
// The drives beyond the BIOS service: owning one for a while against other programs, and what
// stands behind each.
#include <cstdint>
#include <span>

#include "base/text.h"
#include "pc/disk.h"

// Takes Drive for this program alone until ReleaseDrive: another program's transfers on it wait, and
// after 5 seconds fail with DiskTimeOut. Waits the same way while another program holds it. Returns
// DiskOk, or DiskTimeOut when it stayed held or there is no such drive. Holds nest. The two drives of
// this program on one medium (one image as both, a disk and its partition, an image and a loop
// device over it) are this program's own: neither waits for the other's hold.
uint8_t HoldDrive(uint8_t Drive);
void ReleaseDrive(uint8_t Drive);

// True when another program holds Drive at this moment; asks without waiting.
bool DriveHeldElsewhere(uint8_t Drive);

// True once Drive may hold another medium than the one it had at its open: the drive said that its
// medium may have been changed, or its size changed (or reads 0: it is gone). From then on every
// write to it fails with DiskChanged for the rest of the run, a write-back of a kept sector
// included, since that sector belongs to the other medium.
bool DriveMediumChanged(uint8_t Drive);

// True when Drive and Other are one medium, so that a write to the first sector of one is a write
// to the first sector of the other: the same drive, one image or device wired as both, an image and
// a loop device over it. A disk and its partition are not (their first sectors differ). Opens both
// drives where they are not open yet; false where either cannot be.
bool SameMedium(uint8_t Drive, uint8_t Other);

// What stands behind Drive, in one line made once at start: the wired path, then in parentheses
// its size and what it is (an image file, a loop device and its file, a partition and its disk, a
// disk's vendor, model and serial), ", N-byte sectors" where its logical block is not 512 bytes
// (then the first block is read and written whole, only its first 512 bytes tested), ", read-only"
// when it opened for reading only; or "not wired (set KELDRON_HD0)" (HD1 for 81h). Never holds a
// control character. In pieces, the paths in it marked (the wired path, the file behind a loop
// device, a partition's disk) and whole, so that a screen fits the line to its row by shortening
// the paths alone (FittedPieces).
std::span<const TextPiece> DriveDescriptionPieces(uint8_t Drive);

// The same joined, as it fits in a text: only its paths shortened.
inline Text DriveDescription(uint8_t Drive) {
    std::span<const TextPiece> Pieces = DriveDescriptionPieces(Drive);
    return FittedPieces(Pieces.data(), static_cast<int>(Pieces.size()), TextCapacity);
}

// What is known of the medium behind a drive, made at start with its description. Path and
// Description are whole, never shortened, and as the system names them (outside text, not yet
// cleaned: any byte but NUL); null where unknown. Numbers are -1 where unknown.
struct DriveFacts {
    bool Wired = false;
    const char* Path = nullptr;         // the wired path, absolute
    const char* Description = nullptr;  // DriveDescription, whole
    long long SizeBytes = -1;
    long LogicalSectorBytes = -1;       // the device's logical block; 512 for an image
    int ReadOnly = -1;                  // 1: every write is refused, 0: not, -1: unknown
};
DriveFacts FactsOfDrive(uint8_t Drive);
// The whole description of Drive cleaned for a line of the standard or error output (every
// character that could steer a terminal shows as "?"); valid until the next call.
const char* CleanDriveDescription(uint8_t Drive);
