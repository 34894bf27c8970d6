#include "linux/records.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "linux/disk.h"
#include "linux/fd.h"
#include "linux/io.h"
#include "linux/recordfiles.h"
#include "linux/recordformat.h"
#include "linux/signals.h"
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

// The records that this program stored (at most one a drive; both drives of one medium share
// one), by name: each open, and locked (flock) from its making for as long as it stands, so that
// another keldron knows it for the record of a live run; with the size and checksum of what was
// written there last, so that only that file, holding just that, is ever written over in place or
// removed (an inode number is given again at once to a file made after a removal). Fd -1 for a
// free entry.
struct StoredFile {
    UniqueFd Fd;
    char Name[NameCapacity] = {};
    struct stat Status;
    size_t Size = 0;
    uint32_t Checksum = 0;
};
static StoredFile StoredRecord[2];

// The record that this program stored under Name, or nullptr.
static StoredFile* StoredAt(const char* Name) {
    for (StoredFile& Stored : StoredRecord)
        if (Stored.Fd.IsOpen() && strcmp(Stored.Name, Name) == 0) return &Stored;
    return nullptr;
}

// Lets go of a stored record: its lock goes with the descriptor.
static void ForgetStoredRecord(StoredFile& Stored) {
    Stored = StoredFile();
}

// A free entry for a record stored under Name (one stored under that name before is forgotten).
static StoredFile& NewStoredRecord(const char* Name) {
    if (StoredFile* Before = StoredAt(Name)) ForgetStoredRecord(*Before);
    StoredFile* Free = &StoredRecord[0];
    for (StoredFile& Stored : StoredRecord)
        if (!Stored.Fd.IsOpen()) Free = &Stored;
    ForgetStoredRecord(*Free);
    snprintf(Free->Name, sizeof Free->Name, "%s", Name);
    return *Free;
}

// True when Status is that of a record that this program stored and holds.
static bool IsStoredHere(const struct stat& Status) {
    for (const StoredFile& Stored : StoredRecord)
        if (Stored.Fd.IsOpen() && SameFile(Status, Stored.Status)) return true;
    return false;
}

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
    const char* Record = "";
    size_t Size = ComposeRecordOf(Drive, Bytes, Began, Random, Record);
    if (Size == 0) return false;
    int Fd = OpenOrMakeStateDirectory();
    if (Fd < 0) return false;

    char Temporary[NameCapacity], Final[NameCapacity];
    RecordName(Drive, Temporary, ".new");
    RecordName(Drive, Final);
    UniqueFd File = CreateNewRecord(Fd, Temporary);
    if (!File.IsOpen()) return false;
    // The lock stays on the file until it has its final name.
    if (!WriteAll(File.Get(), Record, Size, OnEndingSignal::GoOn) || fsync(File.Get()) != 0) {
        SayWhyAbout("write", Temporary, errno);
        unlinkat(Fd, Temporary, 0);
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
        return false;
    }
    // Kept open, and so locked, for as long as the record stands.
    StoredFile& Stored = NewStoredRecord(Final);
    if (fstat(File.Get(), &Stored.Status) != 0) {
        // A record that this run cannot tell for its own could never be removed as its own.
        SayWhyAbout("look at", Final, errno);
        unlinkat(Fd, Final, 0);
        File.Reset();
        SyncDirectory(Fd);
        return false;
    }
    Stored.Fd = std::move(File);
    Stored.Size = Size;
    Stored.Checksum = Crc32(reinterpret_cast<const uint8_t*>(Record), Size);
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
    StoredFile* Stored = StoredAt(Name);
    struct stat Named;
    // Only the file this program stored, still at the name and holding what was written there, is
    // written over; a record that went or was replaced in between is nothing of this run's.
    if (fstatat(Fd, Name, &Named, AT_SYMLINK_NOFOLLOW) != 0) {
        SayWhy("write over", Location, errno);
        return false;
    }
    static char There[LargestRecord + 1];
    ssize_t Length = -1;
    if (Stored != nullptr && IsOwnRecord(Named, What, sizeof What) && SameFile(Named, Stored->Status) &&
        lseek(Stored->Fd.Get(), 0, SEEK_SET) == 0)
        Length = ReadUpTo(Stored->Fd.Get(), There, sizeof There);
    if (Length < 0 || static_cast<size_t>(Length) != Stored->Size ||
        Crc32(reinterpret_cast<const uint8_t*>(There), Stored->Size) != Stored->Checksum) {
        snprintf(StoreProblem, sizeof StoreProblem,
                 "cannot write over %s: it is no longer the record that this run made", Location);
        return false;
    }
    // Written in place, not through a new file and a rename: the drive holds the sector this
    // record keeps, so a record torn by a crash here can only meet a drive with no test data on it,
    // and recovery never writes a damaged record.
    int File = Stored->Fd.Get();
    if (lseek(File, 0, SEEK_SET) != 0 || !WriteAll(File, Record, Size, OnEndingSignal::GoOn) ||
        ftruncate(File, static_cast<off_t>(Size)) != 0 || fsync(File) != 0) {
        SayWhy("write", Location, errno);
        // What it holds now is not known: no read matches this size, so it is never written over
        // or removed as this run's.
        Stored->Size = SIZE_MAX;
        return false;
    }
    Stored->Size = Size;
    Stored->Checksum = Crc32(reinterpret_cast<const uint8_t*>(Record), Size);
    return true;
}

