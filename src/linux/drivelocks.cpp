// The BSD locks (flock) that keep another program off a drive. A medium has many names, and each
// program locks every name of it that it can reach, so that two programs meet on at least one of
// them whatever names they use: the drive's own node or file; the whole disk of a partition; the
// backing file of a loop device; and every loop device over the same file (however many), which is
// where an image and a loop device over it meet even when no path leads from the loop device back
// to its file (a name ending in a blank, a name removed while a hard link remains).
#include "linux/drivelocks.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "linux/blockdevice.h"
#include "linux/diskerrors.h"
#include "linux/fd.h"
#include "linux/io.h"
#include "linux/mediumidentity.h"
#include "linux/signals.h"
#include "pc/disk.h"

// How long a transfer or a hold waits for a drive that another program holds.
extern const int HeldDriveWaitMilliseconds = 5000;
static const int HeldDriveRetryMilliseconds = 50;

// A file that this program holds a BSD lock on, locked once for all of its drives that reach it. A
// lock belongs to an open file description, and every drive has its own: without this table the
// two drives of this program on one medium (one image wired twice, a disk and its partition, an
// image and a loop device over it) would each find the other's lock in the way, as if another
// program held it.
struct FileLock {
    dev_t Device = 0;  // the locked file: its device and inode
    ino_t Inode = 0;
    dev_t Node = 0;    // for a block device, its number; 0 for a file
    // The descriptor the lock is taken on; -1 while the file is only counted (the backing file of a
    // loop device that no path reaches: the locks of the loop devices over it stand for it).
    int Fd = -1;
    UniqueFd Owned;  // Fd where it was opened for the lock alone: closed with it, which gives the lock back
    int Counts[DriveCount] = {};  // how many times each drive counts it now
};
static std::vector<FileLock> FileLocks;

// One name of a drive's medium to lock.
struct LockName {
    dev_t Node;    // a block device's number (a loop device over the file: opened when locked), or 0
    dev_t Device;  // a file's device and inode (Node 0)
    ino_t Inode;
    int Fd;        // the drive's own descriptor of it, or -1
};

// Taken in one order by every program (block devices by number, then files), so that two
// programs that want the same names meet at the first of them, not each holding half.
static bool TakenBefore(const LockName& One, const LockName& Other) {
    if ((One.Node != 0) != (Other.Node != 0)) return One.Node != 0;
    if (One.Node != Other.Node) return One.Node < Other.Node;
    if (One.Device != Other.Device) return One.Device < Other.Device;
    return One.Inode < Other.Inode;
}

static int TotalCount(const FileLock& Lock) {
    int Total = 0;
    for (int Count : Lock.Counts) Total += Count;
    return Total;
}

static void Drop(size_t At) {
    FileLock& Lock = FileLocks[At];
    if (Lock.Fd >= 0 && !Lock.Owned.IsOpen()) flock(Lock.Fd, LOCK_UN);
    FileLocks.erase(FileLocks.begin() + static_cast<long>(At));
}

static FileLock* Find(const LockName& Name) {
    for (FileLock& Lock : FileLocks)
        if (Name.Node != 0 ? Lock.Node == Name.Node : Lock.Node == 0 && Lock.Device == Name.Device && Lock.Inode == Name.Inode)
            return &Lock;
    return nullptr;
}

// The outcome of one try.
enum class Taken { Yes, HeldElsewhere, Failed };

