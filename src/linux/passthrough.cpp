#include "linux/passthrough.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux/blockdevice.h"
#include "linux/nvme.h"
#include "linux/scsi.h"

// ---- Which transport ------------------------------------------------------------------------

static bool ReadLeaf(const char* Directory, const char* Leaf, char* Out, size_t Size) {
    char Path[PATH_MAX];
    if (snprintf(Path, sizeof Path, "%s/%s", Directory, Leaf) >= static_cast<int>(sizeof Path)) return false;
    return ReadSmallFile(Path, Out, Size);
}

static bool LeafExists(const char* Directory, const char* Leaf) {
    char Path[PATH_MAX];
    if (snprintf(Path, sizeof Path, "%s/%s", Directory, Leaf) >= static_cast<int>(sizeof Path)) return false;
    return access(Path, F_OK) == 0;
}

// The last component of the path that the symbolic link Directory/Leaf (or Directory itself, for
// an empty Leaf) resolves to; false when there is none.
static bool ResolvedName(const char* Directory, const char* Leaf, char* Name, size_t Size) {
    char Path[PATH_MAX], Resolved[PATH_MAX];
    if (snprintf(Path, sizeof Path, "%s/%s", Directory, Leaf) >= static_cast<int>(sizeof Path)) return false;
    if (realpath(Path, Resolved) == nullptr) return false;
    const char* Slash = strrchr(Resolved, '/');
    const char* Last = Slash != nullptr ? Slash + 1 : Resolved;
    size_t Length = strlen(Last);
    if (Length >= Size) return false;
    memcpy(Name, Last, Length + 1);
    return true;
}

// "nvme<controller>n<namespace>" and nothing more: not a partition (p), not a hidden path (c).
static bool IsNamespaceName(const char* Name) {
    unsigned Controller = 0, Namespace = 0;
    int End = 0;
    return sscanf(Name, "nvme%un%u%n", &Controller, &Namespace, &End) == 2 && Name[End] == '\0';
}

// An attribute that is absent, or says 0.
static bool ZeroOrAbsent(const char* Directory, const char* Leaf) {
    char Value[64];
    if (!ReadLeaf(Directory, Leaf, Value, sizeof Value)) return !LeafExists(Directory, Leaf);
    return strcmp(Value, "0") == 0;
}

Transport TransportOfSysfsNode(const char* Directory) {
    if (LeafExists(Directory, "partition")) return Transport::System;
    char Name[256];
    if (ResolvedName(Directory, "device/driver", Name, sizeof Name) && strcmp(Name, "sd") == 0) return Transport::Scsi;
    if (ResolvedName(Directory, "", Name, sizeof Name) && IsNamespaceName(Name) &&
        ZeroOrAbsent(Directory, "metadata_bytes") && ZeroOrAbsent(Directory, "integrity/tuple_size"))
        return Transport::Nvme;
    return Transport::System;
}

DurableWrite DurableWriteOf(const char* WriteCache, const char* Fua) {
    if (WriteCache != nullptr && strcmp(WriteCache, "write through") == 0) return DurableWrite::Alone;
    if (WriteCache != nullptr && strcmp(WriteCache, "write back") == 0 && Fua != nullptr && strcmp(Fua, "1") == 0)
        return DurableWrite::ForceUnitAccess;
    return DurableWrite::ThenSynchronize;
}

// ---- The probe ------------------------------------------------------------------------------

// The kernel will not pass the command on: the node takes no such ioctl, or not from this user.
static bool RefusedByKernel(int Error) { return Error == ENOTTY || Error == EINVAL || Error == EPERM || Error == EACCES; }

static const int UnitAttentionTries = 3;

// True when the disk takes commands; the unit attentions that it held are gone then, or three
// were taken.
static bool ProbeScsi(const DriveUnit& Unit) {
    for (int Try = 0; Try < UnitAttentionTries; Try++) {
        uint8_t Command[Command6Bytes];
        BuildTestUnitReady(Command);
        ScsiOutcome Outcome = SendScsiCommand(Unit.Fd.Get(), Command, sizeof Command, DataDirection::None, nullptr, 0, ScsiProbeTimeout);
        if (Try == 0 && RefusedByKernel(Outcome.IoctlError)) return false;
        if (!IsUnitAttention(Outcome)) break;
    }
    return true;
}

alignas(4096) static uint8_t ProbeBlock[4096];

