#include "linux/recordcheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "linux/recordfiles.h"
#include "linux/signals.h"
#include "linux/statedirectory.h"

static char NoteLine[StoreProblemCapacity + LocationCapacity + 400];

// A new record that no program holds locked was left by a program killed while it wrote it: no
// pattern had been written for it, and it is taken away.
static void RemoveLeftOver(int Fd, const char* Name, const struct stat& Named) {
    OwnFile Left = OpenOwnFile(Fd, Name, O_RDONLY);
    struct stat Still;
    if (Left.File.IsOpen() && SameFile(Left.Status, Named) && flock(Left.File.Get(), LOCK_EX | LOCK_NB) == 0 &&
        fstatat(Fd, Name, &Still, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Still, Left.Status) && unlinkat(Fd, Name, 0) == 0)
        SyncDirectory(Fd);
}

// Names what stands at a record's name and is not a record; takes away what killed programs left.
static void LookThroughRecords(int Fd, void (*Note)(const char* Line)) {
    DIR* Listing = OpenListing(Fd);
    if (Listing == nullptr) return;
    while (struct dirent* Entry = readdir(Listing)) {
        // However many files the directory holds, an ending signal ends the look at once.
        if (NotedEndingSignal() != 0) break;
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

// A directory in memory keeps its records through a crash of the program, not through a power cut;
// so does one on an overlay whose upper directory is in memory, and one on an overlay mounted
// volatile, which never passes a sync on to a disk. Where an overlay's upper directory cannot be
// reached, nothing is said.
static void NoteMemoryFileSystem(void (*Note)(const char* Line)) {
    DirectoryBacking Backing;
    if (!RecordDirectoryBacking(Backing)) return;
    if (Backing.Unsynced) {
        snprintf(NoteLine, sizeof NoteLine,
                 "keldron: kept copies of the first sector go to %s, which is on an overlay mounted volatile: its records are "
                 "not synced, so they outlive a crash of the program but not a power cut; set XDG_STATE_HOME to a directory on "
                 "a disk to keep them durably.",
                 RecordDirectory());
        Note(NoteLine);
        return;
    }
    if (Backing.Type != TMPFS_MAGIC && Backing.Type != RAMFS_MAGIC) return;
    const char* Kind = Backing.Type == TMPFS_MAGIC ? "tmpfs" : "ramfs";
    snprintf(NoteLine, sizeof NoteLine,
             "keldron: kept copies of the first sector go to %s, which is in memory (%s%s): they outlive a crash of the "
             "program but not a power cut; set XDG_STATE_HOME to a directory on a disk to keep them durably.",
             RecordDirectory(), Kind, Backing.Overlaid ? ", below an overlay" : "");
    Note(NoteLine);
}

void CheckRecordStore(void (*Note)(const char* Line)) {
    int Fd = OpenStateDirectory();
    if (Fd < 0 && StoreProblem[0] != '\0') {
        snprintf(NoteLine, sizeof NoteLine,
                 "keldron: no kept copy of a first sector can be read or made, so no test can run: %s (or set "
                 "XDG_STATE_HOME to choose another directory).",
                 StoreProblem);
        Note(NoteLine);
        return;
    }
    NoteMemoryFileSystem(Note);
    if (Fd >= 0) LookThroughRecords(Fd, Note);
}
