// The records of kept first sectors, one file a medium in the state directory, named by a checksum
// of the medium's identity (sector-1a2b3c4d.kept), so that two media never share one. What a record
// holds, the sector at its very end, is linux/recordformat.h's. A record set aside keeps its name
// with a dated suffix; ".new" is one being written.
//
// A record is written back to a drive at a later start, so whoever can write the directory decides
// what a drive gets: the state directory is used only while it is the user's alone, a directory (not
// a symbolic link) owned by the effective user that neither its group nor others can write. It is
// opened once, and every record operation is relative to that descriptor, so that a directory
// swapped in above it afterwards changes nothing. A file in it is read as a record only when it is a
// regular file of the user's with a single link; it is looked at before it is opened, so that a
// FIFO or a device at a record's name is never opened. A new record is locked while it is written,
// so that a start can tell one that a killed program left from one that is being made.
#include "linux/records.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "linux/disk.h"
#include "linux/recordformat.h"
#include "linux/signals.h"
#include "pc/disk.h"
#include "pc/records.h"

static const size_t LargestRecord = 16384;

// The longest name that a file of the store gets (a record of a drive that names no medium, set
// aside), and room for any name with its ending NUL.
static const size_t LongestName = sizeof "sector-of-drive-80h.kept-20261231-235959-99" - 1;
static const size_t NameCapacity = 64;
static_assert(PATH_MAX <= KeptPathCapacity, "a record's location holds any path");

// How long a new record waits for another program that is writing the same one.
static const int NewRecordWaitMilliseconds = 5000;
static const int NewRecordRetryMilliseconds = 50;

// ---- Where ----------------------------------------------------------------------------------

static char Directory[2 * PATH_MAX] = {};  // the state directory's path; "" until it is first asked for
static bool DirectoryTooLong = false;      // the path of a record in it would not fit in PATH_MAX
static int DirectoryFd = -1;               // the state directory, opened and found to be the user's alone
static char Problem[3 * sizeof Directory + 2048] = {};  // why the last operation on the store failed, in words

// The paths of files in the state directory, as a user can find them.
static const size_t LocationCapacity = sizeof Directory + NameCapacity;

const char* RecordDirectory() {
    if (Directory[0] != '\0') return Directory;
    int Length;
    // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
    const char* State = getenv("XDG_STATE_HOME");
    if (State != nullptr && State[0] == '/') {
        Length = snprintf(Directory, sizeof Directory, "%s/keldron", State);
    } else {
        const char* Home = getenv("HOME");
        if (Home == nullptr || Home[0] != '/') {
            struct passwd* User = getpwuid(getuid());
            Home = User != nullptr && User->pw_dir != nullptr ? User->pw_dir : "/";
        }
        Length = snprintf(Directory, sizeof Directory, "%s/.local/state/keldron", Home);
    }
    DirectoryTooLong = Length < 0 || static_cast<size_t>(Length) + 1 + LongestName >= PATH_MAX;
    return Directory;
}

void ForgetRecordDirectory() {
    if (DirectoryFd >= 0) close(DirectoryFd);
    DirectoryFd = -1;
    Directory[0] = '\0';
    DirectoryTooLong = false;
}

// Cuts Path back to the nearest of its ancestors, itself included, that exists, and gives its
// status; false when none does.
static bool NearestExisting(char* Path, struct stat& Status) {
    for (;;) {
        if (stat(Path, &Status) == 0) return true;
        char* Slash = strrchr(Path, '/');
        if (Slash == nullptr) return false;
        if (Slash == Path) {
            Path[1] = '\0';
            return stat(Path, &Status) == 0;
        }
        *Slash = '\0';
    }
}

bool RecordDirectoryDevice(dev_t& Device) {
    struct stat Status;
    if (DirectoryFd >= 0 && fstat(DirectoryFd, &Status) == 0) {
        Device = Status.st_dev;
        return true;
    }
    static char Path[sizeof Directory];
    snprintf(Path, sizeof Path, "%s", RecordDirectory());
    if (!NearestExisting(Path, Status)) return false;
    Device = Status.st_dev;
    return true;
}

