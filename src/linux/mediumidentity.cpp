#include "linux/mediumidentity.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include <linux/fs.h>
#include <linux/loop.h>

#include "linux/blockdevice.h"

void FileIdentity(int Fd, const struct stat& Status, char* Out, size_t Size) {
    int Used = snprintf(Out, Size, "dev=%llu ino=%llu ", static_cast<unsigned long long>(Status.st_dev),
                        static_cast<unsigned long long>(Status.st_ino));
    if (Used < 0 || static_cast<size_t>(Used) >= Size) return;
    char* Rest = Out + Used;
    size_t Left = Size - static_cast<size_t>(Used);
    struct statx Birth;
    if (statx(Fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &Birth) == 0 && (Birth.stx_mask & STATX_BTIME)) {
        snprintf(Rest, Left, "birth=%lld.%09u", static_cast<long long>(Birth.stx_btime.tv_sec), Birth.stx_btime.tv_nsec);
        return;
    }
    // The generation is drawn anew for every inode made, on the file systems that keep one.
    unsigned int Generation = 0;
    if (ioctl(Fd, FS_IOC_GETVERSION, &Generation) == 0) {
        snprintf(Rest, Left, "generation=%u", Generation);
        return;
    }
    // Changes with every write as well: a record made here is found again only while the file is
    // untouched, which errs on the safe side.
    snprintf(Rest, Left, "changed=%lld.%09ld", static_cast<long long>(Status.st_ctim.tv_sec), Status.st_ctim.tv_nsec);
}

dev_t DeviceOfKernelEncoding(unsigned long long Encoded) {
    // glibc's dev_t agrees with the kernel's encoding only for majors and minors below 256.
    unsigned Major = static_cast<unsigned>((Encoded >> 8) & 0xFFFu);
    unsigned Minor = static_cast<unsigned>((Encoded & 0xFFu) | ((Encoded >> 12) & 0xFFF00u));
    return makedev(Major, Minor);
}

bool LoopBackingOf(int Fd, dev_t Device, LoopBacking& Backing) {
    // Only a loop device is asked: another driver could read the request as one of its own.
    bool IsPartition = false;
    char Ignored[8];
    if (!ReadAttribute(WholeDiskOf(Device, IsPartition), "loop/offset", Ignored, sizeof Ignored)) return false;
    struct loop_info64 Info;
    memset(&Info, 0, sizeof Info);
    if (ioctl(Fd, LOOP_GET_STATUS64, &Info) != 0) return false;
    Backing.Device = DeviceOfKernelEncoding(Info.lo_device);
    Backing.Inode = static_cast<ino_t>(Info.lo_inode);
    Backing.Offset = Info.lo_offset;
    return true;
}

UniqueFd OpenLoopBackingFile(dev_t Loop, const LoopBacking& Backing) {
    char Path[4096];
    if (!LoopBackingFile(Loop, Path, sizeof Path)) return UniqueFd();
    UniqueFd Fd(open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!Fd.IsOpen()) return UniqueFd();
    struct stat Status;
    // A loop device can stand over a block device as well as over a file.
    if (fstat(Fd.Get(), &Status) != 0 || !(S_ISREG(Status.st_mode) || S_ISBLK(Status.st_mode)) ||
        Status.st_dev != Backing.Device || Status.st_ino != Backing.Inode)
        return UniqueFd();
    return Fd;
}

void ImageIdentity(int Fd, const struct stat& Status, char* Identity, size_t Size) {
    char File[160];
    FileIdentity(Fd, Status, File, sizeof File);
    snprintf(Identity, Size, "image %s size=%llu", File, static_cast<unsigned long long>(Status.st_size));
}

// A mark that no other run of the program gives, for an identity that cannot be told in full; the
// same for the whole of one process.
static void RunMark(char* Out, size_t Size) {
    static char Mark[40] = {};
    static pid_t MarkedBy = 0;
    if (MarkedBy != getpid()) {
        MarkedBy = getpid();
        unsigned long long Random = 0;
        if (getrandom(&Random, sizeof Random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof Random)) {
            struct timespec Now;
            clock_gettime(CLOCK_REALTIME, &Now);
            Random = (static_cast<unsigned long long>(Now.tv_sec) << 30) ^ static_cast<unsigned long long>(Now.tv_nsec);
        }
        snprintf(Mark, sizeof Mark, "%d-%016llx", static_cast<int>(getpid()), Random);
    }
    snprintf(Out, Size, "%s", Mark);
}

