#include "pc/disk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/descriptors.h"
#include "linux/disk.h"

// The fixed translation: every drive has 255 heads and 63 sectors per track.
static const unsigned HeadsPerCylinder = 255;
static const unsigned SectorsPerTrack = 63;
static const unsigned SectorBytes = 512;
// The largest logical block that a transfer can handle; blocks of 512 to this size are served.
static const unsigned LargestBlock = 4096;

struct Drive {
    bool Wired = false;            // an environment variable names a device or image for this drive
    char Path[PATH_MAX] = {};      // absolute
    int Fd = -1;                   // -1 until the first transfer opens it
    bool IsBlockDevice = false;
    bool ReadOnly = false;         // opened for reading only: every write is refused
    bool Direct = false;           // transfers bypass the page cache (O_DIRECT)
    unsigned BlockBytes = 512;     // the unit of every transfer: the logical block for direct I/O, else 512
};

static const char* const WiringVariables[] = {"KELDRON_HD0", "KELDRON_HD1"};
static const int DriveCount = 2;
static const uint8_t FirstDriveNumber = 0x80;
static Drive Drives[DriveCount];

// The bounce buffer for direct I/O: aligned for any logical block up to LargestBlock.
alignas(LargestBlock) static uint8_t Bounce[LargestBlock];

// ---- Status of a failed call ----------------------------------------------------------------

struct DiskError {
    int Error;
    uint8_t OnRead;
    uint8_t OnWrite;
};

// A drive that cannot be reached reads as absent; a refused write is write protection; a media
// error while reading is a read error. Everything else is a controller error.
static const DiskError DiskErrorTable[] = {
    {ENOENT, DiskTimeOut, DiskTimeOut},
    {ENOTDIR, DiskTimeOut, DiskTimeOut},
    {ENXIO, DiskTimeOut, DiskTimeOut},
    {ENODEV, DiskTimeOut, DiskTimeOut},
    {ENOMEDIUM, DiskTimeOut, DiskTimeOut},
    {ETIMEDOUT, DiskTimeOut, DiskTimeOut},
    {EACCES, DiskTimeOut, DiskWriteProtected},
    {EROFS, DiskControllerError, DiskWriteProtected},
    {EPERM, DiskControllerError, DiskWriteProtected},
    {EIO, DiskReadError, DiskControllerError},
    {EILSEQ, DiskReadError, DiskControllerError},
    {ENODATA, DiskReadError, DiskControllerError},
    {EBADMSG, DiskReadError, DiskControllerError},
    {ENOSPC, DiskControllerError, DiskControllerError},
};

uint8_t DiskStatusOfError(int Error, bool Writing) {
    for (const DiskError& Entry : DiskErrorTable)
        if (Entry.Error == Error) return Writing ? Entry.OnWrite : Entry.OnRead;
    return DiskControllerError;
}

// ---- Wiring ---------------------------------------------------------------------------------

static void Unwire(Drive& Unit) {
    if (Unit.Fd >= 0) close(Unit.Fd);
    Unit.Fd = -1;
    Unit.Wired = false;
    Unit.Path[0] = '\0';
}

// Path made absolute from the current directory; false when it does not fit.
static bool AbsolutePath(const char* Name, char (&Path)[PATH_MAX]) {
    size_t NameLength = strlen(Name);
    if (Name[0] == '/') {
        if (NameLength >= sizeof Path) return false;
        memcpy(Path, Name, NameLength + 1);
        return true;
    }
    if (getcwd(Path, sizeof Path) == nullptr) return false;
    size_t DirectoryLength = strlen(Path);
    if (DirectoryLength + 1 + NameLength >= sizeof Path) return false;
    Path[DirectoryLength] = '/';
    memcpy(Path + DirectoryLength + 1, Name, NameLength + 1);
    return true;
}

