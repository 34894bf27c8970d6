#include "linux/wiring.h"
#include "pc/console.h"
#include "pc/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/blockdevice.h"
#include "linux/console.h"
#include "linux/disk.h"
#include "linux/drivelocks.h"
#include "linux/fd.h"
#include "linux/mediumidentity.h"
#include "linux/statedirectory.h"

static const char* const WiringVariables[] = {"KELDRON_HD0", "KELDRON_HD1"};

// ---- Wiring ---------------------------------------------------------------------------------

static void Unwire(DriveUnit& Unit) {
    Unit = DriveUnit();  // its descriptors close with it
}

// Path made absolute from the current directory; false when it does not fit.
static bool AbsolutePath(const char* Name, char (&Path)[PATH_MAX]) {
    size_t NameLength = strlen(Name);
    if (Name[0] == '/') {
        if (NameLength >= sizeof Path) return false;
        memcpy(Path, Name, NameLength + 1);
        return true;
    }
    if (getcwd(Path, sizeof Path) == nullptr) return false;
    size_t DirectoryLength = strlen(Path);
    if (DirectoryLength + 1 + NameLength >= sizeof Path) return false;
    Path[DirectoryLength] = '/';
    memcpy(Path + DirectoryLength + 1, Name, NameLength + 1);
    return true;
}

void WireDrives(int Count) {
    ForgetFileLocks();
    for (int Index = 0; Index < DriveCount; Index++) {
        DriveUnit& Unit = Drives[Index];
        Unwire(Unit);
        if (Index >= Count) continue;
        const char* Name = getenv(WiringVariables[Index]);
        // A name too long to hold leaves the drive absent rather than wired to a cut path.
        if (Name && Name[0] != '\0' && AbsolutePath(Name, Unit.Path)) Unit.Wired = true;
    }
}

// ---- At start -------------------------------------------------------------------------------

static const int RefusedExitCode = 2;

// Ends the program before its screen starts: the lines on stderr (cleaned of anything that could
// steer the terminal, as every message is), exit code 2.
[[noreturn]] static void RefuseAtStart(const char* Line, const char* Second = nullptr) {
    WriteMessageLine(Line);
    if (Second != nullptr) WriteMessageLine(Second);
    StartRefusal = Line;
    Halt(RefusedExitCode);
}

static const char* const ForceLine = "keldron: set KELDRON_FORCE=1 to use it all the same.";

// Who holds Path's device open exclusively when the system tells of no use: a keldron that holds
// its lock on it (it is testing it), named with its pid, else a program unknown.
static void DescribeHolder(const struct stat& Status, char* Holder, size_t Size) {
    int Pid = KeldronHoldingLock(Status);
    if (Pid != 0)
        snprintf(Holder, Size, "another keldron (pid %d)", Pid);
    else
        snprintf(Holder, Size, "another program (it holds the device exclusively)");
}

// A block device at start: opened now, exclusively, so that the system cannot take it while the
// program runs; one the system uses already is refused unless forced. One that cannot be opened
// even for reading is refused as well: a drive that no transfer can reach would only read as a
// failing one. A device that another program holds exclusively is refused without the way to
// force it: that program may be a keldron in the middle of a test. Forced, the exclusive open is
// tried all the same, to say what the run goes on over.
static void CheckBlockDevice(DriveUnit& Unit, const char* Variable, const struct stat& Status) {
    char Line[PATH_MAX + 4200];
    const int Flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    UniqueFd Fd(open(Unit.Path, Flags | (Unit.ClaimedByOtherDrive ? 0 : O_EXCL)));
    int OpenError = errno;
    bool Busy = !Fd.IsOpen() && OpenError == EBUSY;
    if (Busy && Forced()) {
        Fd.Reset(open(Unit.Path, Flags));
        OpenError = errno;
    }
    // What the system uses the device for: why it is busy, or what a forced run goes on over.
    char Users[3000] = "";
    if (Busy || Forced()) DescribeUsers(Status.st_rdev, Users, sizeof Users);
    char Holder[64] = "";
    if (Busy && Users[0] == '\0') DescribeHolder(Status, Holder, sizeof Holder);
    if (Busy && !Forced()) {
        if (Users[0]) {
            snprintf(Line, sizeof Line, "keldron: %s=%s is in use by the system: %s.", Variable, Unit.Path, Users);
            RefuseAtStart(Line, ForceLine);
        }
        snprintf(Line, sizeof Line, "keldron: %s=%s is in use by %s.", Variable, Unit.Path, Holder);
        RefuseAtStart(Line);
    }
    if (!Fd.IsOpen()) {
        snprintf(Line, sizeof Line, "keldron: cannot open %s: %s", Unit.Path, strerror(OpenError));
        RefuseAtStart(Line);
    }
    Fd.Reset();
    if (Forced() && Users[0]) {
        snprintf(Line, sizeof Line, "keldron: %s is in use by the system (%s); going on because KELDRON_FORCE=1.", Unit.Path, Users);
        WriteStartNote(Line);
    } else if (Forced() && Busy) {
        snprintf(Line, sizeof Line, "keldron: %s is in use by %s; going on because KELDRON_FORCE=1.", Unit.Path, Holder);
        WriteStartNote(Line);
    }
    bool IsPartition = false;
    dev_t Whole = WholeDiskOf(Status.st_rdev, IsPartition);
    if (IsPartition) {
        char Disk[PATH_MAX] = "its disk";
        DevicePathOf(Whole, Disk, sizeof Disk);
        snprintf(Line, sizeof Line,
                 "keldron: %s is a partition of %s: its first sector is that partition's boot sector, not the MBR of %s.",
                 Unit.Path, Disk, Disk);
        WriteStartNote(Line);
    }
    dev_t KeptOn = 0;
    bool Ignored = false;
    // On an overlay, the records are on the disk of its upper directory.
    DirectoryBacking Backing;
    bool OnThisDisk = RecordDirectoryDevice(KeptOn) && KeptOn != 0 && WholeDiskOf(KeptOn, Ignored) == Whole;
    if (!OnThisDisk && RecordDirectoryBacking(Backing) && Backing.Device != 0) OnThisDisk = WholeDiskOf(Backing.Device, Ignored) == Whole;
    if (OnThisDisk) {
        snprintf(Line, sizeof Line,
                 "keldron: kept copies of the first sector go to %s, which lives on %s itself: a power cut during a test would take the copy with it.",
                 RecordDirectory(), Unit.Path);
        WriteStartNote(Line);
    }
    // Held open, and exclusively, from now on; a call that its identity or its locks rest on
    // failing refuses it now, not at a transfer.
    if (OpenDrive(Unit, false) != DiskOk) {
        snprintf(Line, sizeof Line, "keldron: %s=%s: %s", Variable, Unit.Path,
                 LastDiskProblem()[0] != '\0' ? LastDiskProblem() : "cannot be opened for its transfers");
        RefuseAtStart(Line);
    }
}