// The file name of the record of a medium by its identity.
static void RecordName(const char* Identity, char (&Name)[NameCapacity]) {
    snprintf(Name, sizeof Name, "sector-%08x.kept", Crc32(reinterpret_cast<const uint8_t*>(Identity), strlen(Identity)));
}

// The name of the record of the medium wired as Drive now (and Suffix after it); false when the
// drive cannot be opened, and Name then is what the record would be called.
static bool RecordName(uint8_t Drive, char (&Name)[NameCapacity], const char* Suffix = "") {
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

// The path of Name in the state directory. Only a directory whose path is too long to use leaves
// no room for it in Size; it is cut then.
static void LocationOf(const char* Name, char* Location, size_t Size) {
    const char* Path = RecordDirectory();
    size_t Length = 0;
    for (const char* Part : {Path, "/", Name})
        for (const char* At = Part; *At != '\0' && Length + 1 < Size; At++) Location[Length++] = *At;
    Location[Length] = '\0';
}

const char* KeptSectorLocation(uint8_t Drive) {
    // One a drive, so that the places of both drives can stand in one message.
    static char Locations[2][LocationCapacity];
    char Name[NameCapacity];
    RecordName(Drive, Name);
    char* Location = Locations[Drive & 1];
    LocationOf(Name, Location, LocationCapacity);
    return Location;
}

// ---- Whose it is ----------------------------------------------------------------------------

static void SayWhy(const char* What, const char* Path, int Error) {
    snprintf(Problem, sizeof Problem, "cannot %s %s: %s", What, Path, strerror(Error));
}

static void LocationOf(const char* Name, char* Location, size_t Size);

// The same for the file Name of the state directory, named by its whole path.
static void SayWhyAbout(const char* What, const char* Name, int Error) {
    static char Location[LocationCapacity];
    LocationOf(Name, Location, sizeof Location);
    SayWhy(What, Location, Error);
}

// "uid 1000 (ann)", or "uid 1000" for a user without a name.
static void DescribeUser(uid_t User, char* Description, size_t Size) {
    struct passwd* Entry = getpwuid(User);
    if (Entry != nullptr && Entry->pw_name != nullptr)
        snprintf(Description, Size, "uid %u (%s)", static_cast<unsigned>(User), Entry->pw_name);
    else
        snprintf(Description, Size, "uid %u", static_cast<unsigned>(User));
}

static const char* KindOf(mode_t Mode) {
    if (S_ISREG(Mode)) return "a regular file";
    if (S_ISDIR(Mode)) return "a directory";
    if (S_ISLNK(Mode)) return "a symbolic link";
    if (S_ISFIFO(Mode)) return "a FIFO";
    if (S_ISSOCK(Mode)) return "a socket";
    if (S_ISCHR(Mode)) return "a character device";
    if (S_ISBLK(Mode)) return "a block device";
    return "a file of an unknown kind";
}

// True when the directory of Status, at Path, is the user's alone; otherwise Problem says whose it
// is, its mode, and how to make it the user's.
static bool TrustedDirectory(const char* Path, const struct stat& Status) {
    uid_t Me = geteuid();
    // Looked at before every record operation: the users are named (a read of the user database
    // each) only for the message of a directory that is not the user's alone.
    if (Status.st_uid == Me && (Status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    char Owner[320], You[320];
    DescribeUser(Status.st_uid, Owner, sizeof Owner);
    DescribeUser(Me, You, sizeof You);
    unsigned Mode = Status.st_mode & 07777;
    if (Status.st_uid != Me) {
        snprintf(Problem, sizeof Problem,
                 "the state directory %s belongs to %s, mode %04o, not to you (%s); make it yours with chown %u %s; chmod 700 %s",
                 Path, Owner, Mode, You, static_cast<unsigned>(Me), Path, Path);
        return false;
    }
    if ((Status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        snprintf(Problem, sizeof Problem,
                 "the state directory %s has mode %04o (owner %s): others can write in it; fix it with chmod 700 %s", Path,
                 Mode, Owner, Path);
        return false;
    }
    return true;
}

// True when Status is that of a record's file: a regular file of the user's with a single link.
// Otherwise What says what it is instead ("a FIFO").
static bool IsOwnRecord(const struct stat& Status, char* What, size_t Size) {
    if (!S_ISREG(Status.st_mode)) {
        snprintf(What, Size, "%s", KindOf(Status.st_mode));
        return false;
    }
    if (Status.st_uid != geteuid()) {
        char Owner[320];
        DescribeUser(Status.st_uid, Owner, sizeof Owner);
        snprintf(What, Size, "a file of %s", Owner);
        return false;
    }
    if (Status.st_nlink != 1) {
        snprintf(What, Size, "a file with %lu links", static_cast<unsigned long>(Status.st_nlink));
        return false;
    }
    return true;
}

static bool SameFile(const struct stat& One, const struct stat& Other) {
    return One.st_dev == Other.st_dev && One.st_ino == Other.st_ino;
}

// ---- The directory --------------------------------------------------------------------------

// A rename or removal in a directory survives a power cut only once the directory is synced.
static bool SyncDirectoryAt(const char* Path) {
    int Fd = open(Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0 || fsync(Fd) != 0) {
        SayWhy("sync", Path, errno);
        if (Fd >= 0) close(Fd);
        return false;
    }
    close(Fd);
    return true;
}

static bool SyncDirectory(int Fd) {
    if (fsync(Fd) == 0) return true;
    SayWhy("sync", RecordDirectory(), errno);
    return false;
}

// The directory and those above it, made where missing (only the user may look in them). Made
// says whether the directory itself was made now.
static bool MakeDirectory(bool& Made) {
    static char Path[sizeof Directory];
    snprintf(Path, sizeof Path, "%s", RecordDirectory());
    for (char* Slash = strchr(Path + 1, '/');; Slash = strchr(Slash + 1, '/')) {
        if (Slash != nullptr) *Slash = '\0';
        if (mkdir(Path, 0700) == 0) {
            if (Slash == nullptr) Made = true;
            // A directory just made is lost in a power cut, with the record in it, until the
            // directory that holds its name is synced as well.
            char* Parent = strrchr(Path, '/');
            *Parent = '\0';
            bool Synced = SyncDirectoryAt(Parent == Path ? "/" : Path);
            *Parent = '/';
            if (!Synced) return false;
        } else if (errno != EEXIST) {
            SayWhy("create", Path, errno);
            return false;
        }
        if (Slash == nullptr) break;
        *Slash = '/';
    }
    return true;
}

// The state directory's descriptor: opened (made first where it is missing, when Create) by the
// first call that finds it the user's alone, and kept while it stays so. -1 when it cannot be used,
// with Problem saying why, or with Problem empty when it does not exist and Create is false.
static int StateDirectory(bool Create) {
    Problem[0] = '\0';
    const char* Path = RecordDirectory();
    if (DirectoryFd >= 0) {
        // Its owner may have opened it to others since: looked at again through the descriptor.
        struct stat Status;
        if (fstat(DirectoryFd, &Status) == 0 && TrustedDirectory(Path, Status)) return DirectoryFd;
        if (Problem[0] == '\0') SayWhy("look at", Path, errno);
        close(DirectoryFd);
        DirectoryFd = -1;
        return -1;
    }
    if (DirectoryTooLong) {
        snprintf(Problem, sizeof Problem,
                 "the state directory path is too long: %zu characters, where at most %zu leave room for the names of records",
                 strlen(Path), static_cast<size_t>(PATH_MAX) - 2 - LongestName);
        return -1;
    }
    bool Made = false;
    if (Create && !MakeDirectory(Made)) return -1;
    int Fd = open(Path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) {
        int Error = errno;
        struct stat Status;
        if (Error == ENOENT && !Create) return -1;
        if (lstat(Path, &Status) == 0 && !S_ISDIR(Status.st_mode))
            snprintf(Problem, sizeof Problem,
                     "the state directory %s is %s, not a directory; move it away and make a directory of your own there: "
                     "mkdir -m 700 %s",
                     Path, KindOf(Status.st_mode), Path);
        else
            SayWhy("open", Path, Error);
        return -1;
    }
    struct stat Status;
    if (fstat(Fd, &Status) != 0) {
        SayWhy("look at", Path, errno);
        close(Fd);
        return -1;
    }
    // Made now, it is the user's; only a umask can have taken the owner's own rights from it.
    if (Made && Status.st_uid == geteuid() && (Status.st_mode & 0777) != 0700 && fchmod(Fd, 0700) == 0) fstat(Fd, &Status);
    if (!TrustedDirectory(Path, Status)) {
        close(Fd);
        return -1;
    }
    DirectoryFd = Fd;
    return Fd;
}

// A listing of the directory of Fd, which stays open; nullptr when it cannot be read.
static DIR* OpenListing(int Fd) {
    int Listed = openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Listed < 0) return nullptr;
    DIR* Listing = fdopendir(Listed);
    if (Listing == nullptr) close(Listed);
    return Listing;
}

// ---- Making it durable ----------------------------------------------------------------------

static bool WriteWhole(int Fd, const char* Bytes, size_t Count) {
    while (Count > 0) {
        ssize_t Written = write(Fd, Bytes, Count);
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) {
            if (Written == 0) errno = ENOSPC;
            return false;
        }
        Bytes += Written;
        Count -= static_cast<size_t>(Written);
    }
    return true;
}

// Renames From to To in the directory Fd only where To does not exist; false with errno EEXIST
// where it does. A file system without RENAME_NOREPLACE gets a look first, which leaves a moment
// for another program to store its record in between.
static bool RenameIntoFreePlace(int Fd, const char* From, const char* To) {
    if (renameat2(Fd, From, Fd, To, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat Status;
    if (fstatat(Fd, To, &Status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(Fd, From, Fd, To) == 0;
}

// The new record Name in the directory Fd, open for writing, empty, and locked for as long as it
// is open: a start removes only a new record that no program holds locked. -1 with Problem set.
static int CreateNewRecord(int Fd, const char* Name) {
    static char Location[LocationCapacity];
    LocationOf(Name, Location, sizeof Location);
    for (int Waited = 0;; Waited += NewRecordRetryMilliseconds) {
        // Without O_TRUNC: another program may hold this file locked and be writing it.
        int File = openat(Fd, Name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat Opened, Named;
        char What[400];
        if (File < 0) {
            int Error = errno;
            if (fstatat(Fd, Name, &Named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(Named.st_mode))
                snprintf(Problem, sizeof Problem, "cannot create %s: %s stands in its place", Location, KindOf(Named.st_mode));
            else
                SayWhy("create", Location, Error);
            return -1;
        }
        if (fstat(File, &Opened) != 0 || !IsOwnRecord(Opened, What, sizeof What)) {
            snprintf(Problem, sizeof Problem, "cannot create %s: %s stands in its place", Location, What);
            close(File);
            return -1;
        }
        if (flock(File, LOCK_EX | LOCK_NB) == 0) {
            // A start that removes what a killed program left may have taken this one away between
            // the open and the lock: only the file that still has the name will do.
            if (fstatat(Fd, Name, &Named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Named, Opened)) {
                if (ftruncate(File, 0) == 0) return File;
                SayWhy("empty", Location, errno);
                close(File);
                return -1;
            }
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            SayWhy("lock", Location, errno);
            close(File);
            return -1;
        }
        close(File);
        if (Waited >= NewRecordWaitMilliseconds || NotedEndingSignal() != 0) {
            snprintf(Problem, sizeof Problem, "another program keeps %s locked", Location);
            return -1;
        }
        struct timespec Pause = {0, NewRecordRetryMilliseconds * 1000000L};
        nanosleep(&Pause, nullptr);
    }
}

// Problem for a rename that found Name in the directory Fd taken.
static void SayInTheWay(int Fd, const char* Name) {
    static char Location[LocationCapacity];
    LocationOf(Name, Location, sizeof Location);
    struct stat Status;
    char What[400];
    if (fstatat(Fd, Name, &Status, AT_SYMLINK_NOFOLLOW) != 0)
        SayWhy("rename into", Location, EEXIST);
    else if (IsOwnRecord(Status, What, sizeof What))
        snprintf(Problem, sizeof Problem, "a kept copy that was never written back is in the way: %s", Location);
    else
        snprintf(Problem, sizeof Problem, "%s is in the way, and it is not a record but %s: move it away", Location, What);
}

// The file of the record that this program stored last for drive 80h ([0]) or 81h ([1]), and the
// size and checksum of what it wrote there, so that only that file, holding just that, is ever
// written over in place: an inode number is given again at once to a file made after a removal.
// st_ino 0 for none.
struct StoredFile {
    struct stat Status;
    size_t Size;
    uint32_t Checksum;
};
static StoredFile StoredRecord[2] = {};

static ssize_t ReadUpTo(int File, char* Bytes, size_t Count);

static int DriveIndex(uint8_t Drive) { return Drive == 0x81 ? 1 : 0; }

// The record of Bytes for the medium wired as Drive, composed in a buffer of the store's (valid
// until the next call); 0 with Problem set when it cannot be.
static size_t ComposeRecordOf(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                              const char*& Record) {
    const char* Wired = "";
    const char* Identity = "";
    if (!DriveIdentity(Drive, Wired, Identity) || Identity[0] == '\0') {
        snprintf(Problem, sizeof Problem, "nothing tells which medium the drive is, so no record can name it");
        return 0;
    }
    static char Composed[LargestRecord];
    size_t Size = ComposeRecord(Composed, sizeof Composed, Drive, Wired, Identity, Began, Bytes, Random);
    if (Size == 0) snprintf(Problem, sizeof Problem, "the wired path is too long for the record");
    Record = Composed;
    return Size;
}

bool StoreKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                     const char*& Reason) {
    Reason = Problem;
    Problem[0] = '\0';
    StoredRecord[DriveIndex(Drive)].Status.st_ino = 0;
    const char* Record = "";
    size_t Size = ComposeRecordOf(Drive, Bytes, Began, Random, Record);
    if (Size == 0) return false;
    int Fd = StateDirectory(true);
    if (Fd < 0) return false;

    char Temporary[NameCapacity], Final[NameCapacity];
    RecordName(Drive, Temporary, ".new");
    RecordName(Drive, Final);
    int File = CreateNewRecord(Fd, Temporary);
    if (File < 0) return false;
    // The lock stays on the file until it has its final name.
    if (!WriteWhole(File, Record, Size) || fsync(File) != 0) {
        SayWhyAbout("write", Temporary, errno);
        unlinkat(Fd, Temporary, 0);
        close(File);
        return false;
    }
    // A record already in place is the only copy of a first sector that an earlier run did not
    // write back (one for another medium, a damaged one, one whose write-back failed): it is
    // never replaced, so no pattern may be written until it has been dealt with.
    if (!RenameIntoFreePlace(Fd, Temporary, Final)) {
        if (errno == EEXIST) {
            SayInTheWay(Fd, Final);
        } else {
            SayWhyAbout("rename into", Final, errno);
        }
        unlinkat(Fd, Temporary, 0);
        close(File);
        return false;
    }
    StoredFile& Stored = StoredRecord[DriveIndex(Drive)];
    if (fstat(File, &Stored.Status) == 0) {
        Stored.Size = Size;
        Stored.Checksum = Crc32(reinterpret_cast<const uint8_t*>(Record), Size);
    }
    // Synced already: what a close could still report has been reported by the fsync.
    close(File);
    return SyncDirectory(Fd);
}

bool RewriteKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                       const char*& Reason) {
    Reason = Problem;
    Problem[0] = '\0';
    const char* Record = "";
    size_t Size = ComposeRecordOf(Drive, Bytes, Began, Random, Record);
    if (Size == 0) return false;
    int Fd = StateDirectory(false);
    if (Fd < 0) {
        if (Problem[0] == '\0') SayWhy("open", RecordDirectory(), ENOENT);
        return false;
    }
    char Name[NameCapacity], What[400];
    RecordName(Drive, Name);
    static char Location[LocationCapacity];
    LocationOf(Name, Location, sizeof Location);
    StoredFile& Stored = StoredRecord[DriveIndex(Drive)];
    struct stat Named, Opened;
    // Only the file this program stored, still at the name and holding what was written there, is
    // written over; a record that went or was replaced in between is nothing of this run's.
    if (fstatat(Fd, Name, &Named, AT_SYMLINK_NOFOLLOW) != 0) {
        SayWhy("write over", Location, errno);
        return false;
    }
    if (!IsOwnRecord(Named, What, sizeof What) || Stored.Status.st_ino == 0 || !SameFile(Named, Stored.Status)) {
        snprintf(Problem, sizeof Problem, "cannot write over %s: it is no longer the record that this run made", Location);
        return false;
    }
    int File = openat(Fd, Name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (File < 0) {
        SayWhy("write over", Location, errno);
        return false;
    }
    static char There[LargestRecord + 1];
    ssize_t Length = -1;
    if (fstat(File, &Opened) == 0 && IsOwnRecord(Opened, What, sizeof What) && SameFile(Opened, Stored.Status))
        Length = ReadUpTo(File, There, sizeof There);
    if (Length < 0 || static_cast<size_t>(Length) != Stored.Size ||
        Crc32(reinterpret_cast<const uint8_t*>(There), Stored.Size) != Stored.Checksum) {
        snprintf(Problem, sizeof Problem, "cannot write over %s: it is no longer the record that this run made", Location);
        close(File);
        return false;
    }
    // Written in place, not through a new file and a rename: the drive holds the sector this
    // record keeps, so a record torn by a crash here can only meet a drive with no test data on it,
    // and recovery never writes a damaged record.
    if (lseek(File, 0, SEEK_SET) != 0 || !WriteWhole(File, Record, Size) || ftruncate(File, static_cast<off_t>(Size)) != 0 ||
        fsync(File) != 0) {
        SayWhy("write", Location, errno);
        Stored.Status.st_ino = 0;  // what it holds now is not known
        close(File);
        return false;
    }
    Stored.Size = Size;
    Stored.Checksum = Crc32(reinterpret_cast<const uint8_t*>(Record), Size);
    close(File);
    return true;
}

// ---- Reading it back ------------------------------------------------------------------------

// Up to Count bytes of File; -1 when it cannot be read.
static ssize_t ReadUpTo(int File, char* Bytes, size_t Count) {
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

// Reads the record Name of the directory Fd into Kept; false when there is no record of the user's
// by that name. Identity gets the identity the record names (empty when it names none).
static bool ReadRecord(int Fd, const char* Name, KeptSector& Kept, char (&Identity)[600], char (&DriveNumber)[16]) {
    struct stat Named, Opened;
    char What[400];
    // Looked at before it is opened: an open would wait on a FIFO, and could act on a device.
    if (fstatat(Fd, Name, &Named, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnRecord(Named, What, sizeof What)) return false;
    int File = openat(Fd, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (File < 0) return false;
    if (fstat(File, &Opened) != 0 || !IsOwnRecord(Opened, What, sizeof What) || !SameFile(Opened, Named)) {
        close(File);
        return false;
    }
    static char Record[LargestRecord + 1];
    ssize_t Size = ReadUpTo(File, Record, LargestRecord);
    close(File);
    LocationOf(Name, Kept.Location, sizeof Kept.Location);
    Kept.DrivePath = Text();
    Kept.SameMedium = false;
    Kept.FileDevice = static_cast<uint64_t>(Opened.st_dev);
    Kept.FileInode = static_cast<uint64_t>(Opened.st_ino);
    ParseRecord(Record, Size < 0 ? 0 : static_cast<size_t>(Size), Kept, Identity, DriveNumber);
    return true;
}

bool FindKeptSector(uint8_t Drive, KeptSector& Kept) {
    int Fd = StateDirectory(false);
    if (Fd < 0) return false;
    char Name[NameCapacity], Identity[600], Number[16];
    bool Known = RecordName(Drive, Name);
    if (!ReadRecord(Fd, Name, Kept, Identity, Number)) return false;
    const char* Wired = "";
    const char* Now = "";
    // The name says which medium; the header has to agree.
    Kept.SameMedium = Known && Kept.Intact && DriveIdentity(Drive, Wired, Now) && strcmp(Identity, Now) == 0;
    Kept.DrivePath = Text(Wired);
    return true;
}

static bool EndsWith(const char* Name, const char* End) {
    size_t Length = strlen(Name), EndLength = strlen(End);
    return Length >= EndLength && strcmp(Name + Length - EndLength, End) == 0;
}

// True when Name (a directory entry) is a record, not one set aside or being written.
static bool IsRecordName(const char* Name) { return strncmp(Name, "sector-", 7) == 0 && EndsWith(Name, ".kept"); }

// True when Name is a record being written.
static bool IsNewRecordName(const char* Name) { return strncmp(Name, "sector-", 7) == 0 && EndsWith(Name, ".kept.new"); }

bool FindOtherKeptSector(uint8_t Drive, int Index, KeptSector& Kept) {
    int Fd = StateDirectory(false);
    if (Fd < 0) return false;
    char Number[16];
    snprintf(Number, sizeof Number, "%02Xh", Drive);
    // The records of what is wired now are not "other", whichever drive they were made on.
    char Mine[2][NameCapacity];
    RecordName(0x80, Mine[0]);
    RecordName(0x81, Mine[1]);
    DIR* Records = OpenListing(Fd);
    if (Records == nullptr) return false;
    int Seen = 0;
    bool Found = false;
    while (struct dirent* Entry = readdir(Records)) {
        const char* Name = Entry->d_name;
        if (!IsRecordName(Name) || strcmp(Name, Mine[0]) == 0 || strcmp(Name, Mine[1]) == 0) continue;
        char Identity[600], Made[16];
        if (!ReadRecord(Fd, Name, Kept, Identity, Made) || strcmp(Made, Number) != 0) continue;
        if (Seen++ == Index) {
            Found = true;
            break;
        }
    }
    closedir(Records);
    return Found;
}

// ---- Removing it, or setting it aside -------------------------------------------------------

void RemoveKeptSector(uint8_t Drive) {
    int Fd = StateDirectory(false);
    if (Fd < 0) return;
    char Name[NameCapacity], What[400];
    RecordName(Drive, Name);
    struct stat Status;
    // Only a record goes; whatever else stands at its name is left alone.
    if (fstatat(Fd, Name, &Status, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnRecord(Status, What, sizeof What)) return;
    if (unlinkat(Fd, Name, 0) == 0) SyncDirectory(Fd);
}

bool SetKeptSectorAside(uint8_t Drive, const char*& Location) {
    static char Aside[LocationCapacity];
    int Fd = StateDirectory(false);
    if (Fd < 0) return false;
    char Name[NameCapacity], AsideName[NameCapacity], Suffix[64], What[400];
    RecordName(Drive, Name);
    struct stat Status;
    if (fstatat(Fd, Name, &Status, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnRecord(Status, What, sizeof What)) return false;
    time_t Now = time(nullptr);
    struct tm Local;
    localtime_r(&Now, &Local);
    char Stamp[32];
    strftime(Stamp, sizeof Stamp, "%Y%m%d-%H%M%S", &Local);
    // The move never replaces a name that exists, so an earlier record set aside is never lost.
    for (int Attempt = 1; Attempt < 100; Attempt++) {
        if (Attempt == 1)
            snprintf(Suffix, sizeof Suffix, "-%s", Stamp);
        else
            snprintf(Suffix, sizeof Suffix, "-%s-%d", Stamp, Attempt);
        RecordName(Drive, AsideName, Suffix);
        if (RenameIntoFreePlace(Fd, Name, AsideName)) {
            SyncDirectory(Fd);
            LocationOf(AsideName, Aside, sizeof Aside);
            Location = Aside;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// ---- At start -------------------------------------------------------------------------------

static char NoteLine[sizeof Problem + LocationCapacity + 400];

// A new record that no program holds locked was left by a program killed while it wrote it: no
// pattern had been written for it, and it is taken away.
static void RemoveLeftOver(int Fd, const char* Name, const struct stat& Named) {
    int File = openat(Fd, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (File < 0) return;
    struct stat Opened, Still;
    if (fstat(File, &Opened) == 0 && SameFile(Opened, Named) && flock(File, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(Fd, Name, &Still, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Still, Opened) && unlinkat(Fd, Name, 0) == 0)
        SyncDirectory(Fd);
    close(File);
}

// Names what stands at a record's name and is not a record; takes away what killed programs left.
static void LookThroughRecords(int Fd, void (*Note)(const char* Line)) {
    DIR* Listing = OpenListing(Fd);
    if (Listing == nullptr) return;
    while (struct dirent* Entry = readdir(Listing)) {
        const char* Name = Entry->d_name;
        bool New = IsNewRecordName(Name);
        struct stat Status;
        char What[400];
        if ((!New && !IsRecordName(Name)) || fstatat(Fd, Name, &Status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (IsOwnRecord(Status, What, sizeof What)) {
            if (New) RemoveLeftOver(Fd, Name, Status);
            continue;
        }
        static char Location[LocationCapacity];
        LocationOf(Name, Location, sizeof Location);
        snprintf(NoteLine, sizeof NoteLine, "keldron: %s is not a record (it is %s); it is left alone and never read.",
                 Location, What);
        Note(NoteLine);
    }
    closedir(Listing);
}

// A directory in memory keeps its records through a crash of the program, not through a power cut.
static void NoteMemoryFileSystem(int Fd, void (*Note)(const char* Line)) {
    struct statfs Status;
    bool Known;
    if (Fd >= 0) {
        Known = fstatfs(Fd, &Status) == 0;
    } else {
        // Not made yet: it would be made on the file system of its nearest ancestor.
        static char Path[sizeof Directory];
        snprintf(Path, sizeof Path, "%s", RecordDirectory());
        struct stat Ignored;
        Known = NearestExisting(Path, Ignored) && statfs(Path, &Status) == 0;
    }
    if (!Known || (Status.f_type != TMPFS_MAGIC && Status.f_type != RAMFS_MAGIC)) return;
    snprintf(NoteLine, sizeof NoteLine,
             "keldron: kept copies of the first sector go to %s, which is in memory (%s): they outlive a crash of the "
             "program but not a power cut; set XDG_STATE_HOME to a directory on a disk to keep them durably.",
             RecordDirectory(), Status.f_type == TMPFS_MAGIC ? "tmpfs" : "ramfs");
    Note(NoteLine);
}

void CheckRecordStore(void (*Note)(const char* Line)) {
    int Fd = StateDirectory(false);
    if (Fd < 0 && Problem[0] != '\0') {
        snprintf(NoteLine, sizeof NoteLine,
                 "keldron: no kept copy of a first sector can be read or made, so no test can run: %s (or set "
                 "XDG_STATE_HOME to choose another directory).",
                 Problem);
        Note(NoteLine);
        return;
    }
    NoteMemoryFileSystem(Fd, Note);
    if (Fd >= 0) LookThroughRecords(Fd, Note);
}
