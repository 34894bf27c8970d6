#include "linux/blockdevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux/fd.h"

const char* SysfsRoot = "/sys";

bool ReadSmallFile(const char* Path, char* Out, size_t Size) {
    UniqueFd Fd(open(Path, O_RDONLY | O_CLOEXEC));
    if (!Fd.IsOpen()) return false;
    ssize_t Got = read(Fd.Get(), Out, Size - 1);
    if (Got <= 0) return false;
    Out[Got] = '\0';
    while (Got > 0 && (Out[Got - 1] == '\n' || Out[Got - 1] == ' ')) Out[--Got] = '\0';
    return Got > 0;
}

static void SysfsPath(dev_t Device, const char* Leaf, char* Path, size_t Size) {
    // Leaves are short names; one that does not fit names no attribute and fails to open.
    snprintf(Path, Size, "%s/dev/block/%u:%u/%s", SysfsRoot, major(Device), minor(Device), Leaf);
}

bool ReadAttribute(dev_t Device, const char* Leaf, char* Out, size_t Size) {
    char Path[1024];
    SysfsPath(Device, Leaf, Path, sizeof Path);
    return ReadSmallFile(Path, Out, Size);
}

bool ParseDevice(const char* Text, dev_t& Device) {
    unsigned Major = 0, Minor = 0;
    // "8:1" gives major 8 and minor 1; text after the second number is ignored.
    if (sscanf(Text, "%u:%u", &Major, &Minor) != 2) return false;
    Device = makedev(Major, Minor);
    return true;
}

dev_t WholeDiskOf(dev_t Device, bool& IsPartition) {
    char Value[64];
    // Only partitions have this attribute, so being able to read it is the test; its value is not
    // used here.
    IsPartition = ReadAttribute(Device, "partition", Value, sizeof Value);
    if (!IsPartition) return Device;
    // A partition's sysfs directory sits inside its disk's.
    char Parent[256];
    // The entry 8:1 is a link to the partition's directory, so ".." leads to the directory of its
    // disk, whose "dev" may read "8:0".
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
    // The uevent file holds one KEY=value per line, so the name ends at the line end:
    // "DEVNAME=sda1" gives "/dev/sda1".
    size_t Length = strcspn(Name, "\n");
    snprintf(Path, Size, "/dev/%.*s", static_cast<int>(Length), Name);
    return true;
}

bool LoopBackingFile(dev_t Device, char* Path, size_t Size) {
    // Read as it is, blanks included (a file name may end in one): only the line end goes.
    char Attribute[1024];
    SysfsPath(Device, "loop/backing_file", Attribute, sizeof Attribute);
    UniqueFd Fd(open(Attribute, O_RDONLY | O_CLOEXEC));
    if (!Fd.IsOpen()) return false;
    ssize_t Got = read(Fd.Get(), Path, Size - 1);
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
    // Goes on only with at least four bytes free: two for the separator, one character and the
    // terminator. A piece that is too long for the rest is cut by snprintf.
    if (Used + 3 >= Size) return;
    snprintf(Users + Used, Size - Used, "%s%s", Used > 0 ? "; " : "", Piece);
}

// Compares whole disks, so a mounted sda1 is also reported when the question is about sda or sda2.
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
        // Takes the third and fifth fields: "36 35 8:1 / /mnt rw" gives "8:1" and "/mnt". The
        // widths are one below the array sizes, to leave room for the terminator.
        if (sscanf(Line, "%*s %*s %31s %*s %2047s", Numbers, Point) != 2) continue;
        dev_t Mounted;
        if (!ParseDevice(Numbers, Mounted) || !OnSameDisk(Mounted, Device)) continue;
        // DevicePathOf leaves Path alone when it fails, so these words then stand in for the name.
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
        // Only a path that is a block device goes on, which drops swap files and the table's
        // heading line.
        if (sscanf(Line, "%2047s", Path) != 1 || stat(Path, &Status) != 0 || !S_ISBLK(Status.st_mode)) continue;
        // st_rdev is the device that the node stands for; st_dev would be the file system holding
        // the node.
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

// A holder can sit on the disk or on one of its partitions, so the search starts from the whole
// disk and covers both levels, whichever of them Device is.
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
        // For the entry sda1 this reads "sda1/dev" below the disk. Directories without a device
        // number, such as "queue", drop out, and so does an entry with the disk's own number,
        // whose holders are already listed.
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
    // Append finds its place with strlen, so the buffer must hold an empty string before the first
    // pass.
    Users[0] = '\0';
    DescribeMounts(Device, Users, Size);
    DescribeSwap(Device, Users, Size);
    DescribeHolders(Device, Users, Size);
}