// The identity of a loop device (or a partition of one, starting at Start bytes into it).
static bool LoopIdentity(dev_t Whole, const LoopBacking& Backing, const char* Start, unsigned long long Bytes,
                         char* Identity, size_t Size) {
    char File[160];
    UniqueFd BackingFd = OpenLoopBackingFile(Whole, Backing);
    struct stat Status;
    if (BackingFd.IsOpen() && fstat(BackingFd.Get(), &Status) == 0) {
        FileIdentity(BackingFd.Get(), Status, File, sizeof File);
    } else {
        char Mark[40];
        RunMark(Mark, sizeof Mark);
        snprintf(File, sizeof File, "dev=%llu ino=%llu birth=unknown run=%s", static_cast<unsigned long long>(Backing.Device),
                 static_cast<unsigned long long>(Backing.Inode), Mark);
    }
    BackingFd.Reset();
    char Offset[48] = "";
    if (Backing.Offset != 0) snprintf(Offset, sizeof Offset, " offset=%llu", Backing.Offset);
    char Partition[96] = "";
    if (Start != nullptr) snprintf(Partition, sizeof Partition, " partition-start=%s", Start);
    snprintf(Identity, Size, "image %s%s%s size=%llu", File, Offset, Partition, Bytes);
    return true;
}

// Value as it may stand in an identity: bytes outside the printable ASCII range as "?" (a line end
// would end the record's header line), and blanks as "_" where Blanks is false.
static void IdentityValue(const char* Value, bool Blanks, char* Out, size_t Size) {
    size_t At = 0;
    for (; Value[At] != '\0' && At + 1 < Size; At++) {
        unsigned char Byte = static_cast<unsigned char>(Value[At]);
        Out[At] = Byte < 0x20 || Byte > 0x7E ? '?' : (Byte == ' ' && !Blanks) ? '_' : Value[At];
    }
    Out[At] = '\0';
}

// The identity of a disk by its names (the length that snprintf gives), or -1 when it has none.
static int NamedIdentity(const DiskFacts& Facts, unsigned long long Bytes, char* Identity, size_t Size) {
    const DiskNames& Names = Facts.Names;
    const char* Number = Facts.IsPartition ? Facts.Number : "0";
    char Value[256];
    if (Names.Wwid[0] != '\0') {
        IdentityValue(Names.Wwid, true, Value, sizeof Value);
        return snprintf(Identity, Size, "disk wwid=%s partition=%s size=%llu", Value, Number, Bytes);
    }
    if (Names.Serial[0] != '\0') {
        IdentityValue(Names.Serial, true, Value, sizeof Value);
        return snprintf(Identity, Size, "disk serial=%s partition=%s size=%llu", Value, Number, Bytes);
    }
    if (Names.OnUsb && Names.UsbSerial[0] != '\0') {
        char Id[sizeof Names.UsbId], Vendor[sizeof Names.Vendor], Model[sizeof Names.Model];
        IdentityValue(Names.UsbSerial, false, Value, sizeof Value);
        IdentityValue(Names.UsbId, false, Id, sizeof Id);
        IdentityValue(Names.Vendor, false, Vendor, sizeof Vendor);
        IdentityValue(Names.Model, false, Model, sizeof Model);
        return snprintf(Identity, Size, "disk usb-serial=%s usb-id=%s vendor=%s model=%s partition=%s size=%llu", Value, Id,
                        Vendor, Model, Number, Bytes);
    }
    return -1;
}

