#include "pc/dos.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "linux/console.h"
#include "linux/descriptors.h"
#include "linux/dos.h"
#include "linux/fd.h"
#include "linux/io.h"

// ---- Command line ---------------------------------------------------------------------------

static Text RecordedCommandLine;

void RecordCommandLine(int ArgumentCount, char** Arguments) {
    RecordedCommandLine = Text();
    for (int Index = 1; Index < ArgumentCount; Index++) {
        if (Index > 1) RecordedCommandLine.Append(' ');
        RecordedCommandLine.Append(Text(Arguments[Index]));
    }
}

Text CommandLine() { return RecordedCommandLine; }

void WriteStandardOutput(const Text& Value) {
    // A closed or stalled output loses the rest, as the screen's writes do.
    WriteAll(1, Value.Chars, Value.Length, OnEndingSignal::Stop);
}

bool WriteResult(const char* Bytes, size_t Count, const char*& Reason) {
    // A closed stdout was given /dev/null, which takes every byte: the result would reach no one.
    if (StandardDescriptorWasClosed(1)) {
        Reason = strerror(EBADF);
        return false;
    }
    // Through the shell's own descriptor: its flags are its business, so a non-blocking one is
    // waited on in poll, where an ending signal ends the wait.
    if (WriteAll(1, Bytes, Count, OnEndingSignal::Stop)) return true;
    Reason = errno == EINTR ? "interrupted by a signal" : strerror(errno);
    return false;
}

bool NamesFileOrBlockDevice(const Text& Name) {
    char Path[TextCapacity + 1];
    memcpy(Path, Name.Chars, Name.Length);
    Path[Name.Length] = '\0';
    struct stat Status;
    return stat(Path, &Status) == 0 && (S_ISREG(Status.st_mode) || S_ISBLK(Status.st_mode));
}

// ---- Clock ----------------------------------------------------------------------------------

static void LocalNow(struct tm& Local, long& Nanoseconds) {
    struct timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    localtime_r(&Now.tv_sec, &Local);
    Nanoseconds = Now.tv_nsec;
}

void GetDate(uint16_t& Year, uint8_t& Month, uint8_t& Day) {
    struct tm Local;
    long Nanoseconds;
    LocalNow(Local, Nanoseconds);
    Year = static_cast<uint16_t>(Local.tm_year + 1900);
    Month = static_cast<uint8_t>(Local.tm_mon + 1);
    Day = static_cast<uint8_t>(Local.tm_mday);
}

void GetTime(uint8_t& Hour, uint8_t& Minute, uint8_t& Second, uint8_t& Hundredths) {
    struct tm Local;
    long Nanoseconds;
    LocalNow(Local, Nanoseconds);
    Hour = static_cast<uint8_t>(Local.tm_hour);
    Minute = static_cast<uint8_t>(Local.tm_min);
    // A leap second shows as 59, as a DOS clock would never show 60.
    Second = static_cast<uint8_t>(Local.tm_sec > 59 ? 59 : Local.tm_sec);
    Hundredths = static_cast<uint8_t>(Nanoseconds / 10000000);
}

Text IsoDateTime() {
    struct tm Local;
    long Nanoseconds;
    LocalNow(Local, Nanoseconds);
    char Stamp[40];
    size_t Length = strftime(Stamp, sizeof Stamp, "%Y-%m-%dT%H:%M:%S%z", &Local);
    // strftime's offset is "+0100"; ISO 8601's extended form, as the date and time are, is "+01:00".
    if (Length < 5) return Text(Stamp, Length);
    Text Result(Stamp, Length - 2);
    Result.Append(':');
    Result.Append(Stamp + Length - 2, 2);
    return Result;
}

// ---- Files ----------------------------------------------------------------------------------
// Every file call can take time (a slow or full disk, a file on the network, the fsync at close):
// what the screen has gathered goes out first, so the user sees what the program is doing.

struct DosError {
    int Error;
    uint16_t Code;
};

static const DosError DosErrorTable[] = {
    {ENOENT, 2},        {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},
    {EACCES, 5},        {EPERM, 5},    {EROFS, 5},        {EISDIR, 5},   {ELOOP, 5},
    {ETXTBSY, 5},       {EBUSY, 5},    {EBADF, 6},        {ENOMEM, 8},   {EINVAL, 12},
    {ENXIO, 15},        {ENODEV, 15},  {EXDEV, 17},       {EEXIST, 80},  {ENOSPC, 101},
    {EDQUOT, 101},      {EFBIG, 101},
};
static const uint16_t DosGeneralFailure = 31;

uint16_t DosErrorCode(int Error) {
    for (const DosError& Entry : DosErrorTable)
        if (Entry.Error == Error) return Entry.Code;
    return DosGeneralFailure;
}

// The name as a C string; false when it cannot name a file (an embedded NUL would silently
// name a different one).
static bool FileNameOf(const Text& Name, char (&Path)[TextCapacity + 1]) {
    if (Name.Length == 0) return false;
    for (int Index = 0; Index < Name.Length; Index++)
        if (Name[Index] == '\0') return false;
    for (int Index = 0; Index < Name.Length; Index++) Path[Index] = Name[Index];
    Path[Name.Length] = '\0';
    return true;
}