// ---- What a disk is -------------------------------------------------------------------------

bool PartitionNumberOf(dev_t Device, char* Number, size_t Size) { return ReadAttribute(Device, "partition", Number, Size); }

bool DeviceIsReadOnly(dev_t Device) {
    char Value[16];
    // An attribute that cannot be read gives false, the same answer as for a writable device.
    return ReadAttribute(Device, "ro", Value, sizeof Value) && strcmp(Value, "1") == 0;
}

bool DeviceBytesOf(dev_t Device, unsigned long long& Bytes) {
    char Value[64];
    unsigned long long Sectors = 0;
    // "2048" gives 2048 * 512 = 1048576 bytes; on failure Bytes keeps its old value.
    if (!ReadAttribute(Device, "size", Value, sizeof Value) || sscanf(Value, "%llu", &Sectors) != 1) return false;
    Bytes = Sectors * 512;  // sysfs counts in 512-byte units whatever the logical block
    return true;
}

// Value without the blanks (and NULs, which fixed-width fields are padded with) around it.
static void Trimmed(const char* Value, size_t Length, char* Out, size_t Size) {
    while (Length > 0 && (*Value == ' ' || *Value == '\0')) {
        Value++;
        Length--;
    }
    while (Length > 0 && (Value[Length - 1] == ' ' || Value[Length - 1] == '\0')) Length--;
    snprintf(Out, Size, "%.*s", static_cast<int>(Length), Value);
}

// The first of Leaves that Device has with something besides blanks in it, trimmed, into Out; empty
// when none has.
static void ReadFirstOf(dev_t Device, const char* const* Leaves, int Count, char* Out, size_t Size) {
    Out[0] = '\0';
    for (int Index = 0; Index < Count && Out[0] == '\0'; Index++) {
        char Value[256];
        if (ReadAttribute(Device, Leaves[Index], Value, sizeof Value)) Trimmed(Value, strlen(Value), Out, Size);
    }
}

// The serial of VPD page 80h (the unit serial number) as the SCSI layer keeps it, raw: a four-byte
// header whose last two bytes give the serial's length, then the serial, padded with blanks.
static bool ReadVpdSerial(dev_t Device, char* Serial, size_t Size) {
    char Path[1024];
    SysfsPath(Device, "device/vpd_pg80", Path, sizeof Path);
    UniqueFd Fd(open(Path, O_RDONLY | O_CLOEXEC));
    if (!Fd.IsOpen()) return false;
    unsigned char Page[260];
    ssize_t Got = read(Fd.Get(), Page, sizeof Page);
    if (Got < 4 || Page[1] != 0x80) return false;
    size_t Length = static_cast<size_t>(Page[2]) << 8 | Page[3];
    if (Length > static_cast<size_t>(Got) - 4) Length = static_cast<size_t>(Got) - 4;
    Trimmed(reinterpret_cast<const char*>(Page + 4), Length, Serial, Size);
    return Serial[0] != '\0';
}

// The last part of the path that the sysfs link Leaf of Device points to ("virtio" for
// device/subsystem), or false.
static bool LinkNameOf(dev_t Device, const char* Leaf, char* Name, size_t Size) {
    char Path[1024], Target[PATH_MAX];
    SysfsPath(Device, Leaf, Path, sizeof Path);
    ssize_t Length = readlink(Path, Target, sizeof Target - 1);
    if (Length <= 0) return false;
    Target[Length] = '\0';
    const char* Last = strrchr(Target, '/');
    Last = Last == nullptr ? Target : Last + 1;
    size_t NameLength = strlen(Last);
    if (NameLength >= Size) return false;
    memcpy(Name, Last, NameLength + 1);
    return true;
}