void DiskIdentity(const DiskFacts& Facts, unsigned long long Bytes, char* Identity, size_t Size) {
    // A name cut to fit would lose the size at its end, and could stand for other disks too.
    int Length = NamedIdentity(Facts, Bytes, Identity, Size);
    if (Length >= 0 && static_cast<size_t>(Length) < Size) return;
    char Value[256];
    // Told by nothing of its own: by the attach, which the boot and the disk's sequence number name
    // together (another disk at the same node, or this one plugged in again, gets a new number).
    char Start[sizeof Facts.Start + 24] = "";
    if (Facts.IsPartition && Facts.Start[0] != '\0') {
        char Sectors[sizeof Facts.Start];
        IdentityValue(Facts.Start, false, Sectors, sizeof Sectors);
        snprintf(Start, sizeof Start, " partition-start=%s", Sectors);
    }
    if (Facts.Boot[0] == '\0' || Facts.Sequence == 0 || (Facts.IsPartition && Facts.Start[0] == '\0')) {
        char Mark[40];
        RunMark(Mark, sizeof Mark);
        snprintf(Identity, Size, "disk run=%s%s size=%llu", Mark, Start, Bytes);
        return;
    }
    IdentityValue(Facts.Boot, false, Value, sizeof Value);
    snprintf(Identity, Size, "disk boot=%s diskseq=%llu%s size=%llu", Value, Facts.Sequence, Start, Bytes);
}

static bool StartsWith(const char* Text, const char* Start) { return strncmp(Text, Start, strlen(Start)) == 0; }

MediumTold HowIdentityTells(const char* Identity) {
    if (StartsWith(Identity, "disk usb-serial=")) return MediumTold::ByUsbBridge;
    if (StartsWith(Identity, "disk boot=") || StartsWith(Identity, "disk run=") || StartsWith(Identity, "disk device="))
        return MediumTold::ForOneAttach;
    return MediumTold::Surely;
}

void DiskFactsOf(dev_t Device, DiskFacts& Facts) {
    memset(&Facts, 0, sizeof Facts);
    dev_t Whole = WholeDiskOf(Device, Facts.IsPartition);
    ReadDiskNames(Whole, Facts.Names);
    if (Facts.IsPartition) {
        ReadAttribute(Device, "partition", Facts.Number, sizeof Facts.Number);
        ReadAttribute(Device, "start", Facts.Start, sizeof Facts.Start);
    }
}

bool MediumIdentity(int Fd, dev_t Device, unsigned long long Bytes, char* Identity, size_t Size) {
    bool IsPartition = false;
    dev_t Whole = WholeDiskOf(Device, IsPartition);
    // A partition of a loop device is named by its place in the backing file too: its device
    // number is handed out anew at every attach, and may come to another image's partition.
    LoopBacking Backing;
    if (LoopBackingOf(Fd, Device, Backing)) {
        char Start[64] = "0";
        if (IsPartition && !ReadAttribute(Device, "start", Start, sizeof Start)) return false;
        return LoopIdentity(Whole, Backing, IsPartition ? Start : nullptr, Bytes, Identity, Size);
    }
    DiskFacts Facts;
    DiskFactsOf(Device, Facts);
    ReadSmallFile("/proc/sys/kernel/random/boot_id", Facts.Boot, sizeof Facts.Boot);
    // Asked of the open device, not of sysfs: the number is the one of the disk this run has open,
    // even when another disk has come to the same node since. A partition answers with its disk's.
    unsigned long long Sequence = 0;
    if (ioctl(Fd, BLKGETDISKSEQ, &Sequence) == 0) Facts.Sequence = Sequence;
    DiskIdentity(Facts, Bytes, Identity, Size);
    return true;
}

