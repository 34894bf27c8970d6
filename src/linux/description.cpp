#include "linux/description.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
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

// Made once at start; the unwired text until then.
static Text Descriptions[DriveCount] = {Text(UnwiredTexts[0]), Text(UnwiredTexts[1])};

// The same whole, and what is known of the medium, for a run that reports it to a program.
static char WholeDescriptions[DriveCount][2 * PATH_MAX + 512];
static DriveFacts Facts[DriveCount];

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
// sysfs says of it.
static void DescribeBlockDevice(dev_t Device, char* What, size_t Size) {
    bool IsPartition = false;
    dev_t Whole = WholeDiskOf(Device, IsPartition);
    char Name[PATH_MAX];
    if (IsPartition) {
        char Number[32] = "?", Disk[PATH_MAX] = "its disk";
        PartitionNumberOf(Device, Number, sizeof Number);
        DevicePathOf(Whole, Disk, sizeof Disk);
        snprintf(What, Size, "partition %s of %s", Number, Disk);
        return;
    }
    if (LoopBackingFile(Device, Name, sizeof Name)) {
        snprintf(What, Size, "loop device of %s", Name);
        return;
    }
    DiskModelOf(Device, Name, sizeof Name);
    snprintf(What, Size, "%s", Name[0] ? Name : "disk");
}

// The description of a wired drive into Out, as it reads before it is made safe.
static void DescribeWired(const char* Path, int Fd, bool OpenedReadOnly, char* Out, size_t Size, DriveFacts& Known) {
    struct stat Status;
    int Looked = Fd >= 0 ? fstat(Fd, &Status) : stat(Path, &Status);
    if (Looked != 0) {
        snprintf(Out, Size, "%s (cannot be examined: %s)", Path, strerror(errno));
        return;
    }
    unsigned long long Bytes = 0;
    char What[PATH_MAX + 64];
    bool ReadOnly = OpenedReadOnly;
    bool SizeKnown = true;
    if (S_ISBLK(Status.st_mode)) {
        if (Fd < 0 || ioctl(Fd, BLKGETSIZE64, &Bytes) != 0) SizeKnown = DeviceBytesOf(Status.st_rdev, Bytes);
        int LogicalBytes = 0;
        if (Fd >= 0 && ioctl(Fd, BLKSSZGET, &LogicalBytes) == 0 && LogicalBytes > 0) Known.LogicalSectorBytes = LogicalBytes;
        DescribeBlockDevice(Status.st_rdev, What, sizeof What);
        if (DeviceIsReadOnly(Status.st_rdev)) ReadOnly = true;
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
    snprintf(Out, Size, "%s (%s, %s%s)", Path, Amount, What, ReadOnly ? ", read-only" : "");
}

void DescribeWiredDrives() {
    for (int Index = 0; Index < DriveCount; Index++) {
        const char* Path = nullptr;
        int Fd = -1;
        bool ReadOnly = false;
        Facts[Index] = DriveFacts();
        if (!DriveWiring(static_cast<uint8_t>(FirstDriveNumber + Index), Path, Fd, ReadOnly)) {
            Descriptions[Index] = Text(UnwiredTexts[Index]);
            continue;
        }
        char* Described = WholeDescriptions[Index];
        const size_t DescribedSize = sizeof WholeDescriptions[Index];
        DescribeWired(Path, Fd, ReadOnly, Described, DescribedSize, Facts[Index]);
        Facts[Index].Description = Described;
        static char Shown[DescribedSize];
        size_t Length = ScreenTextOfOutside(Described, Shown, sizeof Shown);
        // A screen row is narrower than a text; cut here, the path's start and end stay.
        Descriptions[Index] = MiddleShortened(Shown, Length, TextCapacity);
    }
}

Text DriveDescription(uint8_t Drive) {
    int Index = Drive - FirstDriveNumber;
    if (Index < 0 || Index >= DriveCount) return Text("not wired");
    return Descriptions[Index];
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
