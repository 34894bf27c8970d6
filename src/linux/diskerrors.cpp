#include "linux/diskerrors.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "pc/disk.h"

struct DiskError {
    int Error;
    uint8_t OnRead;
    uint8_t OnWrite;
};

// A drive that cannot be reached reads as absent; a refused write is write protection; a media
// error while reading is a read error. Everything else is a controller error.
static const DiskError DiskErrorTable[] = {
    {ENOENT, DiskTimeOut, DiskTimeOut},
    {ENOTDIR, DiskTimeOut, DiskTimeOut},
    {ENXIO, DiskTimeOut, DiskTimeOut},
    {ENODEV, DiskTimeOut, DiskTimeOut},
    {ENOMEDIUM, DiskTimeOut, DiskTimeOut},
    {ETIMEDOUT, DiskTimeOut, DiskTimeOut},
    {EACCES, DiskTimeOut, DiskWriteProtected},
    {EROFS, DiskControllerError, DiskWriteProtected},
    {EPERM, DiskControllerError, DiskWriteProtected},
    {EIO, DiskReadError, DiskControllerError},
    {EILSEQ, DiskReadError, DiskControllerError},
    {ENODATA, DiskReadError, DiskControllerError},
    {EBADMSG, DiskReadError, DiskControllerError},
    {ENOSPC, DiskControllerError, DiskControllerError},
};

uint8_t DiskStatusOfError(int Error, bool Writing) {
    for (const DiskError& Entry : DiskErrorTable)
        if (Entry.Error == Error) return Writing ? Entry.OnWrite : Entry.OnRead;
    return DiskControllerError;
}

// Why the last transfer or hold failed in the operating system; see LastDiskProblem.
static char DiskProblem[PATH_MAX + 600];

const char* LastDiskProblem() { return DiskProblem; }

void SayDiskProblem(const char* What, const char* Path, int Error) {
    snprintf(DiskProblem, sizeof DiskProblem, "cannot %s %s: %s", What, Path, strerror(Error));
}

void SayDiskProblemLine(const char* Line) { snprintf(DiskProblem, sizeof DiskProblem, "%s", Line); }

void ForgetDiskProblem() { DiskProblem[0] = '\0'; }
