// The files of the record store: one a medium in the state directory, named by a checksum of the
// medium's identity (sector-1a2b3c4d.kept), so that two media never share one. A record set aside
// keeps its name with a dated suffix; ".new" is one being written. What a record holds, the sector
// at its very end, is linux/recordformat.h's.
//
// A file in the directory is read or written as a record only when it is a file of the user's own,
// opened through OpenOwnFile (linux/ownfile.h), so that a FIFO or a device at a record's name is
// never opened. A new record is locked while it is written, so that a start can tell one that a
// killed program left from one that is being made.
#include "linux/recordfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "linux/disk.h"
#include "linux/io.h"
#include "linux/recordformat.h"
#include "linux/signals.h"

static_assert(PATH_MAX <= KeptPathCapacity, "a record's location holds any path");

// How long a new record waits for another program that is writing the same one.
static const int NewRecordWaitMilliseconds = 5000;
static const int NewRecordRetryMilliseconds = 50;

// ---- Names ----------------------------------------------------------------------------------

// The file name of the record of a medium by its identity.
static void RecordName(const char* Identity, char (&Name)[NameCapacity]) {
    snprintf(Name, sizeof Name, "sector-%08x.kept", Crc32(reinterpret_cast<const uint8_t*>(Identity), strlen(Identity)));
}

bool RecordName(uint8_t Drive, char (&Name)[NameCapacity], const char* Suffix) {
    const char* Wired = "";
    const char* Identity = "";
    char Base[NameCapacity];
    bool Known = DriveIdentity(Drive, Wired, Identity) && Identity[0] != '\0';
    if (Known)
        RecordName(Identity, Base);
    else
        snprintf(Base, sizeof Base, "sector-of-drive-%02Xh.kept", Drive);
    snprintf(Name, sizeof Name, "%s%s", Base, Suffix);
    return Known;
}

static bool EndsWith(const char* Name, const char* End) {
    size_t Length = strlen(Name), EndLength = strlen(End);
    return Length >= EndLength && strcmp(Name + Length - EndLength, End) == 0;
}

bool IsRecordName(const char* Name) { return strncmp(Name, "sector-", 7) == 0 && EndsWith(Name, ".kept"); }

bool IsNewRecordName(const char* Name) { return strncmp(Name, "sector-", 7) == 0 && EndsWith(Name, ".kept.new"); }

// ---- What stands at a name ------------------------------------------------------------------

bool IsOwnRecord(const struct stat& Status, char* What, size_t Size) {
    if (IsOwnFile(Status)) return true;
    if (!S_ISREG(Status.st_mode)) {
        snprintf(What, Size, "%s", KindOf(Status.st_mode));
    } else if (Status.st_uid != geteuid()) {
        char Owner[320];
        DescribeUser(Status.st_uid, Owner, sizeof Owner);
        snprintf(What, Size, "a file of %s", Owner);
    } else {
        snprintf(What, Size, "a file with %lu links", static_cast<unsigned long>(Status.st_nlink));
    }
    return false;
}

// True when another open file holds the record Name of the directory Fd locked: a running keldron's
// live record. Holder gets " (pid N)" where the process is known, else "".
static bool HeldElsewhere(int Fd, const char* Name, char (&Holder)[32]) {
    Holder[0] = '\0';
    OwnFile Record = OpenOwnFile(Fd, Name, O_RDONLY);
    if (!Record.File.IsOpen()) return false;
    bool Held = flock(Record.File.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    Record.File.Reset();
    if (!Held) return false;
    int Pid = LockHolderOf(Record.Status);
    if (Pid == getpid()) return false;  // this program's own record
    if (Pid > 0) snprintf(Holder, sizeof Holder, " (pid %d)", Pid);
    return true;
}

void SayInTheWay(int Fd, const char* Name) {
    static char Location[LocationCapacity];
    LocationOf(Name, Location, sizeof Location);
    struct stat Status;
    char What[400], Holder[32];
    if (fstatat(Fd, Name, &Status, AT_SYMLINK_NOFOLLOW) != 0)
        SayWhy("rename into", Location, EEXIST);
    else if (IsOwnRecord(Status, What, sizeof What) && HeldElsewhere(Fd, Name, Holder))
        snprintf(StoreProblem, sizeof StoreProblem, "the kept copy %s is in use by a running keldron%s", Location, Holder);
    else if (IsOwnRecord(Status, What, sizeof What))
        snprintf(StoreProblem, sizeof StoreProblem,
                 "a kept copy that was never written back is in the way: %s", Location);
    else
        snprintf(StoreProblem, sizeof StoreProblem,
                 "%s is in the way, and it is not a record but %s: move it away", Location, What);
}

// ---- Reading one ----------------------------------------------------------------------------

ssize_t ReadUpTo(int File, char* Bytes, size_t Count) {
    size_t Done = 0;
    while (Done < Count) {
        ssize_t Got = read(File, Bytes + Done, Count - Done);
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) return -1;
        if (Got == 0) break;
        Done += static_cast<size_t>(Got);
    }
    return static_cast<ssize_t>(Done);
}

