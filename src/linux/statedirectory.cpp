// The state directory, where the records of kept first sectors live. A record is written back to a
// drive at a later start, so whoever can write the directory decides what a drive gets: the state
// directory is used only while it is the user's alone, a directory (not a symbolic link) owned by
// the effective user that neither its group nor others can write. It is opened once, and every
// record operation is relative to that descriptor, so that a directory swapped in above it
// afterwards changes nothing.
#include "linux/statedirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

// The longest name that a file of the store gets (a record of a drive that names no medium, set
// aside).
static const size_t LongestName = sizeof "sector-of-drive-80h.kept-20261231-235959-99" - 1;
static_assert(LongestName < NameCapacity, "every name of the store fits in a name's room");

static char Directory[DirectoryCapacity] = {};  // the state directory's path; "" until it is first asked for
static bool DirectoryTooLong = false;           // the path of a record in it would not fit in PATH_MAX
static int DirectoryFd = -1;                    // the state directory, opened and found to be the user's alone
char StoreProblem[StoreProblemCapacity] = {};

// ---- Where ----------------------------------------------------------------------------------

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

const char* NearestExistingAncestor(struct stat& Status) {
    static char Path[sizeof Directory];
    snprintf(Path, sizeof Path, "%s", RecordDirectory());
    return NearestExisting(Path, Status) ? Path : nullptr;
}

bool RecordDirectoryDevice(dev_t& Device) {
    struct stat Status;
    if (DirectoryFd >= 0 && fstat(DirectoryFd, &Status) == 0) {
        Device = Status.st_dev;
        return true;
    }
    if (NearestExistingAncestor(Status) == nullptr) return false;
    Device = Status.st_dev;
    return true;
}

void LocationOf(const char* Name, char* Location, size_t Size) {
    const char* Path = RecordDirectory();
    size_t Length = 0;
    for (const char* Part : {Path, "/", Name})
        for (const char* At = Part; *At != '\0' && Length + 1 < Size; At++) Location[Length++] = *At;
    Location[Length] = '\0';
}

// ---- Why it failed, whose it is -------------------------------------------------------------

void SayWhy(const char* What, const char* Path, int Error) {
    snprintf(StoreProblem, sizeof StoreProblem, "cannot %s %s: %s", What, Path, strerror(Error));
}

void SayWhyAbout(const char* What, const char* Name, int Error) {
    static char Location[LocationCapacity];
    LocationOf(Name, Location, sizeof Location);
    SayWhy(What, Location, Error);
}

void DescribeUser(uid_t User, char* Description, size_t Size) {
    struct passwd* Entry = getpwuid(User);
    if (Entry != nullptr && Entry->pw_name != nullptr)
        snprintf(Description, Size, "uid %u (%s)", static_cast<unsigned>(User), Entry->pw_name);
    else
        snprintf(Description, Size, "uid %u", static_cast<unsigned>(User));
}

const char* KindOf(mode_t Mode) {
    if (S_ISREG(Mode)) return "a regular file";
    if (S_ISDIR(Mode)) return "a directory";
    if (S_ISLNK(Mode)) return "a symbolic link";
    if (S_ISFIFO(Mode)) return "a FIFO";
    if (S_ISSOCK(Mode)) return "a socket";
    if (S_ISCHR(Mode)) return "a character device";
    if (S_ISBLK(Mode)) return "a block device";
    return "a file of an unknown kind";
}

// True when the directory of Status, at Path, is the user's alone; otherwise StoreProblem says
// whose it is, its mode, and how to make it the user's.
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
        snprintf(StoreProblem, sizeof StoreProblem,
                 "the state directory %s belongs to %s, mode %04o, not to you (%s); make it yours with chown %u %s; chmod 700 %s",
                 Path, Owner, Mode, You, static_cast<unsigned>(Me), Path, Path);
        return false;
    }
    if ((Status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        snprintf(StoreProblem, sizeof StoreProblem,
                 "the state directory %s has mode %04o (owner %s): others can write in it; fix it with chmod 700 %s", Path,
                 Mode, Owner, Path);
        return false;
    }
    return true;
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

bool SyncDirectory(int Fd) {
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
// with StoreProblem saying why, or with StoreProblem empty when it does not exist and Create is
// false.
static int StateDirectory(bool Create) {
    StoreProblem[0] = '\0';
    const char* Path = RecordDirectory();
    if (DirectoryFd >= 0) {
        // Its owner may have opened it to others since: looked at again through the descriptor.
        struct stat Status;
        if (fstat(DirectoryFd, &Status) == 0 && TrustedDirectory(Path, Status)) return DirectoryFd;
        if (StoreProblem[0] == '\0') SayWhy("look at", Path, errno);
        close(DirectoryFd);
        DirectoryFd = -1;
        return -1;
    }
    if (DirectoryTooLong) {
        snprintf(StoreProblem, sizeof StoreProblem,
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
            snprintf(StoreProblem, sizeof StoreProblem,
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

int OpenStateDirectory() { return StateDirectory(false); }

int OpenOrMakeStateDirectory() { return StateDirectory(true); }

DIR* OpenListing(int Fd) {
    int Listed = openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Listed < 0) return nullptr;
    DIR* Listing = fdopendir(Listed);
    if (Listing == nullptr) close(Listed);
    return Listing;
}