// True when the namespace takes commands: a flush where the drive is open for writing (it moves
// no data), else a read of its first block, whose bytes are not used.
static bool ProbeNvme(DriveUnit& Unit) {
    Unit.Namespace = NvmeNamespaceOf(Unit.Fd.Get());
    if (Unit.Namespace == 0 || !NvmeNamespaceIsPlain(Unit.Fd.Get(), Unit.Namespace)) return false;
    NvmeOutcome Outcome = Unit.ReadOnly ? NvmeReadBlock(Unit.Fd.Get(), Unit.Namespace, 0, ProbeBlock, Unit.BlockBytes)
                                        : NvmeFlush(Unit.Fd.Get(), Unit.Namespace);
    return !RefusedByKernel(Outcome.IoctlError);
}

void ChooseTransport(DriveUnit& Unit) {
    Unit.Via = Transport::System;
    if (!Unit.IsBlockDevice) return;
    char Directory[64];
    snprintf(Directory, sizeof Directory, "/sys/dev/block/%u:%u", major(Unit.Device), minor(Unit.Device));
    Transport Allowed = TransportOfSysfsNode(Directory);
    if (Allowed == Transport::Scsi && ProbeScsi(Unit)) Unit.Via = Transport::Scsi;
    if (Allowed == Transport::Nvme && ProbeNvme(Unit)) Unit.Via = Transport::Nvme;
}

// ---- Transfers ------------------------------------------------------------------------------

static uint8_t ScsiStatusOf(DriveUnit& Unit, const ScsiOutcome& Outcome, bool Writing, DriveAnswer& Answer) {
    if (SaysMediumChanged(Outcome)) Unit.MediumChanged = true;
    return StatusOfScsiOutcome(Outcome, Writing, Answer);
}

uint8_t CommandReadBlock(DriveUnit& Unit, uint64_t Block, uint8_t* Data, bool Writing, DriveAnswer& Answer) {
    if (Unit.Via == Transport::Nvme)
        return StatusOfNvmeOutcome(NvmeReadBlock(Unit.Fd.Get(), Unit.Namespace, Block, Data, Unit.BlockBytes), Writing, Answer);
    if (Block > UINT32_MAX) return DiskSectorNotFound;
    uint8_t Command[Command10Bytes];
    BuildRead10(Command, static_cast<uint32_t>(Block));
    ScsiOutcome Outcome = SendScsiCommand(Unit.Fd.Get(), Command, sizeof Command, DataDirection::FromDevice, Data, Unit.BlockBytes);
    return ScsiStatusOf(Unit, Outcome, Writing, Answer);
}

static DurableWrite DurableWriteOfDisk(dev_t Device) {
    char WriteCache[64], Fua[16];
    bool HasCache = ReadAttribute(Device, "queue/write_cache", WriteCache, sizeof WriteCache);
    bool HasFua = ReadAttribute(Device, "queue/fua", Fua, sizeof Fua);
    return DurableWriteOf(HasCache ? WriteCache : nullptr, HasFua ? Fua : nullptr);
}

uint8_t CommandWriteBlock(DriveUnit& Unit, uint64_t Block, uint8_t* Data, DriveAnswer& Answer) {
    // Whatever the answer, the command may have reached the medium.
    Unit.CachedBlockStale = true;
    if (Unit.Via == Transport::Nvme)
        return StatusOfNvmeOutcome(NvmeWriteBlock(Unit.Fd.Get(), Unit.Namespace, Block, Data, Unit.BlockBytes), true, Answer);
    if (Block > UINT32_MAX) return DiskSectorNotFound;
    // Taken at every write: the disk's cache can be switched while the program runs.
    DurableWrite Durable = DurableWriteOfDisk(Unit.Device);
    uint8_t Command[Command10Bytes];
    BuildWrite10(Command, static_cast<uint32_t>(Block), Durable == DurableWrite::ForceUnitAccess);
    ScsiOutcome Outcome = SendScsiCommand(Unit.Fd.Get(), Command, sizeof Command, DataDirection::ToDevice, Data, Unit.BlockBytes);
    uint8_t Status = ScsiStatusOf(Unit, Outcome, true, Answer);
    if (Status != DiskOk || Durable != DurableWrite::ThenSynchronize) return Status;
    // The write counts as done only once the disk has it on its medium.
    BuildSynchronizeCache10(Command);
    Outcome = SendScsiCommand(Unit.Fd.Get(), Command, sizeof Command, DataDirection::None, nullptr, 0);
    return ScsiStatusOf(Unit, Outcome, true, Answer);
}

void DropCachedFirstBlock(DriveUnit& Unit) {
    if (!Unit.CachedBlockStale || !Unit.Fd.IsOpen()) return;
    if (ioctl(Unit.Fd.Get(), BLKFLSBUF, 0) != 0) posix_fadvise(Unit.Fd.Get(), 0, 4096, POSIX_FADV_DONTNEED);
    Unit.CachedBlockStale = false;
}
