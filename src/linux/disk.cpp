#include "pc/disk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <utility>

#include "linux/blockdevice.h"
#include "linux/console.h"
#include "linux/descriptors.h"
#include "linux/disk.h"
#include "linux/diskerrors.h"
#include "linux/fd.h"
#include "linux/drivelocks.h"
#include "linux/mediumidentity.h"
#include "linux/passthrough.h"

// The fixed translation: every drive has 255 heads and 63 sectors per track.
static const unsigned HeadsPerCylinder = 255;
static const unsigned SectorsPerTrack = 63;
static const unsigned SectorBytes = 512;
// The largest logical block that a transfer can handle; blocks of 512 to this size are served.
static const unsigned LargestBlock = 4096;

DriveUnit Drives[DriveCount];

// What the drive said about the last transfer; reset at the start of each.
static DriveAnswer LastAnswer;

DriveAnswer LastDriveAnswer() { return LastAnswer; }

// The bounce buffer for direct I/O: aligned for any logical block up to LargestBlock.
alignas(LargestBlock) static uint8_t Bounce[LargestBlock];

bool Forced() {
    const char* Value = getenv("KELDRON_FORCE");
    return Value != nullptr && strcmp(Value, "1") == 0;
}

// ---- Opening --------------------------------------------------------------------------------

// The alignment that direct I/O needs on the image file at Path, or 0 when its file system offers
// none.
static unsigned DirectAlignmentOfFile(const char* Path) {
    struct statx Status;
    if (statx(AT_FDCWD, Path, 0, STATX_DIOALIGN, &Status) != 0) return 0;
    if (!(Status.stx_mask & STATX_DIOALIGN) || Status.stx_dio_offset_align == 0) return 0;
    unsigned Alignment = Status.stx_dio_offset_align;
    if (Status.stx_dio_mem_align > Alignment) Alignment = Status.stx_dio_mem_align;
    return Alignment;
}

static bool IsUsableBlock(unsigned Bytes) {
    return Bytes >= SectorBytes && Bytes <= LargestBlock && (Bytes & (Bytes - 1)) == 0;
}

// The unit of direct transfers on an image, or 0 when the image is read and written through the
// page cache: direct I/O only where its blocks tile the image exactly, so that no transfer can
// reach past its end (an image never grows).
static unsigned DirectBlockOfImage(const char* Path, off_t Size) {
    unsigned Alignment = DirectAlignmentOfFile(Path);
    if (Alignment == 0 || !IsUsableBlock(Alignment) || Size % Alignment != 0) return 0;
    return Alignment;
}

// Opens for reading and writing, or for reading alone when the medium refuses writing (ReadOnly
// is set then). Every write that reports success is durable (O_DSYNC). Returns the descriptor or
// -1 with errno set.
// A block device is opened exclusively (O_EXCL), so that the system cannot mount it while it is
// open, and a disk that the system already uses refuses the open with EBUSY.
static int OpenMedium(const char* Path, bool& ReadOnly, bool Direct, bool Exclusive) {
    int Flags = O_CLOEXEC | O_NONBLOCK | (Direct ? O_DIRECT : 0) | (Exclusive ? O_EXCL : 0);
    int Fd = open(Path, Flags | (ReadOnly ? O_RDONLY : O_RDWR | O_DSYNC));
    if (Fd < 0 && !ReadOnly && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        ReadOnly = true;
        Fd = open(Path, Flags | O_RDONLY);
    }
    if (Fd >= 0) ClearNonBlocking(Fd);
    return Fd;
}