// The sysfs directory of the USB device that the disk Device is reached through, into Directory:
// the first directory above the disk's device that has idVendor, as a USB device's has and none of
// its interfaces (so never the hub above a device without a serial, whose serial would be shared).
// False when there is none below SysfsRoot/devices.
static bool UsbDeviceDirectoryOf(dev_t Device, char* Directory, size_t Size) {
    char Path[1024], Devices[PATH_MAX], At[PATH_MAX];
    SysfsPath(Device, "device", Path, sizeof Path);
    if (realpath(Path, At) == nullptr) return false;
    snprintf(Path, sizeof Path, "%s/devices", SysfsRoot);
    if (realpath(Path, Devices) == nullptr) return false;
    size_t Top = strlen(Devices);
    // Each step leaves one part of the path, so the walk ends at the top of the tree at the latest.
    while (strncmp(At, Devices, Top) == 0 && At[Top] == '/') {
        char Probe[PATH_MAX + 16];
        snprintf(Probe, sizeof Probe, "%s/idVendor", At);
        if (access(Probe, F_OK) == 0) {
            snprintf(Directory, Size, "%s", At);
            return true;
        }
        char* Last = strrchr(At, '/');
        if (Last == nullptr) return false;
        *Last = '\0';
    }
    return false;
}

// What the USB device above the disk Device says of itself, into Names.
static void ReadUsbNames(dev_t Device, DiskNames& Names) {
    char Directory[PATH_MAX];
    if (!UsbDeviceDirectoryOf(Device, Directory, sizeof Directory)) return;
    Names.OnUsb = true;
    char Path[PATH_MAX + 16], Value[256], Vendor[16] = "", Product[16] = "";
    snprintf(Path, sizeof Path, "%s/serial", Directory);
    if (ReadSmallFile(Path, Value, sizeof Value)) Trimmed(Value, strlen(Value), Names.UsbSerial, sizeof Names.UsbSerial);
    snprintf(Path, sizeof Path, "%s/idVendor", Directory);
    if (ReadSmallFile(Path, Value, sizeof Value)) Trimmed(Value, strlen(Value), Vendor, sizeof Vendor);
    snprintf(Path, sizeof Path, "%s/idProduct", Directory);
    if (ReadSmallFile(Path, Value, sizeof Value)) Trimmed(Value, strlen(Value), Product, sizeof Product);
    snprintf(Names.UsbId, sizeof Names.UsbId, "%s:%s", Vendor, Product);
}

void ReadDiskNames(dev_t Device, DiskNames& Names) {
    memset(&Names, 0, sizeof Names);
    static const char* const WwidLeaves[] = {"wwid", "device/wwid"};
    ReadFirstOf(Device, WwidLeaves, 2, Names.Wwid, sizeof Names.Wwid);
    // A SCSI disk's serial (a SATA disk's through libata, a USB disk's where its bridge passes the
    // page on) is on VPD page 80h; NVMe and MMC keep it on the device, virtio on the disk.
    static const char* const SerialLeaves[] = {"device/serial", "serial"};
    if (!ReadVpdSerial(Device, Names.Serial, sizeof Names.Serial)) ReadFirstOf(Device, SerialLeaves, 2, Names.Serial, sizeof Names.Serial);
    static const char* const VendorLeaves[] = {"device/vendor"};
    static const char* const ModelLeaves[] = {"device/model"};
    ReadFirstOf(Device, VendorLeaves, 1, Names.Vendor, sizeof Names.Vendor);
    ReadFirstOf(Device, ModelLeaves, 1, Names.Model, sizeof Names.Model);
    char Subsystem[64];
    Names.IsVirtio = LinkNameOf(Device, "device/subsystem", Subsystem, sizeof Subsystem) && strcmp(Subsystem, "virtio") == 0;
    // A virtio device's vendor is the PCI vendor id of virtio, the same for every one.
    if (Names.IsVirtio) Names.Vendor[0] = '\0';
    ReadUsbNames(Device, Names);
}

static void AppendWord(char* Out, size_t Size, const char* Word) {
    if (Word[0] == '\0') return;
    size_t Used = strlen(Out);
    if (Used + 1 >= Size) return;
    snprintf(Out + Used, Size - Used, "%s%s", Used > 0 ? " " : "", Word);
}

void DiskModelOf(dev_t Device, char* Model, size_t Size) {
    Model[0] = '\0';
    DiskNames Names;
    ReadDiskNames(Device, Names);
    if (Names.IsVirtio) {
        AppendWord(Model, Size, "virtio disk");
        AppendWord(Model, Size, Names.Serial);
        return;
    }
    if (Names.OnUsb) AppendWord(Model, Size, "USB disk");
    AppendWord(Model, Size, Names.Vendor);
    AppendWord(Model, Size, Names.Model);
    AppendWord(Model, Size, Names.Serial[0] != '\0' ? Names.Serial : Names.UsbSerial);
}