// An image at start: it must open for reading (one that opens for reading alone is write-protected,
// and says so at its first write), and the loop devices over it count as using it: one that the
// system uses (mounted, a mounted partition, swap, a holder) makes the image in use as well, since
// a test would write the partition table under that file system.
static void CheckImage(DriveUnit& Unit, const char* Variable, const struct stat& Status) {
    char Line[PATH_MAX + 4200];
    if (!UniqueFd(open(Unit.Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)).IsOpen()) {
        snprintf(Line, sizeof Line, "keldron: cannot open %s: %s", Unit.Path, strerror(errno));
        RefuseAtStart(Line);
    }
    for (dev_t Over : LoopDevicesOver(Status.st_dev, Status.st_ino)) {
        char Users[3000];
        DescribeUsers(Over, Users, sizeof Users);
        if (Users[0] == '\0') continue;
        char Loop[256] = "a loop device";
        DevicePathOf(Over, Loop, sizeof Loop);
        if (!Forced()) {
            snprintf(Line, sizeof Line, "keldron: %s=%s is the file behind %s, which is in use by the system: %s.", Variable,
                     Unit.Path, Loop, Users);
            RefuseAtStart(Line, ForceLine);
        }
        snprintf(Line, sizeof Line, "keldron: %s is the file behind %s, which is in use by the system (%s); going on because KELDRON_FORCE=1.",
                 Unit.Path, Loop, Users);
        WriteStartNote(Line);
    }
}

// True when the other drive of this program is the block device Status names, wired first, or its
// whole disk: that drive's exclusive claim covers this one, whose own would only collide with it.
static bool ClaimedByOtherDrive(int Index, const struct stat& Status, const struct stat* Other) {
    if (Other == nullptr || !S_ISBLK(Other->st_mode)) return false;
    if (Other->st_rdev == Status.st_rdev) return Index > 0;
    bool IsPartition = false;
    return WholeDiskOf(Status.st_rdev, IsPartition) == Other->st_rdev && IsPartition;
}

void CheckWiredDrives() {
    struct stat Statuses[DriveCount];
    bool Known[DriveCount] = {};
    for (int Index = 0; Index < DriveCount; Index++) {
        DriveUnit& Unit = Drives[Index];
        if (!Unit.Wired) continue;
        char Line[PATH_MAX + 200];
        struct stat& Status = Statuses[Index];
        if (stat(Unit.Path, &Status) != 0) {
            snprintf(Line, sizeof Line, "keldron: %s=%s: %s.", WiringVariables[Index], Unit.Path, strerror(errno));
            RefuseAtStart(Line);
        }
        if (!S_ISBLK(Status.st_mode) && !S_ISREG(Status.st_mode)) {
            snprintf(Line, sizeof Line, "keldron: %s=%s is neither a block device nor a regular file.", WiringVariables[Index], Unit.Path);
            RefuseAtStart(Line);
        }
        Known[Index] = true;
    }
    for (int Index = 0; Index < DriveCount; Index++) {
        DriveUnit& Unit = Drives[Index];
        if (!Known[Index]) continue;
        int Other = 1 - Index;
        if (S_ISREG(Statuses[Index].st_mode)) {
            CheckImage(Unit, WiringVariables[Index], Statuses[Index]);
            continue;
        }
        Unit.ClaimedByOtherDrive = ClaimedByOtherDrive(Index, Statuses[Index], Known[Other] ? &Statuses[Other] : nullptr);
        CheckBlockDevice(Unit, WiringVariables[Index], Statuses[Index]);
    }
}
