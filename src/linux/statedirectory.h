#pragma once
// The state directory, where the records of kept first sectors live: $XDG_STATE_HOME/keldron,
// else ~/.local/state/keldron. It is used only while it is the user's alone (see
// linux/statedirectory.cpp): found, trusted, made, opened once, synced and listed here; and here,
// in words, why the last operation on it or on a file in it failed.
#include <dirent.h>
#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

const size_t DirectoryCapacity = 2 * PATH_MAX;  // room for the directory's path, whole
const size_t NameCapacity = 64;  // room for any name of a file of the store, with its ending NUL
// The paths of files in the state directory, as a user can find them.
const size_t LocationCapacity = DirectoryCapacity + NameCapacity;

// Why the last operation on the store failed, in words. Emptied by OpenStateDirectory and
// OpenOrMakeStateDirectory, and by each operation of the store as it begins.
const size_t StoreProblemCapacity = 3 * DirectoryCapacity + 2048;
extern char StoreProblem[StoreProblemCapacity];

// The directory's path, whole (it may be too long to use: the store then refuses, saying so).
const char* RecordDirectory();

// Closes the state directory and forgets its path, so that the next record operation takes
// XDG_STATE_HOME anew and opens it again.
void ForgetRecordDirectory();

// The device of the file system that holds (or, not made yet, would hold) the directory; false
// when none of its ancestors can be looked at.
bool RecordDirectoryDevice(dev_t& Device);

// What really holds the state directory (or, not made yet, would hold it): its own file system, or,
// where that is an overlay, the file system of the overlay's upper directory as the mount table
// names it (an overlay within an overlay followed to the end).
struct DirectoryBacking {
    long Type;      // the statfs type of that file system (TMPFS_MAGIC, ...)
    dev_t Device;   // its device
    bool Overlaid;  // it was found below an overlay
    bool Unsynced;  // an overlay on the way is mounted volatile: a sync there reaches no disk
};
// False where it cannot be told: no ancestor can be looked at, or an overlay's upper directory
// cannot be reached.
bool RecordDirectoryBacking(DirectoryBacking& Backing);

// The directory's path cut back to the nearest of its ancestors, itself included, that exists
// (valid until the next call), with Status its status; nullptr when none does.
const char* NearestExistingAncestor(struct stat& Status);

// The state directory's descriptor: opened by the first call that finds it the user's alone, and
// kept while it stays so. -1 when it cannot be used, with StoreProblem saying why, or with
// StoreProblem empty when it does not exist.
int OpenStateDirectory();
// The same, where a missing directory (and those above it) is made first, for the user alone.
int OpenOrMakeStateDirectory();

// Syncs the state directory, open as Fd, so that a rename or removal in it survives a power cut;
// false with StoreProblem saying why.
bool SyncDirectory(int Fd);

// A listing of the directory of Fd, which stays open; nullptr when it cannot be read.
DIR* OpenListing(int Fd);

// The path of Name in the state directory, in Location (room for Size bytes). Only a directory
// whose path is too long to use leaves no room for it in Size; it is cut then.
void LocationOf(const char* Name, char* Location, size_t Size);

// StoreProblem: "cannot What Path: " and what Error (an errno) means.
void SayWhy(const char* What, const char* Path, int Error);
// The same for the file Name of the state directory, named by its whole path.
void SayWhyAbout(const char* What, const char* Name, int Error);

// "uid 1000 (ann)", or "uid 1000" for a user without a name, in Description (room for Size bytes).
void DescribeUser(uid_t User, char* Description, size_t Size);
// The kind of file of Mode in words, "a regular file", "a FIFO", for messages.
const char* KindOf(mode_t Mode);
