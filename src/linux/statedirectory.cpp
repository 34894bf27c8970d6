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
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <initializer_list>
#include <utility>

#include "linux/fd.h"

// The longest name that a file of the store gets (a record of a drive that names no medium, set
// aside).
static const size_t LongestName = sizeof "sector-of-drive-80h.kept-20261231-235959-99" - 1;
static_assert(LongestName < NameCapacity, "every name of the store fits in a name's room");

static char Directory[DirectoryCapacity] = {};  // the state directory's path; "" until it is first asked for
static bool DirectoryTooLong = false;           // the path of a record in it would not fit in PATH_MAX
static UniqueFd DirectoryFd;                    // the state directory, opened and found to be the user's alone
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
    DirectoryFd.Reset();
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
    if (DirectoryFd.IsOpen() && fstat(DirectoryFd.Get(), &Status) == 0) {
        Device = Status.st_dev;
        return true;
    }
    if (NearestExistingAncestor(Status) == nullptr) return false;
    Device = Status.st_dev;
    return true;
}

// ---- What holds it ---------------------------------------------------------------------------

// Octal escapes of the mount table (\040 for a blank) put back, in place.
static void Unescape(char* Value) {
    char* Out = Value;
    for (const char* In = Value; *In != '\0'; In++) {
        if (In[0] == '\\' && In[1] >= '0' && In[1] <= '3' && In[2] >= '0' && In[2] <= '7' && In[3] >= '0' && In[3] <= '7') {
            *Out++ = static_cast<char>((In[1] - '0') * 64 + (In[2] - '0') * 8 + (In[3] - '0'));
            In += 3;
        } else {
            *Out++ = *In;
        }
    }
    *Out = '\0';
}

// The upper directory of the overlay mounted as MountId, from the mount table, and whether it is
// mounted volatile; false when the table has no such overlay, or it has no upper directory.
static bool OverlayUpperOf(unsigned long long MountId, char* Upper, size_t Size, bool& Volatile) {
    FILE* Table = fopen("/proc/self/mountinfo", "re");
    if (Table == nullptr) return false;
    char* Line = nullptr;
    size_t Room = 0;
    bool Found = false;
    while (!Found && getline(&Line, &Room, Table) > 0) {
        // "id parent major:minor root point options [optional fields] - type source super-options"
        unsigned long long Id = 0;
        if (sscanf(Line, "%llu", &Id) != 1 || Id != MountId) continue;
        char* Dash = strstr(Line, " - ");
        if (Dash == nullptr) break;
        char* Saved = nullptr;
        char* Type = strtok_r(Dash + 3, " \n", &Saved);
        strtok_r(nullptr, " \n", &Saved);  // the source
        char* Options = strtok_r(nullptr, " \n", &Saved);
        if (Type == nullptr || strcmp(Type, "overlay") != 0 || Options == nullptr) break;
        Volatile = false;
        // A comma within a value is escaped too: the options split at every comma.
        char* Rest = nullptr;
        for (char* Option = strtok_r(Options, ",", &Rest); Option != nullptr; Option = strtok_r(nullptr, ",", &Rest)) {
            // Older kernels show "volatile", newer ones "fsync=volatile".
            if (strcmp(Option, "volatile") == 0 || strcmp(Option, "fsync=volatile") == 0) Volatile = true;
            if (strncmp(Option, "upperdir=", 9) == 0) {
                snprintf(Upper, Size, "%s", Option + 9);
                Unescape(Upper);
                Found = true;
            }
        }
        break;  // the one line of that mount
    }
    free(Line);
    fclose(Table);
    return Found;
}

// Follows the overlays below the file system of Path (an existing directory) to what holds it.
static bool BackingOfPath(const char* Path, DirectoryBacking& Backing) {
    static char Current[DirectoryCapacity];
    snprintf(Current, sizeof Current, "%s", Path);
    Backing = DirectoryBacking{0, 0, false, false};
    // An overlay's upper directory can be on an overlay in turn; a few levels are plenty.
    for (int Depth = 0; Depth < 16; Depth++) {
        struct statfs System;
        struct statx Status;
        if (statfs(Current, &System) != 0 || statx(AT_FDCWD, Current, 0, STATX_MNT_ID, &Status) != 0) return false;
        Backing.Type = static_cast<long>(System.f_type);
        Backing.Device = makedev(Status.stx_dev_major, Status.stx_dev_minor);
        if (System.f_type != OVERLAYFS_SUPER_MAGIC) return true;
        bool Volatile = false;
        static char Upper[DirectoryCapacity];
        if (!(Status.stx_mask & STATX_MNT_ID) || !OverlayUpperOf(Status.stx_mnt_id, Upper, sizeof Upper, Volatile)) return false;
        Backing.Overlaid = true;
        Backing.Unsynced = Backing.Unsynced || Volatile;
        snprintf(Current, sizeof Current, "%s", Upper);
    }
    return false;
}

bool RecordDirectoryBacking(DirectoryBacking& Backing) {
    struct stat Ignored;
    const char* Path = NearestExistingAncestor(Ignored);
    return Path != nullptr && BackingOfPath(Path, Backing);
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
    UniqueFd Fd(open(Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!Fd.IsOpen() || fsync(Fd.Get()) != 0) {
        SayWhy("sync", Path, errno);
        return false;
    }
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
    if (DirectoryFd.IsOpen()) {
        // Its owner may have opened it to others since: looked at again through the descriptor.
        struct stat Status;
        if (fstat(DirectoryFd.Get(), &Status) == 0 && TrustedDirectory(Path, Status)) return DirectoryFd.Get();
        if (StoreProblem[0] == '\0') SayWhy("look at", Path, errno);
        DirectoryFd.Reset();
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
    UniqueFd Fd(open(Path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!Fd.IsOpen()) {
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
    if (fstat(Fd.Get(), &Status) != 0) {
        SayWhy("look at", Path, errno);
        return -1;
    }
    // Made now, it is the user's; only a umask can have taken the owner's own rights from it.
    if (Made && Status.st_uid == geteuid() && (Status.st_mode & 0777) != 0700 && fchmod(Fd.Get(), 0700) == 0)
        fstat(Fd.Get(), &Status);
    if (!TrustedDirectory(Path, Status)) return -1;
    DirectoryFd = std::move(Fd);
    return DirectoryFd.Get();
}

int OpenStateDirectory() { return StateDirectory(false); }

int OpenOrMakeStateDirectory() { return StateDirectory(true); }

DIR* OpenListing(int Fd) {
    UniqueFd Listed(openat(Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!Listed.IsOpen()) return nullptr;
    DIR* Listing = fdopendir(Listed.Get());
    if (Listing != nullptr) Listed.Release();  // closedir closes it now
    return Listing;
}
