// The record store of pc/records.h on Linux: a record made durable before the first pattern
// reaches the drive, written over in place for the next pass of a loop, found again (for the
// medium wired now, or for others made on a drive), removed, or set aside under a dated name. The
// directory is linux/statedirectory.h's, the files in it linux/recordfiles.h's.
#include "pc/records.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "linux/disk.h"
#include "linux/recordfiles.h"
#include "linux/recordformat.h"
#include "linux/statedirectory.h"

const char* KeptSectorLocation(uint8_t Drive) {
    // One a drive, so that the places of both drives can stand in one message.
    static char Locations[2][LocationCapacity];
    char Name[NameCapacity];
    RecordName(Drive, Name);
    char* Location = Locations[Drive & 1];
    LocationOf(Name, Location, LocationCapacity);
    return Location;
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

static int DriveIndex(uint8_t Drive) { return Drive == 0x81 ? 1 : 0; }

// The record of Bytes for the medium wired as Drive, composed in a buffer of the store's (valid
// until the next call); 0 with StoreProblem set when it cannot be.
static size_t ComposeRecordOf(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                              const char*& Record) {
    const char* Wired = "";
    const char* Identity = "";
    if (!DriveIdentity(Drive, Wired, Identity) || Identity[0] == '\0') {
        snprintf(StoreProblem, sizeof StoreProblem,
                 "nothing tells which medium the drive is, so no record can name it");
        return 0;
    }
    static char Composed[LargestRecord];
    size_t Size = ComposeRecord(Composed, sizeof Composed, Drive, Wired, Identity, Began, Bytes, Random);
    if (Size == 0) snprintf(StoreProblem, sizeof StoreProblem, "the wired path is too long for the record");
    Record = Composed;
    return Size;
}

bool StoreKeptSector(uint8_t Drive, const uint8_t* Bytes, const Text& Began, const RandomPattern& Random,
                     const char*& Reason) {
    Reason = StoreProblem;
    StoreProblem[0] = '\0';
    StoredRecord[DriveIndex(Drive)].Status.st_ino = 0;
    const char* Record = "";
    size_t Size = ComposeRecordOf(Drive, Bytes, Began, Random, Record);
    if (Size == 0) return false;
    int Fd = OpenOrMakeStateDirectory();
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
    Reason = StoreProblem;
    StoreProblem[0] = '\0';
    const char* Record = "";
    size_t Size = ComposeRecordOf(Drive, Bytes, Began, Random, Record);
    if (Size == 0) return false;
    int Fd = OpenStateDirectory();
    if (Fd < 0) {
        if (StoreProblem[0] == '\0') SayWhy("open", RecordDirectory(), ENOENT);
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
        snprintf(StoreProblem, sizeof StoreProblem,
                 "cannot write over %s: it is no longer the record that this run made", Location);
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
        snprintf(StoreProblem, sizeof StoreProblem,
                 "cannot write over %s: it is no longer the record that this run made", Location);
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

// ---- Finding it -----------------------------------------------------------------------------

bool FindKeptSector(uint8_t Drive, KeptSector& Kept) {
    int Fd = OpenStateDirectory();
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

bool FindOtherKeptSector(uint8_t Drive, int Index, KeptSector& Kept) {
    int Fd = OpenStateDirectory();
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
    int Fd = OpenStateDirectory();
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
    int Fd = OpenStateDirectory();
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
