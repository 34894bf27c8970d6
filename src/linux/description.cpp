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

// A description as its pieces, the words of the program and the paths, each made safe for the
// screen (in Chars); and the same whole as the system named it, not cleaned, for a run that
// reports it to a program (Whole).
const int MostPieces = 5;
struct Description {
    char Chars[3 * PATH_MAX + 1024];
    size_t Used = 0;
    TextPiece Pieces[MostPieces];
    int Count = 0;
    char Whole[3 * PATH_MAX + 1024];
    size_t WholeLength = 0;
};
static Description Descriptions[DriveCount];
// What is known of the medium, for a run that reports it to a program.
static DriveFacts Facts[DriveCount];

// Adds Value as the next piece, made safe for the screen, and to the whole description as it is.
static void AddPiece(Description& Into, const char* Value, bool IsPath) {
    if (Into.Count == MostPieces) return;
    char* Start = Into.Chars + Into.Used;
    size_t Length = ScreenTextOfOutside(Value, Start, sizeof Into.Chars - Into.Used);
    Into.Pieces[Into.Count++] = TextPiece{Start, Length, IsPath};
    Into.Used += Length;
    size_t Raw = strlen(Value);
    if (Raw > sizeof Into.Whole - 1 - Into.WholeLength) Raw = sizeof Into.Whole - 1 - Into.WholeLength;
    memcpy(Into.Whole + Into.WholeLength, Value, Raw);
    Into.WholeLength += Raw;
    Into.Whole[Into.WholeLength] = '\0';
}

static void StartDescription(Description& Into) {
    Into.Used = 0;
    Into.Count = 0;
    Into.WholeLength = 0;
    Into.Whole[0] = '\0';
}

static void Describe(Description& Into, const char* Unwired) {
    StartDescription(Into);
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

// The logical block of a block device in bytes (open as Fd, else by sysfs); 0 when unknown.
static unsigned LogicalBlockBytes(int Fd, dev_t Device) {
    int Logical = 0;
    if (Fd >= 0 && ioctl(Fd, BLKSSZGET, &Logical) == 0 && Logical > 0) return static_cast<unsigned>(Logical);
    bool IsPartition = false;
    char Value[32];
    if (ReadAttribute(WholeDiskOf(Device, IsPartition), "queue/logical_block_size", Value, sizeof Value)) {
        unsigned long Bytes = strtoul(Value, nullptr, 10);
        if (Bytes > 0) return static_cast<unsigned>(Bytes);
    }
    return 0;
}

// The description of a wired drive, in pieces, and what is known of its medium.
static void DescribeWired(const char* Path, int Fd, bool OpenedReadOnly, Description& Into, DriveFacts& Known) {
    StartDescription(Into);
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
    bool SizeKnown = true;
    unsigned Block = 512;
    if (S_ISBLK(Status.st_mode)) {
        if (Fd < 0 || ioctl(Fd, BLKGETSIZE64, &Bytes) != 0) SizeKnown = DeviceBytesOf(Status.st_rdev, Bytes);
        DescribeBlockDevice(Status.st_rdev, What, sizeof What, Named, sizeof Named);
        if (DeviceIsReadOnly(Status.st_rdev)) ReadOnly = true;
        unsigned Logical = LogicalBlockBytes(Fd, Status.st_rdev);
        if (Logical != 0) {
            Block = Logical;
            Known.LogicalSectorBytes = static_cast<long>(Logical);
        }
    } else {
        Bytes = static_cast<unsigned long long>(Status.st_size);
        snprintf(What, sizeof What, "image file");
        if (Fd < 0) ReadOnly = ImageRefusesWriting(Path, Status);
        Known.LogicalSectorBytes = 512;
    }
    if (SizeKnown) Known.SizeBytes = static_cast<long long>(Bytes);
    Known.ReadOnly = ReadOnly ? 1 : 0;
    char Amount[32] = "size unknown";
    if (SizeKnown) FormatSize(Bytes, Amount, sizeof Amount);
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
        Facts[Index] = DriveFacts();
        if (!DriveWiring(static_cast<uint8_t>(FirstDriveNumber + Index), Path, Fd, ReadOnly)) {
            Describe(Descriptions[Index], UnwiredTexts[Index]);
            continue;
        }
        DescribeWired(Path, Fd, ReadOnly, Descriptions[Index], Facts[Index]);
        Facts[Index].Description = Descriptions[Index].Whole;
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

DriveFacts FactsOfDrive(uint8_t Drive) {
    int Index = Drive - FirstDriveNumber;
    if (Index < 0 || Index >= DriveCount) return DriveFacts();
    DriveFacts Result = Facts[Index];
    // Known from the wiring already when the start refused the drive before describing it.
    const char* Path = nullptr;
    int Fd = -1;
    bool ReadOnly = false;
    Result.Wired = DriveWiring(Drive, Path, Fd, ReadOnly);
    Result.Path = Result.Wired ? Path : nullptr;
    return Result;
}

const char* CleanDriveDescription(uint8_t Drive) {
    static char Clean[2 * PATH_MAX + 512];
    DriveFacts Known = FactsOfDrive(Drive);
    const char* Whole = Known.Description != nullptr ? Known.Description : "";
    if (!Known.Wired) Whole = UnwiredTexts[Drive == 0x81 ? 1 : 0];
    CleanMessageText(Whole, Clean, sizeof Clean);
    return Clean;
}
