#pragma once
// The BIOS drives as this program has them: wired by wiring.cpp, opened and moved sectors on by
// disk.cpp, locked by drivelocks.cpp.
#include <cstdint>
#include <limits.h>
#include <sys/types.h>

#include "linux/fd.h"

// How the transfers of a drive reach its medium: through the system's reads and writes, or as one
// command to the drive itself, a SCSI disk's through SG_IO or an NVMe namespace's.
enum class Transport : uint8_t { System, Scsi, Nvme };

// One BIOS drive: what it is wired to, and what this program has of it open and locked.
struct DriveUnit {
    bool Wired = false;            // an environment variable names a device or image for this drive
    char Path[PATH_MAX] = {};      // absolute
    UniqueFd Fd;                   // none until the first transfer opens it
    bool IsBlockDevice = false;
    bool ReadOnly = false;         // opened for reading only: every write is refused
    bool Direct = false;           // transfers bypass the page cache (O_DIRECT)
    unsigned BlockBytes = 512;     // the unit of every transfer: the logical block for direct I/O, else 512
    dev_t Device = 0;              // a block device's number
    // Locked with Fd whenever the drive is taken, so that every name of the medium counts: the file
    // behind a loop device (where a path still reaches it), the whole disk of a partition; or none.
    UniqueFd AlsoLockedFd;
    // A loop device's backing file, as the loop driver names it: the loop devices over it are locked
    // too, and where no path reaches it, it still counts in this program's lock table.
    bool HasBacking = false;
    dev_t BackingDevice = 0;
    ino_t BackingInode = 0;
    int Holds = 0;                 // HoldDrive calls not yet given back
    bool Locked = false;           // its locks are taken (or counted, where the other drive has them)
    // The other drive of this program holds this block device exclusively (the same device, or the
    // whole disk of this partition): it is opened without O_EXCL, and that drive's claim covers it.
    bool ClaimedByOtherDrive = false;
    char Identity[512] = {};       // the medium, whatever name reaches it; set when opened
    Transport Via = Transport::System;  // set when opened
    uint32_t Namespace = 0;        // the NVMe namespace's number, for its commands
    uint64_t OpenedBytes = 0;      // a block device's size when it was opened
    // The drive may hold another medium than the one it was opened with (it said so, or its size
    // changed): no write reaches it any more in this run.
    bool MediumChanged = false;
    // A command wrote to the medium since the system's cached copy of its first block was last
    // dropped: that copy may be stale.
    bool CachedBlockStale = false;
};

const int DriveCount = 2;
const uint8_t FirstDriveNumber = 0x80;
extern DriveUnit Drives[DriveCount];  // 80h and 81h; WireDrives sets them anew