int LockHolderOf(const struct stat& Status) {
    FILE* Locks = fopen("/proc/locks", "re");
    if (Locks == nullptr) return -1;
    char Line[256];
    int Holder = -1;
    while (Holder < 0 && fgets(Line, sizeof Line, Locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 2380 fd:01:1835036 0 EOF"; a waiter's line has "->" after the number.
        char Kind[16];
        int Pid = 0;
        unsigned Major = 0, Minor = 0;
        unsigned long long Inode = 0;
        if (sscanf(Line, "%*d: %15s %*s %*s %d %x:%x:%llu", Kind, &Pid, &Major, &Minor, &Inode) != 5) continue;
        if (strcmp(Kind, "FLOCK") == 0 && Major == major(Status.st_dev) && Minor == minor(Status.st_dev) &&
            Inode == static_cast<unsigned long long>(Status.st_ino) && Pid > 0)
            Holder = Pid;
    }
    fclose(Locks);
    return Holder;
}

bool ReadRecord(int Fd, const char* Name, KeptSector& Kept, char (&Identity)[600], char (&DriveNumber)[16],
                struct stat* OpenedStatus) {
    OwnFile File = OpenOwnFile(Fd, Name, O_RDONLY);
    if (!File.File.IsOpen()) return false;
    const struct stat& Opened = File.Status;
    // The program that made a record holds it locked for as long as it stands.
    Kept.HeldBy = 0;
    if (flock(File.File.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) Kept.HeldBy = LockHolderOf(Opened);
    static char Record[LargestRecord + 1];
    ssize_t Size = ReadUpTo(File.File.Get(), Record, LargestRecord);
    File.File.Reset();
    if (OpenedStatus != nullptr) *OpenedStatus = Opened;
    LocationOf(Name, Kept.Location, sizeof Kept.Location);
    Kept.DrivePath[0] = '\0';
    Kept.SameMedium = false;
    Kept.FileDevice = static_cast<uint64_t>(Opened.st_dev);
    Kept.FileInode = static_cast<uint64_t>(Opened.st_ino);
    ParseRecord(Record, Size < 0 ? 0 : static_cast<size_t>(Size), Kept, Identity, DriveNumber);
    return true;
}

// ---- Making one -----------------------------------------------------------------------------

UniqueFd CreateNewRecord(int Fd, const char* Name) {
    static char Location[LocationCapacity];
    LocationOf(Name, Location, sizeof Location);
    for (int Waited = 0;; Waited += NewRecordRetryMilliseconds) {
        // Without O_TRUNC: another program may hold this file locked and be writing it.
        OwnFile New = OpenOwnFile(Fd, Name, O_RDWR | O_CREAT);
        char What[400];
        if (New.Gone) {
            // A start that removes what a killed program left took it away before this lock:
            // made again.
            if (Waited >= NewRecordWaitMilliseconds || NotedEndingSignal() != 0) {
                snprintf(StoreProblem, sizeof StoreProblem, "another program keeps removing %s", Location);
                return UniqueFd();
            }
            continue;
        }
        if (New.Other) {
            IsOwnRecord(New.Status, What, sizeof What);
            snprintf(StoreProblem, sizeof StoreProblem, "cannot create %s: %s stands in its place", Location, What);
            return UniqueFd();
        }
        if (!New.File.IsOpen()) {
            SayWhy("create", Location, New.Error);
            return UniqueFd();
        }
        if (flock(New.File.Get(), LOCK_EX | LOCK_NB) == 0) {
            // A start that removes what a killed program left may have taken this one away between
            // the open and the lock: only the file that still has the name will do.
            struct stat Named;
            if (fstatat(Fd, Name, &Named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Named, New.Status)) {
                // Looked at under the lock: a file just made is empty already, and a truncate of
                // it would only dirty its inode once more before the record's fsync.
                if (Named.st_size == 0 || ftruncate(New.File.Get(), 0) == 0) return std::move(New.File);
                SayWhy("empty", Location, errno);
                return UniqueFd();
            }
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            SayWhy("lock", Location, errno);
            return UniqueFd();
        }
        New.File.Reset();
        if (Waited >= NewRecordWaitMilliseconds || NotedEndingSignal() != 0) {
            snprintf(StoreProblem, sizeof StoreProblem, "another program keeps %s locked", Location);
            return UniqueFd();
        }
        WaitUntil(MonotonicMilliseconds() + NewRecordRetryMilliseconds);
    }
}

bool RenameIntoFreePlace(int Fd, const char* From, const char* To) {
    if (renameat2(Fd, From, Fd, To, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat Status;
    if (fstatat(Fd, To, &Status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(Fd, From, Fd, To) == 0;
}
