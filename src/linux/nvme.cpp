#include "linux/nvme.h"

#include <errno.h>
#include <linux/nvme_ioctl.h>
#include <string.h>
#include <sys/ioctl.h>

// ---- Decoding -------------------------------------------------------------------------------

struct NvmeStatusRow {
    uint16_t Code;  // status code type and status code
    uint8_t OnRead;
    uint8_t OnWrite;
};

// A code that no row names is a controller error.
static const NvmeStatusRow NvmeStatusTable[] = {
    {0x001, DiskBadFunction, DiskBadFunction},           // invalid command opcode
    {0x002, DiskBadFunction, DiskBadFunction},           // invalid field in command
    {0x020, DiskControllerError, DiskWriteProtected},    // namespace is write protected
    {0x080, DiskSectorNotFound, DiskSectorNotFound},     // LBA out of range
    {0x280, DiskReadError, DiskControllerError},         // write fault
    {0x281, DiskReadError, DiskControllerError},         // unrecovered read error
    {0x286, DiskControllerError, DiskWriteProtected},    // access denied
    {0x370, DiskTimeOut, DiskTimeOut},                   // host pathing error: the controller is gone
    {0x371, DiskTimeOut, DiskTimeOut},                   // command aborted by the host
};

uint8_t StatusOfNvmeOutcome(const NvmeOutcome& Outcome, bool Writing, DriveAnswer& Answer) {
    if (Outcome.IoctlError != 0) {
        // A command that timed out and was cancelled ends in EINTR; it is not sent again.
        if (Outcome.IoctlError == ENODEV || Outcome.IoctlError == ENXIO || Outcome.IoctlError == EINTR) return DiskTimeOut;
        return DiskControllerError;
    }
    uint16_t Code = NvmeStatusCode(Outcome.Status);
    if (Code == 0) return DiskOk;
    Answer.HasNvmeStatus = true;
    Answer.NvmeStatus = Code;
    for (const NvmeStatusRow& Row : NvmeStatusTable)
        if (Row.Code == Code) return Writing ? Row.OnWrite : Row.OnRead;
    return DiskControllerError;
}

// ---- Commands -------------------------------------------------------------------------------

static const uint8_t NvmeFlushOpcode = 0x00;
static const uint8_t NvmeWriteOpcode = 0x01;
static const uint8_t NvmeReadOpcode = 0x02;
static const uint8_t NvmeIdentifyOpcode = 0x06;
static const uint32_t NvmeForceUnitAccess = 1u << 30;

static NvmeOutcome Send(int Fd, unsigned long Request, struct nvme_passthru_cmd& Command) {
    NvmeOutcome Outcome;
    Command.timeout_ms = NvmeCommandTimeout;
    int Result = ioctl(Fd, Request, &Command);
    if (Result < 0)
        Outcome.IoctlError = errno;
    else
        Outcome.Status = static_cast<uint32_t>(Result);
    return Outcome;
}

static NvmeOutcome Transfer(int Fd, uint8_t Opcode, uint32_t Namespace, uint64_t Block, uint8_t* Data, unsigned Bytes,
                            uint32_t Flags) {
    struct nvme_passthru_cmd Command;
    memset(&Command, 0, sizeof Command);
    Command.opcode = Opcode;
    Command.nsid = Namespace;
    Command.addr = reinterpret_cast<uintptr_t>(Data);
    Command.data_len = Bytes;
    Command.cdw10 = static_cast<uint32_t>(Block);
    Command.cdw11 = static_cast<uint32_t>(Block >> 32);
    Command.cdw12 = Flags;  // the number of blocks less one: 0, one block
    return Send(Fd, NVME_IOCTL_IO_CMD, Command);
}

NvmeOutcome NvmeReadBlock(int Fd, uint32_t Namespace, uint64_t Block, uint8_t* Data, unsigned Bytes) {
    return Transfer(Fd, NvmeReadOpcode, Namespace, Block, Data, Bytes, 0);
}

NvmeOutcome NvmeWriteBlock(int Fd, uint32_t Namespace, uint64_t Block, uint8_t* Data, unsigned Bytes) {
    return Transfer(Fd, NvmeWriteOpcode, Namespace, Block, Data, Bytes, NvmeForceUnitAccess);
}

NvmeOutcome NvmeFlush(int Fd, uint32_t Namespace) {
    struct nvme_passthru_cmd Command;
    memset(&Command, 0, sizeof Command);
    Command.opcode = NvmeFlushOpcode;
    Command.nsid = Namespace;
    return Send(Fd, NVME_IOCTL_IO_CMD, Command);
}

uint32_t NvmeNamespaceOf(int Fd) {
    int Result = ioctl(Fd, NVME_IOCTL_ID);
    return Result > 0 ? static_cast<uint32_t>(Result) : 0;
}

bool IdentifyShowsPlainFormat(const uint8_t* Identify) {
    // The format in use (FLBAS: bits 0-3, and bits 5-6 above them), its metadata size, and the
    // protection settings (DPS).
    unsigned Format = (Identify[26] & 0x0F) | ((Identify[26] & 0x60) >> 1);
    const uint8_t* LbaFormat = Identify + 128 + 4 * Format;
    unsigned MetadataBytes = LbaFormat[0] | (LbaFormat[1] << 8);
    unsigned Protection = Identify[29] & 0x07;
    return MetadataBytes == 0 && Protection == 0;
}

bool NvmeNamespaceIsPlain(int Fd, uint32_t Namespace) {
    alignas(4096) static uint8_t Identify[NvmeIdentifyBytes];
    memset(Identify, 0, sizeof Identify);
    struct nvme_passthru_cmd Command;
    memset(&Command, 0, sizeof Command);
    Command.opcode = NvmeIdentifyOpcode;
    Command.nsid = Namespace;
    Command.addr = reinterpret_cast<uintptr_t>(Identify);
    Command.data_len = sizeof Identify;
    Command.cdw10 = 0;  // the namespace's own identify data
    NvmeOutcome Outcome = Send(Fd, NVME_IOCTL_ADMIN_CMD, Command);
    return Outcome.IoctlError == 0 && Outcome.Status == 0 && IdentifyShowsPlainFormat(Identify);
}