void WireDrives() {
    for (int Index = 0; Index < DriveCount; Index++) {
        Drive& Unit = Drives[Index];
        Unwire(Unit);
        const char* Name = getenv(WiringVariables[Index]);
        // A name too long to hold leaves the drive absent rather than wired to a cut path.
        if (Name && Name[0] != '\0' && AbsolutePath(Name, Unit.Path)) Unit.Wired = true;
    }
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
static int OpenMedium(const char* Path, bool& ReadOnly, bool Direct) {
    int Flags = O_CLOEXEC | O_NONBLOCK | (Direct ? O_DIRECT : 0);
    int Fd = open(Path, Flags | (ReadOnly ? O_RDONLY : O_RDWR | O_DSYNC));
    if (Fd < 0 && !ReadOnly && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        ReadOnly = true;
        Fd = open(Path, Flags | O_RDONLY);
    }
    if (Fd >= 0) ClearNonBlocking(Fd);
    return Fd;
}

// Opens the drive at its first transfer. 0 when open, else the status for this transfer.
static uint8_t OpenDrive(Drive& Unit, bool Writing) {
    if (Unit.Fd >= 0) return DiskOk;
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

    int Fd = OpenMedium(Unit.Path, ReadOnly, Direct);
    if (Fd < 0) return DiskStatusOfError(errno, Writing);
    struct stat Opened;
    if (fstat(Fd, &Opened) != 0 || Opened.st_dev != Status.st_dev || Opened.st_ino != Status.st_ino ||
        Opened.st_mode != Status.st_mode) {
        close(Fd);
        return DiskTimeOut;  // replaced between the look and the open
    }
    unsigned BlockBytes = Direct ? DirectBlock : SectorBytes;
    if (IsBlockDevice) {
        int Logical = 0;
        if (ioctl(Fd, BLKSSZGET, &Logical) != 0 || Logical <= 0 || !IsUsableBlock(static_cast<unsigned>(Logical))) {
            close(Fd);
            return DiskControllerError;
        }
        BlockBytes = static_cast<unsigned>(Logical);
    }
    Unit.Fd = Fd;
    Unit.IsBlockDevice = IsBlockDevice;
    Unit.ReadOnly = ReadOnly;
    Unit.Direct = Direct;
    Unit.BlockBytes = BlockBytes;
    return DiskOk;
}

// The size of the medium in 512-byte sectors, taken anew at every transfer (a medium can
// change). False when it cannot be found, with errno set.
static bool MediumSectors(const Drive& Unit, uint64_t& Sectors) {
    uint64_t Bytes = 0;
    if (Unit.IsBlockDevice) {
        if (ioctl(Unit.Fd, BLKGETSIZE64, &Bytes) != 0) return false;
    } else {
        struct stat Status;
        if (fstat(Unit.Fd, &Status) != 0) return false;
        Bytes = static_cast<uint64_t>(Status.st_size);
    }
    Sectors = Bytes / SectorBytes;
    return true;
}

// ---- Transfers ------------------------------------------------------------------------------

// Returned by the block transfers when the medium ended under them.
static const int MediumEnded = -1;

static uint8_t StatusOfBlockError(int Error, bool Writing) {
    return Error == MediumEnded ? DiskSectorNotFound : DiskStatusOfError(Error, Writing);
}

// One whole block at Offset into Bounce, or out of it. 0, MediumEnded, or the errno of the
// failure.
static int TransferBlock(const Drive& Unit, uint64_t Offset, bool Writing) {
    size_t Done = 0;
    while (Done < Unit.BlockBytes) {
        off_t At = static_cast<off_t>(Offset + Done);
        ssize_t Moved = Writing ? pwrite(Unit.Fd, Bounce + Done, Unit.BlockBytes - Done, At)
                                : pread(Unit.Fd, Bounce + Done, Unit.BlockBytes - Done, At);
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

static uint8_t ReadSector(const Drive& Unit, uint64_t Sector, uint8_t* Buffer) {
    uint64_t Byte = Sector * SectorBytes;
    uint64_t BlockStart = Byte - Byte % Unit.BlockBytes;
    int Error = TransferBlock(Unit, BlockStart, false);
    if (Error != 0) return StatusOfBlockError(Error, false);
    memcpy(Buffer, Bounce + (Byte - BlockStart), SectorBytes);
    return DiskOk;
}

// The caller's buffer is only ever read from: the bytes travel through Bounce.
static uint8_t WriteSector(const Drive& Unit, uint64_t Sector, const uint8_t* Buffer) {
    if (Unit.ReadOnly) return DiskWriteProtected;
    uint64_t Byte = Sector * SectorBytes;
    uint64_t BlockStart = Byte - Byte % Unit.BlockBytes;
    if (Unit.BlockBytes > SectorBytes) {
        // The rest of a larger logical block must go back as it was.
        int Error = TransferBlock(Unit, BlockStart, false);
        if (Error != 0) return StatusOfBlockError(Error, true);
    }
    memcpy(Bounce + (Byte - BlockStart), Buffer, SectorBytes);
    int Error = TransferBlock(Unit, BlockStart, true);
    if (Error == 0 && !Unit.Direct && fdatasync(Unit.Fd) != 0) Error = errno;
    if (Error != 0) return StatusOfBlockError(Error, true);
    return DiskOk;
}

void BiosDiskService(DiskRegisters& Registers) {
    uint8_t Function = Registers.AH;
    uint8_t Count = Registers.AL;
    Registers.AL = 0;
    if ((Function != ReadFunction && Function != WriteFunction) || Count == 0) {
        Registers.AH = DiskBadFunction;
        return;
    }
    bool Writing = Function == WriteFunction;
    int Index = Registers.DL - FirstDriveNumber;
    if (Index < 0 || Index >= DriveCount || !Drives[Index].Wired) {
        Registers.AH = DiskTimeOut;
        return;
    }
    Drive& Unit = Drives[Index];
    uint8_t Status = OpenDrive(Unit, Writing);
    if (Status != DiskOk) {
        Registers.AH = Status;
        return;
    }

    unsigned Cylinder = Registers.CH | ((Registers.CL & 0xC0u) << 2);
    unsigned Sector = Registers.CL & 0x3Fu;
    unsigned Head = Registers.DH;
    uint64_t Sectors = 0;
    if (!MediumSectors(Unit, Sectors)) {
        Registers.AH = DiskStatusOfError(errno, Writing);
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
        Status = Writing ? WriteSector(Unit, At, Bytes) : ReadSector(Unit, At, Bytes);
        if (Status != DiskOk) {
            Registers.AH = Status;
            return;
        }
        Registers.AL = static_cast<uint8_t>(Done + 1);
    }
    Registers.AH = DiskOk;
}