// DOS read-only: no write permission bit at all. Root would write such a file regardless of
// the bits, so the bits are checked here instead of being left to the kernel.
static bool IsReadOnly(const struct stat& Status) { return (Status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// ---- What the last failure was, for the run-time error's line

// The files open now, by handle, with the path each was opened by, made absolute.
struct OpenFile {
    FileHandle Handle = -1;
    char Path[PATH_MAX] = {};
};
static OpenFile OpenFiles[4];

// The last failed call: its file, absolute, and the system's reason; Handle is the file's handle
// for a call on an open file, else -1.
static char FailedPath[PATH_MAX];
static char FailureReason[160];
static FileHandle FailedHandle = -1;
static char FailureLine[PATH_MAX + sizeof FailureReason + 4];

// Name with the current directory before it, where it is relative and the whole fits.
static void AbsoluteName(const char* Name, char (&Path)[PATH_MAX]) {
    size_t NameLength = strlen(Name);
    size_t Length = 0;
    if (Name[0] != '/' && getcwd(Path, sizeof Path) != nullptr) {
        Length = strlen(Path);
        if (Length > 1) Path[Length++] = '/';
        else Length = 1;  // the root directory
        if (Length + NameLength >= sizeof Path) Length = 0;
    }
    if (NameLength >= sizeof Path - Length) NameLength = sizeof Path - Length - 1;
    memcpy(Path + Length, Name, NameLength);
    Path[Length + NameLength] = '\0';
}

// Notes a failed call on the file named Name; returns Code.
static uint16_t NameFailed(const char* Name, uint16_t Code, const char* Reason) {
    AbsoluteName(Name, FailedPath);
    snprintf(FailureReason, sizeof FailureReason, "%s", Reason);
    FailedHandle = -1;
    return Code;
}
static uint16_t NameFailedWith(const char* Name, int Error) { return NameFailed(Name, DosErrorCode(Error), strerror(Error)); }

static void NoteOpened(FileHandle Handle, const char* Name) {
    // A handle number used again is another file: its failures are not the old one's.
    if (FailedHandle == Handle) FailedHandle = -1;
    for (OpenFile& File : OpenFiles) {
        if (File.Handle >= 0) continue;
        File.Handle = Handle;
        AbsoluteName(Name, File.Path);
        return;
    }
}

static void NoteClosed(FileHandle Handle) {
    for (OpenFile& File : OpenFiles)
        if (File.Handle == Handle) File = OpenFile();
}

// Notes a failed call on an open file; returns Code. Of a run of failures on one file the first is
// the one kept: the writes and the close after a failed write only fail for the same cause.
static uint16_t HandleFailed(FileHandle Handle, uint16_t Code, const char* Reason) {
    if (FailedHandle == Handle && FailedPath[0] != '\0') return Code;
    const char* Path = "(a file whose path is not known)";
    for (const OpenFile& File : OpenFiles)
        if (File.Handle == Handle) Path = File.Path;
    snprintf(FailedPath, sizeof FailedPath, "%s", Path);
    snprintf(FailureReason, sizeof FailureReason, "%s", Reason);
    FailedHandle = Handle;
    return Code;
}
static uint16_t HandleFailedWith(FileHandle Handle, int Error) { return HandleFailed(Handle, DosErrorCode(Error), strerror(Error)); }

const char* LastFileFailure() {
    if (FailedPath[0] == '\0') return "";
    snprintf(FailureLine, sizeof FailureLine, "%s: %s", FailedPath, FailureReason);
    return FailureLine;
}

static const char NotRegular[] = "not a regular file";
static const char NoWritePermission[] = "the file has no write permission";

// Checks a freshly opened descriptor: only a regular file is a DOS file (a directory, a device
// or a FIFO is refused), and one opened for writing must not be read-only. Clears the
// non-blocking flag that kept the open itself from waiting on a FIFO. A file refused is closed.
static uint16_t AcceptOpenedFile(UniqueFd& Fd, bool Writing, const char* Path) {
    struct stat Status;
    uint16_t Code = 0;
    if (fstat(Fd.Get(), &Status) != 0)
        Code = NameFailedWith(Path, errno);
    else if (!S_ISREG(Status.st_mode))
        Code = NameFailed(Path, DosAccessDenied, NotRegular);
    else if (Writing && IsReadOnly(Status))
        Code = NameFailed(Path, DosAccessDenied, NoWritePermission);
    else if (!ClearNonBlocking(Fd.Get()))
        Code = NameFailedWith(Path, errno);
    if (Code != 0) {
        Fd.Reset();
        return Code;
    }
    NoteOpened(Fd.Get(), Path);
    return 0;
}

uint16_t FileOpen(const Text& Name, FileMode Mode, FileHandle& Handle) {
    FlushConsole();
    char Path[TextCapacity + 1];
    if (!FileNameOf(Name, Path)) return NameFailedWith("", ENOENT);
    bool Writing = Mode == ReadWriteMode;
    // A name that leads to a device is refused before it is opened: as root, even an open and a
    // close of a disk for writing makes the system read its partition table anew.
    struct stat Status;
    if (stat(Path, &Status) != 0) return NameFailedWith(Path, errno);
    if (!S_ISREG(Status.st_mode)) return NameFailed(Path, DosAccessDenied, NotRegular);
    UniqueFd Fd(open(Path, (Writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC));
    if (!Fd.IsOpen()) return NameFailedWith(Path, errno);
    uint16_t Code = AcceptOpenedFile(Fd, Writing, Path);
    if (Code == 0) Handle = Fd.Release();  // the caller's now, until FileClose
    return Code;
}

uint16_t FileCreate(const Text& Name, FileHandle& Handle) {
    FlushConsole();
    char Path[TextCapacity + 1];
    if (!FileNameOf(Name, Path)) return NameFailedWith("", ENOENT);
    // A new file first: O_EXCL never follows a symbolic link, dangling or not. When the name is
    // taken, the existing file is opened without following a link and without truncating, and
    // emptied only after the open descriptor has shown that it is a writable regular file.
    for (int Attempt = 0; Attempt < 8; Attempt++) {
        UniqueFd Fd(open(Path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (Fd.IsOpen()) {
            NoteOpened(Fd.Get(), Path);
            Handle = Fd.Release();  // the caller's now, until FileClose
            return 0;
        }
        if (errno != EEXIST) return NameFailedWith(Path, errno);
        Fd.Reset(open(Path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!Fd.IsOpen() && errno == ENOENT) continue;  // erased in between: try to create it again
        if (!Fd.IsOpen()) return NameFailedWith(Path, errno);
        uint16_t Code = AcceptOpenedFile(Fd, true, Path);
        if (Code != 0) return Code;
        if (ftruncate(Fd.Get(), 0) != 0) {
            NoteClosed(Fd.Get());
            return NameFailedWith(Path, errno);
        }
        Handle = Fd.Release();
        return 0;
    }
    return NameFailedWith(Path, EEXIST);
}

uint16_t FileRead(FileHandle Handle, uint8_t* Bytes, uint16_t Count) {
    FlushConsole();
    size_t Done = 0;
    while (Done < Count) {
        ssize_t Got = read(Handle, Bytes + Done, Count - Done);
        if (Got > 0) {
            Done += static_cast<size_t>(Got);
        } else if (Got == 0) {
            return HandleFailed(Handle, DosReadPastEnd, "the file ends before the bytes asked for");
        } else if (errno != EINTR) {
            return HandleFailedWith(Handle, errno);
        }
    }
    return 0;
}

uint16_t FileWrite(FileHandle Handle, const uint8_t* Bytes, uint16_t Count) {
    FlushConsole();
    // A short write is followed by one for the rest: it fails with the system's reason (a full
    // disk, the file size limit), and the DOS code for any of them is that of a full disk.
    size_t Done = 0;
    if (WriteAll(Handle, Bytes, Count, OnEndingSignal::GoOn, &Done)) return 0;
    return Done == 0 ? HandleFailedWith(Handle, errno) : HandleFailed(Handle, DosDiskFull, strerror(errno));
}

uint16_t FileSize(FileHandle Handle, uint32_t& Size) {
    FlushConsole();
    struct stat Status;
    if (fstat(Handle, &Status) != 0) return HandleFailedWith(Handle, errno);
    // DOS sizes are 32 bits; a larger file must not wrap round to a small size.
    Size = Status.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(Status.st_size);
    return 0;
}

uint16_t FileClose(FileHandle Handle) {
    FlushConsole();
    // A file written here may be the only copy of a first sector: it is on the disk before the
    // close reports success, and a write error that the kernel held back is reported now.
    uint16_t Code = 0;
    int Flags = fcntl(Handle, F_GETFL);
    if (Flags >= 0 && (Flags & O_ACCMODE) != O_RDONLY && fsync(Handle) != 0 && errno != EINVAL)
        Code = HandleFailedWith(Handle, errno);
    UniqueFd File(Handle);
    if (!File.Close() && Code == 0) Code = HandleFailedWith(Handle, errno);
    NoteClosed(Handle);
    return Code;
}

uint16_t FileErase(const Text& Name) {
    FlushConsole();
    char Path[TextCapacity + 1];
    if (!FileNameOf(Name, Path)) return NameFailedWith("", ENOENT);
    struct stat Status;
    if (lstat(Path, &Status) != 0) return NameFailedWith(Path, errno);
    if (S_ISREG(Status.st_mode) && IsReadOnly(Status)) return NameFailed(Path, DosAccessDenied, NoWritePermission);
    if (S_ISDIR(Status.st_mode)) return NameFailed(Path, DosAccessDenied, "a directory");
    if (unlink(Path) != 0) return NameFailedWith(Path, errno);
    return 0;
}
