// The records of kept first sectors, one file a medium in the state directory, named by a checksum
// of the medium's identity (sector-1a2b3c4d.kept), so that two media never share one. What a record
// holds, the sector at its very end, is linux/recordformat.h's. A record set aside keeps its name
// with a dated suffix; ".new" is one being written.
#include "linux/keptcopy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "linux/disk.h"
#include "linux/recordformat.h"
#include "pc/disk.h"

static const size_t LargestRecord = 16384;

// ---- Where ----------------------------------------------------------------------------------

static char Directory[PATH_MAX] = {};

const char* KeptCopyDirectory() {
    if (Directory[0] != '\0') return Directory;
    // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
    const char* State = getenv("XDG_STATE_HOME");
    if (State != nullptr && State[0] == '/') {
        snprintf(Directory, sizeof Directory, "%s/keldron", State);
        return Directory;
    }
    const char* Home = getenv("HOME");
    if (Home == nullptr || Home[0] != '/') {
        struct passwd* User = getpwuid(getuid());
        Home = User != nullptr && User->pw_dir != nullptr ? User->pw_dir : "/";
    }
    snprintf(Directory, sizeof Directory, "%s/.local/state/keldron", Home);
    return Directory;
}

bool KeptCopyDevice(dev_t& Device) {
    char Path[PATH_MAX];
    snprintf(Path, sizeof Path, "%s", KeptCopyDirectory());
    for (;;) {
        struct stat Status;
        if (stat(Path, &Status) == 0) {
            Device = Status.st_dev;
            return true;
        }
        char* Slash = strrchr(Path, '/');
        if (Slash == nullptr) return false;
        if (Slash == Path) {
            Path[1] = '\0';
            if (stat(Path, &Status) != 0) return false;
            Device = Status.st_dev;
            return true;
        }
        *Slash = '\0';
    }
}

// The file name of the record of a medium by its identity.
static void RecordName(const char* Identity, char (&Name)[64]) {
    snprintf(Name, sizeof Name, "sector-%08x.kept", Crc32(reinterpret_cast<const uint8_t*>(Identity), strlen(Identity)));
}

// The record of the medium wired as Drive now (and Suffix after it); false when the drive cannot
// be opened, and Path then names what the record would be called.
static bool RecordPath(uint8_t Drive, char (&Path)[PATH_MAX], const char* Suffix = "") {
    const char* Wired = "";
    const char* Identity = "";
    char Name[64];
    bool Known = DriveIdentity(Drive, Wired, Identity) && Identity[0] != '\0';
    if (Known)
        RecordName(Identity, Name);
    else
        snprintf(Name, sizeof Name, "sector-of-drive-%02Xh.kept", Drive);
    snprintf(Path, sizeof Path, "%s/%s%s", KeptCopyDirectory(), Name, Suffix);
    return Known;
}

Text KeptSectorLocation(uint8_t Drive) {
    char Path[PATH_MAX];
    RecordPath(Drive, Path);
    return Text(Path);
}

// ---- Making it durable ----------------------------------------------------------------------

static void SayWhy(Text& Reason, const char* What, const char* Path, int Error) {
    char Line[PATH_MAX + 200];
    snprintf(Line, sizeof Line, "cannot %s %s: %s", What, Path, strerror(Error));
    Reason = Text(Line);
}

// A rename or removal in a directory survives a power cut only once the directory is synced.
static bool SyncDirectoryAt(const char* Path, Text& Reason) {
    int Fd = open(Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0 || fsync(Fd) != 0) {
        SayWhy(Reason, "sync", Path, errno);
        if (Fd >= 0) close(Fd);
        return false;
    }
    close(Fd);
    return true;
}

static bool SyncDirectory(Text& Reason) { return SyncDirectoryAt(KeptCopyDirectory(), Reason); }

// The directory and those above it, made where missing (only the user may look in them).
static bool MakeDirectory(Text& Reason) {
    char Path[PATH_MAX];
    snprintf(Path, sizeof Path, "%s", KeptCopyDirectory());
    for (char* Slash = strchr(Path + 1, '/');; Slash = strchr(Slash + 1, '/')) {
        if (Slash != nullptr) *Slash = '\0';
        if (mkdir(Path, 0700) == 0) {
            // A directory just made is lost in a power cut, with the record in it, until the
            // directory that holds its name is synced as well.
            char* Parent = strrchr(Path, '/');
            *Parent = '\0';
            bool Synced = SyncDirectoryAt(Parent == Path ? "/" : Path, Reason);
            *Parent = '/';
            if (!Synced) return false;
        } else if (errno != EEXIST) {
            SayWhy(Reason, "create", Path, errno);
            return false;
        }
        if (Slash == nullptr) break;
        *Slash = '/';
    }
    return true;
}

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

