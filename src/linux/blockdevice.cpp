#include "linux/blockdevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

bool ReadSmallFile(const char* Path, char* Out, size_t Size) {
    int Fd = open(Path, O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    ssize_t Got = read(Fd, Out, Size - 1);
    close(Fd);
    if (Got <= 0) return false;
    Out[Got] = '\0';
    while (Got > 0 && (Out[Got - 1] == '\n' || Out[Got - 1] == ' ')) Out[--Got] = '\0';
    return Got > 0;
}

static void SysfsPath(dev_t Device, const char* Leaf, char* Path, size_t Size) {
    // Leaves are short names; one that does not fit names no attribute and fails to open.
    snprintf(Path, Size, "/sys/dev/block/%u:%u/%s", major(Device), minor(Device), Leaf);
}

bool ReadAttribute(dev_t Device, const char* Leaf, char* Out, size_t Size) {
    char Path[1024];
    SysfsPath(Device, Leaf, Path, sizeof Path);
    return ReadSmallFile(Path, Out, Size);
}

bool ParseDevice(const char* Text, dev_t& Device) {
    unsigned Major = 0, Minor = 0;
    if (sscanf(Text, "%u:%u", &Major, &Minor) != 2) return false;
    Device = makedev(Major, Minor);
    return true;
}

dev_t WholeDiskOf(dev_t Device, bool& IsPartition) {
    char Value[64];
    IsPartition = ReadAttribute(Device, "partition", Value, sizeof Value);
    if (!IsPartition) return Device;
    // A partition's sysfs directory sits inside its disk's.
    char Parent[256];
    SysfsPath(Device, "../dev", Parent, sizeof Parent);
    dev_t Whole;
    if (ReadSmallFile(Parent, Value, sizeof Value) && ParseDevice(Value, Whole)) return Whole;
    return Device;
}

bool DevicePathOf(dev_t Device, char* Path, size_t Size) {
    char Uevent[1024];
    if (!ReadAttribute(Device, "uevent", Uevent, sizeof Uevent)) return false;
    const char* Name = strstr(Uevent, "DEVNAME=");
    if (Name == nullptr) return false;
    Name += strlen("DEVNAME=");
    size_t Length = strcspn(Name, "\n");
    snprintf(Path, Size, "/dev/%.*s", static_cast<int>(Length), Name);
    return true;
}

bool LoopBackingFile(dev_t Device, char* Path, size_t Size) {
    // Read as it is, blanks included (a file name may end in one): only the line end goes.
    char Attribute[1024];
    SysfsPath(Device, "loop/backing_file", Attribute, sizeof Attribute);
    int Fd = open(Attribute, O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    ssize_t Got = read(Fd, Path, Size - 1);
    close(Fd);
    if (Got <= 0) return false;
    if (Path[Got - 1] == '\n') Got--;
    Path[Got] = '\0';
    if (Got == 0) return false;
    // A backing file removed since the loop device was set up.
    char* Deleted = strstr(Path, " (deleted)");
    if (Deleted != nullptr && Deleted[strlen(" (deleted)")] == '\0') *Deleted = '\0';
    return true;
}

// ---- What uses a disk -----------------------------------------------------------------------

static void Append(char* Users, size_t Size, const char* Piece) {
    size_t Used = strlen(Users);
    if (Used + 3 >= Size) return;
    snprintf(Users + Used, Size - Used, "%s%s", Used > 0 ? "; " : "", Piece);
}

static bool OnSameDisk(dev_t One, dev_t Other) {
    bool Ignored;
    return WholeDiskOf(One, Ignored) == WholeDiskOf(Other, Ignored);
}

static void DescribeMounts(dev_t Device, char* Users, size_t Size) {
    FILE* Mounts = fopen("/proc/self/mountinfo", "re");
    if (Mounts == nullptr) return;
    char Line[4096];
    while (fgets(Line, sizeof Line, Mounts) != nullptr) {
        // "id parent major:minor root mountpoint options ... - type source superoptions"
        char Numbers[32], Point[2048];
        if (sscanf(Line, "%*s %*s %31s %*s %2047s", Numbers, Point) != 2) continue;
        dev_t Mounted;
        if (!ParseDevice(Numbers, Mounted) || !OnSameDisk(Mounted, Device)) continue;
        char Path[256] = "a partition";
        DevicePathOf(Mounted, Path, sizeof Path);
        char Piece[2400];
        snprintf(Piece, sizeof Piece, "%s is mounted on %s", Path, Point);
        Append(Users, Size, Piece);
    }
    fclose(Mounts);
}

static void DescribeSwap(dev_t Device, char* Users, size_t Size) {
    FILE* Swaps = fopen("/proc/swaps", "re");
    if (Swaps == nullptr) return;
    char Line[4096];
    while (fgets(Line, sizeof Line, Swaps) != nullptr) {
        char Path[2048];
        struct stat Status;
        if (sscanf(Line, "%2047s", Path) != 1 || stat(Path, &Status) != 0 || !S_ISBLK(Status.st_mode)) continue;
        if (!OnSameDisk(Status.st_rdev, Device)) continue;
        char Piece[2100];
        snprintf(Piece, sizeof Piece, "%s is in use as swap", Path);
        Append(Users, Size, Piece);
    }
    fclose(Swaps);
}

// The holders of one device (device-mapper, RAID, ...), by their sysfs names.
static void DescribeHoldersOf(dev_t Device, const char* Name, char* Users, size_t Size) {
    char Path[256];
    SysfsPath(Device, "holders", Path, sizeof Path);
    DIR* Holders = opendir(Path);
    if (Holders == nullptr) return;
    while (struct dirent* Entry = readdir(Holders)) {
        if (Entry->d_name[0] == '.') continue;
        char Piece[600];
        snprintf(Piece, sizeof Piece, "%s is held by %s", Name, Entry->d_name);
        Append(Users, Size, Piece);
    }
    closedir(Holders);
}

static void DescribeHolders(dev_t Device, char* Users, size_t Size) {
    bool IsPartition;
    dev_t Whole = WholeDiskOf(Device, IsPartition);
    char Name[256] = "the disk";
    DevicePathOf(Whole, Name, sizeof Name);
    DescribeHoldersOf(Whole, Name, Users, Size);
    // The partitions are subdirectories of the disk's sysfs directory that have a "partition" file.
    char Path[256];
    SysfsPath(Whole, "", Path, sizeof Path);
    DIR* Disk = opendir(Path);
    if (Disk == nullptr) return;
    while (struct dirent* Entry = readdir(Disk)) {
        if (Entry->d_name[0] == '.') continue;
        char Leaf[512], Value[64];
        snprintf(Leaf, sizeof Leaf, "%s/dev", Entry->d_name);
        dev_t Part;
        if (!ReadAttribute(Whole, Leaf, Value, sizeof Value) || !ParseDevice(Value, Part) || Part == Whole) continue;
        snprintf(Leaf, sizeof Leaf, "%s/partition", Entry->d_name);
        if (!ReadAttribute(Whole, Leaf, Value, sizeof Value)) continue;
        char PartName[300];
        snprintf(PartName, sizeof PartName, "/dev/%s", Entry->d_name);
        DescribeHoldersOf(Part, PartName, Users, Size);
    }
    closedir(Disk);
}

void DescribeUsers(dev_t Device, char* Users, size_t Size) {
    Users[0] = '\0';
    DescribeMounts(Device, Users, Size);
    DescribeSwap(Device, Users, Size);
    DescribeHolders(Device, Users, Size);
}

// ---- What a disk is -------------------------------------------------------------------------

bool PartitionNumberOf(dev_t Device, char* Number, size_t Size) { return ReadAttribute(Device, "partition", Number, Size); }

bool DeviceIsReadOnly(dev_t Device) {
    char Value[16];
    return ReadAttribute(Device, "ro", Value, sizeof Value) && strcmp(Value, "1") == 0;
}

bool DeviceBytesOf(dev_t Device, unsigned long long& Bytes) {
    char Value[64];
    unsigned long long Sectors = 0;
    if (!ReadAttribute(Device, "size", Value, sizeof Value) || sscanf(Value, "%llu", &Sectors) != 1) return false;
    Bytes = Sectors * 512;  // sysfs counts in 512-byte units whatever the logical block
    return true;
}

void DiskModelOf(dev_t Device, char* Model, size_t Size) {
    Model[0] = '\0';
    static const char* const Leaves[][2] = {{"device/vendor", nullptr}, {"device/model", nullptr}, {"device/serial", "serial"}};
    for (const auto& Leaf : Leaves) {
        char Value[256];
        // Leading blanks too: SCSI pads its fields on both sides.
        if (!ReadAttribute(Device, Leaf[0], Value, sizeof Value) && (Leaf[1] == nullptr || !ReadAttribute(Device, Leaf[1], Value, sizeof Value)))
            continue;
        const char* Start = Value + strspn(Value, " ");
        if (*Start == '\0') continue;
        size_t Used = strlen(Model);
        snprintf(Model + Used, Size - Used, "%s%s", Used > 0 ? " " : "", Start);
    }
}
