/*
 * Counts the holds on each wired drive and answers questions about the medium behind it. The first
 * hold opens and locks the drive, later ones only raise the count, and the release that brings it
 * to zero lets the drive go. The queries take no hold, though some open the drive.
 */
#include "linux/drives.h"

#include <string.h>

#include "linux/console.h"
#include "linux/disk.h"
#include "linux/drivelocks.h"

uint8_t HoldDrive(uint8_t Number) {
    DriveUnit* Unit = WiredDrive(Number);
    if (Unit == nullptr) return DiskTimeOut;
    ForgetDiskProblem();
    if (Unit->Holds == 0) {
        FlushConsoleSoon();  // the lock may wait for another program
        uint8_t Status = OpenDrive(*Unit, false);
        if (Status == DiskOk) Status = LockDrive(*Unit, HeldDriveWaitMilliseconds);
        // Holds is still 0 here, so a failed hold needs no release.
        if (Status != DiskOk) return Status;
    }
    Unit->Holds++;
    return DiskOk;
}

void ReleaseDrive(uint8_t Number) {
    DriveUnit* Unit = WiredDrive(Number);
    if (Unit == nullptr || Unit->Holds == 0) return;
    if (--Unit->Holds == 0) LetGoOfDrive(*Unit);
}

bool DriveHeldElsewhere(uint8_t Number) {
    DriveUnit* Unit = WiredDrive(Number);
    if (Unit == nullptr || Unit->Holds > 0 || OpenDrive(*Unit, false) != DiskOk) return false;
    // A wait of 0 means one try without a pause.
    if (LockDrive(*Unit, 0) != DiskOk) return true;
    UnlockDrive(*Unit);
    return false;
}

bool DriveMediumChanged(uint8_t Number) {
    DriveUnit* Unit = WiredDrive(Number);
    return Unit != nullptr && Unit->MediumChanged;
}

bool SameMedium(uint8_t Number, uint8_t OtherNumber) {
    if (Number == OtherNumber) return WiredDrive(Number) != nullptr;
    const char* Path = "";
    const char* Identity = "";
    const char* OtherPath = "";
    const char* OtherIdentity = "";
    if (!DriveIdentity(Number, Path, Identity) || !DriveIdentity(OtherNumber, OtherPath, OtherIdentity)) return false;
    // Two empty identities do not count as a match.
    return Identity[0] != '\0' && strcmp(Identity, OtherIdentity) == 0;
}

// Path and Identity point into the drive's own entry and are not copies; on false they keep what
// the caller set.
bool DriveIdentity(uint8_t Number, const char*& Path, const char*& Identity) {
    DriveUnit* Unit = WiredDrive(Number);
    if (Unit == nullptr || OpenDrive(*Unit, false) != DiskOk) return false;
    Path = Unit->Path;
    Identity = Unit->Identity;
    return true;
}

// Opens nothing: Fd is -1 until something else has opened the drive, and stays the drive's to
// close.
bool DriveWiring(uint8_t Number, const char*& Path, int& Fd, bool& ReadOnly) {
    DriveUnit* Unit = WiredDrive(Number);
    if (Unit == nullptr) return false;
    Path = Unit->Path;
    Fd = Unit->Fd.Get();
    ReadOnly = Unit->ReadOnly;
    return true;
}

