#pragma once
// The drives as disk.cpp opens, locks and moves sectors on them, and as wiring.cpp wires them.
#include <cstdint>
#include <limits.h>
#include <sys/types.h>

#include "pc/disk.h"

// One BIOS drive: what it is wired to, and what this program has of it open and locked.
struct Drive {
    bool Wired = false;            // an environment variable names a device or image for this drive
    char Path[PATH_MAX] = {};      // absolute
    int Fd = -1;                   // -1 until the first transfer opens it
    bool IsBlockDevice = false;
    bool ReadOnly = false;         // opened for reading only: every write is refused
    bool Direct = false;           // transfers bypass the page cache (O_DIRECT)
    unsigned BlockBytes = 512;     // the unit of every transfer: the logical block for direct I/O, else 512
    dev_t Device = 0;              // a block device's number
    // Locked with Fd whenever the drive is taken, so that every name of the medium counts: the file
    // behind a loop device, the whole disk of a partition. -1 for none.
    int AlsoLockedFd = -1;
    int Holds = 0;                 // HoldDrive calls not yet given back
    bool Locked = false;           // its locks are taken (or counted, where the other drive has them)
    // The other drive of this program holds this block device exclusively (the same device, or the
    // whole disk of this partition): it is opened without O_EXCL, and that drive's claim covers it.
    bool ClaimedByOtherDrive = false;
    char Identity[512] = {};       // the medium, whatever name reaches it; set when opened
};

const int DriveCount = 2;
const uint8_t FirstDriveNumber = 0x80;
extern Drive Drives[DriveCount];  // 80h and 81h; WireDrives sets them anew

// KELDRON_FORCE=1: use a block device that the system holds, deliberately.
bool Forced();

// Opens the drive at its first transfer. 0 when open, else the status for this transfer.
uint8_t OpenDrive(Drive& Unit, bool Writing);

// The drive numbered Number (80h, 81h) when it is wired, else nullptr.
Drive* WiredDrive(uint8_t Number);

// Takes the locks of Unit, waiting up to Milliseconds while another program holds one of them;
// DiskOk, or DiskTimeOut when they stayed held. UnlockDrive gives them back.
uint8_t LockDrive(Drive& Unit, int Milliseconds);
void UnlockDrive(Drive& Unit);

// How long HoldDrive waits for a drive that another program holds.
extern const int HeldDriveWaitMilliseconds;

// Forgets every lock, for descriptors that are about to be closed (which gives the locks back).
void ForgetFileLocks();

// The wired path and the identity of the medium behind Drive, opening it if need be; false when
// the drive is absent or cannot be opened.
bool DriveIdentity(uint8_t Drive, const char*& Path, const char*& Identity);

// The wiring of Drive as it stands: its absolute path, its descriptor (-1 while not open) and, once
// open, whether it opened for reading only. False when Drive is not wired.
bool DriveWiring(uint8_t Drive, const char*& Path, int& Fd, bool& ReadOnly);

// The BIOS status for a transfer that failed with Error (an errno value), reading or writing.
uint8_t DiskStatusOfError(int Error, bool Writing);
