#pragma once
// Opening a file of the user's own in a directory that the program trusts (the state directory):
// the one way a record is opened by its name, so that no file that someone else can change or
// another name can reach, and nothing that is not a file, is ever read or written as a record. (A
// record that this run has moved to a name of its own to remove it is known by its device, inode
// and checksum instead: linux/records.cpp.)
#include <sys/stat.h>

#include "linux/fd.h"

// True when Status is that of a file of the user's own: a regular file owned by the effective user,
// with a single link.
bool IsOwnFile(const struct stat& Status);

// True when both are the status of one file (the same inode on the same device).
bool SameFile(const struct stat& One, const struct stat& Other);

// What OpenOwnFile found at a name.
struct OwnFile {
    UniqueFd File;           // open where the name holds a file of the user's own
    struct stat Status = {}; // of the file opened; with Other, of what stands at the name instead
    bool Other = false;      // something stands at the name that is not a file of the user's own
    // The file opened had left the name by the time it was looked at (removed, or another file of
    // the user's own put there in between); Error is ENOENT then.
    bool Gone = false;
    int Error = 0;           // none open, nor Other: the errno of the call that failed (ENOENT: nothing there)
};

// Opens Name, relative to the directory Dir and never through a symbolic link, only where it is a
// file of the user's own. What stands at the name is looked at before it is opened (an open would
// wait on a FIFO, and could act on a device), and the opened file is looked at again through its
// descriptor, so that one put at the name in between is not taken either. Flags are open's: the
// access mode, O_CREAT to make the file (mode 0600) where nothing stands at the name; O_NOFOLLOW,
// O_NONBLOCK and O_CLOEXEC are added.
OwnFile OpenOwnFile(int Dir, const char* Name, int Flags);