// Locks Name for drive Index, or counts it once more where this program holds it already.
static Taken TakeName(const LockName& Name, int Index) {
    FileLock* Held = Find(Name);
    int Fd = Name.Fd;
    UniqueFd Owned;
    if (Held != nullptr && (Held->Fd >= 0 || Fd < 0)) {
        Held->Counts[Index]++;
        return Taken::Yes;
    }
    if (Fd < 0 && Name.Node != 0) {
        // A loop device over the medium's file, opened for its lock alone.
        char Path[256];
        if (!DevicePathOf(Name.Node, Path, sizeof Path)) {
            SayDiskProblem("find the device node of a loop device over", Drives[Index].Path, ENODEV);
            return Taken::Failed;
        }
        Owned.Reset(open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat Status;
        if (!Owned.IsOpen() || fstat(Owned.Get(), &Status) != 0 || !S_ISBLK(Status.st_mode) || Status.st_rdev != Name.Node) {
            SayDiskProblem("lock", Path, !Owned.IsOpen() ? errno : ENODEV);
            return Taken::Failed;
        }
        Fd = Owned.Get();
    }
    if (Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        int Error = errno;
        if (Error == EWOULDBLOCK) return Taken::HeldElsewhere;
        SayDiskProblem("lock", Drives[Index].Path, Error);
        return Taken::Failed;
    }
    if (Held != nullptr) {
        // Counted so far without a descriptor: locked now through this one.
        Held->Fd = Fd;
        Held->Owned = std::move(Owned);
        Held->Counts[Index]++;
        return Taken::Yes;
    }
    FileLock Lock;
    Lock.Device = Name.Device;
    Lock.Inode = Name.Inode;
    Lock.Node = Name.Node;
    Lock.Fd = Fd;
    Lock.Owned = std::move(Owned);
    Lock.Counts[Index] = 1;
    FileLocks.push_back(std::move(Lock));
    return Taken::Yes;
}

// Gives back what drive Index counts, every lock that no drive counts any more.
static void GiveBack(int Index) {
    for (size_t At = FileLocks.size(); At-- > 0;) {
        FileLocks[At].Counts[Index] = 0;
        if (TotalCount(FileLocks[At]) == 0) Drop(At);
    }
}

// The name of the file or device open as Fd; false with errno set when it cannot be looked at.
static bool NameOf(int Fd, LockName& Name) {
    struct stat Status;
    if (fstat(Fd, &Status) != 0) return false;
    Name = LockName{S_ISBLK(Status.st_mode) ? Status.st_rdev : 0, Status.st_dev, Status.st_ino, Fd};
    return true;
}

// Every name of Unit's medium to lock; false (with the problem said) when one cannot be looked at.
static bool NamesOf(const DriveUnit& Unit, std::vector<LockName>& Names) {
    LockName Own;
    if (!NameOf(Unit.Fd.Get(), Own)) {
        SayDiskProblem("look at", Unit.Path, errno);
        return false;
    }
    Names.push_back(Own);
    LockName Also = {0, 0, 0, -1};
    if (Unit.AlsoLockedFd.IsOpen()) {
        if (!NameOf(Unit.AlsoLockedFd.Get(), Also)) {
            SayDiskProblem("look at the disk or file behind", Unit.Path, errno);
            return false;
        }
        Names.push_back(Also);
    } else if (Unit.HasBacking) {
        Names.push_back(LockName{0, Unit.BackingDevice, Unit.BackingInode, -1});
    }
    // The file whose loop devices count: an image's own, a loop device's backing file.
    dev_t Device = Unit.IsBlockDevice ? Unit.BackingDevice : Own.Device;
    ino_t Inode = Unit.IsBlockDevice ? Unit.BackingInode : Own.Inode;
    if (Unit.IsBlockDevice && !Unit.HasBacking) return true;
    for (dev_t Loop : LoopDevicesOver(Device, Inode, {Own.Node, Also.Node})) Names.push_back(LockName{Loop, 0, 0, -1});
    return true;
}

// Takes every lock of Unit without waiting, or none of them.
static Taken TryLock(DriveUnit& Unit) {
    if (Unit.Locked) return Taken::Yes;
    int Index = static_cast<int>(&Unit - Drives);
    std::vector<LockName> Names;
    if (!NamesOf(Unit, Names)) return Taken::Failed;
    std::sort(Names.begin(), Names.end(), TakenBefore);
    for (const LockName& Name : Names) {
        Taken Result = TakeName(Name, Index);
        if (Result != Taken::Yes) {
            GiveBack(Index);
            return Result;
        }
    }
    Unit.Locked = true;
    return Taken::Yes;
}

void UnlockDrive(DriveUnit& Unit) {
    if (!Unit.Locked) return;
    GiveBack(static_cast<int>(&Unit - Drives));
    Unit.Locked = false;
}

void ForgetFileLocks() {
    FileLocks.clear();  // the descriptors opened for a lock alone close with it
}

uint8_t LockDrive(DriveUnit& Unit, int Milliseconds) {
    for (int Waited = 0;; Waited += HeldDriveRetryMilliseconds) {
        Taken Result = TryLock(Unit);
        if (Result == Taken::Yes) return DiskOk;
        if (Result == Taken::Failed) return DiskControllerError;
        if (Waited >= Milliseconds || NotedEndingSignal() != 0) return DiskTimeOut;
        WaitUntil(MonotonicMilliseconds() + HeldDriveRetryMilliseconds);
    }
}

// True when process Pid is named keldron.
static bool IsKeldron(int Pid) {
    char Path[64], Name[32] = "";
    snprintf(Path, sizeof Path, "/proc/%d/comm", Pid);
    FILE* Comm = fopen(Path, "re");
    if (Comm == nullptr) return false;
    bool Read = fgets(Name, sizeof Name, Comm) != nullptr;
    fclose(Comm);
    return Read && strcmp(Name, "keldron\n") == 0;
}

int KeldronHoldingLock(const struct stat& Node) {
    FILE* Locks = fopen("/proc/locks", "re");
    if (Locks == nullptr) return 0;
    int Holder = 0;
    char Line[256];
    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:321 0 EOF"; a waiter's line has "->" after the number.
    while (Holder == 0 && fgets(Line, sizeof Line, Locks) != nullptr) {
        char Kind[16];
        int Pid = 0;
        unsigned Major = 0, Minor = 0;
        unsigned long long Inode = 0;
        if (sscanf(Line, "%*d: %15s %*s %*s %d %x:%x:%llu", Kind, &Pid, &Major, &Minor, &Inode) != 5) continue;
        if (strcmp(Kind, "FLOCK") != 0 || Pid <= 0) continue;
        if (Major != major(Node.st_dev) || Minor != minor(Node.st_dev) || Inode != Node.st_ino) continue;
        if (IsKeldron(Pid)) Holder = Pid;
    }
    fclose(Locks);
    return Holder;
}
