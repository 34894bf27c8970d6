#include "linux/description.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/blockdevice.h"
#include "linux/console.h"
#include "linux/disk.h"
#include "pc/disk.h"
#include "pc/drives.h"

static const char* const UnwiredTexts[DriveCount] = {"not wired (set KELDRON_HD0)", "not wired (set KELDRON_HD1)"};

// A description as its pieces: the words of the program and the paths, each made safe for the
// screen, held in Chars.
const int MostPieces = 5;
struct Description {
    char Chars[3 * PATH_MAX + 1024];
    size_t Used = 0;
    TextPiece Pieces[MostPieces];
    int Count = 0;
};
static Description Descriptions[DriveCount];

// Adds Value, made safe, as the next piece.
static void AddPiece(Description& Into, const char* Value, bool IsPath) {
    if (Into.Count == MostPieces) return;
    char* Start = Into.Chars + Into.Used;
    size_t Length = ScreenTextOfOutside(Value, Start, sizeof Into.Chars - Into.Used);
    Into.Pieces[Into.Count++] = TextPiece{Start, Length, IsPath};
    Into.Used += Length;
}

static void Describe(Description& Into, const char* Unwired) {
    Into.Used = 0;
    Into.Count = 0;
    AddPiece(Into, Unwired, false);
}
// "1.0 MiB", "931.5 GiB": one decimal, GiB once the MiB would reach 1024.
static void FormatSize(unsigned long long Bytes, char* Out, size_t Size) {
    double Mebibytes = static_cast<double>(Bytes) / (1024.0 * 1024.0);
    if (Mebibytes < 1023.95)
        snprintf(Out, Size, "%.1f MiB", Mebibytes);
    else
        snprintf(Out, Size, "%.1f GiB", Mebibytes / 1024.0);
}

// An image that is not open yet refuses writing when it has no write permission bit (for root as
// well, as the disk service treats it) or when the system would refuse this user's write: asked
// with faccessat, which opens nothing.
static bool ImageRefusesWriting(const char* Path, const struct stat& Status) {
    if ((Status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return faccessat(AT_FDCWD, Path, W_OK, AT_EACCESS) != 0;
}

// What a block device is: a loop device and its file, a partition and its disk, or a disk by what
// sysfs says of it. What gets the words, Named the path they name ("" for none).
static void DescribeBlockDevice(dev_t Device, char* What, size_t Size, char* Named, size_t NamedSize) {
    bool IsPartition = false;
    dev_t Whole = WholeDiskOf(Device, IsPartition);
    Named[0] = '\0';
    if (IsPartition) {
        char Number[32] = "?";
        PartitionNumberOf(Device, Number, sizeof Number);
        snprintf(What, Size, "partition %s of ", Number);
        if (!DevicePathOf(Whole, Named, NamedSize)) snprintf(What, Size, "partition %s of its disk", Number);
        return;
    }
    if (LoopBackingFile(Device, Named, NamedSize)) {
        snprintf(What, Size, "loop device of ");
        return;
    }
    char Name[PATH_MAX];
    DiskModelOf(Device, Name, sizeof Name);
    snprintf(What, Size, "%s", Name[0] ? Name : "disk");
}

// The logical block of a block device in bytes (open as Fd, else by sysfs), 512 when unknown.
static unsigned LogicalBlockBytes(int Fd, dev_t Device) {
    int Logical = 0;
    if (Fd >= 0 && ioctl(Fd, BLKSSZGET, &Logical) == 0 && Logical > 0) return static_cast<unsigned>(Logical);
    bool IsPartition = false;
    char Value[32];
    if (ReadAttribute(WholeDiskOf(Device, IsPartition), "queue/logical_block_size", Value, sizeof Value)) {
        unsigned long Bytes = strtoul(Value, nullptr, 10);
        if (Bytes > 0) return static_cast<unsigned>(Bytes);
    }
    return 512;
}

// The description of a wired drive, in pieces.
static void DescribeWired(const char* Path, int Fd, bool OpenedReadOnly, Description& Into) {
    Into.Used = 0;
    Into.Count = 0;
    AddPiece(Into, Path, true);
    struct stat Status;
    int Looked = Fd >= 0 ? fstat(Fd, &Status) : stat(Path, &Status);
    char Words[PATH_MAX + 200];
    if (Looked != 0) {
        snprintf(Words, sizeof Words, " (cannot be examined: %s)", strerror(errno));
        AddPiece(Into, Words, false);
        return;
    }
    unsigned long long Bytes = 0;
    char What[PATH_MAX + 64];
    static char Named[PATH_MAX];
    Named[0] = '\0';
    bool ReadOnly = OpenedReadOnly;
    bool Known = true;
    unsigned Block = 512;
    if (S_ISBLK(Status.st_mode)) {
        if (Fd < 0 || ioctl(Fd, BLKGETSIZE64, &Bytes) != 0) Known = DeviceBytesOf(Status.st_rdev, Bytes);
        DescribeBlockDevice(Status.st_rdev, What, sizeof What, Named, sizeof Named);
        if (DeviceIsReadOnly(Status.st_rdev)) ReadOnly = true;
        Block = LogicalBlockBytes(Fd, Status.st_rdev);
    } else {
        Bytes = static_cast<unsigned long long>(Status.st_size);
        snprintf(What, sizeof What, "image file");
        if (Fd < 0) ReadOnly = ImageRefusesWriting(Path, Status);
    }
    char Amount[32] = "size unknown";
    if (Known) FormatSize(Bytes, Amount, sizeof Amount);
    snprintf(Words, sizeof Words, " (%s, %s", Amount, What);
    AddPiece(Into, Words, false);
    if (Named[0] != '\0') AddPiece(Into, Named, true);
    char Sectors[40] = "";
    if (Block != 512) snprintf(Sectors, sizeof Sectors, ", %u-byte sectors", Block);
    snprintf(Words, sizeof Words, "%s%s)", Sectors, ReadOnly ? ", read-only" : "");
    AddPiece(Into, Words, false);
}

void DescribeWiredDrives() {
    for (int Index = 0; Index < DriveCount; Index++) {
        const char* Path = nullptr;
        int Fd = -1;
        bool ReadOnly = false;
        if (!DriveWiring(static_cast<uint8_t>(FirstDriveNumber + Index), Path, Fd, ReadOnly))
            Describe(Descriptions[Index], UnwiredTexts[Index]);
        else
            DescribeWired(Path, Fd, ReadOnly, Descriptions[Index]);
    }
}

std::span<const TextPiece> DriveDescriptionPieces(uint8_t Drive) {
    int Index = Drive - FirstDriveNumber;
    static Description Unknown;
    if (Index < 0 || Index >= DriveCount) {
        Describe(Unknown, "not wired");
        return std::span<const TextPiece>(Unknown.Pieces, static_cast<size_t>(Unknown.Count));
    }
    // Before the start has described the drives: the unwired text.
    if (Descriptions[Index].Count == 0) Describe(Descriptions[Index], UnwiredTexts[Index]);
    return std::span<const TextPiece>(Descriptions[Index].Pieces, static_cast<size_t>(Descriptions[Index].Count));
}
