#include "linux/drivelocks.h"

#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <time.h>

#include "linux/signals.h"
#include "pc/disk.h"

// How long a transfer or a hold waits for a drive that another program holds.
extern const int HeldDriveWaitMilliseconds = 5000;
static const int HeldDriveRetryMilliseconds = 50;

// The files that this program holds BSD locks on, each locked once for all of its drives that reach
// it. A lock belongs to an open file description, and every drive has its own: without this table
// the two drives of this program on one medium (one image wired twice, a disk and its partition, an
// image and a loop device over it) would each find the other's lock in the way, as if another
// program held it.
struct FileLock {
    dev_t Device = 0;
    ino_t Inode = 0;
    int Fd = -1;     // the descriptor the lock was taken on; -1: a free entry
    int Count = 0;   // drives that hold it now
};
static FileLock FileLocks[2 * DriveCount];

static FileLock* HeldFileLock(const struct stat& Status) {
    for (FileLock& Lock : FileLocks)
        if (Lock.Fd >= 0 && Lock.Device == Status.st_dev && Lock.Inode == Status.st_ino) return &Lock;
    return nullptr;
}

// Takes the lock of the file open as Fd, or counts one more holder where this program holds it
// already; false when another program holds it.
static bool LockFile(int Fd) {
    struct stat Status;
    if (fstat(Fd, &Status) != 0) return false;
    if (FileLock* Held = HeldFileLock(Status)) {
        Held->Count++;
        return true;
    }
    for (FileLock& Lock : FileLocks) {
        if (Lock.Fd >= 0) continue;
        if (flock(Fd, LOCK_EX | LOCK_NB) != 0) return false;
        Lock = FileLock{Status.st_dev, Status.st_ino, Fd, 1};
        return true;
    }
    return false;
}

static void UnlockFile(int Fd) {
    struct stat Status;
    FileLock* Held = fstat(Fd, &Status) == 0 ? HeldFileLock(Status) : nullptr;
    if (Held == nullptr || --Held->Count > 0) return;
    flock(Held->Fd, LOCK_UN);
    *Held = FileLock();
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

// Forgets every lock, for descriptors that are about to be closed (which gives the locks back).
void ForgetFileLocks() {
    for (FileLock& Lock : FileLocks) Lock = FileLock();
}

// Takes the locks of Unit (its own descriptor, and the second one of a loop device or a partition)
// without waiting; false when another program holds one of them.
static bool TryLock(Drive& Unit) {
    if (Unit.Locked) return true;
    if (!LockFile(Unit.Fd)) return false;
    if (Unit.AlsoLockedFd >= 0 && !LockFile(Unit.AlsoLockedFd)) {
        UnlockFile(Unit.Fd);
        return false;
    }
    Unit.Locked = true;
    return true;
}

void UnlockDrive(Drive& Unit) {
    if (!Unit.Locked) return;
    if (Unit.AlsoLockedFd >= 0) UnlockFile(Unit.AlsoLockedFd);
    UnlockFile(Unit.Fd);
    Unit.Locked = false;
}

// Takes the locks of Unit, waiting up to Milliseconds while another program holds them, and no
// longer once an ending signal has come. DiskOk, or DiskTimeOut when they stayed held.
uint8_t LockDrive(Drive& Unit, int Milliseconds) {
    for (int Waited = 0;; Waited += HeldDriveRetryMilliseconds) {
        if (TryLock(Unit)) return DiskOk;
        if (Waited >= Milliseconds || NotedEndingSignal() != 0) return DiskTimeOut;
        struct timespec Pause = {0, HeldDriveRetryMilliseconds * 1000000L};
        nanosleep(&Pause, nullptr);
    }
}