// Renames From to To only where To does not exist; false with errno EEXIST where it does. A file
// system without RENAME_NOREPLACE gets a look first, which leaves a moment for another program
// to store its record in between.
static bool RenameIntoFreePlace(const char* From, const char* To) {
    if (renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat Status;
    if (lstat(To, &Status) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(From, To) == 0;
}

bool StoreKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random, Text& Reason) {
    const char* Wired = "";
    const char* Identity = "";
    if (!DriveIdentity(Drive, Wired, Identity) || Identity[0] == '\0') {
        Reason = Text("nothing tells which medium the drive is, so no record can name it");
        return false;
    }
    if (!MakeDirectory(Reason)) return false;
    static char Record[LargestRecord];
    size_t Size = ComposeRecord(Record, sizeof Record, Drive, Wired, Identity, Began, Bytes, Random);
    if (Size == 0) {
        Reason = Text("the wired path is too long for the record");
        return false;
    }

    char Temporary[PATH_MAX], Final[PATH_MAX];
    RecordPath(Drive, Temporary, ".new");
    RecordPath(Drive, Final);
    int Fd = open(Temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) {
        SayWhy(Reason, "create", Temporary, errno);
        return false;
    }
    bool Written = WriteWhole(Fd, Record, Size) && fsync(Fd) == 0;
    int Error = errno;
    if (close(Fd) != 0 && Written && errno != EINTR) {
        Written = false;
        Error = errno;
    }
    if (!Written) {
        SayWhy(Reason, "write", Temporary, Error);
        unlink(Temporary);
        return false;
    }
    // A record already in place is the only copy of a first sector that an earlier run did not
    // write back (one for another medium, a damaged one, one whose write-back failed): it is
    // never replaced, so no pattern may be written until it has been dealt with.
    if (!RenameIntoFreePlace(Temporary, Final)) {
        if (errno == EEXIST)
            Reason = Text("a kept copy that was never written back is in the way: ") + Final;
        else
            SayWhy(Reason, "rename into", Final, errno);
        unlink(Temporary);
        return false;
    }
    return SyncDirectory(Reason);
}

// ---- Reading it back ------------------------------------------------------------------------

// Reads the record at Path into Kept; false when there is no such file. Identity gets the
// identity the record names (empty when it names none).
static bool ReadRecord(const char* Path, KeptSector& Kept, char (&Identity)[600], char (&DriveNumber)[16]) {
    int Fd = open(Path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) return false;
    static char Record[LargestRecord + 1];
    ssize_t Size = read(Fd, Record, LargestRecord);
    struct stat File;
    bool Known = fstat(Fd, &File) == 0;
    close(Fd);
    Kept.FileDevice = Known ? static_cast<uint64_t>(File.st_dev) : 0;
    Kept.FileInode = Known ? static_cast<uint64_t>(File.st_ino) : 0;
    Kept.Location = Text(Path);
    Kept.DrivePath = Text();
    Kept.SameDrive = false;
    ParseRecord(Record, Size < 0 ? 0 : static_cast<size_t>(Size), Kept, Identity, DriveNumber);
    return true;
}

bool FindKeptSector(uint8_t Drive, KeptSector& Kept) {
    char Path[PATH_MAX], Identity[600], Number[16];
    bool Known = RecordPath(Drive, Path);
    if (!ReadRecord(Path, Kept, Identity, Number)) return false;
    const char* Wired = "";
    const char* Now = "";
    // The name says which medium; the header has to agree.
    Kept.SameDrive = Known && Kept.Intact && DriveIdentity(Drive, Wired, Now) && strcmp(Identity, Now) == 0;
    Kept.DrivePath = Text(Wired);
    return true;
}

// True when Name (a directory entry) is a record, not one set aside or being written.
static bool IsRecordName(const char* Name) {
    size_t Length = strlen(Name);
    return strncmp(Name, "sector-", 7) == 0 && Length > 5 && strcmp(Name + Length - 5, ".kept") == 0;
}

bool FindOtherKeptSector(uint8_t Drive, int Index, KeptSector& Kept) {
    char Number[16];
    snprintf(Number, sizeof Number, "%02Xh", Drive);
    // The records of what is wired now are not "other", whichever drive they were made on.
    char Mine[2][PATH_MAX];
    RecordPath(0x80, Mine[0]);
    RecordPath(0x81, Mine[1]);
    DIR* Records = opendir(KeptCopyDirectory());
    if (Records == nullptr) return false;
    int Seen = 0;
    bool Found = false;
    while (struct dirent* Entry = readdir(Records)) {
        if (!IsRecordName(Entry->d_name)) continue;
        char Path[PATH_MAX], Identity[600], Made[16];
        snprintf(Path, sizeof Path, "%s/%s", KeptCopyDirectory(), Entry->d_name);
        if (strcmp(Path, Mine[0]) == 0 || strcmp(Path, Mine[1]) == 0) continue;
        if (!ReadRecord(Path, Kept, Identity, Made) || strcmp(Made, Number) != 0) continue;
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
    char Path[PATH_MAX];
    RecordPath(Drive, Path);
    Text Reason;
    if (unlink(Path) == 0) SyncDirectory(Reason);
}

bool SetKeptSectorAside(uint8_t Drive, Text& Location) {
    char Path[PATH_MAX], Aside[PATH_MAX], Suffix[64];
    RecordPath(Drive, Path);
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
        RecordPath(Drive, Aside, Suffix);
        if (RenameIntoFreePlace(Path, Aside)) {
            Text Reason;
            SyncDirectory(Reason);
            Location = Text(Aside);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}