// The identity of what Unit has opened, and the second descriptor that its locks need: the file
// behind a loop device (only while a path still leads to that very file; its device and inode, as
// the driver gives them, stand for it either way), or the whole disk of a partition (the node that
// the system's device manager looks at before probing a disk). False, with the problem said, when
// a call that the identity or the locks rest on fails.
static bool TakeIdentity(DriveUnit& Unit, const struct stat& Opened) {
    if (!Unit.IsBlockDevice) {
        ImageIdentity(Unit.Fd.Get(), Opened, Unit.Identity, sizeof Unit.Identity);
        return true;
    }
    unsigned long long Bytes = 0;
    if (ioctl(Unit.Fd.Get(), BLKGETSIZE64, &Bytes) != 0) {
        SayDiskProblem("get the size of", Unit.Path, errno);
        return false;
    }
    if (!MediumIdentity(Unit.Fd.Get(), Unit.Device, Bytes, Unit.Identity, sizeof Unit.Identity)) Unit.Identity[0] = '\0';
    bool IsPartition = false;
    dev_t Whole = WholeDiskOf(Unit.Device, IsPartition);
    LoopBacking Backing;
    if (LoopBackingOf(Unit.Fd.Get(), Unit.Device, Backing)) {
        Unit.HasBacking = true;
        Unit.BackingDevice = Backing.Device;
        Unit.BackingInode = Backing.Inode;
    }
    if (IsPartition) {
        // Without its disk locked, another program could take the disk while this one holds the
        // partition: refused.
        char Disk[PATH_MAX] = "";
        if (!DevicePathOf(Whole, Disk, sizeof Disk)) {
            char Line[120];
            snprintf(Line, sizeof Line, "cannot lock its disk: the system names no device node for %u:%u", major(Whole),
                     minor(Whole));
            SayDiskProblemLine(Line);
            return false;
        }
        Unit.AlsoLockedFd.Reset(open(Disk, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!Unit.AlsoLockedFd.IsOpen()) {
            SayDiskProblem("lock its disk", Disk, errno);
            return false;
        }
    } else if (Unit.HasBacking) {
        Unit.AlsoLockedFd = OpenLoopBackingFile(Unit.Device, Backing);
    }
    return true;
}

uint8_t OpenDrive(DriveUnit& Unit, bool Writing) {
    if (Unit.Fd.IsOpen()) return DiskOk;
    struct stat Status;
    if (stat(Unit.Path, &Status) != 0) return DiskStatusOfError(errno, Writing);
    bool IsBlockDevice = S_ISBLK(Status.st_mode);
    if (!IsBlockDevice && !S_ISREG(Status.st_mode)) return DiskTimeOut;  // neither a disk nor an image
    // An image without any write permission bit is write-protected, for root as well.
    bool ReadOnly = !IsBlockDevice && (Status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // Block devices are always read directly: a read must come from the medium, never from the
    // page cache, and there is no buffered fall-back. An image whose file system does without
    // direct I/O is buffered, with every write synchronous.
    unsigned DirectBlock = IsBlockDevice ? SectorBytes : DirectBlockOfImage(Unit.Path, Status.st_size);
    bool Direct = DirectBlock != 0;

    UniqueFd Fd(OpenMedium(Unit.Path, ReadOnly, Direct, IsBlockDevice && !Forced() && !Unit.ClaimedByOtherDrive));
    if (!Fd.IsOpen()) return DiskStatusOfError(errno, Writing);
    struct stat Opened;
    if (fstat(Fd.Get(), &Opened) != 0 || Opened.st_dev != Status.st_dev || Opened.st_ino != Status.st_ino ||
        Opened.st_mode != Status.st_mode)
        return DiskTimeOut;  // replaced between the look and the open
    unsigned BlockBytes = Direct ? DirectBlock : SectorBytes;
    if (IsBlockDevice) {
        int Logical = 0;
        if (ioctl(Fd.Get(), BLKSSZGET, &Logical) != 0 || Logical <= 0 || !IsUsableBlock(static_cast<unsigned>(Logical))) {
            if (Logical == 0) {
                SayDiskProblem("get the logical block size of", Unit.Path, errno);
            } else {
                char Line[PATH_MAX + 80];
                snprintf(Line, sizeof Line, "%s has logical blocks of %d bytes, which no transfer can serve", Unit.Path,
                         Logical);
                SayDiskProblemLine(Line);
            }
            return DiskControllerError;
        }
        BlockBytes = static_cast<unsigned>(Logical);
    }
    Unit.Fd = std::move(Fd);
    Unit.IsBlockDevice = IsBlockDevice;
    Unit.ReadOnly = ReadOnly;
    Unit.Direct = Direct;
    Unit.BlockBytes = BlockBytes;
    Unit.Device = IsBlockDevice ? Opened.st_rdev : 0;
    Unit.OpenedBytes = 0;
    if (!TakeIdentity(Unit, Opened) || (IsBlockDevice && ioctl(Unit.Fd.Get(), BLKGETSIZE64, &Unit.OpenedBytes) != 0)) {
        // Opened again from the start at the next transfer.
        Unit.Fd.Reset();
        Unit.AlsoLockedFd.Reset();
        Unit.HasBacking = false;
        return DiskControllerError;
    }
    Unit.MediumChanged = false;
    ChooseTransport(Unit);
    return DiskOk;
}

// The size of the medium in 512-byte sectors, taken anew at every transfer (a medium can
// change). False when it cannot be found, with errno set.
static bool MediumSectors(const DriveUnit& Unit, uint64_t& Sectors) {
    uint64_t Bytes = 0;
    if (Unit.IsBlockDevice) {
        if (ioctl(Unit.Fd.Get(), BLKGETSIZE64, &Bytes) != 0) return false;
    } else {
        // Only the size: a full fstat also asks for the times, and on this path that costs the
        // durable write after it an extra wait.
        struct statx Status;
        if (statx(Unit.Fd.Get(), "", AT_EMPTY_PATH, STATX_SIZE, &Status) != 0) return false;
        Bytes = Status.stx_size;
    }
    Sectors = Bytes / SectorBytes;
    return true;
}

// ---- Transfers ------------------------------------------------------------------------------

// Returned by the block transfers when the medium ended under them.
static const int MediumEnded = -1;

// A block device whose size reads 0 is gone (unplugged, its medium taken out); an image of size 0
// is only empty.
static bool Vanished(const DriveUnit& Unit) {
    uint64_t Bytes = 0;
    return Unit.IsBlockDevice && (ioctl(Unit.Fd.Get(), BLKGETSIZE64, &Bytes) != 0 || Bytes == 0);
}

static uint8_t StatusOfBlockError(const DriveUnit& Unit, int Error, bool Writing) {
    // A disk taken away under a transfer fails it in whatever way its driver has.
    if (Vanished(Unit)) return DiskTimeOut;
    return Error == MediumEnded ? DiskSectorNotFound : DiskStatusOfError(Error, Writing);
}

// One whole block at Offset into Bounce, or out of it, through the system. 0, MediumEnded, or the
// errno of the failure.
static int TransferBlock(const DriveUnit& Unit, uint64_t Offset, bool Writing) {
    size_t Done = 0;
    while (Done < Unit.BlockBytes) {
        off_t At = static_cast<off_t>(Offset + Done);
        ssize_t Moved = Writing ? pwrite(Unit.Fd.Get(), Bounce + Done, Unit.BlockBytes - Done, At)
                                : pread(Unit.Fd.Get(), Bounce + Done, Unit.BlockBytes - Done, At);
        if (Moved > 0) {
            Done += static_cast<size_t>(Moved);
        } else if (Moved == 0) {
            return MediumEnded;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The block at Offset into Bounce, by the drive's transport, as part of a read or (Writing) of a
// write; the BIOS status.
static uint8_t ReadBlock(DriveUnit& Unit, uint64_t Offset, bool Writing) {
    if (Unit.Via != Transport::System) return CommandReadBlock(Unit, Offset / Unit.BlockBytes, Bounce, Writing, LastAnswer);
    int Error = TransferBlock(Unit, Offset, false);
    return Error == 0 ? DiskOk : StatusOfBlockError(Unit, Error, Writing);
}

// Bounce to the block at Offset, durably, by the drive's transport; the BIOS status.
static uint8_t WriteBlock(DriveUnit& Unit, uint64_t Offset) {
    if (Unit.Via != Transport::System) return CommandWriteBlock(Unit, Offset / Unit.BlockBytes, Bounce, LastAnswer);
    int Error = TransferBlock(Unit, Offset, true);
    if (Error == 0 && !Unit.Direct && fdatasync(Unit.Fd.Get()) != 0) Error = errno;
    return Error == 0 ? DiskOk : StatusOfBlockError(Unit, Error, true);
}

static uint8_t ReadSector(DriveUnit& Unit, uint64_t Sector, uint8_t* Buffer) {
    uint64_t Byte = Sector * SectorBytes;
    uint64_t BlockStart = Byte - Byte % Unit.BlockBytes;
    // The sector's place in Bounce starts out as the caller's buffer (its pre-fill), so that a read
    // that reports success but moves nothing shows as that fill, never as the pattern that the last
    // write left there. The rest of a larger block keeps what was last read into it: a fill there
    // could reach the medium through a later read, patch and write of the block.
    memcpy(Bounce + (Byte - BlockStart), Buffer, SectorBytes);
    uint8_t Status = ReadBlock(Unit, BlockStart, false);
    if (Status != DiskOk) return Status;
    memcpy(Buffer, Bounce + (Byte - BlockStart), SectorBytes);
    return DiskOk;
}

// A block device that the system has been told to keep from writes (blockdev --setro), now: a
// command to the drive would pass the system by, so the flag is asked before every write.
static bool SetReadOnly(const DriveUnit& Unit) {
    int ReadOnly = 0;
    return Unit.IsBlockDevice && ioctl(Unit.Fd.Get(), BLKROGET, &ReadOnly) == 0 && ReadOnly != 0;
}

// The caller's buffer is only ever read from: the bytes travel through Bounce.
static uint8_t WriteSector(DriveUnit& Unit, uint64_t Sector, const uint8_t* Buffer) {
    if (Unit.ReadOnly || SetReadOnly(Unit)) return DiskWriteProtected;
    if (Unit.MediumChanged) return DiskChanged;
    uint64_t Byte = Sector * SectorBytes;
    uint64_t BlockStart = Byte - Byte % Unit.BlockBytes;
    if (Unit.BlockBytes > SectorBytes) {
        // The rest of a larger logical block must go back as it was. A command's read that failed
        // leaves nothing usable, a corrected one included: its status is the write's.
        uint8_t Status = Unit.Via == Transport::System ? ReadBlock(Unit, BlockStart, true) : ReadBlock(Unit, BlockStart, false);
        if (Status != DiskOk) return Status;
    }
    memcpy(Bounce + (Byte - BlockStart), Buffer, SectorBytes);
    return WriteBlock(Unit, BlockStart);
}

// The size of the medium in sectors, and whether it is still the medium the drive was opened with:
// a block device whose size changed may hold another medium from now on, and one whose size reads
// 0 is gone. 0, or the status for this transfer.
static uint8_t CheckMedium(DriveUnit& Unit, uint64_t& Sectors, bool Writing) {
    if (!MediumSectors(Unit, Sectors)) return DiskStatusOfError(errno, Writing);
    if (!Unit.IsBlockDevice) return DiskOk;
    if (Sectors == 0) {
        Unit.MediumChanged = true;
        return DiskTimeOut;
    }
    if (!Unit.MediumChanged && Sectors * SectorBytes != Unit.OpenedBytes) {
        Unit.MediumChanged = true;
        return DiskChanged;
    }
    return DiskOk;
}

// The sectors of one request on an opened drive; AH and AL as the service returns them.
static void TransferSectors(DriveUnit& Unit, DiskRegisters& Registers, bool Writing) {
    uint8_t Count = Registers.AL;
    Registers.AL = 0;
    unsigned Cylinder = Registers.CH | ((Registers.CL & 0xC0u) << 2);
    unsigned Sector = Registers.CL & 0x3Fu;
    unsigned Head = Registers.DH;
    uint64_t Sectors = 0;
    uint8_t MediumStatus = CheckMedium(Unit, Sectors, Writing);
    if (MediumStatus != DiskOk) {
        Registers.AH = MediumStatus;
        return;
    }
    if (Sector == 0 || Head >= HeadsPerCylinder) {
        Registers.AH = DiskSectorNotFound;
        return;
    }
    uint64_t First = (static_cast<uint64_t>(Cylinder) * HeadsPerCylinder + Head) * SectorsPerTrack + (Sector - 1);
    // The sectors follow one another in block order, through head and cylinder boundaries.
    for (unsigned Done = 0; Done < Count; Done++) {
        uint64_t At = First + Done;
        // The whole block that holds the sector must lie on the medium: an image never grows.
        uint64_t SectorsPerBlock = Unit.BlockBytes / SectorBytes;
        if (At >= Sectors || At - At % SectorsPerBlock + SectorsPerBlock > Sectors) {
            Registers.AH = DiskSectorNotFound;
            return;
        }
        uint8_t* Bytes = Registers.Buffer + static_cast<size_t>(Done) * SectorBytes;
        uint8_t Status = Writing ? WriteSector(Unit, At, Bytes) : ReadSector(Unit, At, Bytes);
        if (Status != DiskOk) {
            Registers.AH = Status;
            return;
        }
        Registers.AL = static_cast<uint8_t>(Done + 1);
    }
    Registers.AH = DiskOk;
}

void LetGoOfDrive(DriveUnit& Unit) {
    DropCachedFirstBlock(Unit);
    UnlockDrive(Unit);
}

void LetGoOfDrives() {
    for (DriveUnit& Unit : Drives) DropCachedFirstBlock(Unit);
}

DriveUnit* WiredDrive(uint8_t Number) {
    int Index = Number - FirstDriveNumber;
    if (Index < 0 || Index >= DriveCount || !Drives[Index].Wired) return nullptr;
    return &Drives[Index];
}

void BiosDiskService(DiskRegisters& Registers) {
    // What the screen says about this transfer is on it before a transfer that takes time has
    // taken 20 ms of it; a transfer that is quick is not held up by the terminal.
    FlushConsoleSoon();
    LastAnswer = DriveAnswer();
    ForgetDiskProblem();
    uint8_t Function = Registers.AH;
    if ((Function != ReadFunction && Function != WriteFunction) || Registers.AL == 0) {
        Registers.AL = 0;
        Registers.AH = DiskBadFunction;
        return;
    }
    bool Writing = Function == WriteFunction;
    DriveUnit* Unit = WiredDrive(Registers.DL);
    uint8_t Status = Unit == nullptr ? DiskTimeOut : OpenDrive(*Unit, Writing);
    // A drive that this program does not hold is taken for this one transfer, so that it never
    // reads or writes a first sector that another program holds.
    if (Status == DiskOk && Unit->Holds == 0) Status = LockDrive(*Unit, HeldDriveWaitMilliseconds);
    if (Status != DiskOk) {
        Registers.AL = 0;
        Registers.AH = Status;
        return;
    }
    TransferSectors(*Unit, Registers, Writing);
    if (Unit->Holds == 0) LetGoOfDrive(*Unit);
}