// ---- Finding it -----------------------------------------------------------------------------

bool FindKeptSector(uint8_t Drive, KeptSector& Kept) {
    int Fd = OpenStateDirectory();
    if (Fd < 0) return false;
    char Name[NameCapacity], Identity[600], Number[16];
    bool Known = RecordName(Drive, Name);
    struct stat Status;
    if (!ReadRecord(Fd, Name, Kept, Identity, Number, &Status)) return false;
    if (IsStoredHere(Status)) Kept.HeldBy = 0;
    const char* Wired = "";
    const char* Now = "";
    // The name says which medium; the header has to agree.
    Kept.SameMedium = Known && Kept.Intact && DriveIdentity(Drive, Wired, Now) && strcmp(Identity, Now) == 0;
    snprintf(Kept.DrivePath, sizeof Kept.DrivePath, "%s", Wired);
    return true;
}

// The records of media not wired now, each with the drive it was made on, from one listing of the
// state directory that serves every drive in turn: 80h's, then 81h's. A record that a running
// keldron holds is that program's, not one left behind, and is not among them.
struct OtherRecord {
    char Name[NameCapacity];
    uint8_t Drive;
    bool Gone;  // found gone, or held, when it was read again
};
static std::vector<OtherRecord> OtherRecords;
static uint8_t OthersListedUpTo = 0xFF;  // the highest drive asked for since the listing; FFh: none made
// Where the last call left off, so that asking for each record of a drive in turn goes through the
// listing once: the next Index of CursorDrive is looked for from CursorAt on.
static uint8_t CursorDrive = 0;
static int CursorIndex = 0;
static size_t CursorAt = 0;

// Lists the state directory open as Fd for the records of media not wired now; false when an ending
// signal came in the middle (the listing is then given up) or it cannot be read.
static bool ListOtherRecords(int Fd) {
    OtherRecords.clear();
    CursorDrive = 0;
    // The records of what is wired now are not "other", whichever drive they were made on.
    char Mine[2][NameCapacity];
    RecordName(0x80, Mine[0]);
    RecordName(0x81, Mine[1]);
    DIR* Records = OpenListing(Fd);
    if (Records == nullptr) return false;
    bool Whole = true;
    while (struct dirent* Entry = readdir(Records)) {
        if (NotedEndingSignal() != 0) {
            Whole = false;
            break;
        }
        const char* Name = Entry->d_name;
        if (strlen(Name) >= NameCapacity || !IsRecordName(Name) || strcmp(Name, Mine[0]) == 0 || strcmp(Name, Mine[1]) == 0) continue;
        static KeptSector Kept;
        char Identity[600], Made[16];
        struct stat Status;
        if (!ReadRecord(Fd, Name, Kept, Identity, Made, &Status)) continue;
        if (IsStoredHere(Status)) Kept.HeldBy = 0;
        if (Kept.HeldBy != 0) continue;
        uint8_t Drive = strcmp(Made, "80h") == 0 ? 0x80 : strcmp(Made, "81h") == 0 ? 0x81 : 0;
        if (Drive == 0) continue;
        OtherRecord Other;
        memcpy(Other.Name, Name, strlen(Name) + 1);
        Other.Drive = Drive;
        Other.Gone = false;
        OtherRecords.push_back(Other);
    }
    closedir(Records);
    return Whole;
}

bool FindOtherKeptSector(uint8_t Drive, int Index, KeptSector& Kept) {
    int Fd = OpenStateDirectory();
    if (Fd < 0) return false;
    // A new round (80h's first, or a drive asked for again from its first) lists anew.
    if (Index == 0 && (OthersListedUpTo == 0xFF || Drive <= OthersListedUpTo)) {
        OthersListedUpTo = Drive;
        if (!ListOtherRecords(Fd)) {
            OtherRecords.clear();
            return false;
        }
    }
    if (Drive > OthersListedUpTo) OthersListedUpTo = Drive;
    int Seen = 0;
    size_t At = 0;
    if (Drive == CursorDrive && Index == CursorIndex && CursorAt <= OtherRecords.size()) {
        Seen = Index;
        At = CursorAt;
    }
    for (; At < OtherRecords.size(); At++) {
        OtherRecord& Other = OtherRecords[At];
        if (Other.Drive != Drive || Other.Gone) continue;
        if (Seen < Index) {
            Seen++;
            continue;
        }
        if (NotedEndingSignal() != 0) return false;
        char Identity[600], Made[16];
        struct stat Status;
        // Read again as it stands now: it may have gone, or been taken up by a running keldron.
        bool Read = ReadRecord(Fd, Other.Name, Kept, Identity, Made, &Status);
        if (Read && IsStoredHere(Status)) Kept.HeldBy = 0;
        if (!Read || Kept.HeldBy != 0) {
            Other.Gone = true;
            continue;
        }
        CursorDrive = Drive;
        CursorIndex = Index + 1;
        CursorAt = At + 1;
        return true;
    }
    return false;
}