// True when the loop device Loop (its kernel name Name) uses the file Device and Inode name, by
// what the driver says; where the device node cannot be opened, by what its sysfs path leads to.
static bool LoopUses(const char* Name, dev_t Loop, dev_t Device, ino_t Inode) {
    // A block device's node bears its kernel name; the node opened is asked only once it is seen to
    // be Loop itself (so the request goes to the loop driver), else the name the kernel gives it.
    char Node[NAME_MAX + 8];
    snprintf(Node, sizeof Node, "/dev/%s", Name);
    for (int Try = 0; Try < 2; ++Try) {
        if (Try == 1 && !DevicePathOf(Loop, Node, sizeof Node)) break;
        UniqueFd Fd(open(Node, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!Fd.IsOpen()) continue;
        struct stat Opened;
        struct loop_info64 Info;
        memset(&Info, 0, sizeof Info);
        bool Bound = fstat(Fd.Get(), &Opened) == 0 && S_ISBLK(Opened.st_mode) && Opened.st_rdev == Loop &&
                     ioctl(Fd.Get(), LOOP_GET_STATUS64, &Info) == 0;
        if (Bound) return DeviceOfKernelEncoding(Info.lo_device) == Device && static_cast<ino_t>(Info.lo_inode) == Inode;
    }
    char Path[4096];
    struct stat Backing;
    return LoopBackingFile(Loop, Path, sizeof Path) && stat(Path, &Backing) == 0 && Backing.st_dev == Device &&
           Backing.st_ino == Inode;
}

const char* BlockDeviceList = "/proc/partitions";

// The loop devices that have a size, from the kernel's list of block devices; false when the list
// cannot be read. One read, where a look below sysfs costs a path walk for each loop device, bound
// or not. A loop device without a size (unbound, or over an empty file) has no first sector, and
// nothing can be mounted from it or written through it.
static bool ListedLoopDevices(std::vector<std::pair<dev_t, std::string>>& Listed) {
    FILE* List = fopen(BlockDeviceList, "re");
    if (List == nullptr) return false;
    char Line[512];
    while (fgets(Line, sizeof Line, List) != nullptr) {
        unsigned Major, Minor;
        unsigned long long Blocks;
        char Name[NAME_MAX + 1];
        if (sscanf(Line, " %u %u %llu %255s", &Major, &Minor, &Blocks, Name) != 4) continue;
        // A whole loop device only: "loop7", never its partition "loop7p1".
        if (strncmp(Name, "loop", 4) != 0 || Name[4] == 0 || strspn(Name + 4, "0123456789") != strlen(Name + 4)) continue;
        Listed.emplace_back(makedev(Major, Minor), Name);
    }
    bool Read = !ferror(List);
    fclose(List);
    return Read;
}

std::vector<dev_t> LoopDevicesOver(dev_t Device, ino_t Inode, std::initializer_list<dev_t> Known) {
    std::vector<dev_t> Loops;
    std::vector<std::pair<dev_t, std::string>> WithSize;
    if (ListedLoopDevices(WithSize)) {
        for (const auto& [Loop, Name] : WithSize) {
            if (std::find(Known.begin(), Known.end(), Loop) != Known.end()) continue;
            if (LoopUses(Name.c_str(), Loop, Device, Inode)) Loops.push_back(Loop);
        }
        return Loops;
    }
    // Without that list: loop devices hang on no bus, they are all in the virtual devices'
    // directory, where each is a directory itself, not a link to follow as in /sys/block (which is
    // the one asked where that directory cannot be read).
    char Listed[PATH_MAX];
    snprintf(Listed, sizeof Listed, "%s/devices/virtual/block", SysfsRoot);
    DIR* Block = opendir(Listed);
    if (Block == nullptr) {
        snprintf(Listed, sizeof Listed, "%s/block", SysfsRoot);
        Block = opendir(Listed);
    }
    if (Block == nullptr) return Loops;
    // Looked up below the listing's own descriptor: one path walk for each loop device, and only a
    // bound one has its "loop" directory (and a backing file) there, so an unbound one costs no more
    // than that walk. The look is made anew at each hold, so a device bound since the last is found.
    int Listing = dirfd(Block);
    while (struct dirent* Entry = readdir(Block)) {
        if (strncmp(Entry->d_name, "loop", 4) != 0) continue;
        char Path[PATH_MAX + 300], Value[64];
        struct stat Bound;
        snprintf(Path, sizeof Path, "%s/loop", Entry->d_name);
        if (fstatat(Listing, Path, &Bound, 0) != 0 || !S_ISDIR(Bound.st_mode)) continue;
        snprintf(Path, sizeof Path, "%s/%s/dev", Listed, Entry->d_name);
        dev_t Loop;
        if (!ReadSmallFile(Path, Value, sizeof Value) || !ParseDevice(Value, Loop)) continue;
        if (std::find(Known.begin(), Known.end(), Loop) != Known.end()) continue;
        if (LoopUses(Entry->d_name, Loop, Device, Inode)) Loops.push_back(Loop);
    }
    closedir(Block);
    return Loops;
}
