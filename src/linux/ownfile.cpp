#include "linux/ownfile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

bool IsOwnFile(const struct stat& Status) {
    return S_ISREG(Status.st_mode) && Status.st_uid == geteuid() && Status.st_nlink == 1;
}

bool SameFile(const struct stat& One, const struct stat& Other) {
    return One.st_dev == Other.st_dev && One.st_ino == Other.st_ino;
}

OwnFile OpenOwnFile(int Dir, const char* Name, int Flags) {
    OwnFile Found;
    struct stat Named;
    bool There = fstatat(Dir, Name, &Named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!There && (errno != ENOENT || (Flags & O_CREAT) == 0)) {
        Found.Error = errno;
        return Found;
    }
    if (There && !IsOwnFile(Named)) {
        Found.Status = Named;
        Found.Other = true;
        return Found;
    }
    Found.File.Reset(openat(Dir, Name, Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!Found.File.IsOpen()) {
        Found.Error = errno;
        // Something else came to stand at the name between the look and the open.
        if (fstatat(Dir, Name, &Found.Status, AT_SYMLINK_NOFOLLOW) == 0 && !IsOwnFile(Found.Status)) Found.Other = true;
        return Found;
    }
    if (fstat(Found.File.Get(), &Found.Status) != 0) {
        Found.Error = errno;
        Found.File.Reset();
        return Found;
    }
    // Removed since it was opened (no link left), or another file of the user's own at the name now.
    bool Gone = Found.Status.st_nlink == 0 ||
                (IsOwnFile(Found.Status) && There && !SameFile(Found.Status, Named));
    if (Gone || !IsOwnFile(Found.Status)) {
        Found.File.Reset();
        Found.Gone = Gone;
        Found.Other = !Gone;
        if (Gone) Found.Error = ENOENT;
    }
    return Found;
}