// ---- Removing it, or setting it aside -------------------------------------------------------

// What a file in the state directory must be to be removed as a record: the file Device and Inode
// name, holding Size bytes (any up to LargestRecord when Size is 0) whose CRC-32 is Checksum.
struct ExpectedFile {
    dev_t Device;
    ino_t Inode;
    size_t Size;
    uint32_t Checksum;
};

// True when the file Name of the directory Fd is Expected, looked at before it is opened and read
// whole through the descriptor of that very file.
static bool IsExpectedFile(int Fd, const char* Name, const ExpectedFile& Expected) {
    struct stat Named, Opened;
    if (fstatat(Fd, Name, &Named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(Named.st_mode) || Named.st_dev != Expected.Device ||
        Named.st_ino != Expected.Inode)
        return false;
    UniqueFd File(openat(Fd, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!File.IsOpen()) return false;
    static char Bytes[LargestRecord + 1];
    ssize_t Length = -1;
    if (fstat(File.Get(), &Opened) == 0 && SameFile(Opened, Named)) Length = ReadUpTo(File.Get(), Bytes, sizeof Bytes);
    File.Reset();
    if (Length < 0 || static_cast<size_t>(Length) > LargestRecord) return false;
    if (Expected.Size != 0 && static_cast<size_t>(Length) != Expected.Size) return false;
    return Crc32(reinterpret_cast<const uint8_t*>(Bytes), static_cast<size_t>(Length)) == Expected.Checksum;
}

// Removes the record Name of the directory Fd where it is Expected. It is first moved to a name of
// this process's own, so that what is looked at and read is the very file that goes: a file put at
// the record's name in between (another disk's record moved back there) is never the one removed.
// A file that is not Expected goes back to its name; false then, with StoreProblem saying where
// it stands. True when nothing stands at the name.
static bool RemoveIfExpected(int Fd, const char* Name, const ExpectedFile& Expected) {
    char Gone[NameCapacity + 24];
    // A run killed in the middle of a removal may have left the name, under this very process id.
    for (int Attempt = 1;; Attempt++) {
        if (Attempt == 1)
            snprintf(Gone, sizeof Gone, "%s.gone-%d", Name, static_cast<int>(getpid()));
        else
            snprintf(Gone, sizeof Gone, "%s.gone-%d-%d", Name, static_cast<int>(getpid()), Attempt);
        if (RenameIntoFreePlace(Fd, Name, Gone)) break;
        if (errno == ENOENT) return true;
        if (errno != EEXIST || Attempt == 10) {
            SayWhyAbout("remove", Name, errno);
            return false;
        }
    }
    static char Location[LocationCapacity];
    if (IsExpectedFile(Fd, Gone, Expected)) {
        if (unlinkat(Fd, Gone, 0) != 0) {
            SayWhyAbout("remove", Gone, errno);
            return false;
        }
        return SyncDirectory(Fd);
    }
    if (RenameIntoFreePlace(Fd, Gone, Name)) {
        LocationOf(Name, Location, sizeof Location);
        snprintf(StoreProblem, sizeof StoreProblem, "%s is not the record that this run made: it is left as it is", Location);
    } else {
        LocationOf(Gone, Location, sizeof Location);
        snprintf(StoreProblem, sizeof StoreProblem,
                 "the file that stood at the record's name is not the record that this run made: it is left in %s", Location);
    }
    SyncDirectory(Fd);
    return false;
}

bool RemoveKeptSector(uint8_t Drive, const KeptSector* Shown, const char*& Reason) {
    Reason = StoreProblem;
    StoreProblem[0] = '\0';
    char Name[NameCapacity];
    RecordName(Drive, Name);
    StoredFile* Stored = StoredAt(Name);
    ExpectedFile Expected;
    if (Shown != nullptr) {
        Expected = {static_cast<dev_t>(Shown->FileDevice), static_cast<ino_t>(Shown->FileInode), 0, Shown->FileChecksum};
    } else if (Stored != nullptr) {
        Expected = {Stored->Status.st_dev, Stored->Status.st_ino, Stored->Size, Stored->Checksum};
    } else {
        return true;  // this run stored none
    }
    int Fd = OpenStateDirectory();
    if (Fd < 0) {
        if (StoreProblem[0] == '\0') SayWhy("open", RecordDirectory(), ENOENT);
        return false;
    }
    bool Removed = RemoveIfExpected(Fd, Name, Expected);
    // The lock of this run's record goes with it; one that is not this run's is no longer held.
    if (Stored != nullptr && (Shown == nullptr || (Stored->Status.st_dev == Expected.Device && Stored->Status.st_ino == Expected.Inode)))
        ForgetStoredRecord(*Stored);
    return Removed;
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
            // Set aside, it is no record of a live run any more.
            StoredFile* Stored = StoredAt(Name);
            if (Stored != nullptr && SameFile(Stored->Status, Status)) ForgetStoredRecord(*Stored);
            LocationOf(AsideName, Aside, sizeof Aside);
            Location = Aside;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}
